#include "dialogs/config/Download.h"

// Interface only so far: the engine's body comes with the download paths.

CDownload::CDownload() = default;

CDownload::~CDownload() = default;

void CDownload::start(DOWNLOADPARAM*) {}

void CDownload::stop() {}

void CDownload::receiveData(DOWNLOADDATA*) {}

void CDownload::receiveError(int, int, int, const char*, int, std::int64_t) {}

std::int32_t CDownload::pelvarNotifyCallback(void*, std::int32_t, std::int64_t)
{
    return 0;
}

void CDownload::slotCurrentPos(int _pos)
{
    emit signalCurrentPos(_pos);
}

void CDownload::slotCurrentState(int _state)
{
    emit signalCurrentState(_state);
}
