#pragma once

// What the backup answers carry, read from their bytes: the date-list head and pages, and the
// data records of both protocols (dates, media units, item lists, ends). Pure functions: every
// count, length, channel and second is checked against the answer first, so they are also the
// fuzz target's entry points.

#include "../../db5/dmde.h"
#include "../../db6/dmd6e.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace backup_wire {

// One entry of the recorder's date list.
struct Date
{
    int32_t year = 0, month = 0, day = 0;
    int32_t fourth = 0; // the recorder's own value
    int32_t id = 0;
};

enum RecordType : int32_t {
    REC_END = 0,
    REC_DATE = 1,
    REC_UNIT = 2,
    REC_ITEMS = 3,
    REC_STOP = 4,
    REC_UNIT_FULL = 5,
    REC_ITEMS_FULL = 6,
};

// A generation-3 frame element inside a unit: the frame and its parameter-set selectors.
struct Element
{
    const uint8_t* frame = nullptr;
    int32_t length = 0;
    uint8_t height_mbs = 0, width_mbs = 0;
};

// One data record. Units point into the answer they were read from.
struct Record
{
    int32_t type = -1;
    bool skip = false; // well formed but not to be used (channel or second out of range)
    // REC_DATE
    int32_t year = 0, month = 0, day = 0, id = 0;
    bool has_info = false;
    dmd6_info_t info{};
    // REC_UNIT / REC_UNIT_FULL
    dmd6_mmd_t unit6{}; // generation 4
    dmd_mmd_t unit5{};  // generations 2 and 3
    // REC_ITEMS / REC_ITEMS_FULL: count items of 16 bytes, as sent
    const uint8_t* items = nullptr;
    int32_t item_count = 0;
    // REC_STOP: the recorder's word, taken as stored
    int32_t stop_word = 0;
};

uint32_t get32(const uint8_t* p, bool be);

// The date-list head: status and count. false when shorter than 8 bytes.
bool parseDateHead(const uint8_t* p, size_t n, bool be, int32_t& status, int32_t& count);

// One page (int32 start, int32 n, n entries of five int32) into dates, which holds the list's
// count entries. false when start or n are negative, the page runs past the list or the bytes.
bool parseDatePage(const uint8_t* p, size_t n, bool be, std::vector<Date>& dates);

// One data answer. gen4 selects the 0x5AA5 forms; info is the current date's stream information
// (for the indexed unit form). false when the record is malformed (then nothing in it is used);
// record types the protocol does not know come back with their type and skip set.
bool parseRecord(const uint8_t* p, size_t n, bool gen4, const dmd6_info_t& info, Record& out);

// The generation-3 frame element that a generation-2/3 unit's data carry; false when its frame
// length runs past the unit.
bool parseElement(const uint8_t* data, int32_t length, Element& out);

// A generation-4 item list entry converted in place to host order; indexed entries get the width
// of their resolution index and the frame-rate table's entry for their frame-rate index.
void convertItem4(uint8_t item[16], bool indexed, const dmd6_info_t& info);

} // namespace backup_wire
