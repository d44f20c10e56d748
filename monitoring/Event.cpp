/*
 * Receives live events and device status from every stored site. run() reads the user's site
 * database and opens one session per site of model group 0, 1, 2 or 4 through the session factory,
 * wiring its callbacks to this object. Event callbacks drop a repeat of the last event of their
 * kind and queue a copy. A separate pacer thread moves one copy per pacing step into the event
 * list and emits sigArriveEvent. Status callbacks become signals at once. Loss reports queue the
 * session for slotReconnect, which closes and reopens it; stop() waits for run(), closes every
 * session, ends the service and the pacer, then frees the sessions.
 */
#include "monitoring/Event.h"

#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "device/NetworkService.h"
#include "monitoring/EventSessionFactory.h"
#include "monitoring/MonitoringLimits.h"
#include "sites/ISite.h"

#include <QDir>

#include <algorithm>

QMutex g_eventListMutex;

namespace {

// One row of the event-text table: the event bit, its untranslated text in the CEvent context, and
// whether the row counts as a system event.
struct EventBitText
{
    unsigned int bit;
    const char* text;
    bool system;
};

// Tested in this order; the first set bit wins.
constexpr EventBitText kEventTexts[] = {
    {0x1, QT_TRANSLATE_NOOP("CEvent", "Motion Detection On "), false},
    {0x2, QT_TRANSLATE_NOOP("CEvent", "Motion Detection Off "), false},
    {0x4, QT_TRANSLATE_NOOP("CEvent", "Sensor On "), false},
    {0x8, QT_TRANSLATE_NOOP("CEvent", "Sensor Off "), false},
    {0x10, QT_TRANSLATE_NOOP("CEvent", "Record On "), false},
    {0x20, QT_TRANSLATE_NOOP("CEvent", "Record Off "), false},
    {0x8000000, QT_TRANSLATE_NOOP("CEvent", "Record prealarm "), false},
    {0x40, QT_TRANSLATE_NOOP("CEvent", "Text-in"), false},
    {0x80, QT_TRANSLATE_NOOP("CEvent", "Video loss "), false},
    {0x100, QT_TRANSLATE_NOOP("CEvent", "Video loss off "), false},
    {0x200, QT_TRANSLATE_NOOP("CEvent", "No Video "), false},
    {0x400, QT_TRANSLATE_NOOP("CEvent", "Panic On "), false},
    {0x800, QT_TRANSLATE_NOOP("CEvent", "Panic Off "), false},
    {0x1000, QT_TRANSLATE_NOOP("CEvent", "Audio Record On "), false},
    {0x2000, QT_TRANSLATE_NOOP("CEvent", "Audio Record Off "), false},
    {0x4000, QT_TRANSLATE_NOOP("CEvent", "Disk Bad "), true},
    {0x8000, QT_TRANSLATE_NOOP("CEvent", "Disk Ready "), true},
    {0x10000, QT_TRANSLATE_NOOP("CEvent", "Disk Full "), true},
    {0x20000, QT_TRANSLATE_NOOP("CEvent", "Disk Almost Full "), true},
    {0x40000, QT_TRANSLATE_NOOP("CEvent", "Disk Normal "), true},
    {0x80000, QT_TRANSLATE_NOOP("CEvent", "Disk Temp. Over "), true},
    {0x100000, QT_TRANSLATE_NOOP("CEvent", "Disk Temp. Normal "), true},
    {0x200000, QT_TRANSLATE_NOOP("CEvent", "Disk SMART Fail "), true},
    {0x400000, QT_TRANSLATE_NOOP("CEvent", "Disk SMART Normal "), true},
    {0x800000, QT_TRANSLATE_NOOP("CEvent", "Disk FAN Fail "), true},
    {0x1000000, QT_TRANSLATE_NOOP("CEvent", "Disk FAN Normal "), true},
    {0x2000000, QT_TRANSLATE_NOOP("CEvent", "Login "), true},
    {0x4000000, QT_TRANSLATE_NOOP("CEvent", "Logout "), true},
    {0x10000000, QT_TRANSLATE_NOOP("CEvent", "Network Online "), true},
    {0x20000000, QT_TRANSLATE_NOOP("CEvent", "Network Offline "), true},
    {0x80000000u, QT_TRANSLATE_NOOP("CEvent", "System status "), true},
};

// Groups 0 and 1 are opened with createSource, groups 2 and 4 (isSiteGroup) with createSite; run()
// skips every other group.
bool isSourceGroup(int group)
{
    return group == 0 || group == 1; // Harlo, Pinetron
}

bool isSiteGroup(int group)
{
    return group == 2 || group == 4; // Hikvision, Zubra
}

// The Pinetron event source never calls its network-status callback: when its status stream
// ends it only closes its connection.
bool reportsNoLoss(int group)
{
    return group == 1;
}

// Media sources of the receiver keep an event connection.
constexpr int kEventSourceMode = 4;

} // namespace

// The defaults come from monitoringlimits; setTiming replaces the whole set under m_pendingLock.
EventTiming::EventTiming()
    : reconnectDelay(monitoringlimits::kEventReconnectDelay),
      eventPacing(monitoringlimits::kEventPacing),
      pendingLimit(monitoringlimits::kEventPendingLimit)
{
}

// The default factory is used until setSessionFactory replaces it.
CEvent::CEvent() : m_factory(defaultEventSessionFactory())
{
    connect(&m_reconnectTimer, &QTimer::timeout, this, &CEvent::slotReconnect);
    // signalReconnectStart is emitted from session threads and from run(); with the default
    // connection type the slot then runs queued on this object's thread, which owns the reconnect
    // timer.
    connect(this, &CEvent::signalReconnectStart, this, &CEvent::slotReconnectStart);
}

CEvent::~CEvent()
{
    // Stopping first means no session or pacer thread can still append to the list that clearList
    // then deletes.
    stop();
    clearList();
}

void CEvent::start(CConfiguration* configuration)
{
    // A start over sessions that were never stopped would open every site twice.
    if (isRunning() || !m_sessions.isEmpty())
        stop();
    m_configuration = configuration;
    // Set before the thread starts, so run() records the set-up in m_ranWithSetUp and the
    // callbacks accept data.
    m_running = true;
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        // A previous stopPacer left this true; without the reset a new pacer would return at once.
        m_pacerStop = false;
    }
    // start() only calls stop() when run() is active or sessions exist, so a pacer left running by
    // an earlier start whose run() opened no session is reused here instead of being started
    // twice.
    if (!m_pacer.joinable())
        m_pacer = std::thread([this] { pacerLoop(); });
    QThread::start(QThread::InheritPriority);
}

QString CEvent::eventText(int* pending, bool* system, int* code)
{
    // Unsigned, so the 0x80000000 row is matched as a plain bit. Example: *pending 0x30 returns
    // the 0x10 text with *code 0x10 and leaves 0x20; the next call returns the 0x20 text and
    // leaves 0. A bit with no row, such as 0x40000000, ends the loop with *pending cleared.
    // *system is only ever set to true, so the caller starts it false.
    const unsigned int bits = static_cast<unsigned int>(*pending);
    for (const EventBitText& row : kEventTexts) {
        if (bits & row.bit) {
            *pending = static_cast<int>(bits & ~row.bit);
            *code = static_cast<int>(row.bit);
            if (row.system)
                *system = true;
            return tr(row.text);
        }
    }
    *pending = 0;
    return QString();
}

void CEvent::setSessionFactory(std::shared_ptr<EventSessionFactory> factory)
{
    // A null factory restores the default, so openSession always has a factory to call.
    m_factory = factory ? std::move(factory) : defaultEventSessionFactory();
}

void CEvent::setTiming(const EventTiming& timing)
{
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        m_timing = timing;
    }
    // A pacer in the middle of a step measures it again with the new length.
    m_pendingWake.notify_all();
}

EventTiming CEvent::timing() const
{
    std::lock_guard<std::mutex> g(m_pendingLock);
    return m_timing;
}

int CEvent::pendingCount() const
{
    std::lock_guard<std::mutex> g(m_pendingLock);
    return static_cast<int>(m_pending.size());
}

// ---- set-up ------------------------------------------------------------------------------------

void CEvent::run()
{
    qDebug("EventThread >>>>>>>>>>>>>>>>>>>> run() start");
    CConfiguration* config = m_configuration.load();
    // Both the configuration and the running mark must be in place; ranWithSetUp() reports the
    // result.
    m_ranWithSetUp = config != nullptr && m_running;
    // Each run makes its own network service; the sessions are attached to it, and stop() ends and
    // resets it.
    m_service = std::make_unique<CNetworkService>();
    m_service->Start();

    // Event callbacks are wired only when live-event or system refresh is on and the matching view
    // right is granted; status callbacks only when status refresh and its right are both present.
    const bool events =
        config && ((config->refreshLiveEvent &&
                    config->checkPermission(CConfiguration::RightEventView, false)) ||
                   (config->refreshSystem &&
                    config->checkPermission(CConfiguration::RightSystemView, false)));
    const bool status = config && config->refreshStatus &&
                        config->checkPermission(CConfiguration::RightStatusView, false);

    CDBManager db;
    db.setBusyTimeout(monitoringlimits::kEventDatabaseBusyTimeout);
    QVector<SITE_DB_ITEM*> sites;
    if (config) {
        const QByteArray path = getDatabasePath(QDir::homePath(), config->currentUserName());
        // With no path, no database is read, sites stays empty and no session is opened.
        if (!path.isEmpty()) {
            db.open(path.constData());
            // Only the rows: the channel rows a new site lacks are the GUI thread's to add.
            db.selectAllSiteRows(sites);
        }
    }

    for (SITE_DB_ITEM* row : sites) {
        if (!m_running)
            break;
        const int group = row->modelgroup;
        if (!isSourceGroup(group) && !isSiteGroup(group))
            continue; // TVT recorders report no events here
        // Owned here until the release below; from then on m_sessions holds it until stop()
        // deletes it.
        auto session = std::make_unique<EVENTSESSION>();
        session->modelGroup = group;
        if (isSourceGroup(group)) {
            OPENSOURCEPARAM& p = session->sourceParam;
            p.siteId = row->id;
            p.name = row->name;
            p.host = row->ip;
            p.user = row->userid;
            p.password = row->password;
            p.mac = row->mac;
            p.port = row->port;
            p.channelCount = row->totalcamera;
            if (events)
                p.eventCallback = [this](EVENTDATA* e) { onSourceEvent(e); };
            if (status) {
                p.diskInfoCallback = [this](DISKINFO* i) { onDiskInfo(i); };
                p.systemTimeCallback = [this](SYSTEIMTIMEINFO* i) { onSystemTime(i); };
                p.recordStateCallback = [this](RECINFO* i) { onRecordInfo(i); };
                p.systemInfoCallback = [this](SYSTEMINFO* i) { onSystemInfo(i); };
            }
            // The audio and network-status callbacks are wired whatever the refresh settings are,
            // so loss reports always reach the reconnect queue.
            p.audioChannelCallback = [this](RECINFO* i) { onAudioStatus(i); };
            p.networkStatusCallback = [this](int key, int mask, int code, const char* text,
                                             int state, std::int64_t user) {
                onNetworkStatus(key, mask, code, text, state, user);
            };
        } else {
            OPENSITEPARAM& p = session->siteParam;
            p.userData = 0;
            p.siteId = row->id;
            p.name = row->name;
            p.host = row->ip;
            p.userId = row->userid;
            p.password = row->password;
            p.mac = row->mac;
            p.port = row->port;
            p.channelCount = row->totalcamera;
            // The mode set for the receiver's sessions; EventLog opens sites with the log-search
            // mode instead.
            p.mode = SITEMODE_EVENTS;
            if (events)
                p.onEvent = [this](EVENTDATA* e) { onSiteEvent(e); };
            p.onNetworkStatus = [this](int key, int mask, int code, const char* text, int state,
                                       std::int64_t user) {
                onNetworkStatus(key, mask, code, text, state, user);
            };
        }
        EVENTSESSION* s = session.release();
        {
            // Before it opens: a loss reported from inside Open must find it.
            CListLocker g(&m_reconnectMutex);
            m_sessions.append(s);
        }
        // When the factory makes nothing, openSession queues the session for reconnect instead of
        // opening it.
        openSession(*s);
    }

    // Example: sites of groups 0 and 2 only leave silent false, and the timer stays idle until a
    // loss is reported; one group-1 site starts it now.
    bool silent = false;
    {
        CListLocker g(&m_reconnectMutex);
        for (const EVENTSESSION* s : m_sessions)
            silent = silent || reportsNoLoss(s->modelGroup);
    }
    // The reconnect tick is what notices a silent session's end, so it runs from the start.
    if (silent && m_running)
        emit signalReconnectStart();

    // The site rows are deleted here, after every session's parameters were filled from them.
    qDeleteAll(sites);
    // A failed close is only logged; run() still ends normally.
    try {
        db.close();
    } catch (const CppSQLite3Exception& e) {
        qWarning("EventThread: closing the site database failed: %s", e.errorMessage());
    }
    qDebug("EventThread >>>>>>>>>>>>>>>>>>>> run() end");
}

void CEvent::openSession(EVENTSESSION& session)
{
    // Reset so that a reopened silent session must again be found closed at two fresh ticks.
    session.foundClosed = false;
    if (isSourceGroup(session.modelGroup)) {
        session.source =
            m_factory->createSource(session.modelGroup, kEventSourceMode, m_service.get());
        if (session.source) {
            // The source's own address is passed as the context value of its open parameters.
            session.sourceParam.context = reinterpret_cast<std::intptr_t>(session.source.get());
            session.source->Open(&session.sourceParam);
            session.source->Start();
            return;
        }
    } else {
        session.site = m_factory->createSite(session.modelGroup);
        if (session.site) {
            session.site->Init(m_service.get());
            session.site->Open(&session.siteParam);
            return;
        }
    }
    // Could not be made now: treated as a loss, so it is tried again after the delay.
    qWarning("EventThread: no event session for site %d (model group %d)", session.siteId(),
             session.modelGroup);
    {
        CListLocker g(&m_reconnectMutex);
        // The pointer stays in m_sessions too; the queue only names sessions to be remade.
        m_reconnectQueue.append(&session);
    }
    emit signalReconnectStart();
}

void CEvent::closeSession(EVENTSESSION& session)
{
    // A source is stopped before it is closed, and a site ends its reading before it is destroyed;
    // both pointers are then reset so that openSession can fill them again.
    if (session.source) {
        session.source->Stop();
        session.source->Close();
    }
    if (session.site) {
        session.site->EndRead();
        session.site->Destroy();
    }
    session.source.reset();
    session.site.reset();
}

// ---- callbacks ---------------------------------------------------------------------------------

void CEvent::onSourceEvent(EVENTDATA* event)
{
    acceptEvent(event, Kind::Source);
}

void CEvent::onSiteEvent(EVENTDATA* event)
{
    acceptEvent(event, Kind::Site);
}

void CEvent::acceptEvent(EVENTDATA* event, Kind kind)
{
    // Checked again under the lock, because stop() may clear the mark while this thread waits for
    // it.
    if (!event || !m_running)
        return;
    CListLocker g(&g_eventListMutex);
    if (!m_running)
        return;
    // Both events and the last record are compared with EVENTDATA's operator==. Every session of
    // one kind shares a single last record, so an identical event that follows directly from any
    // session of that kind is dropped.
    EVENTDATA& last = kind == Kind::Source ? m_lastSourceEvent : m_lastSiteEvent;
    if (*event == last)
        return;
    last = *event;
    // The copy waits for the pacer; the session's thread goes back to its device at once.
    std::lock_guard<std::mutex> p(m_pendingLock);
    // At least 1 even for a zero or negative limit. Example: limit 3 with 3 waiting drops the
    // oldest and keeps the size at 3; the warning is logged once until the queue drains.
    const std::size_t limit = static_cast<std::size_t>(std::max(1, m_timing.pendingLimit));
    while (m_pending.size() >= limit) {
        m_pending.pop_front();
        if (!m_overflowLogged) {
            m_overflowLogged = true;
            qWarning("EventThread: more than %d events wait for the event list; the oldest are "
                     "dropped",
                     static_cast<int>(limit));
        }
    }
    m_pending.push_back(std::make_unique<EVENTDATA>(*event));
    m_pendingWake.notify_all();
}

void CEvent::pacerLoop()
{
    std::unique_lock<std::mutex> lock(m_pendingLock);
    for (;;) {
        // Woken by every new event, by setTiming and by stopPacer.
        m_pendingWake.wait(lock, [this] { return m_pacerStop || !m_pending.empty(); });
        // Stop wins over waiting events; stopPacer moves those into the list itself.
        if (m_pacerStop)
            return;
        std::unique_ptr<EVENTDATA> event = std::move(m_pending.front());
        m_pending.pop_front();
        // An empty queue re-arms the overflow warning.
        if (m_pending.empty())
            m_overflowLogged = false;
        // Released before the list lock, to keep the lock order and to let callbacks keep queuing
        // while the list is busy.
        lock.unlock();
        {
            CListLocker g(&g_eventListMutex);
            m_eventList.append(event.release());
        }
        emit sigArriveEvent();
        // The step is measured from this release, not from when the event arrived.
        const auto released = std::chrono::steady_clock::now();
        lock.lock();
        // One step per event; setTiming wakes the wait so a new length counts at once.
        while (!m_pacerStop) {
            const auto until = released + m_timing.eventPacing;
            if (std::chrono::steady_clock::now() >= until)
                break;
            m_pendingWake.wait_until(lock, until);
        }
    }
}

void CEvent::stopPacer()
{
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        // Set under the lock so that the pacer's wait predicate cannot miss it.
        m_pacerStop = true;
    }
    m_pendingWake.notify_all();
    if (m_pacer.joinable())
        m_pacer.join();
    // Accepted events are kept: the main window takes the whole list at its next signal.
    std::deque<std::unique_ptr<EVENTDATA>> left;
    {
        std::lock_guard<std::mutex> g(m_pendingLock);
        left.swap(m_pending);
        // The next start begins with the warning armed again.
        m_overflowLogged = false;
    }
    if (left.empty())
        return;
    CListLocker g(&g_eventListMutex);
    for (auto& event : left)
        m_eventList.append(event.release());
}

// Only the key is used: it is matched against siteId(), and only the first matching session is
// queued. The timer is restarted even when no session matches.
void CEvent::onNetworkStatus(int key, int, int, const char*, int, std::int64_t)
{
    if (!m_running)
        return;
    {
        CListLocker g(&m_reconnectMutex);
        if (!m_running)
            return;
        for (EVENTSESSION* s : m_sessions) {
            if (s->siteId() == key) {
                m_reconnectQueue.append(s);
                break;
            }
        }
    }
    if (m_running)
        emit signalReconnectStart();
}

void CEvent::onDiskInfo(DISKINFO* info)
{
    if (!info || !m_running)
        return;
    // The disk mask is passed on as a signed int.
    emit sigArriveDiskInfo(info->siteId, info->recording, info->diskCount,
                           static_cast<int>(info->diskMask), info->currentDisk);
}

void CEvent::onSystemTime(SYSTEIMTIMEINFO* info)
{
    if (!info || !m_running)
        return;
    emit sigArriveSystime(info->siteId, QString::fromStdString(info->currentTime));
}

void CEvent::onRecordInfo(RECINFO* info)
{
    if (!info || !m_running)
        return;
    emit sigArriveRecInfo(info->siteId, info->recording != 0);
}

void CEvent::onSystemInfo(SYSTEMINFO* info)
{
    if (!info || !m_running)
        return;
    emit sigArriveSystemInfo(
        info->siteId, QString::fromStdString(info->cpuFan), QString::fromStdString(info->systemFan),
        QString::fromStdString(info->powerFan), QString::fromStdString(info->hardDisk));
}

void CEvent::onAudioStatus(RECINFO* info)
{
    if (!info || !m_running)
        return;
    emit sigArriveConnctedAudioStatusInfo(info->siteId, info->audioChannel);
}

// ---- GUI thread --------------------------------------------------------------------------------

void CEvent::stop()
{
    // The set-up must not be creating sessions while they are torn down.
    wait();
    qDebug("EventThread >>>>>>>>>>>>>>>>>>>> stop() - start");
    // The timer is stopped and the mark cleared before any session is closed, so callbacks that
    // fire during the close drop their data and queue no reconnect.
    m_reconnectTimer.stop();
    m_running = false;
    for (EVENTSESSION* s : m_sessions)
        closeSession(*s);
    if (m_service) {
        m_service->Stop();
        m_service->Join();
        m_service.reset();
    }
    // The pacer ends after the sessions and the service, so events accepted up to then still reach
    // the list.
    stopPacer();
    {
        CListLocker g(&m_reconnectMutex);
        // The queue is emptied before the sessions are deleted, so no freed pointer stays in it.
        m_reconnectQueue.clear();
        qDeleteAll(m_sessions);
        m_sessions.clear();
    }
    qDebug("EventThread >>>>>>>>>>>>>>>>>>>> stop() - end");
}

void CEvent::clearList()
{
    CListLocker g(&g_eventListMutex);
    qDeleteAll(m_eventList);
    m_eventList.clear();
}

void CEvent::slotReconnectStart()
{
    if (!m_running)
        return; // a report queued before stop
    // The timer is not single-shot: it ticks every reconnect delay until stop(), and each new
    // report pushes the next tick a full delay away.
    m_reconnectTimer.stop();
    m_reconnectTimer.start(timing().reconnectDelay);
}

void CEvent::slotReconnect()
{
    // Sessions still being opened by the set-up wait for the next tick.
    if (isRunning() || !m_running)
        return;
    QVector<EVENTSESSION*> taken;
    {
        CListLocker g(&m_reconnectMutex);
        // Taken under the lock, so callbacks keep appending to an empty queue while the taken
        // sessions are remade.
        taken.swap(m_reconnectQueue);
        // A silent session whose connection is closed now and was closed at the last tick
        // too has ended (a new one is closed only for the moment its address is resolved).
        for (EVENTSESSION* s : m_sessions) {
            // Example: found closed at tick 1 sets foundClosed; closed again at tick 2, the
            // session is remade, and openSession clears the mark.
            if (!reportsNoLoss(s->modelGroup) || !s->source || taken.contains(s))
                continue;
            const bool closed = s->source->IsDisconnected();
            if (closed && s->foundClosed)
                taken.append(s);
            s->foundClosed = closed;
        }
    }
    // Closed and reopened outside the lock; a reopen that fails queues the session again for a
    // later tick.
    for (EVENTSESSION* s : taken) {
        closeSession(*s);
        if (m_running)
            openSession(*s);
    }
}
