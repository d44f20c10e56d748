#pragma once

// The Harlo packet protocol: framing, every request the client writes and every answer it reads.
//
// How a caller uses it:
//   - Requests: fill a request struct (host-order fields) and call Serialize(); the result is the
//     complete wire image (connect header, packet header and payload), ready for one Send.
//   - Answers: read exactly kPacketHeaderSize bytes and pass them to PacketHeader::Parse, which
//     refuses a payload length above NetworkLimits::kMaxPacketPayload. Then read exactly
//     header.length bytes and pass them to the Parse of the answer struct that header.command
//     names (kAnsTimetableOrCalendar: AnsTimetable after a one-day ReqCalendar, AnsCalendar
//     after a one-month one). Codes the caller does not know are read and skipped.
//   - With a whole packet in memory, SplitPacket does the two steps at once.
//   - Every Parse returns ParseError::None or the reason the bytes were refused; it never reads
//     outside the given bytes. Fields the answer does not use may be missing (they count as 0),
//     the fields it uses and every announced variable part must be present.
//   - Views (ByteView members such as AnsLiveStream::data) point into the bytes given to Parse
//     and are valid only as long as those bytes are.
//   - Discovery runs on UDP without packet headers: ReqDiscovery::Serialize and
//     AnsDiscovery::Parse.
// Integers are big-endian on the wire; text fields are NUL-padded to their width and cut to
// width - 1 characters when written; read texts end at the first NUL or at the field's end.
// Times are device seconds (see DeviceSecondsToDateTime).

#include "device/NetworkLimits.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TIMETABLEDATA;

namespace Harlo {

using Bytes = std::vector<std::uint8_t>;

// A read-only view of bytes owned elsewhere.
struct ByteView
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;

    ByteView() = default;
    ByteView(const std::uint8_t* d, std::size_t n) : data(d), size(n) {}
    ByteView(const Bytes& b) : data(b.data()), size(b.size()) {} // NOLINT: implicit on purpose
    bool empty() const { return size == 0; }
};

enum class ParseError {
    None = 0,
    Truncated,       // fewer bytes than the fixed part or an announced variable part needs
    PayloadTooLarge, // packet header announces more than NetworkLimits::kMaxPacketPayload
    CountTooLarge,   // a row width or count above what the records can hold
    NotAnAnswer,     // a discovery datagram that is no answer (empty, or our own request echoed)
};
const char* ParseErrorText(ParseError e);

constexpr std::size_t kPacketHeaderSize = 32;
constexpr std::size_t kConnectHeaderSize = 48;
constexpr std::size_t kLoginBlockSize = 40;
constexpr std::size_t kFrameHeaderSize = 64;
constexpr std::size_t kDiscoveryRequestSize = 52;
constexpr std::size_t kDiscoveryAnswerSize = 760;
constexpr int kTimetableRows = 1440;
constexpr int kCalendarRows = 8928; // 12 months x 31 days x 24 hours, hour fastest
constexpr int kMaxStreamChannels = NetworkLimits::kMaxChannels; // channel records of a ReqStream
constexpr std::uint16_t kDiscoveryPort = 1010;

enum Command : std::uint32_t {
    kReqLogin = 0x00000001,
    kReqSVCInfo = 0x00000010,
    kReqDevInfo = 0x00000011,
    kReqPTZControl = 0x00000020,
    kReqLiveControl = 0x00000030,
    kReqRelayControl = 0x00000032,
    kReqPBControl = 0x00000033,
    kReqEvtLog = 0x00000103,
    kReqCalendar = 0x00000104,
    kReqEvent = 0x00001000,
    kReqStream = 0x00001010,
    kReqCopy = 0x00002001,
    kResponseCopyData = 0x80002005,

    kAnsLogin = 0x80000001,
    kAnsSVCInfo = 0x80000010,
    kAnsDevInfo = 0x80000011,
    kAnsRelay = 0x80000032,
    kAnsControl = 0x80000033,
    kAnsEvtLog = 0x80000103,
    kAnsTimetableOrCalendar = 0x80000104,
    kAnsEvent = 0x80001000,
    kAnsLiveStream = 0x80001010,
    kAnsPlaybackStream = 0x80001011,
    kAnsStatus = 0x80001020,
    kAnsCopy = 0x80002001,
    kAnsCopyData = 0x80002004,

    kDiscoveryCode = 0x40000000,
};

// ---- framing ------------------------------------------------------------------------------

struct PacketHeader
{
    std::uint32_t first = 0;
    std::uint32_t length = 0; // payload bytes after the header
    std::uint32_t command = 0;
    std::array<std::uint8_t, 20> reserved{};

    // Reads 32 bytes; refuses fewer bytes and a payload length above the limit.
    ParseError Parse(ByteView in);
    // Writes 32 bytes at out.
    void WriteTo(std::uint8_t* out) const;
};

// Takes one whole packet from the front of `stream`: its header, a view of its payload and the
// bytes it spans. Truncated when the packet is not complete yet.
ParseError SplitPacket(ByteView stream, PacketHeader& header, ByteView& payload,
                       std::size_t& consumed);

// ---- requests -----------------------------------------------------------------------------

struct ReqLogin
{
    std::string user;        // at most 31 characters reach the wire
    std::string password;    // at most 31 characters reach the wire
    Bytes Serialize() const; // 188 bytes; the length field says 100
};

struct ReqSVCInfo
{
    std::array<std::uint8_t, kLoginBlockSize> loginBlock{}; // from the last successful AnsLogin
    Bytes Serialize() const;                                // 112 bytes
};

struct ReqDevInfo
{
    Bytes Serialize() const; // 88 bytes
};

struct ReqChannel
{
    std::uint32_t streamMode = 0; // 0 live, 1 playback, 2 download
    std::uint8_t channel = 0;
    std::uint8_t video = 0;      // 1 = send video
    std::uint8_t audio = 0;      // 1 = send audio
    std::uint32_t startTime = 0; // playback: device seconds
    std::uint8_t stream = 0;     // 0 main, 1 sub
};

struct ReqStream
{
    std::vector<ReqChannel> channels; // only the first kMaxStreamChannels are written
    Bytes Serialize() const;          // 68 + 48 x n bytes
};

struct ReqEvent
{
    Bytes Serialize() const; // 552 bytes
};

enum PlaybackControl : std::uint32_t {
    kPlayAtSpeed = 0x0C,
    kPause = 0x10,
    kGotoTime = 0x80,
    kChangeStreams = 0x100,
    kStepFrame = 0x20C,
};

struct ReqPBControl
{
    std::uint32_t control = kPlayAtSpeed;
    std::uint32_t direction = 0; // 0 forward, 1 backward
    std::uint32_t speed = 1;
    std::uint32_t time = 0;                                        // go to: device seconds
    std::array<std::uint8_t, NetworkLimits::kMaxChannels> streams; // per channel 1 main, 2 sub
    ReqPBControl() { streams.fill(1); }
    Bytes Serialize() const; // 316 bytes
};

enum CalendarType : std::uint32_t {
    kCalendarMonth = 2,
    kCalendarDay = 3,
};

struct ReqCalendar
{
    std::uint32_t type = kCalendarDay;
    std::uint32_t from = 0; // device seconds of the first second asked
    std::uint32_t to = 0;
    // The usual spans: one day (timetable) or 31 days (calendar) from `from`.
    static ReqCalendar Day(std::uint32_t from);
    static ReqCalendar Month(std::uint32_t from);
    Bytes Serialize() const; // 576 bytes; the length field says 536
};

struct ReqEvtLog
{
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::uint32_t cancel = 0; // 1 ends the search with this query id
    std::uint32_t queryId = 0;
    Bytes Serialize() const; // 568 bytes
};

struct ReqLiveControlChannel
{
    std::uint32_t channel = 0;
    std::uint32_t operation = 0x40; // change stream
    std::uint32_t stream = 0;       // 0 main, 1 sub
};

struct ReqLiveControl
{
    std::vector<ReqLiveControlChannel> channels; // only the first kMaxStreamChannels are written
    Bytes Serialize() const;                     // 52 + 44 x n bytes
};

struct ReqPTZControl
{
    std::uint32_t channel = 0;
    std::uint32_t opcode = 0;
    std::uint8_t pan = 0;  // 0x80 left, 0x01 right; preset/tour opcodes: the preset number
    std::uint8_t tilt = 0; // 0x80 down, 0x01 up
    std::uint8_t zoom = 0;
    std::uint8_t focus = 0;
    std::uint8_t iris = 0;
    std::uint8_t panSpeed = 0;
    std::uint8_t tiltSpeed = 0;
    std::uint8_t zoomSpeed = 0;
    std::uint8_t focusSpeed = 0;
    std::uint8_t irisSpeed = 0;
    Bytes Serialize() const; // 120 bytes
};

struct ReqRelayControl
{
    std::uint8_t relay = 0;
    std::uint8_t state = 0;  // 1 on, 0 off
    Bytes Serialize() const; // 36 bytes
};

struct ReqCopy
{
    std::uint32_t form = 0;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::array<std::uint8_t, NetworkLimits::kMaxChannels> channels{}; // 1 = channel wanted
    std::string target; // at most 127 characters reach the wire
    std::uint8_t option1 = 0;
    std::uint8_t option2 = 0; // non-zero: sizeLimit is sent
    std::uint32_t sizeLimit = 0;
    void SetChannelMask(std::uint32_t mask); // channels 0..31 from a mask
    Bytes Serialize() const;                 // 344 bytes
};

struct ResponseCopyData
{
    std::uint32_t block = 0; // echoes AnsCopyData::block
    Bytes Serialize() const; // 96 bytes
};

struct ReqDiscovery
{
    std::string requestId; // "{uuid}", 38 characters; see MakeRequestId
    static std::string MakeRequestId();
    Bytes Serialize() const; // 52 bytes
};

// ---- answers (Parse takes the payload: the bytes after the packet header) ------------------

struct AnsLogin
{
    std::array<std::uint8_t, kLoginBlockSize> loginBlock{};
    std::uint32_t result = 0; // 0 ok, 1 wrong user or password, 2 no permission, 3 too many users
    ParseError Parse(ByteView payload);
};

struct SVCInfo
{
    std::uint32_t channelCount = 0;                              // as announced
    std::array<std::uint8_t, NetworkLimits::kMaxChannels> ptz{}; // 1 = channel has PTZ
    bool HasPtz(int channel) const
    {
        return channel >= 0 && channel < NetworkLimits::kMaxChannels &&
               ptz[static_cast<std::size_t>(channel)] == 1;
    }
    // Takes the first 128 channel records; each record's stream records must be present.
    ParseError Parse(ByteView payload);
};

struct AnsDevInfo
{
    std::uint32_t version = 0; // major, minor, patch in the top three bytes
    std::string model;
    std::array<std::uint8_t, 6> mac{};
    std::string address;
    std::uint32_t servicePort = 0;
    std::uint32_t cameraCount = 0;
    std::uint32_t relayCount = 0;
    std::uint32_t firstRecordTime = 0; // device seconds
    std::uint32_t lastRecordTime = 0;
    ParseError Parse(ByteView payload);
};

struct FrameHeader
{
    std::uint32_t channel = 0;
    std::uint32_t deviceValue = 0;
    std::uint32_t frameFlags = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t dataLength = 0;
    std::uint32_t time = 0; // device seconds
    std::uint32_t msec = 0;
    std::uint32_t statusBits = 0;
    bool IsVideo() const { return (frameFlags & 0x00010001u) == 0x00010001u; }
};

// A live (kAnsLiveStream) or playback (kAnsPlaybackStream) frame. Video is H.264 Annex B;
// audio is IMA ADPCM, 16 bits, 8000 samples per second, mono.
struct AnsLiveStream
{
    FrameHeader header;
    ByteView data; // into the parsed payload
    ParseError Parse(ByteView payload);
};

// True when the frame opens with an IDR slice or a sequence parameter set, behind a start code
// of either length (IsH264KeyFrame).
bool IsKeyFrame(ByteView frame);

struct AnsEvent
{
    std::uint32_t channel = 0;
    std::uint32_t eventType = 0;
    std::uint32_t time = 0; // device seconds
    std::string text;
    ParseError Parse(ByteView payload);
};

struct AnsControl
{
    std::uint32_t result = 0;
    ParseError Parse(ByteView payload);
};

// Rows of one day, minute by minute from 00:00; `rowWidth` bytes (one per channel) per row.
struct AnsTimetable
{
    std::uint32_t rowWidth = 0;
    ByteView rows; // kTimetableRows x rowWidth bytes
    ParseError Parse(ByteView payload);
    std::uint8_t Mark(int minute, int channel) const;
    // Copies into the record, channels at or above the row width left 0.
    void Fill(TIMETABLEDATA& out) const;
};

// 12 blocks of 31 days of 24 hours, the hour fastest; `rowWidth` bytes per row.
struct AnsCalendar
{
    std::uint32_t rowWidth = 0;
    ByteView rows; // kCalendarRows x rowWidth bytes
    ParseError Parse(ByteView payload);
};

struct EvtLogRow
{
    std::uint32_t time = 0; // device seconds
    std::uint32_t channel = 0;
    std::uint32_t eventType = 0;
};

struct AnsEvtLog
{
    std::uint32_t more = 0; // non-zero: further answers of this search follow
    std::uint32_t queryId = 0;
    std::vector<EvtLogRow> rows;
    ParseError Parse(ByteView payload);
};

struct AnsStatus
{
    std::int8_t recording = 0;
    std::uint8_t diskCount = 0;
    std::uint8_t currentDisk = 0;
    std::uint8_t statusByte3 = 0;
    std::array<std::uint16_t, 64> disks{}; // non-zero = disk present
    // Bit (i mod 32) for every present disk i.
    std::uint32_t DiskMask() const;
    ParseError Parse(ByteView payload);
};

enum CopyStatus : std::uint32_t {
    kCopyStarted = 1,
    kCopyFailed = 4,
    kCopyFinished = 6,
    kCopyFailed2 = 11,
};

struct AnsCopy
{
    std::uint32_t status = 0;
    std::uint32_t word1 = 0;
    std::uint32_t word2 = 0;
    std::uint32_t errorCode = 0; // 0 none, 1..11 a download error
    ParseError Parse(ByteView payload);
};

struct AnsCopyData
{
    std::uint32_t block = 0;
    ByteView data; // into the parsed payload
    ParseError Parse(ByteView payload);
};

// One recorder's answer to ReqDiscovery. A datagram shorter than 760 bytes is read as if the
// missing bytes were zero.
struct AnsDiscovery
{
    std::uint32_t version = 0;
    std::uint16_t cameraCount = 0;
    std::string model;
    std::array<std::uint8_t, 6> mac{};
    std::string address;
    std::string name;
    std::uint32_t servicePort = 0;
    std::uint16_t relayCount = 0;
    std::string VersionText() const; // "major.minor.patch"
    std::string MacText() const;     // "xx:xx:xx:xx:xx:xx"
    ParseError Parse(ByteView datagram);
};

// ---- device time ----------------------------------------------------------------------------

// Device seconds -> yyyymmdd and hhmmss, no zone conversion.
void DeviceSecondsToDateTime(std::int64_t seconds, int& date, int& time);
// yyyymmdd and hhmmss -> device seconds. False for a day outside 1..31 or one the month lacks,
// a month outside 1..12 or a year outside 1400..10000.
bool DateTimeToDeviceSeconds(int date, int time, std::int64_t& seconds);

} // namespace Harlo
