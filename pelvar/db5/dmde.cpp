/*
 * Writes version 5 recording containers. dmd5_fmt codes date and page records field by field
 * through dmd_put_t and dmd_get_t. The dmd_store_t held as s keeps the file, the current date and
 * the item pages. A writer comes from dmde_open and needs dmde_new_date before any media;
 * dmde_write_mmd takes units, dmde_write_item takes items, and dmde_close ends it and appends the
 * application record once a channel count is set. Each channel caches its last hour, minute and
 * second records, so units of one second mostly rewrite just the second record.
 */
#include "dmde.h"

#include "../src/common/dl_common.h"

#include <memory>
#include <new>
#include <sys/stat.h>

namespace {

// One byte order, taken from the format, for every record this file codes.
constexpr bool kBig = dmd5_fmt::kBig;

// Codes one item as four single bytes, then dur and attr: 4 + 4 + 8 = 16 bytes, kPageItemSize.
void putItem(dmd_put_t& w, const dmd_item_t& it)
{
    w.u8(it.type);
    w.u8(it.hour);
    w.u8(it.minute);
    w.u8(it.second);
    w.u32(it.dur);
    w.u64(it.attr);
}

void getItem(dmd_get_t& r, dmd_item_t& it)
{
    it.type = r.u8();
    it.hour = r.u8();
    it.minute = r.u8();
    it.second = r.u8();
    it.dur = r.u32();
    it.attr = r.u64();
}

// Gate of every public call; dmde_open sets guard only after setup is complete, and dmde_close
// zeroes it.
bool checked(const dmde_t* w)
{
    return DMD_CHECKED(w, kDmdeGuard, "dmd is NULL");
}

// The -1 marks never equal a real hour, minute or second, so the next unit reloads its records. A
// zero offset means the record has no place in the file yet.
void forget(dmde_chan_t& c)
{
    c.hour = c.minute = c.secs = -1;
    c.hour_off = c.min_off = c.sec_off = 0;
}

} // namespace

// Layout: 2 + 1 + 1 + 8 bytes, then per channel 24 hour offsets and an event word (200 bytes),
// then off_dbpg, 96 counts and reserved. That is 12 + 16 × 200 + 8 + 384 + 4 = 3608 bytes,
// kDateSize, with off_next at byte 4, kDateNextAt.
void dmd5_fmt::encode_date(const date_t& d, uint8_t* out)
{
    dmd_put_t w{out, kBig};
    w.u16(d.year);
    w.u8(d.month);
    w.u8(d.day);
    w.u64(d.off_next);
    // Each channel's hour offsets are followed directly by its own event word, not grouped after
    // all channels.
    for (int c = 0; c < kDmdChannels; ++c) {
        for (uint64_t o : d.off_hour[c])
            w.u64(o);
        w.u64(d.event[c]);
    }
    w.u64(d.off_dbpg);
    for (uint32_t n : d.num_el)
        w.u32(n);
    w.u32(d.reserved);
}

void dmd5_fmt::decode_date(const uint8_t* in, date_t& d)
{
    dmd_get_t r{in, kBig};
    d.year = r.u16();
    d.month = r.u8();
    d.day = r.u8();
    d.off_next = r.u64();
    for (int c = 0; c < kDmdChannels; ++c) {
        for (uint64_t& o : d.off_hour[c])
            o = r.u64();
        d.event[c] = r.u64();
    }
    d.off_dbpg = r.u64();
    for (uint32_t& n : d.num_el)
        n = r.u32();
    d.reserved = r.u32();
}

// A page is the 392-byte head (8 + 4 × 96) followed by every item slot, used or not.
void dmd5_fmt::encode_page(const page_t& p, uint8_t* out)
{
    encode_page_head(p, out);
    encode_page_items(p, 0, kDmdPageItems, out + kPageHeadSize);
}

void dmd5_fmt::encode_page_head(const page_t& p, uint8_t* out)
{
    dmd_put_t w{out, kBig};
    w.u64(p.off_next);
    for (uint32_t n : p.num)
        w.u32(n);
}

// out receives item first. A caller coding a range inside a page therefore passes page start +
// kPageHeadSize + first × 16.
void dmd5_fmt::encode_page_items(const page_t& p, int first, int last, uint8_t* out)
{
    dmd_put_t w{out, kBig};
    for (int i = first; i < last; ++i)
        putItem(w, p.items[i]);
}

void dmd5_fmt::decode_page(const uint8_t* in, page_t& p)
{
    dmd_get_t r{in, kBig};
    p.off_next = r.u64();
    for (uint32_t& n : p.num)
        n = r.u32();
    for (dmd_item_t& it : p.items)
        getItem(r, it);
}

// 4 + 4 + 256 + 16 × 256 + 256 = 4616 bytes. The size field is written from kAppSize, not from
// a.size.
void dmd_app_encode(const dmd_app_t& a, uint8_t* out)
{
    dmd_put_t w{out, kBig};
    w.u32(dmd5_fmt::kAppSize);
    w.u32(a.num_ch);
    w.bytes(a.dvr, sizeof a.dvr);
    w.bytes(a.cam, sizeof a.cam);
    w.bytes(a.model, sizeof a.model);
}

// 60 second offsets and the event word: 488 bytes, kMinuteSize.
void dmd_minute_encode(const dmd_minute_t& m, uint8_t* out)
{
    dmd_put_t w{out, kBig};
    for (uint64_t o : m.off_sec)
        w.u64(o);
    w.u64(m.event);
}

void dmd_minute_decode(const uint8_t* in, dmd_minute_t& m)
{
    dmd_get_t r{in, kBig};
    for (uint64_t& o : m.off_sec)
        o = r.u64();
    m.event = r.u64();
}

// An offset and a packed word for each of the 32 blocks, then sen, md and both format slots: 256 +
// 8 = 264 bytes, kSecondSize.
void dmd_second_encode(const dmd_second_t& s, uint8_t* out)
{
    dmd_put_t w{out, kBig};
    for (const auto& it : s.items) {
        w.u32(it.off);
        w.u32(it.packed);
    }
    w.u16(s.sen);
    w.u16(s.md);
    w.u16(s.fps_quality[0]);
    w.u16(s.fps_quality[1]);
}

void dmd_second_decode(const uint8_t* in, dmd_second_t& s)
{
    dmd_get_t r{in, kBig};
    for (auto& it : s.items) {
        it.off = r.u32();
        it.packed = r.u32();
    }
    s.sen = r.u16();
    s.md = r.u16();
    s.fps_quality[0] = r.u16();
    s.fps_quality[1] = r.u16();
}

// On any failure unique_ptr frees the partly built writer. The guard is set last, so checked
// accepts only a finished one.
dmde_t* dmde_open(const char* name, int offLow, int offHigh)
{
    std::unique_ptr<dmde_t> w = dmd_open_writer<dmde_t>(name, offLow, offHigh);
    if (!w)
        return nullptr;
    w->app.size = dmd5_fmt::kAppSize;
    for (dmde_chan_t& c : w->ch)
        forget(c);
    w->guard = kDmdeGuard;
    return w.release();
}

void dmde_close(dmde_t* w)
{
    if (!checked(w))
        return;
    // Ownership is taken right after the check, so the writer is freed on every later path.
    std::unique_ptr<dmde_t> owned(w);
    uint8_t rec[dmd5_fmt::kSecondSize];
    // Rewrites each channel's cached second record that already has a place in the file.
    for (const dmde_chan_t& c : w->ch) {
        if (c.secs >= 0 && c.sec_off) {
            dmd_second_encode(c.sc, rec);
            w->s.f.write(c.sec_off, rec, sizeof rec);
        }
    }
    // The record is coded in the store's scratch, which nothing else uses any more.
    static_assert(sizeof w->s.scratch >= dmd5_fmt::kAppSize, "the application record fits");
    // The application record is appended only after dmde_set_dvr gave a nonzero channel count.
    // Otherwise s.close gets no record.
    const bool app = w->app.num_ch > 0;
    if (app)
        dmd_app_encode(w->app, w->s.scratch);
    w->s.close(app ? w->s.scratch : nullptr, app ? dmd5_fmt::kAppSize : 0);
    w->guard = 0;
}

int dmde_new_date(dmde_t* w, int year, int month, int day)
{
    if (!checked(w))
        return -1;
    // Value-initialised, so every hour offset, event word and count of the new date starts at
    // zero.
    dmd_date_t nd{};
    nd.year = static_cast<uint16_t>(year);
    nd.month = static_cast<uint8_t>(month);
    nd.day = static_cast<uint8_t>(day);
    const int rc = w->s.new_date(nd);
    // No hour, minute or second record of the previous date may be used again.
    for (dmde_chan_t& c : w->ch)
        forget(c);
    // The channel caches were cleared whether or not new_date succeeded.
    return rc;
}

namespace {

// Brings the records of the unit's hour, minute and second into the channel's cache, from the
// file through the current date or zero-filled when they do not exist yet. 0 or -1.
int loadRecords(dmde_t* w, dmde_chan_t& c, int ch, int secs)
{
    const dmd_file_t& f = w->s.f;
    uint8_t rec[dmd5_fmt::kHourSize];
    // Example: secs 3725 gives hour 1 and minute of the day 62, so hour-record slot 62 % 60 = 2
    // and minute-record slot 3725 % 60 = 5. Keying the cache on the minute of the day keeps 1:02
    // apart from 2:02.
    const int hour = secs / 3600;
    const int minute = secs / 60;
    // A new hour drops the whole cache, because its minute and second records hang from another
    // hour record.
    if (c.hour != hour) {
        forget(c);
        // A zero offset in the current date means the hour has no record yet, and hr stays zeroed.
        c.hour_off = w->s.date.off_hour[ch][hour];
        c.hr = dmd_hour_t{};
        if (c.hour_off) {
            if (f.read(c.hour_off, rec, dmd5_fmt::kHourSize))
                return -1;
            dmd_hour_decode(rec, kBig, c.hr);
        }
        c.hour = hour;
    }
    if (c.minute != minute) {
        // The marks are reset before reading, so a failed read never leaves a stale key behind.
        c.minute = c.secs = -1;
        c.min_off = c.hr.off_min[minute % 60];
        c.sec_off = 0;
        c.mn = dmd_minute_t{};
        if (c.min_off) {
            if (f.read(c.min_off, rec, dmd5_fmt::kMinuteSize))
                return -1;
            dmd_minute_decode(rec, c.mn);
        }
        c.minute = minute;
    }
    if (c.secs != secs) {
        c.secs = -1;
        c.sec_off = c.mn.off_sec[secs % 60];
        c.sc = dmd_second_t{};
        if (c.sec_off) {
            if (f.read(c.sec_off, rec, dmd5_fmt::kSecondSize))
                return -1;
            dmd_second_decode(rec, c.sc);
        }
        c.secs = secs;
    }
    return 0;
}

} // namespace

// Returns the data's file offset. -1 means a refused unit, -2 a failed data write, -3 a failed
// record read or write. After -3 the data stays appended and s.f.end stays advanced.
int64_t dmde_write_mmd(dmde_t* w, const dmd_mmd_t* u)
{
    if (!checked(w) || !u)
        return -1;
    if (u->ch < 0 || u->ch >= kDmdChannels || u->bi < 0 || u->bi >= kDmdBlocks)
        return -1;
    if (u->secs < 0 || u->secs > 86399) {
        DMD_ERROR("mmd->secs is out of range!!\n");
        return -1;
    }
    // What does not fit its packed field is refused before anything is written.
    if (u->length < 0 || u->length >= kDmdMaxLength || (u->length && !u->data))
        return -1;
    dmd_store_t<dmd5_fmt>& s = w->s;
    // Units may only go after the container head, and only once a date exists for their records to
    // hang from.
    if (s.f.end < s.f.start + kDmdHeadSize) {
        DMD_ERROR("off_data is zero!!\n");
        return -1;
    }
    if (!s.date_off) {
        DMD_ERROR("off_date is zero!!");
        return -1;
    }
    const uint64_t p = s.f.end;
    // Items keep only 32 bits of offset, so data starting past UINT32_MAX is refused before
    // anything is written.
    if (p > UINT32_MAX)
        return -1;
    if (l_pwrite64(s.f.fd, u->data, static_cast<size_t>(u->length), p))
        return -2;
    // The end moves only after the data write succeeded.
    s.f.end += static_cast<uint64_t>(u->length);

    dmde_chan_t& c = w->ch[u->ch];
    // On a failed load the cache is dropped, so the next unit reloads from the file.
    if (loadRecords(w, c, u->ch, u->secs)) {
        forget(c);
        return -3;
    }
    const int hour = u->secs / 3600;
    const int m = (u->secs / 60) % 60;
    const int sec = u->secs % 60;
    // Any nonzero sensor or motion value makes the unit an event.
    const bool event = u->sen || u->md;

    // Example: length 1000, intra 1, vres 2 gives 1000 << 8 | 1 << 26 | 2 << 28 = 0x2403E800. The
    // earlier length check keeps the length inside its 18 bits.
    uint32_t packed = static_cast<uint32_t>(u->length) << 8 | (u->intra & 1u) << 26 |
                      (u->ntsc & 1u) << 27 | (u->vres & 3u) << 28 | (u->flag & 1u) << 31;
    // Blocks 30 and 31 carry no format. The first format of a second, or a repeat of it, takes
    // slot 0. Any other format overwrites slot 1 and sets bit 30; for example fps 30 with quality
    // 5 is 30 << 8 | 5 = 7685.
    if (u->bi < kDmdVideoBlocks) {
        const uint16_t format = static_cast<uint16_t>(u->fps << 8 | u->quality);
        if (c.sc.fps_quality[0] == 0 || c.sc.fps_quality[0] == format) {
            c.sc.fps_quality[0] = format;
        } else {
            c.sc.fps_quality[1] = format;
            packed |= 1u << 30;
        }
    }
    // A block index written twice in one second keeps only the last unit.
    c.sc.items[u->bi].off = static_cast<uint32_t>(p);
    c.sc.items[u->bi].packed = packed;
    c.sc.sen = static_cast<uint16_t>(c.sc.sen | u->sen);
    c.sc.md = static_cast<uint16_t>(c.sc.md | u->md);

    // New records go right behind the data; children are written before the records that
    // point to them, so a kill never leaves an entry pointing at unwritten bytes.
    if (!c.sec_off)
        c.sec_off = s.f.reserve(dmd5_fmt::kSecondSize);
    if (!c.min_off)
        c.min_off = s.f.reserve(dmd5_fmt::kMinuteSize);
    if (!c.hour_off)
        c.hour_off = s.f.reserve(dmd5_fmt::kHourSize);

    uint8_t rec[dmd5_fmt::kHourSize];
    dmd_second_encode(c.sc, rec);
    if (s.f.write(c.sec_off, rec, dmd5_fmt::kSecondSize))
        return -3;
    // Each parent is rewritten only when it does not yet point at this child or lacks the event
    // bit, so further units of the same second rewrite just the second record.
    const uint64_t secBit = 1ull << sec;
    if (c.mn.off_sec[sec] != c.sec_off || (event && !(c.mn.event & secBit))) {
        c.mn.off_sec[sec] = c.sec_off;
        if (event)
            c.mn.event |= secBit;
        dmd_minute_encode(c.mn, rec);
        if (s.f.write(c.min_off, rec, dmd5_fmt::kMinuteSize))
            return -3;
    }
    const uint64_t minBit = 1ull << m;
    if (c.hr.off_min[m] != c.min_off || (event && !(c.hr.event & minBit))) {
        c.hr.off_min[m] = c.min_off;
        if (event)
            c.hr.event |= minBit;
        dmd_hour_encode(c.hr, kBig, rec);
        if (s.f.write(c.hour_off, rec, dmd5_fmt::kHourSize))
            return -3;
    }
    const uint64_t hourBit = 1ull << hour;
    uint64_t& dayEvent = s.date.event[u->ch];
    // The day's entry lives in s.date and reaches the file through write_date.
    if (s.date.off_hour[u->ch][hour] != c.hour_off || (event && !(dayEvent & hourBit))) {
        s.date.off_hour[u->ch][hour] = c.hour_off;
        if (event)
            dayEvent |= hourBit;
        if (s.write_date())
            return -3;
    }
    return static_cast<int64_t>(p);
}

int dmde_write_item(dmde_t* w, const dmd_item_t* item)
{
    if (!checked(w))
        return -1;
    if (!item) {
        DMD_ERROR("item is NULL");
        return -1;
    }
    return w->s.write_item(*item);
}

// A count of 0 is accepted but keeps dmde_close from writing the application record.
int dmde_set_dvr(dmde_t* w, int numCh, const char* name)
{
    if (!checked(w) || numCh < 0 || numCh > kDmdChannels)
        return -1;
    w->app.num_ch = static_cast<uint32_t>(numCh);
    dl_copy_text(w->app.dvr, sizeof w->app.dvr, name);
    return 0;
}

int dmde_set_cam(dmde_t* w, int channel, const char* name)
{
    if (!checked(w) || channel < 0 || channel >= kDmdChannels)
        return -1;
    dl_copy_text(w->app.cam[channel], sizeof w->app.cam[channel], name);
    return 0;
}

int dmde_set_model(dmde_t* w, const char* model)
{
    if (!checked(w))
        return -1;
    dl_copy_text(w->app.model, sizeof w->app.model, model);
    return 0;
}

// Version 5 entry points to the chain readers shared with the other format.
int64_t dmd_last_date(int fd, uint64_t start, const dmd_head_t* head, dmd_date_t* date)
{
    return dmd_last_date_in<dmd5_fmt>(fd, start, head, date);
}

int64_t dmd_last_dbpg(int fd, uint64_t start, const dmd_date_t* date, int index, dmd_dbpg_t* page)
{
    return dmd_last_dbpg_in<dmd5_fmt>(fd, start, date, index, page);
}
