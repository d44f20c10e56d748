/*
 * Builds the Hikvision poller on the shared worker base; each site gets its own
 * DeviceStatus_HIKVISION_Thread with this poller's timing.
 */
#include "monitoring/DeviceStatus_HIKVISION.h"

#include "monitoring/DeviceStatus_HIKVISION_Thread.h"

DeviceStatus_HIKVISION::DeviceStatus_HIKVISION(const PollerTiming& timing)
    : WorkerStatusPoller(timing)
{
}

DeviceStatus_HIKVISION::~DeviceStatus_HIKVISION() = default;

std::unique_ptr<StatusWorker> DeviceStatus_HIKVISION::makeWorker(const StatusSiteView& site)
{
    return std::make_unique<DeviceStatus_HIKVISION_Thread>(site, m_timing);
}
