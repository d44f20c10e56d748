#include "monitoring/StatusWorker.h"

#include "app/storage/DBRecords.h"

StatusSiteView StatusSiteView::of(const SITE_DB_ITEM& site)
{
    StatusSiteView view;
    view.id = site.id;
    view.name = QByteArray(site.name);
    view.ip = QByteArray(site.ip);
    view.port = site.port;
    view.userid = QByteArray(site.userid);
    view.password = QByteArray(site.password);
    view.totalcamera = site.totalcamera;
    view.channelRecords = int(site.channels.size());
    return view;
}

QString statusClockText(int year, int month, int day, int hour, int minute, int second)
{
    return QString::asprintf("%02d/%02d/%04d %02d:%02d:%02d", month, day, year, hour, minute,
                             second);
}

StatusWorker::StatusWorker(const StatusSiteView& site, const PollerTiming& timing)
    : m_site(site), m_timing(timing)
{
    qRegisterMetaType<ChannelNames>("ChannelNames");
}

StatusWorker::~StatusWorker()
{
    stop();
    wait();
}

void StatusWorker::start()
{
    m_stop = false;
    QThread::start(QThread::InheritPriority);
}

void StatusWorker::stop()
{
    {
        // Under the wait's mutex, so a pause that is about to wait cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_stop = true;
    }
    m_wake.notify_all();
}

bool StatusWorker::pauseOrStop(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    m_wake.wait_for(lock, pause, [this] { return m_stop.load(); });
    return m_stop.load();
}
