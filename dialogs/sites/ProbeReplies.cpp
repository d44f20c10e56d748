/*
 * Turns recorders' text replies into the add-site probe's FINDSTREAM record, and formats binary
 * version words and MAC bytes as text. Info pages are split at the first ':' and discover pages at
 * the first '='. Every line is tested against every key, so one line can fill several fields and a
 * later line overwrites an earlier one. Counts go through readProbeCount and texts through
 * setText, which hands copyDBText the destination's full array size. The caller passes the lines
 * already split and owns the macReceived flag, which this code only ever sets to true.
 */
#include "dialogs/sites/ProbeReplies.h"

#include "app/storage/DBRecords.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace {

// The maker's word a Harlo discover page carries.
const char* const kMakerWord = "quorvi";

// The value of an info line: from two characters after the first ':' (from the second character
// when there is none) to the end.
std::string infoValue(const std::string& line)
{
    // Example: "Model: X100" has its colon at 5, so the value starts at 7 and is "X100". "Model:"
    // alone gives a start of 7 on a 6-character line, which is why that case returns an empty
    // string rather than calling substr past the end.
    const size_t colon = line.find(':');
    const size_t start = colon == std::string::npos ? 1 : colon + 2;
    return start < line.size() ? line.substr(start) : std::string();
}

std::string discoverValue(const std::string& line)
{
    // With no '=' the whole line is the value. "swver=1.2" gives "1.2", and only the first '='
    // splits, so "a=b=c" gives "b=c".
    const size_t equals = line.find('=');
    return equals == std::string::npos ? line : line.substr(equals + 1);
}

std::string lowered(std::string text)
{
    // Each char goes through unsigned char before tolower, because a negative char (a UTF-8 byte)
    // is outside the range tolower accepts.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// N is the destination array's size, deduced from the field itself, so no call site passes a width
// of its own.
template <size_t N> void setText(char (&field)[N], const std::string& value)
{
    copyDBText(field, N, value.c_str());
}

} // namespace

// Example: " -42x" skips the blank, takes the sign, reads 4 then 2, stops at 'x' and gives -42;
// "+" or an empty string gives 0. n is a long long capped at INT_MAX + 1, so that the negative
// case can still reach INT_MIN.
int readProbeCount(const std::string& value)
{
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        negative = value[i++] == '-';
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        if (n > 1LL + INT_MAX)
            n = 1LL + INT_MAX; // saturate, no overflow however long the digits run
    }
    if (negative)
        return int(-n); // at most 2^31 here, so INT_MIN at the end
    // A positive value capped at INT_MAX + 1 is brought down to INT_MAX, so "99999999999" gives
    // 2147483647.
    return int(std::min<long long>(n, INT_MAX));
}

bool applyInfoReply(const std::vector<std::string>& lines, FINDSTREAM* found, bool* macReceived)
{
    // matched reports whether any of the six keys appeared in any line; a page with none of them
    // returns false and leaves found as it was.
    bool matched = false;
    for (const std::string& line : lines) {
        if (line.find("ApplicationVersion") != std::string::npos) {
            setText(found->version, infoValue(line));
            matched = true;
        }
        // Unlike the other keys, this one must start exactly at index 2: "  CameraCount: 8" (two
        // leading characters) matches, while "CameraCount: 8" at index 0 does not.
        if (line.find("CameraCount") == 2) {
            found->cameraCount = readProbeCount(infoValue(line));
            matched = true;
        }
        if (line.find("Model") != std::string::npos) {
            setText(found->model, infoValue(line));
            matched = true;
        }
        if (line.find("HostName") != std::string::npos) {
            setText(found->name, infoValue(line));
            matched = true;
        }
        // Any line holding "mac" anywhere, in that case, is taken as the MAC and raises
        // *macReceived. The keys are tested independently, so the same line may also match another
        // key.
        if (line.find("mac") != std::string::npos) {
            setText(found->mac, infoValue(line));
            *macReceived = true;
            matched = true;
        }
        if (line.find("AlarmOutCount") != std::string::npos) {
            found->relayCount = readProbeCount(infoValue(line));
            matched = true;
        }
    }
    return matched;
}

// Uses the same key tests as applyInfoReply, but the values go whole into std::string members; it
// reads no counts and returns no matched flag.
void readInfoIdentity(const std::vector<std::string>& lines, InfoIdentity* identity)
{
    for (const std::string& line : lines) {
        if (line.find("ApplicationVersion") != std::string::npos)
            identity->version = infoValue(line);
        if (line.find("Model") != std::string::npos)
            identity->model = infoValue(line);
        if (line.find("mac") != std::string::npos)
            identity->mac = infoValue(line);
    }
}

void applyDiscoverReply(const std::vector<std::string>& lines, FINDSTREAM* found, bool* macReceived)
{
    for (const std::string& line : lines) {
        // The key test runs on a lower-cased copy of the whole line, value included, while value
        // keeps the line's own case for the stored text.
        const std::string key = lowered(line);
        const std::string value = discoverValue(line);
        // A line with the maker's word sets model group 0. A reply without one leaves
        // foundModelGroup as the caller set it.
        if (key.find(kMakerWord) != std::string::npos)
            found->foundModelGroup = 0;
        if (key.find("video.count") != std::string::npos)
            found->cameraCount = readProbeCount(value);
        if (key.find("modelname") != std::string::npos)
            setText(found->model, value);
        if (key.find("systemname") != std::string::npos)
            setText(found->name, value);
        if (key.find("mac") != std::string::npos) {
            setText(found->mac, value);
            *macReceived = true;
        }
        if (key.find("swver") != std::string::npos)
            setText(found->version, value);
    }
}

QString hikvisionVersionText(uint32_t word)
{
    // Example: 0x05030100 gives "5.3.1"; the lowest byte is not shown.
    return QString::asprintf("%d.%d.%d", int(word >> 24), int((word >> 16) & 0xff),
                             int((word >> 8) & 0xff));
}

QString zubraVersionText(uint32_t word)
{
    // Each byte is printed in hex without padding, so 0x0A020B01 gives "a.2.b.1".
    return QString::asprintf("%x.%x.%x.%x", word >> 24, (word >> 16) & 0xff, (word >> 8) & 0xff,
                             word & 0xff);
}

QString macText(const uint8_t mac[6])
{
    return QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                             mac[4], mac[5]);
}
