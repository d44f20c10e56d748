#pragma once

// Periods and steps of the status pollers, shared by the code and its tests. A poller takes a
// PollerTiming from its creator, so a test runs a ten-second cycle in milliseconds.

#include <chrono>

namespace monitoringlimits {

using namespace std::chrono_literals;

// Tick of the Harlo poller's timer; a tick starts a new chain when the last one ended or failed.
constexpr std::chrono::milliseconds kHarloRefreshPeriod = 10s;

// An HTTP status page during which no byte moves for this long is a failed step.
constexpr std::chrono::milliseconds kHttpTransferTimeout = 15s;

// Channels named in one channel-title query of a Harlo recorder, and most channel records it
// fills.
constexpr int kHarloQueryChannels = 32;

// Tick of the Pinetron poller's timer, as for the Harlo poller.
constexpr std::chrono::milliseconds kPinetronRefreshPeriod = 5s;

// Most alarm outputs looked up on a Pinetron recorder: the relay mask holds 32 bits, and a
// count from the device must not loop the GUI thread.
constexpr int kPinetronMaxAlarmOutputs = 64;

// Pause between two cycles of the Hikvision worker (each a whole SDK session).
constexpr std::chrono::milliseconds kHikvisionCyclePause = 5s;

// The Hikvision worker reads the channel names again after this many cycles.
constexpr int kHikvisionNameCycles = 300;

// Pause between two storage queries (or log-in attempts) of the Zubra worker.
constexpr std::chrono::milliseconds kZubraCyclePause = 15s;

// Connect time-out the Zubra worker gives the library's log-in, in seconds.
constexpr int kZubraConnectTimeoutSeconds = 10;

// A lost event session is made again this long after the latest report of its loss.
constexpr std::chrono::milliseconds kEventReconnectDelay = 5s;

// Accepted events reach the event list one per step, each with its own signal: the main window
// keeps only the newest two of a long queue of signals.
constexpr std::chrono::milliseconds kEventPacing = 100ms;

// Most accepted events waiting for their step; beyond it the oldest is dropped.
constexpr int kEventPendingLimit = 1000;

// How long the receiver's own database connection waits for another connection's lock.
constexpr std::chrono::milliseconds kEventDatabaseBusyTimeout = 60s;

} // namespace monitoringlimits

struct PollerTiming
{
    std::chrono::milliseconds harloRefreshPeriod = monitoringlimits::kHarloRefreshPeriod;
    std::chrono::milliseconds httpTransferTimeout = monitoringlimits::kHttpTransferTimeout;
    std::chrono::milliseconds pinetronRefreshPeriod = monitoringlimits::kPinetronRefreshPeriod;
    std::chrono::milliseconds hikvisionCyclePause = monitoringlimits::kHikvisionCyclePause;
    int hikvisionNameCycles = monitoringlimits::kHikvisionNameCycles;
    std::chrono::milliseconds zubraCyclePause = monitoringlimits::kZubraCyclePause;
};
