/*
 * Adapts the block decoder to IACodec. Decode splits the input into whole 104-byte blocks and
 * decodes each from its own header into m_output, which the frame then points to. No state carries
 * from one block or call to the next. Open clears the buffer, and Close releases only the coder
 * object.
 */
#include "media/AdpcmDecoder.h"

#include <algorithm>
#include <cstdint>

bool CAdpcmDecoder::Open(int, int, int, int)
{
    if (!m_coder)
        m_coder = std::make_unique<ADPCMCoder>();
    std::fill(m_output.begin(), m_output.end(), 0);
    return true;
}

bool CAdpcmDecoder::Decode(AudioCodecFrame* frame)
{
    if (!frame)
        return false;
    size_t blocks = frame->input && frame->inputLength > 0
                        ? static_cast<size_t>(frame->inputLength) / ADPCMCoder::kBlockBytes
                        : 0;
    // The byte count of the result must fit its 32-bit field.
    blocks = std::min<size_t>(blocks, INT32_MAX / (ADPCMCoder::kBlockSamples * 2));
    // The buffer only grows, so a shorter input reuses it. For example, 250 input bytes give 2
    // blocks, 402 samples and 804 output bytes, and the last 42 bytes are ignored.
    if (m_output.size() < blocks * ADPCMCoder::kBlockSamples)
        m_output.resize(blocks * ADPCMCoder::kBlockSamples);
    for (size_t b = 0; b < blocks; ++b)
        ADPCMCoder::DecodeBlock(frame->input + b * ADPCMCoder::kBlockBytes,
                                m_output.data() + b * ADPCMCoder::kBlockSamples);
    frame->output = m_output.data();
    frame->outputLength = static_cast<int32_t>(blocks * ADPCMCoder::kBlockSamples * 2);
    // With no whole block, the output length is 0 and gotOutput is 0, yet the call still succeeds.
    frame->gotOutput = blocks > 0 ? 1 : 0;
    return true;
}

bool CAdpcmDecoder::Close()
{
    m_coder.reset();
    return true;
}
