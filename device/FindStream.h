#pragma once

#include <functional>

// One device found by discovery or by the add-site probe. Every text is NUL-terminated within
// its width (cut to fit); a record starts zeroed and a family leaves what it does not know empty
// or 0. Discovery leaves the result code, the found model group and the web port at 0.
struct FINDSTREAM
{
    int resultCode = 0;      // probe: 0 found, 1 not found or the request failed, 2 log-in refused
    int foundModelGroup = 0; // probe: the family that answered, -1 none
    char ip[128] = {};       // IPv4 address, dotted decimal
    char name[32] = {};      // device name, proposed as the site name
    char mac[24] = {};       // "xx:xx:xx:xx:xx:xx", lower case
    char model[64] = {};
    int cameraCount = 0;
    int relayCount = 0;
    char version[64] = {}; // firmware version text
    int port = 0;          // service port
    int modelGroup = 0;    // device family number
    int webPort = 0;       // probe: the recorder's web port
};
using LPFINDSTREAM = FINDSTREAM*;

// Valid only during the call; the receiver copies the record.
using FoundCallback = std::function<void(FINDSTREAM*)>;
