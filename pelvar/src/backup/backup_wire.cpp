/*
 * Reads the recorder's backup answers from their bytes into Date, Record and Element values; units
 * and item lists point into the answer rather than owning data. parseRecord reads the type word
 * and dispatches: generation-4 units go to unit4Indexed or unit4Full, generation-2/3 units go to
 * unit23, and item lists go to items. Each helper first checks that the fixed head is present and
 * that the declared data length fits in what remains. A record whose channel, block or second is
 * out of range stays well formed and is marked skip rather than failed. convertItem4 rewrites a
 * generation-4 list entry in place, using the tables a REC_DATE record supplied.
 */
#include "backup_wire.h"

#include "search/search_wire.h"

#include <cstring>

namespace backup_wire {

namespace {

constexpr int kChannels = 32;
constexpr int32_t kSecondsPerDay = 86400;
constexpr size_t kDateEntry = 20;  // five int32 on the wire
constexpr size_t kItemSize = 16;   // a list item
constexpr size_t kUnit4Head = 32;  // type word and the indexed header
constexpr size_t kUnit4Full = 44;  // type word and the full header
constexpr size_t kUnit23Head = 32; // type word and the 28-byte descriptor
constexpr size_t kDate4Size = 4 * 86;
constexpr size_t kElementHead = 72;

// i counts four-byte words, so word(p, 4, be) reads bytes 16 to 19; be selects big-endian.
int32_t word(const uint8_t* p, size_t i, bool be)
{
    return static_cast<int32_t>(get32(p + 4 * i, be));
}

// Big-endian 16-bit read: the bytes 0x02, 0xD0 give 720.
uint16_t get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Accepts 0 to 86399; a second of 86400 or a negative one marks the unit skip.
bool secondOk(int64_t s)
{
    return s >= 0 && s < kSecondsPerDay;
}

// Generation 4, indexed form: the sizes and rate come from the date's tables.
bool unit4Indexed(const uint8_t* p, size_t n, const dmd6_info_t& info, Record& r)
{
    // n is at least 32 past this point, so n - kUnit4Head below cannot wrap.
    if (n < kUnit4Head)
        return false;
    // The data are the last len bytes of the answer, so any bytes between the 32-byte head and the
    // data are passed over.
    const uint32_t len = get32(p + 28, true);
    if (len > n - kUnit4Head)
        return false;
    dmd6_mmd_t& m = r.unit6;
    m.ch = static_cast<int8_t>(p[4]);
    m.bi = static_cast<int8_t>(p[5]);
    m.intra = p[6];
    m.dual = 0;
    // An index beyond its table takes entry 0, as the item lists do.
    const unsigned res = p[7] < 8 ? p[7] : 0;
    const unsigned rate = p[8] < 60 ? p[8] : 0;
    m.xres = static_cast<int16_t>(info.ridx2res_width[res]);
    m.yres = static_cast<int16_t>(info.ridx2res_height[res]);
    // The table holds thousandths of a frame per second, and the division truncates: 29970 gives
    // 29.
    m.fps = static_cast<uint8_t>(info.fidx2fp1000s[rate] / 1000);
    m.quality = p[9];
    m.pad = p[10];
    m.textin = p[11];
    m.ref_fps = static_cast<uint8_t>(info.ref_fps);
    m.vc = static_cast<uint8_t>(info.vc);
    m.vc_ref_mode = static_cast<uint8_t>(info.vc_ref_mode);
    m.sen = get32(p + 12, true);
    m.md = get32(p + 16, true);
    const uint32_t secs = get32(p + 20, true);
    m.secs = static_cast<int32_t>(secs);
    m.data = p + n - len;
    m.length = static_cast<int32_t>(len);
    // The raw unsigned bytes are tested, so a channel byte of 200 is caught here even though m.ch
    // holds it as a negative int8_t.
    r.skip = p[4] >= kChannels || p[5] >= kDmd6Blocks || !secondOk(secs);
    return true;
}

bool unit4Full(const uint8_t* p, size_t n, Record& r)
{
    if (n < kUnit4Full)
        return false;
    const uint32_t len = get32(p + 40, true);
    // Here the data length sits at bytes 40 to 43, and the data again end the answer.
    if (len > n - kUnit4Full)
        return false;
    dmd6_mmd_t& m = r.unit6;
    m.ch = static_cast<int8_t>(p[4]);
    m.bi = static_cast<int8_t>(p[5]);
    m.dual = p[6];
    m.intra = p[7];
    // Unlike the indexed form, the full form carries its width and height itself, as big-endian
    // 16-bit values.
    m.xres = static_cast<int16_t>(get16(p + 8));
    m.yres = static_cast<int16_t>(get16(p + 10));
    m.fps = p[12];
    m.quality = p[13];
    m.pad = p[14];
    m.ref_fps = p[15];
    m.vc = p[16];
    m.vc_ref_mode = p[17];
    m.sen = get32(p + 20, true);
    m.md = get32(p + 24, true);
    // textin is a whole 32-bit word here, but a single byte in the indexed form.
    m.textin = get32(p + 28, true);
    const uint32_t secs = get32(p + 32, true);
    m.secs = static_cast<int32_t>(secs);
    m.data = p + n - len;
    m.length = static_cast<int32_t>(len);
    r.skip = p[4] >= kChannels || p[5] >= kDmd6Blocks || !secondOk(secs);
    return true;
}

// The recorder's descriptor, read field by field; its data follow it.
bool unit23(const uint8_t* p, size_t n, Record& r)
{
    if (n < kUnit23Head)
        return false;
    const uint8_t* d = p + 4;
    // The descriptor starts after the type word and is little-endian, so its length field is at
    // bytes 28 to 31 of the answer.
    const uint32_t len = get32(d + 24, false);
    if (len > n - kUnit23Head)
        return false;
    dmd_mmd_t& m = r.unit5;
    m.ch = static_cast<int8_t>(d[0]);
    m.bi = static_cast<int8_t>(d[1]);
    m.intra = d[2];
    m.ntsc = d[3];
    m.vres = d[4];
    m.fps = d[5];
    m.quality = d[6];
    m.flag = d[7];
    m.sen = get32(d + 8, false);
    m.md = get32(d + 12, false);
    const uint32_t secs = get32(d + 16, false);
    m.secs = static_cast<int32_t>(secs);
    // The data follow the 32-byte head directly; any bytes after len are not used.
    m.data = p + kUnit23Head;
    m.length = static_cast<int32_t>(len);
    // Generation 2/3 checks the block against kDmdBlocks, not the generation-4 limit.
    r.skip = d[0] >= kChannels || d[1] >= kDmdBlocks || !secondOk(secs);
    return true;
}

bool items(const uint8_t* p, size_t n, bool be, Record& r)
{
    if (n < 8)
        return false;
    const int32_t count = word(p, 1, be);
    // Dividing avoids overflowing count * 16. With n = 40 there is room for at most (40 - 8) / 16
    // = 2 items.
    if (count < 0 || static_cast<size_t>(count) > (n - 8) / kItemSize)
        return false;
    r.items = p + 8;
    r.item_count = count;
    return true;
}

} // namespace

uint32_t get32(const uint8_t* p, bool be)
{
    // search_wire's reader serves both protocols; be selects the byte order.
    return search_wire::get32(p, be);
}

bool parseDateHead(const uint8_t* p, size_t n, bool be, int32_t& status, int32_t& count)
{
    if (!p || n < 8)
        return false;
    // The status is kept as it came: the caller reports it as the recorder's code.
    std::memcpy(&status, p, 4);
    count = word(p, 1, be);
    return true;
}

bool parseDatePage(const uint8_t* p, size_t n, bool be, std::vector<Date>& dates)
{
    if (!p || n < 8)
        return false;
    const int32_t start = word(p, 0, be);
    const int32_t count = word(p, 1, be);
    // The sum is formed in 64 bits so a large start cannot wrap. With 45 dates, start 40 and count
    // 5 fit, while count 6 is refused.
    if (start < 0 || count < 0 || static_cast<int64_t>(start) + count > int64_t(dates.size()))
        return false;
    // The page needs 8 + 20 * count bytes.
    if (static_cast<size_t>(count) > (n - 8) / kDateEntry)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* e = p + 8 + kDateEntry * size_t(i);
        Date& d = dates[size_t(start + i)];
        d.year = word(e, 0, be);
        d.month = word(e, 1, be);
        d.day = word(e, 2, be);
        d.fourth = word(e, 3, be);
        d.id = word(e, 4, be);
    }
    return true;
}

bool parseRecord(const uint8_t* p, size_t n, bool gen4, const dmd6_info_t& info, Record& out)
{
    // Reset first, so a record that fails or is skipped carries nothing from the previous answer.
    out = Record{};
    if (!p || n < 4)
        return false;
    // gen4 doubles as the byte order: generation-4 words are big-endian.
    out.type = word(p, 0, gen4);
    switch (out.type) {
    case REC_END:
        return true;
    case REC_DATE:
        // A generation-4 date is 86 words: type, year, month, day, id, then 81 stream-information
        // words.
        if (n < (gen4 ? kDate4Size : 20))
            return false;
        out.year = word(p, 1, gen4);
        out.month = word(p, 2, gen4);
        out.day = word(p, 3, gen4);
        out.id = word(p, 4, gen4);
        if (gen4) {
            // Layout: w[0] reference rate, w[1..60] frame-rate table, w[61..68] widths, w[69..76]
            // heights, w[77..80] video and audio words; all are already in host order.
            uint32_t w[81];
            for (size_t i = 0; i < 81; ++i)
                w[i] = get32(p + 4 * (5 + i), true);
            dmd6_info_t& f = out.info;
            f.ref_fps = w[0];
            std::memcpy(f.fidx2fp1000s, w + 1, sizeof f.fidx2fp1000s);
            std::memcpy(f.ridx2res_width, w + 61, sizeof f.ridx2res_width);
            std::memcpy(f.ridx2res_height, w + 69, sizeof f.ridx2res_height);
            f.vc = w[77];
            f.vc_ref_mode = w[78];
            f.ac = w[79];
            f.ac_sampling = w[80];
            out.has_info = true;
        }
        return true;
    case REC_UNIT:
        // The indexed unit form resolves its sizes through info, the stream information of the
        // date the caller last received.
        return gen4 ? unit4Indexed(p, n, info, out) : unit23(p, n, out);
    case REC_ITEMS:
        return items(p, n, gen4, out);
    case REC_STOP:
        // A shorter stop record still ends the backup, with a stop word of 0.
        if (n >= 8)
            std::memcpy(&out.stop_word, p + 4, 4);
        return true;
    case REC_UNIT_FULL:
        // These forms exist only in generation 4; for generation 2/3 they are well formed but
        // skipped.
        if (!gen4) {
            out.skip = true;
            return true;
        }
        return unit4Full(p, n, out);
    case REC_ITEMS_FULL:
        if (!gen4) {
            out.skip = true;
            return true;
        }
        return items(p, n, gen4, out);
    // Unknown types keep their type and return true, so the caller's loop goes on.
    default:
        out.skip = true;
        return true;
    }
}

bool parseElement(const uint8_t* data, int32_t length, Element& out)
{
    if (!data || length < static_cast<int32_t>(kElementHead))
        return false;
    // A 20-bit little-endian length that ignores the top nibble of byte 10: bytes 0x10, 0x27, 0xF0
    // give 0x02710 = 10000.
    const int32_t frame = (data[10] & 15) << 16 | data[9] << 8 | data[8];
    // The frame must fit after the 72-byte element head.
    if (frame > length - static_cast<int32_t>(kElementHead))
        return false;
    out.frame = data + kElementHead;
    out.length = frame;
    out.height_mbs = data[12];
    out.width_mbs = data[13];
    return true;
}

void convertItem4(uint8_t item[16], bool indexed, const dmd6_info_t& info)
{
    const uint32_t dur = get32(item + 4, true);
    // The word at 8 becomes the high half of the 64-bit value, and the word at 12 its low half;
    // both are stored back in host order.
    const uint64_t attr = uint64_t(get32(item + 8, true)) << 32 | get32(item + 12, true);
    std::memcpy(item + 4, &dur, 4);
    std::memcpy(item + 8, &attr, 8);
    // Entries that are not indexed, or whose first byte is 32 or more, keep only the byte-order
    // conversion.
    if (!indexed || item[0] >= 32)
        return;
    // The index bytes are read from the entry as already rewritten above.
    const unsigned res = item[15] < 8 ? item[15] : 0;
    const auto width = static_cast<uint16_t>(info.ridx2res_width[res]);
    std::memcpy(item + 8, &width, 2);
    std::memcpy(item + 10, &width, 2);
    const unsigned rate = item[12] < 60 ? item[12] : 0;
    // Only the low eight bits of the table entry are kept: 25000 becomes 168.
    item[12] = static_cast<uint8_t>(info.fidx2fp1000s[rate] & 0xFF);
}

} // namespace backup_wire
