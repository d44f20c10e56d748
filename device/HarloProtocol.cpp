/*
 * Encodes requests to and decodes answers from a recorder's binary protocol, with every multi-byte
 * field big-endian. Writer builds each request: login, service-info and device-info requests start
 * with a connect header (the magic, padding and a login block) ahead of the packet header, the
 * rest with packet header only, and the discovery datagram has no packet header. SplitPacket cuts
 * one packet off a received stream by the length in its header, and each answer's Parse reads the
 * payload through Reader, checking announced lengths with room so no view reaches past the
 * payload. Views in parsed answers point into the caller's payload, which must outlive them.
 * Helpers at the end convert device seconds to and from YYYYMMDD and HHMMSS integers.
 */
#include "device/HarloProtocol.h"

#include "device/H264KeyFrame.h"
#include "device/SiteRecords.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Harlo {

namespace {

constexpr char kMagic[5] = {'E', 'N', 'O', 'T', 'H'};

// Appends big-endian fields to a buffer.
class Writer
{
public:
    explicit Writer(std::size_t reserve) { m_out.reserve(reserve); }

    void u8(std::uint8_t v) { m_out.push_back(v); }
    void u16(std::uint16_t v)
    {
        m_out.push_back(static_cast<std::uint8_t>(v >> 8));
        m_out.push_back(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v)
    {
        m_out.push_back(static_cast<std::uint8_t>(v >> 24));
        m_out.push_back(static_cast<std::uint8_t>(v >> 16));
        m_out.push_back(static_cast<std::uint8_t>(v >> 8));
        m_out.push_back(static_cast<std::uint8_t>(v));
    }
    void fill(std::size_t n, std::uint8_t v = 0) { m_out.insert(m_out.end(), n, v); }
    void bytes(const std::uint8_t* p, std::size_t n) { m_out.insert(m_out.end(), p, p + n); }
    // NUL-padded text of `width` bytes holding at most width - 1 characters.
    void text(const std::string& s, std::size_t width)
    {
        // Example: width 32 and a 40-character string write 31 characters and one NUL; an empty
        // string writes 32 NULs. width must be at least 1.
        const std::size_t n = std::min(s.size(), width - 1);
        bytes(reinterpret_cast<const std::uint8_t*>(s.data()), n);
        fill(width - n);
    }
    void connectHeader(const std::uint8_t* loginBlock)
    {
        // Five magic bytes and three zero bytes, then kLoginBlockSize bytes of the given block, or
        // zeros when none is given as in ReqLogin and ReqDevInfo.
        bytes(reinterpret_cast<const std::uint8_t*>(kMagic), sizeof kMagic);
        fill(3);
        if (loginBlock)
            bytes(loginBlock, kLoginBlockSize);
        else
            fill(kLoginBlockSize);
    }
    void packetHeader(std::uint32_t length, std::uint32_t command)
    {
        // The header is 32 bytes: a zero word, the payload length, the command and 20 zero bytes;
        // length counts only what follows the header.
        u32(0);
        u32(length);
        u32(command);
        fill(20);
    }
    Bytes take() { return std::move(m_out); }

private:
    Bytes m_out;
};

// Bounds-checked big-endian reads at fixed offsets; beyond the end a read yields 0.
class Reader
{
public:
    explicit Reader(ByteView in) : m_in(in) {}

    // True when bytes [0, end) exist; every accessor below checks its last byte this way before
    // reading.
    bool has(std::size_t end) const { return end <= m_in.size; }
    std::uint8_t u8(std::size_t at) const { return has(at + 1) ? m_in.data[at] : 0; }
    std::uint16_t u16(std::size_t at) const
    {
        if (!has(at + 2))
            return 0;
        return static_cast<std::uint16_t>((m_in.data[at] << 8) | m_in.data[at + 1]);
    }
    std::uint32_t u32(std::size_t at) const
    {
        if (!has(at + 4))
            return 0;
        const std::uint8_t* p = m_in.data + at;
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
               (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
    }
    // Text of a field: up to the first NUL or the field's end (or the input's end).
    std::string text(std::size_t at, std::size_t width) const
    {
        // A field starting past the input's end gives an empty string; one cut short by the end
        // gives the bytes that remain.
        if (at >= m_in.size)
            return std::string();
        const std::size_t avail = std::min(width, m_in.size - at);
        const char* p = reinterpret_cast<const char*>(m_in.data + at);
        const void* nul = std::memchr(p, 0, avail);
        return std::string(p, nul ? static_cast<const char*>(nul) - p : avail);
    }
    template <std::size_t N> void copy(std::size_t at, std::array<std::uint8_t, N>& out) const
    {
        out.fill(0);
        if (at < m_in.size)
            std::memcpy(out.data(), m_in.data + at, std::min(N, m_in.size - at));
    }
    // view itself does no range check; each caller in this file first checks the range with room.
    ByteView view(std::size_t at, std::size_t n) const { return ByteView(m_in.data + at, n); }
    std::size_t size() const { return m_in.size; }

private:
    ByteView m_in;
};

// Room left after a fixed part, for checking an announced variable part without overflow.
std::size_t room(ByteView in, std::size_t fixed)
{
    // Example: a 40-byte payload with fixed 32 gives 8, and with fixed 48 gives 0 instead of
    // wrapping; testing room(...) < announced avoids adding fixed to a 32-bit length that could
    // overflow.
    return in.size > fixed ? in.size - fixed : 0;
}

} // namespace

const char* ParseErrorText(ParseError e)
{
    // A value outside the enumerators falls through to "unknown".
    switch (e) {
    case ParseError::None:
        return "ok";
    case ParseError::Truncated:
        return "packet shorter than its contents";
    case ParseError::PayloadTooLarge:
        return "payload length above the limit";
    case ParseError::CountTooLarge:
        return "count above the limit";
    case ParseError::NotAnAnswer:
        return "not an answer";
    }
    return "unknown";
}

// ---- framing ------------------------------------------------------------------------------

ParseError PacketHeader::Parse(ByteView in)
{
    Reader r(in);
    if (!r.has(kPacketHeaderSize))
        return ParseError::Truncated;
    // Fields are filled before the length check, so a PayloadTooLarge result still leaves the
    // header readable by the caller.
    first = r.u32(0);
    length = r.u32(4);
    command = r.u32(8);
    std::memcpy(reserved.data(), in.data + 12, reserved.size());
    if (length > NetworkLimits::kMaxPacketPayload)
        return ParseError::PayloadTooLarge;
    return ParseError::None;
}

void PacketHeader::WriteTo(std::uint8_t* out) const
{
    // out must hold 12 bytes plus reserved.size(); the three words are written big-endian and the
    // reserved bytes follow unchanged.
    const std::uint32_t words[3] = {first, length, command};
    for (int i = 0; i < 3; ++i) {
        out[i * 4] = static_cast<std::uint8_t>(words[i] >> 24);
        out[i * 4 + 1] = static_cast<std::uint8_t>(words[i] >> 16);
        out[i * 4 + 2] = static_cast<std::uint8_t>(words[i] >> 8);
        out[i * 4 + 3] = static_cast<std::uint8_t>(words[i]);
    }
    std::memcpy(out + 12, reserved.data(), reserved.size());
}

ParseError SplitPacket(ByteView stream, PacketHeader& header, ByteView& payload,
                       std::size_t& consumed)
{
    // consumed stays 0 on every error; on success it is header plus payload. Example: a header
    // announcing 8 in a 38-byte stream leaves room 6 < 8, so the result is Truncated.
    consumed = 0;
    const ParseError e = header.Parse(stream);
    if (e != ParseError::None)
        return e;
    if (room(stream, kPacketHeaderSize) < header.length)
        return ParseError::Truncated;
    payload = ByteView(stream.data + kPacketHeaderSize, header.length);
    consumed = kPacketHeaderSize + header.length;
    return ParseError::None;
}

// ---- requests -----------------------------------------------------------------------------

Bytes ReqLogin::Serialize() const
{
    Writer w(188);
    w.connectHeader(nullptr);
    w.packetHeader(100, kReqLogin); // the recorder expects 100 although 108 bytes follow
    // Payload: a zero word, user and password in 32-byte NUL-padded fields of at most 31
    // characters each, then 40 zero bytes.
    w.u32(0);
    w.text(user, 32);
    w.text(password, 32);
    w.fill(40);
    return w.take();
}

Bytes ReqSVCInfo::Serialize() const
{
    Writer w(112);
    w.connectHeader(loginBlock.data());
    w.packetHeader(32, kReqSVCInfo);
    w.fill(32);
    return w.take();
}

Bytes ReqDevInfo::Serialize() const
{
    Writer w(88);
    w.connectHeader(nullptr);
    w.packetHeader(8, kReqDevInfo);
    w.u32(2);
    w.u32(0);
    return w.take();
}

Bytes ReqStream::Serialize() const
{
    // Channels past kMaxStreamChannels are dropped and the length uses the kept count: 36 fixed
    // bytes plus 48 per channel, so 2 channels give 132.
    const std::size_t n = std::min<std::size_t>(channels.size(), kMaxStreamChannels);
    const auto length = static_cast<std::uint32_t>(36 + 48 * n);
    Writer w(kPacketHeaderSize + length);
    w.packetHeader(length, kReqStream);
    w.u32(static_cast<std::uint32_t>(n));
    w.fill(24 + 8);
    for (std::size_t i = 0; i < n; ++i) {
        const ReqChannel& c = channels[i];
        // Each 48-byte record: mode word, channel, video and audio flags, a pad byte, 16 zeros,
        // start time, a zero word, the stream number (0 when video is off) and 15 zeros.
        w.u32(c.streamMode);
        w.u8(c.channel);
        w.u8(c.video);
        w.u8(c.audio);
        w.u8(0);
        w.fill(16);
        w.u32(c.startTime);
        w.u32(0);
        w.u8(c.video ? c.stream : 0);
        w.fill(14 + 1);
    }
    return w.take();
}

Bytes ReqEvent::Serialize() const
{
    Writer w(552);
    w.packetHeader(520, kReqEvent);
    // 512 bytes of 0xFF and 8 zeros make up exactly the announced 520.
    w.fill(512, 0xFF);
    w.fill(8);
    return w.take();
}

Bytes ReqPBControl::Serialize() const
{
    Writer w(316);
    w.packetHeader(284, kReqPBControl);
    w.u32(control);
    w.u32(0);
    w.u32(direction);
    w.u32(speed);
    w.u32(0);
    w.u32(time);
    w.u32(0);
    w.bytes(streams.data(), streams.size());
    w.fill(128);
    return w.take();
}

ReqCalendar ReqCalendar::Day(std::uint32_t from)
{
    ReqCalendar r;
    r.type = kCalendarDay;
    r.from = from;
    // to is one day of 86400 seconds after from; Month adds 2678400, which is 31 × 86400, whatever
    // the month's real length.
    r.to = from + 86400u;
    return r;
}

ReqCalendar ReqCalendar::Month(std::uint32_t from)
{
    ReqCalendar r;
    r.type = kCalendarMonth;
    r.from = from;
    r.to = from + 2678400u;
    return r;
}

Bytes ReqCalendar::Serialize() const
{
    Writer w(576);
    w.packetHeader(536, kReqCalendar); // the recorder expects 536 although 544 bytes follow
    w.u32(type);
    w.u32(from);
    w.u32(to);
    w.fill(512, 0xFF);
    w.fill(8 + 4 + 8);
    return w.take();
}

Bytes ReqEvtLog::Serialize() const
{
    Writer w(568);
    // 536 = three words, 8 zeros, 512 bytes of 0xFF and the query id word.
    w.packetHeader(536, kReqEvtLog);
    w.u32(from);
    w.u32(to);
    w.u32(cancel);
    w.fill(8);
    w.fill(512, 0xFF);
    w.u32(queryId);
    return w.take();
}

Bytes ReqLiveControl::Serialize() const
{
    const std::size_t n = std::min<std::size_t>(channels.size(), kMaxStreamChannels);
    // 20 fixed bytes plus 44 per kept channel, so 3 channels give 152; each record is the word 1,
    // channel, a zero word, operation, 16 zeros, stream and 8 zeros.
    const auto length = static_cast<std::uint32_t>(20 + 44 * n);
    Writer w(kPacketHeaderSize + length);
    w.packetHeader(length, kReqLiveControl);
    w.u32(static_cast<std::uint32_t>(n));
    w.fill(16);
    for (std::size_t i = 0; i < n; ++i) {
        w.u32(1);
        w.u32(channels[i].channel);
        w.u32(0);
        w.u32(channels[i].operation);
        w.fill(16);
        w.u32(channels[i].stream);
        w.fill(8);
    }
    return w.take();
}

Bytes ReqPTZControl::Serialize() const
{
    Writer w(120);
    w.packetHeader(88, kReqPTZControl);
    w.u32(channel);
    w.u32(opcode);
    // Ten single bytes follow channel and opcode, and 70 zeros pad the payload to the announced
    // 88.
    for (std::uint8_t v :
         {pan, tilt, zoom, focus, iris, panSpeed, tiltSpeed, zoomSpeed, focusSpeed, irisSpeed})
        w.u8(v);
    w.fill(68 + 2);
    return w.take();
}

Bytes ReqRelayControl::Serialize() const
{
    Writer w(36);
    w.packetHeader(4, kReqRelayControl);
    w.u8(relay);
    w.u8(state);
    w.fill(2);
    return w.take();
}

void ReqCopy::SetChannelMask(std::uint32_t mask)
{
    // Bit i of mask becomes byte i, 0 or 1, for the first kMaskChannels bytes; the rest stay 0.
    // Example: mask 0b101 sets channels[0] and channels[2].
    channels.fill(0);
    for (int i = 0; i < NetworkLimits::kMaskChannels; ++i)
        channels[static_cast<std::size_t>(i)] = (mask >> i) & 1u;
}

Bytes ReqCopy::Serialize() const
{
    Writer w(344);
    w.packetHeader(312, kReqCopy);
    w.u32(form);
    w.fill(8);
    w.u32(1);
    w.u32(from);
    w.u32(to);
    w.bytes(channels.data(), channels.size());
    w.text(target, 128);
    w.u8(option1);
    w.u8(option2);
    w.fill(2);
    // sizeLimit travels only when option2 is set; otherwise the word is 0.
    w.u32(option2 ? sizeLimit : 0);
    w.fill(24);
    return w.take();
}

Bytes ResponseCopyData::Serialize() const
{
    Writer w(96);
    w.packetHeader(64, kResponseCopyData);
    w.u32(block);
    w.fill(60);
    return w.take();
}

std::string ReqDiscovery::MakeRequestId()
{
    // One generator per thread; a UUID's text is 36 characters, so with braces the id is 38,
    // exactly the field Serialize writes.
    thread_local boost::uuids::random_generator gen;
    return "{" + boost::uuids::to_string(gen()) + "}";
}

Bytes ReqDiscovery::Serialize() const
{
    Writer w(kDiscoveryRequestSize);
    // No packet header here: magic, three zeros, the discovery code word, the 38-byte id and two
    // zeros.
    w.bytes(reinterpret_cast<const std::uint8_t*>(kMagic), sizeof kMagic);
    w.fill(3);
    w.u32(kDiscoveryCode);
    // The id fills its 38 bytes exactly; no terminator fits or is expected.
    const std::size_t n = std::min<std::size_t>(requestId.size(), 38);
    w.bytes(reinterpret_cast<const std::uint8_t*>(requestId.data()), n);
    w.fill(38 - n + 2);
    return w.take();
}

// ---- answers ------------------------------------------------------------------------------

ParseError AnsLogin::Parse(ByteView payload)
{
    Reader r(payload);
    if (!r.has(48)) // a short answer must not pass for a successful login
        return ParseError::Truncated;
    // The login block is copied from offset 0 and the result word read at 44; the has(48) check
    // above guarantees both are present.
    r.copy(0, loginBlock);
    result = r.u32(44);
    return ParseError::None;
}

ParseError SVCInfo::Parse(ByteView payload)
{
    // Records start at offset 40 after the count word at 0; each is 24 bytes plus 64 per stream,
    // with the stream count at record byte 3 and the PTZ flag at byte 2. Example: a record with 2
    // streams spans 152 bytes.
    constexpr std::size_t kHead = 40, kChannel = 24, kStream = 64;
    Reader r(payload);
    if (!r.has(4))
        return ParseError::Truncated;
    const std::uint32_t count = r.u32(0);
    std::array<std::uint8_t, NetworkLimits::kMaxChannels> flags{};
    // Only the first kMaxChannels records are walked and checked, but channelCount keeps the
    // announced count.
    const std::uint32_t taken =
        std::min<std::uint32_t>(count, static_cast<std::uint32_t>(NetworkLimits::kMaxChannels));
    std::size_t at = kHead;
    for (std::uint32_t i = 0; i < taken; ++i) {
        if (room(payload, at) < kChannel)
            return ParseError::Truncated;
        const std::uint8_t streams = r.u8(at + 3);
        // streams is one byte, so span is at most 24 + 64 × 255 and cannot overflow.
        const std::size_t span = kChannel + kStream * streams;
        if (room(payload, at) < span)
            return ParseError::Truncated;
        flags[i] = r.u8(at + 2);
        at += span;
    }
    // Only a complete answer replaces what an earlier one said.
    channelCount = count;
    ptz = flags;
    return ParseError::None;
}

ParseError AnsDevInfo::Parse(ByteView payload)
{
    constexpr std::size_t kRec = 176;
    Reader r(payload);
    // 204 bytes reach the end of the last record time word at 200; model is text at 8..40, mac is
    // copied from 40, address is text at 52..60 and the port is read at 60.
    if (!r.has(kRec + 28)) // through the last record time
        return ParseError::Truncated;
    version = r.u32(0);
    model = r.text(8, 32);
    r.copy(40, mac);
    address = r.text(52, 8);
    servicePort = r.u32(60);
    cameraCount = r.u32(kRec);
    relayCount = r.u32(kRec + 12);
    firstRecordTime = r.u32(kRec + 20);
    lastRecordTime = r.u32(kRec + 24);
    return ParseError::None;
}

ParseError AnsLiveStream::Parse(ByteView payload)
{
    Reader r(payload);
    if (!r.has(kFrameHeaderSize))
        return ParseError::Truncated;
    header.channel = r.u32(4);
    header.deviceValue = r.u32(8);
    header.frameFlags = r.u32(12);
    header.width = r.u32(16);
    header.height = r.u32(20);
    header.dataLength = r.u32(24);
    header.time = r.u32(28);
    header.msec = r.u32(32);
    header.statusBits = r.u32(36);
    // Bytes after dataLength are ignored; data is a view into payload, valid only while the
    // payload's bytes are.
    if (room(payload, kFrameHeaderSize) < header.dataLength)
        return ParseError::Truncated;
    data = r.view(kFrameHeaderSize, header.dataLength);
    return ParseError::None;
}

bool IsKeyFrame(ByteView frame)
{
    return IsH264KeyFrame(frame.data, frame.size);
}

ParseError AnsEvent::Parse(ByteView payload)
{
    constexpr std::size_t kHead = 24;
    Reader r(payload);
    if (!r.has(kHead))
        return ParseError::Truncated;
    channel = r.u32(0);
    eventType = r.u32(4);
    // n is the text length; time is read at 20, and the words at 12 and 16 are not read.
    const std::uint32_t n = r.u32(8);
    time = r.u32(20);
    if (room(payload, kHead) < n)
        return ParseError::Truncated;
    const char* p = reinterpret_cast<const char*>(payload.data + kHead);
    // The text is not terminated on the wire; an embedded NUL ends it.
    text.assign(p, strnlen(p, n));
    return ParseError::None;
}

ParseError AnsControl::Parse(ByteView payload)
{
    Reader r(payload);
    if (!r.has(4))
        return ParseError::Truncated;
    result = r.u32(0);
    return ParseError::None;
}

namespace {

ParseError parseRows(ByteView payload, std::size_t rowCount, std::uint32_t& width, ByteView& rows)
{
    constexpr std::size_t kHead = 32;
    Reader r(payload);
    if (!r.has(kHead))
        return ParseError::Truncated;
    width = r.u32(28);
    // The width, one byte per channel, is capped before multiplying, so rowCount × width stays
    // small. Example: rowCount 10 and width 16 need 160 bytes after the 32-byte header.
    if (width > static_cast<std::uint32_t>(NetworkLimits::kMaxChannels))
        return ParseError::CountTooLarge;
    const std::size_t bytes = rowCount * width;
    if (room(payload, kHead) < bytes)
        return ParseError::Truncated;
    rows = r.view(kHead, bytes);
    return ParseError::None;
}

} // namespace

ParseError AnsTimetable::Parse(ByteView payload)
{
    return parseRows(payload, kTimetableRows, rowWidth, rows);
}

std::uint8_t AnsTimetable::Mark(int minute, int channel) const
{
    // An out-of-range minute or channel gives 0; an answer never parsed has rowWidth 0, so every
    // read gives 0.
    if (minute < 0 || minute >= kTimetableRows || channel < 0 ||
        static_cast<std::uint32_t>(channel) >= rowWidth)
        return 0;
    return rows
        .data[static_cast<std::size_t>(minute) * rowWidth + static_cast<std::size_t>(channel)];
}

void AnsTimetable::Fill(TIMETABLEDATA& out) const
{
    static_assert(::kTimetableMinutes == kTimetableRows, "one row per minute");
    // The output is zeroed first, so a width-0 or unparsed answer yields all zeros with
    // channelCount 0.
    std::memset(out.minutes, 0, sizeof out.minutes);
    out.channelCount = static_cast<int>(rowWidth);
    if (rowWidth == 0 || !rows.data)
        return;
    for (int m = 0; m < kTimetableRows; ++m)
        std::memcpy(out.minutes[m], rows.data + static_cast<std::size_t>(m) * rowWidth, rowWidth);
}

ParseError AnsCalendar::Parse(ByteView payload)
{
    return parseRows(payload, kCalendarRows, rowWidth, rows);
}

ParseError AnsEvtLog::Parse(ByteView payload)
{
    constexpr std::size_t kHead = 16, kRow = 16;
    Reader r(payload);
    // rows is cleared first, so any failure leaves it empty.
    rows.clear();
    if (!r.has(kHead))
        return ParseError::Truncated;
    more = r.u32(0);
    const std::uint32_t n = r.u32(4);
    queryId = r.u32(8);
    // Dividing room by kRow avoids multiplying n: a 48-byte payload has room 32, two rows, so n =
    // 3 is Truncated. Each row's word at 12 is not read.
    if (room(payload, kHead) / kRow < n)
        return ParseError::Truncated;
    rows.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t at = kHead + kRow * i;
        rows[i].time = r.u32(at);
        rows[i].channel = r.u32(at + 4);
        rows[i].eventType = r.u32(at + 8);
    }
    return ParseError::None;
}

std::uint32_t AnsStatus::DiskMask() const
{
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < disks.size(); ++i) {
        // Bit i is set for each nonzero disk entry.
        if (disks[i])
            mask |= 1u << (i % 32);
    }
    return mask;
}

ParseError AnsStatus::Parse(ByteView payload)
{
    Reader r(payload);
    if (!r.has(4 + 2 * disks.size()))
        return ParseError::Truncated;
    // Four status bytes come first, then one 16-bit word per disks entry; recording is read as
    // signed, so 0xFF becomes -1.
    recording = static_cast<std::int8_t>(r.u8(0));
    diskCount = r.u8(1);
    currentDisk = r.u8(2);
    statusByte3 = r.u8(3);
    for (std::size_t i = 0; i < disks.size(); ++i)
        disks[i] = r.u16(4 + 2 * i);
    return ParseError::None;
}

ParseError AnsCopy::Parse(ByteView payload)
{
    Reader r(payload);
    if (!r.has(16))
        return ParseError::Truncated;
    status = r.u32(0);
    word1 = r.u32(4);
    word2 = r.u32(8);
    errorCode = r.u32(12);
    return ParseError::None;
}

ParseError AnsCopyData::Parse(ByteView payload)
{
    constexpr std::size_t kHead = 64;
    Reader r(payload);
    if (!r.has(kHead))
        return ParseError::Truncated;
    // The data length is read at offset 4 and the block number at 8; data is a view from offset
    // 64.
    const std::uint32_t n = r.u32(4);
    block = r.u32(8);
    if (room(payload, kHead) < n)
        return ParseError::Truncated;
    data = r.view(kHead, n);
    return ParseError::None;
}

std::string AnsDiscovery::VersionText() const
{
    char buf[32];
    // The top three bytes of version as dotted numbers, the low byte ignored: 0x01020304 gives
    // "1.2.3".
    std::snprintf(buf, sizeof buf, "%d.%d.%d", int(version >> 24), int((version >> 16) & 0xFF),
                  int((version >> 8) & 0xFF));
    return buf;
}

std::string AnsDiscovery::MacText() const
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    return buf;
}

ParseError AnsDiscovery::Parse(ByteView datagram)
{
    // An empty datagram, or one exactly the size of a discovery request, is rejected; any other
    // size is parsed, with fields beyond its end read as 0 or empty.
    if (datagram.size == 0 || datagram.size == kDiscoveryRequestSize)
        return ParseError::NotAnAnswer;
    Reader r(datagram); // reads past a short datagram's end yield 0
    version = r.u32(48);
    cameraCount = r.u16(58);
    model = r.text(60, 32);
    r.copy(92, mac);
    address = r.text(168, 128);
    name = r.text(296, 32);
    servicePort = r.u32(424);
    relayCount = r.u16(496);
    return ParseError::None;
}

// ---- device time ----------------------------------------------------------------------------

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // The year is shifted to start in March so the leap day falls at its end; era counts 400-year
    // cycles of 146097 days. Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe
    // 135080, and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d)
{
    // The inverse of daysFromCivil: days are counted from a March-based epoch, then mp maps
    // March..February back to 3..12 and 1..2. Example: z = 0 gives 1970-01-01.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

bool leap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

} // namespace

void DeviceSecondsToDateTime(std::int64_t seconds, int& date, int& time)
{
    // Division is floored toward earlier days, so −1 gives date 19691231 and time 235959. Example:
    // 90061 gives days 1 and rest 3661, so date 19700102 and time 10101.
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y, m, d;
    civilFromDays(days, y, m, d);
    date = y * 10000 + m * 100 + d;
    const int s = static_cast<int>(rest);
    time = (s / 3600) * 10000 + (s / 60 % 60) * 100 + s % 60;
}

bool DateTimeToDeviceSeconds(int date, int time, std::int64_t& seconds)
{
    const int day = date % 100;
    const int month = (date % 10000) / 100;
    const int year = date / 10000;
    // The date is checked in full; hour, minute and second are taken from time as given. Example:
    // 19700102 and 10101 give 86400 + 3661 = 90061.
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 1400 || year > 10000)
        return false;
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February gets 29 days in leap years: 20000229 passes since 2000 is divisible by 400, while
    // 19000229 fails.
    const int inMonth = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    if (day > inMonth)
        return false;
    const int hour = time / 10000;
    const int minute = (time % 10000) / 100;
    const int second = time % 100;
    seconds =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    return true;
}

} // namespace Harlo
