#pragma once

#include <chrono>

// Tunables of the storage layer, shared by the code and its tests.
namespace StorageLimits {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kBusyTimeout = 60000ms; // wait for another connection's lock
constexpr int kSchemaVersion = 2;                           // user_version of a current file
constexpr int kEvtLogDayRowLimit = 10000;                   // most event-log rows read for one day
constexpr int kFavoriteScreens = 64;                        // screens of one favorite layout
constexpr int kMaxChannelsPerSite = 256; // most channel rows made for one site on reading

} // namespace StorageLimits
