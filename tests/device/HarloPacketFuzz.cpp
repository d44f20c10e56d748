// Feeds a byte stream, as a recorder's connection would deliver it, through the packet framing
// and every answer reader.
#include "device/HarloProtocol.h"
#include "device/SiteRecords.h"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace Harlo;

namespace {

// Reads every byte of a view so the sanitizer sees a view that reaches outside its packet.
unsigned touch(ByteView v)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < v.size; ++i)
        sum += v.data[i];
    return sum;
}

// Volatile sink so the compiler keeps every read whose result is summed into it.
volatile unsigned g_sink;

void readAnswer(const PacketHeader& h, ByteView payload)
{
    // One record is reused across all inputs, so each input does not allocate a fresh table.
    static auto timetable = std::make_unique<TIMETABLEDATA>();
    unsigned sum = 0;
    // Fields are read only after Parse returns None, so a sanitizer report points at a reader that
    // accepted a payload it then reads past.
    switch (h.command) {
    case kAnsLogin: {
        AnsLogin a;
        if (a.Parse(payload) == ParseError::None)
            sum += a.result + a.loginBlock[39];
        break;
    }
    case kAnsSVCInfo: {
        SVCInfo a;
        if (a.Parse(payload) == ParseError::None)
            sum += a.HasPtz(0) + a.HasPtz(127);
        break;
    }
    case kAnsDevInfo: {
        AnsDevInfo a;
        if (a.Parse(payload) == ParseError::None)
            sum += a.lastRecordTime + static_cast<unsigned>(a.model.size() + a.address.size());
        break;
    }
    case kAnsControl: {
        AnsControl a;
        if (a.Parse(payload) == ParseError::None)
            sum += a.result;
        break;
    }
    case kAnsEvtLog: {
        AnsEvtLog a;
        if (a.Parse(payload) == ParseError::None)
            for (const EvtLogRow& r : a.rows)
                sum += r.time + r.channel + r.eventType;
        break;
    }
    // Timetable and calendar answers share this command, so the same payload is tried as both.
    case kAnsTimetableOrCalendar: {
        AnsTimetable t;
        if (t.Parse(payload) == ParseError::None) {
            // Minute 1439 and channel 127 are the far corner of the table.
            sum += touch(t.rows) + t.Mark(1439, 127);
            t.Fill(*timetable);
        }
        AnsCalendar c;
        if (c.Parse(payload) == ParseError::None)
            sum += touch(c.rows);
        break;
    }
    case kAnsEvent: {
        AnsEvent a;
        if (a.Parse(payload) == ParseError::None)
            sum += static_cast<unsigned>(a.text.size());
        break;
    }
    case kAnsLiveStream:
    case kAnsPlaybackStream: {
        AnsLiveStream a;
        if (a.Parse(payload) == ParseError::None)
            sum += touch(a.data) + IsKeyFrame(a.data) + a.header.IsVideo();
        break;
    }
    case kAnsStatus: {
        AnsStatus a;
        if (a.Parse(payload) == ParseError::None)
            sum += a.DiskMask();
        break;
    }
    case kAnsCopy: {
        AnsCopy a;
        if (a.Parse(payload) == ParseError::None)
            sum += a.status + a.errorCode;
        break;
    }
    case kAnsCopyData: {
        AnsCopyData a;
        if (a.Parse(payload) == ParseError::None)
            sum += touch(a.data) + a.block;
        break;
    }
    default:
        break;
    }
    g_sink = sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ByteView rest(data, size);
    // Walks the stream packet by packet and stops at the first split that fails, including a last
    // packet cut off by the input's end.
    while (!rest.empty()) {
        PacketHeader h;
        ByteView payload;
        std::size_t used = 0;
        if (SplitPacket(rest, h, payload, used) != ParseError::None)
            break;
        // A packet cut out of the stream is exactly as long as announced: copy it so reads past
        // its end land outside an allocation.
        Bytes own(payload.data, payload.data + payload.size);
        readAnswer(h, ByteView(own.data(), own.size()));
        // used counts the header plus the payload, so rest starts at the next packet's header.
        rest = ByteView(rest.data + used, rest.size - used);
    }
    return 0;
}
