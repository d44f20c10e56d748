#pragma once

// Tunables of the search and playback modules, shared by the code and its tests.

namespace search_limits {

constexpr int kMaxMonths = 1200;      // month records one answer may announce (100 years)
constexpr int kMaxDates = 40000;      // entries of a device's date list
constexpr int kMonthRecordSize = 136; // 34 int32: year, month, day[0..31]
constexpr int kChannels23 = 16;       // channels of a generation-2/3 day map
constexpr int kMaxChannels = 32;      // channels of a generation-4 day map
constexpr int kMinutesPerDay = 1440;  // minute-loaded flags of a day map
constexpr int kPageSize = 100;        // event-list entries asked per page
constexpr int kPagesAhead = 2;        // further page requests kept in flight
constexpr int kMaxEvents = 1000000;   // entries of one date's event list
constexpr int kEntrySize23 = 16;      // a generation-2/3 event entry before its text
constexpr int kKeepAliveMs = 5000;    // keep-alive period of an idle session
constexpr int kIdleWaitMs = 100;      // a service pass waits this long for a message
constexpr int kDeleteWaitMs = 500;    // delete and disconnect wait for the search thread
constexpr int kKilledSleepMs = 1000;  // pause after a search thread had to be given up

} // namespace search_limits
