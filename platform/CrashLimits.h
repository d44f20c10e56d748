#pragma once

#include <cstddef>

// Tunables of the crash reports.
namespace CrashLimits {

constexpr unsigned long kDumpFolderLimit = 1048576; // dumps of the program together stay below
constexpr int kMaxPruneDeletions = 32;              // most dumps deleted before one crash report
constexpr size_t kFolderMax = 1023;                 // longest dump folder kept
constexpr size_t kPrefixMax = 259;                  // longest program-name prefix kept
constexpr size_t kVersionMax = 63;                  // longest version text kept
constexpr size_t kAltStackSize = 256 * 1024;        // alternate signal stack of the arming thread
constexpr int kMaxFrames = 128;                     // most stack frames in a report

} // namespace CrashLimits
