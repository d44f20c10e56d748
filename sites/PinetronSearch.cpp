/*
 * Parses the text replies of a Pinetron recorder's search and disk pages: the storage device list,
 * device names percent-encoded for a per-device query, the status bytes of day and month replies,
 * and the earliest or latest record time on the disks. CReplyReader is a small state machine fed
 * one line at a time; it waits for an outer block, then a channel block inside it, and only then
 * turns status lines into bytes for its sink. Numbers read from a reply are checked (digits only,
 * at most six of them, a real calendar day, a valid clock time) before they are handed on.
 */
#include "sites/PinetronSearch.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace PinetronSearch {

namespace {

std::string lower(std::string text)
{
    // The cast to unsigned char keeps std::tolower defined for bytes above 0x7f, which a plain
    // char may hold as negative.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text)
{
    // Blanks are space, tab, CR and LF; an empty or all-blank string gives an empty result.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

bool allDigits(const std::string& text)
{
    // Empty text is no number, and only ASCII 0-9 count, so signs and inner spaces fail.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number between tag and the next '>' of a lower-cased line; -1 when the tag is absent, not
// followed by '>' or the text between is no plain number.
int tagNumber(const std::string& line, const std::string& tag)
{
    const auto at = line.find(tag);
    if (at == std::string::npos)
        return -1;
    const auto end = line.find('>', at + tag.size());
    if (end == std::string::npos)
        return -1;
    const std::string number = trim(line.substr(at + tag.size(), end - at - tag.size()));
    // Six digits at most keeps std::stoi well inside int range; e.g. "<hour 7>" with tag "<hour"
    // trims " 7" to "7" and gives 7, while "<hour x>" gives -1.
    if (!allDigits(number) || number.size() > 6)
        return -1;
    return std::stoi(number);
}

} // namespace

// The marker line itself is never a name; every later line up to "[/storage]" is kept, blank lines
// as empty names, and with no closing marker the rest of the reply is taken.
std::vector<std::string> StorageDevices(const std::vector<std::string>& lines)
{
    std::vector<std::string> names;
    bool inside = false;
    for (const std::string& line : lines) {
        const std::string low = lower(line);
        if (!inside) {
            inside = low.find("[storage]") != std::string::npos;
            continue;
        }
        if (low.find("[/storage]") != std::string::npos)
            break;
        names.push_back(trim(line));
    }
    return names;
}

bool EncodeDeviceName(const std::string& name, std::string* out)
{
    static const char hex[] = "0123456789ABCDEF";
    // Built in a local string so *out is written only on success; e.g. "hd 1" becomes "hd%201",
    // and a byte above 0x7f is written as two hex digits.
    std::string encoded;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f)
            return false;
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xf];
        }
    }
    *out = encoded;
    return true;
}

bool StatusByte(const std::string& line, unsigned char* byte)
{
    std::vector<std::string> tokens;
    std::string token;
    // The appended space flushes the last token. E.g. "status: 0000000000010000" gives "status"
    // and "0000000000010000"; its characters 9-12 "0001" and 13-16 "0000" give 6 + 0 = 6.
    for (char c : line + ' ') {
        if (c == ':' || c == ' ') {
            if (!token.empty())
                tokens.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (tokens.size() < 2 || tokens[1].size() < 16)
        return false;
    const std::string a = tokens[1].substr(8, 4), b = tokens[1].substr(12, 4);
    // The digit check comes first so std::stoi cannot throw; four digits always fit.
    if (!allDigits(a) || !allDigits(b))
        return false;
    *byte = static_cast<unsigned char>((std::stoi(a) != 0 ? 6 : 2) + (std::stoi(b) != 0 ? 8 : 0));
    return true;
}

// The tags keep no closing '>', so tagNumber can read the number that follows inside the tag; Feed
// matches them against lower-cased lines.
CReplyReader::CReplyReader(const char* outerTag, Sink sink)
    : m_open(std::string("<") + outerTag), m_close(std::string("</") + outerTag),
      m_sink(std::move(sink))
{
}

void CReplyReader::Feed(const std::string& raw)
{
    const std::string line = lower(raw);
    // Outside any block only an outer number is looked for, and the line that opens a block is not
    // read further; a tag with no number gives -1, so its block is never entered.
    if (m_outer < 0) {
        m_outer = tagNumber(line, m_open);
        return;
    }
    if (m_channel < 0) {
        // Inside an outer block a closing outer tag ends it; otherwise a channel number is looked
        // for.
        if (line.find(m_close) != std::string::npos)
            m_outer = -1;
        else
            m_channel = tagNumber(line, "<channel");
        return;
    }
    if (line.find("</channel") != std::string::npos) {
        m_channel = -1;
        return;
    }
    unsigned char byte = 0;
    // Both numbers go to the sink exactly as read, so the sink does its own bounds checks.
    if (line.find("status") != std::string::npos && StatusByte(line, &byte))
        m_sink(m_outer, m_channel, byte);
}

std::vector<std::string> DiskLinePieces(const std::string& line)
{
    // Starting with one empty piece and opening another at each separator, n separators always
    // give n+1 pieces; "a = b" gives "a", "", "", "b".
    std::vector<std::string> pieces(1);
    for (char c : line) {
        if (c == ' ' || c == '=')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

bool RecordTime(const std::vector<std::string>& lines, bool last, int* date, int* time)
{
    const std::string key = last ? "end_time" : "begin_time";
    bool found = false;
    long long best = 0; // yyyymmddhhmmss
    for (const std::string& line : lines) {
        // The key is looked for in the line as given, without lower-casing.
        if (line.find(key) == std::string::npos)
            continue;
        const std::vector<std::string> pieces = DiskLinePieces(line);
        if (pieces.size() < 7)
            continue;
        std::string day = pieces[5];
        // Slashes become dashes so one sscanf format reads both "2014/03/10" and "2014-03-10".
        std::replace(day.begin(), day.end(), '/', '-');
        const std::string text = day + ' ' + pieces[6];
        int y, mo, d, h, mi, s;
        char tail;
        // A return of 6 means the trailing %c matched nothing, so "08:00:00x" is refused.
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s,
                        &tail) != 6 ||
            h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
            continue;
        try {
            // Besides the day, a month or year outside boost's range also throws here.
            boost::gregorian::date check(y, mo, d); // throws on a day that does not exist
            (void)check;
        } catch (const std::exception&) {
            continue;
        }
        // Packing date and time into one number lets a single comparison order them; 2014-03-10
        // 08:00:00 gives 20140310080000, split below into 20140310 and 80000.
        const long long value = (y * 10000LL + mo * 100 + d) * 1000000LL + h * 10000 + mi * 100 + s;
        // The first valid line always sets best; on equal values the earlier line stays.
        if (!found || (last ? value > best : value < best))
            best = value;
        found = true;
    }
    if (!found)
        return false;
    *date = static_cast<int>(best / 1000000);
    *time = static_cast<int>(best % 1000000);
    return true;
}

} // namespace PinetronSearch
