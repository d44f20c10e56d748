#include "monitoring/EventLog.h"

CEventLog::CEventLog() = default;

CEventLog::~CEventLog() = default;
