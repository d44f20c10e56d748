#pragma once

#include <chrono>

// Tunables of the application foundation, shared by the code and its tests.
namespace AppLimits {

using namespace std::chrono_literals;

constexpr int kUserSlots = 8;          // user slots of the account store
constexpr int kAllRights = 1023;       // every rights bit; given to the first account
constexpr int kMailPasswordBytes = 49; // most bytes of an older-form mail password

constexpr auto kCountdownTick = 1000ms; // one countdown step of the time-out box
constexpr auto kBusyTick = 100ms;       // one busy-ring step (ten steps per turn)

constexpr int kMessageBoxMinWidth = 320; // every message box is at least this wide

// Password hashing: PBKDF2-HMAC-SHA256. The count is stored with each value, so it can be
// raised later without breaking older values; a stored count outside the bounds is refused.
constexpr int kPasswordIterations = 210000;
constexpr int kPasswordIterationsMin = 1000;
constexpr int kPasswordIterationsMax = 10000000;
constexpr int kPasswordSaltBytes = 16;
constexpr int kPasswordHashBytes = 32;

} // namespace AppLimits
