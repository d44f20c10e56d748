// Recorder data through the parsers that take it apart: NAL and frame splitting and the two
// ADPCM decoders. The decoders get at most the first kAudioBytes: their state moves on sample
// by sample, so a longer input adds decoding time and no new path, and the H.264 seeds would
// otherwise spend most of each run decoding video bytes as audio. One decoder of each kind
// serves every input: Open starts its stream afresh and keeps its output buffer.
#include "media/ADPCMCoder.h"
#include "media/AdpcmDecoder.h"
#include "media/G723Coder.h"
#include "media/H264Nal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t total = 0;
    for (const H264NalUnit& unit : SplitH264Nals(data, size))
        total += unit.size + static_cast<size_t>(unit.Type() >= 0);
    for (const auto& frame : SplitH264Frames(data, size))
        total += frame.size();

    // Each IMA block starts afresh from its own header: a few blocks reach every path (a block,
    // the next, a short tail) that a kilobyte of them does.
    constexpr size_t kAudioBytes = 3 * ADPCMCoder::kBlockBytes + ADPCMCoder::kBlockBytes / 2;
    AudioCodecFrame frame;
    frame.input = data;
    frame.inputLength = static_cast<int32_t>(std::min(size, kAudioBytes));
    static CAdpcmDecoder ima;
    ima.Open(0, 0, 8000, 1);
    ima.Decode(&frame);
    // G.723 does far more work per byte, and its adaptation paths are all reached within the
    // first few hundred samples (the same edges as with the whole kilobyte).
    constexpr size_t kG723Bytes = 256;
    frame.inputLength = static_cast<int32_t>(std::min(size, kG723Bytes));
    static CG723Coder g723;
    g723.Open(0, 0, 8000, 1);
    g723.Decode(&frame);
    return total == SIZE_MAX ? 1 : 0;
}
