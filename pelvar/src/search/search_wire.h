#pragma once

// What the search answers carry, read from their bytes: month records, hour, minute and second
// masks, and the event-list pages of both protocols. Pure functions: every count and length is
// checked against the bytes that are there, so they are also the fuzz targets' entry points.

#include "search_limits.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace search_wire {

struct Month
{
    int32_t year = 0;
    int32_t month = 0;
    int32_t day[32] = {}; // day[d]: entries of the date list for calendar day d
};

// One generation-2/3 event entry: its 16 bytes as sent, and a copy of its text (codes 0x30 to
// 0x3F only).
struct Event23
{
    uint8_t raw[search_limits::kEntrySize23] = {};
    std::unique_ptr<char[]> text;
};

// One generation-4 event entry in parsed form.
struct Event4
{
    int32_t type = 0;
    int32_t channel = 0;
    int32_t hour = 0, minute = 0, second = 0;
    int32_t second_flag = 0;
    int32_t value = 0;  // 24 bits
    int32_t state = 1;  // type 3: the state bit when marked, else 1
    int32_t param1 = 0; // type 0
    int32_t param2 = 0; // type 0
    uint32_t duration_ms = 0;
    int32_t kind = 0;
    int32_t flags = 0;
    std::unique_ptr<char[]> text; // type 4 with a text only
};

uint32_t get32(const uint8_t* p, bool be);
uint64_t get64(const uint8_t* p, bool be);
void put32(uint8_t* p, uint32_t v, bool be);

// count month records back to back; false when the bytes are short.
bool parseMonths(const uint8_t* p, size_t n, int count, bool be, Month* out);

// Hour, minute or second masks of one answer: `channels` record masks then as many event masks.
// false (nothing stored) when the answer is shorter than that.
bool parseMasks(const uint8_t* p, size_t n, int channels, bool be, uint64_t* record,
                uint64_t* event);

// A generation-2/3 page: int32 (ignored), int32 k, k entries. At most `room` entries are kept;
// returns the k the page announced (entries it could not hold are dropped), or -1 when the page
// is malformed (k negative or above a page, an entry or its text past the end).
int parseEvents23(const uint8_t* p, size_t n, int room, std::vector<Event23>& out);
// A generation-4 page: int32 k, k entries of the wire form; as above.
int parseEvents4(const uint8_t* p, size_t n, int room, std::vector<Event4>& out);

} // namespace search_wire
