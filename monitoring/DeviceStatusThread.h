#pragma once

#include "monitoring/MonitoringLimits.h"
#include "monitoring/PollerRegistry.h"

#include <QList>
#include <QObject>
#include <QThread>

#include <map>
#include <memory>
#include <vector>

class CConfiguration;
class CNetworkService;
class DeviceStatus;
struct GROUP_DB_ITEM;
struct SITE_DB_ITEM;

// Owns one status poller per site of the list (by model group) and the network service they
// share. Everything runs on the GUI thread: run() is empty, so the thread ends at once and a
// wait for it returns at once.
class DeviceStatusThread : public QThread
{
    Q_OBJECT
public:
    DeviceStatusThread();
    ~DeviceStatusThread() override;

    // The site records of every group, in order; borrowed. Pollers are not touched.
    void setSiteList(const QList<GROUP_DB_ITEM*>& groups, QObject* receiver);
    // stop() and start() of every poller of that site, unless a stop was requested.
    void restartSite(int siteId);
    void requestStop() { stopRequested = true; }
    // Stops and deletes every poller (one log line each, with the ms its stop took), forgets the
    // sites and ends the network service.
    void destroy();

    // Replaces the poller class of a model group for this object (a group the registry does
    // not know stays without poller).
    void setPollerFactory(int modelGroup, PollerFactory factory);
    void setTiming(const PollerTiming& timing) { m_timing = timing; }

    bool isStopRequested() const { return stopRequested; }
    const std::vector<std::unique_ptr<DeviceStatus>>& pollerList() const { return pollers; }
    const QList<SITE_DB_ITEM*>& siteList() const { return sites; }
    CNetworkService* service() const { return networkService.get(); }

public slots:
    void start(CConfiguration* configuration, QThread::Priority priority);
    void start(CConfiguration* configuration);

protected:
    void run() override {}

private:
    void releasePollers(bool logEach);
    void connectToReceiver(DeviceStatus* poller, unsigned receiverSlots);

    // All members: GUI thread only.
    bool stopRequested = true;
    QList<SITE_DB_ITEM*> sites;                         // borrowed
    std::vector<std::unique_ptr<DeviceStatus>> pollers; // owned
    std::unique_ptr<CNetworkService> networkService;
    QObject* receiver = nullptr;
    PollerTiming m_timing;
    std::map<int, PollerFactory> m_factories; // overrides of the registry's classes
};
