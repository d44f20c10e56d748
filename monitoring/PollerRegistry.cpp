/*
 * Maps a site's model group to what it gets for polling. Each factory builds one status class with
 * the given timing, and kKinds pairs a group number with its receiver slot bits and one of those
 * factories. findPollerKind scans that table and returns a pointer into it, or null for a group
 * that is not listed, such as 3.
 */
#include "monitoring/PollerRegistry.h"

#include "monitoring/DeviceStatus_HIKVISION.h"
#include "monitoring/DeviceStatus_PINETRON.h"
#include "monitoring/DeviceStatus_QUORVI.h"
#include "monitoring/DeviceStatus_Zubra.h"

namespace {

std::unique_ptr<DeviceStatus> makeHarlo(const PollerTiming& timing)
{
    return std::make_unique<DeviceStatus_QUORVI>(timing);
}

std::unique_ptr<DeviceStatus> makePinetron(const PollerTiming& timing)
{
    return std::make_unique<DeviceStatus_PINETRON>(timing);
}

std::unique_ptr<DeviceStatus> makeHikvision(const PollerTiming& timing)
{
    return std::make_unique<DeviceStatus_HIKVISION>(timing);
}

std::unique_ptr<DeviceStatus> makeZubra(const PollerTiming& timing)
{
    return std::make_unique<DeviceStatus_Zubra>(timing);
}

// Every entry's slots include these three; the table adds each group's extra slots to them.
constexpr unsigned kAlways = kSlotRefreshChannelInfo | kSlotConnected | kSlotDeviceChangeErr;

const PollerKind kKinds[] = {
    {0, kAlways | kSlotRefreshSystemTime | kSlotRefreshRelay, makeHarlo},
    {1, kAlways | kSlotRefreshRelay | kSlotCheckDiskInfo | kSlotRefreshPTZMask, makePinetron},
    {2,
     kAlways | kSlotRefreshSystemTime | kSlotCheckDiskInfo | kSlotRefreshPTZMask |
         kSlotRecordingState,
     makeHikvision},
    {4,
     kAlways | kSlotRefreshSystemTime | kSlotRefreshRelay | kSlotCheckDiskInfo |
         kSlotRefreshPTZMask | kSlotRecordingState,
     makeZubra},
};

} // namespace

// The first entry with an equal group wins, and the pointer stays valid for the whole run.
const PollerKind* findPollerKind(int modelGroup)
{
    for (const PollerKind& kind : kKinds)
        if (kind.modelGroup == modelGroup)
            return &kind;
    return nullptr;
}
