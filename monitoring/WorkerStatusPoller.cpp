#include "monitoring/WorkerStatusPoller.h"

#include "app/storage/DBRecords.h"

#include <QCoreApplication>
#include <QEvent>

WorkerStatusPoller::WorkerStatusPoller(const PollerTiming& timing) : m_timing(timing) {}

WorkerStatusPoller::~WorkerStatusPoller()
{
    stop();
}

void WorkerStatusPoller::init(CNetworkService* /*networkService*/, SITE_DB_ITEM* site)
{
    m_site = site;
}

void WorkerStatusPoller::start()
{
    if (!m_site)
        return;
    stop(); // one worker at a time
    m_worker = makeWorker(StatusSiteView::of(*m_site));
    if (!m_worker)
        return;
    StatusWorker* w = m_worker.get();
    connect(w, &StatusWorker::signalConnected, this,
            &WorkerStatusPoller::slotCheckSiteConnectableStatus);
    connect(w, &StatusWorker::signalRefreshChannelInfo, this,
            &WorkerStatusPoller::slotRefreshChannelInfo);
    connect(w, &StatusWorker::signalRefreshSystemTime, this,
            &WorkerStatusPoller::slotRefreshSystemTime);
    connect(w, &StatusWorker::signalCheckDiskInfo, this, &WorkerStatusPoller::slotRefreshDiskInfo);
    connect(w, &StatusWorker::signalRecordingState, this, &WorkerStatusPoller::slotRecordingState);
    connect(w, &StatusWorker::signalRefreshPTZMask, this, &WorkerStatusPoller::slotRefreshPTZMask);
    connect(w, &StatusWorker::signalDeviceChangeErr, this,
            &WorkerStatusPoller::slotDeviceChangeErr);
    connect(w, &StatusWorker::signalRefreshRelay, this, &WorkerStatusPoller::slotRefreshRelay);
    w->start();
}

void WorkerStatusPoller::stop()
{
    if (!m_worker)
        return;
    // Taken out first: a slot of the receiver may call stop again while this one waits.
    std::unique_ptr<StatusWorker> ending = std::move(m_worker);
    ending->stop();
    ending->wait();
    ending.reset(); // a worker frees its vendor resources once its thread has ended
    // Signals the worker sent before it ended are queued for this poller; they are stale now.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

void WorkerStatusPoller::slotCheckSiteConnectableStatus(int _id, bool _connected)
{
    HandlerScope scope(this);
    emit signalConnected(_id, _connected);
}

void WorkerStatusPoller::slotRefreshChannelInfo(int _id)
{
    HandlerScope scope(this);
    const ChannelNames names = m_worker ? m_worker->takeChannelNames() : ChannelNames();
    if (m_site) {
        // Only records that exist take a name; a device may name more channels.
        for (const auto& entry : names) {
            const int index = entry.first;
            if (index >= 0 && index < m_site->channels.size() && m_site->channels[index])
                copyDBText(m_site->channels[index]->name, entry.second.c_str());
        }
    }
    emit signalRefreshChannelInfo(_id);
}

void WorkerStatusPoller::slotRefreshSystemTime(int _id)
{
    HandlerScope scope(this);
    const std::string clockText = m_worker ? m_worker->takeClockText() : std::string();
    // Empty when an earlier signal took the newest text already.
    if (m_site && !clockText.empty())
        m_site->systemTime = QString::fromStdString(clockText);
    emit signalRefreshSystemTime(_id);
}

void WorkerStatusPoller::slotRefreshDiskInfo(int _id, int _numOfHDD, int _current)
{
    HandlerScope scope(this);
    emit signalCheckDiskInfo(_id, _numOfHDD, _current, QString(), QString(), QString());
}

void WorkerStatusPoller::slotRecordingState(int _id, bool _on)
{
    HandlerScope scope(this);
    emit signalRecordingState(_id, _on);
}

void WorkerStatusPoller::slotRefreshPTZMask(int _id, int _mask)
{
    HandlerScope scope(this);
    if (m_site)
        m_site->ptzMask = _mask;
    emit signalRefreshPTZMask(_id, _mask);
}

void WorkerStatusPoller::slotDeviceChangeErr(int _site_id)
{
    HandlerScope scope(this);
    emit signalDeviceChangeErr(_site_id);
}

void WorkerStatusPoller::slotRefreshRelay(int _site_id, int relayMask)
{
    HandlerScope scope(this);
    if (m_site)
        m_site->relayStatus = relayMask;
    emit signalRefreshRelay(_site_id);
}
