#pragma once

#include <chrono>

// Time-outs and caps of the mail sender, shared by the code and its tests. A sender takes its
// time-outs from its creator (Smtp::setTimeouts), so a test runs a 30-second wait in moments.
namespace smtplimits {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kConnectTimeout = 30s;   // TCP connection (and TLS from start)
constexpr std::chrono::milliseconds kHandshakeTimeout = 30s; // the STARTTLS upgrade
constexpr std::chrono::milliseconds kReplyTimeout = 30s;     // one complete reply to one command

// Most bytes of one reply: a peer that never ends its reply must not grow the buffer for ever.
constexpr int kMaxReplyBytes = 64 * 1024;

} // namespace smtplimits
