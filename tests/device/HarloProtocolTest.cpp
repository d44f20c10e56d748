/*
 * Checks the Harlo wire format byte by byte. Each request's Serialize output is matched against an
 * exact image, framing is checked through SplitPacket and PacketHeader, and each answer reader's
 * Parse is fed hand-built payloads. The discovery request and answer and the conversion between
 * date-time and device seconds are covered too. Fixtures are zero-filled buffers with big-endian
 * fields written at fixed offsets, so a case names only the bytes it cares about. Request cases
 * run through one parameterised check that also requires every unnamed byte to be zero, and answer
 * cases cover both the parsed fields and the Truncated, CountTooLarge, PayloadTooLarge and
 * NotAnAnswer outcomes.
 */
#include "device/HarloProtocol.h"
#include "device/SiteRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Harlo;

namespace {

// Big-endian: be32(0x11223344) gives {0x11, 0x22, 0x33, 0x44}, the order every word is checked in.
Bytes be32(std::uint32_t v)
{
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes rep(std::size_t n, std::uint8_t v)
{
    return Bytes(n, v);
}

// Builds byte fixtures: fields at offsets, everything else zero.
struct Fixture
{
    Bytes b;
    explicit Fixture(std::size_t size) : b(size, 0) {}
    Fixture& at(std::size_t offset, const Bytes& v)
    {
        // An empty value writes nothing; otherwise the caller keeps offset plus size inside b.
        if (!v.empty())
            std::memcpy(b.data() + offset, v.data(), v.size());
        return *this;
    }
    Fixture& u32(std::size_t offset, std::uint32_t v) { return at(offset, be32(v)); }
    Fixture& u16(std::size_t offset, std::uint16_t v)
    {
        return at(offset, {std::uint8_t(v >> 8), std::uint8_t(v)});
    }
};

// Wraps a payload in a header with the length word at 4 and the command at 8, leaving the first
// word and bytes 12 to 31 zero; packet(kAnsControl, be32(5)) is 36 bytes.
Bytes packet(std::uint32_t command, const Bytes& payload)
{
    Fixture f(kPacketHeaderSize + payload.size());
    f.u32(4, static_cast<std::uint32_t>(payload.size())).u32(8, command).at(32, payload);
    return f.b;
}

struct FieldCheck
{
    std::size_t offset;
    Bytes expected;
};

struct RequestCase
{
    const char* name;
    std::function<Bytes()> build;
    std::size_t size;
    std::size_t headerAt; // where the packet header starts (48 after a connect header)
    std::uint32_t lengthField;
    std::uint32_t command;
    std::vector<FieldCheck> fields; // offsets within the whole message
};

// Hex text of up to n bytes starting at at, stopping at the buffer's end, so a mismatch prints
// both byte runs side by side.
std::string dump(const Bytes& b, std::size_t at, std::size_t n)
{
    std::string s;
    // Room for two hex digits, a space and the terminating NUL.
    char buf[4];
    for (std::size_t i = at; i < at + n && i < b.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02x ", b[i]);
        s += buf;
    }
    return s;
}

class HarloRequestTest : public ::testing::TestWithParam<RequestCase>
{
};

TEST_P(HarloRequestTest, WireImageIsExact)
{
    const RequestCase& c = GetParam();
    const Bytes b = c.build();
    ASSERT_EQ(b.size(), c.size);
    PacketHeader h;
    // Login-style requests start with a 48-byte connect header, so the packet header is parsed
    // from headerAt.
    ASSERT_EQ(h.Parse(ByteView(b.data() + c.headerAt, b.size() - c.headerAt)), ParseError::None);
    EXPECT_EQ(h.first, 0u);
    EXPECT_EQ(h.length, c.lengthField);
    EXPECT_EQ(h.command, c.command);
    for (std::size_t i = c.headerAt + 12; i < c.headerAt + 32; ++i)
        EXPECT_EQ(b[i], 0) << "reserved header byte " << i;
    // Every byte not named by a check must be zero: catches stray writes and misplaced fields.
    std::vector<bool> named(b.size(), false);
    // The first 12 header bytes were already checked above, so they count as named.
    for (std::size_t i = c.headerAt; i < c.headerAt + 12; ++i)
        named[i] = true;
    for (const FieldCheck& f : c.fields) {
        ASSERT_LE(f.offset + f.expected.size(), b.size());
        EXPECT_EQ(dump(b, f.offset, f.expected.size()), dump(f.expected, 0, f.expected.size()))
            << "field at " << f.offset;
        for (std::size_t i = 0; i < f.expected.size(); ++i)
            named[f.offset + i] = true;
    }
    // Any other nonzero byte fails, which catches a field written at the wrong offset even when
    // every named field matches.
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (!named[i]) {
            EXPECT_EQ(b[i], 0) << "byte " << i;
        }
    }
}

// Fields vary with the index so a record written into the wrong slot shows: video on even indexes,
// audio only on index 0, and the start time 0x11223344 plus the index.
std::vector<ReqChannel> channels(int n)
{
    std::vector<ReqChannel> v;
    for (int i = 0; i < n; ++i) {
        ReqChannel c;
        c.streamMode = 1;
        c.channel = static_cast<std::uint8_t>(i);
        c.video = i % 2 == 0;
        c.audio = i == 0;
        c.startTime = 0x11223344u + static_cast<std::uint32_t>(i);
        c.stream = 1;
        v.push_back(c);
    }
    return v;
}

// Expected bytes for channels(n): the count at 32, then 48-byte records from 68, each with a word
// 1 at +0, index, video and audio bytes at +4, the start time at +24 and the stream byte at +32.
// For n = 2 the second record starts at 116.
std::vector<FieldCheck> streamChecks(int n)
{
    std::vector<FieldCheck> f = {{32, be32(static_cast<std::uint32_t>(n))}};
    for (int i = 0; i < n; ++i) {
        const std::size_t at = 68 + 48 * static_cast<std::size_t>(i);
        f.push_back({at, be32(1)});
        f.push_back({at + 4, {std::uint8_t(i), std::uint8_t(i % 2 == 0), std::uint8_t(i == 0)}});
        f.push_back({at + 24, be32(0x11223344u + static_cast<std::uint32_t>(i))});
        // the stream byte goes out only with video
        f.push_back({at + 32, {std::uint8_t(i % 2 == 0 ? 1 : 0)}});
    }
    return f;
}

const RequestCase kRequests[] = {
    {"Login",
     [] {
         ReqLogin r;
         r.user = "admin";
         r.password = "secret";
         return r.Serialize();
     },
     188,
     48,
     100,
     kReqLogin,
     {{0, text("ENOTH")}, {48 + 32 + 4, text("admin")}, {48 + 32 + 36, text("secret")}}},
    {"LoginCutsLongNames",
     [] {
         // Names longer than their fields are cut to 31 bytes, keeping each field's last byte
         // zero; the user field is at 84 and the password at 116.
         ReqLogin r;
         r.user = std::string(40, 'u');
         r.password = std::string(32, 'p');
         return r.Serialize();
     },
     188,
     48,
     100,
     kReqLogin,
     {{0, text("ENOTH")}, {84, rep(31, 'u')}, {116, rep(31, 'p')}}},
    {"SVCInfoCarriesLoginBlock",
     [] {
         ReqSVCInfo r;
         // Bytes 1 to 40 must appear in this order at offset 8, right after the 8-byte lead.
         for (std::size_t i = 0; i < r.loginBlock.size(); ++i)
             r.loginBlock[i] = static_cast<std::uint8_t>(i + 1);
         return r.Serialize();
     },
     112,
     48,
     32,
     kReqSVCInfo,
     {{0, text("ENOTH")},
      {8,
       [] {
           Bytes b;
           for (int i = 1; i <= 40; ++i)
               b.push_back(std::uint8_t(i));
           return b;
       }()}}},
    {"DevInfo",
     [] { return ReqDevInfo().Serialize(); },
     88,
     48,
     8,
     kReqDevInfo,
     {{0, text("ENOTH")}, {80, be32(2)}}},
    {"StreamOneRecord",
     [] {
         ReqStream r;
         r.channels = channels(1);
         return r.Serialize();
     },
     116, 0, 84, kReqStream, streamChecks(1)},
    {"StreamThirtyTwoRecords",
     [] {
         ReqStream r;
         r.channels = channels(32);
         return r.Serialize();
     },
     1604, 0, 1572, kReqStream, streamChecks(32)},
    {"StreamClipsAtRoomOfRequest",
     [] {
         // 200 records are asked for but only 128 go out: the size is 68 + 48 × 128 = 6212, the
         // count word reads 128, and default records serialize as zero bytes.
         ReqStream r;
         r.channels.resize(200);
         return r.Serialize();
     },
     68 + 48 * 128,
     0,
     36 + 48 * 128,
     kReqStream,
     {{32, be32(128)}}},
    {"Event",
     [] { return ReqEvent().Serialize(); },
     552,
     0,
     520,
     kReqEvent,
     {{32, rep(512, 0xFF)}}},
    {"PlaybackGoto",
     [] {
         // kGotoTime goes out as 0x80 at 32. streams is 128 bytes at 60, where entries left
         // untouched serialize as 1 and entry 3 carries the 2 set here.
         ReqPBControl r;
         r.control = kGotoTime;
         r.direction = 1;
         r.speed = 4;
         r.time = 0x5F000000u;
         r.streams[3] = 2;
         return r.Serialize();
     },
     316,
     0,
     284,
     kReqPBControl,
     {{32, be32(0x80)},
      {40, be32(1)},
      {44, be32(4)},
      {52, be32(0x5F000000u)},
      {60,
       [] {
           Bytes s(128, 1);
           s[3] = 2;
           return s;
       }()}}},
    {"CalendarDay",
     [] { return ReqCalendar::Day(1000).Serialize(); },
     576,
     0,
     536,
     kReqCalendar,
     {{32, be32(3)}, {36, be32(1000)}, {40, be32(1000 + 86400)}, {44, rep(512, 0xFF)}}},
    {"CalendarMonth",
     [] { return ReqCalendar::Month(1000).Serialize(); },
     576,
     0,
     536,
     kReqCalendar,
     {{32, be32(2)}, {36, be32(1000)}, {40, be32(1000 + 2678400)}, {44, rep(512, 0xFF)}}},
    {"EvtLog",
     [] {
         // from, to and cancel fill 32 to 43, a 512-byte block of 0xFF follows at 52, and the
         // query id is the last word, at 564 of 568.
         ReqEvtLog r;
         r.from = 7;
         r.to = 9;
         r.cancel = 1;
         r.queryId = 0xCAFEBABEu;
         return r.Serialize();
     },
     568,
     0,
     536,
     kReqEvtLog,
     {{32, be32(7)}, {36, be32(9)}, {40, be32(1)}, {52, rep(512, 0xFF)}, {564, be32(0xCAFEBABEu)}}},
    {"LiveControlTwoChannels",
     [] {
         // Records are 44 bytes from 52, each starting with a word 1, then the channel at +4, the
         // second value at +12 and the third at +32. The first channel's 1 lands at 84, and the
         // second channel's 0 leaves byte 128 zero.
         ReqLiveControl r;
         r.channels = {{5, 0x40, 1}, {6, 0x40, 0}};
         return r.Serialize();
     },
     32 + 20 + 88,
     0,
     20 + 88,
     kReqLiveControl,
     {{32, be32(2)},
      {52, be32(1)},
      {56, be32(5)},
      {64, be32(0x40)},
      {84, be32(1)},
      {96, be32(1)},
      {100, be32(6)},
      {108, be32(0x40)}}},
    {"PTZ",
     [] {
         // Channel and opcode are words at 32 and 36; pan through irisSpeed follow as single bytes
         // from 40, in the order they are set here.
         ReqPTZControl r;
         r.channel = 3;
         r.opcode = 0x0102;
         r.pan = 0x80;
         r.tilt = 0x01;
         r.zoom = 1;
         r.focus = 1;
         r.iris = 1;
         r.panSpeed = 10;
         r.tiltSpeed = 11;
         r.zoomSpeed = 12;
         r.focusSpeed = 13;
         r.irisSpeed = 14;
         return r.Serialize();
     },
     120,
     0,
     88,
     kReqPTZControl,
     {{32, be32(3)}, {36, be32(0x0102)}, {40, {0x80, 1, 1, 1, 1, 10, 11, 12, 13, 14}}}},
    {"Relay",
     [] {
         // relay and state are single bytes at 32 and 33, and the other two bytes of the 4-byte
         // payload stay zero.
         ReqRelayControl r;
         r.relay = 2;
         r.state = 1;
         return r.Serialize();
     },
     36,
     0,
     4,
     kReqRelayControl,
     {{32, {2, 1}}}},
    {"CopyWithSizeLimit",
     [] {
         // SetChannelMask(0x80000005) sets bits 0, 2 and 31, one byte per channel from 56, so
         // bytes 56, 58 and 87 are 1. Setting option2 is what lets sizeLimit go out at 316, while
         // the word 1 at 44 is written without being set here.
         ReqCopy r;
         r.form = 3;
         r.from = 100;
         r.to = 200;
         r.SetChannelMask(0x80000005u);
         r.target = "D:/export";
         r.option1 = 1;
         r.option2 = 1;
         r.sizeLimit = 4096;
         return r.Serialize();
     },
     344,
     0,
     312,
     kReqCopy,
     {{32, be32(3)},
      {44, be32(1)},
      {48, be32(100)},
      {52, be32(200)},
      {56, {1}},
      {58, {1}},
      {56 + 31, {1}},
      {184, text("D:/export")},
      {312, {1, 1}},
      {316, be32(4096)}}},
    {"CopyWithoutLimitSendsNoLimit",
     [] {
         // Without option2 the limit stays zero, and a 200-character target is cut to 127 bytes of
         // its 128-byte field, which runs from 184 to 312.
         ReqCopy r;
         r.form = 2;
         r.sizeLimit = 4096; // ignored without option 2
         r.target = std::string(200, 't');
         return r.Serialize();
     },
     344,
     0,
     312,
     kReqCopy,
     {{32, be32(2)}, {44, be32(1)}, {184, rep(127, 't')}}},
    {"CopyDataAnswer",
     [] {
         // Serialized like the requests; the block number at 32 is its only nonzero payload field.
         ResponseCopyData r;
         r.block = 77;
         return r.Serialize();
     },
     96,
     0,
     64,
     kResponseCopyData,
     {{32, be32(77)}}},
};

// Names each instance after its case, so a failure reads as
// Requests/HarloRequestTest.WireImageIsExact/Login.
INSTANTIATE_TEST_SUITE_P(Requests, HarloRequestTest, ::testing::ValuesIn(kRequests),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HarloDiscovery, RequestCarriesMagicCodeAndBracedUuid)
{
    ReqDiscovery r;
    r.requestId = ReqDiscovery::MakeRequestId();
    // 38 characters are a 36-character UUID inside braces, and only lowercase hex digits may
    // appear.
    ASSERT_EQ(r.requestId.size(), 38u);
    EXPECT_EQ(r.requestId.front(), '{');
    EXPECT_EQ(r.requestId.back(), '}');
    EXPECT_EQ(r.requestId.find_first_of("ABCDEF"), std::string::npos);
    // Two calls differ, so each discovery request carries a fresh id.
    EXPECT_NE(r.requestId, ReqDiscovery::MakeRequestId());
    const Bytes b = r.Serialize();
    ASSERT_EQ(b.size(), kDiscoveryRequestSize);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 8), Bytes({'E', 'N', 'O', 'T', 'H', 0, 0, 0}));
    EXPECT_EQ(Bytes(b.begin() + 8, b.begin() + 12), be32(0x40000000u));
    // The id fills bytes 12 to 49, followed by two zero bytes.
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 50), r.requestId);
    EXPECT_EQ(b[50], 0);
    EXPECT_EQ(b[51], 0);
}

// ---- answers ------------------------------------------------------------------------------

TEST(HarloFraming, SplitPacketTakesWholePacketsOnly)
{
    Bytes stream = packet(kAnsControl, be32(5));
    const Bytes second = packet(kAnsRelay, {});
    stream.insert(stream.end(), second.begin(), second.end());

    PacketHeader h;
    ByteView payload;
    std::size_t used = 0;
    ASSERT_EQ(SplitPacket(stream, h, payload, used), ParseError::None);
    EXPECT_EQ(h.command, kAnsControl);
    // The 32-byte header plus the 4-byte payload.
    EXPECT_EQ(used, 36u);
    AnsControl c;
    ASSERT_EQ(c.Parse(payload), ParseError::None);
    EXPECT_EQ(c.result, 5u);

    ASSERT_EQ(SplitPacket(ByteView(stream.data() + used, stream.size() - used), h, payload, used),
              ParseError::None);
    EXPECT_EQ(h.command, kAnsRelay);
    EXPECT_EQ(payload.size, 0u);

    // Incomplete header, incomplete payload, oversized announcement.
    EXPECT_EQ(SplitPacket(ByteView(stream.data(), 31), h, payload, used), ParseError::Truncated);
    EXPECT_EQ(SplitPacket(ByteView(stream.data(), 35), h, payload, used), ParseError::Truncated);
    Fixture big(32);
    // One past the payload limit is refused when splitting. The header parser itself refuses
    // 0xFFFFFFFF and accepts exactly the limit.
    big.u32(4, NetworkLimits::kMaxPacketPayload + 1);
    EXPECT_EQ(SplitPacket(big.b, h, payload, used), ParseError::PayloadTooLarge);
    Fixture huge(32);
    huge.u32(4, 0xFFFFFFFFu);
    EXPECT_EQ(h.Parse(huge.b), ParseError::PayloadTooLarge);
    Fixture limit(32);
    limit.u32(4, NetworkLimits::kMaxPacketPayload);
    EXPECT_EQ(h.Parse(limit.b), ParseError::None);
}

TEST(HarloAnswers, Login)
{
    // An 80-byte answer with the 40-byte login block at 0 and the result word at 44.
    Fixture f(80);
    for (int i = 0; i < 40; ++i)
        f.b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
    f.u32(44, 2);
    AnsLogin a;
    ASSERT_EQ(a.Parse(f.b), ParseError::None);
    EXPECT_EQ(a.result, 2u);
    EXPECT_EQ(a.loginBlock[0], 0xA0);
    EXPECT_EQ(a.loginBlock[39], 0xA0 + 39);
    // A cut answer never reads as a successful login.
    EXPECT_EQ(a.Parse(ByteView(f.b.data(), 47)), ParseError::Truncated);
}

TEST(HarloAnswers, ServiceInfoTakesPtzFlagsAcrossStreamRecords)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, int>> channels; // (ptz, stream records)
        std::uint32_t announced;
        std::size_t cut; // bytes removed from the end
        ParseError expect;
        std::vector<int> ptzChannels;
    };
    const Case cases[] = {
        {"none", {}, 0, 0, ParseError::None, {}},
        {"streams skipped", {{0, 2}, {1, 0}, {1, 4}}, 3, 0, ParseError::None, {1, 2}},
        {"more than four streams", {{0, 6}, {1, 1}}, 2, 0, ParseError::None, {1}},
        {"stream records cut", {{1, 2}}, 1, 10, ParseError::Truncated, {}},
        {"count beyond records", {{1, 0}}, 2, 0, ParseError::Truncated, {}},
    };
    for (const Case& c : cases) {
        // A 40-byte lead with the channel count at 0, then one 24-byte record per channel, with
        // the PTZ flag in byte 2 and the stream-record count in byte 3, followed by 64 bytes per
        // stream record.
        Bytes b = Fixture(40).u32(0, c.announced).b;
        for (auto [ptz, streams] : c.channels) {
            Fixture rec(24 + 64 * static_cast<std::size_t>(streams));
            rec.b[2] = static_cast<std::uint8_t>(ptz);
            rec.b[3] = static_cast<std::uint8_t>(streams);
            for (std::size_t i = 24; i < rec.b.size(); ++i)
                rec.b[i] = 1; // stream records full of ones must not be read as PTZ flags
            b.insert(b.end(), rec.b.begin(), rec.b.end());
        }
        b.resize(b.size() - c.cut);
        SVCInfo s;
        EXPECT_EQ(s.Parse(b), c.expect) << c.name;
        if (c.expect != ParseError::None)
            continue;
        // All 128 channels are checked, so a flag read from a stream record of ones would show on
        // a wrong channel.
        for (int ch = 0; ch < 128; ++ch) {
            const bool want =
                std::find(c.ptzChannels.begin(), c.ptzChannels.end(), ch) != c.ptzChannels.end();
            EXPECT_EQ(s.HasPtz(ch), want) << c.name << " channel " << ch;
        }
    }
}

TEST(HarloAnswers, ServiceInfoTakesAtMost128Channels)
{
    // Announces 1000 channels but supplies 128 records; parsing still succeeds because only the
    // first 128 are walked.
    Bytes b = Fixture(40).u32(0, 1000).b;
    for (int i = 0; i < 128; ++i) {
        Bytes rec(24, 0);
        rec[2] = 1;
        b.insert(b.end(), rec.begin(), rec.end());
    }
    SVCInfo s;
    ASSERT_EQ(s.Parse(b), ParseError::None); // records past 128 are not walked
    EXPECT_TRUE(s.HasPtz(127));
    EXPECT_FALSE(s.HasPtz(128));
    // A broken answer leaves what the last good one said.
    b.resize(b.size() - 1);
    EXPECT_EQ(s.Parse(b), ParseError::Truncated);
    EXPECT_TRUE(s.HasPtz(127));
}

TEST(HarloAnswers, DeviceInfo)
{
    Fixture f(276);
    // The version bytes 4, 2, 7, 9 read big-endian, so version >> 8 is 0x040207. The model is at
    // 8, the six MAC bytes at 40, the address at 52 and the port at 60; counts and record times
    // sit in a block from 176.
    f.at(0, {4, 2, 7, 9}).at(8, text("HR-1600")).at(40, {0, 0x1b, 0x2c, 0x3d, 0x4e, 0xff});
    f.at(52, text("10.0.0.9")).u32(60, 9000);
    f.u32(176, 16).u32(176 + 12, 4).u32(176 + 20, 1600000000u).u32(176 + 24, 1700000000u);
    AnsDevInfo a;
    ASSERT_EQ(a.Parse(f.b), ParseError::None);
    EXPECT_EQ(a.version >> 8, 0x040207u);
    EXPECT_EQ(a.model, "HR-1600");
    EXPECT_EQ(a.mac[5], 0xff);
    EXPECT_EQ(a.address, "10.0.0.9"); // fills the 8-byte field without a NUL
    EXPECT_EQ(a.servicePort, 9000u);
    EXPECT_EQ(a.cameraCount, 16u);
    EXPECT_EQ(a.relayCount, 4u);
    EXPECT_EQ(a.firstRecordTime, 1600000000u);
    EXPECT_EQ(a.lastRecordTime, 1700000000u);
    // 203 bytes cut the last-record time at 200 to 203; 204 bytes hold it.
    EXPECT_EQ(a.Parse(ByteView(f.b.data(), 203)), ParseError::Truncated);
    EXPECT_EQ(a.Parse(ByteView(f.b.data(), 204)), ParseError::None); // unused tail may be missing
}

TEST(HarloAnswers, LiveStreamFrames)
{
    struct Case
    {
        const char* name;
        std::uint32_t flags;
        Bytes data;
        std::uint32_t announced;
        ParseError expect;
        bool video;
        bool key;
    };
    const Bytes idr = {0, 0, 0, 1, 0x65, 0x88};
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0};
    const Bytes pframe = {0, 0, 0, 1, 0x41, 0x9a};
    const Bytes sixthByte = {0, 0, 0, 1, 9, 0x25}; // unit type in byte 5
    // Behind a 3-byte start code the header is byte 3 and the bytes after it are unit data.
    const Bytes shortIdr = {0, 0, 1, 0x65, 0x88, 0x84};
    const Bytes shortSps = {0, 0, 1, 0x67, 0x42, 0x00, 0x1E};
    const Bytes shortAud = {0, 0, 1, 9, 0x10, 0x25};
    // With a 4-byte start code, a unit type in byte 4 or byte 5 counts; with a 3-byte code only
    // byte 3 is looked at. Going by the low five bits, types 5 and 7 count as key here and types 1
    // and 9 do not, and video needs both bit 0 and bit 16 of the flags.
    const Case cases[] = {
        {"idr", 0x00010001, idr, 6, ParseError::None, true, true},
        {"sps", 0x00010001, sps, 7, ParseError::None, true, true},
        {"p frame", 0x00010001, pframe, 6, ParseError::None, true, false},
        {"key in sixth byte", 0x00010001, sixthByte, 6, ParseError::None, true, true},
        {"3-byte code, idr", 0x00010001, shortIdr, 6, ParseError::None, true, true},
        {"3-byte code, sps", 0x00010001, shortSps, 7, ParseError::None, true, true},
        {"3-byte code, unit data is no header", 0x00010001, shortAud, 6, ParseError::None, true,
         false},
        {"audio when bit 16 missing", 0x00000001, pframe, 6, ParseError::None, false, false},
        {"audio when bit 0 missing", 0x00010000, pframe, 6, ParseError::None, false, false},
        {"empty frame", 0x00010001, {}, 0, ParseError::None, true, false},
        {"data shorter than announced", 0x00010001, idr, 7, ParseError::Truncated, false, false},
        {"length beyond any buffer", 0x00010001, idr, 0xFFFFFFFFu, ParseError::Truncated, false,
         false},
    };
    for (const Case& c : cases) {
        Fixture f(64);
        // The frame header has the channel at 4, device value at 8, flags at 12, width and height
        // at 16 and 20, data length at 24, and time, msec and status bits at 28 to 39; frame data
        // starts at 64.
        f.u32(4, 3).u32(8, 0xDEAD).u32(12, c.flags).u32(16, 1920).u32(20, 1080);
        f.u32(24, c.announced).u32(28, 1700000000u).u32(32, 250).u32(36, 0x40000001u);
        Bytes b = f.b;
        b.insert(b.end(), c.data.begin(), c.data.end());
        AnsLiveStream a;
        ASSERT_EQ(a.Parse(b), c.expect) << c.name;
        if (c.expect != ParseError::None)
            continue;
        EXPECT_EQ(a.header.channel, 3u);
        EXPECT_EQ(a.header.deviceValue, 0xDEADu);
        EXPECT_EQ(a.header.width, 1920u);
        EXPECT_EQ(a.header.height, 1080u);
        EXPECT_EQ(a.header.time, 1700000000u);
        EXPECT_EQ(a.header.msec, 250u);
        EXPECT_EQ(a.header.statusBits, 0x40000001u);
        EXPECT_EQ(a.header.IsVideo(), c.video) << c.name;
        EXPECT_EQ(Bytes(a.data.data, a.data.data + a.data.size), c.data) << c.name;
        EXPECT_EQ(IsKeyFrame(a.data), c.key) << c.name;
    }
}

TEST(HarloAnswers, EventText)
{
    struct Case
    {
        const char* name;
        Bytes text;
        std::uint32_t announced;
        ParseError expect;
        std::string want;
    };
    const Case cases[] = {
        {"no text", {}, 0, ParseError::None, ""},
        {"text", text("Motion"), 6, ParseError::None, "Motion"},
        {"text with trailing bytes", text("Motion!!"), 6, ParseError::None, "Motion"},
        {"embedded NUL ends it", {'A', 0, 'B'}, 3, ParseError::None, "A"},
        {"announced beyond payload", text("Mo"), 6, ParseError::Truncated, ""},
    };
    for (const Case& c : cases) {
        Fixture f(24);
        // The lead has the channel at 0, the event type at 4, the text length at 8 and the time at
        // 20; text follows at 24 and ends at the announced length or at the first NUL.
        f.u32(0, 7).u32(4, 0x21).u32(8, c.announced).u32(20, 86400 + 3661);
        Bytes b = f.b;
        b.insert(b.end(), c.text.begin(), c.text.end());
        AnsEvent a;
        ASSERT_EQ(a.Parse(b), c.expect) << c.name;
        if (c.expect != ParseError::None)
            continue;
        EXPECT_EQ(a.channel, 7u);
        EXPECT_EQ(a.eventType, 0x21u);
        EXPECT_EQ(a.time, 86400u + 3661u);
        EXPECT_EQ(a.text, c.want) << c.name;
    }
}

TEST(HarloAnswers, TimetableAndCalendarRows)
{
    struct Case
    {
        const char* name;
        bool calendar;
        std::uint32_t width;
        std::size_t rowsPresent;
        ParseError expect;
    };
    const Case cases[] = {
        {"timetable 4 channels", false, 4, 1440, ParseError::None},
        {"timetable width 0", false, 0, 0, ParseError::None},
        {"timetable width 128", false, 128, 1440, ParseError::None},
        {"timetable width 129", false, 129, 1440, ParseError::CountTooLarge},
        {"timetable one row short", false, 4, 1439, ParseError::Truncated},
        {"calendar 2 channels", true, 2, 8928, ParseError::None},
        {"calendar one row short", true, 2, 8927, ParseError::Truncated},
        {"calendar width huge", true, 0xFFFFFFFFu, 1, ParseError::CountTooLarge},
    };
    for (const Case& c : cases) {
        // Building caps the width at 129, so the case with a huge width does not try to fill rows
        // of 0xFFFFFFFF bytes; each row holds one byte per channel, and the width word sits at 28.
        const std::size_t w = std::min<std::size_t>(c.width, 129);
        Fixture f(32 + c.rowsPresent * w);
        f.u32(28, c.width);
        for (std::size_t r = 0; r < c.rowsPresent; ++r)
            for (std::size_t ch = 0; ch < w; ++ch)
                f.b[32 + r * w + ch] = static_cast<std::uint8_t>((r + ch) % 251 + 1);
        ParseError got;
        ByteView rows;
        if (c.calendar) {
            AnsCalendar a;
            got = a.Parse(f.b);
            rows = a.rows;
        } else {
            AnsTimetable a;
            got = a.Parse(f.b);
            rows = a.rows;
            if (got == ParseError::None && c.width == 4) {
                EXPECT_EQ(a.Mark(0, 0), 1);
                EXPECT_EQ(a.Mark(1439, 3), (1439 + 3) % 251 + 1);
                EXPECT_EQ(a.Mark(1439, 4), 0); // beyond the row width
                EXPECT_EQ(a.Mark(1440, 0), 0);
                auto rec = std::make_unique<TIMETABLEDATA>();
                // Fill over a record pre-filled with 0xEE must clear the cells past the width,
                // which is why minutes[0][127] must read 0.
                std::memset(rec->minutes, 0xEE, sizeof rec->minutes);
                a.Fill(*rec);
                EXPECT_EQ(rec->channelCount, 4);
                EXPECT_EQ(rec->minutes[1439][3], (1439 + 3) % 251 + 1);
                EXPECT_EQ(rec->minutes[1439][4], 0);
                EXPECT_EQ(rec->minutes[0][127], 0);
            }
        }
        ASSERT_EQ(got, c.expect) << c.name;
        if (got == ParseError::None) {
            // With width 4 the timetable rows span 1440 × 4 = 5760 bytes.
            EXPECT_EQ(rows.size, (c.calendar ? 8928u : 1440u) * c.width) << c.name;
        }
    }
}

TEST(HarloAnswers, EventLogRows)
{
    struct Case
    {
        const char* name;
        std::uint32_t announced;
        std::size_t present;
        ParseError expect;
    };
    // 0x10000000 rows of 16 bytes is 2^32 bytes, which wraps a 32-bit size to 0; the reader must
    // report Truncated rather than accept that.
    const Case cases[] = {
        {"no rows", 0, 0, ParseError::None},
        {"three rows", 3, 3, ParseError::None},
        {"extra bytes ignored", 1, 2, ParseError::None},
        {"row missing", 3, 2, ParseError::Truncated},
        {"count that overflows a size", 0x10000000u, 1, ParseError::Truncated},
    };
    for (const Case& c : cases) {
        Fixture f(16 + 16 * c.present);
        // The lead holds the more flag at 0, the row count at 4 and the query id at 8; 16-byte
        // rows follow with the time, channel and event type.
        f.u32(0, 1).u32(4, c.announced).u32(8, 0x1234);
        for (std::size_t i = 0; i < c.present; ++i)
            f.u32(16 + 16 * i, 1000 + static_cast<std::uint32_t>(i))
                .u32(20 + 16 * i, static_cast<std::uint32_t>(i))
                .u32(24 + 16 * i, 0x50);
        AnsEvtLog a;
        ASSERT_EQ(a.Parse(f.b), c.expect) << c.name;
        if (c.expect != ParseError::None)
            continue;
        EXPECT_EQ(a.more, 1u);
        EXPECT_EQ(a.queryId, 0x1234u);
        ASSERT_EQ(a.rows.size(), c.announced);
        for (std::size_t i = 0; i < a.rows.size(); ++i) {
            EXPECT_EQ(a.rows[i].time, 1000 + i);
            EXPECT_EQ(a.rows[i].channel, i);
            EXPECT_EQ(a.rows[i].eventType, 0x50u);
        }
    }
}

TEST(HarloAnswers, StatusFoldsDisksOntoMask)
{
    Fixture f(148);
    // 0xFF in the first byte reads back as recording -1, so that byte is taken as signed.
    f.at(0, {0xFF, 3, 1, 0x7E});
    // Disk words are 16 bits at 4 + 2·i. DiskMask sets bit i % 32 for each nonzero disk, so disks
    // 0, 5, 33 and 63 give bits 0, 5, 1 and 31; 131 bytes cut the last word, which ends at 132.
    f.u16(4 + 2 * 0, 1).u16(4 + 2 * 5, 0x100).u16(4 + 2 * 33, 1).u16(4 + 2 * 63, 2);
    AnsStatus a;
    ASSERT_EQ(a.Parse(f.b), ParseError::None);
    EXPECT_EQ(a.recording, -1);
    EXPECT_EQ(a.diskCount, 3);
    EXPECT_EQ(a.currentDisk, 1);
    EXPECT_EQ(a.statusByte3, 0x7E);
    EXPECT_EQ(a.DiskMask(), (1u << 0) | (1u << 5) | (1u << 1) | (1u << 31));
    EXPECT_EQ(a.Parse(ByteView(f.b.data(), 131)), ParseError::Truncated);
}

TEST(HarloAnswers, CopyStatusAndData)
{
    AnsCopy c;
    ASSERT_EQ(c.Parse(Fixture(32).u32(0, kCopyFinished).u32(4, 8).u32(8, 9).u32(12, 4).b),
              ParseError::None);
    EXPECT_EQ(c.status, 6u);
    EXPECT_EQ(c.word1, 8u);
    EXPECT_EQ(c.word2, 9u);
    EXPECT_EQ(c.errorCode, 4u);
    // 15 bytes cannot hold the error-code word at 12.
    EXPECT_EQ(c.Parse(Bytes(15, 0)), ParseError::Truncated);

    // The data length 3 sits at 4, the block at 8, and the data from 64. Dropping the last data
    // byte leaves the announced 3 too long.
    Bytes d = Fixture(64).u32(4, 3).u32(8, 41).b;
    d.insert(d.end(), {7, 8, 9});
    AnsCopyData a;
    ASSERT_EQ(a.Parse(d), ParseError::None);
    EXPECT_EQ(a.block, 41u);
    EXPECT_EQ(Bytes(a.data.data, a.data.data + a.data.size), Bytes({7, 8, 9}));
    d.pop_back();
    EXPECT_EQ(a.Parse(d), ParseError::Truncated);
}

TEST(HarloAnswers, DiscoveryAnswer)
{
    Fixture f(760);
    // The version word is at 48, the camera count at 58, the model at 60, the MAC at 92, the
    // address in a 128-byte field at 168, the name at 296, the port at 424 and the relay count at
    // 496.
    f.u32(48, 0x01020300u).u16(58, 8).at(60, text("HR-0800"));
    f.at(92, {0xde, 0xad, 0xbe, 0xef, 0x00, 0x0a});
    f.at(168, text("192.168.1.20")).at(296, text("Lobby")).u32(424, 8000).u16(496, 2);
    AnsDiscovery a;
    ASSERT_EQ(a.Parse(f.b), ParseError::None);
    EXPECT_EQ(a.VersionText(), "1.2.3");
    EXPECT_EQ(a.cameraCount, 8);
    EXPECT_EQ(a.model, "HR-0800");
    EXPECT_EQ(a.MacText(), "de:ad:be:ef:00:0a");
    EXPECT_EQ(a.address, "192.168.1.20");
    EXPECT_EQ(a.name, "Lobby");
    EXPECT_EQ(a.servicePort, 8000u);
    EXPECT_EQ(a.relayCount, 2);

    // An address filling its whole field is taken up to the field's end, not into the name.
    Fixture full(760);
    full.at(168, rep(128, '7')).at(296, text("N"));
    ASSERT_EQ(a.Parse(full.b), ParseError::None);
    EXPECT_EQ(a.address, std::string(128, '7'));
    EXPECT_EQ(a.name, "N");

    // Short answers read as zero-filled; the empty datagram and our own request are none.
    ASSERT_EQ(a.Parse(ByteView(f.b.data(), 298)), ParseError::None);
    EXPECT_EQ(a.address, "192.168.1.20");
    EXPECT_EQ(a.name, "Lo"); // cut where the datagram ends
    EXPECT_EQ(a.servicePort, 0u);
    // Both a zero-length datagram and a 52-byte one are rejected rather than read as zero-filled
    // answers.
    EXPECT_EQ(a.Parse(ByteView(f.b.data(), 0)), ParseError::NotAnAnswer);
    EXPECT_EQ(a.Parse(ByteView(f.b.data(), 52)), ParseError::NotAnAnswer);
}

TEST(HarloTime, DeviceSecondsRoundTrip)
{
    struct Case
    {
        int date;
        int time;
        std::int64_t seconds;
    };
    // Dates are yyyymmdd and times hhmmss integers, so 62815 is 06:28:15. The seconds are signed
    // 64-bit, which lets 19691231 235959 map to -1.
    const Case cases[] = {
        {19700101, 0, 0},
        {20240229, 235959, 1709251199},
        {20000301, 120000, 951912000},
        {21060207, 62815, 4294967295LL}, // the last second a u32 holds
        {19691231, 235959, -1},
    };
    for (const Case& c : cases) {
        std::int64_t s = 0;
        ASSERT_TRUE(DateTimeToDeviceSeconds(c.date, c.time, s)) << c.date;
        EXPECT_EQ(s, c.seconds) << c.date;
        int d = 0, t = 0;
        DeviceSecondsToDateTime(c.seconds, d, t);
        EXPECT_EQ(d, c.date);
        EXPECT_EQ(t, c.time);
    }
    std::int64_t s;
    // Rejected are 29 February of a non-leap year, 31 April, month 13, day 0, year 1399, a
    // nine-digit date and 0, while 29 February 2000 passes as a leap day.
    for (int bad : {20230229, 20240431, 20241301, 20240100, 13991231, 100010101, 0})
        EXPECT_FALSE(DateTimeToDeviceSeconds(bad, 0, s)) << bad;
    EXPECT_TRUE(DateTimeToDeviceSeconds(20000229, 0, s));
}

} // namespace
