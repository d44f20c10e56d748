#pragma once

#include "monitoring/MonitoringLimits.h"

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

struct SITE_DB_ITEM;

// Channel names a worker read, by channel index (from 0); only names really read are present.
using ChannelNames = QMap<int, QByteArray>;

// What a worker needs of its site, copied on the GUI thread when the worker is made: the worker
// never touches the site record, which the GUI thread reads and the poller writes.
struct StatusSiteView
{
    int id = -1;
    QByteArray name;
    QByteArray ip;
    int port = 0;
    QByteArray userid;
    QByteArray password; // handed to the log-in only, never logged
    int totalcamera = 0;
    int channelRecords = 0; // channel records the site holds

    static StatusSiteView of(const SITE_DB_ITEM& site);
};

// The device clock as the status table shows it: "MM/DD/YYYY hh:mm:ss".
QString statusClockText(int year, int month, int day, int hour, int minute, int second);

// The thread that polls one site of a vendor family. It reports only through its signals, each
// carrying the site's id first and the values the poller stores on the GUI thread. The object
// lives on the GUI thread; the signals are emitted from the worker thread or the vendor's
// threads and reach the poller queued.
class StatusWorker : public QThread
{
    Q_OBJECT
public:
    StatusWorker(const StatusSiteView& site, const PollerTiming& timing);
    ~StatusWorker() override;

    // Clears the stop flag and starts the thread with the inherited priority.
    void start();
    // Sets the stop flag and ends a pause at once; the thread ends at its next check.
    virtual void stop();
    bool isStopRequested() const { return m_stop.load(); }

    const StatusSiteView& site() const { return m_site; }

signals:
    void signalRefreshChannelInfo(int siteId, ChannelNames names);
    void signalConnected(int siteId, bool connected);
    void signalRefreshPTZMask(int siteId, int ptzMask);
    void signalRefreshSystemTime(int siteId, QString clockText);
    void signalCheckDiskInfo(int siteId, int diskCount, int diskInUse);
    void signalRecordingState(int siteId, bool recording);
    void signalDeviceChangeErr(int siteId);
    void signalRefreshRelay(int siteId, int relayMask);

protected:
    // Waits the pause unless a stop comes first; true when the worker is to end.
    bool pauseOrStop(std::chrono::milliseconds pause);

    const StatusSiteView m_site;
    const PollerTiming m_timing;

private:
    std::atomic<bool> m_stop{true}; // written on the GUI thread, read by every thread
    std::mutex m_wakeMutex;         // guards nothing but the wait on m_wake
    std::condition_variable m_wake;
};

Q_DECLARE_METATYPE(ChannelNames)
