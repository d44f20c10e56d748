#pragma once

#include "dialogs/config/DownloadParam.h"

#include <QObject>
#include <QString>

#include <cstdint>

struct DOWNLOADDATA;

// The download engine: copies a recorded time range of one site's channels to local files. The
// download dialog owns one, calls start with a request, follows the three signals and calls stop
// when the download has ended or is cancelled. Construction starts no thread and opens nothing.
class CDownload : public QObject
{
    Q_OBJECT
public:
    CDownload();
    ~CDownload() override;

    // Begins a download; every failure after this reaches the caller as a signal. Call stop
    // before the next start.
    void start(DOWNLOADPARAM* param);
    // Ends whatever runs and releases the files, sources and service. Safe when idle.
    void stop();

    // The media sources' download-data callback (network service thread).
    void receiveData(DOWNLOADDATA* data);
    // The media sources' error callback: every report is a failure.
    void receiveError(int siteId, int channelMask, int code, const char* text, int sourceMode,
                      std::int64_t context);
    // The device access library's notify callback; user is the engine. Always 0.
    static std::int32_t pelvarNotifyCallback(void* user, std::int32_t code, std::int64_t value);

signals:
    void signalCurrentPos(int _pos);                      // percent, 0..100
    void signalCurrentState(int _state);                  // 0 started, 2 downloading, 1 finished
    void signalDownloadError(QString _msg, bool _isClose); // translated text, close the dialog

public slots:
    void slotCurrentPos(int _pos);
    void slotCurrentState(int _state);
};
