/*
 * Turns the raw bytes of search answers into month records, presence masks and event entries, with
 * no state kept between calls. Each parser checks its declared counts and lengths against the
 * bytes actually present before reading them. The event-page parsers keep at most `room` entries
 * but still walk and check the whole page, so the returned count stays true even when the caller's
 * list is full.
 */
#include "search_wire.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace search_wire {

uint32_t get32(const uint8_t* p, bool be)
{
    // Big-endian puts p[0] in the top byte; little-endian puts p[3] there.
    if (be)
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint64_t get64(const uint8_t* p, bool be)
{
    // The 64-bit value is two 32-bit halves; which half comes first follows the same byte order as
    // the halves themselves.
    if (be)
        return uint64_t(get32(p, true)) << 32 | get32(p + 4, true);
    return uint64_t(get32(p + 4, false)) << 32 | get32(p, false);
}

void put32(uint8_t* p, uint32_t v, bool be)
{
    for (int i = 0; i < 4; ++i) {
        // For be, i = 0 writes bits 24..31; otherwise i = 0 writes bits 0..7.
        const int shift = be ? 24 - 8 * i : 8 * i;
        p[i] = static_cast<uint8_t>(v >> shift);
    }
}

bool parseMonths(const uint8_t* p, size_t n, int count, bool be, Month* out)
{
    // The size is checked by division, so a large count cannot overflow a multiplication. With n =
    // 300, only 300 / 136 = 2 records fit, and count 3 fails.
    if (count < 0 || (count > 0 && !p) ||
        n / search_limits::kMonthRecordSize < static_cast<size_t>(count))
        return false;
    for (int i = 0; i < count; ++i) {
        const uint8_t* r = p + size_t(i) * search_limits::kMonthRecordSize;
        out[i].year = static_cast<int32_t>(get32(r, be));
        out[i].month = static_cast<int32_t>(get32(r + 4, be));
        for (int d = 0; d < 32; ++d)
            out[i].day[d] = static_cast<int32_t>(get32(r + 8 + 4 * d, be));
    }
    return true;
}

bool parseMasks(const uint8_t* p, size_t n, int channels, bool be, uint64_t* record,
                uint64_t* event)
{
    // The answer holds channels record masks followed by channels event masks, 8 bytes each, so it
    // needs 16 * channels bytes.
    if (channels <= 0 || !p || n < size_t(channels) * 16)
        return false;
    for (int c = 0; c < channels; ++c) {
        record[c] = get64(p + 8 * c, be);
        event[c] = get64(p + 8 * (channels + c), be);
    }
    return true;
}

namespace {

// Returns null if allocation fails; the caller keeps the entry without its text.
std::unique_ptr<char[]> copyText(const uint8_t* p, size_t n)
{
    std::unique_ptr<char[]> t(new (std::nothrow) char[n + 1]);
    if (t) {
        std::memcpy(t.get(), p, n);
        t[n] = 0;
    }
    return t;
}

uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

} // namespace

int parseEvents23(const uint8_t* p, size_t n, int room, std::vector<Event23>& out)
{
    if (!p || n < 8)
        return -1;
    const int32_t k = static_cast<int32_t>(get32(p + 4, false));
    if (k < 0 || k > search_limits::kPageSize)
        return -1;
    size_t at = 8;
    for (int i = 0; i < k; ++i) {
        // at never passes n, because each advance is checked first, so n - at cannot wrap.
        if (n - at < search_limits::kEntrySize23)
            return -1;
        const uint8_t* e = p + at;
        at += search_limits::kEntrySize23;
        size_t textLen = 0;
        // Only codes 0x30 to 0x3F carry text after the fixed entry. Its length is the
        // little-endian word at entry offset 12.
        if (e[0] >= 0x30 && e[0] <= 0x3F) {
            const uint32_t len = get32(e + 12, false);
            if (len > n - at)
                return -1;
            textLen = len;
        }
        // Entries beyond room are still stepped over, including their text, so that the whole page
        // is checked and counted.
        if (room > 0) {
            Event23 ev;
            std::memcpy(ev.raw, e, sizeof ev.raw);
            if (e[0] >= 0x30 && e[0] <= 0x3F)
                ev.text = copyText(p + at, textLen);
            out.push_back(std::move(ev));
            --room;
        }
        at += textLen;
    }
    return k;
}

int parseEvents4(const uint8_t* p, size_t n, int room, std::vector<Event4>& out)
{
    if (!p || n < 4)
        return -1;
    // Generation 4 gives the entry count big-endian in the first word, with no leading ignored
    // word.
    const int32_t k = static_cast<int32_t>(get32(p, true));
    if (k < 0 || k > search_limits::kPageSize)
        return -1;
    size_t at = 4;
    for (int i = 0; i < k; ++i) {
        if (n - at < 2)
            return -1;
        // Each entry is a big-endian 16-bit length followed by that many bytes. The entry
        // therefore occupies len + 2 bytes from at.
        const size_t len = be16(p + at);
        if (len > n - at - 2)
            return -1;
        // Fields past the entry's own length read as zero.
        uint8_t e[22] = {};
        std::memcpy(e, p + at, std::min(sizeof e, len + 2));
        if (room > 0) {
            Event4 ev;
            ev.type = e[2];
            ev.channel = e[3];
            ev.hour = e[4];
            ev.minute = e[5];
            ev.second = e[6];
            ev.second_flag = e[7] & 1;
            // value is a 24-bit little-endian field at bytes 8 to 10.
            ev.value = e[8] | e[9] << 8 | e[10] << 16;
            if (ev.type == 3)
                ev.state = (e[11] & 0x80) ? (e[11] & 1) : 1;
            if (ev.type == 0) {
                ev.param1 = be16(e + 12);
                ev.param2 = be16(e + 14);
                ev.duration_ms = get32(e + 16, true);
                ev.kind = e[20];
                ev.flags = e[21];
            }
            if (ev.type == 4 && len > 10)
                ev.text = copyText(p + at + 12, len - 10);
            out.push_back(std::move(ev));
            --room;
        }
        at += 2 + len;
    }
    return k;
}

} // namespace search_wire
