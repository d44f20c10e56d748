/*
 * Writes version 6 containers. Dates carry a copy of dmd6_info_t, and each channel caches an hour
 * record, a minute record and, per stream, a block of consecutive second records written as one
 * kBlockSize unit. Changes are collected as dirty flags and written by flush. Flush runs when a
 * unit moves to another group, when loadRecords reserved new records (fresh), on dmd6e_flush, at a
 * new date and at close. dmd6e_set_info should come before dmd6e_new_date, because the date copies
 * the info when it is made.
 */
#include "dmd6e.h"

#include "../src/common/dl_common.h"

#include <memory>
#include <new>

namespace {

constexpr bool kBig = dmd6_fmt::kBig;

bool checked(const dmd6e_t* w)
{
    return DMD_CHECKED(w, kDmd6eGuard, "dmd is NULL");
}

// The date record and dmd6_info_encode both code info through this, in one layout.
void putInfo(dmd_put_t& w, const dmd6_info_t& info)
{
    w.u32(info.ref_fps);
    for (uint32_t v : info.fidx2fp1000s)
        w.u32(v);
    for (uint32_t v : info.ridx2res_width)
        w.u32(v);
    // The players read the height of an unused (zero-width) entry in the machine's order.
    for (int i = 0; i < 8; ++i) {
        // Each height's byte order follows its own width: big-endian when the width is nonzero.
        // The writer returns to kBig after the loop.
        w.big = info.ridx2res_width[i] != 0;
        w.u32(info.ridx2res_height[i]);
    }
    w.big = kBig;
    w.u32(info.vc);
    w.u32(info.vc_ref_mode);
    w.u32(info.ac);
    w.u32(info.ac_sampling);
}

void getInfo(dmd_get_t& r, dmd6_info_t& info)
{
    info.ref_fps = r.u32();
    for (uint32_t& v : info.fidx2fp1000s)
        v = r.u32();
    for (uint32_t& v : info.ridx2res_width)
        v = r.u32();
    for (int i = 0; i < 8; ++i) {
        r.big = info.ridx2res_width[i] != 0;
        info.ridx2res_height[i] = r.u32();
    }
    r.big = kBig;
    info.vc = r.u32();
    info.vc_ref_mode = r.u32();
    info.ac = r.u32();
    info.ac_sampling = r.u32();
}

// Per second one offset for each of the two streams, then the event word.
void encodeMinute(const dmd62_minute_t& m, uint8_t* out)
{
    dmd_put_t w{out, kBig};
    for (const auto& s : m.off_sec) {
        w.u64(s[0]);
        w.u64(s[1]);
    }
    w.u64(m.event);
}

void decodeMinute(const uint8_t* in, dmd62_minute_t& m)
{
    dmd_get_t r{in, kBig};
    for (auto& s : m.off_sec) {
        s[0] = r.u64();
        s[1] = r.u64();
    }
    m.event = r.u64();
}

// Coded into a running writer, so a block is simply consecutive second records. A zero byte before
// vc and five zero bytes at the end pad each record.
void encodeSecond(dmd_put_t& w, const dmd62_second_t& s)
{
    for (const auto& it : s.items) {
        w.u32(it.off);
        w.u32(it.packed);
    }
    w.u32(s.sen);
    w.u32(s.md);
    w.u32(s.textin);
    w.u8(s.fps[0]);
    w.u8(s.fps[1]);
    w.u8(s.quality[0]);
    w.u8(s.quality[1]);
    w.u16(s.xres[0]);
    w.u16(s.xres[1]);
    w.u16(s.yres[0]);
    w.u16(s.yres[1]);
    w.u8(0);
    w.u8(s.vc);
    w.u8(s.vc_ref_mode);
    w.zero(5);
}

void decodeSecond(dmd_get_t& r, dmd62_second_t& s)
{
    for (auto& it : s.items) {
        it.off = r.u32();
        it.packed = r.u32();
    }
    s.sen = r.u32();
    s.md = r.u32();
    s.textin = r.u32();
    s.fps[0] = r.u8();
    s.fps[1] = r.u8();
    s.quality[0] = r.u8();
    s.quality[1] = r.u8();
    s.xres[0] = r.u16();
    s.xres[1] = r.u16();
    s.yres[0] = r.u16();
    s.yres[1] = r.u16();
    r.skip(1);
    s.vc = r.u8();
    s.vc_ref_mode = r.u8();
    r.skip(5);
}

// Both streams lose their block, and any pending flags are discarded without writing.
void emptyCache(dmd6e_chan_t& c)
{
    c.hour_mark = c.min_mark = c.blk_mark[0] = c.blk_mark[1] = -1;
    c.hour_off = c.min_off = c.blk_off[0] = c.blk_off[1] = 0;
    c.dirty = c.fresh = 0;
}

} // namespace

void dmd6_fmt::encode_date(const date_t& d, uint8_t* out)
{
    dmd_put_t w{out, kBig};
    w.u16(d.year);
    w.u8(d.month);
    w.u8(d.day);
    // reserved sits before off_next here, so off_next starts at byte 8.
    w.u32(d.reserved);
    w.u64(d.off_next);
    for (int c = 0; c < kDmd6Channels; ++c) {
        for (uint64_t o : d.off_hour[c])
            w.u64(o);
        w.u64(d.event[c]);
    }
    w.u64(d.off_dbpg);
    for (uint32_t n : d.num_el)
        w.u32(n);
    putInfo(w, d.info);
}

void dmd6_fmt::decode_date(const uint8_t* in, date_t& d)
{
    dmd_get_t r{in, kBig};
    d.year = r.u16();
    d.month = r.u8();
    d.day = r.u8();
    d.reserved = r.u32();
    d.off_next = r.u64();
    for (int c = 0; c < kDmd6Channels; ++c) {
        for (uint64_t& o : d.off_hour[c])
            o = r.u64();
        d.event[c] = r.u64();
    }
    d.off_dbpg = r.u64();
    for (uint32_t& n : d.num_el)
        n = r.u32();
    getInfo(r, d.info);
}

// off_next is in the machine's order, and only the page's first min(count, 288) items carry
// dur and the attribute word big-endian: the players read pages so.
void dmd6_fmt::encode_page(const page_t& p, uint8_t* out)
{
    encode_page_head(p, out);
    encode_page_items(p, 0, kDmdPageItems, out + kPageHeadSize);
}

void dmd6_fmt::encode_page_head(const page_t& p, uint8_t* out)
{
    // off_next is always little-endian, whatever kBig is; the counts follow kBig.
    dmd_put_t w{out, false};
    w.u64(p.off_next);
    w.big = kBig;
    for (uint32_t n : p.num)
        w.u32(n);
}

void dmd6_fmt::encode_page_items(const page_t& p, int first, int last, uint8_t* out)
{
    const uint64_t count = dmd_sum_counts<dmd6_fmt>(p.num);
    const uint64_t swapped = count < kOrderedItems ? count : kOrderedItems;
    dmd_put_t w{out, kBig};
    for (int i = first; i < last; ++i) {
        const db6r_item_t& it = p.items[i];
        // The order is chosen from the item's index in the page, so coding a range gives the same
        // bytes as coding the whole page.
        w.big = static_cast<uint64_t>(i) < swapped;
        w.u8(it.type);
        w.u8(it.hour);
        w.u8(it.minute);
        w.u8(it.second);
        w.u32(it.dur);
        w.u64(it.attr);
    }
}

void dmd6_fmt::decode_page(const uint8_t* in, page_t& p)
{
    // Reads the head the same way and sums the per-type counts to find which items were swapped.
    dmd_get_t r{in, false};
    p.off_next = r.u64();
    r.big = kBig;
    uint64_t count = 0;
    for (uint32_t& n : p.num) {
        n = r.u32();
        count += n;
    }
    const uint64_t swapped = count < kDmd6BigEndianItems ? count : kDmd6BigEndianItems;
    for (uint64_t i = 0; i < kDmdPageItems; ++i) {
        db6r_item_t& it = p.items[i];
        r.big = i < swapped;
        it.type = r.u8();
        it.hour = r.u8();
        it.minute = r.u8();
        it.second = r.u8();
        it.dur = r.u32();
        it.attr = r.u64();
    }
}

void dmd6_info_encode(const dmd6_info_t& info, uint8_t* out)
{
    dmd_put_t w{out, kBig};
    putInfo(w, info);
}

void dmd6_app_encode(const dmd6_app_t& a, uint8_t* out)
{
    dmd_put_t w{out, kBig};
    // A leading zero word, then the size taken from kAppSize.
    w.u32(0);
    w.u32(dmd6_fmt::kAppSize);
    w.u32(a.num_ch);
    w.bytes(a.dvr, sizeof a.dvr);
    w.bytes(a.cam, sizeof a.cam);
    w.bytes(a.model, sizeof a.model);
}

dmd6e_t* dmd6e_open(const char* name, int offLow, int offHigh)
{
    std::unique_ptr<dmd6e_t> w = dmd_open_writer<dmd6e_t>(name, offLow, offHigh);
    if (!w)
        return nullptr;
    w->app.size = dmd6_fmt::kAppSize;
    for (dmd6e_chan_t& c : w->ch)
        emptyCache(c);
    w->guard = kDmd6eGuard;
    return w.release();
}

namespace {

// The writer's block buffer is shared scratch that loadRecords also reads into.
int writeBlock(dmd6e_t* w, const dmd6e_chan_t& c, int st)
{
    dmd_put_t p{w->block, kBig};
    for (const dmd62_second_t& s : c.blk[st])
        encodeSecond(p, s);
    return w->s.f.write(c.blk_off[st], w->block, dmd6_fmt::kBlockSize);
}

// Writes pending records children first: blocks, minute, hour, then date. A record is skipped
// while its mark is -1. On a failure it returns -1 with the flags still set and the cache kept;
// the flags clear only after every write succeeded.
int flush(dmd6e_t* w, dmd6e_chan_t& c, bool drop)
{
    const uint32_t due = c.dirty | c.fresh;
    uint8_t rec[dmd6_fmt::kMinuteSize];
    for (int st = 0; st < 2; ++st) {
        if ((due & (kDmd6Block0 << st)) && c.blk_mark[st] >= 0 && writeBlock(w, c, st))
            return -1;
    }
    if ((due & kDmd6Minute) && c.min_mark >= 0) {
        encodeMinute(c.minute, rec);
        if (w->s.f.write(c.min_off, rec, dmd6_fmt::kMinuteSize))
            return -1;
    }
    if ((due & kDmd6Hour) && c.hour_mark >= 0) {
        dmd_hour_encode(c.hour, kBig, rec);
        if (w->s.f.write(c.hour_off, rec, dmd6_fmt::kHourSize))
            return -1;
    }
    if ((due & kDmd6Date) && w->s.date_off && w->s.write_date())
        return -1;
    c.dirty = c.fresh = 0;
    if (drop)
        emptyCache(c);
    return 0;
}

// Brings the unit's hour, minute and block of its stream into the channel's cache; records
// that do not exist yet are reserved right behind the unit's data. 0 or -1.
int loadRecords(dmd6e_t* w, dmd6e_chan_t& c, int ch, int st, int secs)
{
    dmd_file_t& f = w->s.f;
    uint8_t rec[dmd6_fmt::kMinuteSize];
    const int hour = secs / 3600;
    const int minute = secs / 60;
    // The group's first second within the minute: secs % 60 rounded down to a multiple of
    // kDmd6GroupSeconds.
    const int group = secs % 60 / kDmd6GroupSeconds * kDmd6GroupSeconds;
    if (c.hour_mark != hour) {
        c.hour = dmd6_hour_t{};
        c.hour_off = w->s.date.off_hour[ch][hour];
        if (c.hour_off) {
            if (f.read(c.hour_off, rec, dmd6_fmt::kHourSize))
                return -1;
            dmd_hour_decode(rec, kBig, c.hour);
        }
        c.hour_mark = hour;
        // A new hour forces the minute to reload from it.
        c.min_mark = -1;
    }
    if (c.min_mark != minute) {
        c.minute = dmd62_minute_t{};
        c.min_off = c.hour.off_min[minute % 60];
        if (c.min_off) {
            if (f.read(c.min_off, rec, dmd6_fmt::kMinuteSize))
                return -1;
            decodeMinute(rec, c.minute);
        }
        c.min_mark = minute;
    }
    // A block is loaded only when none is cached for the stream. write_mmd drops the cache on a
    // group change, so a cached block always belongs to the unit's group.
    if (c.blk_mark[st] < 0) {
        for (auto& s : c.blk[st])
            s = dmd62_second_t{};
        c.blk_off[st] = 0;
        // The block's start is found from the first second of the group that has an offset for
        // this stream. Second i of the group lies i × kSecondSize past the block start.
        for (int i = 0; i < kDmd6GroupSeconds; ++i) {
            const uint64_t at = c.minute.off_sec[group + i][st];
            if (!at)
                continue;
            const uint64_t back = static_cast<uint64_t>(i) * dmd6_fmt::kSecondSize;
            if (at < back || f.read(at - back, w->block, dmd6_fmt::kBlockSize))
                return -1;
            c.blk_off[st] = at - back;
            dmd_get_t r{w->block, kBig};
            for (dmd62_second_t& s : c.blk[st])
                decodeSecond(r, s);
            break;
        }
        // The mark keeps the second that loaded the block; write_mmd compares it by group.
        c.blk_mark[st] = secs;
    }
    // Missing records are reserved at the file's end, just behind the unit's data appended before
    // this call. They are flagged fresh so write_mmd flushes them at once.
    if (!c.blk_off[st]) {
        c.blk_off[st] = f.reserve(dmd6_fmt::kBlockSize);
        c.fresh |= kDmd6Block0 << st;
    }
    if (!c.min_off) {
        c.min_off = f.reserve(dmd6_fmt::kMinuteSize);
        c.fresh |= kDmd6Minute;
    }
    if (!c.hour_off) {
        c.hour_off = f.reserve(dmd6_fmt::kHourSize);
        c.fresh |= kDmd6Hour;
    }
    return 0;
}

} // namespace

int dmd6e_flush(dmd6e_t* w, int channel, int drop)
{
    if (!checked(w) || channel < 0 || channel >= kDmd6Channels)
        return -1;
    return flush(w, w->ch[channel], drop != 0);
}

// The old date's pending records are written first. A failure returns -1 before the date changes.
int dmd6e_new_date(dmd6e_t* w, int year, int month, int day)
{
    if (!checked(w))
        return -1;
    for (dmd6e_chan_t& c : w->ch) {
        if (flush(w, c, true))
            return -1;
    }
    dmd6_date_t nd{};
    nd.year = static_cast<uint16_t>(year);
    nd.month = static_cast<uint8_t>(month);
    nd.day = static_cast<uint8_t>(day);
    nd.info = w->info;
    const int rc = w->s.new_date(nd);
    for (dmd6e_chan_t& c : w->ch)
        emptyCache(c);
    return rc;
}

// Returns the data's offset. -1 means refused, -2 a failed data write, -3 a failed record read or
// write; after -3 the data stays appended.
int64_t dmd6e_write_mmd(dmd6e_t* w, const dmd6_mmd_t* u)
{
    if (!checked(w) || !u)
        return -1;
    if (u->ch < 0 || u->ch >= kDmd6Channels || u->bi < 0 || u->bi >= kDmd6Blocks)
        return -1;
    if (u->secs < 0 || u->secs > 86399) {
        DMD_ERROR("mmd->secs is out of range!!\n");
        return -1;
    }
    dmd_store_t<dmd6_fmt>& s = w->s;
    // What does not fit its packed field is refused before anything is written.
    if (u->length < 0 || u->length >= kDmd6MaxLength || (u->length && !u->data))
        return -1;
    // An item keeps the offset's low 32 bits in off and bits 32-39 in its packed word.
    if (s.f.end < s.f.start + kDmdHeadSize || s.f.end >= kDmd6MaxOffset)
        return -1;
    if (!s.date_off) {
        DMD_ERROR("off_date is zero!!");
        return -1;
    }
    const uint64_t p = s.f.end;
    // The pad is written as zeros: the caller's buffer holds only length bytes.
    if (l_pwrite64_zeros(s.f.fd, u->data, static_cast<size_t>(u->length), u->pad, p))
        return -2;
    // The end advances by the data plus its zero pad.
    s.f.end += static_cast<uint64_t>(u->length) + u->pad;

    // dual selects stream 1. Each stream has its own block and its own offset slot in the minute
    // record.
    const int st = u->dual ? 1 : 0;
    dmd6e_chan_t& c = w->ch[u->ch];
    // A unit of another ten-second group, or of a stream with no block cached, first writes
    // and forgets what the channel holds: its cache only ever belongs to one group.
    const int32_t mark = c.blk_mark[st];
    if (mark < 0 || mark / kDmd6GroupSeconds != u->secs / kDmd6GroupSeconds) {
        if (flush(w, c, true))
            return -3;
    }
    if (loadRecords(w, c, u->ch, st, u->secs)) {
        emptyCache(c);
        return -3;
    }

    const int hour = u->secs / 3600;
    const int m = u->secs / 60 % 60;
    const int sec = u->secs % 60;
    const bool event = u->sen || u->md || u->textin;
    dmd62_second_t& r = c.blk[st][sec % kDmd6GroupSeconds];
    // Example: p = 0x100000400, length 100, intra 1, no pad gives 1 << 24 | 100 << 3 | 1 << 2 =
    // 0x01000324.
    uint32_t packed = static_cast<uint32_t>(p >> 32 & 0xff) << 24 |
                      static_cast<uint32_t>(u->length) << 3 | (u->intra & 1u) << 2 |
                      (u->pad ? 1u : 0u);
    if (u->bi < kDmd6VideoBlocks) {
        const uint16_t xres = static_cast<uint16_t>(u->xres);
        const uint16_t yres = static_cast<uint16_t>(u->yres);
        // Slot 0 counts as used once fps, xres and yres are all nonzero. A unit that differs in
        // any of them writes slot 1 and sets bit 1; for example, with slot 0 at 30 fps 1920×1080,
        // a 15 fps unit takes slot 1.
        const bool used = r.fps[0] && r.xres[0] && r.yres[0];
        const int slot = used && (r.fps[0] != u->fps || r.xres[0] != xres || r.yres[0] != yres);
        if (slot)
            packed |= 1u << 1;
        r.fps[slot] = u->fps;
        r.quality[slot] = u->quality;
        r.xres[slot] = xres;
        r.yres[slot] = yres;
    }
    r.items[u->bi].off = static_cast<uint32_t>(p);
    r.items[u->bi].packed = packed;
    r.sen |= u->sen;
    r.md |= u->md;
    r.textin |= u->textin;
    // vc and vc_ref_mode of a second take the latest unit's values.
    r.vc = u->vc;
    r.vc_ref_mode = u->vc_ref_mode;
    c.dirty |= kDmd6Block0 << st;

    // Second sec % kDmd6GroupSeconds of the block lies that many kSecondSize records past blk_off.
    const uint64_t recOff =
        c.blk_off[st] + static_cast<uint64_t>(sec % kDmd6GroupSeconds) * dmd6_fmt::kSecondSize;
    const uint64_t secBit = 1ull << sec;
    // Parents are only marked dirty here and reach the file at the next flush.
    if (c.minute.off_sec[sec][st] != recOff || (event && !(c.minute.event & secBit))) {
        c.minute.off_sec[sec][st] = recOff;
        if (event)
            c.minute.event |= secBit;
        c.dirty |= kDmd6Minute;
    }
    const uint64_t minBit = 1ull << m;
    if (c.hour.off_min[m] != c.min_off || (event && !(c.hour.event & minBit))) {
        c.hour.off_min[m] = c.min_off;
        if (event)
            c.hour.event |= minBit;
        c.dirty |= kDmd6Hour;
    }
    const uint64_t hourBit = 1ull << hour;
    uint64_t& dayEvent = s.date.event[u->ch];
    if (s.date.off_hour[u->ch][hour] != c.hour_off || (event && !(dayEvent & hourBit))) {
        s.date.off_hour[u->ch][hour] = c.hour_off;
        if (event)
            dayEvent |= hourBit;
        c.dirty |= kDmd6Date;
    }
    // Freshly reserved records get their content now, together with everything dirty, and the
    // cache is kept.
    if (c.fresh && flush(w, c, false))
        return -3;
    return static_cast<int64_t>(p);
}

int dmd6e_write_item(dmd6e_t* w, const db6r_item_t* item)
{
    if (!checked(w))
        return -1;
    if (!item) {
        DMD_ERROR("item is NULL");
        return -1;
    }
    return w->s.write_item(*item);
}

int dmd6e_set_dvr(dmd6e_t* w, const char* model, int numCh, const char* dvrName)
{
    if (!checked(w) || numCh < 0 || numCh > kDmd6Channels)
        return -1;
    w->app.num_ch = static_cast<uint32_t>(numCh);
    dl_copy_text(w->app.dvr, sizeof w->app.dvr, dvrName);
    dl_copy_text(w->app.model, sizeof w->app.model, model);
    return 0;
}

int dmd6e_set_cam(dmd6e_t* w, int channel, const char* name)
{
    if (!checked(w) || channel < 0 || channel >= kDmd6Channels)
        return -1;
    dl_copy_text(w->app.cam[channel], sizeof w->app.cam[channel], name);
    return 0;
}

// The info is kept for the next dmd6e_new_date; the current date's copy does not change.
int dmd6e_set_info(dmd6e_t* w, const dmd6_info_t* info)
{
    if (!checked(w) || !info)
        return -1;
    w->info = *info;
    return 0;
}

void dmd6e_close(dmd6e_t* w)
{
    if (!checked(w))
        return;
    std::unique_ptr<dmd6e_t> owned(w);
    // Every channel is flushed and dropped before the application record is appended.
    for (dmd6e_chan_t& c : w->ch)
        flush(w, c, true);
    // The record is coded in the store's scratch, which nothing else uses any more.
    static_assert(sizeof w->s.scratch >= dmd6_fmt::kAppSize, "the application record fits");
    const bool app = w->app.num_ch > 0;
    if (app)
        dmd6_app_encode(w->app, w->s.scratch);
    w->s.close(app ? w->s.scratch : nullptr, app ? dmd6_fmt::kAppSize : 0);
    w->guard = 0;
}

// Version 6 entry points to the shared chain readers.
int64_t dmd6_last_date(int fd, uint64_t start, const dmd6_head_t* head, dmd6_date_t* date)
{
    return dmd_last_date_in<dmd6_fmt>(fd, start, head, date);
}

int64_t dmd6_last_dbpg(int fd, uint64_t start, const dmd6_date_t* date, int index,
                       dmd6_dbpg_t* page)
{
    return dmd_last_dbpg_in<dmd6_fmt>(fd, start, date, index, page);
}
