/*
 * Implements the request chain shared by the HTTP pollers. Each step's HTTPSource sits in its own
 * slot and is replaced on every send. Replies are filtered by a generation counter that stop
 * increments. A failed step marks a retry, and the next timer tick turns it into a new chain
 * through the subclass's firstStep.
 */
#include "monitoring/HttpStatusPoller.h"

#include "app/storage/DBRecords.h"
#include "device/HTTPSource.h"

#include <QDebug>

HttpStatusPoller::HttpStatusPoller(const PollerTiming& timing, std::chrono::milliseconds period,
                                   int mode, int stepCount)
    : m_timing(timing), m_period(period), m_mode(mode), requests(size_t(stepCount), nullptr)
{
}

HttpStatusPoller::~HttpStatusPoller()
{
    // Set before the requests are released, so anything run during Abort sees the poller as
    // stopped.
    stopped = true;
    retryTimer.stop();
    for (int slot = 0; slot < int(requests.size()); ++slot)
        releaseRequest(slot);
}

void HttpStatusPoller::init(CNetworkService* service, SITE_DB_ITEM* site)
{
    networkService = service;
    m_site = site;
    // Disconnecting first keeps a second init from connecting the tick twice.
    retryTimer.disconnect(this);
    connect(&retryTimer, &QTimer::timeout, this, &HttpStatusPoller::slotRefreshTimer);
}

void HttpStatusPoller::start()
{
    HandlerScope scope(this);
    stopped = false;
    retryPending = false;
    firstStep();
}

void HttpStatusPoller::stop()
{
    stopped = true;
    // Every callback captured with the old value now drops its reply, even if start runs again
    // before that reply arrives.
    ++m_generation;
    retryTimer.stop();
    for (int slot = 0; slot < int(requests.size()); ++slot)
        releaseRequest(slot);
}

int HttpStatusPoller::siteId() const
{
    return m_site ? m_site->id : -1;
}

void HttpStatusPoller::releaseRequest(int slot)
{
    HTTPSource* request = requests[size_t(slot)];
    if (!request)
        return;
    // The slot is cleared before Abort. deleteLater is used rather than delete because this may
    // run inside that request's own callback.
    requests[size_t(slot)] = nullptr;
    request->Abort();
    request->Close();
    request->deleteLater();
}

HTTPSource* HttpStatusPoller::renewRequest(int slot)
{
    releaseRequest(slot);
    auto* request = new HTTPSource(m_mode);
    request->SetTransferTimeout(m_timing.httpTransferTimeout);
    requests[size_t(slot)] = request;
    return request;
}

void HttpStatusPoller::sendReply(int slot, const std::string& path, Reply handler,
                                 const std::string& user, const std::string& password)
{
    HandlerScope scope(this);
    HTTPSource* request = renewRequest(slot);
    // The generation at send time travels with the callback, which cutShort compares on arrival.
    const unsigned sent = m_generation;
    auto callback = [this, handler, sent](Lines* lines, HTTPERRORCODE code) {
        if (cutShort(sent))
            return;
        HandlerScope inner(this);
        handler(lines, code);
    };
    const std::string host = m_site->ip;
    if (request->Request(host, m_site->port, path, callback, user, password))
        return;
    qDebug() << metaObject()->className() << "request not sent to" << QString::fromStdString(host)
             << "port" << m_site->port;
    // A send that cannot start is reported through the same callback, with empty lines and
    // HTTP_FAILURE, so handlers have a single failure path.
    releaseRequest(slot);
    Lines none;
    callback(&none, HTTP_FAILURE);
}

void HttpStatusPoller::stepFailed()
{
    retryPending = true;
    // The emit may reach a slot that stops or restarts the poller. The generation read before it
    // decides whether the retry is still scheduled.
    const unsigned sent = m_generation;
    emit signalConnected(siteId(), false);
    if (cutShort(sent))
        return;
    refreshLater();
}

void HttpStatusPoller::slotStartRefresh()
{
    // A running timer is never restarted, so repeated refresh signals do not push the tick back.
    if (stopped || retryTimer.isActive())
        return;
    retryTimer.start(int(m_period.count()));
}

void HttpStatusPoller::slotRefreshTimer()
{
    HandlerScope scope(this);
    // A tick with no retry pending does nothing, so chains never overlap.
    if (!retryPending || stopped)
        return;
    retryPending = false;
    firstStep();
}
