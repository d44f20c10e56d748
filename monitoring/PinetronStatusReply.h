#pragma once

// How the Pinetron status poller reads its four pages. Every reply is a list of lines (header
// values, then body lines as received); keys are plain substrings, and most pages are searched
// with each line lowered first, so their keys match in any case.

#include <string>
#include <vector>

struct SITE_DB_ITEM;

namespace pinetronreply {

using Lines = std::vector<std::string>;

// The relay mask of "/alarmout.cgi": the count is the third ": " token of the first line holding
// "AlarmOutCount" (so " AlarmOutCount: 4" counts 4 and "AlarmOutCount: 4" counts 0), at most
// kPinetronMaxAlarmOutputs; output n sets bit (n-1) mod 32 when the first line holding
// "AlarmStatus<n>" has a token that is "active" in any case.
struct AlarmOutPage
{
    int count = 0;
    int relayMask = 0;
};
AlarmOutPage alarmOutOf(const Lines& lines);

// "/info.cgi": the version and video standard of the last lines that give them, and the number
// of a " cameracount" line (0 without one).
struct InfoPage
{
    bool hasVersion = false;
    std::string version; // lowered and trimmed
    bool hasVideo = false;
    bool pal = false;
    int cameraCount = 0;
};
InfoPage infoOf(const Lines& lines);

// "/info.cgi?mode=menu_disk_t": disks counted by "stream_status" lines, the one being written,
// and the SMART lists "id(value),id(value)".
struct DiskPage
{
    int total = 0;
    int current = 0;
    std::string smartStatus;
    std::string smartTemperature;
    std::string smartBad;
};
DiskPage diskOf(const Lines& lines);

// "/info.cgi?mode=menu_camera_t", first pass: the title line of each "<channel_N>" block names
// channel N of the site's records (value kept as sent, leading blank included). A block without
// a title keeps the parser inside it, so the next title goes to that earlier channel.
void applyChannelTitles(const Lines& lines, SITE_DB_ITEM* site);

// Second pass: bit N set for each "<ptz_" block (N read from the line's characters 6 and 7)
// whose model line does not say "none".
int ptzMaskOf(const Lines& lines);

} // namespace pinetronreply
