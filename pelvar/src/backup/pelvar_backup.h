#pragma once

// The backup module: its handle and the test hook of its bundle split size.
//
// Threads: caller threads run the exports; the backup thread (the handle's worker) logs in,
// loads the date list and runs backups and estimates. The settings, the date list and the
// estimate results are written and read under settings_lock (short holds, no calls out under
// it); busy and the byte counter are atomics. The output files and databases belong to the run
// on the backup thread alone and are completed before the run returns.

#include "backup_wire.h"
#include "frame/dl_module.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct pelvar_backup_t : dl_module_t
{
    std::atomic<int32_t> mode{0};
    std::atomic<int32_t> busy{0};
    std::atomic<double> bytes{0.0}; // data bytes of the whole backup

    std::mutex settings_lock;
    std::vector<backup_wire::Date> dates; // guarded by settings_lock
    int32_t from_index = -1, from_second = -1;
    int32_t to_index = -1, to_second = -1;
    uint32_t cam_low = 0, cam_high = 0;
    char name[256] = {};
    char player[256] = {};
    // estimate results, -1, 0, -1, 0, 0 at each estimate's start
    int32_t est_a = 0;
    double est_b = 0;
    int32_t est_c = 0;
    double est_d = 0;
    int64_t est_e = 0;
};

pelvar_backup_t* dl_backup_check(void* handle);

// Bundle files are continued past this many recorded bytes (tests lower it; <= 0 restores).
void dl_backup_set_split_bytes(double bytes);
