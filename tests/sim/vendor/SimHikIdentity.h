#pragma once

#include "platform/vendor/HikvisionSdk.h"
#include "sim/vendor/SimulatedVendorRecorder.h"

#include <QByteArray>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

// Who a simulated Hikvision recorder says it is: the network configuration (1000) gives the
// first Ethernet interface's MAC, the device configuration (1100) the rest.
struct SimHikIdentity
{
    std::array<uint8_t, 6> mac{};
    std::string deviceName;     // at most 31 bytes are kept
    std::string deviceTypeName; // at most 63 bytes are kept
    int channels = 0;
    int alarmOutputs = 0;
    uint32_t softwareVersion = 0; // major << 24 | minor << 16 | revision << 8 | build
};

// Scripts both records at their full sizes (1956 and 180 bytes) on channel 0.
inline void scriptHikIdentity(CSimulatedVendorRecorder& recorder, const SimHikIdentity& identity)
{
    HIK_NET_CONFIG network{};
    network.size = sizeof network;
    std::memcpy(network.ethernet[0].mac, identity.mac.data(), identity.mac.size());
    HIK_DEVICE_CONFIG device{};
    device.size = sizeof device;
    identity.deviceName.copy(device.deviceName, sizeof device.deviceName - 1);
    identity.deviceTypeName.copy(device.deviceTypeName, sizeof device.deviceTypeName - 1);
    device.channels = uint8_t(identity.channels);
    device.alarmOutputs = uint8_t(identity.alarmOutputs);
    device.softwareVersion = identity.softwareVersion;
    recorder.script.configs[{HIK_CONFIG_NETWORK, 0}] =
        QByteArray(reinterpret_cast<const char*>(&network), int(sizeof network));
    recorder.script.configs[{HIK_CONFIG_DEVICE, 0}] =
        QByteArray(reinterpret_cast<const char*>(&device), int(sizeof device));
}
