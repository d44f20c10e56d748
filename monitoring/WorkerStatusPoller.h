#pragma once

#include "monitoring/DeviceStatus.h"
#include "monitoring/MonitoringLimits.h"
#include "monitoring/StatusWorker.h"

#include <memory>

// What the pollers with a worker thread share (Hikvision, Zubra): start makes a new worker for
// the site and starts it, stop ends it and drops whatever it had sent but not yet delivered.
// The slots store the values the worker read into the site record, on the GUI thread, then
// re-emit the status signals. GUI thread only.
class WorkerStatusPoller : public DeviceStatus
{
    Q_OBJECT
public:
    ~WorkerStatusPoller() override;

    void init(CNetworkService* networkService, SITE_DB_ITEM* site) override;
    void stop() override;
    void start() override;
    SITE_DB_ITEM* getSite() override { return m_site; }

    StatusWorker* worker() const { return m_worker.get(); }

public slots:
    void slotCheckSiteConnectableStatus(int _id, bool _connected);
    void slotRefreshChannelInfo(int _id);
    void slotRefreshSystemTime(int _id);
    void slotRefreshDiskInfo(int _id, int _numOfHDD, int _current);
    void slotRecordingState(int _id, bool _on);
    void slotRefreshPTZMask(int _id, int _mask);
    void slotDeviceChangeErr(int _site_id);
    void slotRefreshRelay(int _site_id, int relayMask);

protected:
    explicit WorkerStatusPoller(const PollerTiming& timing);

    // A new worker for the site (not started). Deleting it ends it and frees what it holds.
    virtual std::unique_ptr<StatusWorker> makeWorker(const StatusSiteView& site) = 0;

    const PollerTiming m_timing;

private:
    SITE_DB_ITEM* m_site = nullptr;         // borrowed
    std::unique_ptr<StatusWorker> m_worker; // null while stopped
};
