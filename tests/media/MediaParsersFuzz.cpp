// Recorder data through the parsers that take it apart: NAL and frame splitting and the two
// ADPCM decoders.
#include "media/AdpcmDecoder.h"
#include "media/G723Coder.h"
#include "media/H264Nal.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t total = 0;
    for (const H264NalUnit& unit : SplitH264Nals(data, size))
        total += unit.size + static_cast<size_t>(unit.Type() >= 0);
    for (const auto& frame : SplitH264Frames(data, size))
        total += frame.size();

    AudioCodecFrame frame;
    frame.input = data;
    frame.inputLength = static_cast<int32_t>(size);
    CAdpcmDecoder ima;
    ima.Open(0, 0, 8000, 1);
    ima.Decode(&frame);
    CG723Coder g723;
    g723.Decode(&frame);
    return total == SIZE_MAX ? 1 : 0;
}
