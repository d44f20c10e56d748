#pragma once

// The search module: its handle, the index record its thread fills, and the day maps.
//
// Threads: caller threads run the exports and getters; the search thread (the handle's worker)
// logs in and loads. The index record is written by the search thread and read by the getters,
// both under index_lock; the thread does its network work outside the lock and installs what it
// loaded under it, so a getter never reads a record being replaced or freed.

#include "frame/dl_module.h"
#include "search_wire.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Presence maps of one date: per hour and channel minute masks, and on generation 4 per minute
// and channel second masks with the minute-loaded flags.
struct search_day_map_t
{
    int channels = 0;
    std::vector<uint64_t> rec_hour, ev_hour; // [hour * channels + channel], bit m: minute m
    std::vector<uint8_t> loaded;             // [hour * 60 + minute]
    std::vector<uint64_t> rec_sec, ev_sec;   // [(hour * 60 + minute) * channels + channel]
};

struct search_events_t
{
    int32_t count = 0; // entries the device announced for the date
    bool loaded = false;
    std::vector<search_wire::Event23> e23;
    std::vector<search_wire::Event4> e4;
};

struct search_index_t
{
    bool gen4 = false;
    int table = 0;    // 1: presence maps (mode 0), 0: event lists (mode 1)
    int channels = 0; // channels of a day map
    int32_t M = 0, N = 0;
    int32_t range_start = 0, range_end = 63;
    int32_t sel_year = 0, sel_month = 0, sel_day = 0;
    int32_t sel_index = -1, sel_id = -1;
    int32_t last_year = 0, last_month = 0, last_day = 0;
    std::vector<search_wire::Month> months;
    std::vector<std::unique_ptr<search_day_map_t>> maps; // N, mode 0
    std::vector<search_events_t> lists;                  // N, mode 1
};

struct pelvar_search_t : dl_module_t
{
    std::atomic<int32_t> mode{0};
    std::atomic<int32_t> show_mask{-1};
    std::atomic<int32_t> range_start{0}, range_end{63};
    std::atomic<int32_t> filter[5] = {};
    std::atomic<int32_t> table_filter{0};
    std::mutex index_lock;
    std::unique_ptr<search_index_t> index; // guarded by index_lock
};

pelvar_search_t* dl_search_check(void* handle);

static_assert(sizeof(pelvar_search_list_t) == 64, "the caller's event record is 64 bytes");
