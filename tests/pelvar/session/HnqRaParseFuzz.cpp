// Feeds arbitrary device answers to every parser of the login and framing. The first byte picks
// the parser; the rest is the payload. A session is reused so earlier answers shape later ones.
#include "pelvar/src/session/hnq_ra.h"
#include "pelvar/src/session/hnq_ra_parse.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static std::unique_ptr<hnq_ra_t> s(new hnq_ra_t());
    // Exact-size copies so the sanitizer sees any read past the payload.
    std::vector<uint8_t> payload(data + 1, data + size);
    const uint8_t* p = payload.empty() ? nullptr : payload.data();
    static const uint8_t kEmpty[1] = {0};
    if (!p)
        p = kEmpty;
    const size_t n = payload.size();
    uint32_t result = 0;
    uint16_t cmd = 0;
    uint32_t len = 0;
    switch (data[0] % 16) {
    case 0:
        hnq_parse_5aa5_login(s.get(), p, n, &result);
        break;
    case 1:
        hnq_parse_5aa5_version(s.get(), p, n);
        break;
    case 2:
        hnq_parse_5aa5_channels(s.get(), p, n);
        break;
    case 3:
        hnq_parse_5aa5_audio_link(s.get(), p, n);
        break;
    case 4:
        hnq_parse_5aa5_caps(s.get(), p, n);
        break;
    case 5:
        hnq_parse_model(s.get(), p, n);
        break;
    case 6:
        hnq_parse_version_text(1 + n % 3, p, n, nullptr);
        break;
    case 7:
        hnq_parse_login_text(p, n);
        break;
    case 8:
        hnq_parse_rights(s.get(), p, n);
        break;
    case 9:
        hnq_parse_word0_ntsc(s.get(), p, n);
        break;
    case 10:
        hnq_parse_name_fields(s.get(), p, n, true);
        break;
    case 11:
        hnq_parse_name_fields(s.get(), p, n, false);
        break;
    case 12:
        hnq_parse_1300(s.get(), p, n);
        break;
    case 13:
        hnq_parse_dvrs_login(s.get(), p, n);
        break;
    case 14:
        if (n >= 8)
            hnq_parse_head(n % 2 ? HNQ_FRAMING_5AA5 : HNQ_FRAMING_55AA, p, &cmd, &len);
        break;
    case 15:
        if (n >= 28)
            hnq_parse_dvrs_head(p, &cmd, &len);
        break;
    }
    // Every text field stays terminated and every count inside the table.
    if (s->num_cam < 0 || s->num_cam > 32 || std::memchr(s->model, 0, sizeof s->model) == nullptr ||
        std::memchr(s->dvr_name, 0, sizeof s->dvr_name) == nullptr)
        __builtin_trap();
    for (const hnq_ra_ch_t& ch : s->ch) {
        if (!std::memchr(ch.name, 0, sizeof ch.name) ||
            !std::memchr(ch.ptz_driver, 0, sizeof ch.ptz_driver))
            __builtin_trap();
    }
    return 0;
}
