#include "monitoring/Event.h"

#include "device/NetworkService.h"
#include "monitoring/EventSessionFactory.h"
#include "monitoring/MonitoringLimits.h"
#include "sites/ISite.h"

QMutex g_eventListMutex;

namespace {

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

} // namespace

EventTiming::EventTiming()
    : reconnectDelay(monitoringlimits::kEventReconnectDelay),
      eventPacing(monitoringlimits::kEventPacing),
      pendingLimit(monitoringlimits::kEventPendingLimit)
{
}

CEvent::CEvent() : m_factory(defaultEventSessionFactory())
{
    connect(&m_reconnectTimer, &QTimer::timeout, this, &CEvent::slotReconnect);
    connect(this, &CEvent::signalReconnectStart, this, &CEvent::slotReconnectStart);
}

CEvent::~CEvent()
{
    stop();
    clearList();
}

void CEvent::start(CConfiguration* configuration)
{
    m_configuration = configuration;
    m_running = true;
    QThread::start(QThread::InheritPriority);
}

QString CEvent::eventText(int* pending, bool* system, int* code)
{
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
    m_factory = factory ? std::move(factory) : defaultEventSessionFactory();
}

void CEvent::setTiming(const EventTiming& timing)
{
    std::lock_guard<std::mutex> g(m_pendingLock);
    m_timing = timing;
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

void CEvent::onSourceEvent(EVENTDATA*) {}
void CEvent::onSiteEvent(EVENTDATA*) {}
void CEvent::onNetworkStatus(int, int, int, const char*, int, std::int64_t) {}
void CEvent::onDiskInfo(DISKINFO*) {}
void CEvent::onSystemTime(SYSTEIMTIMEINFO*) {}
void CEvent::onRecordInfo(RECINFO*) {}
void CEvent::onSystemInfo(SYSTEMINFO*) {}
void CEvent::onAudioStatus(RECINFO*) {}

void CEvent::stop()
{
    wait();
    m_running = false;
}

void CEvent::clearList()
{
    QMutexLocker g(&g_eventListMutex);
    qDeleteAll(m_eventList);
    m_eventList.clear();
}

void CEvent::slotReconnectStart() {}
void CEvent::slotReconnect() {}

void CEvent::run() {}
