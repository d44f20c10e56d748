#pragma once

#include "monitoring/WorkerStatusPoller.h"

// Status poller of a Zubra recorder (model group 4): a DeviceStatus_Zubra_Thread keeps a live
// handle of the device access library on the recorder; this object stores what it reported into
// the site record and re-emits it, on the GUI thread. The network service given to init is not
// used.
class DeviceStatus_Zubra : public WorkerStatusPoller
{
    Q_OBJECT
public:
    explicit DeviceStatus_Zubra(const PollerTiming& timing = PollerTiming());
    ~DeviceStatus_Zubra() override;

protected:
    std::unique_ptr<StatusWorker> makeWorker(const StatusSiteView& site) override;
};
