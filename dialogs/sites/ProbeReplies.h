#pragma once

#include "device/FindStream.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// What the add-site probe reads out of a recorder's answers. Texts are cut to their FINDSTREAM
// widths at UTF-8 character boundaries.

// A count as the recorders write it: leading blanks skipped, an optional sign, then the digits
// up to the first other character; 0 without a digit. Out-of-range values saturate.
int readProbeCount(const std::string& value);

// The lines of an info or menu page ("Key: value"). Returns whether any known key matched;
// "CameraCount" only counts where it starts at the line's third character.
bool applyInfoReply(const std::vector<std::string>& lines, FINDSTREAM* found, bool* macReceived);

// What a site added from discovery takes from a Pinetron recorder's info and system pages: the
// lines holding "ApplicationVersion", "Model" or "mac" (anywhere, case as written) give their
// values, a later line overwriting an earlier one. Values are kept whole; the caller cuts them to
// its fields. Keys not found leave the member as it was.
struct InfoIdentity
{
    std::string model;
    std::string mac;
    std::string version;
};
void readInfoIdentity(const std::vector<std::string>& lines, InfoIdentity* identity);

// The lines of a discover page ("key=value", keys in any letter case). The maker's word in a line
// marks the Harlo family (found model group 0).
void applyDiscoverReply(const std::vector<std::string>& lines, FINDSTREAM* found,
                        bool* macReceived);

// Firmware words with one part per byte, the first part in the top byte.
QString hikvisionVersionText(uint32_t word); // "%d.%d.%d" of the top three bytes
QString zubraVersionText(uint32_t word);     // "%x.%x.%x.%x"
// A MAC address as "%02x:%02x:%02x:%02x:%02x:%02x".
QString macText(const uint8_t mac[6]);
