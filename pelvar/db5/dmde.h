#pragma once

// Recording database version 5: the ".dmd" container (little-endian, packed records) and its
// writer. In memory the records are plain structs; the file bytes are coded field by field.

#include "dmd_store.h"

#include <cstdint>

constexpr int kDmdChannels = 16;
constexpr int kDmdTypes = 96;
constexpr int kDmdBlocks = 32;         // block indexes of a second
constexpr int kDmdVideoBlocks = 30;    // 0-29 are video and use the format slots
constexpr int kDmdMaxLength = 1 << 18; // the packed word holds 18 bits of length
constexpr int32_t kDmdeGuard = 45224;

struct dmd_app_t
{
    uint32_t size; // 4616
    uint32_t num_ch;
    char dvr[256];
    char cam[kDmdChannels][256];
    char model[256];
};

struct dmd_date_t
{
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint64_t off_next;
    uint64_t off_hour[kDmdChannels][24];
    uint64_t event[kDmdChannels]; // bit h: hour h holds a unit with an event
    uint64_t off_dbpg;
    uint32_t num_el[kDmdTypes];
    uint32_t reserved;
};

struct dmd_minute_t
{
    uint64_t off_sec[60];
    uint64_t event;
};

// Packed item word: bits 8-25 length, 26 intra, 27 ntsc, 28-29 vres, 30 idx (slot 1), 31 flag.
struct dmd_second_t
{
    struct
    {
        uint32_t off;
        uint32_t packed;
    } items[kDmdBlocks];
    uint16_t sen;
    uint16_t md;
    uint16_t fps_quality[2]; // fps << 8 | quality of slots 0 and 1
};

struct dmd_item_t
{
    uint8_t type; // 0-95
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint32_t dur;
    uint64_t attr;
};

struct dmd_dbpg_t
{
    uint64_t off_next;
    uint32_t num[kDmdTypes];
    dmd_item_t items[kDmdPageItems];
};

// A media unit handed to the writer (not a file record).
struct dmd_mmd_t
{
    int8_t ch; // 0-15
    int8_t bi; // 0-31; 30 and 31 for audio and text input
    uint8_t intra;
    uint8_t ntsc;
    uint8_t vres;
    uint8_t fps;
    uint8_t quality;
    uint8_t flag;
    uint32_t sen;
    uint32_t md;
    int32_t secs; // second of the day
    const uint8_t* data;
    int32_t length;
};

// Version 5 for the shared container code.
struct dmd5_fmt
{
    using date_t = dmd_date_t;
    using page_t = dmd_dbpg_t;
    using item_t = dmd_item_t;
    static constexpr bool kBig = false;
    static constexpr uint16_t kVersion = 0x0500;
    static constexpr int kTypes = kDmdTypes;
    static constexpr uint32_t kDateSize = 3608;
    static constexpr uint32_t kPageSize = 16776;
    static constexpr uint32_t kAppSize = 4616;
    static constexpr uint32_t kHourSize = 488;
    static constexpr uint32_t kMinuteSize = 488;
    static constexpr uint32_t kSecondSize = 264;

    // A page is its head (off_next and the counts) and then its items, all in one byte order.
    static constexpr uint32_t kPageHeadSize = 8 + 4 * kTypes;
    static constexpr uint32_t kPageItemSize = 16;
    static constexpr uint64_t kOrderedItems = 0;

    // Where a date record keeps off_next, and the link at the start of a page (the link is
    // little-endian in both versions), for walking a chain without decoding every record.
    static constexpr uint32_t kDateNextAt = 4;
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
static_assert(dmd5_fmt::kPageHeadSize + kDmdPageItems * dmd5_fmt::kPageItemSize ==
                  dmd5_fmt::kPageSize,
              "a page is its head and its items");

void dmd_app_encode(const dmd_app_t& a, uint8_t* out);
void dmd_minute_encode(const dmd_minute_t& m, uint8_t* out);
void dmd_minute_decode(const uint8_t* in, dmd_minute_t& m);
void dmd_second_encode(const dmd_second_t& s, uint8_t* out);
void dmd_second_decode(const uint8_t* in, dmd_second_t& s);

// What a channel's last unit used: its hour, minute and second records and their offsets.
struct dmde_chan_t
{
    int32_t hour;   // -1: none
    int32_t minute; // minute of the day, -1: none
    int32_t secs;   // second of the day, -1: none
    uint64_t hour_off;
    uint64_t min_off;
    uint64_t sec_off;
    dmd_hour_t hr;
    dmd_minute_t mn;
    dmd_second_t sc;
};

struct dmde_t
{
    dmd_store_t<dmd5_fmt> s;
    dmd_app_t app;
    dmde_chan_t ch[kDmdChannels];
    char name[260];
    int32_t guard; // kDmdeGuard
};

dmde_t* dmde_open(const char* name, int offLow, int offHigh);
void dmde_close(dmde_t* w);
int dmde_new_date(dmde_t* w, int year, int month, int day);
int64_t dmde_write_mmd(dmde_t* w, const dmd_mmd_t* mmd);
int dmde_write_item(dmde_t* w, const dmd_item_t* item);
int dmde_set_dvr(dmde_t* w, int numCh, const char* name);
int dmde_set_cam(dmde_t* w, int channel, const char* name);
int dmde_set_model(dmde_t* w, const char* model);

// Over an open file whose container starts at start: the offset of the last date (copied into
// date), 0 when there is none, -1 when the chain is broken or too long.
int64_t dmd_last_date(int fd, uint64_t start, const dmd_head_t* head, dmd_date_t* date);
// Page index of the date (-1: the last): its offset (copied into page), 0 for none, -1 when the
// chain is shorter.
int64_t dmd_last_dbpg(int fd, uint64_t start, const dmd_date_t* date, int index, dmd_dbpg_t* page);
