#pragma once

#include <functional>
#include <string>
#include <vector>

// Reading of a Pinetron recorder's search and disk pages ("/search.cgi", "/info.cgi"). Every
// number comes from the recorder and is checked before it is used as a position.
namespace PinetronSearch {

// The device names between "[storage]" and "[/storage]" (any case), blanks at both ends removed.
std::vector<std::string> StorageDevices(const std::vector<std::string>& lines);

// Percent-encodes a device name for a query value (everything but A-Z a-z 0-9 - . _ ~).
// False for a name with control characters, which is not asked for.
bool EncodeDeviceName(const std::string& name, std::string* out);

// The map byte of a "status" line: split at ':' and ' ' (empty tokens dropped), the second
// token's characters 9-12 (a) and 13-16 (b) in decimal; 6 when a != 0, else 2, plus 8 when
// b != 0. False when the token is too short or those characters are not all digits.
bool StatusByte(const std::string& line, unsigned char* byte);

// Reads a day reply (outer tag "hour") or a month reply (outer tag "day") line by line and hands
// every status line inside an outer block and a channel block to the sink as (outer number,
// channel number, byte). Numbers are handed as read (non-negative decimal); a tag with no number
// opens nothing.
class CReplyReader
{
public:
    using Sink = std::function<void(int outer, int channel, unsigned char byte)>;

    CReplyReader(const char* outerTag, Sink sink);
    void Feed(const std::string& line);

private:
    std::string m_open;  // "<hour" or "<day"
    std::string m_close; // "</hour" or "</day"
    Sink m_sink;
    int m_outer = -1;   // -1: outside an outer block
    int m_channel = -1; // -1: outside a channel block
};

// The pieces of a disk-page line cut at every blank and "=", empty pieces kept: the recorder's
// "Disk 1 begin_time = 2014/03/10 08:00:00" gives seven, the date sixth and the time seventh.
std::vector<std::string> DiskLinePieces(const std::string& line);

// The earliest (last: the latest) "begin_time" (last: "end_time") of a "/info.cgi?mode=
// menu_disk_t" reply as yyyymmdd and hhmmss. False when no line gives a valid date and time.
bool RecordTime(const std::vector<std::string>& lines, bool last, int* date, int* time);

} // namespace PinetronSearch
