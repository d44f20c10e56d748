#include "monitoring/PollerRegistry.h"

#include "monitoring/DeviceStatus_PINETRON.h"
#include "monitoring/DeviceStatus_QUORVI.h"

namespace {

std::unique_ptr<DeviceStatus> makeHarlo(const PollerTiming& timing)
{
    return std::make_unique<DeviceStatus_QUORVI>(timing);
}

std::unique_ptr<DeviceStatus> makePinetron(const PollerTiming& timing)
{
    return std::make_unique<DeviceStatus_PINETRON>(timing);
}

constexpr unsigned kAlways = kSlotRefreshChannelInfo | kSlotConnected | kSlotDeviceChangeErr;

// Hikvision and Zubra keep their columns here; their pollers are added with them.
const PollerKind kKinds[] = {
    {0, kAlways | kSlotRefreshSystemTime | kSlotRefreshRelay, makeHarlo},
    {1, kAlways | kSlotRefreshRelay | kSlotCheckDiskInfo | kSlotRefreshPTZMask, makePinetron},
    {2,
     kAlways | kSlotRefreshSystemTime | kSlotCheckDiskInfo | kSlotRefreshPTZMask |
         kSlotRecordingState,
     nullptr},
    {4,
     kAlways | kSlotRefreshSystemTime | kSlotRefreshRelay | kSlotCheckDiskInfo |
         kSlotRefreshPTZMask | kSlotRecordingState,
     nullptr},
};

} // namespace

const PollerKind* findPollerKind(int modelGroup)
{
    for (const PollerKind& kind : kKinds)
        if (kind.modelGroup == modelGroup)
            return &kind;
    return nullptr;
}
