/*
 * Parses Pinetron pages into alarm-output, info, disk and PTZ results, and writes channel titles
 * into site records. The helpers lower ASCII letters, trim spaces and tabs, and read the value
 * after ':'. Most matching runs on lowered lines, so keys are case-insensitive. The SMART section,
 * the channel blocks and the PTZ blocks are each walked as a small state machine keyed on tag
 * substrings, reusing Harlo's splitMerged and leadingNumber.
 */
#include "monitoring/PinetronStatusReply.h"

#include "app/storage/DBRecords.h"
#include "monitoring/HarloStatusReply.h"
#include "monitoring/MonitoringLimits.h"

#include <algorithm>
#include <limits>

namespace pinetronreply {

using harloreply::leadingNumber;
using harloreply::splitMerged;

namespace {

std::string lowered(std::string text)
{
    // Only ASCII A–Z are lowered, whatever the locale; bytes above 127 stay as they are.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

std::string trimmed(const std::string& text)
{
    // An all-blank text such as " \t" gives an empty string.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool has(const std::string& line, const char* key)
{
    return line.find(key) != std::string::npos;
}

// The lowered, trimmed value after ":" of a lowered line; false when the line has one token.
bool colonValue(const std::string& line, std::string* value)
{
    // Only the second token is kept. "time: 10:20" splits to {time, " 10", 20}, and the value is
    // "10".
    const std::vector<std::string> tokens = splitMerged(line, ':');
    if (tokens.size() < 2)
        return false;
    *value = trimmed(lowered(tokens[1]));
    return true;
}

const std::string* firstLineWith(const Lines& lines, const std::string& key)
{
    for (const std::string& line : lines)
        if (line.find(key) != std::string::npos)
            return &line;
    return nullptr;
}

} // namespace

AlarmOutPage alarmOutOf(const Lines& lines)
{
    AlarmOutPage page;
    if (const std::string* line = firstLineWith(lines, "AlarmOutCount")) {
        // The count is the third token, split at both ':' and ' '. For example "a AlarmOutCount:
        // 4" gives {a, AlarmOutCount, 4}. With fewer tokens, count keeps its initial value.
        const std::vector<std::string> tokens = splitMerged(*line, ": ");
        if (tokens.size() >= 3)
            page.count =
                std::clamp(leadingNumber(tokens[2]), 0, monitoringlimits::kPinetronMaxAlarmOutputs);
    }
    unsigned mask = 0;
    // The clamp above bounds this loop to 0..64 lookups, whatever the device sends.
    for (int n = 1; n <= page.count; ++n) {
        const std::string* line = firstLineWith(lines, "AlarmStatus" + std::to_string(n));
        if (!line)
            continue;
        for (const std::string& token : splitMerged(*line, ": "))
            if (lowered(token) == "active")
                mask |= 1u << ((n - 1) % 32);
    }
    page.relayMask = int(mask);
    return page;
}

InfoPage infoOf(const Lines& lines)
{
    InfoPage page;
    std::string value;
    // Each later matching line overwrites the field, so the last one wins. A matched line without
    // ':' skips the remaining checks for that line.
    for (const std::string& received : lines) {
        const std::string line = lowered(received);
        if (has(line, "applicationversion")) {
            if (!colonValue(line, &value))
                continue;
            page.hasVersion = true;
            page.version = value;
        }
        if (has(line, "video")) {
            if (!colonValue(line, &value))
                continue;
            page.hasVideo = true;
            // Any video value other than "pal" counts as not PAL; hasVideo records that a value
            // was seen.
            page.pal = value == "pal";
        }
        // The leading space means the key must follow a space on the line.
        if (has(line, " cameracount")) {
            if (!colonValue(line, &value))
                continue;
            page.cameraCount = leadingNumber(value);
        }
    }
    return page;
}

DiskPage diskOf(const Lines& lines)
{
    DiskPage page;
    bool inSmart = false;
    bool inList = false;
    std::string value;
    // The three SMART strings grow in step. Each disk id opens "id(" in all three, and each list
    // end closes all three with ")".
    std::string* lists[] = {&page.smartStatus, &page.smartTemperature, &page.smartBad};
    for (const std::string& received : lines) {
        const std::string line = lowered(received);
        // Counted anywhere on the page, not only inside <smart>. current takes the number of
        // streams counted before the "write" line; if total starts at 0, the statuses read, write,
        // read give total 3 and current 1.
        if (has(line, "stream_status")) {
            if (!colonValue(line, &value))
                continue;
            if (value == "write")
                page.current = page.total;
            if (page.total < std::numeric_limits<int>::max())
                ++page.total;
        }
        if (has(line, "<smart>"))
            inSmart = true;
        if (has(line, "</smart>")) {
            inSmart = false;
            continue;
        }
        if (!inSmart)
            continue;
        // Inside <smart>, lines before a "<list_" line are ignored, and the "<list_" line itself
        // holds no field.
        if (!inList) {
            if (has(line, "<list_"))
                inList = true;
            continue;
        }
        if (has(line, "</list_")) {
            inList = false;
            for (std::string* list : lists)
                *list += ")";
            continue;
        }
        if (has(line, "id")) {
            if (!colonValue(line, &value))
                continue;
            for (std::string* list : lists) {
                // Ids after the first are separated by ",". Two disks give, for example,
                // "1(ok),2(ok)" in smartStatus.
                if (!list->empty())
                    *list += ",";
                *list += value + "(";
            }
        }
        if (has(line, "status")) {
            if (!colonValue(line, &value))
                continue;
            page.smartStatus += value;
        }
        if (has(line, "temperature")) {
            if (!colonValue(line, &value))
                continue;
            page.smartTemperature += value;
        }
        if (has(line, "bad_sector")) {
            if (!colonValue(line, &value))
                continue;
            page.smartBad += value;
        }
    }
    return page;
}

void applyChannelTitles(const Lines& lines, SITE_DB_ITEM* site)
{
    // A null site gives 0 records, so no title is ever written.
    const int records = site ? int(site->channels.size()) : 0;
    bool inChannel = false;
    bool titleSeen = false;
    int index = 0;
    for (const std::string& received : lines) {
        const std::string line = lowered(received);
        if (!inChannel) {
            if (!has(line, "channel"))
                continue;
            // The block index is the number after the first '_'. For example "<channel_3>" gives
            // leadingNumber("3>") = 3.
            const std::vector<std::string> tokens = splitMerged(line, '_');
            if (tokens.size() < 2)
                continue;
            index = leadingNumber(tokens[1]);
            inChannel = true;
            titleSeen = false;
        } else if (titleSeen) {
            // After the title, lines up to "/channel" are passed over.
            if (has(line, "/channel"))
                inChannel = false;
        } else if (has(line, "title")) {
            titleSeen = true;
            // The title is cut from the received line, not the lowered one, so it keeps its case.
            // It also keeps any space after ':', as in " Front Door".
            const std::vector<std::string> tokens = splitMerged(received, ':');
            // Indexes outside the record range, and null records, are skipped.
            if (tokens.size() >= 2 && index >= 0 && index < records && site->channels[index])
                copyDBText(site->channels[index]->name, tokens[1].c_str());
        }
    }
}

int ptzMaskOf(const Lines& lines)
{
    unsigned mask = 0;
    int index = -1;
    bool inPtz = false;
    for (const std::string& received : lines) {
        const std::string line = lowered(received);
        if (!inPtz) {
            if (!has(line, "<ptz_"))
                continue;
            inPtz = true;
            // "<ptz_" alone (five characters) names no unit.
            index = line.size() <= 5 ? -1 : leadingNumber(line.substr(6, 2));
        } else if (has(line, "model")) {
            inPtz = false;
            if (!has(line, "none") && index >= 0)
                mask |= 1u << (index % 32);
        }
    }
    return int(mask);
}

} // namespace pinetronreply
