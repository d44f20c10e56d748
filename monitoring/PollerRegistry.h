#pragma once

#include "monitoring/MonitoringLimits.h"

#include <functional>
#include <memory>

class DeviceStatus;

// The receiver's status slots, one bit each, for the columns of the registry.
enum StatusSlot : unsigned {
    kSlotRefreshChannelInfo = 1u << 0,
    kSlotRefreshSystemTime = 1u << 1,
    kSlotRefreshRelay = 1u << 2,
    kSlotCheckDiskInfo = 1u << 3,
    kSlotConnected = 1u << 4,
    kSlotRefreshPTZMask = 1u << 5,
    kSlotRecordingState = 1u << 6,
    kSlotDeviceChangeErr = 1u << 7,
};

using PollerFactory = std::function<std::unique_ptr<DeviceStatus>(const PollerTiming&)>;

// What the sites of one model group get: the poller class (none yet when make is empty) and the
// receiver slots its signals go to.
struct PollerKind
{
    int modelGroup;
    unsigned receiverSlots;
    PollerFactory make;
};

// The entry of a model group, or null when the group has no poller (TVT and unknown groups).
const PollerKind* findPollerKind(int modelGroup);
