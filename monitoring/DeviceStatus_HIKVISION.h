#pragma once

#include "monitoring/WorkerStatusPoller.h"

// Status poller of a Hikvision recorder (model group 2): a DeviceStatus_HIKVISION_Thread polls
// the recorder through the vendor layer; this object stores what it read into the site record
// and re-emits it, on the GUI thread. The network service given to init is not used.
class DeviceStatus_HIKVISION : public WorkerStatusPoller
{
    Q_OBJECT
public:
    explicit DeviceStatus_HIKVISION(const PollerTiming& timing = PollerTiming());
    ~DeviceStatus_HIKVISION() override;

protected:
    std::unique_ptr<StatusWorker> makeWorker(const StatusSiteView& site) override;
};
