// Version 6 recording databases: what the writer puts in the file, read back by the independent
// reader in DmdReader.cpp.
#include "DmdReader.h"
#include "DmdRoundTrip.h"
#include "DmdTestKit.h"
#include "pelvar/db6/db6e.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>

using dmdkit::TempDir;

namespace {

// Reads n bytes starting at offset at as one big-endian number, most significant byte first: bytes
// 01 02 with n = 2 give 0x0102. vector::at throws std::out_of_range for a range past the end, so a
// check aimed beyond a short file fails the test instead of reading stray memory.
uint64_t be(const std::vector<uint8_t>& b, uint64_t at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | b.at(at + i);
    return v;
}

// Reads the same way in little-endian order, byte i landing in bits 8i and up: bytes 01 02 give
// 0x0201. The tests use it for the page items and the info height that they expect in
// little-endian order.
uint64_t le(const std::vector<uint8_t>& b, uint64_t at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(b.at(at + i)) << (8 * i);
    return v;
}

// Builds a media unit with one fixed format, 704 × 480 at 15 fps and quality 2, and every other
// field zero. The unit points at the vector's bytes, so the vector must outlive the write call.
// dual picks stream 0 or 1, and secs is the second of the day.
dmd6_mmd_t unit(int ch, int secs, int bi, const std::vector<uint8_t>& data, int dual = 0)
{
    dmd6_mmd_t u{};
    u.ch = static_cast<int8_t>(ch);
    u.bi = static_cast<int8_t>(bi);
    u.dual = static_cast<uint8_t>(dual);
    u.xres = 704;
    u.yres = 480;
    u.fps = 15;
    u.quality = 2;
    u.secs = secs;
    u.data = data.data();
    u.length = static_cast<int32_t>(data.size());
    return u;
}

// Holds the workspace of one edge case: a temporary directory, the path of the file last opened
// and the writer handle. The destructor closes the handle, so a case that stops early on a failed
// ASSERT still closes its writer.
struct Fixture
{
    TempDir dir;
    std::string path;
    db6e_t* db = nullptr;
    // This is the default payload of 100 bytes of 0xab. Several cases derive offsets from its size
    // of 100.
    std::vector<uint8_t> data = std::vector<uint8_t>(100, 0xab);

    // Remembers the path so that bytes() reads this file back. off goes to db6e_open as the byte
    // where the container starts, as the bundle case shows with 1000. Returns nullptr when the
    // writer refuses the file.
    db6e_t* open(const std::string& name, int off = 0)
    {
        path = dir.file(name);
        db = db6e_open(path.c_str(), nullptr, off, 0, 0);
        return db;
    }
    // Clears db after closing, so the destructor's call after an explicit close() does nothing.
    void close()
    {
        if (db)
            db6e_close(db);
        db = nullptr;
    }
    std::vector<uint8_t> bytes() const { return dmdread::fileBytes(path); }
    ~Fixture() { close(); }
};

// Date record: off_next at 8, channel block c at 16 + 200 c, off_dbpg 6416, num_el 6424, info 7576.
constexpr uint64_t kDateHour = 16;
// These offsets are relative to a date record. The tests add 24, where the first date record of a
// container opened at offset 0 starts, and read channel c's pointer for hour h at 16 + 200c + 8h.
constexpr uint64_t kDateInfo = 7576;

using Case = std::pair<const char*, std::function<void(Fixture&)>>;

// EdgeCases gives each case a fresh Fixture. A failing ASSERT inside a lambda returns only from
// that lambda, so the remaining cases still run.
const std::vector<Case> kEdges = {
    {"bundle at offset 1000",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("b.exe", 1000));
         const auto b = f.bytes();
         // Opening alone writes a 24-byte head right after the 1000 bytes kept before the
         // container: 1000 + 24 = 1024. The four-byte signature sits at 1000, followed by the
         // bytes 6 and 0x20.
         ASSERT_EQ(b.size(), 1024u);
         EXPECT_EQ(be(b, 1000, 4), 0x646d6400u);
         EXPECT_EQ(b[1004], 0x06);
         EXPECT_EQ(b[1005], 0x20);
     }},
    {"first unit at 01:02:05: block, minute and hour at once",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("u.dmd"));
         ASSERT_EQ(db6e_new_date(f.db, 2026, 12, 13), 0);
         // The unit's data is appended at the end of the file, so the size before the write is the
         // offset write_mmd must return.
         const uint64_t p = dmdkit::fileSize(f.path);
         const auto u = unit(0, 3725, 0, f.data);
         ASSERT_EQ(db6e_write_mmd(f.db, &u), static_cast<int64_t>(p));
         const auto b = f.bytes();
         // 3725 s is 1 h 2 min 5 s. After the 100 data bytes come a block of ten 536-byte second
         // entries (5360 bytes), then the 968-byte minute record and the 488-byte hour record.
         // Channel 0's hour 1 pointer leads to the hour, its minute 2 slot leads to the minute,
         // and the minute's 16-byte slot 5 leads to entry 5 of the block.
         const uint64_t block = p + 100, min = block + 5360, hour = min + 968;
         ASSERT_EQ(b.size(), hour + 488);
         EXPECT_EQ(be(b, 24 + kDateHour + 8 * 1, 8), hour);
         EXPECT_EQ(be(b, hour + 8 * 2, 8), min);
         EXPECT_EQ(be(b, min + 16 * 5, 8), block + 5 * 536);
         EXPECT_EQ(be(b, min + 16 * 5 + 8, 8), 0u);
         EXPECT_EQ(be(b, block + 5 * 536, 4), p);
         // The entry keeps the data offset in 4 bytes, followed by the length shifted left three
         // bits: 100 << 3 = 800.
         EXPECT_EQ(be(b, block + 5 * 536 + 4, 4), 100u << 3);
         // Readable before closing.
         const auto c = dmdread::read(f.path, 6, 0);
         // The reader succeeds before close, so the block, minute and hour of a new group are in
         // the file as soon as its first unit is written.
         ASSERT_EQ(c.error, "");
         EXPECT_EQ(c.units.size(), 1u);
     }},
    {"a unit of the same group adds only its data until the group changes",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("g.dmd"));
         ASSERT_EQ(db6e_new_date(f.db, 2026, 12, 13), 0);
         auto u = unit(0, 3725, 0, f.data);
         ASSERT_GT(db6e_write_mmd(f.db, &u), 0);
         const auto before = f.bytes();
         // The previous write ended the file with the block, minute and hour records, so the block
         // starts 488 + 968 + 5360 bytes before the end.
         const uint64_t block = before.size() - 488 - 968 - 5360;
         const uint64_t minute = block + 5360;
         u = unit(0, 3727, 0, f.data);
         // 3727 lies in the same ten-second group 3720–3729 as 3725. The writer therefore returns
         // the end of the file and appends only the 100 data bytes, leaving every earlier byte,
         // including block entry 7, untouched.
         ASSERT_EQ(db6e_write_mmd(f.db, &u), static_cast<int64_t>(before.size()));
         auto after = f.bytes();
         ASSERT_EQ(after.size(), before.size() + 100);
         EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin()));
         // The next group flushes record 7 and appends a block of its own.
         u = unit(0, 3731, 0, f.data);
         const int64_t p = db6e_write_mmd(f.db, &u);
         ASSERT_EQ(p, static_cast<int64_t>(after.size()));
         after = f.bytes();
         // 3731 opens group 3730–3739, which fills entry 7 of the old block with the second unit's
         // offset. The new block is appended after the third unit's data at p and holds second 11
         // as its entry 1, hence p + 100 + 536.
         EXPECT_EQ(be(after, minute + 16 * 7, 8), block + 7 * 536);
         EXPECT_EQ(be(after, block + 7 * 536, 4), before.size());
         EXPECT_EQ(be(after, minute + 16 * 11, 8), static_cast<uint64_t>(p) + 100 + 536);
         const auto c = dmdread::read(f.path, 6, 0);
         ASSERT_EQ(c.error, "");
         EXPECT_EQ(c.units.size(), 3u);
     }},
    {"stream 1 in the same second has its own block",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("s.dmd"));
         ASSERT_EQ(db6e_new_date(f.db, 2026, 12, 13), 0);
         auto u = unit(4, 3725, 0, f.data);
         ASSERT_GT(db6e_write_mmd(f.db, &u), 0);
         // The same channel and second as the unit above, now with dual = 1.
         u = unit(4, 3725, 0, f.data, 1);
         ASSERT_GT(db6e_write_mmd(f.db, &u), 0);
         f.close();
         const auto c = dmdread::read(f.path, 6, 0);
         ASSERT_EQ(c.error, "");
         ASSERT_EQ(c.units.size(), 2u);
         const auto& d = c.dates[0];
         // Seconds are keyed by channel, stream and second. The two units' blocks must lie at
         // least one 5360-byte block apart.
         const uint64_t s0 = d.seconds.at({4, 0, 3725}).off, s1 = d.seconds.at({4, 1, 3725}).off;
         EXPECT_NE(s0, s1);
         EXPECT_GE(s0 > s1 ? s0 - s1 : s1 - s0, 5360u);
     }},
    {"text input sets the event bits at every level",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("t.dmd"));
         ASSERT_EQ(db6e_new_date(f.db, 2026, 12, 13), 0);
         auto u = unit(2, 3725, 61, f.data);
         u.textin = 1;
         ASSERT_GT(db6e_write_mmd(f.db, &u), 0);
         f.close();
         const auto c = dmdread::read(f.path, 6, 0);
         ASSERT_EQ(c.error, "");
         const auto& d = c.dates[0];
         // 3725 s is minute 62 of the day and hour 1, so the reader's event words for channel 2
         // are found under minute 62, hour 1 and the channel. Text input shows as bit 5, bit 2 and
         // bit 1 in them.
         EXPECT_EQ(d.minuteEvent.at({2, 62}), 1ull << 5);
         EXPECT_EQ(d.hourEvent.at({2, 1}), 1ull << 2);
         EXPECT_EQ(d.dayEvent.at(2), 1ull << 1);
         EXPECT_EQ(d.seconds.at({2, 0, 3725}).textin, 1u);
     }},
    {"format slots",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("f.dmd"));
         ASSERT_EQ(db6e_new_date(f.db, 2026, 12, 13), 0);
         // The second unit repeats the first format and the third brings a new one, so slots 0, 0
         // and 1 are expected. The new format's values are kept in slot 1 of second 100's record.
         const int formats[][3] = {{15, 704, 480}, {15, 704, 480}, {7, 352, 240}};
         for (int i = 0; i < 3; ++i) {
             auto u = unit(0, 100, i, f.data);
             u.fps = static_cast<uint8_t>(formats[i][0]);
             u.xres = static_cast<int16_t>(formats[i][1]);
             u.yres = static_cast<int16_t>(formats[i][2]);
             ASSERT_GT(db6e_write_mmd(f.db, &u), 0);
         }
         f.close();
         const auto c = dmdread::read(f.path, 6, 0);
         ASSERT_EQ(c.units.size(), 3u);
         EXPECT_EQ(c.units[0].slot, 0);
         EXPECT_EQ(c.units[1].slot, 0);
         EXPECT_EQ(c.units[2].slot, 1);
         const auto& s = c.dates[0].seconds.at({0, 0, 100});
         EXPECT_EQ(s.xres[1], 352);
         EXPECT_EQ(s.yres[1], 240);
         EXPECT_EQ(s.fps[1], 7);
     }},
    {"page 2 at item 1025 and the page byte order",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("i.dmd"));
         ASSERT_EQ(db6e_new_date(f.db, 2026, 12, 13), 0);
         for (int i = 0; i < 1025; ++i) {
             // The item fields are type, hour, minute, second, duration and attribute. The type
             // cycles through 0–255 and the duration carries the index, so each item can be
             // recognised when read back.
             const db6r_item_t it{
                 static_cast<uint8_t>(i % 256), 1, 2, 119, static_cast<uint32_t>(i),
                 0x0102030405060708ull};
             // Preset to -5, so a write_item that leaves out untouched fails the checks below.
             int out[2] = {-5, -5};
             // write_item returns the item's index within the date, from 0 to 1024 here.
             ASSERT_EQ(db6e_write_item(f.db, &it, out), i);
             ASSERT_EQ(out[0], i);
             ASSERT_EQ(out[1], i);
         }
         const auto c = dmdread::read(f.path, 6, 0);
         ASSERT_EQ(c.error, "");
         const auto& d = c.dates[0];
         // A page holds 1024 items, so index 1024 opens the second page.
         ASSERT_EQ(d.pageOffsets.size(), 2u);
         const auto b = f.bytes();
         const uint64_t page = d.pageOffsets[0];
         // The page's first 8 bytes hold the next page's offset in little-endian order.
         EXPECT_EQ(le(b, page, 8), d.pageOffsets[1]);
         EXPECT_EQ(be(b, page + 8 + 4 * 255, 4), 4u); // type 255: items 255, 511, 767, 1023
         for (int i : {0, 287}) {
             // Items start after the 8-byte link and 288 four-byte big-endian type counts, at 8 +
             // 1152 = 1160, and take 16 bytes each. Each item is four single bytes (type, hour,
             // minute, second), then a 4-byte duration and an 8-byte attribute. Items 0–287 are
             // stored big-endian and items from 288 on little-endian.
             const uint64_t it = page + 1160 + 16 * i;
             EXPECT_EQ(b[it + 3], 119);
             EXPECT_EQ(be(b, it + 4, 4), static_cast<uint64_t>(i));
             EXPECT_EQ(be(b, it + 8, 8), 0x0102030405060708ull);
         }
         for (int i : {288, 1023}) {
             const uint64_t it = page + 1160 + 16 * i;
             EXPECT_EQ(le(b, it + 4, 4), static_cast<uint64_t>(i));
             EXPECT_EQ(le(b, it + 8, 8), 0x0102030405060708ull);
         }
         ASSERT_EQ(d.items.size(), 1025u);
         // The reader returns items in index order across both pages, so items[1024] is the one on
         // page 2.
         EXPECT_EQ(d.items[1024].dur, 1024u);
         EXPECT_EQ(d.items[300].dur, 300u);
     }},
    {"channel limits",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("l.dmd"));
         // The DVR's channel count accepts up to 32, and camera indices run from 0 to 31. A
         // refusal returns -1.
         EXPECT_EQ(db6e_set_dvr(f.db, "m", 33, "x"), -1);
         EXPECT_EQ(db6e_set_dvr(f.db, "m", 32, "x"), 0);
         EXPECT_EQ(db6e_set_cam(f.db, 32, "x"), -1);
         EXPECT_EQ(db6e_set_cam(f.db, 31, "x"), 0);
     }},
    {"block index, channel and second refusals",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("r.dmd"));
         ASSERT_EQ(db6e_new_date(f.db, 2026, 12, 13), 0);
         const uint64_t size = dmdkit::fileSize(f.path);
         // Block index 63 is refused while 62 passes. Second 86400 is past the last second of the
         // day, 86399, and channel 32 is outside 0–31.
         auto u = unit(0, 10, 63, f.data);
         EXPECT_EQ(db6e_write_mmd(f.db, &u), -1);
         u = unit(0, 86400, 0, f.data);
         EXPECT_EQ(db6e_write_mmd(f.db, &u), -1);
         u = unit(32, 10, 0, f.data);
         EXPECT_EQ(db6e_write_mmd(f.db, &u), -1);
         u = unit(0, 10, 62, f.data);
         EXPECT_GT(db6e_write_mmd(f.db, &u), 0);
         EXPECT_GT(dmdkit::fileSize(f.path), size);
     }},
    {"stream information in the date, zero widths keep their heights little-endian",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("info.dmd"));
         // Information set before new_date is copied into the new date record at its info offset.
         dmd6_info_t info{};
         info.ref_fps = 30;
         info.fidx2fp1000s[1] = 30000;
         info.ridx2res_width[0] = 704;
         info.ridx2res_height[0] = 480;
         info.ridx2res_height[1] = 240; // width 0
         info.vc = 2;
         info.ac_sampling = 8000;
         ASSERT_EQ(db6e_set_info(f.db, &info), 0);
         ASSERT_EQ(db6e_new_date(f.db, 2026, 12, 13), 0);
         const auto b = f.bytes();
         // Fields are 4-byte words from the info start: ref_fps at 0, fidx2fp1000s[1] at 8, widths
         // from 244, heights from 276 and ac_sampling at 320. Height 1 at 280 stays little-endian
         // because its width is zero. The reader indexes words by offset / 4, so it sees that
         // height as word 70 = 280 / 4.
         const uint64_t in = 24 + kDateInfo;
         EXPECT_EQ(be(b, in, 4), 30u);
         EXPECT_EQ(be(b, in + 8, 4), 30000u);
         EXPECT_EQ(be(b, in + 244, 4), 704u);
         EXPECT_EQ(be(b, in + 276, 4), 480u);
         EXPECT_EQ(le(b, in + 280, 4), 240u);
         EXPECT_EQ(be(b, in + 320, 4), 8000u);
         const auto c = dmdread::read(f.path, 6, 0);
         ASSERT_EQ(c.error, "");
         EXPECT_EQ(c.dates[0].info[70], 240u);
     }},
};

TEST(Dmd6e, EdgeCases)
{
    for (const Case& c : kEdges) {
        // Names the failing case in gtest's output.
        SCOPED_TRACE(c.first);
        Fixture f;
        c.second(f);
    }
}

// Adapts the writer to dmdkit's recording callbacks. Date index d becomes day 13 + d, altFormat
// picks 352 × 240 at 7 fps in place of 704 × 480 at 15, and the item's out indices are dropped.
dmdkit::Writer writerOf(db6e_t* db)
{
    dmdkit::Writer w;
    w.newDate = [db](int date) { return db6e_new_date(db, 2026, 12, 13 + date); };
    w.writeUnit = [db](const dmdkit::Planned& p, const uint8_t* data) {
        dmd6_mmd_t u{};
        u.ch = static_cast<int8_t>(p.ch);
        u.bi = static_cast<int8_t>(p.bi);
        u.dual = static_cast<uint8_t>(p.stream);
        u.intra = p.intra;
        u.fps = p.altFormat ? 7 : 15;
        u.xres = p.altFormat ? 352 : 704;
        u.yres = p.altFormat ? 240 : 480;
        u.quality = 2;
        u.sen = p.sen;
        u.md = p.md;
        u.textin = p.textin;
        u.secs = p.secs;
        u.data = data;
        u.length = static_cast<int32_t>(p.length);
        return db6e_write_mmd(db, &u);
    };
    w.writeItem = [db](uint8_t type, uint8_t h, uint8_t m, uint8_t s, uint32_t dur, uint64_t attr) {
        const db6r_item_t it{type, h, m, s, dur, attr};
        int out[2];
        return db6e_write_item(db, &it, out);
    };
    return w;
}

// The same shape drives both dmdkit::record and dmdkit::check, so what is written and what is
// compared agree.
const dmdkit::Shape kShape{6, 32, 2, 60, 61, 256};

// Camera names count from 1 while channels count from 0, so channel 31 is named "Camera 32", as
// checkNames expects.
void nameAll(db6e_t* db)
{
    ASSERT_EQ(db6e_set_dvr(db, "ZR-3200", 32, "Harbour"), 0);
    for (int ch = 0; ch < 32; ++ch)
        ASSERT_EQ(db6e_set_cam(db, ch, ("Camera " + std::to_string(ch + 1)).c_str()), 0);
}

void checkNames(const dmdread::Container& c)
{
    ASSERT_TRUE(c.app.present);
    EXPECT_EQ(c.app.size, 8716u);
    EXPECT_EQ(c.app.numCh, 32u);
    EXPECT_EQ(c.app.dvr, "Harbour");
    EXPECT_EQ(c.app.cam[31], "Camera 32");
    EXPECT_EQ(c.app.model, "ZR-3200");
}

TEST(Dmd6e, FullScaleRoundTrip)
{
    TempDir dir;
    const std::string path = dir.file("full.dmd");
    db6e_t* db = db6e_open(path.c_str(), nullptr, 0, 0, 0);
    ASSERT_TRUE(db);
    const auto rec = dmdkit::record(kShape, writerOf(db));
    nameAll(db);
    db6e_close(db);
    const auto c = dmdread::read(path, 6, 0);
    // check compares the reader's view with what record planned and with the raw file bytes.
    dmdkit::check(kShape, rec, c, dmdread::fileBytes(path));
    checkNames(c);
}

TEST(Dmd6e, FullScaleRoundTripInBundle)
{
    TempDir dir;
    const std::string path = dir.file("live.exe");
    // These 90001 bytes stand before the container. The writer, opened with their length as its
    // offset, must leave them byte for byte. readBundle gets no offset and must locate the
    // container itself.
    const auto player = dmdkit::unitBytes(43, 90001);
    ASSERT_TRUE(dmdkit::writeFile(path, player));
    db6e_t* db = db6e_open(path.c_str(), nullptr, static_cast<int>(player.size()), 0, 0);
    ASSERT_TRUE(db);
    const auto rec = dmdkit::record(kShape, writerOf(db));
    nameAll(db);
    db6e_close(db);
    const auto file = dmdread::fileBytes(path);
    ASSERT_TRUE(std::equal(player.begin(), player.end(), file.begin()));
    const auto c = dmdread::readBundle(path, 6);
    dmdkit::check(kShape, rec, c, file);
    checkNames(c);
}

TEST(Dmd6e, ReopenContinuesLastDateAndPage)
{
    TempDir dir;
    // Extensions count in any letter case.
    for (const char* name : {"again.dmd", "again.exe", "AGAIN2.DMD", "Again2.EXE"}) {
        SCOPED_TRACE(name);
        // Each name gets two dates, with 1030 items on the second (a full page plus six), one unit
        // and the DVR name "A". The second open must carry on from there.
        const std::string path = dir.file(name);
        std::vector<uint8_t> data(50, 1);
        db6e_t* db = db6e_open(path.c_str(), nullptr, 0, 0, 0);
        ASSERT_TRUE(db);
        ASSERT_EQ(db6e_new_date(db, 2026, 12, 13), 0);
        ASSERT_EQ(db6e_new_date(db, 2026, 12, 14), 1);
        for (int i = 0; i < 1030; ++i) {
            const db6r_item_t it{1, 0, 0, 0, static_cast<uint32_t>(i), 0};
            ASSERT_EQ(db6e_write_item(db, &it, nullptr), i);
        }
        auto u = unit(2, 7200, 0, data);
        ASSERT_GT(db6e_write_mmd(db, &u), 0);
        ASSERT_EQ(db6e_set_dvr(db, "m", 1, "A"), 0);
        db6e_close(db);

        // Reopening resumes the last date: the next item takes index 1030 and lands on the
        // existing second page, as pageOffsets.size() == 2 confirms below.
        db = db6e_open(path.c_str(), nullptr, 0, 0, 0);
        ASSERT_TRUE(db);
        const db6r_item_t it{2, 0, 0, 0, 1030, 0};
        EXPECT_EQ(db6e_write_item(db, &it, nullptr), 1030);
        // Same second and stream: the existing block is found through the minute.
        u = unit(2, 7200, 1, data);
        ASSERT_GT(db6e_write_mmd(db, &u), 0);
        u = unit(2, 7203, 0, data);
        ASSERT_GT(db6e_write_mmd(db, &u), 0);
        // Setting the DVR again replaces the name, so "B" is read back.
        ASSERT_EQ(db6e_set_dvr(db, "m", 4, "B"), 0);
        db6e_close(db);

        const std::string n(name);
        // Names ending in .exe in either letter case are read as bundles, although they were
        // written at offset 0.
        const bool bundle = n.substr(n.size() - 4) == ".exe" || n.substr(n.size() - 4) == ".EXE";
        const auto c = bundle ? dmdread::readBundle(path, 6) : dmdread::read(path, 6, 0);
        ASSERT_EQ(c.error, "");
        ASSERT_EQ(c.dates.size(), 2u);
        EXPECT_EQ(c.dates[1].items.size(), 1031u);
        EXPECT_EQ(c.dates[1].pageOffsets.size(), 2u);
        EXPECT_EQ(c.dates[1].items[1030].type, 2);
        EXPECT_EQ(c.units.size(), 3u);
        // The three units fill two seconds, 7200 with two units and 7203 with one.
        EXPECT_EQ(c.dates[1].seconds.size(), 2u);
        EXPECT_EQ(c.app.dvr, "B");
    }
}

TEST(Dmd6e, ForeignDmdFileIsNeverOverwritten)
{
    TempDir dir;
    const std::string path = dir.file("notes.dmd");
    const auto before = dmdkit::unitBytes(9, 5000);
    ASSERT_TRUE(dmdkit::writeFile(path, before));
    // A .dmd file whose bytes are not a container is refused at open, and the check below shows it
    // left unchanged.
    EXPECT_EQ(db6e_open(path.c_str(), nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(dmdread::fileBytes(path), before);
    // Index mode is refused.
    EXPECT_EQ(db6e_open(dir.file("index.idx").c_str(), nullptr, 0, 0, 0), nullptr);
}

TEST(Dmd6e, OversizeUnitIsRefusedBeforeAnythingIsWritten)
{
    Fixture f;
    ASSERT_TRUE(f.open("big.dmd"));
    ASSERT_EQ(db6e_new_date(f.db, 2026, 12, 13), 0);
    // 1 << 21 = 2097152 bytes is refused with the file size unchanged. One byte fewer is accepted,
    // at the old end of the file.
    std::vector<uint8_t> big(1 << 21);
    const uint64_t size = dmdkit::fileSize(f.path);
    auto u = unit(0, 5, 0, big);
    EXPECT_EQ(db6e_write_mmd(f.db, &u), -1);
    EXPECT_EQ(dmdkit::fileSize(f.path), size);
    big.resize((1 << 21) - 1);
    u = unit(0, 5, 0, big);
    EXPECT_EQ(db6e_write_mmd(f.db, &u), static_cast<int64_t>(size));
    f.close();
    const auto c = dmdread::read(f.path, 6, 0);
    ASSERT_EQ(c.units.size(), 1u);
    EXPECT_EQ(c.units[0].length, (1u << 21) - 1);
}

TEST(Dmd6e, PadBytesAreZerosFromABufferOfExactlyTheLength)
{
    Fixture f;
    ASSERT_TRUE(f.open("pad.dmd"));
    ASSERT_EQ(db6e_new_date(f.db, 2026, 12, 13), 0);
    for (int pad : {0, 3, 255}) {
        SCOPED_TRACE(pad);
        // Exactly length bytes on the heap: a read past them is a sanitizer error.
        std::unique_ptr<uint8_t[]> data(new uint8_t[37]);
        std::memset(data.get(), 0x5a, 37);
        // Seconds 40, 43 and 295 keep the three units apart. The pad bytes after the data must be
        // zeros and must not come from the 37-byte buffer.
        dmd6_mmd_t u = unit(1, 40 + pad, 60, f.data);
        u.data = data.get();
        u.length = 37;
        u.pad = static_cast<uint8_t>(pad);
        const int64_t p = db6e_write_mmd(f.db, &u);
        ASSERT_GT(p, 0);
        const auto b = f.bytes();
        ASSERT_GE(b.size(), static_cast<uint64_t>(p) + 37 + pad);
        EXPECT_EQ(b[p + 36], 0x5a);
        for (int i = 0; i < pad; ++i)
            ASSERT_EQ(b[p + 37 + i], 0) << i;
    }
    f.close();
    const auto c = dmdread::read(f.path, 6, 0);
    ASSERT_EQ(c.units.size(), 3u);
    // The reader marks a unit as padded only when its pad was non-zero.
    EXPECT_FALSE(c.units[0].pad);
    EXPECT_TRUE(c.units[1].pad);
    EXPECT_TRUE(c.units[2].pad);
}

TEST(Dmd6e, EmptyStreamBlockIsAnotherGroup)
{
    // Stream 0 holds pending entries of 01:02:06 when stream 1 starts at 00:00:05.
    Fixture f;
    ASSERT_TRUE(f.open("mix.dmd"));
    ASSERT_EQ(db6e_new_date(f.db, 2026, 12, 13), 0);
    auto u = unit(0, 3725, 0, f.data);
    ASSERT_GT(db6e_write_mmd(f.db, &u), 0);
    u = unit(0, 3726, 0, f.data);
    ASSERT_GT(db6e_write_mmd(f.db, &u), 0);
    u = unit(0, 5, 0, f.data, 1);
    ASSERT_GT(db6e_write_mmd(f.db, &u), 0);
    // The pending entries reached the file before stream 1 took the cache.
    auto c = dmdread::read(f.path, 6, 0);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.units.size(), 3u);
    // 3727 returns to stream 0's earlier group after stream 1 took the cache. The final read must
    // still find all four units, with both seconds present.
    u = unit(0, 3727, 0, f.data);
    ASSERT_GT(db6e_write_mmd(f.db, &u), 0);
    f.close();
    c = dmdread::read(f.path, 6, 0);
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.units.size(), 4u);
    EXPECT_EQ(c.dates[0].seconds.count({0, 0, 3726}), 1u);
    EXPECT_EQ(c.dates[0].seconds.count({0, 1, 5}), 1u);
}

// Builds a small valid container for the crafted-file tests: two dates, then one unit on channel 1
// at 3725 s and one item, both in the second date. Return codes are not checked here; callers walk
// the bytes with be() and assert on what they need.
std::vector<uint8_t> smallContainer(const TempDir& dir)
{
    const std::string path = dir.file("seed.dmd");
    db6e_t* db = db6e_open(path.c_str(), nullptr, 0, 0, 0);
    std::vector<uint8_t> data(40, 3);
    db6e_new_date(db, 2026, 1, 1);
    db6e_new_date(db, 2026, 1, 2);
    auto u = unit(1, 3725, 0, data);
    db6e_write_mmd(db, &u);
    const db6r_item_t it{1, 0, 0, 0, 1, 0};
    db6e_write_item(db, &it, nullptr);
    db6e_close(db);
    return dmdread::fileBytes(path);
}

// Stores v big-endian in 8 bytes at at, the inverse of be(b, at, 8).
void put64(std::vector<uint8_t>& b, uint64_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.at(at + i) = static_cast<uint8_t>(v >> (56 - 8 * i));
}

TEST(Dmd6e, CraftedContainersFailToOpenPromptly)
{
    TempDir dir;
    const auto good = smallContainer(dir);
    // Head bytes 8–15 point to the first date, and each date's bytes 8–15 point to the next date.
    const uint64_t date0 = be(good, 8, 8);
    const uint64_t date1 = be(good, date0 + 8, 8);
    ASSERT_NE(date1, 0u);
    // Each craft edits its own copy of the good bytes. The edits are: a chain looping back; a next
    // date at 2^40; a first date at byte 4 inside the 24-byte head; a zero day count in head bytes
    // 6–7 while the chain stays; a page offset, at 6416, ten bytes before the end; and all 288
    // four-byte counts at 6424 set to 0xffffffff so their sum passes 2^32.
    const std::vector<dmdkit::Craft> cases = {
        {"cyclic date chain", [&](auto& b) { put64(b, date1 + 8, date0); }},
        {"date outside the file", [&](auto& b) { put64(b, date0 + 8, 1ull << 40); }},
        {"date inside the head", [&](auto& b) { put64(b, 8, 4); }},
        {"no days but a chain", [&](auto& b) { b[6] = b[7] = 0; }},
        {"page outside the file", [&](auto& b) { put64(b, date1 + 6416, b.size() - 10); }},
        {"counts summing past 32 bits",
         [&](auto& b) {
             for (int t = 0; t < 288; ++t)
                 for (int i = 0; i < 4; ++i)
                     b[date1 + 6424 + 4 * t + i] = 0xff;
         }},
    };
    // The predicate reports whether db6e_open accepted a crafted file and closes any handle it
    // got.
    dmdkit::expectRefused(dir.file("crafted.dmd"), good, cases, [](const std::string& path) {
        auto* db = db6e_open(path.c_str(), nullptr, 0, 0, 0);
        if (db)
            db6e_close(db);
        return db != nullptr;
    });
}

TEST(Dmd6e, CraftedOffsetsCannotMoveTheNextWrite)
{
    TempDir dir;
    auto bytes = smallContainer(dir);
    const uint64_t date1 = be(bytes, be(bytes, 8, 8) + 8, 8);
    // Channel 1's block starts at 16 + 200 × 1, and its hour 1 pointer sits 8 bytes in. The minute
    // 2 pointer sits at hour + 16.
    const uint64_t hour = be(bytes, date1 + 16 + 200 * 1 + 8 * 1, 8);
    const uint64_t minute = be(bytes, hour + 8 * 2, 8);
    // Channel 2's hour 1 lies a terabyte away; channel 1's second 5, through which its block
    // is found, points past the end.
    put64(bytes, date1 + 16 + 200 * 2 + 8 * 1, 1ull << 40);
    put64(bytes, minute + 16 * 5, bytes.size() + 100);
    const std::string path = dir.file("far.dmd");
    ASSERT_TRUE(dmdkit::writeFile(path, bytes));
    db6e_t* db = db6e_open(path.c_str(), nullptr, 0, 0, 0);
    ASSERT_TRUE(db);
    std::vector<uint8_t> data(10, 1);
    auto u = unit(2, 3726, 0, data);
    // Channel 2's unit needs the hour 1 record that now lies far beyond the file. Channel 1's 3727
    // shares the group of second 5, whose entry points past the end. Both writes fail, while
    // channel 3 has no such record and is written.
    EXPECT_LT(db6e_write_mmd(db, &u), 0);
    u = unit(1, 3727, 0, data);
    EXPECT_LT(db6e_write_mmd(db, &u), 0);
    u = unit(3, 3727, 0, data);
    EXPECT_GT(db6e_write_mmd(db, &u), 0);
    db6e_close(db);
    // Growing by less than 16384 bytes shows that no write went to the far offsets.
    EXPECT_LT(dmdkit::fileSize(path), bytes.size() + 16384);
}

// A page coded whole puts its first min(count, 288) items big-endian and the rest in the
// machine's order. An item added to a page whose counts disagree with its date's goes where the
// date's count says, and whatever the page's new count turns big-endian is written so. A record
// of the damaged file lying over the page does not stay there: the page is coded whole again.
TEST(Dmd6e, ItemOnAPageCountingMoreThanItsDateKeepsTheByteOrderRule)
{
    struct Case
    {
        const char* what;
        uint32_t extra;    // added to the page's count of type 5
        uint64_t marker;   // index of an item placed in the page, coded little-endian
        bool turnsBig;     // coded big-endian once the count grows by one
        bool hourOverPage; // channel 1's hour 1 lies over the page's later items
    };
    const Case cases[] = {
        {"item at the page's count", 9, 10, true, false},
        {"item past the page's new count", 9, 11, false, false},
        {"item past the big-endian items", 299, 290, false, false},
        {"hour record over the page", 9, 10, true, true},
    };
    TempDir dir;
    const auto good = smallContainer(dir);
    const uint64_t date1 = be(good, be(good, 8, 8) + 8, 8);
    const uint64_t page = be(good, date1 + 6416, 8);
    // Items begin after the 8-byte link and 288 four-byte counts, at page + 1160.
    const uint64_t items = page + 8 + 4 * 288;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        // Writes c.extra big-endian as the page's type-5 count. The date's counts still say one
        // item, so the page now counts c.extra more than its date.
        for (int i = 0; i < 4; ++i)
            bytes.at(page + 8 + 4 * 5 + i) = static_cast<uint8_t>(c.extra >> (24 - 8 * i));
        // With the one existing item and extra 9, the page counts 10; the new item makes it 11.
        // Marker 10 then falls inside the big-endian range and marker 11 does not. With extra 299
        // the count goes from 300 to 301, but only the first 288 items are big-endian, so 290
        // stays little-endian.
        const uint64_t m = items + 16 * c.marker;
        // The marker is type 9 at 1:2:3, with its duration and attribute bytes in little-endian
        // order. Whichever order the page ends up using for it, the checks below expect 0x01020304
        // and 0x1122334455667788.
        const uint8_t marker[16] = {9,    1,    2,    3,    0x04, 0x03, 0x02, 0x01,
                                    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
        std::memcpy(&bytes.at(m), marker, sizeof marker);
        if (c.hourOverPage)
            put64(bytes, date1 + 16 + 200 * 1 + 8 * 1, items + 16 * 100);
        const std::string path = dir.file("counts.dmd");
        ASSERT_TRUE(dmdkit::writeFile(path, bytes));
        db6e_t* db = db6e_open(path.c_str(), nullptr, 0, 0, 0);
        ASSERT_TRUE(db);
        if (c.hourOverPage) {
            std::vector<uint8_t> data(10, 1);
            auto u = unit(1, 3725, 0, data);
            // Its minute is new, so the hour is written at once, into the page.
            ASSERT_GT(db6e_write_mmd(db, &u), 0);
        }
        const db6r_item_t it{2, 4, 5, 6, 0xa1b2c3d4, 7};
        // The date counts one item, so the new item takes index 1 and lands at items + 16.
        EXPECT_EQ(db6e_write_item(db, &it, nullptr), 1);
        db6e_close(db);

        const auto out = dmdread::fileBytes(path);
        // Type 2 counts the new item, and the type-5 count written above is kept.
        EXPECT_EQ(be(out, page + 8 + 4 * 2, 4), 1u);
        EXPECT_EQ(be(out, page + 8 + 4 * 5, 4), c.extra);
        EXPECT_EQ(be(out, items + 16, 4), 0x02040506u);
        EXPECT_EQ(be(out, items + 16 + 4, 4), 0xa1b2c3d4u);
        EXPECT_EQ(be(out, items + 16 + 8, 8), 7u);
        EXPECT_EQ(be(out, m, 4), 0x09010203u);
        const auto dur = c.turnsBig ? be(out, m + 4, 4) : le(out, m + 4, 4);
        const auto attr = c.turnsBig ? be(out, m + 8, 8) : le(out, m + 8, 8);
        EXPECT_EQ(dur, 0x01020304u);
        EXPECT_EQ(attr, 0x1122334455667788u);
        // Nothing else in the page moved.
        for (uint64_t i = 2; i < 1024; ++i) {
            if (i != c.marker) {
                ASSERT_EQ(be(out, items + 16 * i, 8) | be(out, items + 16 * i + 8, 8), 0u) << i;
            }
        }
    }
}

TEST(Dmd6e, KilledWriterLosesOnlyTheLastGroupOfEachStream)
{
    for (size_t kills : {20u, 5000u, 60000u}) {
        SCOPED_TRACE(kills);
        TempDir dir;
        const std::string path = dir.file("killed.exe");
        // reports holds what the writer reported before it was killed, at least kills entries.
        const auto reports = dmdkit::writeUntilKilled(
            [&](int fd) {
                // The container is opened at offset 300, so the reader is given 300 below.
                db6e_t* db = db6e_open(path.c_str(), nullptr, 300, 0, 0);
                if (!db || db6e_new_date(db, 2026, 12, 13) != 0)
                    return;
                for (int secs = 0;; secs = (secs + 1) % 86400) {
                    for (int ch = 0; ch < 32; ++ch) {
                        for (int st = 0; st < 2; ++st) {
                            for (int bi = 0; bi < 27; ++bi) {
                                // Each second and stream gets 27 block indices: 0–24, then 25 and
                                // 26 mapped to 60 and 61.
                                const int b = bi < 25 ? bi : bi + 35;
                                const uint64_t key = dmdkit::unitKey(0, ch, st, secs, b);
                                // The data bytes are generated from the key, so every unit read
                                // back can be checked byte for byte.
                                const auto data =
                                    dmdkit::unitBytes(key, dmdkit::plannedLength(key, b == 0));
                                auto u = unit(ch, secs, b, data, st);
                                u.md = secs % 7 == 0;
                                u.pad = static_cast<uint8_t>(b % 4);
                                const int64_t off = db6e_write_mmd(db, &u);
                                if (off < 0)
                                    return;
                                dmdkit::report(fd, {key, static_cast<uint64_t>(off),
                                                    static_cast<uint32_t>(data.size()), u.pad});
                            }
                        }
                    }
                }
            },
            kills);
        ASSERT_GE(reports.size(), kills);
        const auto c = dmdread::read(path, 6, 300);
        ASSERT_EQ(c.error, "");
        const auto file = dmdread::fileBytes(path);
        std::map<uint64_t, const dmdread::Unit*> found;
        for (const auto& u : c.units) {
            const uint64_t key = dmdkit::unitKey(0, u.ch, u.stream, u.secs, u.bi);
            found[key] = &u;
            const auto want = dmdkit::unitBytes(key, u.length);
            // Every unit the reader finds must hold exactly the bytes generated for its key, at
            // its recorded offset.
            ASSERT_TRUE(std::equal(want.begin(), want.end(), file.begin() + u.off));
        }
        // The last ten-second group of each channel and stream may still be in the cache.
        std::map<uint64_t, int> lastGroup;
        for (const auto& r : reports) {
            // The checks take key bits 24 and up as the channel and stream, and bits 6–23 as the
            // second; dividing that second by 10 gives the group.
            const uint64_t stream = r.key >> 24;
            const int group = static_cast<int>((r.key >> 6) & 0x3ffff) / 10;
            lastGroup[stream] = std::max(lastGroup[stream], group);
        }
        size_t checkedUnits = 0;
        for (const auto& r : reports) {
            const int group = static_cast<int>((r.key >> 6) & 0x3ffff) / 10;
            // Units of a stream's last group may be lost with the cache. All earlier reported
            // units must be found at the offset that was reported for them.
            if (group == lastGroup[r.key >> 24])
                continue;
            ++checkedUnits;
            auto it = found.find(r.key);
            ASSERT_NE(it, found.end()) << "reported unit lost";
            EXPECT_EQ(it->second->off, r.off);
        }
        // Each second brings 32 × 2 × 27 = 1728 units. 5000 reports span about three seconds, all
        // in group 0, so nothing is checked. 60000 reports reach about second 34, leaving groups
        // 0–2 to check.
        if (kills > 5000) {
            EXPECT_GT(checkedUnits, 0u);
        }
    }
}

} // namespace
