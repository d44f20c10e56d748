// Fuzz target of the H.264 decoder: the input is split at start codes into units (header byte,
// then the payload as the decoder takes it); an SPS, PPS and IDR slice in a row go in one call,
// every other unit in a call of its own. One decoder instance lives across inputs, as a stream's
// does.
#include "pelvar/src/h264_dec.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

struct Instance
{
    h264_dec_t* dec = nullptr;
    h264_img_t* img = nullptr;
    Instance()
    {
        h264_Init_Tables();
        dec = h264_Dec_Open();
        img = h264_Alloc_Img();
    }
    ~Instance()
    {
        h264_Free_Img(img);
        h264_Dec_Close(dec);
        h264_Free_Tables();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Instance instance;
    std::vector<h264_nal_t> units;
    size_t i = 0;
    auto startAt = [&](size_t k) {
        return k + 3 <= size && data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1;
    };
    while (i < size && !startAt(i))
        ++i;
    while (i < size) {
        i += 3;
        size_t end = i;
        while (end < size && !startAt(end))
            ++end;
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
