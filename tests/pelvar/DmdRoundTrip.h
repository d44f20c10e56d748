/*
 * record drives a Writer adapter through two dates of planned units and items. It keeps each
 * Planned unit with the offset the writer returned, and each item under its date. check then
 * compares a Container read from the result against that plan. Unit bytes are never stored:
 * unitBytes rebuilds them from unitKey, and check compares them with the file at the reader's
 * offsets. Callbacks run in order: newDate first, then units and items interleaved second by
 * second.
 */
#pragma once

// A full-scale recording written through a version's database object and checked with the
// independent reader: units with their bytes, flags and slots, event bits, items and names.

#include "DmdReader.h"
#include "DmdTestKit.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace dmdkit {

// One unit of the plan with the event words it carries; off stays -1 until the writer answers.
struct Planned
{
    int date = 0, ch = 0, stream = 0, secs = 0, bi = 0;
    uint32_t length = 0;
    bool intra = false;
    bool altFormat = false; // differs from the second's first format: slot 1
    uint32_t sen = 0, md = 0, textin = 0;
    int64_t off = -1; // what the writer returned
};

// Sizes of a test run. audioBi and textBi are the block indexes given to each second's audio and
// text unit, which are written after the video blocks.
struct Shape
{
    int version;
    int channels;
    int streams;
    int audioBi;
    int textBi;
    int itemTypes;
    int videoPerSecond = 25;
    int minutesPerDate = 5;
    int itemsFirstDate = 1500; // more than one page
    int itemsSecondDate = 20;
};

// What a version's adapter does with the plan.
struct Writer
{
    // Must return the date's index: record expects 0, then 1.
    std::function<int(int date)> newDate;
    // Returns the unit's file offset, which record expects to be non-negative.
    std::function<int64_t(const Planned&, const uint8_t* data)> writeUnit;
    // Returns the item's index within its date, which record expects to count up from 0.
    std::function<int(uint8_t type, uint8_t h, uint8_t m, uint8_t s, uint32_t dur, uint64_t attr)>
        writeItem;
};

struct Recording
{
    std::vector<Planned> units;
    std::vector<std::vector<dmdread::Item>> items; // per date
};

// The length is derived from the key, so record and check get the same value: intra units take
// 600-799 bytes and others 16-79.
inline uint32_t plannedLength(uint64_t key, bool intra)
{
    return intra ? 600 + static_cast<uint32_t>(mix(key) % 200)
                 : 16 + static_cast<uint32_t>(mix(key) % 64);
}

// Date 0 covers the last minutes of its day, date 1 the first of the next.
// A sanitized build runs many times slower: ZUX2_DMD_MINUTES shortens each date.
inline int minutesPerDate(const Shape& shape)
{
    // A positive value wins; zero, a negative number or non-numeric text falls back to the shape's
    // minutes.
    const char* env = std::getenv("ZUX2_DMD_MINUTES");
    return env && std::atoi(env) > 0 ? std::atoi(env) : shape.minutesPerDate;
}

inline Recording record(const Shape& shape, const Writer& w)
{
    Recording rec;
    rec.items.resize(2);
    for (int date = 0; date < 2; ++date) {
        EXPECT_EQ(w.newDate(date), date);
        const int span = minutesPerDate(shape) * 60;
        // Date 0 ends at midnight. With 5 minutes the span is 300, so date 0 covers seconds
        // 86100-86399 and date 1 covers 0-299.
        const int first = date == 0 ? 86400 - span : 0;
        const int itemsTotal = date == 0 ? shape.itemsFirstDate : shape.itemsSecondDate;
        int itemsDone = 0;
        for (int secs = first; secs < first + span; ++secs) {
            for (int ch = 0; ch < shape.channels; ++ch) {
                for (int st = 0; st < shape.streams; ++st) {
                    std::vector<int> bis;
                    for (int bi = 0; bi < shape.videoPerSecond; ++bi)
                        bis.push_back(bi);
                    // Each second of each channel and stream yields videoPerSecond video units,
                    // then the audio and the text unit.
                    bis.push_back(shape.audioBi);
                    bis.push_back(shape.textBi);
                    for (int bi : bis) {
                        Planned u;
                        u.date = date;
                        u.ch = ch;
                        u.stream = st;
                        u.secs = secs;
                        u.bi = bi;
                        u.intra = bi == 0;
                        const uint64_t key = unitKey(date, ch, st, secs, bi);
                        u.length = plannedLength(key, u.intra);
                        // The last video unit of every seventh second switches format, so the
                        // reader must report slot 1 for it.
                        u.altFormat = bi == shape.videoPerSecond - 1 && secs % 7 == 0;
                        // Events are scattered per channel: sensor bits on block 0 every 13
                        // seconds, motion on block 5 every 17, and, in version 6, text input every
                        // 11.
                        u.sen = bi == 0 && (secs + ch) % 13 == 0 ? 1u << (ch % 16) : 0;
                        u.md = bi == 5 && (secs + ch) % 17 == 0 ? 2u : 0;
                        if (shape.version == 6 && bi == shape.textBi && (secs + ch) % 11 == 0)
                            u.textin = 1;
                        const auto data = unitBytes(key, u.length);
                        u.off = w.writeUnit(u, data.data());
                        EXPECT_GE(u.off, 0);
                        rec.units.push_back(u);
                    }
                }
            }
            // Items interleave with the units, a few per second.
            const int due =
                static_cast<int>(static_cast<int64_t>(itemsTotal) * (secs - first + 1) / span);
            // due is the share of itemsTotal owed by the end of this second, so items spread
            // evenly and all are written by the last second. For example, 1500 items over 300
            // seconds is 5 per second.
            for (; itemsDone < due; ++itemsDone) {
                dmdread::Item it;
                it.type = static_cast<uint8_t>(itemsDone % shape.itemTypes);
                it.hour = static_cast<uint8_t>(secs / 3600);
                it.minute = static_cast<uint8_t>(secs / 60 % 60);
                it.second = static_cast<uint8_t>(secs % 60);
                // dur keeps 24 bits of the mixed index; attr mixes a shifted index so the two
                // values differ.
                it.dur = static_cast<uint32_t>(mix(itemsDone) & 0xffffffu);
                it.attr = mix(itemsDone + 77);
                EXPECT_EQ(w.writeItem(it.type, it.hour, it.minute, it.second, it.dur, it.attr),
                          itemsDone);
                rec.items[date].push_back(it);
            }
        }
    }
    return rec;
}

// The reader must find exactly what was written.
inline void check(const Shape& shape, const Recording& rec, const dmdread::Container& c,
                  const std::vector<uint8_t>& file)
{
    // A read error or a wrong date count ends the check at once.
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.dates.size(), 2u);
    std::unordered_map<uint64_t, const Planned*> planned;
    planned.reserve(rec.units.size());
    for (const Planned& u : rec.units)
        planned[unitKey(u.date, u.ch, u.stream, u.secs, u.bi)] = &u;
    ASSERT_EQ(c.units.size(), rec.units.size());
    size_t bad = 0;
    for (const dmdread::Unit& r : c.units) {
        const uint64_t key = unitKey(r.date, r.ch, r.stream, r.secs, r.bi);
        auto it = planned.find(key);
        if (it == planned.end()) {
            ADD_FAILURE() << "unit nobody wrote: ch " << r.ch << " secs " << r.secs;
            return;
        }
        const Planned& u = *it->second;
        const auto want = unitBytes(key, u.length);
        // A unit matches only if offset, length, intra flag, slot and every byte agree. Bytes are
        // compared in place at r.off, which the reader has already checked lies inside the file.
        const bool same = r.off == static_cast<uint64_t>(u.off) && r.length == u.length &&
                          r.intra == u.intra && r.slot == (u.altFormat ? 1 : 0) &&
                          std::equal(want.begin(), want.end(), file.begin() + r.off);
        // Only the first four mismatches are printed; bad still counts all of them.
        if (!same && ++bad < 5)
            ADD_FAILURE() << "unit ch " << r.ch << " st " << r.stream << " secs " << r.secs
                          << " bi " << r.bi << " off " << r.off << "/" << u.off << " len "
                          << r.length << "/" << u.length << " slot " << r.slot;
    }
    EXPECT_EQ(bad, 0u);

    // Event bits: set exactly where a unit carried one.
    for (int date = 0; date < 2; ++date) {
        std::map<std::tuple<int, int>, uint64_t> minute;
        std::map<std::pair<int, int>, uint64_t> hour;
        std::vector<uint64_t> day(shape.channels);
        for (const Planned& u : rec.units) {
            if (u.date != date)
                continue;
            // Touching the entry with |= 0 records every minute and hour that had units, so the
            // reader's maps must hold zero words for those too.
            minute[{u.ch, u.secs / 60}] |= 0;
            hour[{u.ch, u.secs / 3600}] |= 0;
            if (!(u.sen || u.md || u.textin))
                continue;
            // Minute words set bit s, hour words bit m, and day words bit h. For example, an event
            // at secs 86110 sets bit 10 of minute 1435, bit 55 of hour 23 and bit 23 of the day.
            minute[{u.ch, u.secs / 60}] |= 1ull << (u.secs % 60);
            hour[{u.ch, u.secs / 3600}] |= 1ull << (u.secs / 60 % 60);
            day[u.ch] |= 1ull << (u.secs / 3600);
        }
        const dmdread::Date& d = c.dates[date];
        EXPECT_EQ(d.minuteEvent, minute) << "date " << date;
        EXPECT_EQ(d.hourEvent, hour) << "date " << date;
        for (int ch = 0; ch < shape.channels; ++ch)
            EXPECT_EQ(d.dayEvent[ch], day[ch]) << "date " << date << " ch " << ch;
        std::map<std::tuple<int, int, int>, uint32_t> sen, textin;
        for (const Planned& u : rec.units) {
            if (u.date == date) {
                sen[{u.ch, u.stream, u.secs}] |= u.sen;
                textin[{u.ch, u.stream, u.secs}] |= u.textin;
            }
        }
        // Only seconds the reader found are checked; a key absent from sen or textin reads as 0
        // through operator[].
        for (const auto& [k, s] : d.seconds) {
            EXPECT_EQ(s.sen, sen[k]);
            EXPECT_EQ(s.textin, textin[k]);
        }
        // Items in order, with the counts of their types.
        const auto& want = rec.items[date];
        ASSERT_EQ(d.items.size(), want.size());
        // Tallies the planned items per type to compare with numEl. The loop stops at the first
        // differing item, so the tally is complete only when all items matched.
        std::vector<uint32_t> counts(d.numEl.size());
        for (size_t i = 0; i < want.size(); ++i) {
            const auto& a = d.items[i];
            const auto& b = want[i];
            ++counts[b.type];
            if (a.type != b.type || a.hour != b.hour || a.minute != b.minute ||
                a.second != b.second || a.dur != b.dur || a.attr != b.attr) {
                ADD_FAILURE() << "item " << i << " of date " << date;
                break;
            }
        }
        EXPECT_EQ(d.numEl, counts);
    }
}

} // namespace dmdkit
