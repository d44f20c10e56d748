/*
 * Makes one status poller per site whose model group has a known kind, connects its signals to the
 * receiver and owns the pollers and the network service they share. setSiteList flattens the
 * groups into sites; start makes a fresh service, starts the thread, then creates, initialises,
 * connects and starts each poller on the calling thread, a factory set by setPollerFactory taking
 * the place of the kind's own. releasePollers, used by start, destroy and the destructor, stops
 * every poller, defers deleting any whose handler is running, then stops and joins the service.
 */
#include "monitoring/DeviceStatusThread.h"

#include "app/storage/DBRecords.h"
#include "device/NetworkService.h"
#include "monitoring/DeviceStatus.h"

#include <QDebug>
#include <QElapsedTimer>

namespace {

// Pairs a poller signal with a receiver slot; used only when the kind's receiverSlots mask has its
// bit.
struct Route
{
    const char* signal;
    const char* slot;
    unsigned bit;
};

// Connected by signature strings, so the receiver's type need not be known here.
const Route kRoutes[] = {
    {SIGNAL(signalRefreshChannelInfo(int)), SLOT(slotRefreshChannelInfo(int)),
     kSlotRefreshChannelInfo},
    {SIGNAL(signalRefreshSystemTime(int)), SLOT(slotRefreshSystemTime(int)),
     kSlotRefreshSystemTime},
    {SIGNAL(signalRefreshRelay(int)), SLOT(slotRefreshRelay(int)), kSlotRefreshRelay},
    {SIGNAL(signalCheckDiskInfo(int, int, int, QString, QString, QString)),
     SLOT(slotCheckDiskInfo(int, int, int, QString, QString, QString)), kSlotCheckDiskInfo},
    {SIGNAL(signalConnected(int, bool)), SLOT(slotCheckSiteConnectableStatus(int, bool)),
     kSlotConnected},
    {SIGNAL(signalRefreshPTZMask(int, int)), SLOT(slotRefreshPTZMask(int, int)),
     kSlotRefreshPTZMask},
    {SIGNAL(signalRecordingState(int, bool)), SLOT(slotArriveRecInfo(int, bool)),
     kSlotRecordingState},
    {SIGNAL(signalDeviceChangeErr(int)), SLOT(slotDeviceChangeErr(int)), kSlotDeviceChangeErr},
};

} // namespace

DeviceStatusThread::DeviceStatusThread() = default;

// The pollers and service are ended before waiting for the thread to finish.
DeviceStatusThread::~DeviceStatusThread()
{
    releasePollers(false);
    wait();
}

void DeviceStatusThread::setSiteList(const QList<GROUP_DB_ITEM*>& groups, QObject* newReceiver)
{
    // Null groups and sites are skipped; the list holds borrowed pointers.
    sites.clear();
    for (GROUP_DB_ITEM* group : groups) {
        if (!group)
            continue;
        for (SITE_DB_ITEM* site : group->sites)
            if (site)
                sites.append(site);
    }
    // Pollers already running keep their connections to the earlier receiver.
    receiver = newReceiver;
}

void DeviceStatusThread::setPollerFactory(int modelGroup, PollerFactory factory)
{
    // A later factory for the same model group replaces the earlier one.
    m_factories[modelGroup] = std::move(factory);
}

void DeviceStatusThread::start(CConfiguration* configuration)
{
    start(configuration, QThread::InheritPriority);
}

void DeviceStatusThread::start(CConfiguration* /*configuration*/, QThread::Priority priority)
{
    // Called on a thread without pollers; one left over is ended rather than leaked.
    releasePollers(false);
    // A new service each time, since releasePollers destroyed the previous one.
    networkService = std::make_unique<CNetworkService>();
    if (!networkService->Start())
        qDebug() << "DeviceStatusThread: the network service did not start";
    stopRequested = false;
    QThread::start(priority);

    // By index: a receiver's slot may run destroy() while a poller starts.
    for (int i = 0; i < sites.size() && !stopRequested; ++i) {
        SITE_DB_ITEM* site = sites.at(i);
        const PollerKind* kind = findPollerKind(site->modelgroup);
        if (!kind)
            continue;
        auto over = m_factories.find(site->modelgroup);
        // An installed factory wins over the kind's own; a site whose factory is empty or makes
        // nothing gets no poller.
        const PollerFactory& make = over != m_factories.end() ? over->second : kind->make;
        if (!make)
            continue;
        std::unique_ptr<DeviceStatus> made = make(m_timing);
        if (!made)
            continue;
        DeviceStatus* poller = made.get();
        // init comes before connecting and starting, as DeviceStatus requires.
        poller->init(networkService.get(), site);
        connectToReceiver(poller, kind->receiverSlots);
        // Stored before it starts, so that a destroy run from a slot reached during start finds it
        // and stops it.
        pollers.push_back(std::move(made));
        poller->start();
    }
}

void DeviceStatusThread::connectToReceiver(DeviceStatus* poller, unsigned receiverSlots)
{
    // Without a receiver the pollers run but their results reach no one.
    if (!receiver)
        return;
    for (const Route& route : kRoutes)
        if (receiverSlots & route.bit)
            QObject::connect(poller, route.signal, receiver, route.slot);
}

void DeviceStatusThread::restartSite(int siteId)
{
    // By index with the size checked each turn, since a stop or start may reach a slot that
    // changes the list.
    for (size_t i = 0; i < pollers.size() && !stopRequested; ++i) {
        DeviceStatus* poller = pollers[i].get();
        SITE_DB_ITEM* site = poller->getSite();
        if (!site || site->id != siteId)
            continue;
        // Stop then start begins a new cycle from its first step; every poller of the id is
        // restarted.
        poller->stop();
        poller->start();
    }
}

void DeviceStatusThread::destroy()
{
    releasePollers(true);
    // A later start makes no pollers until setSiteList fills the list again.
    sites.clear();
}

void DeviceStatusThread::releasePollers(bool logEach)
{
    // Take the pollers out first: a receiver's slot may call back in while one stops.
    std::vector<std::unique_ptr<DeviceStatus>> ending;
    // Swapped out so that a call back in from a receiver's slot sees an empty list.
    ending.swap(pollers);
    for (std::unique_ptr<DeviceStatus>& poller : ending) {
        QElapsedTimer clock;
        clock.start();
        poller->stop();
        const qint64 ms = clock.elapsed();
        if (logEach) {
            SITE_DB_ITEM* site = poller->getSite();
            qDebug("DeviceStatusThread >>>>>>>>>>>>> destroy() (%s)(%d)", site ? site->name : "",
                   int(ms));
        }
        // One whose handler is on the stack (destroy from a slot it called) goes later.
        if (poller->inHandler())
            poller.release()->deleteLater();
        else
            poller.reset();
    }
    // The service is stopped only after every poller has stopped making requests.
    if (networkService) {
        networkService->Stop();
        networkService->Join();
        networkService.reset();
    }
}
