#pragma once

#include <atomic>

// The video wall's record of one cell, as far as the pipeline below the wall reads it. The wall
// owns the record and adds what it needs of its own (the sites' CELLINFO derives from this); decode
// items only read the colour values and keep the PTZ flag in step with the frames.
//
// Writers: the GUI thread (colours, both PTZ flags from the device status) and the decode
// thread of the cell's channel (the PTZ flag). Every field is atomic, so no lock is shared.
struct CELLDECODEINFO
{
    std::atomic<int> brightness{50}; // 50 = no change
    std::atomic<int> contrast{50};
    std::atomic<int> hue{50};
    std::atomic<int> saturation{50};
    std::atomic<int> deinterlace{0};
    // 1 while the channel is known to have PTZ. Set by a frame carrying the PTZ status bit;
    // cleared by one without it unless ptzFromStatus says the device status knows better.
    std::atomic<unsigned char> ptz{0};
    std::atomic<unsigned char> ptzFromStatus{0};
};
