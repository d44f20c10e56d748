#pragma once

#include "device/BroadcastSocket.h"
#include "device/IDiscovery.h"

#include <array>
#include <memory>
#include <mutex>

// Pinetron recorders: the text "PDVRDVRSERARCH" broadcast on a port and the next one; answers
// are lines of "key: value".
class CDiscovery_Pinetron : public IDiscovery
{
public:
    // options.targetPort, when set, is the first set's target; the second set's is the next one.
    explicit CDiscovery_Pinetron(BroadcastOptions options = {});
    ~CDiscovery_Pinetron() override;

    bool Init(int port, FoundCallback callback) override;
    bool Start() override;
    bool Stop() override;

    // Reads one answer into *record; false when it holds none of the keys.
    static bool ParseAnswer(const void* data, int length, const std::string& sender,
                            FINDSTREAM* record);

private:
    void onDatagram(void* data, int length, const std::string& sender);

    const BroadcastOptions m_options;
    // Made by Init and destroyed by Stop on the caller's thread; never touched by the sets'
    // threads.
    std::unique_ptr<CBroadcastSocket> m_first;
    std::unique_ptr<CBroadcastSocket> m_second;
    FoundCallback m_callback; // set by Init before the sets are opened
    std::array<char, DiscoveryLimits::kRequestBuffer> m_request{}; // outlives every send
    // Held by whichever set's thread is parsing and calling back, so two answers arriving on
    // the two sets at once give two whole records, one after the other.
    std::mutex m_parseLock;
};
