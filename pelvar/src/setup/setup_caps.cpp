/*
 * Parses the recorder's zero-terminated names answer into four strings, checking the length, then
 * each key's presence, then each value, and returning the first failing reason.
 */
#include "setup_caps.h"

#include "setup_limits.h"

#include <cstdio>
#include <cstring>

int dl_setup_read_caps(const uint8_t* payload, size_t len, dl_setup_caps_t* out)
{
    const auto* p = reinterpret_cast<const char*>(payload);
    // The zero must sit exactly at byte len-1: with len 20, textLen must be 19, so a payload with
    // no zero inside len fails.
    const size_t textLen = p ? strnlen(p, len) : 0;
    if (!p || textLen + 1 != len)
        return 83;
    const std::string text(p, textLen);
    for (const char* key : {"dll:", "conf:", "img:", "log:"})
        if (text.find(key) == std::string::npos)
            return 84;
    // Read the way the recorders write it: four values in this order.
    char values[4][setup_limits::kSetupText] = {};
    std::sscanf(text.c_str(), "dll:%510s conf:%510s img:%510s log:%510s", values[0], values[1],
                values[2], values[3]);
    for (const char* v : values)
        if (!v[0])
            return 85;
    out->dll = values[0];
    out->conf = values[1];
    out->img = values[2];
    out->log = values[3];
    return 0;
}
