/*
 * Builds the Zubra poller on the shared worker base, giving each site a DeviceStatus_Zubra_Thread
 * with this poller's timing.
 */
#include "monitoring/DeviceStatus_Zubra.h"

#include "monitoring/DeviceStatus_Zubra_Thread.h"

DeviceStatus_Zubra::DeviceStatus_Zubra(const PollerTiming& timing) : WorkerStatusPoller(timing) {}

DeviceStatus_Zubra::~DeviceStatus_Zubra() = default;

std::unique_ptr<StatusWorker> DeviceStatus_Zubra::makeWorker(const StatusSiteView& site)
{
    return std::make_unique<DeviceStatus_Zubra_Thread>(site, m_timing);
}
