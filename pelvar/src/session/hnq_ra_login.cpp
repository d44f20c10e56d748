// Login: tries the DVRS protocol (OEM sessions), then the 0x5AA5 protocol, then the 0x55AA
// protocol of the older generations, and fills the session's device fields.

#include "common/dl_common.h"
#include "common/dl_reason.h"
#include "hnq_ra.h"
#include "hnq_ra_parse.h"
#include "relay/p2p_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kTooOldGen1 = 0x01020000;
constexpr uint32_t kScrambledGen1 = 0x01030800;
constexpr uint32_t kRightsGen1 = 0x01030600;
constexpr uint32_t kVariantUpgrade = 0x01010000;
constexpr uint32_t kRightsVariant1 = 0x01000100;
constexpr uint32_t kLoginWord5aa5 = 0x01000005;
constexpr uint32_t kConnectionsFull = 0x80000002;
constexpr int kDvrsLoginSize = 300;
constexpr size_t kDvrsCredential = 127;

// Results of one attempt.
enum Attempt {
    Ok = 0,
    GoOn = -1,      // this protocol did not work; the next may
    NoConnect = -2, // the device cannot be reached at all
    Refused = -3,   // the device refused the credentials
    Failed = -4,    // the device answered in this framing, then the login failed: final
};

void putBe32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void putLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// Bounds each wait of the socket for an answer (0: no bound). A device that takes the connection
// and stays silent on a framing it does not speak would otherwise hold the login for as long as
// it keeps the connection; live and file transfers wait without a bound as before.
void boundAnswers(hnq_ra_t* s, int ms)
{
    const int fd = s->sock;
    if (fd < 0)
        return;
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Until the device answers in the framing tried, a silence is short: it may not speak it.
int connectForLogin(hnq_ra_t* s)
{
    if (hnq_ra_connect(s) != 0)
        return -1;
    boundAnswers(s, std::max(1, dl_tunables().login_answer_wait_ms.load()));
    return 0;
}

// The device answered in this framing: it speaks it, and a slow device on a busy link gets the
// caller's connect time-out for each further answer (none when the caller gave none).
void framingAnswered(hnq_ra_t* s)
{
    const uint32_t seconds = std::min<uint32_t>(s->timeout, INT_MAX / 1000);
    boundAnswers(s, static_cast<int>(seconds) * 1000);
}

// A received answer of the login exchange, as it stands. One that did not come in time is a
// missing answer (reason 18) like any other, told apart by its error number.
const uint8_t* answered(hnq_ra_t* s, const uint8_t* p)
{
    if (!p && s->reason == dl_reason::Recv &&
        (s->reason_num == EAGAIN || s->reason_num == EWOULDBLOCK)) {
        s->reason_num = ETIMEDOUT;
        s->sys_errno = ETIMEDOUT;
    }
    return p;
}

Attempt loginDvrs(hnq_ra_t* s)
{
    if (connectForLogin(s) != 0) {
        hnq_ra_close(s);
        return NoConnect;
    }
    uint8_t req[kDvrsLoginSize] = {};
    std::memcpy(req, "DVRS PACKET1.0", 14);
    putLe32(req + 16, kDvrsLoginSize);
    putLe32(req + 20, 2);
    putLe32(req + 24, 0x1001);
    std::memcpy(req + 28, s->user, std::min(std::strlen(s->user), kDvrsCredential));
    std::memcpy(req + 156, s->password, std::min(std::strlen(s->password), kDvrsCredential));
    if (hnq_ra_send_raw(s, req, kDvrsLoginSize) < 0 ||
        !answered(s, hnq_ra_recv_as(s, HNQ_FRAMING_DVRS))) {
        hnq_ra_close(s);
        return GoOn;
    }
    const int result = hnq_parse_dvrs_login(s, s->rx, size_t(kDvrsHeadSize) + s->rx_len);
    if (result == 1)
        return Ok;
    hnq_ra_close(s);
    // A device that speaks this protocol and refuses with a result it names is final: the other
    // protocols would only hide its answer behind a transport failure.
    switch (result) {
    case 2:
        hnq_ra_fail(s, dl_reason::LoginFailed);
        return Refused;
    case 4:
        hnq_ra_fail(s, dl_reason::TooManyConnections);
        return Refused;
    case 5:
        hnq_ra_fail(s, dl_reason::NoNetworkAuthority);
        return Refused;
    default:
        // A result the protocol does not name is no refusal: no reason, and the other framings
        // may still reach the device.
        return GoOn;
    }
}

Attempt login5aa5(hnq_ra_t* s)
{
    if (s->p2p) {
        // Through the relay: the join finds the device by its identifier (the host text).
        if (s->p2p->Join(s->host, static_cast<int>(s->timeout)) != 0) {
            hnq_ra_fail(s, s->p2p->reason());
            return NoConnect;
        }
    } else if (connectForLogin(s) != 0) {
        hnq_ra_close(s);
        return NoConnect;
    }
    const size_t n = std::strlen(s->user);
    const size_t m = std::strlen(s->password);
    std::vector<char> user(n + 1), password(m + 1);
    hnq_ra_scramble(user.data(), s->user, n);
    hnq_ra_scramble(password.data(), s->password, m);
    std::vector<uint8_t> payload;
    payload.reserve(20 + n + m);
    putBe32(payload, kLoginWord5aa5);
    putBe32(payload, s->type);
    putBe32(payload, s->client_id);
    putBe32(payload, static_cast<uint32_t>(n));
    putBe32(payload, static_cast<uint32_t>(m));
    payload.insert(payload.end(), user.begin(), user.begin() + static_cast<long>(n));
    payload.insert(payload.end(), password.begin(), password.begin() + static_cast<long>(m));
    if (hnq_ra_send_as(s, HNQ_FRAMING_5AA5, 0x0100, payload.data(),
                       static_cast<uint32_t>(payload.size())) < 0 ||
        !answered(s, hnq_ra_recv_as(s, HNQ_FRAMING_5AA5))) {
        hnq_ra_close(s);
        return GoOn;
    }
    // From here on whatever fails is this device's answer, not a framing it lacks.
    framingAnswered(s);
    uint32_t result = 0;
    if (hnq_parse_5aa5_login(s, hnq_ra_payload(s), s->rx_len, &result) != 0) {
        hnq_ra_close(s);
        return Failed;
    }
    if (result != 0) {
        hnq_ra_fail(s, result == kConnectionsFull ? dl_reason::ConnectionFull
                                                  : dl_reason::LoginFailed);
        hnq_ra_close(s);
        return Refused;
    }
    s->proto_5aa5 = 1;
    static const uint16_t kAsks[] = {0x0120, 0x0121, 0x0127, 0x0122};
    for (uint16_t cmd : kAsks) {
        if (hnq_ra_send(s, cmd, nullptr, 0) < 0) {
            hnq_ra_close(s);
            return Failed;
        }
    }
    using Parser = int (*)(hnq_ra_t*, const uint8_t*, size_t);
    static const Parser kParsers[] = {hnq_parse_5aa5_version, hnq_parse_5aa5_channels,
                                      hnq_parse_5aa5_audio_link, hnq_parse_5aa5_caps};
    for (Parser parse : kParsers) {
        if (!answered(s, hnq_ra_recv(s)) || parse(s, hnq_ra_payload(s), s->rx_len) != 0) {
            hnq_ra_close(s);
            return Failed;
        }
    }
    s->gen = 4;
    return Ok;
}

bool sendText(hnq_ra_t* s, uint16_t cmd, const std::string& text, bool scrambled)
{
    if (!scrambled)
        return hnq_ra_send_as(s, HNQ_FRAMING_55AA, cmd, text.c_str(),
                              static_cast<uint32_t>(text.size() + 1)) >= 0;
    std::vector<char> out(text.size() + 1);
    hnq_ra_scramble(out.data(), text.c_str(), text.size());
    return hnq_ra_send_as(s, HNQ_FRAMING_55AA, cmd, out.data(),
                          static_cast<uint32_t>(text.size())) >= 0;
}

bool sendEmpty(hnq_ra_t* s, uint16_t cmd)
{
    return hnq_ra_send_as(s, HNQ_FRAMING_55AA, cmd, nullptr, 0) >= 0;
}

// Handles the version answer: sends the login and the rights request of the generation.
// Returns the final answer's command, 0 when a send failed, or -1 (reason set) to refuse.
int onVersion(hnq_ra_t* s, const uint8_t* p, size_t n)
{
    if (s->gen < 1 || s->gen > 3) {
        hnq_ra_fail(s, dl_reason::InvalidModel); // a version before any known model
        return -1;
    }
    const uint32_t ver = hnq_parse_version_text(s->gen, p, n, nullptr);
    s->fw_version = ver;
    if (s->gen == 1) {
        s->is_gen1 = 1;
        if (ver < kTooOldGen1) {
            hnq_ra_fail(s, dl_reason::TooOld);
            return -1;
        }
        const std::string text = std::string("id:") + s->user + " pwd:" + s->password;
        const bool scrambled = ver >= kScrambledGen1;
        if (!sendText(s, scrambled ? 0x0008 : 0x0002, text, scrambled))
            return 0;
        if (ver >= kRightsGen1) {
            s->has_rights = 1;
            return sendEmpty(s, 0x0007) ? 0x0007 : 0;
        }
        return 0x0002;
    }
    bool scrambled = true;
    if (s->gen == 2) {
        s->is_gen2 = 1;
        if (s->sub_model == 1 && ver >= kVariantUpgrade)
            s->sub_model = 3;
        scrambled = s->sub_model != 1 || ver >= kRightsVariant1;
    } else {
        s->is_gen3 = 1;
        dl_copy_text(s->family, sizeof s->family, "Torvanel");
    }
    s->has_rights = scrambled ? 1 : 0;
    char id[16];
    std::snprintf(id, sizeof id, "%08x", s->client_id);
    const std::string text = std::string("id:") + s->user + " pwd:" + s->password +
                             " client_type:" + s->client_type + " client_id:" + id;
    if (!sendText(s, scrambled ? 0x0009 : 0x0002, text, scrambled) || !sendEmpty(s, 0x0007) ||
        !sendEmpty(s, 0x1300))
        return 0;
    return 0x1300;
}

Attempt login55aa(hnq_ra_t* s)
{
    if (connectForLogin(s) != 0) {
        hnq_ra_close(s);
        return GoOn;
    }
    s->oem_text[0] = 0;
    s->authority = 0;
    s->sys_errno = 0;
    s->reason_text[0] = 0;
    s->gen = 0;
    s->has_rights = 0;
    s->is_gen1 = s->is_gen2 = s->is_gen3 = 0;
    if (!sendEmpty(s, 0x0006) || !sendEmpty(s, 0x000A) || !sendEmpty(s, 0x0004)) {
        hnq_ra_close(s);
        return GoOn;
    }
    int final = -1;
    bool namesSeen = false;
    for (bool first = true;; first = false) {
        if (!answered(s, hnq_ra_recv_as(s, HNQ_FRAMING_55AA))) {
            hnq_ra_close(s);
            return GoOn;
        }
        if (first)
            framingAnswered(s);
        const uint16_t cmd = s->rx_cmd;
        const uint8_t* p = hnq_ra_payload(s);
        const size_t n = s->rx_len;
        int parsed = 0;
        switch (cmd) {
        case 0x0006:
            // Reasons 22 and 23 leave the socket open; the module closes the session.
            if (hnq_parse_model(s, p, n) != 0)
                return GoOn;
            if (s->gen == 1) {
                uint8_t one[4], four[4];
                putLe32(one, 1);
                putLe32(four, 4);
                if (!sendEmpty(s, 0x1001) ||
                    hnq_ra_send_as(s, HNQ_FRAMING_55AA, 0x1205, one, 4) < 0 ||
                    hnq_ra_send_as(s, HNQ_FRAMING_55AA, 0x1205, four, 4) < 0 ||
                    !sendEmpty(s, 0x1010)) {
                    hnq_ra_close(s);
                    return GoOn;
                }
            }
            break;
        case 0x000A:
            if (n && p[0])
                dl_copy_wire_text(s->oem_text, sizeof s->oem_text, p, n);
            break;
        case 0x0004:
            final = onVersion(s, p, n);
            if (final < 0)
                return GoOn;
            if (final == 0) {
                hnq_ra_close(s);
                return GoOn;
            }
            break;
        case 0x0002:
            if (const int refusal = hnq_parse_login_text(p, n); refusal != 0) {
                hnq_ra_fail(s, refusal);
                hnq_ra_close(s);
                return GoOn;
            }
            break;
        case 0x0007:
            parsed = hnq_parse_rights(s, p, n);
            break;
        case 0x1001:
            parsed = hnq_parse_word0_ntsc(s, p, n);
            break;
        case 0x1010:
            parsed = hnq_parse_name_fields(s, p, n, true);
            break;
        case 0x1205:
            if (n && !namesSeen) {
                namesSeen = true;
                parsed = hnq_parse_name_fields(s, p, n, false);
            }
            break;
        case 0x1300:
            parsed = hnq_parse_1300(s, p, n);
            break;
        default:
            break;
        }
        if (parsed != 0) {
            hnq_ra_close(s);
            return GoOn;
        }
        if (final > 0 && cmd == final)
            return Ok;
    }
}

} // namespace

int hnq_ra_login(hnq_ra_t* s)
{
    if (!s || s->guard != kHnqRaGuard) {
        DL_ASSERT_FAILED();
        return -1;
    }
    s->busy = 1;
    s->proto_5aa5 = 0;
    s->dvrs = 0;
    auto fail = [s] {
        s->busy = 0;
        s->logged_in = 0;
        return -1;
    };
    auto done = [s] {
        boundAnswers(s, 0);
        s->busy = 0;
        s->logged_in = 1;
        return 0;
    };
    if (hnq_ra_reserve_rx(s, dl_limits::kFirstRxBuffer) != 0) {
        hnq_ra_fail(s, dl_reason::Malloc);
        hnq_ra_close(s);
        return fail();
    }
    if (s->port <= 0) {
        // A device identifier: only the 0x5AA5 login, through a new relay client; its own
        // result is the login's.
        hnq_ra_close(s);
        hnq_ra_make_relay(s);
        const Attempt a = login5aa5(s);
        if (a == Ok)
            return done();
        s->busy = 0;
        s->logged_in = 0;
        return a == Failed ? GoOn : a;
    }
    hnq_ra_drop_relay(s);
    if (s->oem) {
        const Attempt a = loginDvrs(s);
        if (a == Ok)
            return done();
        if (a != GoOn)
            return fail();
    }
    const Attempt a = login5aa5(s);
    if (a == Ok)
        return done();
    if (a != GoOn)
        return fail();
    if (login55aa(s) == Ok)
        return done();
    return fail();
}
