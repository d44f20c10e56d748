#pragma once

#include "device/IMediaSource.h"
#include "monitoring/ListLocker.h"
#include "sites/ISite.h"
#include "sites/SiteParams.h"

#include <QMutex>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QVector>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

class CConfiguration;
class CNetworkService;
class EventSessionFactory;

// Guards the receiver's event list, its two last-event records and the main window's event and
// system tables. Lock it with CListLocker, which also tells the thread checker of the hand-over.
extern QMutex g_eventListMutex;

// One device session of the receiver: a media source (Harlo, Pinetron) or a site (Hikvision,
// Zubra) with the record it was opened with, so a lost session can be made again.
struct EVENTSESSION
{
    std::unique_ptr<IMediaSource> source;
    std::unique_ptr<ISite> site;
    OPENSOURCEPARAM sourceParam;
    OPENSITEPARAM siteParam;
    int modelGroup = -1;
    // The source's connection was found closed at the last reconnect tick (sources that do not
    // report their loss).
    bool foundClosed = false;

    int siteId() const
    {
        return modelGroup == 0 || modelGroup == 1 ? sourceParam.SiteId32() : siteParam.siteId;
    }
};

// Delays of the receiver; tests shorten them.
struct EventTiming
{
    std::chrono::milliseconds reconnectDelay;
    std::chrono::milliseconds eventPacing;
    int pendingLimit;

    EventTiming();
};

// The live event receiver. run() opens, once per start, one event session per stored site;
// the sessions' callbacks turn device events into copies in the event list (one sigArriveEvent
// each, paced) and device status into signals. A session that reports a network failure is
// made again after the reconnect delay. A Pinetron event source reports no loss: the reconnect
// tick looks at its connection instead, and one found closed at two ticks in a row is made
// again.
class CEvent : public QThread
{
    Q_OBJECT
public:
    CEvent();
    ~CEvent() override;

    // Stores the configuration, sets the running mark, then starts the thread with the
    // inherited priority.
    void start(CConfiguration* configuration);

    CConfiguration* configuration() const { return m_configuration.load(); }
    bool isReceiving() const { return m_running; }
    // Whether the configuration and the running mark were in place when the set-up last ran.
    bool ranWithSetUp() const { return m_ranWithSetUp; }

    // The text of the first set bit of *pending in table order; clears that bit, stores it in
    // *code and sets *system for the system rows. No bit with a text: *pending becomes 0 and
    // the text is empty.
    static QString eventText(int* pending, bool* system, int* code);

    // The accepted events, oldest first; owned here. Read and emptied by the main window, only
    // under g_eventListMutex.
    QVector<EVENTDATA*>& eventList() { return m_eventList; }

    // For tests: the session maker (set before start) and the delays (a new pacing step counts
    // at once).
    void setSessionFactory(std::shared_ptr<EventSessionFactory> factory);
    void setTiming(const EventTiming& timing);
    EventTiming timing() const;
    // Sessions open now (GUI thread, after run ended).
    int sessionCount() const { return m_sessions.size(); }
    // Accepted events not yet released into the list.
    int pendingCount() const;

    // Session callbacks; they run on the sessions' threads.
    void onSourceEvent(EVENTDATA* event);
    void onSiteEvent(EVENTDATA* event);
    void onNetworkStatus(int key, int reserved, int code, const char* text, int state,
                         std::int64_t userData);
    void onDiskInfo(DISKINFO* info);
    void onSystemTime(SYSTEIMTIMEINFO* info);
    void onRecordInfo(RECINFO* info);
    void onSystemInfo(SYSTEMINFO* info);
    void onAudioStatus(RECINFO* info);

public slots:
    // Ends every session and the network service; the event list stays.
    void stop();
    // Deletes every event of the list.
    void clearList();
    void slotReconnectStart();
    void slotReconnect();

signals:
    void sigArriveEvent();
    void sigArriveDiskInfo(int siteId, int recording, int diskCount, int diskMask, int currentDisk);
    void sigArriveSystime(int siteId, QString time);
    void sigArriveRecInfo(int siteId, bool recording);
    void sigArriveSystemInfo(int siteId, QString cpuFan, QString systemFan, QString powerFan,
                             QString hardDisk);
    void signalReconnectStart();
    void sigArriveConnctedAudioStatusInfo(int siteId, int audioChannel);

protected:
    void run() override;

private:
    enum class Kind { Source, Site };

    void acceptEvent(EVENTDATA* event, Kind kind);
    void openSession(EVENTSESSION& session);
    void closeSession(EVENTSESSION& session);
    void pacerLoop();
    void stopPacer();

    // Written on the GUI thread before start() and in stop(); read by run() and the callbacks.
    std::atomic<CConfiguration*> m_configuration{nullptr};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_ranWithSetUp{false};

    // Made by run(), ended by stop(); the sessions live on it.
    std::unique_ptr<CNetworkService> m_service;
    // Appended by run() and emptied by stop(), both under m_reconnectMutex, which the callbacks
    // hold to look a session up. A session's source or site is replaced only on the GUI thread
    // once run() has ended (stop and the reconnect slot wait for it).
    QVector<EVENTSESSION*> m_sessions;
    // Lost sessions waiting to be made again: callbacks append, slotReconnect takes them.
    QMutex m_reconnectMutex;
    QVector<EVENTSESSION*> m_reconnectQueue;
    QTimer m_reconnectTimer;

    // Guarded by g_eventListMutex.
    QVector<EVENTDATA*> m_eventList;
    EVENTDATA m_lastSourceEvent;
    EVENTDATA m_lastSiteEvent;

    // Accepted copies waiting for the pacer: callbacks push, the pacer releases them into the
    // event list one per pacing step. Guarded by m_pendingLock.
    mutable std::mutex m_pendingLock;
    std::condition_variable m_pendingWake;
    std::deque<std::unique_ptr<EVENTDATA>> m_pending;
    bool m_pacerStop = false;
    bool m_overflowLogged = false;
    EventTiming m_timing; // guarded by m_pendingLock
    std::thread m_pacer;

    std::shared_ptr<EventSessionFactory> m_factory;
};
