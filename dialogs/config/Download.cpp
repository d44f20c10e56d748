#include "dialogs/config/Download.h"

CDownload::CDownload() = default;

CDownload::~CDownload() = default;
