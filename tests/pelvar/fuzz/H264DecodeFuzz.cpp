// Fuzz target of the H.264 decoder: the input is split at start codes into units (header byte,
// then the payload as the decoder takes it); an SPS, PPS and IDR slice in a row go in one call,
// every other unit in a call of its own. One decoder instance lives across inputs, as a stream's
// does.
#include "pelvar/src/codec/h264_dec.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int32_t kMaxMbs = 11 * 9;

struct Instance
{
    h264_dec_t* dec = nullptr;
    h264_img_t* img = nullptr;
    std::vector<h264_nal_t> units; // reused: no allocation per input
    Instance()
    {
        h264_Init_Tables();
        dec = h264_Dec_Open();
        img = h264_Alloc_Img();
        // Pictures up to the seeds' largest (176x144): a larger one takes no other path, only
        // more of the same macroblocks, and a mutated size would make every slice conceal or
        // filter up to 1584 of them.
        h264_Set_Max_Mbs(dec, kMaxMbs);
    }
    ~Instance()
    {
        h264_Free_Img(img);
        h264_Dec_Close(dec);
        h264_Free_Tables();
    }
};

// The offset of the next start code (0 0 1) at or after from, or size. The scan jumps from zero
// byte to zero byte with memchr rather than testing every byte.
size_t nextStart(const uint8_t* data, size_t size, size_t from)
{
    while (from + 3 <= size) {
        const void* zero = std::memchr(data + from, 0, size - from - 2);
        if (!zero)
            return size;
        from = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
        if (data[from + 1] == 0 && data[from + 2] == 1)
            return from;
        ++from;
    }
    return size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Instance instance;
    std::vector<h264_nal_t>& units = instance.units;
    units.clear();
    size_t i = nextStart(data, size, 0);
    while (i < size) {
        i += 3;
        const size_t end = nextStart(data, size, i);
        if (end > i) {
            // Exactly the unit's bytes: the decoder must never read past them.
            h264_nal_t u{(data[i] >> 5) & 3, data[i] & 31, static_cast<int32_t>(end - i - 1),
                         data + i + 1};
            units.push_back(u);
        }
        i = end;
    }
    for (size_t k = 0; k < units.size();) {
        int count = 1;
        if (k + 2 < units.size() && units[k].nal_unit_type == 7 && units[k + 1].nal_unit_type == 8)
            count = 3;
        h264_img_t* pic = instance.img;
        h264_Decode(instance.dec, &pic, &units[k], count);
        instance.img = pic;
        k += static_cast<size_t>(count);
    }
    return 0;
}
