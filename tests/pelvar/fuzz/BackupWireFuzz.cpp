// Fuzz target of the backup answer readers: the first byte picks the reader (date-list head and
// page, a data record of either protocol with the element inside an older unit, an item list
// entry), the rest is the answer. Whatever the answer, what a reader hands on lies inside it.
#include "pelvar/src/backup/backup_wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void inside(const uint8_t* p, size_t n, const uint8_t* at, int64_t length)
{
    if (length < 0 || at < p || at + length > p + n)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int kind = data[0] & 7;
    // An exact-size copy lets the sanitizer see overreads.
    std::vector<uint8_t> answer(data + 1, data + size);
    const uint8_t* p = answer.data();
    const size_t n = answer.size();
    const bool be = (data[0] & 8) != 0;
    dmd6_info_t info{};
    for (size_t i = 0; i < 8; ++i)
        info.ridx2res_width[i] = static_cast<uint32_t>(352 + i);
    for (size_t i = 0; i < 60; ++i)
        info.fidx2fp1000s[i] = static_cast<uint32_t>(1000 * (i + 1));
    switch (kind) {
    case 0: {
        int32_t status = 0, count = 0;
        if (!backup_wire::parseDateHead(p, n, be, status, count))
            return 0;
        std::vector<backup_wire::Date> dates(static_cast<size_t>(data[0] >> 4));
        if (n >= 8)
            backup_wire::parseDatePage(p, n, be, dates);
        return 0;
    }
    case 1:
    case 2: {
        const bool gen4 = kind == 1;
        backup_wire::Record r;
        if (!backup_wire::parseRecord(p, n, gen4, info, r) || r.skip)
            return 0;
        if (r.type == backup_wire::REC_UNIT || r.type == backup_wire::REC_UNIT_FULL) {
            const uint8_t* at = gen4 ? r.unit6.data : r.unit5.data;
            const int32_t length = gen4 ? r.unit6.length : r.unit5.length;
            inside(p, n, at, length);
            if ((gen4 ? r.unit6.ch : r.unit5.ch) >= 32 ||
                (gen4 ? r.unit6.secs : r.unit5.secs) >= 86400)
                std::abort();
            backup_wire::Element e;
            if (!gen4 && backup_wire::parseElement(at, length, e))
                inside(at, length, e.frame, e.length);
        }
        if (r.type == backup_wire::REC_ITEMS || r.type == backup_wire::REC_ITEMS_FULL) {
            inside(p, n, r.items, int64_t(r.item_count) * 16);
            for (int32_t i = 0; i < r.item_count && i < 64; ++i) {
                uint8_t item[16];
                std::memcpy(item, r.items + 16 * i, 16);
                backup_wire::convertItem4(item, r.type == backup_wire::REC_ITEMS, info);
            }
        }
        return 0;
    }
    default:
        if (n >= 16) {
            uint8_t item[16];
            std::memcpy(item, p, 16);
            backup_wire::convertItem4(item, true, info);
        }
        return 0;
    }
}
