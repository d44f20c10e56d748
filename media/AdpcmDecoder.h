#pragma once

#include "media/ACodec.h"
#include "media/ADPCMCoder.h"

#include <memory>
#include <vector>

// IMA ADPCM of the recorders: the input is a run of 104-byte blocks, each giving 201 samples.
// A trailing partial block lacks its codes and is left out.
class CAdpcmDecoder : public IACodec
{
public:
    bool Open(int flag, int ignored, int sampleRate, int channels) override;
    bool Decode(AudioCodecFrame* frame) override;
    bool Close() override;

private:
    std::unique_ptr<ADPCMCoder> m_coder;
    std::vector<int16_t> m_output; // grows to the longest input seen
};
