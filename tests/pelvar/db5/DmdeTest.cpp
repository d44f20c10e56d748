// Version 5 recording databases: what the writer puts in the file, read back by the independent
// reader in DmdReader.cpp.
#include "DmdReader.h"
#include "DmdRoundTrip.h"
#include "DmdTestKit.h"
#include "pelvar/db5/dbe.h"

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>

using dmdkit::TempDir;

namespace {

// Reads n bytes at offset at as a little-endian value, for example bytes 05 01 with n 2 give 261.
// vector::at throws past the end, so a bad offset fails the case instead of reading stray memory.
uint64_t le(const std::vector<uint8_t>& b, uint64_t at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(b.at(at + i)) << (8 * i);
    return v;
}

// Builds a unit with fps 25 and quality 3. Its data points into the caller's vector, which must
// outlive every write of the unit.
dmd_mmd_t unit(int ch, int secs, int bi, const std::vector<uint8_t>& data)
{
    dmd_mmd_t u{};
    u.ch = static_cast<int8_t>(ch);
    u.bi = static_cast<int8_t>(bi);
    u.fps = 25;
    u.quality = 3;
    u.secs = secs;
    u.data = data.data();
    u.length = static_cast<int32_t>(data.size());
    return u;
}

// Per-case fixture holding a temporary directory, the current path, an open handle and a 100-byte
// payload of 0xab. The destructor closes a handle left open when an ASSERT ends a case early.
struct Fixture
{
    TempDir dir;
    std::string path = dir.file("rec.dmd");
    dbe_t* db = nullptr;
    std::vector<uint8_t> data = std::vector<uint8_t>(100, 0xab);

    // Replaces path so that bytes() and fileSize read the file just opened. off is the byte offset
    // at which the container starts.
    dbe_t* open(const std::string& name, int off = 0)
    {
        path = dir.file(name);
        db = dbe_open(path.c_str(), nullptr, off, 0, 0);
        return db;
    }
    void close()
    {
        if (db)
            dbe_close(db);
        // db is cleared so the destructor does not close the handle a second time.
        db = nullptr;
    }
    std::vector<uint8_t> bytes() const { return dmdread::fileBytes(path); }
    ~Fixture() { close(); }
};

// Date record offsets: channel block c at 12 + 200 c; off_dbpg at 3212; num_el at 3220.
constexpr uint64_t kDateHour = 12;

using Case = std::pair<const char*, std::function<void(Fixture&)>>;

// Each case is run with a fresh Fixture under its name as the trace.
const std::vector<Case> kEdges = {
    {"bundle at offset 1000",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("b.exe", 1000));
         const auto b = f.bytes();
         // A new file opened at offset 1000 is 1024 bytes: the 24-byte head written at 1000. The
         // head holds a 4-byte tag, bytes 0 and 5, a 2-byte day count of 0 at +6 and an 8-byte
         // first-date offset of 0 at +8.
         ASSERT_EQ(b.size(), 1024u);
         EXPECT_EQ(le(b, 1000, 4), 0x646d6400u);
         EXPECT_EQ(b[1004], 0x00);
         EXPECT_EQ(b[1005], 0x05);
         EXPECT_EQ(le(b, 1006, 2), 0u);
         EXPECT_EQ(le(b, 1008, 8), 0u);
     }},
    {"dates are chained",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("d.dmd"));
         EXPECT_EQ(dbe_new_date(f.db, 2026, 12, 13), 0);
         const uint64_t first = le(f.bytes(), 8, 8);
         // The first date record follows the head at offset 24, and head offset 8 points to it.
         // dbe_new_date returns the date's index, 0 then 1.
         EXPECT_EQ(first, 24u);
         EXPECT_EQ(dbe_new_date(f.db, 2026, 12, 14), 1);
         const auto b = f.bytes();
         EXPECT_EQ(le(b, 6, 2), 2u);
         // The head's day count at offset 6 becomes 2. The first date's next link at +4 points
         // 3608 bytes on, so a date record is 3608 bytes, and the new record begins with year 2026
         // and has day 14 at +3.
         EXPECT_EQ(le(b, first + 4, 8), first + 3608);
         EXPECT_EQ(le(b, first + 3608, 2), 2026u);
         EXPECT_EQ(b[first + 3608 + 3], 14);
     }},
    {"first unit at 01:02:05 appends second, minute and hour records",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("u.dmd"));
         ASSERT_EQ(dbe_new_date(f.db, 2026, 12, 13), 0);
         const uint64_t p = dmdkit::fileSize(f.path);
         // 3725 seconds is 1 h 2 min 5 s (3600 + 120 + 5).
         const auto u = unit(0, 3725, 0, f.data);
         ASSERT_EQ(dbe_write_mmd(f.db, &u), static_cast<int64_t>(p));
         const auto b = f.bytes();
         // The write returns p, where its 100 data bytes start. After them come a 264-byte second
         // record, a 488-byte minute record and a 488-byte hour record, so the file ends at p +
         // 1340.
         const uint64_t sec = p + 100, min = sec + 264, hour = min + 488;
         ASSERT_EQ(b.size(), hour + 488);
         // Date record at 24, channel 0 block at +12, hour 1 entry at 8 bytes each. The chain then
         // runs hour to minute 2, minute to second 5, and second to data offset p with length 100
         // shifted up 8 bits.
         EXPECT_EQ(le(b, 24 + kDateHour + 8 * 1, 8), hour);
         EXPECT_EQ(le(b, hour + 8 * 2, 8), min);
         EXPECT_EQ(le(b, min + 8 * 5, 8), sec);
         EXPECT_EQ(le(b, sec, 4), p);
         EXPECT_EQ(le(b, sec + 4, 4), 100u << 8);
     }},
    {"a second unit of the same second adds only its data",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("u.dmd"));
         ASSERT_EQ(dbe_new_date(f.db, 2026, 12, 13), 0);
         auto u = unit(0, 3725, 0, f.data);
         ASSERT_GT(dbe_write_mmd(f.db, &u), 0);
         const uint64_t size = dmdkit::fileSize(f.path);
         u.bi = 1;
         // A second unit in the same second with block index 1 appends only its 100 bytes, reusing
         // the existing second, minute and hour records. The write returns the old file end.
         ASSERT_EQ(dbe_write_mmd(f.db, &u), static_cast<int64_t>(size));
         EXPECT_EQ(dmdkit::fileSize(f.path), size + 100);
         const auto c = dmdread::read(f.path, 5, 0);
         ASSERT_EQ(c.error, "");
         ASSERT_EQ(c.units.size(), 2u);
         EXPECT_EQ(c.units[1].off, size);
     }},
    {"sensor event bits at every level",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("e.dmd"));
         ASSERT_EQ(dbe_new_date(f.db, 2026, 12, 13), 0);
         auto u = unit(0, 3725, 0, f.data);
         u.sen = 0x0004;
         ASSERT_GT(dbe_write_mmd(f.db, &u), 0);
         const auto c = dmdread::read(f.path, 5, 0);
         ASSERT_EQ(c.error, "");
         const auto& d = c.dates.at(0);
         // Sensor value 4 marks every level by position within its parent: minute 62 (3725 / 60)
         // gets bit 5 (second 5), hour 1 gets bit 2 (minute 2), the day gets bit 1 (hour 1), and
         // the second keeps 4.
         EXPECT_EQ(d.minuteEvent.at({0, 62}), 1ull << 5);
         EXPECT_EQ(d.hourEvent.at({0, 1}), 1ull << 2);
         EXPECT_EQ(d.dayEvent.at(0), 1ull << 1);
         EXPECT_EQ(d.seconds.at({0, 0, 3725}).sen, 4u);
     }},
    {"format slots",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("s.dmd"));
         ASSERT_EQ(dbe_new_date(f.db, 2026, 12, 13), 0);
         // Four units fall in one second of channel 1. The two 25/3 units share slot 0, while 12/3
         // and 25/5 both land in slot 1, which keeps the last format written. fpsQuality packs fps
         // above quality, so 25/3 is 6403.
         const uint8_t formats[][2] = {{25, 3}, {25, 3}, {12, 3}, {25, 5}};
         for (int i = 0; i < 4; ++i) {
             auto u = unit(1, 100, i, f.data);
             u.fps = formats[i][0];
             u.quality = formats[i][1];
             ASSERT_GT(dbe_write_mmd(f.db, &u), 0);
         }
         const auto c = dmdread::read(f.path, 5, 0);
         ASSERT_EQ(c.units.size(), 4u);
         EXPECT_EQ(c.units[0].slot, 0);
         EXPECT_EQ(c.units[1].slot, 0);
         EXPECT_EQ(c.units[2].slot, 1);
         EXPECT_EQ(c.units[3].slot, 1);
         const auto& s = c.dates[0].seconds.at({1, 0, 100});
         EXPECT_EQ(s.fpsQuality[0], 25 << 8 | 3);
         EXPECT_EQ(s.fpsQuality[1], 25 << 8 | 5);
     }},
    {"item 1025 opens a second page",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("i.dmd"));
         ASSERT_EQ(dbe_new_date(f.db, 2026, 12, 13), 0);
         for (int i = 0; i < 1025; ++i) {
             dmd_item_t it{static_cast<uint8_t>(i % 3), 1, 2, 3, static_cast<uint32_t>(i), 7};
             int out[2] = {-5, -5};
             // The write returns the item's index and fills both out values with it.
             ASSERT_EQ(dbe_write_item(f.db, &it, out), i);
             ASSERT_EQ(out[0], i);
             ASSERT_EQ(out[1], i);
         }
         const auto c = dmdread::read(f.path, 5, 0);
         ASSERT_EQ(c.error, "");
         const auto& d = c.dates[0];
         ASSERT_EQ(d.pageOffsets.size(), 2u);
         const auto b = f.bytes();
         // A page holds 1024 items, so item 1024 opens page 2. A page's first 8 bytes link to the
         // next page, and its three 4-byte counts per type start at +8.
         EXPECT_EQ(le(b, d.pageOffsets[0], 8), d.pageOffsets[1]);
         // Page 2 counts only item 1024, of type 1024 % 3 = 1.
         EXPECT_EQ(le(b, d.pageOffsets[1] + 8, 4), 0u);
         EXPECT_EQ(le(b, d.pageOffsets[1] + 12, 4), 1u);
         EXPECT_EQ(le(b, d.pageOffsets[1] + 16, 4), 0u);
         EXPECT_EQ(d.numEl[0] + d.numEl[1] + d.numEl[2], 1025u);
         ASSERT_EQ(d.items.size(), 1025u);
         EXPECT_EQ(d.items[1024].dur, 1024u);
     }},
    {"channel limits",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("l.dmd"));
         // dbe_set_dvr takes a channel count up to 16, while dbe_set_cam accepts channel indices 0
         // to 15 only.
         EXPECT_EQ(dbe_set_dvr(f.db, 17, "x"), -1);
         EXPECT_EQ(dbe_set_dvr(f.db, 16, "x"), 0);
         EXPECT_EQ(dbe_set_cam(f.db, 16, "x"), -1);
         EXPECT_EQ(dbe_set_cam(f.db, 15, "x"), 0);
         EXPECT_EQ(dbe_set_cam(f.db, -1, "x"), -1);
     }},
    {"closing a bundle with names appends the application record and the head",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("n.exe", 500));
         ASSERT_EQ(dbe_new_date(f.db, 2026, 12, 13), 0);
         ASSERT_EQ(dbe_set_dvr(f.db, 4, "Front desk"), 0);
         ASSERT_EQ(dbe_set_cam(f.db, 3, "Door"), 0);
         ASSERT_EQ(dbe_set_model(f.db, "ZX-16"), 0);
         const uint64_t e = dmdkit::fileSize(f.path);
         f.close();
         // Closing appends the 4616-byte application record at the old end e, then the 24-byte
         // head.
         ASSERT_EQ(dmdkit::fileSize(f.path), e + 4616 + 24);
         const auto c = dmdread::readBundle(f.path, 5);
         ASSERT_EQ(c.error, "");
         EXPECT_EQ(c.offApp, e);
         EXPECT_EQ(c.app.size, 4616u);
         EXPECT_EQ(c.app.numCh, 4u);
         EXPECT_EQ(c.app.dvr, "Front desk");
         EXPECT_EQ(c.app.cam[3], "Door");
         EXPECT_EQ(c.app.model, "ZX-16");
         EXPECT_EQ(c.dates.size(), 1u);
     }},
    {"closing a bundle without channels appends only the head",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("n.exe", 500));
         ASSERT_EQ(dbe_new_date(f.db, 2026, 12, 13), 0);
         const uint64_t e = dmdkit::fileSize(f.path);
         f.close();
         ASSERT_EQ(dmdkit::fileSize(f.path), e + 24);
         const auto c = dmdread::readBundle(f.path, 5);
         ASSERT_EQ(c.error, "");
         // Without names, only the head is appended and offApp stays 0. offDate is 524 because the
         // first date follows the head at 500 + 24.
         EXPECT_EQ(c.offApp, 0u);
         EXPECT_EQ(c.offDate, 524u);
     }},
    {"block index and second refusals",
     [](Fixture& f) {
         ASSERT_TRUE(f.open("r.dmd"));
         ASSERT_EQ(dbe_new_date(f.db, 2026, 12, 13), 0);
         const uint64_t size = dmdkit::fileSize(f.path);
         auto u = unit(0, 10, 32, f.data);
         // Block index 32, second 86400 and channel 16 are each refused, and the file size stays
         // the same.
         EXPECT_EQ(dbe_write_mmd(f.db, &u), -1);
         u = unit(0, 86400, 0, f.data);
         EXPECT_EQ(dbe_write_mmd(f.db, &u), -1);
         u = unit(16, 10, 0, f.data);
         EXPECT_EQ(dbe_write_mmd(f.db, &u), -1);
         EXPECT_EQ(dmdkit::fileSize(f.path), size);
     }},
};

TEST(Dmde, EdgeCases)
{
    for (const Case& c : kEdges) {
        SCOPED_TRACE(c.first);
        Fixture f;
        c.second(f);
    }
}

// Adapts dbe calls to the kit's writer callbacks. Date k becomes 13 + k December 2026, the
// alternate format uses quality 5 instead of 3, and items are written with a null out.
dmdkit::Writer writerOf(dbe_t* db)
{
    dmdkit::Writer w;
    w.newDate = [db](int date) { return dbe_new_date(db, 2026, 12, 13 + date); };
    w.writeUnit = [db](const dmdkit::Planned& p, const uint8_t* data) {
        dmd_mmd_t u{};
        u.ch = static_cast<int8_t>(p.ch);
        u.bi = static_cast<int8_t>(p.bi);
        u.intra = p.intra;
        u.fps = 25;
        u.quality = p.altFormat ? 5 : 3;
        u.sen = p.sen;
        u.md = p.md;
        u.secs = p.secs;
        u.data = data;
        u.length = static_cast<int32_t>(p.length);
        return dbe_write_mmd(db, &u);
    };
    w.writeItem = [db](uint8_t type, uint8_t h, uint8_t m, uint8_t s, uint32_t dur, uint64_t attr) {
        const dmd_item_t it{type, h, m, s, dur, attr};
        return dbe_write_item(db, &it, nullptr);
    };
    return w;
}

const dmdkit::Shape kShape{5, 16, 1, 30, 31, 96};

// Names 16 channels plus the device and model, so that closing appends an application record.
void nameAll(dbe_t* db)
{
    ASSERT_EQ(dbe_set_dvr(db, 16, "Warehouse"), 0);
    for (int ch = 0; ch < 16; ++ch)
        ASSERT_EQ(dbe_set_cam(db, ch, ("Camera " + std::to_string(ch + 1)).c_str()), 0);
    ASSERT_EQ(dbe_set_model(db, "ZR-1600"), 0);
}

void checkNames(const dmdread::Container& c)
{
    ASSERT_TRUE(c.app.present);
    EXPECT_EQ(c.app.numCh, 16u);
    EXPECT_EQ(c.app.dvr, "Warehouse");
    EXPECT_EQ(c.app.cam[15], "Camera 16");
    EXPECT_EQ(c.app.model, "ZR-1600");
}

TEST(Dmde, FullScaleRoundTrip)
{
    TempDir dir;
    const std::string path = dir.file("full.dmd");
    dbe_t* db = dbe_open(path.c_str(), nullptr, 0, 0, 0);
    ASSERT_TRUE(db);
    const auto rec = dmdkit::record(kShape, writerOf(db));
    nameAll(db);
    dbe_close(db);
    const auto c = dmdread::read(path, 5, 0);
    dmdkit::check(kShape, rec, c, dmdread::fileBytes(path));
    checkNames(c);
}

TEST(Dmde, FullScaleRoundTripInBundle)
{
    TempDir dir;
    const std::string path = dir.file("backup.exe");
    const auto player = dmdkit::unitBytes(42, 70001);
    ASSERT_TRUE(dmdkit::writeFile(path, player));
    // The container starts right after the 70001 player bytes. Those bytes must come through
    // closing unchanged.
    dbe_t* db = dbe_open(path.c_str(), nullptr, static_cast<int>(player.size()), 0, 0);
    ASSERT_TRUE(db);
    const auto rec = dmdkit::record(kShape, writerOf(db));
    nameAll(db);
    dbe_close(db);
    const auto file = dmdread::fileBytes(path);
    ASSERT_TRUE(std::equal(player.begin(), player.end(), file.begin()));
    const auto c = dmdread::readBundle(path, 5);
    dmdkit::check(kShape, rec, c, file);
    checkNames(c);
    // The head at the start offset tells the same dates.
    const auto front = dmdread::read(path, 5, player.size());
    EXPECT_EQ(front.offDate, c.offDate);
    EXPECT_EQ(front.numDay, 2);
}

// Writes 1030 items on the second date, which crosses the 1024-item page, plus a unit and a name,
// then reopens. Further writes must continue the last date and page: index 1030, still two pages,
// three units, and the later name replacing the earlier one.
TEST(Dmde, ReopenContinuesLastDateAndPage)
{
    TempDir dir;
    // Extensions count in any letter case.
    for (const char* name : {"again.dmd", "again.exe", "AGAIN2.DMD", "Again2.EXE"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        std::vector<uint8_t> data(50, 1);
        dbe_t* db = dbe_open(path.c_str(), nullptr, 0, 0, 0);
        ASSERT_TRUE(db);
        ASSERT_EQ(dbe_new_date(db, 2026, 12, 13), 0);
        ASSERT_EQ(dbe_new_date(db, 2026, 12, 14), 1);
        for (int i = 0; i < 1030; ++i) {
            const dmd_item_t it{1, 0, 0, 0, static_cast<uint32_t>(i), 0};
            ASSERT_EQ(dbe_write_item(db, &it, nullptr), i);
        }
        auto u = unit(2, 7200, 0, data);
        ASSERT_GT(dbe_write_mmd(db, &u), 0);
        ASSERT_EQ(dbe_set_dvr(db, 1, "A"), 0);
        dbe_close(db);

        db = dbe_open(path.c_str(), nullptr, 0, 0, 0);
        ASSERT_TRUE(db);
        const dmd_item_t it{2, 0, 0, 0, 1030, 0};
        EXPECT_EQ(dbe_write_item(db, &it, nullptr), 1030);
        u = unit(2, 7200, 1, data);
        ASSERT_GT(dbe_write_mmd(db, &u), 0);
        u = unit(3, 7201, 0, data);
        ASSERT_GT(dbe_write_mmd(db, &u), 0);
        ASSERT_EQ(dbe_set_dvr(db, 4, "B"), 0);
        dbe_close(db);

        const std::string n(name);
        // Only all-lower or all-upper extensions are compared, which covers the four names used.
        const bool bundle = n.substr(n.size() - 4) == ".exe" || n.substr(n.size() - 4) == ".EXE";
        const auto c = bundle ? dmdread::readBundle(path, 5) : dmdread::read(path, 5, 0);
        ASSERT_EQ(c.error, "");
        ASSERT_EQ(c.dates.size(), 2u);
        EXPECT_EQ(c.dates[1].items.size(), 1031u);
        EXPECT_EQ(c.dates[1].pageOffsets.size(), 2u);
        EXPECT_EQ(c.dates[1].items[1030].type, 2);
        EXPECT_EQ(c.units.size(), 3u);
        EXPECT_EQ(c.app.dvr, "B");
    }
}

TEST(Dmde, ForeignDmdFileIsNeverOverwritten)
{
    TempDir dir;
    const std::string path = dir.file("notes.dmd");
    const auto before = dmdkit::unitBytes(9, 5000);
    ASSERT_TRUE(dmdkit::writeFile(path, before));
    // A .dmd file that does not hold a matching container is refused and left byte-identical.
    EXPECT_EQ(dbe_open(path.c_str(), nullptr, 0, 0, 0), nullptr);
    EXPECT_EQ(dmdread::fileBytes(path), before);
    // A bundle whose head does not match starts a new container at the offset.
    const std::string exe = dir.file("player.exe");
    ASSERT_EQ(std::rename(path.c_str(), exe.c_str()), 0);
    // The same bytes as a bundle opened at 4000 keep their first 4000 bytes, and a readable
    // container starts at 4000.
    dbe_t* db = dbe_open(exe.c_str(), nullptr, 4000, 0, 0);
    ASSERT_TRUE(db);
    dbe_close(db);
    const auto after = dmdread::fileBytes(exe);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 4000, after.begin()));
    EXPECT_EQ(dmdread::read(exe, 5, 4000).error, "");
}

TEST(Dmde, OversizeUnitIsRefusedBeforeAnythingIsWritten)
{
    Fixture f;
    ASSERT_TRUE(f.open("big.dmd"));
    ASSERT_EQ(dbe_new_date(f.db, 2026, 12, 13), 0);
    std::vector<uint8_t> big(1 << 18);
    const uint64_t size = dmdkit::fileSize(f.path);
    auto u = unit(0, 5, 0, big);
    // 1 << 18 bytes (262144) is refused without writing anything, while 262143 bytes is accepted
    // at the old end.
    EXPECT_EQ(dbe_write_mmd(f.db, &u), -1);
    EXPECT_EQ(dmdkit::fileSize(f.path), size);
    big.resize((1 << 18) - 1);
    u = unit(0, 5, 0, big);
    EXPECT_EQ(dbe_write_mmd(f.db, &u), static_cast<int64_t>(size));
    f.close();
    const auto c = dmdread::read(f.path, 5, 0);
    ASSERT_EQ(c.units.size(), 1u);
    EXPECT_EQ(c.units[0].length, (1u << 18) - 1);
}

// A small closed container: two dates, a few units and items.
std::vector<uint8_t> smallContainer(const TempDir& dir)
{
    const std::string path = dir.file("seed.dmd");
    // Return values go unchecked; callers read offsets out of the returned bytes.
    dbe_t* db = dbe_open(path.c_str(), nullptr, 0, 0, 0);
    std::vector<uint8_t> data(40, 3);
    dbe_new_date(db, 2026, 1, 1);
    dbe_new_date(db, 2026, 1, 2);
    auto u = unit(1, 3725, 0, data);
    dbe_write_mmd(db, &u);
    const dmd_item_t it{1, 0, 0, 0, 1, 0};
    dbe_write_item(db, &it, nullptr);
    dbe_close(db);
    return dmdread::fileBytes(path);
}

// Writes v as 8 little-endian bytes at offset at. vector::at throws past the end.
void put64(std::vector<uint8_t>& b, uint64_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

TEST(Dmde, CraftedContainersFailToOpenPromptly)
{
    TempDir dir;
    const auto good = smallContainer(dir);
    // date0 comes from head offset 8, and date1 from date0's next link at +4.
    const uint64_t date0 = le(good, 8, 8);
    const uint64_t date1 = le(good, date0 + 4, 8);
    ASSERT_NE(date1, 0u);
    // Each craft edits a copy of the good bytes, and every one must make dbe_open fail: a loop
    // back to date0, a date a terabyte out, a date at 4 inside the 24-byte head, a zero day count
    // with a live chain, a page 10 bytes from the end, and 96 counts of 0xffffffff.
    const std::vector<dmdkit::Craft> cases = {
        {"cyclic date chain", [&](auto& b) { put64(b, date1 + 4, date0); }},
        {"date outside the file", [&](auto& b) { put64(b, date0 + 4, 1ull << 40); }},
        {"date inside the head", [&](auto& b) { put64(b, 8, 4); }},
        {"no days but a chain", [&](auto& b) { b[6] = b[7] = 0; }},
        {"page outside the file", [&](auto& b) { put64(b, date1 + 3212, b.size() - 10); }},
        {"counts summing past 32 bits",
         [&](auto& b) {
             for (int t = 0; t < 96; ++t)
                 for (int i = 0; i < 4; ++i)
                     b[date1 + 3220 + 4 * t + i] = 0xff;
         }},
        {"cyclic page chain",
         [&](auto& b) {
             const uint64_t page = le(b, date1 + 3212, 8);
             put64(b, page, page);
             // Setting bytes +0 and +1 to 1 and 8 makes the type-0 count 0x0801, which is 2049
             // items. That needs three pages of 1024, but the first page links to itself.
             b[date1 + 3220 + 1] = 0x08; // 2049 items of type 0: three pages
             b[date1 + 3220] = 1;
         }},
    };
    dmdkit::expectRefused(dir.file("crafted.dmd"), good, cases, [](const std::string& path) {
        auto* db = dbe_open(path.c_str(), nullptr, 0, 0, 0);
        if (db)
            dbe_close(db);
        return db != nullptr;
    });
}

TEST(Dmde, CraftedHourOffsetCannotMoveTheNextWrite)
{
    TempDir dir;
    auto bytes = smallContainer(dir);
    const uint64_t date1 = le(bytes, le(bytes, 8, 8) + 4, 8);
    // Channel 1, hour 1 points a terabyte away.
    put64(bytes, date1 + 12 + 200 * 1 + 8 * 1, 1ull << 40);
    const std::string path = dir.file("far.dmd");
    ASSERT_TRUE(dmdkit::writeFile(path, bytes));
    dbe_t* db = dbe_open(path.c_str(), nullptr, 0, 0, 0);
    ASSERT_TRUE(db);
    std::vector<uint8_t> data(10, 1);
    auto u = unit(1, 3726, 0, data);
    EXPECT_LT(dbe_write_mmd(db, &u), 0);
    // Another channel still records.
    u = unit(2, 3726, 0, data);
    EXPECT_GT(dbe_write_mmd(db, &u), 0);
    dbe_close(db);
    // Growth under 4096 bytes shows nothing was written at the far offset.
    EXPECT_LT(dmdkit::fileSize(path), bytes.size() + 4096);
}

TEST(Dmde, KilledWriterLeavesEveryReportedUnitReadable)
{
    for (size_t kills : {20u, 3000u, 40000u}) {
        SCOPED_TRACE(kills);
        TempDir dir;
        const std::string path = dir.file("killed.dmd");
        // The callback reports each unit's key, offset and length on fd. At least kills reports
        // are gathered before the writer is stopped.
        const auto reports = dmdkit::writeUntilKilled(
            [&](int fd) {
                dbe_t* db = dbe_open(path.c_str(), nullptr, 0, 0, 0);
                if (!db || dbe_new_date(db, 2026, 12, 13) != 0)
                    return;
                for (int secs = 0;; secs = (secs + 1) % 86400) {
                    for (int ch = 0; ch < 16; ++ch) {
                        for (int bi = 0; bi < 27; ++bi) {
                            // Block indices run 0 to 24, then 30 and 31, reaching just below the
                            // limit of 32.
                            const int b = bi < 25 ? bi : bi + 5;
                            const uint64_t key = dmdkit::unitKey(0, ch, 0, secs, b);
                            const auto data =
                                dmdkit::unitBytes(key, dmdkit::plannedLength(key, b == 0));
                            auto u = unit(ch, secs, b, data);
                            u.sen = secs % 5 == 0;
                            const int64_t off = dbe_write_mmd(db, &u);
                            if (off < 0)
                                return;
                            dmdkit::report(fd, {key, static_cast<uint64_t>(off),
                                                static_cast<uint32_t>(data.size()), 0});
                        }
                    }
                }
            },
            kills);
        ASSERT_GE(reports.size(), kills);
        const auto c = dmdread::read(path, 5, 0);
        ASSERT_EQ(c.error, "");
        const auto file = dmdread::fileBytes(path);
        std::map<uint64_t, const dmdread::Unit*> found;
        // Every unit the reader finds must hold exactly the bytes generated from its key, so no
        // entry points at someone else's bytes.
        for (const auto& u : c.units) {
            const uint64_t key = dmdkit::unitKey(0, u.ch, 0, u.secs, u.bi);
            found[key] = &u;
            // No entry points at bytes other than its unit's.
            const auto want = dmdkit::unitBytes(key, u.length);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), file.begin() + u.off));
        }
        // Every reported unit must be found at the offset it was reported at.
        for (const auto& r : reports) {
            auto it = found.find(r.key);
            ASSERT_NE(it, found.end()) << "reported unit lost";
            EXPECT_EQ(it->second->off, r.off);
        }
        // At most one unit beyond the reports may appear: one written but not yet reported when
        // the writer stopped.
        EXPECT_LE(found.size(), reports.size() + 1);
    }
}

} // namespace
