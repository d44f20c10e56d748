#include "monitoring/PollerRegistry.h"

#include "monitoring/DeviceStatus_QUORVI.h"

namespace {

std::unique_ptr<DeviceStatus> makeHarlo(const PollerTiming& timing)
{
    return std::make_unique<DeviceStatus_QUORVI>(timing);
}

constexpr unsigned kAlways = kSlotRefreshChannelInfo | kSlotConnected | kSlotDeviceChangeErr;

// Pinetron, Hikvision and Zubra keep their columns here; their pollers are added with them.
const PollerKind kKinds[] = {
    {0, kAlways | kSlotRefreshSystemTime | kSlotRefreshRelay, makeHarlo},
    {1, kAlways | kSlotRefreshRelay | kSlotCheckDiskInfo | kSlotRefreshPTZMask, nullptr},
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
