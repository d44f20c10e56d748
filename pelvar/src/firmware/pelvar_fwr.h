#pragma once

// Firmware upgrade module: uploads a firmware file to a recorder and asks it to apply it.

#include "frame/dl_module.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace dl_fwr {
constexpr int kWakeWaitMs = 1000;       // one idle wait of the module thread
constexpr int64_t kAliveMs = 30000;     // keep-alive period
constexpr int kDisconnectWaitMs = 5000; // how long a disconnect waits for the thread
constexpr int kDeleteWaitMs = 1000;     // how long a delete waits
constexpr int kPathField = 256;         // fwr_path holds 255 characters
} // namespace dl_fwr

// Notify codes of the module.
enum : int32_t {
    kFwrBegin = 0x60001,
    kFwrEnd = 0x60002,
    kFwrProgress = 0x60003,
};

struct pelvar_fwr_t : dl_module_t
{
    char fwr_path[dl_fwr::kPathField] = {}; // written by start, read by the thread under path_lock
    std::mutex path_lock;
    std::atomic<int32_t> stop_req{0}; // set by pelvar_fwr_stop, cleared by the thread
    int32_t connected = 0;            // caller's thread only
};

// The version text of a firmware file: after the last "#", "-" or "_" of its file name, cut at
// the first ".fwr"; empty when the name has none of the three.
std::string dl_fwr_version_text(const char* path);
