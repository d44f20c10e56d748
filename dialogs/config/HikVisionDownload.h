#pragma once

#include "dialogs/config/DownloadParam.h"
#include "platform/vendor/HikvisionSdk.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

struct SITE_DB_ITEM;

// Fetches one recorded file of one channel of a Hikvision recorder through the vendor layer,
// on a thread of its own, reporting its position once per interval. The vendor layer writes the
// local file.
class CHikVisionDownload : public QThread
{
    Q_OBJECT
public:
    CHikVisionDownload();
    // Stops and waits for the thread, then logs out.
    ~CHikVisionDownload() override;

    // Logs in and prepares the search for the lowest channel of the mask; false when the log-in
    // fails, the mask selects no channel or the target does not fit the vendor's request.
    bool init(DOWNLOADPARAM* param, SITE_DB_ITEM* site);
    // Clears the stop flag, reports state 0 and starts the thread.
    void startDownload();
    // Asks the thread to end; a transfer's wait ends at once. A stopped worker reports neither
    // position 100 nor state 1.
    void stop();
    // The time between two position reports (tests shorten it). Set before startDownload.
    void setPollInterval(std::chrono::milliseconds interval) { m_interval = interval; }
    // Called on the worker's thread with the local name just before it is reserved (tests).
    void setBeforeCreate(std::function<void(const QString&)> hook)
    {
        m_beforeCreate = std::move(hook);
    }

signals:
    void signalCurrentPos(int);
    void signalCurrentState(int);
    // The search failed or found nothing, the file was refused, the transfer did not start or
    // its position turned negative.
    void signalFailed();

protected:
    void run() override;

private:
    // Waits one interval or until stop; true when stopped.
    bool waitInterval();
    // Creates the local file, empty, under the first free name from the target on, so the
    // vendor layer never writes over anything; its name, or empty.
    QString reserveLocalFile();
    // Removes the reserved file again when the transfer left nothing in it.
    void releaseLocalFile();

    std::int32_t m_userId = -1;
    bool m_initialised = false;
    HIK_FILE_COND m_cond{};
    QString m_targetPath;
    QString m_local;                     // the reserved file; the worker's thread only
    std::uint64_t m_localId[2] = {0, 0}; // its device and inode
    std::function<void(const QString&)> m_beforeCreate;
    std::chrono::milliseconds m_interval;
    std::atomic<bool> m_stop{false}; // written by the GUI thread, read by the worker
    std::mutex m_waitLock;           // guards nothing but the wait below
    std::condition_variable m_wake;
};
