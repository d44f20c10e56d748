#pragma once

// Recording database version 6: the ".dmd" container of version 0x0620 (big-endian but for three
// fields the players read in the machine's order) and its writer with a per-channel record cache.

#include "../db5/dmd_store.h"

#include <cstdint>

constexpr int kDmd6Channels = 32;
constexpr int kDmd6Types = 288;
constexpr int kDmd6Blocks = 63;                 // block indexes of a second
constexpr int kDmd6VideoBlocks = 60;            // 0-59 video; 60 audio, 61 text input
constexpr int kDmd6GroupSeconds = 10;           // second records are written in blocks of ten
constexpr int kDmd6MaxLength = 1 << 21;         // the packed word holds 21 bits of length
constexpr uint64_t kDmd6MaxOffset = 1ull << 40; // and 40 bits of data offset
constexpr int kDmd6BigEndianItems = 288;        // a page's later items keep the machine's order
constexpr int32_t kDmd6eGuard = 426228;

using dmd6_head_t = dmd_head_t;

struct dmd6_info_t
{
    uint32_t ref_fps;
    uint32_t fidx2fp1000s[60]; // frames per 1000 s of each frame-rate index
    uint32_t ridx2res_width[8];
    uint32_t ridx2res_height[8];
    uint32_t vc;
    uint32_t vc_ref_mode;
    uint32_t ac;
    uint32_t ac_sampling;
};

struct dmd6_app_t
{
    uint32_t reserved;
    uint32_t size; // 8716
    uint32_t num_ch;
    char dvr[256];
    char cam[kDmd6Channels][256];
    char model[256];
};

struct dmd6_date_t
{
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint32_t reserved;
    uint64_t off_next;
    uint64_t off_hour[kDmd6Channels][24];
    uint64_t event[kDmd6Channels];
    uint64_t off_dbpg;
    uint32_t num_el[kDmd6Types];
    dmd6_info_t info;
};

using dmd6_hour_t = dmd_hour_t;

struct dmd62_minute_t
{
    uint64_t off_sec[60][2]; // per second: stream 0, stream 1
    uint64_t event;
};

// Packed item word: bits 24-31 offset bits 32-39, 3-23 length, 2 intra, 1 idx (slot 1), 0 pad.
struct dmd62_second_t
{
    struct
    {
        uint32_t off;
        uint32_t packed;
    } items[kDmd6Blocks];
    uint32_t sen;
    uint32_t md;
    uint32_t textin;
    uint8_t fps[2];
    uint8_t quality[2];
    uint16_t xres[2];
    uint16_t yres[2];
    uint8_t vc;
    uint8_t vc_ref_mode;
};

struct db6r_item_t
{
    uint8_t type;
    uint8_t hour;
    uint8_t minute;
    uint8_t second; // half-seconds, 0-119
    uint32_t dur;
    uint64_t attr;
};

struct dmd6_dbpg_t
{
    uint64_t off_next;
    uint32_t num[kDmd6Types];
    db6r_item_t items[kDmdPageItems];
};

// A media unit handed to the writer (not a file record).
struct dmd6_mmd_t
{
    int8_t ch;     // 0-31
    int8_t bi;     // 0-62
    uint8_t dual;  // 0: stream 0, else stream 1
    uint8_t intra; // bit 0: key frame
    int16_t xres;
    int16_t yres;
    uint8_t fps;
    uint8_t quality;
    uint8_t pad; // zero bytes stored after the data
    uint8_t ref_fps;
    uint8_t vc;
    uint8_t vc_ref_mode;
    uint32_t sen;
    uint32_t md;
    uint32_t textin;
    int32_t secs;
    const uint8_t* data;
    int32_t length;
};

struct dmd6_fmt
{
    using date_t = dmd6_date_t;
    using page_t = dmd6_dbpg_t;
    using item_t = db6r_item_t;
    static constexpr bool kBig = true;
    static constexpr uint16_t kVersion = 0x0620;
    static constexpr int kTypes = kDmd6Types;
    static constexpr uint32_t kDateSize = 7900;
    static constexpr uint32_t kPageSize = 17544;
    static constexpr uint32_t kAppSize = 8716;
    static constexpr uint32_t kHourSize = 488;
    static constexpr uint32_t kMinuteSize = 968;
    static constexpr uint32_t kSecondSize = 536;
    static constexpr uint32_t kBlockSize = kSecondSize * kDmd6GroupSeconds;

    // A page is its head (off_next and the counts) and then its items; the first
    // min(count, kOrderedItems) items are coded in the file's order, the rest in the machine's.
    static constexpr uint32_t kPageHeadSize = 8 + 4 * kTypes;
    static constexpr uint32_t kPageItemSize = 16;
    static constexpr uint64_t kOrderedItems = kDmd6BigEndianItems;

    // Where a date record keeps off_next, and the link at the start of a page (the link is
    // little-endian in both versions), for walking a chain without decoding every record.
    static constexpr uint32_t kDateNextAt = 8;
    static uint64_t decode_date_next(const uint8_t* in) { return dmd_get_t{in, kBig}.u64(); }
    static uint64_t decode_page_next(const uint8_t* in) { return dmd_get_t{in, false}.u64(); }

    static void encode_date(const date_t& d, uint8_t* out);
    static void decode_date(const uint8_t* in, date_t& d);
    static void encode_page(const page_t& p, uint8_t* out);
    static void decode_page(const uint8_t* in, page_t& p);
    // The head of p, and items [first, last) of p, as encode_page codes them.
    static void encode_page_head(const page_t& p, uint8_t* out);
    static void encode_page_items(const page_t& p, int first, int last, uint8_t* out);
};
static_assert(dmd6_fmt::kPageHeadSize + kDmdPageItems * dmd6_fmt::kPageItemSize ==
                  dmd6_fmt::kPageSize,
              "a page is its head and its items");

void dmd6_info_encode(const dmd6_info_t& info, uint8_t* out);
void dmd6_app_encode(const dmd6_app_t& a, uint8_t* out);

enum : uint32_t {
    kDmd6Block0 = 1,
    kDmd6Block1 = 2,
    kDmd6Minute = 4,
    kDmd6Hour = 8,
    kDmd6Date = 16
};

// One channel's records of its current ten-second group. Markers: the hour, the minute of the
// day, the second that loaded a block; -1 when empty.
struct dmd6e_chan_t
{
    int32_t hour_mark;
    int32_t min_mark;
    int32_t blk_mark[2];
    uint64_t hour_off;
    uint64_t min_off;
    uint64_t blk_off[2];
    uint32_t dirty; // kDmd6* bits written at the next flush
    uint32_t fresh; // records appended by the last unit
    dmd6_hour_t hour;
    dmd62_minute_t minute;
    dmd62_second_t blk[2][kDmd6GroupSeconds];
};

// The writer and the caches of all channels: one allocation.
struct dmd6e_t
{
    dmd_store_t<dmd6_fmt> s;
    dmd6_info_t info; // for the dates started next
    dmd6_app_t app;
    dmd6e_chan_t ch[kDmd6Channels];
    uint8_t block[dmd6_fmt::kBlockSize];
    char name[260];
    int32_t guard; // kDmd6eGuard

    static void* operator new(std::size_t n, const std::nothrow_t&) noexcept
    {
        return dmd_spare_t<dmd6e_t>::take(n);
    }
    static void operator delete(void* p, std::size_t n) noexcept
    {
        dmd_spare_t<dmd6e_t>::give(p, n);
    }
    static void operator delete(void* p, const std::nothrow_t&) noexcept
    {
        dmd_spare_t<dmd6e_t>::give(p, sizeof(dmd6e_t));
    }
};

dmd6e_t* dmd6e_open(const char* name, int offLow, int offHigh);
void dmd6e_close(dmd6e_t* w);
int dmd6e_new_date(dmd6e_t* w, int year, int month, int day);
int64_t dmd6e_write_mmd(dmd6e_t* w, const dmd6_mmd_t* mmd);
int dmd6e_write_item(dmd6e_t* w, const db6r_item_t* item);
int dmd6e_set_dvr(dmd6e_t* w, const char* model, int numCh, const char* dvrName);
int dmd6e_set_cam(dmd6e_t* w, int channel, const char* name);
int dmd6e_set_info(dmd6e_t* w, const dmd6_info_t* info);
// Writes the channel's pending records; with drop also forgets them. 0 or -1.
int dmd6e_flush(dmd6e_t* w, int channel, int drop);

int64_t dmd6_last_date(int fd, uint64_t start, const dmd6_head_t* head, dmd6_date_t* date);
int64_t dmd6_last_dbpg(int fd, uint64_t start, const dmd6_date_t* date, int index,
                       dmd6_dbpg_t* page);
