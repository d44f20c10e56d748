/*
 * Decodes the packet headers of the three framings and turns each login answer into session
 * fields: model, versions, channel tables, rights and device counts. Each payload parser checks
 * the length it needs before reading, and most return 0 or -1. On -1, shortPayload has recorded a
 * SockRead failure whose number is the byte count that was needed. The channel array is rebuilt by
 * resetChannels from num_cam, so a parser sets num_cam first, and later parsers only refine the
 * enabled flags, names and PTZ drivers.
 */
#include "hnq_ra_parse.h"

#include "common/dl_common.h"
#include "common/dl_reason.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The failure number is the byte count the payload needed, clamped to int range. Returning -1 lets
// each parser return this call directly.
int shortPayload(hnq_ra_t* s, size_t needed)
{
    hnq_ra_fail(s, dl_reason::SockRead, nullptr,
                static_cast<int>(std::min<size_t>(needed, 0x7FFFFFFF)));
    return -1;
}

// A wire text as a terminated string of at most 255 characters.
void wireText(char (&out)[dl_limits::kTextField], const uint8_t* p, size_t n)
{
    dl_copy_wire_text(out, sizeof out, p, n);
}

// Reads one decimal number the way "%d" does (blanks, sign, digits), clamped to int.
bool readNumber(const char*& p, int* out)
{
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    // The running value is capped at 2^31, so a long digit run cannot overflow. After the sign,
    // "99999999999" clamps to 2147483647 and "-2147483648" stays as it is.
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = std::min<long long>(v * 10 + (*p++ - '0'), 0x7FFFFFFFLL + 1);
    }
    v = negative ? -v : v;
    *out = static_cast<int>(std::clamp<long long>(v, -0x7FFFFFFFLL - 1, 0x7FFFFFFFLL));
    return true;
}

// Parses "a.b.c.d" like sscanf("%d.%d.%d.%d"): the number of parts read.
int readDotted(const char* p, int (&parts)[4])
{
    int count = 0;
    while (count < 4) {
        if (!readNumber(p, &parts[count]))
            break;
        ++count;
        // The dot is consumed only between parts. "1.2x" stops after 2, so count is 2 and parts 3
        // and 4 keep their caller's values.
        if (count < 4 && *p++ != '.')
            break;
    }
    return count;
}

// A model-name prefix and the generation, sub-model and audio, sensor and alarm counts that it
// implies.
struct ModelRow
{
    const char* prefix;
    uint32_t gen;
    int32_t sub_model; // -1: unchanged
    int32_t audio, sensor, alarm;
};

const ModelRow kModels[] = {
    {"HN-Q", 1, -1, 4, 0, 0},   {"HN-RB", 2, 1, 4, 1, 0}, {"VKM0-RB", 2, 2, 4, 1, 0},
    {"VKM1-RB", 2, 3, 4, 1, 0}, {"ZOVR", 3, 0, 4, 1, 1},
};

// Clears every channel and enables only those below num_cam, so num_cam must be set first: num_cam
// 4 enables ch[0] to ch[3].
void resetChannels(hnq_ra_t* s)
{
    for (int n = 0; n < dl_limits::kMaxChannels; ++n) {
        s->ch[n] = hnq_ra_ch_t{};
        s->ch[n].enabled = n < s->num_cam ? 1 : 0;
    }
}

} // namespace

// A later failure overwrites reason, text and number; err_count counts each call.
void hnq_ra_fail(hnq_ra_t* s, int reason, const char* text, int num)
{
    s->reason = reason;
    dl_copy_text(s->reason_text, sizeof s->reason_text, text);
    s->reason_num = num;
    ++s->err_count;
}

// Any framing other than 5AA5 is checked as 0x55AA. Its command is stored little-endian at bytes 2
// and 3, and the 5AA5 command is big-endian.
int hnq_parse_head(hnq_framing_t framing, const uint8_t* head, uint16_t* cmd, uint32_t* len)
{
    if (framing == HNQ_FRAMING_5AA5) {
        if (head[0] != 0x5A || head[1] != 0xA5)
            return -1;
        *cmd = static_cast<uint16_t>(head[2] << 8 | head[3]);
        *len = be32(head + 4);
        return 0;
    }
    if (head[0] != 0xAA || head[1] != 0x55)
        return -1;
    *cmd = static_cast<uint16_t>(head[3] << 8 | head[2]);
    *len = le32(head + 4);
    return 0;
}

// Only the first 11 bytes are compared, so any version suffix passes. The total at offset 16
// includes the 28-byte header.
int hnq_parse_dvrs_head(const uint8_t* head, uint16_t* cmd, uint32_t* total)
{
    if (std::memcmp(head, "DVRS PACKET", 11) != 0)
        return -1;
    *total = le32(head + 16);
    *cmd = static_cast<uint16_t>(le32(head + 24));
    return 0;
}

// The authority word at offset 8 is needed only when the result is 0 (accepted). A refusal needs
// just the 4-byte result, which the caller maps to a reason.
int hnq_parse_5aa5_login(hnq_ra_t* s, const uint8_t* p, size_t n, uint32_t* result)
{
    if (n < 4)
        return shortPayload(s, 4);
    *result = be32(p);
    if (*result == 0) {
        if (n < 12)
            return shortPayload(s, 12);
        s->authority = static_cast<int32_t>(be32(p + 8));
    }
    return 0;
}

// The three text lengths sit at bytes 12 to 14 and their texts follow in order. With lengths 5, 3
// and 0, the payload must hold 23 bytes.
int hnq_parse_5aa5_version(hnq_ra_t* s, const uint8_t* p, size_t n)
{
    if (n < 15)
        return shortPayload(s, 15);
    const size_t l1 = p[12], l2 = p[13], l3 = p[14];
    if (15 + l1 + l2 + l3 > n)
        return shortPayload(s, 15 + l1 + l2 + l3);
    s->fw_version = be32(p);
    s->db_version = be32(p + 8);
    wireText(s->model, p + 15, l1);
    wireText(s->oem_text, p + 15 + l1, l2);
    wireText(s->dvr_name, p + 15 + l1 + l2, l3);
    return 0;
}

int hnq_parse_5aa5_channels(hnq_ra_t* s, const uint8_t* p, size_t n)
{
    if (n < 12)
        return shortPayload(s, 12);
    // The tables are laid out for every channel the device has; only the first 32 are kept.
    const size_t sent = be32(p);
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(sent, dl_limits::kMaxChannels));
    const uint32_t disabled = be32(p + 8);
    // Both length tables have one byte per channel the device sent, not per channel kept.
    if (n < 12 + 2 * sent)
        return shortPayload(s, 12 + 2 * sent);
    const uint8_t* nameLen = p + 12;
    const uint8_t* ptzLen = nameLen + sent;
    size_t need = 12 + 2 * sent;
    for (size_t c = 0; c < sent; ++c)
        need += size_t(nameLen[c]) + ptzLen[c];
    if (need > n)
        return shortPayload(s, need);
    s->num_cam = static_cast<int32_t>(count);
    s->ch_flags = be32(p + 4);
    resetChannels(s);
    // Driver texts begin after the names of all sent channels, so the walk skips even the names of
    // channels beyond the first 32.
    const uint8_t* names = ptzLen + sent;
    const uint8_t* drivers = names;
    for (size_t c = 0; c < sent; ++c)
        drivers += nameLen[c];
    for (uint32_t c = 0; c < count; ++c) {
        // A set bit c in the disabled mask turns channel c off.
        s->ch[c].enabled = (disabled >> c) & 1u ? 0 : 1;
        wireText(s->ch[c].name, names, nameLen[c]);
        names += nameLen[c];
        wireText(s->ch[c].ptz_driver, drivers, ptzLen[c]);
        s->ch[c].has_ptz = s->ch[c].ptz_driver[0] ? 1 : 0;
        drivers += ptzLen[c];
    }
    return 0;
}

int hnq_parse_5aa5_audio_link(hnq_ra_t* s, const uint8_t* p, size_t n)
{
    // Starts from the identity link (channel i to audio i); an empty payload keeps it.
    for (int i = 0; i < dl_limits::kMaxChannels; ++i)
        s->audio_link[i] = i;
    if (n == 0)
        return 0;
    if (n < 4)
        return shortPayload(s, 4);
    const int32_t raw = static_cast<int32_t>(be32(p));
    // A negative count reads no entries. With a count of 3 the payload needs 16 bytes, and entries
    // 3 to 31 keep the identity.
    const size_t count = static_cast<size_t>(std::clamp(raw, 0, dl_limits::kMaxChannels));
    if (n < 4 + 4 * count)
        return shortPayload(s, 4 + 4 * count);
    for (size_t i = 0; i < count; ++i)
        s->audio_link[i] = static_cast<int32_t>(be32(p + 4 + 4 * i));
    return 0;
}

int hnq_parse_5aa5_caps(hnq_ra_t* s, const uint8_t* p, size_t n)
{
    if (n < 6)
        return shortPayload(s, 6);
    // Byte 1 sets both audio counts, and byte 10, when present, overrides the output count.
    s->num_audio = s->num_audio_in = p[1];
    s->num_sensor = p[4];
    s->num_alarm = p[5];
    if (n >= 11)
        s->num_audio = p[10];
    // This default reads num_cam, so the channels answer must be parsed before this one.
    s->num_textin = std::min(s->num_cam, 5);
    if (n >= 12)
        s->num_textin = p[11];
    return 0;
}

// The first row whose prefix matches decides. For "HN-RB16" the generation is 2, sub-model 1 and
// cameras 16. An unreadable or out-of-range count fails with InvalidModel without trying later
// rows.
int hnq_parse_model(hnq_ra_t* s, const uint8_t* p, size_t n)
{
    wireText(s->model, p, n);
    for (const ModelRow& row : kModels) {
        const size_t plen = std::strlen(row.prefix);
        if (std::strncmp(s->model, row.prefix, plen) != 0)
            continue;
        // The channel count follows the prefix and must lie between 0 and 32.
        const char* digits = s->model + plen;
        int count = -1;
        if (!readNumber(digits, &count) || count < 0 || count > dl_limits::kMaxChannels)
            break;
        s->gen = row.gen;
        if (row.sub_model >= 0)
            s->sub_model = row.sub_model;
        s->num_cam = count;
        s->num_audio = s->num_audio_in = row.audio;
        s->num_sensor = row.sensor;
        s->num_alarm = row.alarm;
        resetChannels(s);
        return 0;
    }
    hnq_ra_fail(s, dl_reason::InvalidModel);
    return -1;
}

uint32_t hnq_parse_version_text(uint32_t gen, const uint8_t* p, size_t n, int* marked)
{
    char text[dl_limits::kTextField];
    wireText(text, p, n);
    const char* v = text;
    if (marked)
        *marked = 1;
    // Generation 1 reads the version after '#', and without one the result is 0 with marked
    // cleared. "x#1.3.8" gives 0x01030800.
    if (gen == 1) {
        v = std::strchr(text, '#');
        if (!v) {
            if (marked)
                *marked = 0;
            return 0;
        }
        ++v;
    }
    int part[4] = {0, 0, 0, 0};
    const int parts = readDotted(v, part);
    const int a = part[0], b = part[1], c = part[2], d = part[3];
    // Each part is masked to a byte, so a part of 256 contributes 0.
    auto byte = [](int x) { return static_cast<uint32_t>(x) & 0xFFu; };
    if (gen == 1) {
        if (parts == 4)
            return byte(a) << 24 | byte(b) << 16 | byte(c) << 8 | byte(d);
        if (parts == 3)
            return byte(a) << 24 | byte(b) << 16 | byte(c);
        return 0;
    }
    // Other generations need only one part and missing parts count as 0: "2.1" gives 0x02010000.
    if (parts < 1)
        return 0;
    return byte(a) << 24 | byte(b) << 16 | byte(c) << 8 | byte(d);
}

int hnq_parse_login_text(const uint8_t* p, size_t n)
{
    char text[dl_limits::kTextField];
    wireText(text, p, n);
    // Only the exact text "success" is accepted. The known refusals are searched in this order,
    // and any other text is a plain LoginFailed.
    if (std::strcmp(text, "success") == 0)
        return 0;
    if (std::strstr(text, "invalid user id"))
        return dl_reason::InvalidUserId;
    if (std::strstr(text, "invalid password"))
        return dl_reason::InvalidPassword;
    if (std::strstr(text, "No Network Authority"))
        return dl_reason::NoNetworkAuthority;
    return dl_reason::LoginFailed;
}

int hnq_parse_rights(hnq_ra_t* s, const uint8_t* p, size_t n)
{
    if (n < 8)
        return shortPayload(s, 8);
    s->authority = static_cast<int32_t>(le32(p));
    // The mask only clears channels: a channel disabled earlier is never turned back on here.
    const uint32_t enabled = le32(p + 4);
    for (int c = 0; c < dl_limits::kMaxChannels; ++c) {
        if (!((enabled >> c) & 1u))
            s->ch[c].enabled = 0;
    }
    return 0;
}

int hnq_parse_word0_ntsc(hnq_ra_t* s, const uint8_t* p, size_t n)
{
    if (n < 4)
        return shortPayload(s, 4);
    s->ntsc = le32(p);
    return 0;
}

void hnq_apply_ptz_driver(hnq_ra_t* s, int n, const uint8_t* name, size_t len)
{
    hnq_ra_ch_t& ch = s->ch[n];
    wireText(ch.ptz_driver, name, len);
    // An empty driver name, "NONE" or "None" means no PTZ, and the field is cleared.
    if (!ch.ptz_driver[0] || std::strcmp(ch.ptz_driver, "NONE") == 0 ||
        std::strcmp(ch.ptz_driver, "None") == 0) {
        ch.ptz_driver[0] = 0;
        ch.has_ptz = 0;
    } else {
        ch.has_ptz = 1;
    }
}

int hnq_parse_name_fields(hnq_ra_t* s, const uint8_t* p, size_t n, bool ptz)
{
    if (n < 2)
        return shortPayload(s, 2);
    // Byte 0 gives the channel count, capped at 32, and byte 1 the fixed field size. A size of 0
    // changes nothing.
    const size_t count = std::min<size_t>(p[0], dl_limits::kMaxChannels);
    const size_t size = p[1];
    if (size == 0)
        return 0;
    // Four fields of 16 bytes need 66 bytes. Each field is read as size-1 bytes, so its last byte
    // is dropped.
    if (2 + count * size > n)
        return shortPayload(s, 2 + count * size);
    for (size_t c = 0; c < count; ++c) {
        const uint8_t* field = p + 2 + c * size;
        if (ptz)
            hnq_apply_ptz_driver(s, static_cast<int>(c), field, size - 1);
        else
            wireText(s->ch[c].name, field, size - 1);
    }
    return 0;
}

int hnq_parse_1300(hnq_ra_t* s, const uint8_t* p, size_t n)
{
    // Fixed layout: ntsc at 0, disabled mask at 4, flags at 8, device name at 12, then camera
    // names from 44 and PTZ drivers from 556, each field 32 bytes.
    constexpr size_t kNameAt = 12, kCamAt = 44, kPtzAt = 556, kField = 32;
    if (n < kCamAt)
        return shortPayload(s, kCamAt);
    s->ntsc = le32(p);
    const uint32_t disabled = le32(p + 4);
    s->ch_flags = le32(p + 8);
    wireText(s->dvr_name, p + kNameAt, kField);
    const int count = std::min(s->num_cam, dl_limits::kMaxChannels);
    for (int c = 0; c < count; ++c) {
        if ((disabled >> c) & 1u)
            s->ch[c].enabled = 0;
        const size_t at = kCamAt + kField * size_t(c);
        // Only the first 44 bytes are required. A per-channel field is read only when all 32 of
        // its bytes arrived.
        if (at + kField <= n)
            wireText(s->ch[c].name, p + at, kField);
        const size_t ptzAt = kPtzAt + kField * size_t(c);
        if (ptzAt + kField <= n)
            hnq_apply_ptz_driver(s, c, p + ptzAt, kField);
    }
    return 0;
}

int hnq_parse_dvrs_login(hnq_ra_t* s, const uint8_t* pkt, size_t n)
{
    if (n < 32)
        return shortPayload(s, 32);
    // The result follows the 28-byte header, and any result other than 1 goes back unchanged for
    // the caller to map.
    const int result = static_cast<int>(le32(pkt + 28));
    if (result != 1)
        return result;
    if (n < 57)
        return shortPayload(s, 57);
    s->num_cam = std::min<int32_t>(pkt[32], dl_limits::kMaxChannels);
    // A zero byte 33 means NTSC, and bit 2 of byte 56 chooses authority 0x18 over 0x10.
    s->ntsc = pkt[33] == 0 ? 1 : 0;
    resetChannels(s);
    for (int c = 0; c < s->num_cam; ++c)
        std::snprintf(s->ch[c].name, sizeof s->ch[c].name, "CH%d", c + 1);
    s->authority = (pkt[56] & 0x04) ? 0x18 : 0x10;
    dl_copy_text(s->model, sizeof s->model, "VESTO DVR");
    // The flag is atomic because a stop may read it on the caller's thread.
    s->dvrs = 1;
    return 1;
}
