#pragma once

#include "monitoring/MonitoringLimits.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

struct SITE_DB_ITEM;

// Channel names a worker read, by channel index (from 0); only names really read are present.
// Plain C++ values: they change threads under the worker's own lock, which the sanitizer sees.
using ChannelNames = std::map<int, std::string>;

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
std::string statusClockText(int year, int month, int day, int hour, int minute, int second);

// The thread that polls one site of a vendor family. It reports only through its signals, each
// carrying the site's id first; names and clock texts wait in the worker's hand-over record until
// the poller takes them on the GUI thread. The object lives on the GUI thread; the signals are
// emitted from the worker thread or the vendor's threads and reach the poller queued.
//
// The thread is a std::thread rather than the QThread's own: Qt 5 ends its threads through
// locks that ThreadSanitizer cannot see, so every stop would be reported as a race.
class StatusWorker : public QObject
{
    Q_OBJECT
public:
    StatusWorker(const StatusSiteView& site, const PollerTiming& timing);
    ~StatusWorker() override;

    // Clears the stop flag and starts the thread (nothing when it runs).
    void start();
    // Sets the stop flag and ends a pause at once; the thread ends at its next check.
    virtual void stop();
    // Returns once the thread has ended (at once when it never ran).
    void wait();
    bool isStopRequested() const { return m_stop.load(); }

    const StatusSiteView& site() const { return m_site; }

    // What the worker read, taken by the poller on the GUI thread; empty when taken before.
    ChannelNames takeChannelNames();
    std::string takeClockText();

signals:
    void signalRefreshChannelInfo(int siteId);
    void signalConnected(int siteId, bool connected);
    void signalRefreshPTZMask(int siteId, int ptzMask);
    void signalRefreshSystemTime(int siteId);
    void signalCheckDiskInfo(int siteId, int diskCount, int diskInUse);
    void signalRecordingState(int siteId, bool recording);
    void signalDeviceChangeErr(int siteId);
    void signalRefreshRelay(int siteId, int relayMask);

protected:
    // The polling loop, on the worker thread.
    virtual void run() = 0;
    // Waits the pause unless a stop comes first; true when the worker is to end.
    bool pauseOrStop(std::chrono::milliseconds pause);
    // Hand the values over and say so (from any thread of the worker's).
    void reportChannelNames(ChannelNames names);
    void reportClock(std::string text);

    const StatusSiteView m_site;
    const PollerTiming m_timing;

private:
    std::atomic<bool> m_stop{true}; // written on the GUI thread, read by every thread
    std::mutex m_wakeMutex;         // guards nothing but the wait on m_wake
    std::condition_variable m_wake;
    std::thread m_thread; // started and joined on the GUI thread

    // The hand-over record: written by the worker's threads, taken on the GUI thread.
    std::mutex m_handOverMutex;
    ChannelNames m_names;
    std::string m_clockText;
};
