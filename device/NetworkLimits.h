#pragma once

// Tunables of the device communication layer, shared by the code and its tests.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace NetworkLimits {

using namespace std::chrono_literals;

// A connect, send or receive that has not completed within this time is reported as a failure
// (renewed by every new operation). Sockets take it as a constructor argument so tests can
// shorten it.
constexpr std::chrono::milliseconds kTcpOperationTimeout = 15s;

// Largest payload a recorder may announce in one packet header; anything larger is refused
// before a buffer is allocated.
constexpr std::uint32_t kMaxPacketPayload = 10u * 1024u * 1024u;

// Channels a recorder record can describe (stream table, timetable row width, masks in records).
constexpr int kMaxChannels = 128;

// Stream records kept per channel of a service-information answer.
constexpr int kMaxStreamsPerChannel = 4;

// Channels a channel mask covers.
constexpr int kMaskChannels = 32;

// Longest diagnostic text carried in a network result, NUL included.
constexpr std::size_t kNetworkMessageSize = 512;

} // namespace NetworkLimits
