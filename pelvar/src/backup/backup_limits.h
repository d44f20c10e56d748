#pragma once

// Tunables of the backup module, shared by the code and its tests.

namespace backup_limits {

constexpr int kDatePage = 20;                // date-list entries asked per request
constexpr int kKeepAliveMs = 30000;          // keep-alive period of an idle backup session
constexpr int kIdleWaitMs = 1000;            // the service loop waits this long for a message
constexpr int kProgressUnits = 20;           // progress is reported after this many units
constexpr int kEstimatePollMs = 500;         // pause between two estimate polls
constexpr int kStopWaitMs = 500;             // delete and disconnect wait for the backup thread
constexpr int kKilledSleepMs = 1000;         // pause after a backup thread had to be given up
constexpr int kEndWaitMs = 30000;            // delete waits this long more for a given-up thread
constexpr double kSplitBytes = 4000000000.0; // recorded bytes of one bundle file

} // namespace backup_limits
