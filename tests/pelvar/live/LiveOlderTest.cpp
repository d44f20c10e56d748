// Live streaming from the 0x55AA recorders: the flow control of the skip value, the wire rules of
// the generation-2 answers on a handle without a connection, and generation 2 end to end against
// the simulated recorder, with generations 1 and 3 refused.

#include "LiveTestKit.h"
#include "SubsetReference.h"
#include "TestModule.h"
#include "ZubraSim.h"

#include "pelvar.h"
#include "pelvar/src/live/live_dvrs.h"
#include "pelvar/src/live/live_older.h"
#include "pelvar/src/live/pelvar_live.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace zux2test;

namespace {

// Tests the live-stream code for the 0x55AA recorders and for "DVRS PACKET1.0". The skip and wire
// functions are called directly on hand-built little-endian buffers, some of them on an Offline
// handle whose fields are set by hand. The Gen2Live and Gen3Live tests instead run whole sessions
// against the simulated recorder: each builds a JSON scenario and starts a Gen2Run handle logged
// in to the simulator's port. Afterwards they compare what the library's callbacks delivered with
// what the simulator logged it sent, matched by frame time in milliseconds of the day. Pictures
// are checked plane by plane against a libavcodec decode of the same fixture, and sound sample by
// sample against an FFmpeg decode made once in a temporary directory.
std::string fixture(const char* name)
{
    return std::string(ZUX2_H264_FIXTURE_DIR) + "/" + name + ".h264";
}

// Checks pred before the deadline on every round, so it returns true as soon as pred holds and
// false only once the deadline has passed with pred still false. Callers wrap it in ASSERT_TRUE so
// that a timeout fails the test instead of hanging it.
template <typename Pred> bool waitUntil(Pred pred, int timeoutMs = 30000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Writes the least significant byte first; for example, 0x01020304 becomes 04 03 02 01, the byte
// order every wire buffer in these tests uses.
void putLe32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putLe16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// One recorded event callback; the time is copied by value, so the record no longer depends on the
// pointer the library passed.
struct Event
{
    int type, index;
    std::string text;
    pelvar_time_t when;
};

class CEvents
{
public:
    // The user pointer is the CEvents given at registration, and a null text is stored as an empty
    // string. The lock is held because take runs on the test thread while events may still be
    // arriving.
    static void callback(void* user, const pelvar_time_t* when, int type, int index,
                         const char* text)
    {
        auto* self = static_cast<CEvents*>(user);
        std::lock_guard<std::mutex> l(self->m_mutex);
        self->m_events.push_back({type, index, text ? text : "", *when});
    }
    // Swapping the vector out returns each event exactly once and leaves the store empty for the
    // next step of a test.
    std::vector<Event> take()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        std::vector<Event> out;
        out.swap(m_events);
        return out;
    }

private:
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

// A handle without a connection, as a generation-2 session after its login.
struct Offline
{
    // The counts of 4 give the status and event code their index ranges, the user "admin" is what
    // the device-log parser requires, and current_date 20261214 supplies the year 2026 that the
    // event times carry.
    Offline()
    {
        h = pelvar_live_new(1, 0);
        l = dl_live_check(h);
        l->ra->num_cam = 4;
        l->ra->num_sensor = 4;
        l->ra->num_audio_in = 4;
        std::strcpy(l->ra->user, "admin");
        l->current_date = 20261214;
        pelvar_live_set_event_cb(h, CEvents::callback, &events);
        // Callbacks go out only while a run is active.
        l->active_run = l->starting_run = 1;
    }
    // The run flags are cleared before the handle is deleted, undoing the state set in the
    // constructor.
    ~Offline()
    {
        l->active_run = l->starting_run = 0;
        pelvar_live_delete(h);
    }
    void* h;
    pelvar_live_t* l;
    CEvents events;
};

} // namespace

// Each case starts from a live_skip_t and one load reading plus the skip the device reported
// applying, then checks skip, changed and low_rate after one step. Skip 5 with load 20 becomes 8
// with changed set. Skip 2 with load 3 only sets low_rate the first time; the next step, with
// low_rate already set, lowers skip to 1 and clears the flag.
TEST(SkipAdaptation, StepsAsTheDeviceLoadSays)
{
    struct Case
    {
        const char* name;
        live_skip_t before;
        int load, applied;
        live_skip_t after;
    };
    // frame_rate, max_fps, skip, changed, low_rate
    const Case cases[] = {
        {"load raises by three", {25, 0, 5, 0, 0}, 20, 5, {25, 0, 8, 1, 0}},
        {"load just at c raises by one", {25, 0, 5, 0, 0}, 5, 5, {25, 0, 6, 1, 0}},
        {"low load first waits", {25, 0, 2, 0, 0}, 3, 2, {25, 0, 2, 0, 1}},
        {"low load then lowers", {25, 0, 2, 0, 1}, 3, 2, {25, 0, 1, 0, 0}},
        {"load above L(2) keeps", {25, 0, 2, 0, 1}, 4, 2, {25, 0, 2, 0, 0}},
        {"L(1) is 4", {25, 0, 1, 0, 1}, 4, 1, {25, 0, 0, 0, 0}},
        {"L(8) is 1, N(8) is 5, no wait above 5", {25, 0, 8, 0, 0}, 1, 8, {25, 0, 5, 0, 0}},
        {"L(25) is 0", {25, 0, 25, 0, 0}, 1, 25, {25, 0, 25, 0, 0}},
        {"N(16) is 15", {25, 0, 16, 0, 0}, 1, 16, {25, 0, 15, 0, 0}},
        {"N(30) is 29", {25, 0, 30, 0, 0}, 0, 30, {25, 0, 29, 0, 0}},
        {"maximum frame rate caps", {25, 5, 0, 0, 0}, 0, 0, {25, 5, 4, 0, 0}},
        {"skip stops at 59", {25, 0, 58, 0, 0}, 100, 58, {25, 0, 59, 1, 0}},
        {"applied skip not the asked one keeps", {25, 0, 3, 0, 1}, 0, 2, {25, 0, 3, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        live_skip_t s = c.before;
        // A usable applied skip always makes the step report that it evaluated.
        EXPECT_TRUE(dl_live_skip_step(s, c.load, c.applied));
        EXPECT_EQ(c.after.skip, s.skip);
        EXPECT_EQ(c.after.changed, s.changed);
        EXPECT_EQ(c.after.low_rate, s.low_rate);
    }
    // An applied skip of -1 would divide by zero: that evaluation is skipped.
    for (int applied : {-1, 60, -32768}) {
        // Applied skips of -1, 60 and -32768 are refused: the step returns false and leaves skip 5
        // and the low_rate flag exactly as they were, even under load 50.
        live_skip_t s{25, 0, 5, 0, 1};
        EXPECT_FALSE(dl_live_skip_step(s, 50, applied));
        EXPECT_EQ(5, s.skip);
        EXPECT_EQ(1, s.low_rate);
    }
}

TEST(Gen2Wire, NalListsAreCheckedAgainstTheirLength)
{
    // The list layout is one count byte, then for each unit a LE32 header word and a LE32 length,
    // then all payloads back to back. count overrides the byte so that a count can disagree with
    // the entries.
    auto list = [](std::vector<std::pair<uint32_t, std::vector<uint8_t>>> units, int count = -1) {
        std::vector<uint8_t> b{static_cast<uint8_t>(count < 0 ? units.size() : count)};
        for (auto& u : units) {
            putLe32(b, u.first);
            putLe32(b, static_cast<uint32_t>(u.second.size()));
        }
        for (auto& u : units)
            b.insert(b.end(), u.second.begin(), u.second.end());
        return b;
    };
    // The capacity of 3 is the limit the "more units than the decoder takes" case exceeds with
    // four units.
    h264_nal_t units[3];
    // In the header word, the low half carries nal_ref_idc and bits 16 and up carry nal_unit_type;
    // 3 | 7 << 16 reads back as idc 3 and type 7.
    const std::vector<uint8_t> good =
        list({{3 | 7 << 16, {1, 2}}, {3 | 8 << 16, {3}}, {3 | 5 << 16, {4, 5, 6}}});
    ASSERT_EQ(3, dl_live_nal_list(good.data(), static_cast<uint32_t>(good.size()), units, 3));
    EXPECT_EQ(3, units[0].nal_ref_idc);
    EXPECT_EQ(7, units[0].nal_unit_type);
    EXPECT_EQ(5, units[2].nal_unit_type);
    EXPECT_EQ(3, units[2].length);
    EXPECT_EQ(4, units[2].payload[0]);
    // Payloads are pointers into the input buffer rather than copies: the last unit's 3 bytes are
    // the buffer's final 3 bytes.
    EXPECT_EQ(good.data() + good.size() - 3, units[2].payload);

    struct Bad
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Byte 21 is the low byte of the third entry's length: the count byte, two 8-byte entries,
    // then the 4-byte header word. Setting it to 4 makes a 3-byte payload claim one byte more than
    // remains.
    std::vector<uint8_t> longer = good;
    longer[1 + 8 * 2 + 4] = 4; // last unit one byte past the list
    // Byte 8 is the top byte of the first entry's length, turning 2 into 0x80000002, so adding the
    // lengths would overflow 32 bits.
    std::vector<uint8_t> huge = good;
    huge[1 + 4 + 3] = 0x80; // first length near 2^31
    const Bad bad[] = {
        {"no units", {0}},
        {"more units than the decoder takes", list({{1, {1}}, {1, {1}}, {1, {1}}, {1, {1}}})},
        {"entries past the end", list({{1, {1}}}, 2)},
        {"unit past the end", longer},
        {"length wrapping", huge},
        {"empty", {}},
    };
    // Every malformed list, including a zero count and an empty buffer, yields -1 rather than a
    // partial count.
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(
            -1, dl_live_nal_list(b.bytes.data(), static_cast<uint32_t>(b.bytes.size()), units, 3));
    }
}

TEST(Gen2Wire, StartAnswersGiveTheirReasons)
{
    struct Case
    {
        int32_t ok, why;
        bool storageCase;
        int reason;
    };
    // The answer is an ok word, then a why word. A nonzero ok gives 0, even -1. With ok 0, why -1
    // gives 73, why -100 gives 74, why -2 gives 49 only when storageCase is set and 58 otherwise,
    // and any other why gives 58.
    const Case cases[] = {{1, 0, true, 0},    {0, -1, true, 73},   {0, -2, true, 49},
                          {0, -2, false, 58}, {0, -100, true, 74}, {0, 5, true, 58},
                          {-1, -1, true, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> b;
        putLe32(b, static_cast<uint32_t>(c.ok));
        putLe32(b, static_cast<uint32_t>(c.why));
        EXPECT_EQ(c.reason, dl_live_start_reason(b.data(), 8, c.storageCase)) << c.why;
    }
    // With no answer bytes at all the reason falls back to 58, the same as an unknown why.
    EXPECT_EQ(58, dl_live_start_reason(nullptr, 0, true));
}

TEST(Gen2Wire, EventListEntriesWithTextsAndTypes)
{
    Offline o;
    std::vector<uint8_t> b;
    // The entry count comes first, then the entries back to back.
    putLe32(b, 4);
    // Each entry has 12 fixed bytes (code, hour, minute, second, then eight zero bytes), a LE32
    // text length and the text. Because entries vary in size, the parser must walk each one's
    // length to find the next.
    auto entry = [&b](uint8_t code, uint8_t h, uint8_t m, uint8_t s, const std::string& text) {
        b.insert(b.end(), {code, h, m, s, 0, 0, 0, 0, 0, 0, 0, 0});
        putLe32(b, static_cast<uint32_t>(text.size()));
        b.insert(b.end(), text.begin(), text.end());
    };
    entry(52, 10, 11, 12, "Door 1"); // the next entry starts 22 bytes on
    entry(17, 1, 2, 3, "");
    entry(66, 4, 5, 6, "");
    entry(90, 7, 8, 9, "");
    dl_live_event_list(o.l, b.data(), static_cast<uint32_t>(b.size()));
    const std::vector<Event> e = o.events.take();
    ASSERT_EQ(4u, e.size());
    // Codes 52, 17, 66 and 90 map to types 3, 1, 4, 0 and indexes 4, 1, 2, 10. The date part of
    // each time comes from current_date, since an entry carries only the time of day.
    EXPECT_EQ(3, e[0].type);
    EXPECT_EQ(4, e[0].index);
    EXPECT_EQ("Door 1", e[0].text);
    EXPECT_EQ(10, e[0].when.hour);
    EXPECT_EQ(12, e[0].when.second);
    EXPECT_EQ(2026, e[0].when.year);
    EXPECT_EQ(1, e[1].type);
    EXPECT_EQ(1, e[1].index);
    EXPECT_EQ(3, e[1].when.second);
    EXPECT_EQ(4, e[2].type);
    EXPECT_EQ(2, e[2].index);
    EXPECT_EQ(0, e[3].type);
    EXPECT_EQ(10, e[3].index);

    // A text running past the answer ends the list there.
    std::vector<uint8_t> cut(b.begin(), b.begin() + 4 + 16 + 3);
    // The cut buffer is 23 bytes: the 4-byte count, the first entry's 16 fixed bytes and only 3 of
    // its 6 text bytes. So even the first entry is dropped, because it is not complete.
    dl_live_event_list(o.l, cut.data(), static_cast<uint32_t>(cut.size()));
    EXPECT_TRUE(o.events.take().empty());
    // Without a date nothing is sent.
    o.l->current_date = 0;
    // current_date 0 means no status answer has supplied a date yet, and the whole list is held
    // back.
    dl_live_event_list(o.l, b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_TRUE(o.events.take().empty());
}

TEST(Gen2Wire, DeviceLogOnlyForAdminTextsKeptInTheirEntry)
{
    // Each log answer holds one 76-byte entry after its LE32 count: hour, minute and second at
    // bytes 6, 8 and 10, a LE16 code at 12, and a 60-byte text field at 16.
    auto logAnswer = [](uint16_t code, const std::string& text, bool terminated) {
        std::vector<uint8_t> b;
        putLe32(b, 1);
        std::vector<uint8_t> e(76, 0);
        e[6] = 13;
        e[8] = 14;
        e[10] = 15;
        e[12] = static_cast<uint8_t>(code);
        e[13] = static_cast<uint8_t>(code >> 8);
        std::memcpy(e.data() + 16, text.data(), std::min<size_t>(text.size(), 60));
        // Filling all 60 text bytes leaves no terminating zero inside the entry.
        if (!terminated)
            std::memset(e.data() + 16, 'x', 60);
        b.insert(b.end(), e.begin(), e.end());
        return b;
    };
    struct Case
    {
        const char* user;
        uint16_t code;
        const char* device;
        bool terminated;
        const char* expected; // null: no event
    };
    const std::string sixty(60, 'x');
    const Case cases[] = {
        {"admin", 80, "boot", true, "DVR Power On(boot)"},
        {"admin", 64, "cam", true, "VideoLoss1(cam)"},
        {"admin", 0x2000, "", true, "Log-In()"},
        {"admin", 80, "", false, nullptr}, // checked below: kept inside the entry
        {"Admin", 80, "boot", true, nullptr},
        {"admin ", 80, "boot", true, nullptr},
    };
    // Code 80 reads "DVR Power On(...)", 64 reads "VideoLoss1(...)", and 0x2000 reads
    // "Log-In(...)", each with the device text inside the parentheses and type 10, index 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + std::to_string(c.code));
        Offline o;
        // The user must equal "admin" exactly: "Admin" and "admin " get no device-log events.
        std::strcpy(o.l->ra->user, c.user);
        const std::vector<uint8_t> b = logAnswer(c.code, c.device, c.terminated);
        dl_live_device_log(o.l, b.data(), static_cast<uint32_t>(b.size()));
        const std::vector<Event> e = o.events.take();
        if (!c.terminated) {
            ASSERT_EQ(1u, e.size());
            // An unterminated text is cut at the 60 bytes of its field, so the next entry's bytes
            // never leak into it.
            EXPECT_EQ("DVR Power On(" + sixty + ")", e[0].text);
            continue;
        }
        if (!c.expected) {
            EXPECT_TRUE(e.empty());
            continue;
        }
        ASSERT_EQ(1u, e.size());
        EXPECT_EQ(10, e[0].type);
        EXPECT_EQ(0, e[0].index);
        EXPECT_EQ(c.expected, e[0].text);
        EXPECT_EQ(13, e[0].when.hour);
        EXPECT_EQ(14, e[0].when.minute);
        EXPECT_EQ(15, e[0].when.second);
    }
    // A count beyond the answer reads only the entries there.
    Offline o;
    std::vector<uint8_t> b = logAnswer(80, "a", true);
    // Setting the count's low byte to 200 makes it claim 200 entries while only one 76-byte entry
    // is present.
    b[0] = 200;
    dl_live_device_log(o.l, b.data(), static_cast<uint32_t>(b.size()));
    EXPECT_EQ(1u, o.events.take().size());
}

TEST(Gen2Wire, StatusAnswersGiveEveryIndexFirstThenChanges)
{
    Offline o;
    // A status answer is six LE32 words: date, time of day in ms, then four bit masks; bit n of a
    // mask stands for index n. A size below 24 truncates the buffer.
    auto report = [&o](uint32_t loss, uint32_t sensor, uint32_t motion, uint32_t five,
                       uint32_t size = 24) {
        std::vector<uint8_t> b;
        for (uint32_t w : {20261215u, 3600000u, loss, sensor, motion, five})
            putLe32(b, w);
        b.resize(size);
        dl_live_status_811c(o.l, b.data(), size);
        return o.events.take();
    };
    // A 23-byte answer is ignored completely: no events, and status_count stays 0.
    EXPECT_TRUE(report(1, 0, 0, 0, 23).empty());
    EXPECT_EQ(0, o.l->status_count);
    // The first full answer reports every index of every type once, so a listener starts from a
    // complete state. Loss bit 1 and sensor bit 0 appear as "1" at e[1] and e[4].
    std::vector<Event> e = report(0b0010, 0b0001, 0, 0);
    // Types 4, 1, 2, 5 in that order, every index: 4 channels, 4 sensors.
    ASSERT_EQ(16u, e.size());
    const int types[] = {4, 1, 2, 5};
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(types[i / 4], e[i].type) << i;
        EXPECT_EQ(static_cast<int>(i % 4), e[i].index) << i;
    }
    EXPECT_EQ("1", e[1].text);
    EXPECT_EQ("1", e[4].text);
    EXPECT_EQ(20261215, o.l->current_date);
    // The same two set bits are also kept per type and index in health_flags, which later answers
    // are compared against.
    EXPECT_EQ(1, o.l->health_flags[0][1]);
    EXPECT_EQ(1, o.l->health_flags[4][0]);
    // Clearing key_wait[2] shows that the new loss on channel 2 sets it again, so that channel
    // waits for a key frame.
    o.l->key_wait[2] = 0;
    // From the second answer on, only changes are reported; here loss bit 2 is the one new bit.
    e = report(0b0110, 0b0001, 0, 0);
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(4, e[0].type);
    EXPECT_EQ(2, e[0].index);
    EXPECT_EQ("1", e[0].text);
    EXPECT_EQ(1, o.l->key_wait[2]);
    EXPECT_TRUE(report(0b0110, 0b0001, 0, 0).empty());
    // Three full answers were counted; the short answer at the start was not.
    EXPECT_EQ(3, o.l->status_count);
}

TEST(Gen2Wire, FramesOutsideTheChannelsOrTheirLengthAreDropped)
{
    Offline o;
    // A generation-2 frame is a 20-byte head (LE16 channel, three LE16 words, LE32 date, LE32
    // time, LE32 length) followed by a one-unit NAL list.
    auto frame = [](int16_t ch, uint32_t lengthField, size_t dataBytes) {
        std::vector<uint8_t> b;
        putLe16(b, static_cast<uint16_t>(ch));
        putLe16(b, 0);
        putLe16(b, 5);
        putLe16(b, 0);
        putLe32(b, 20261214);
        putLe32(b, 1000);
        putLe32(b, lengthField);
        std::vector<uint8_t> data{1};
        putLe32(data, 3 | 5 << 16);
        // The unit's length is what remains after the 9-byte list header, so the list itself is
        // consistent and only the head's length is under test.
        putLe32(data, static_cast<uint32_t>(dataBytes > 9 ? dataBytes - 9 : 0));
        data.resize(dataBytes, 0x42);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    };
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        int keyWait; // channel 0's key-frame wait afterwards
    };
    const Case cases[] = {
        {"channel -1", frame(-1, 20, 20), 0},
        {"channel 4 of 4", frame(4, 20, 20), 0},
        {"channel 31", frame(31, 20, 20), 0},
        {"length past the packet", frame(0, 40, 20), 1},
        {"24-bit length past the packet", frame(0, 0x01000040, 20), 1},
        {"short header", std::vector<uint8_t>(12, 0), 0},
    };
    // Every case returns 0, so the session goes on; only a length past the packet marks channel 0
    // as waiting for a key frame. Out-of-range channels and a short head leave it alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        o.l->key_wait[0] = 0;
        EXPECT_EQ(0, dl_live_gen2_packet(o.l, 0x811D, c.bytes.data(),
                                         static_cast<uint32_t>(c.bytes.size())));
        // For 0x01000040 the low 24 bits still give 0x40, 64 bytes against 20 present, so it is
        // dropped like the plain 40.
        EXPECT_EQ(c.keyWait, o.l->key_wait[0]);
        // No case may open a decoder, because none of these frames is ever decoded.
        for (int n = 0; n < live_limits::kCameras; ++n)
            ASSERT_EQ(nullptr, o.l->slot[n].decoder) << n;
    }
}

// ---- Against the simulated recorder ------------------------------------------------------------

namespace {

// Empty until makeAudio runs; once set, it stops later suites from regenerating the files.
std::string g_ulaw; // µ-law at 6032 Hz made by FFmpeg
std::string g_pcm;  // FFmpeg's pcm_mulaw decode of it, s16le

// Produces a 20-second 700 Hz tone as µ-law at 6032 Hz, then has FFmpeg decode that same file to
// s16le, which becomes the expected output for the library's sound.
void makeAudio()
{
    if (!g_ulaw.empty())
        return;
    char dirTemplate[] = "/tmp/zux2-gen2-XXXXXX";
    ASSERT_TRUE(mkdtemp(dirTemplate));
    const std::string dir = dirTemplate;
    g_ulaw = dir + "/tone.ulaw";
    g_pcm = dir + "/tone.pcm";
    const std::string make = "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=700:sample_rate="
                             "6032 -t 20 -ar 6032 -f mulaw -y " +
                             g_ulaw;
    ASSERT_EQ(0, std::system(make.c_str()));
    const std::string decode =
        "ffmpeg -nostdin -v error -f mulaw -ar 6032 -i " + g_ulaw + " -f s16le -y " + g_pcm;
    ASSERT_EQ(0, std::system(decode.c_str()));
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The device has four channels, the first with PTZ, four audio inputs and user admin/1234. Any
// extra gen2 settings are appended inside the gen2 object, before the final two braces close it
// and the root.
std::string gen2Device(const std::string& model, const std::string& gen2)
{
    return R"({"device": {"protocol": "55aa", "model": ")" + model +
           R"(", "firmware": "1.1.0.0", "users": [{"id": "admin", "password": "1234",
           "rights": 31}], "channels": [{"ptz": "P"}, {}, {}, {}], "audio_in": 4},
           "gen2": {"subset_fixture": ")" +
           fixture("writer_subset_cif") + R"(", "fps": 50, "audio_fixture": ")" + g_ulaw + R"(")" +
           (gen2.empty() ? "" : ", " + gen2) + "}}";
}

struct Gen2Run
{
    // sim is declared first, so it is listening before the handle is given its port. The three
    // callback sinks receive notifications, audio/video calls and events.
    explicit Gen2Run(const std::string& scenario, int multiView = 0) : sim(scenario)
    {
        h = pelvar_live_new(1, multiView);
        l = dl_live_check(h);
        pelvar_set_login(h, "127.0.0.1", sim.port(), "admin", "1234", 3);
        pelvar_set_cb(h, CNotifyLog::callback, &notes);
        pelvar_live_set_av_cb(h, CAvLog::callback, &av);
        pelvar_live_set_event_cb(h, CEvents::callback, &events);
    }
    // The handle is deleted in the destructor body, before the members, so its session ends while
    // the simulator is still alive.
    ~Gen2Run() { pelvar_live_delete(h); }

    // Lines of the simulator's log that carry the key.
    std::vector<std::string> lines(const std::string& key) const
    {
        // The key is matched with its quotes, so "g2split" does not also match "g2split_stop".
        std::vector<std::string> out;
        for (const std::string& line : sim.log())
            if (line.find("\"" + key + "\"") != std::string::npos)
                out.push_back(line);
        return out;
    }

    CZubraSim sim;
    CNotifyLog notes;
    CAvLog av;
    CEvents events;
    void* h = nullptr;
    pelvar_live_t* l = nullptr;
};

class Gen2Live : public ::testing::Test
{
protected:
    // The audio files are made once for the whole suite, before its first test.
    static void SetUpTestSuite() { makeAudio(); }
};

} // namespace

// Four channels, two shown: their pictures equal libavcodec's decode of the same pictures, the
// selected channel's sound equals FFmpeg's, and a stop ends the session cleanly.
TEST_F(Gen2Live, ShownChannelsPicturesAndSoundAsFfmpegDecodesThem)
{
    Gen2Run r(gen2Device("HN-RB4", ""));
    ASSERT_TRUE(r.sim.ok());
    // Mask 0b0101 shows channels 0 and 2 only; the sound is taken from channel 0.
    pelvar_live_show(r.h, 0b0101);
    pelvar_live_audio(r.h, 0);
    ASSERT_EQ(0, pelvar_live_start(r.h));
    ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_CONNECT));
    EXPECT_EQ(0, r.notes.value(CB_PELVAR_CONNECT));
    // The wait ends only once channel 2 has at least 12 pictures and at least 5 sound calls have
    // arrived.
    ASSERT_TRUE(waitUntil([&r] {
        int pictures = 0, sound = 0;
        for (const AvCall& c : r.av.calls()) {
            pictures += c.hasPicture && c.channel == 2;
            sound += c.hasAudio;
        }
        return pictures >= 12 && sound >= 5;
    }));
    EXPECT_EQ(0, pelvar_live_stop(r.h));
    ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_DISCONNECT));
    EXPECT_EQ(0, r.notes.value(CB_PELVAR_DISCONNECT));
    // These are the port values this scenario produces when it gives no ports of its own.
    EXPECT_EQ(7000, r.notes.value(CB_PELVAR_LIVE_PORT1));
    EXPECT_EQ(7001, r.notes.value(CB_PELVAR_LIVE_PORT2));
    EXPECT_EQ(7002, r.notes.value(CB_PELVAR_LIVE_PORT3));

    // Frame time -> picture index of the stream, per channel, from what the device sent.
    std::map<std::pair<int, long long>, int> sent;
    // The device's frame times must be unique per channel, or a delivered picture could not be
    // matched to the picture index it was decoded from.
    for (const std::string& line : r.lines("g2frame"))
        ASSERT_TRUE(sent.emplace(std::pair{static_cast<int>(logNumber(line, "g2frame")),
                                           logNumber(line, "time")},
                                 static_cast<int>(logNumber(line, "picture")))
                        .second)
            << "two frames of one channel with one time: " << line;
    // The subset fixture holds 50 pictures, and the logged picture index selects one of them.
    const std::vector<h264gen::Planes> reference =
        h264gen::subsetReference(fixture("writer_subset_cif"));
    ASSERT_EQ(50u, reference.size());
    const std::vector<uint8_t> pcm = readFile(g_pcm);
    // Frame time -> (offset, size) in the sound fixture.
    std::map<long long, std::pair<size_t, size_t>> audioSent;
    // For sound, the offset and size are in samples of the fixture, matched by frame time.
    for (const std::string& line : r.lines("g2audio"))
        ASSERT_TRUE(audioSent
                        .emplace(logNumber(line, "time"),
                                 std::pair{static_cast<size_t>(logNumber(line, "offset")),
                                           static_cast<size_t>(logNumber(line, "size"))})
                        .second)
            << "two sound frames with one time: " << line;
    int sounds = 0;
    std::map<int, int> pictures;
    for (const AvCall& c : r.av.calls()) {
        // With the default decode mode, calls carry decoded pictures and sound, never encoded
        // frames.
        EXPECT_FALSE(c.hasFrame);
        if (c.hasPicture) {
            ASSERT_TRUE(c.channel == 0 || c.channel == 2) << c.channel;
            // Milliseconds of the day, the unit the simulator logs; for example, 01:00:00.250
            // gives 3600250.
            const int t = ((c.time.hour * 60 + c.time.minute) * 60 + c.time.second) * 1000 +
                          c.time.millisecond;
            auto it = sent.find({c.channel, t});
            ASSERT_NE(sent.end(), it);
            const h264gen::Planes& ref = reference[static_cast<size_t>(it->second)];
            ASSERT_EQ(ref.width, c.width);
            ASSERT_EQ(ref.height, c.height);
            EXPECT_TRUE(ref.y == c.y && ref.u == c.u && ref.v == c.v) << it->second;
            ++pictures[c.channel];
        }
        if (c.hasAudio) {
            EXPECT_EQ(0, c.channel);
            EXPECT_EQ(6032, c.audio.rate);
            const int t = ((c.time.hour * 60 + c.time.minute) * 60 + c.time.second) * 1000 +
                          c.time.millisecond;
            auto it = audioSent.find(t);
            ASSERT_NE(audioSent.end(), it);
            const auto [offset, size] = it->second;
            ASSERT_EQ(size, c.samples.size());
            // Each s16le sample takes two bytes, so sample offset 100 starts at byte 200 of the
            // decoded file.
            ASSERT_LE(2 * (offset + size), pcm.size());
            EXPECT_EQ(0, std::memcmp(pcm.data() + 2 * offset, c.samples.data(), 2 * size));
            ++sounds;
        }
    }
    EXPECT_GE(sounds, 5);
    EXPECT_GE(pictures[0], 1);
    EXPECT_GE(pictures[2], 12);
}

// The two forms of the port answer.
TEST_F(Gen2Live, PortsFromTheAnswerOrTheDevicePage)
{
    struct Case
    {
        const char* gen2;
        int64_t port1, port2, port3;
    };
    // The explicit port list is used as given. With short_ports, the device page's two numbers
    // fill the first two ports from last to first (9321 and 8000 from "8123, 9321" here, the first
    // number left out), and port 3 is 80. A page with no numbers gives 8000, 8000, 80.
    const Case cases[] = {
        {R"("ports": [81, 82, 83])", 81, 82, 83},
        {R"("short_ports": true, "page": "x=location.host, 8123, 9321;")", 9321, 8000, 80},
        {R"("short_ports": true, "page": "nothing here")", 8000, 8000, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gen2);
        Gen2Run r(gen2Device("HN-RB4", c.gen2));
        ASSERT_EQ(0, pelvar_live_start(r.h));
        // PORT3 is waited for because all three port values must be present before they are
        // compared.
        ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_LIVE_PORT3));
        EXPECT_EQ(c.port1, r.notes.value(CB_PELVAR_LIVE_PORT1));
        EXPECT_EQ(c.port2, r.notes.value(CB_PELVAR_LIVE_PORT2));
        EXPECT_EQ(c.port3, r.notes.value(CB_PELVAR_LIVE_PORT3));
        EXPECT_EQ(0, pelvar_live_stop(r.h));
    }
}

// Refused starts: after CONNECT 0, the reason and DISCONNECT -1.
TEST_F(Gen2Live, RefusedStartsGiveTheirReasons)
{
    struct Case
    {
        std::string scenario;
        int reason;
        const char* text;
    };
    // The generation-1 device identifies itself by its version text alone and is refused with
    // reason 77.
    const std::string gen1 =
        R"({"device": {"protocol": "55aa", "model": "HN-Q8", "version_text": "HNQ V#1.3.8.0",
            "users": [{"id": "admin", "password": "1234", "rights": 31}]}})";
    // The generation-3 model with cameras is refused with reason 72.
    const std::string gen3 =
        R"({"device": {"protocol": "55aa", "model": "ZOVR4", "firmware": "2.0.3.1",
            "users": [{"id": "admin", "password": "1234", "rights": 31}]},
            "gen2": {"ports": [1, 2, 3]}})";
    const Case cases[] = {
        {gen2Device("HN-RB4", R"("start_result": -1)"), 73, "ALL Network Channel used!!"},
        {gen2Device("HN-RB4", R"("start_result": -2)"), 49, "DVR Storage is not initialized!!"},
        {gen2Device("HN-RB4", R"("start_result": -100)"), 74, "Network Port Mismatched!!"},
        {gen2Device("HN-RB4", R"("start_result": 3)"), 58, "Disconnected by DVR!!"},
        {gen1, 77, "MPEG4 Decoder Open Failed!!"},
        {gen3, 72, "H.264 Decoder Open Failed!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Gen2Run r(c.scenario);
        ASSERT_EQ(0, pelvar_live_start(r.h));
        ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_DISCONNECT));
        const auto calls = r.notes.calls();
        // The login itself succeeds, so CONNECT 0 comes first and the refusal follows as
        // DISCONNECT -1.
        EXPECT_EQ(std::make_pair(int32_t(CB_PELVAR_CONNECT), int64_t(0)), calls.front());
        EXPECT_EQ(std::make_pair(int32_t(CB_PELVAR_DISCONNECT), int64_t(-1)), calls.back());
        char text[256] = {};
        EXPECT_EQ(c.reason, pelvar_get_reason(r.h, text, sizeof text));
        EXPECT_STREQ(c.text, text);
        pelvar_live_stop(r.h);
    }
}

// A device under load: the skip rises within a few evaluations, the next status request carries
// it with its changed flag, and the device sends one picture in skip + 1.
TEST_F(Gen2Live, LoadRaisesTheSkipAndTheDeviceSendsFewerFrames)
{
    // A constant load of 60 from the start drives the skip up; the frame rate of 30 and the
    // starting skip of 5 are as the comment below states.
    Gen2Run r(gen2Device("HN-RB4", R"("load": [{"after_ms": 0, "value": 60}])"));
    pelvar_live_show(r.h, 0b0001);
    ASSERT_EQ(0, pelvar_live_start(r.h));
    // The first evaluation is due more than 4 s after the start.
    ASSERT_TRUE(waitUntil(
        [&r] {
            // skip_word is 65536 plus the skip, with the changed flag at 65536; anything above
            // 65541 means a raised skip was sent.
            for (const std::string& line : r.lines("g2status"))
                if (logNumber(line, "skip_word") > 65536 + 5)
                    return true;
            return false;
        },
        60000));
    long long raised = 0;
    for (const std::string& line : r.lines("g2status"))
        if (logNumber(line, "skip_word") > 65536 + 5) {
            raised = logNumber(line, "skip_word") - 65536;
            break;
        }
    // Frame rate 30 (the simulated device is 60 Hz), skip 5, load 60: 5 + 3.
    EXPECT_EQ(8, raised);
    // At least three frames must be logged with skip 8, so the pairs checked below exist.
    ASSERT_TRUE(waitUntil([&r] {
        int n = 0;
        for (const std::string& line : r.lines("g2frame"))
            n += logNumber(line, "skip") == 8;
        return n >= 3;
    }));
    pelvar_live_stop(r.h);
    // One tick in skip + 1 carries a picture, the pictures still in stream order.
    long long previousTick = -1;
    // previous is -1 unless the last line had skip 8, so only two consecutive skip-8 frames are
    // compared.
    int previous = -1;
    int checked = 0;
    for (const std::string& line : r.lines("g2frame")) {
        const int picture = static_cast<int>(logNumber(line, "picture"));
        const long long tick = logNumber(line, "tick");
        if (logNumber(line, "skip") == 8 && previous >= 0) {
            // With skip 8 the device sends one tick in 9, and the picture indexes still advance by
            // one, wrapping at the fixture's 50.
            EXPECT_EQ(9, tick - previousTick);
            EXPECT_EQ((previous + 1) % 50, picture);
            ++checked;
        }
        previous = logNumber(line, "skip") == 8 ? picture : -1;
        previousTick = tick;
    }
    EXPECT_GE(checked, 2);
}

// The old protocol: every frame is answered with the next request, pictures come as the current
// channel's, PTZ goes to the current channel, and the keep-alive's answers become events.
TEST_F(Gen2Live, OldProtocolAnswersEveryFrameAndSendsPtzToTheCurrentChannel)
{
    std::string scenario = gen2Device("HN-RB4", R"("event_list": [
        {"code": 52, "time": [10, 11, 12], "text": "Door 1"}, {"code": 17, "time": [1, 2, 3]}],
        "device_log": [{"code": 80, "time": [13, 14, 15], "text": "boot"}])");
    // Firmware before 1.0.1.0: the variant logs in without client type, on the old protocol.
    scenario.replace(scenario.find("1.1.0.0"), 7, "1.0.0.9");
    Gen2Run r(scenario);
    ASSERT_TRUE(r.sim.ok());
    ASSERT_EQ(0, pelvar_live_start(r.h));
    ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_CONNECT));
    ASSERT_EQ(0, r.notes.value(CB_PELVAR_CONNECT));
    ASSERT_EQ(0, r.l->ra->has_rights);
    // Twelve calls are waited for, because the reference comparison below needs at least that many
    // pictures.
    ASSERT_TRUE(r.av.waitCount(12, 30000));
    EXPECT_EQ(0, pelvar_live_ptz(r.h, 5, 3, 7));
    EXPECT_EQ(0, pelvar_live_ptz(r.h, 100, 2, 0));
    ASSERT_TRUE(waitUntil([&r] { return r.lines("ptz").size() >= 2; }));
    ASSERT_TRUE(waitUntil([&r] { return r.lines("g2list").size() >= 2; }));
    EXPECT_EQ(0, pelvar_live_stop(r.h));
    ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_DISCONNECT));
    EXPECT_EQ(0, r.notes.value(CB_PELVAR_DISCONNECT));

    const std::vector<std::string> ptz = r.lines("ptz");
    ASSERT_EQ(2u, ptz.size());
    // The first PTZ request is logged as command 0x1011 with words 0, 5 and 7, the second as
    // 0x1012.
    EXPECT_EQ(0x1011, logNumber(ptz[0], "ptz"));
    EXPECT_NE(std::string::npos, ptz[0].find("\"words\": [0, 5, 7]")) << ptz[0];
    EXPECT_EQ(0x1012, logNumber(ptz[1], "ptz"));

    // The two requests of the start, then one for every frame the device sent.
    const size_t asks = r.lines("g2ask").size();
    const size_t frames = r.lines("g2frame").size();
    // Between frames and frames + 2 requests, because each frame is answered and the start adds
    // two requests of its own.
    EXPECT_GE(asks, frames);
    EXPECT_LE(asks, frames + 2);

    const std::vector<h264gen::Planes> reference =
        h264gen::subsetReference(fixture("writer_subset_cif"));
    int pictures = 0;
    for (const AvCall& c : r.av.calls()) {
        ASSERT_TRUE(c.hasPicture);
        EXPECT_EQ(0, c.channel);
        ++pictures;
    }
    // Pictures follow the stream from its first key picture (every tenth) on.
    const std::vector<AvCall> calls = r.av.calls();
    // A single channel is shown, so the frame time alone identifies each picture.
    std::map<long long, int> sent;
    for (const std::string& line : r.lines("g2frame"))
        sent[logNumber(line, "time")] = static_cast<int>(logNumber(line, "picture"));
    for (const AvCall& c : calls) {
        const int t =
            ((c.time.hour * 60 + c.time.minute) * 60 + c.time.second) * 1000 + c.time.millisecond;
        ASSERT_EQ(1u, sent.count(t));
        const h264gen::Planes& ref = reference[static_cast<size_t>(sent[t])];
        EXPECT_TRUE(ref.y == c.y && ref.u == c.u && ref.v == c.v) << sent[t];
    }
    EXPECT_GE(pictures, 12);

    const std::vector<Event> events = r.events.take();
    std::vector<std::tuple<int, int, std::string>> got;
    for (const Event& e : events)
        got.emplace_back(e.type, e.index, e.text);
    // The two event-list entries and the power-on log entry arrive in the order the device
    // answered them, with the types and indexes of the offline tests.
    const std::vector<std::tuple<int, int, std::string>> expected{
        {3, 4, "Door 1"}, {1, 1, ""}, {10, 0, "DVR Power On(boot)"}};
    EXPECT_EQ(expected, got);
}

// A broken stream ends the session once with -1; a stop while the recorder says nothing still
// ends it cleanly within the stop's wait.
TEST_F(Gen2Live, BrokenStreamsEndOnceAndASilentRecorderStillStops)
{
    struct Case
    {
        const char* fault;
        int64_t disconnect; // after the stop for the silent recorder, by itself otherwise
    };
    // Three faults in the frame stream end the session on their own with -1. Silence on 0x811C
    // needs the stop, which then ends cleanly with 0.
    const Case cases[] = {
        {R"({"command": "0x811D", "kind": "close_mid_packet", "times": 1})", -1},
        {R"({"command": "0x811D", "kind": "short_payload", "times": 1})", -1},
        {R"({"command": "0x811D", "kind": "oversize_length", "times": 1})", -1},
        {R"({"command": "0x811C", "kind": "silence", "times": 1})", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::string scenario = gen2Device("HN-RB4", "");
        // The faults array is inserted before the root's closing brace, so it sits beside the gen2
        // object rather than inside it.
        scenario.insert(scenario.size() - 1, std::string(R"(, "faults": [)") + c.fault + "]");
        Gen2Run r(scenario);
        ASSERT_TRUE(r.sim.ok());
        ASSERT_EQ(0, pelvar_live_start(r.h));
        ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_CONNECT));
        ASSERT_EQ(0, r.notes.value(CB_PELVAR_CONNECT));
        if (c.disconnect == 0) {
            // The stop is issued only once the simulator logs that the fault is in effect, so it
            // really meets a silent recorder.
            ASSERT_TRUE(waitUntil([&r] { return !r.lines("fault").empty(); }));
            EXPECT_EQ(0, pelvar_live_stop(r.h));
        }
        ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_DISCONNECT));
        // A second stop after the disconnect must not send another DISCONNECT notification.
        pelvar_live_stop(r.h);
        EXPECT_EQ(1, r.notes.count(CB_PELVAR_DISCONNECT));
        EXPECT_EQ(c.disconnect, r.notes.value(CB_PELVAR_DISCONNECT));
    }
}

// ---- Generation 3 without cameras: sound only ---------------------------------------------------

namespace {

// Empty until makeG726 runs; that guard makes the file once per process.
std::string g_g726; // G.726 24 kbit/s little-endian at 8000 Hz made by FFmpeg

// 24 kbit/s at 8000 Hz is 3 bits per sample, which is why the decode below uses a code size of 3.
void makeG726()
{
    if (!g_g726.empty())
        return;
    char dirTemplate[] = "/tmp/zux2-gen3-XXXXXX";
    ASSERT_TRUE(mkdtemp(dirTemplate));
    const std::string dir = dirTemplate;
    g_g726 = dir + "/tone.g726";
    const std::string make = "ffmpeg -nostdin -v error -f lavfi -i sine=frequency=450:sample_rate="
                             "8000 -t 20 -ac 1 -c:a adpcm_g726le -b:a 24k -f g726le -y " +
                             g_g726;
    ASSERT_EQ(0, std::system(make.c_str()));
}

} // namespace

// The sound of the selected input decodes as FFmpeg decodes G.726 at 3 bits; talk and alarm
// requests go out as the device reads them; the backup player is refused; a picture ends it.
TEST(Gen3Live, SoundOnlyAsFfmpegDecodesItAndAPictureEndsIt)
{
    makeG726();
    // A generation-3 model with no cameras, sound sent in 240-byte pieces, and a device that
    // answers the alarm request with a picture.
    const std::string scenario =
        R"({"device": {"protocol": "55aa", "model": "ZOVR0", "firmware": "2.0.3.1",
            "users": [{"id": "admin", "password": "1234", "rights": 31}]},
            "gen2": {"audio_fixture": ")" +
        g_g726 + R"(", "audio_chunk": 240, "fps": 25, "ports": [1, 2, 3]},
            "gen3": {"video_on_alarm": true}})";
    Gen2Run r(scenario);
    ASSERT_TRUE(r.sim.ok());
    // Audio input 1 is selected, and every sound call must carry channel 1.
    pelvar_live_audio(r.h, 1);
    ASSERT_EQ(0, pelvar_live_start(r.h));
    ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_CONNECT));
    ASSERT_EQ(0, r.notes.value(CB_PELVAR_CONNECT));
    ASSERT_TRUE(r.av.waitCount(8, 30000));
    EXPECT_EQ(0, pelvar_live_send_sound(r.h, 0));
    // The call itself returns 0; the refusal then arrives as a REASON notification of -1 with
    // reason 65.
    ASSERT_EQ(0, pelvar_live_download_backup_player(r.h, "/tmp/zux2-no-player.exe"));
    ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_REASON));
    EXPECT_EQ(-1, r.notes.value(CB_PELVAR_REASON));
    EXPECT_EQ(65, pelvar_get_reason(r.h, nullptr, 0));
    ASSERT_TRUE(waitUntil([&r] { return !r.lines("g3talk").empty(); }));
    // Live recording starts and ends on these devices.
    char recDir[] = "/tmp/zux2-gen3rec-XXXXXX";
    ASSERT_TRUE(mkdtemp(recDir));
    ASSERT_EQ(0, pelvar_live_set_backup_name(r.h, "", recDir));
    // The backup name is empty and the directory is the temporary one; start and stop each report
    // 0 through their own notification.
    ASSERT_EQ(0, pelvar_live_start_backup(r.h, 1));
    ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_LIVE_BACKUP_START));
    EXPECT_EQ(0, r.notes.value(CB_PELVAR_LIVE_BACKUP_START));
    ASSERT_EQ(0, pelvar_live_stop_backup(r.h));
    ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_LIVE_BACKUP_STOP));
    EXPECT_EQ(0, r.notes.value(CB_PELVAR_LIVE_BACKUP_STOP));
    // The 8-byte payload logged below is these two arguments as LE32 values: 5, then 1.
    ASSERT_EQ(0, pelvar_live_alarm(r.h, 5, 1));
    // The device answers the alarm request with a picture, which this library cannot show.
    ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_DISCONNECT));
    EXPECT_EQ(-1, r.notes.value(CB_PELVAR_DISCONNECT));
    pelvar_live_stop(r.h);
    EXPECT_EQ(1, r.notes.count(CB_PELVAR_DISCONNECT));

    // Byte for byte: an empty 0x8210, and 0x100C with the output and state masks.
    bool talk = false, alarm = false;
    // Only log lines with a framing field are wire commands, so simulator lines that merely
    // mention a command number are skipped.
    for (const std::string& line : r.sim.log()) {
        if (logNumber(line, "command") == 0x8210) {
            talk = true;
            EXPECT_NE(std::string::npos, line.find(R"("framing": "55aa")")) << line;
            EXPECT_EQ(0, logNumber(line, "length"));
        }
        if (logNumber(line, "command") == 0x100C && line.find("\"framing\"") != std::string::npos) {
            alarm = true;
            EXPECT_EQ(8, logNumber(line, "length"));
            EXPECT_NE(std::string::npos, line.find(R"("payload": "0500000001000000")")) << line;
        }
    }
    EXPECT_TRUE(talk);
    EXPECT_TRUE(alarm);

    std::map<long long, std::pair<size_t, size_t>> sent; // time -> (offset, size) in the fixture
    for (const std::string& line : r.lines("g2audio")) {
        // Every sound piece the device sent belongs to input 1, the selected one.
        EXPECT_EQ(1, logNumber(line, "g2audio"));
        sent[logNumber(line, "time")] = {static_cast<size_t>(logNumber(line, "offset")),
                                         static_cast<size_t>(logNumber(line, "size"))};
    }
    // Sound sent while the start waited for its answers is not decoded: FFmpeg decodes the
    // fixture from the first piece the library decoded on, both from the decoder's reset state.
    const std::vector<AvCall> calls = r.av.calls();
    ASSERT_FALSE(calls.empty());
    const auto offsetOf = [&sent](const AvCall& c) {
        const int t =
            ((c.time.hour * 60 + c.time.minute) * 60 + c.time.second) * 1000 + c.time.millisecond;
        auto it = sent.find(t);
        return it == sent.end() ? std::pair<size_t, size_t>{SIZE_MAX, 0} : it->second;
    };
    // The first delivered sound sets the base: the fixture is decoded from that byte on, so both
    // decoders start from the same reset state.
    const size_t base = offsetOf(calls.front()).first;
    ASSERT_NE(SIZE_MAX, base);
    const std::vector<uint8_t> g726 = readFile(g_g726);
    ASSERT_LT(base, g726.size());
    const std::string tail = g_g726 + ".tail", tailPcm = g_g726 + ".tail.pcm";
    {
        std::ofstream out(tail, std::ios::binary);
        out.write(reinterpret_cast<const char*>(g726.data() + base),
                  static_cast<std::streamsize>(g726.size() - base));
    }
    // The tail is decoded as little-endian G.726 with 3-bit codes at 8000 Hz, matching how the
    // fixture was made.
    const std::string decode = "ffmpeg -nostdin -v error -f g726le -code_size 3 -sample_rate 8000 "
                               "-i " +
                               tail + " -f s16le -y " + tailPcm;
    ASSERT_EQ(0, std::system(decode.c_str()));
    const std::vector<uint8_t> pcm = readFile(tailPcm);
    int sounds = 0;
    for (const AvCall& c : calls) {
        ASSERT_TRUE(c.hasAudio);
        EXPECT_EQ(1, c.channel);
        EXPECT_EQ(8000, c.audio.rate);
        const auto [offset, size] = offsetOf(c);
        ASSERT_NE(SIZE_MAX, offset);
        // Three bytes carry eight samples.
        const size_t first = (offset - base) * 8 / 3;
        // For example, a piece 240 bytes from base with size 240 starts at sample 640 and holds
        // 640 samples.
        const size_t count = size * 8 / 3;
        ASSERT_EQ(count, c.samples.size());
        ASSERT_LE(2 * (first + count), pcm.size());
        EXPECT_EQ(0, std::memcmp(pcm.data() + 2 * first, c.samples.data(), 2 * count)) << offset;
        ++sounds;
    }
    EXPECT_GE(sounds, 8);
    char text[256] = {};
    // The picture that ended the session leaves reason 72 behind.
    EXPECT_EQ(72, pelvar_get_reason(r.h, text, sizeof text));
}

TEST(Gen3Wire, SoundOfTheSelectedInputOnlyAndPicturesEndTheLoop)
{
    Offline o;
    o.l->ra->gen = 3;
    o.l->ra->num_cam = 0;
    o.l->audio_channel = 2;
    // A generation-3 head is 20 bytes: LE16 channel, LE16 audio flag, two LE16 zeros, LE32 date,
    // LE32 time and LE32 length, then the data.
    auto frame = [](int ch, int audioFlag, uint32_t length, size_t data) {
        std::vector<uint8_t> b;
        putLe16(b, static_cast<uint16_t>(ch));
        putLe16(b, static_cast<uint16_t>(audioFlag));
        putLe16(b, 0);
        putLe16(b, 0);
        putLe32(b, 20261214);
        putLe32(b, 1000);
        putLe32(b, length);
        b.resize(b.size() + data, 0x55);
        return b;
    };
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        int result;
    };
    const Case cases[] = {
        {"sound of the selected input", frame(2, 1, 30, 30), 0},
        {"sound of another input", frame(1, 1, 30, 30), 0},
        {"sound longer than the packet", frame(2, 1, 31, 30), 0},
        {"empty picture is ignored", frame(0, 0, 0, 0), 0},
        {"a picture", frame(0, 0, 9, 9), -1},
        {"short head", std::vector<uint8_t>(19, 0), 0},
    };
    // Sound from an unselected input, sound whose length runs past the packet, an empty picture
    // and a 19-byte head all return 0; only a picture with data returns -1 and ends the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, dl_live_gen3_packet(o.l, 0x811D, c.bytes.data(),
                                                static_cast<uint32_t>(c.bytes.size())));
    }
    // Status answers are those of generation 2.
    std::vector<uint8_t> status;
    for (uint32_t w : {20261215u, 1000u, 0u, 0u, 0u, 0u})
        putLe32(status, w);
    // A status answer returns 1 rather than 0 and updates current_date just as it does in
    // generation 2.
    EXPECT_EQ(
        1, dl_live_gen3_packet(o.l, 0x811C, status.data(), static_cast<uint32_t>(status.size())));
    EXPECT_EQ(20261215, o.l->current_date);
}

// ---- Generation 2 split screen ------------------------------------------------------------------

// The device's composed picture comes as channel -1, decoded as libavcodec decodes it; a new
// split stops the device, starts it on the new split and asks for frames again.
TEST_F(Gen2Live, SplitScreenPicturesAndANewSplit)
{
    // The second argument turns on split-screen mode for the handle.
    Gen2Run r(gen2Device("HN-RB4", ""), 1);
    ASSERT_TRUE(r.sim.ok());
    // The first split is logged as [4, 0, 4] with a 12-byte request.
    ASSERT_EQ(0, pelvar_live_multi_view(r.h, 4, 0));
    ASSERT_EQ(0, pelvar_live_start(r.h));
    ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_CONNECT));
    ASSERT_EQ(0, r.notes.value(CB_PELVAR_CONNECT));
    ASSERT_TRUE(r.av.waitCount(6, 30000));
    ASSERT_EQ(0, pelvar_live_multi_view(r.h, 1, 2));
    // Waiting until the simulator logs composed frames of split 2 shows that the device has moved
    // to the new split.
    ASSERT_TRUE(waitUntil([&r] {
        for (const std::string& line : r.lines("g2mframe"))
            if (logNumber(line, "g2mframe") == 2)
                return true;
        return false;
    }));
    // Three more pictures after the switch show that decoding continues on the new split.
    const size_t before = r.av.count();
    ASSERT_TRUE(r.av.waitCount(before + 3, 30000));
    EXPECT_EQ(0, pelvar_live_stop(r.h));
    ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_DISCONNECT));
    EXPECT_EQ(0, r.notes.value(CB_PELVAR_DISCONNECT));

    // The start: 0x8110 of 12 bytes with the split, then frame requests with the start flag.
    const std::vector<std::string> splits = r.lines("g2split");
    ASSERT_EQ(2u, splits.size());
    EXPECT_NE(std::string::npos, splits[0].find(R"("g2split": [4, 0, 4], "length": 12)"))
        << splits[0];
    // The new split: 0x8111, the 20-byte 0x8110, then two requests without the flag.
    std::vector<std::string> order;
    // Each relevant log line is reduced to one token (stop, splitN with its length, or askN with
    // its changed value), so the sequence can be compared in order.
    for (const std::string& line : r.sim.log()) {
        if (line.find("\"g2split_stop\"") != std::string::npos)
            order.push_back("stop");
        else if (line.find("\"g2split\"") != std::string::npos)
            order.push_back("split" + std::to_string(logNumber(line, "length")));
        else if (line.find("\"g2mask\"") != std::string::npos)
            order.push_back("ask" + std::to_string(logNumber(line, "changed")));
    }
    auto stop = std::find(order.begin(), order.end(), "stop");
    ASSERT_NE(order.end(), stop);
    // At least three tokens must follow the stop, so that stop[1] to stop[3] exist.
    ASSERT_GE(order.end() - stop, 4);
    EXPECT_EQ("split20", stop[1]);
    EXPECT_EQ("ask0", stop[2]);
    EXPECT_EQ("ask0", stop[3]);
    EXPECT_NE(std::string::npos, splits[1].find(R"("g2split": [1, 2, 4], "length": 20)"))
        << splits[1];
    // order[0] is the start's split, so the next two tokens are the first frame requests, both
    // carrying the flag.
    EXPECT_EQ("ask1", order[1]);
    EXPECT_EQ("ask1", order[2]);

    std::map<long long, int> sent;
    for (const std::string& line : r.lines("g2mframe"))
        sent[logNumber(line, "time")] = static_cast<int>(logNumber(line, "picture"));
    const std::vector<h264gen::Planes> reference =
        h264gen::subsetReference(fixture("writer_subset_cif"));
    int pictures = 0;
    for (const AvCall& c : r.av.calls()) {
        ASSERT_TRUE(c.hasPicture);
        // Composed pictures are not tied to one camera, so they arrive on channel -1.
        EXPECT_EQ(-1, c.channel);
        const int t =
            ((c.time.hour * 60 + c.time.minute) * 60 + c.time.second) * 1000 + c.time.millisecond;
        ASSERT_EQ(1u, sent.count(t)) << t;
        const h264gen::Planes& ref = reference[static_cast<size_t>(sent[t])];
        EXPECT_TRUE(ref.y == c.y && ref.u == c.u && ref.v == c.v) << sent[t];
        ++pictures;
    }
    EXPECT_GE(pictures, 9);
}

TEST_F(Gen2Live, SplitScreenStartRefusedWithoutTheStorageCase)
{
    // In split-screen mode a start result of -2 gives reason 58, not 49, matching the start-reason
    // case where storageCase is false.
    Gen2Run r(gen2Device("HN-RB4", R"("start_result": -2)"), 1);
    ASSERT_EQ(0, pelvar_live_start(r.h));
    ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_DISCONNECT));
    EXPECT_EQ(-1, r.notes.value(CB_PELVAR_DISCONNECT));
    char text[256] = {};
    EXPECT_EQ(58, pelvar_get_reason(r.h, text, sizeof text));
    EXPECT_STREQ("Disconnected by DVR!!", text);
    pelvar_live_stop(r.h);
}

// ---- "DVRS PACKET1.0" ---------------------------------------------------------------------------

namespace {

// A frame packet: the 28-byte head, the frame head and the data.
struct DvrsFrame
{
    // Code 16 comes out as channel 0 and 17 as channel 1; out of range, 18, 15 and 0 are refused.
    int channelCode = 16;
    bool key = true;
    // The size is given in macroblocks of 16 pixels: 22 by 18 gives 352 by 288, and the canned
    // parameter sets are looked up by these two values.
    int heightMbs = 18, widthMbs = 22, resolution = 2;
    uint32_t micros = 0;
    int day = 14, month = 12, year = 26, hour = 12, minute = 0, second = 0, zone = 30;
    std::vector<uint8_t> data{0, 0, 0, 1, 0x65, 1, 2, 3};
    // Setting this lets a test declare more bytes than it supplies.
    int64_t length = -1; // the data length said; -1: the data's

    // The head is 124 bytes. It starts with the magic, then holds the LE32 total size at 16 and
    // 0x1306 at 24, the frame fields from 60, the clock at 108 and the zone at 118; the data
    // follows.
    std::vector<uint8_t> packet() const
    {
        std::vector<uint8_t> p(124, 0);
        std::memcpy(p.data(), "DVRS PACKET1.0", 14);
        const uint32_t total = static_cast<uint32_t>(p.size() + data.size());
        const uint32_t n = length < 0 ? static_cast<uint32_t>(data.size()) : uint32_t(length);
        for (int i = 0; i < 4; ++i) {
            p[16 + i] = static_cast<uint8_t>(total >> (8 * i));
            p[24 + i] = static_cast<uint8_t>(0x1306u >> (8 * i));
            // The microseconds are written most significant byte first, unlike the other
            // multi-byte fields.
            p[84 + i] = static_cast<uint8_t>(micros >> (24 - 8 * i));
        }
        p[20] = 2;
        p[60] = static_cast<uint8_t>(n);
        p[61] = static_cast<uint8_t>(n >> 8);
        // The 20-bit length is split over bytes 60 and 61 and the low nibble of byte 62; bit 6 of
        // byte 62 marks a frame that is not a key frame.
        p[62] = static_cast<uint8_t>((key ? 0 : 1) << 6 | ((n >> 16) & 0x0F));
        p[63] = static_cast<uint8_t>(channelCode);
        p[64] = static_cast<uint8_t>(heightMbs);
        p[65] = static_cast<uint8_t>(widthMbs);
        p[67] = static_cast<uint8_t>(resolution << 4);
        // The clock is stored day, month, two-digit year, then second, minute, hour.
        const uint8_t clock[] = {uint8_t(day),    uint8_t(month),  uint8_t(year),
                                 uint8_t(second), uint8_t(minute), uint8_t(hour)};
        std::memcpy(p.data() + 108, clock, sizeof clock);
        p[118] = static_cast<uint8_t>(zone);
        p.insert(p.end(), data.begin(), data.end());
        return p;
    }
};

} // namespace

TEST(DvrsWire, FrameTimesWithTheirZoneAndDay)
{
    struct Case
    {
        const char* name;
        DvrsFrame f;
        int32_t date, time;
    };
    auto at = [](int zone, int hour, int minute, int second, uint32_t micros, int day = 14,
                 int month = 12, int year = 26) {
        DvrsFrame f;
        f.zone = zone;
        f.hour = hour;
        f.minute = minute;
        f.second = second;
        f.micros = micros;
        f.day = day;
        f.month = month;
        f.year = year;
        return f;
    };
    const Case cases[] = {
        {"zone 30 is UTC", at(30, 12, 0, 0, 500000), 20261214, 43200500},
        {"zone 0 is UTC-12", at(0, 13, 30, 15, 0), 20261214, 5415000},
        {"zone 84 is UTC+13", at(84, 1, 0, 0, 999), 20261214, 50400000},
        {"zone 85 and above are UTC", at(85, 1, 0, 0, 0), 20261214, 3600000},
        {"below midnight: the day before", at(0, 5, 0, 0, 0), 20261213, 61200000},
        {"the day before a month", at(0, 5, 0, 0, 0, 1, 3, 24), 20240229, 61200000},
        {"past midnight: the next day", at(84, 23, 0, 0, 0, 31, 12, 26), 20270101, 43200000},
    };
    // The time is the local clock plus the zone's offset. For zone 0, 13:30:15 becomes 01:30:15
    // (5415000 ms), and 05:00 becomes 17:00 of the day before; 1 March 2024 becomes 29 February.
    // For zone 84, 23:00 on 31 December 2026 becomes 12:00 on 1 January 2027. Microseconds are
    // truncated to milliseconds, so 999 µs adds nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> p = c.f.packet();
        live_dvrs_frame_t f;
        ASSERT_TRUE(dl_live_dvrs_frame(p.data(), static_cast<uint32_t>(p.size()), &f));
        EXPECT_EQ(c.date, f.date);
        EXPECT_EQ(c.time, f.time);
    }
    // Offsets in seconds: zone 0 is -43200, 60 is 20700, 84 is 46800, and 85 or above is 0.
    EXPECT_EQ(-43200, dl_live_dvrs_zone(0));
    EXPECT_EQ(20700, dl_live_dvrs_zone(60));
    EXPECT_EQ(46800, dl_live_dvrs_zone(84));
    EXPECT_EQ(0, dl_live_dvrs_zone(85));
}

TEST(DvrsWire, HeadFieldsAndLengthsAgainstThePacket)
{
    DvrsFrame f;
    f.channelCode = 0xE0 | 17; // only the low five bits count
    f.key = false;
    // 0x10005 bytes need the length's top nibble, so byte 62 carries 1 there while bytes 60 and 61
    // hold 05 00.
    f.data.assign(0x10005, 7);
    std::vector<uint8_t> p = f.packet();
    live_dvrs_frame_t out;
    ASSERT_TRUE(dl_live_dvrs_frame(p.data(), static_cast<uint32_t>(p.size()), &out));
    EXPECT_EQ(1, out.channel);
    EXPECT_FALSE(out.key);
    EXPECT_EQ(0x10005u, out.length);
    EXPECT_EQ(p.data() + 124, out.data);
    // The 20-bit length must lie inside the packet; a head cut short is no frame.
    f.length = 0x10006;
    // One byte more than the data is declared, so the frame would end past the packet.
    p = f.packet();
    EXPECT_FALSE(dl_live_dvrs_frame(p.data(), static_cast<uint32_t>(p.size()), &out));
    // 123 bytes is one short of the fixed head.
    EXPECT_FALSE(dl_live_dvrs_frame(p.data(), 123, &out));

    struct Size
    {
        int code;
        bool ntsc;
        int width, height;
    };
    // Codes 1, 2 and 9 give 704x288, 352x288 and 704x576 for PAL, while NTSC uses 240 or 480
    // lines; code 3 gives 0x0.
    for (const Size& s :
         {Size{1, false, 704, 288}, Size{2, false, 352, 288}, Size{9, false, 704, 576},
          Size{1, true, 704, 240}, Size{9, true, 704, 480}, Size{3, false, 0, 0}}) {
        int w = -1, h = -1;
        dl_live_dvrs_size(s.code, s.ntsc, &w, &h);
        EXPECT_EQ(s.width, w) << s.code;
        EXPECT_EQ(s.height, h) << s.code;
    }
}

// Silence and the next frame as video-loss events; a channel the device does not have ends the
// loop; a frame cut short makes its channel wait for a key frame.
TEST(DvrsWire, SilenceEventsOutOfRangeChannelsAndCutFrames)
{
    Offline o;
    // Two cameras, both shown, so channels 0 and 1 are both watched for silence.
    o.l->ra->num_cam = 2;
    o.l->show_mask = 0b11;
    DvrsFrame f;
    std::vector<uint8_t> p = f.packet();
    ASSERT_EQ(0, dl_live_dvrs_packet(o.l, p.data(), static_cast<uint32_t>(p.size())));
    // Channel 0 has just had a frame and channel 1 none, so only channel 1 is reported as lost,
    // with text "1".
    dl_live_dvrs_check(o.l);
    std::vector<Event> events = o.events.take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(4, events[0].type);
    EXPECT_EQ(1, events[0].index);
    EXPECT_EQ("1", events[0].text);
    // Still silent: no second event; channel 0 now silent too.
    dl_live_dvrs_check(o.l);
    // Channel 1 is not reported again, and channel 0, silent since the previous check, is.
    events = o.events.take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(0, events[0].index);

    // A frame on channel 1 reports its return with text "0", timed by the frame's own clock: year
    // 26 gives 2026.
    f.channelCode = 17;
    f.hour = 9;
    f.minute = 8;
    f.second = 7;
    p = f.packet();
    ASSERT_EQ(0, dl_live_dvrs_packet(o.l, p.data(), static_cast<uint32_t>(p.size())));
    events = o.events.take();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(4, events[0].type);
    EXPECT_EQ(1, events[0].index);
    EXPECT_EQ("0", events[0].text);
    EXPECT_EQ(2026, events[0].when.year);
    EXPECT_EQ(9, events[0].when.hour);
    EXPECT_EQ(7, events[0].when.second);

    o.l->key_wait[1] = 0;
    // 5000 bytes are declared but only 8 are sent, so the frame is cut: the loop continues with 0
    // while channel 1 waits for a key frame.
    f.length = 5000;
    p = f.packet();
    EXPECT_EQ(0, dl_live_dvrs_packet(o.l, p.data(), static_cast<uint32_t>(p.size())));
    EXPECT_EQ(1, o.l->key_wait[1]);

    // With two cameras, channel codes 18, 15 and 0 all end the loop with -1.
    for (int code : {18, 15, 0}) {
        DvrsFrame bad;
        bad.channelCode = code;
        p = bad.packet();
        EXPECT_EQ(-1, dl_live_dvrs_packet(o.l, p.data(), static_cast<uint32_t>(p.size()))) << code;
    }
}

namespace {

// A two-camera PAL device streaming the subset fixture at 25 fps. The dvrs text goes inside the
// dvrs object, and extra goes after it at the root.
std::string dvrsDevice(const std::string& dvrs, const std::string& extra = "")
{
    return R"({"device": {"protocol": "dvrs", "num_cam": 2, "ntsc": false,
        "users": [{"id": "admin", "password": "1234", "rights": 31}]},
        "dvrs": {"fixture": ")" +
           fixture("writer_subset_cif") + R"(", "fps": 25)" + (dvrs.empty() ? "" : ", " + dvrs) +
           "}" + extra + "}";
}

} // namespace

// Two channels: encoded frames in order per channel, key frames behind the canned parameter
// sets of their size, a silent channel's video-loss events, and the two stops of the end.
TEST_F(Gen2Live, DvrsFramesInOrderSilenceEventsAndTheStop)
{
    // Channel 1 goes silent 1.5 s in, for 5 s, long enough for a loss event and a return event.
    Gen2Run r(dvrsDevice(R"("silent": [{"channel": 1, "after_ms": 1500, "for_ms": 5000}])"));
    ASSERT_TRUE(r.sim.ok());
    pelvar_set_oem(r.h, "QOSH-VESTO");
    // With this decode mode the calls carry encoded frames rather than decoded pictures.
    pelvar_live_set_dec_mode(r.h, 1);
    ASSERT_EQ(0, pelvar_live_start(r.h));
    ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_CONNECT));
    ASSERT_EQ(0, r.notes.value(CB_PELVAR_CONNECT));
    // Loss after the silence begins, then the return once frames come again.
    std::vector<Event> events;
    // Events are collected as they arrive, because take empties the store.
    ASSERT_TRUE(waitUntil(
        [&] {
            for (Event& e : r.events.take())
                events.push_back(e);
            return events.size() >= 2;
        },
        60000));
    ASSERT_TRUE(waitUntil([&r] {
        int n = 0;
        for (const AvCall& c : r.av.calls())
            n += c.channel == 1;
        return n >= 20;
    }));
    EXPECT_EQ(0, pelvar_live_stop(r.h));
    ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_DISCONNECT));
    EXPECT_EQ(0, r.notes.value(CB_PELVAR_DISCONNECT));
    for (Event& e : r.events.take())
        events.push_back(e);
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(std::make_tuple(4, 1, std::string("1")),
              std::make_tuple(events[0].type, events[0].index, events[0].text));
    EXPECT_EQ(std::make_tuple(4, 1, std::string("0")),
              std::make_tuple(events[1].type, events[1].index, events[1].text));

    // Requests: 60 bytes each; all channels, the shown ones, and two stops at the end.
    ASSERT_TRUE(waitUntil([&r] { return r.lines("dvrs_req").size() >= 4; }));
    // Each request is 60 bytes; the first asks for the shown channels, mask 0b11.
    std::vector<std::pair<long long, long long>> reqs;
    for (const std::string& line : r.lines("dvrs_req")) {
        EXPECT_EQ(60, logNumber(line, "length"));
        reqs.emplace_back(logNumber(line, "dvrs_req"), logNumber(line, "mask"));
    }
    // 0x10A1 with the shown mask, 0x1304 with every bit set, then two 0x1307 from the stop.
    const std::vector<std::pair<long long, long long>> expected{
        {0x10A1, 0b11}, {0x1304, 0xFFFFFFFF}, {0x1307, 0xFFFFFFFF}, {0x1307, 0xFFFFFFFF}};
    EXPECT_EQ(expected, reqs);

    const uint8_t* canned = nullptr;
    int cannedLen = 0;
    // Key frames are delivered behind the parameter sets for an 18 by 22 macroblock picture, so
    // these bytes must lead each key frame.
    ASSERT_EQ(0, hnq_codec_h264_header(18, 22, &canned, &cannedLen));
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        // What the device sent on this channel, in order, as the CRC of each frame's data and its
        // key flag.
        std::vector<std::pair<uint32_t, bool>> sent; // crc, key
        for (const std::string& line : r.lines("dvrs_frame"))
            if (logNumber(line, "dvrs_frame") == ch)
                sent.emplace_back(static_cast<uint32_t>(logNumber(line, "crc")),
                                  logNumber(line, "key") == 1);
        size_t at = 0;
        int got = 0;
        for (const AvCall& c : r.av.calls()) {
            if (c.channel != ch)
                continue;
            ASSERT_TRUE(c.hasFrame);
            EXPECT_EQ(352, c.frame.width);
            EXPECT_EQ(288, c.frame.height);
            // The canned prefix is excluded, so the CRC covers only the bytes the device sent.
            size_t skip = 0;
            if (c.frame.key) {
                ASSERT_GE(c.bytes.size(), static_cast<size_t>(cannedLen));
                EXPECT_EQ(0, std::memcmp(canned, c.bytes.data(), static_cast<size_t>(cannedLen)));
                skip = static_cast<size_t>(cannedLen);
            }
            const uint32_t crc = zlibCrc32(c.bytes.data() + skip, c.bytes.size() - skip);
            // Each frame is a later one of what the device sent (the decode thread may thin).
            while (at < sent.size() && sent[at].first != crc)
                ++at;
            // Running out of sent frames means this frame was reordered or changed.
            ASSERT_LT(at, sent.size()) << "frame " << got << " out of order or altered";
            EXPECT_EQ(sent[at].second, c.frame.key != 0);
            ++at;
            ++got;
        }
        EXPECT_GE(got, 20);
    }
}

TEST_F(Gen2Live, DvrsBrokenStreamsEndOnceAndASilentRecorderStillStops)
{
    struct Case
    {
        const char* name;
        std::string scenario;
        int64_t disconnect;
    };
    // A bad channel, a connection closed mid-frame and an oversize length each end the session by
    // themselves with -1; the silent recorder ends with 0 only after the stop.
    const Case cases[] = {
        {"channel out of range", dvrsDevice(R"("bad_channel_after_ms": 500)"), -1},
        {"close mid-frame",
         dvrsDevice("", R"(, "faults": [{"command": "0x1306", "kind": "close_mid_packet"}])"), -1},
        {"oversize length",
         dvrsDevice("", R"(, "faults": [{"command": "0x1306", "kind": "oversize_length"}])"), -1},
        {"silent recorder",
         dvrsDevice("", R"(, "faults": [{"command": "0x1306", "kind": "silence"}])"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gen2Run r(c.scenario);
        ASSERT_TRUE(r.sim.ok());
        pelvar_set_oem(r.h, "QOSH-VESTO");
        pelvar_live_set_dec_mode(r.h, 1);
        ASSERT_EQ(0, pelvar_live_start(r.h));
        ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_CONNECT));
        ASSERT_EQ(0, r.notes.value(CB_PELVAR_CONNECT));
        if (c.disconnect == 0) {
            ASSERT_TRUE(waitUntil([&r] { return !r.lines("fault").empty(); }));
            // The stop is timed to show that it returns even though the recorder never answers.
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_EQ(0, pelvar_live_stop(r.h));
            // Well inside the stop's own wait for the session thread.
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
        }
        ASSERT_TRUE(r.notes.waitFor(CB_PELVAR_DISCONNECT));
        pelvar_live_stop(r.h);
        EXPECT_EQ(1, r.notes.count(CB_PELVAR_DISCONNECT));
        EXPECT_EQ(c.disconnect, r.notes.value(CB_PELVAR_DISCONNECT));
    }
}
