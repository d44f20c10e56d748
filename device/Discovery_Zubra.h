#pragma once

#include "device/IDiscovery.h"

#include <cstdint>
#include <string>

// Zubra recorders, found by the device access library's discovery module, which broadcasts its
// own request and reports each answer on its own thread.
class CDiscovery_Zubra : public IDiscovery
{
public:
    CDiscovery_Zubra() = default;
    ~CDiscovery_Zubra() override;

    bool Init(int port, FoundCallback callback) override;
    bool Start() override;
    bool Stop() override;

    // Where the library sends its request and how long a search waits for the next answer;
    // the library's defaults when not set. For searches started afterwards.
    void SetTarget(const std::string& ip, int port);
    void SetReceiveTimeout(int milliseconds);

private:
    static int32_t onNotify(void* user, int32_t code, int64_t value);

    FoundCallback m_callback; // set by Init before Start; read on the library's thread
    // Made by Start and deleted by Stop, both on the caller's thread (the discovery thread
    // serialises them); deleting it waits for the library's thread.
    void* m_handle = nullptr;
    std::string m_targetIp;
    int m_targetPort = 0;
    int m_timeoutMs = 0;
};
