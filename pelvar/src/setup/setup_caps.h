#pragma once

// The 0x0600 answer of a current recorder: "dll:%s conf:%s img:%s log:%s" with its zero.

#include <cstddef>
#include <cstdint>
#include <string>

struct dl_setup_caps_t
{
    std::string dll, conf, img, log; // device-side names
};

// 0, or the reason: 83 when the length does not count the text and its zero, 84 when a key is
// missing, 85 when a value is empty.
int dl_setup_read_caps(const uint8_t* payload, size_t len, dl_setup_caps_t* out);
