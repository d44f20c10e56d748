#pragma once

#include "device/BroadcastSocket.h"
#include "device/IDiscovery.h"

#include <array>
#include <memory>

// Harlo recorders: a binary request broadcast on UDP, binary answers.
class CDiscovery_Harlo : public IDiscovery
{
public:
    explicit CDiscovery_Harlo(BroadcastOptions options = {});
    ~CDiscovery_Harlo() override;

    bool Init(int port, FoundCallback callback) override;
    bool Start() override;
    bool Stop() override;

    // Reads one datagram into *record; false when it is no answer (empty, or our own request).
    static bool ParseAnswer(const void* data, int length, FINDSTREAM* record);

private:
    void onDatagram(void* data, int length, const std::string& sender);

    const BroadcastOptions m_options;
    // Made by Init and destroyed by Stop, both on the caller's thread (the discovery thread
    // serialises them); the set's own thread calls onDatagram, which touches neither.
    std::unique_ptr<CBroadcastSocket> m_socket;
    FoundCallback m_callback; // set by Init before the set is opened
    std::array<char, DiscoveryLimits::kRequestBuffer> m_request{}; // outlives every send
};
