/*
 * Parses the line lists of Harlo status replies and builds the request paths of the poller's
 * steps. Every lookup scans the lines for a key as a substring, then cuts the matching line with
 * splitMerged: at '&' for the grant and at '=' for values. grantOf narrows grantToken; firstValue,
 * leadingNumber and palFlag read single values; fillChannelNames and versionOf take many at once.
 */
#include "monitoring/HarloStatusReply.h"

#include "app/storage/DBRecords.h"
#include "monitoring/MonitoringLimits.h"

#include <climits>
#include <cstring>
#include <exception>

namespace harloreply {

std::vector<std::string> splitMerged(const std::string& text, char sep)
{
    // A one-character separator set, terminated so that strchr can scan it.
    const char seps[] = {sep, '\0'};
    return splitMerged(text, seps);
}

std::vector<std::string> splitMerged(const std::string& text, const char* seps)
{
    std::vector<std::string> tokens;
    std::string current;
    bool inRun = false;
    for (char c : text) {
        // strchr would match the terminating NUL of seps, so a '\0' in the text is kept as an
        // ordinary character.
        if (c != '\0' && std::strchr(seps, c)) {
            // Only the first separator of a run closes a token. For "a==b", the first '=' pushes
            // "a" and the second is skipped. A leading separator pushes the still-empty current.
            if (!inRun)
                tokens.push_back(std::move(current));
            current.clear();
            inRun = true;
        } else {
            current += c;
            inRun = false;
        }
    }
    // The last token is always pushed, so an empty text yields {""}.
    tokens.push_back(std::move(current));
    return tokens;
}

std::optional<std::string> grantToken(const Lines& lines)
{
    for (const std::string& line : lines) {
        if (line.find("GRANT") == std::string::npos)
            continue;
        const std::vector<std::string> tokens = splitMerged(line, '&');
        // Only the first GRANT line counts: a one-token line ends the search instead of trying
        // later lines.
        if (tokens.size() < 2)
            return std::nullopt;
        return tokens[1];
    }
    return std::nullopt;
}

std::optional<std::string> grantOf(const Lines& lines)
{
    std::optional<std::string> token = grantToken(lines);
    // For example "GRANT&" splits to {GRANT, ""}, and that empty grant becomes none.
    if (token && token->empty())
        return std::nullopt;
    return token;
}

std::optional<std::string> firstValue(const Lines& lines, const std::string& key)
{
    for (const std::string& line : lines) {
        if (line.find(key) == std::string::npos)
            continue;
        const std::vector<std::string> tokens = splitMerged(line, '=');
        // Runs merge, so "k==5" gives "5". In "k=a=b" the value is "a" and the rest is dropped.
        if (tokens.size() >= 2)
            return tokens[1];
    }
    return std::nullopt;
}

int leadingNumber(const std::string& value)
{
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+'))
        negative = value[i++] == '-';
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        // Saturating inside the loop keeps n from overflowing on long digit strings.
        // "-99999999999" becomes -INT_MAX, not INT_MIN.
        if (n > INT_MAX) {
            n = INT_MAX;
            break;
        }
    }
    return negative ? int(-n) : int(n);
}

bool palFlag(const std::string& value)
{
    return value != "0";
}

std::vector<int> fillChannelNames(const Lines& lines, SITE_DB_ITEM* site)
{
    std::vector<int> missing;
    // A null site gives a count of 0, so the loop does not run and no channel is reported missing.
    const int count = site ? int(site->channels.size()) : 0;
    for (int a = 0; a < monitoringlimits::kHarloQueryChannels && a < count; ++a) {
        bool found = false;
        try {
            // The dot after the number keeps "cam.ch1.name" from matching "cam.ch10.name".
            const std::string key = "cam.ch" + std::to_string(a) + ".name";
            CHANNEL_DB_ITEM* channel = site->channels[a];
            for (const std::string& line : lines) {
                if (line.find(key) == std::string::npos)
                    continue;
                const std::vector<std::string> tokens = splitMerged(line, '=');
                // A null channel record keeps found false, so that channel is reported missing
                // even though a line named it.
                if (tokens.size() < 2 || !channel)
                    continue;
                // Each matching line overwrites the name, so the last one wins.
                copyDBText(channel->name, tokens[1].c_str());
                found = true;
            }
        } catch (const std::exception&) {
            // This channel stays as it was; the others are still read.
        }
        if (!found)
            missing.push_back(a);
    }
    return missing;
}

VersionInfo versionOf(const Lines& lines)
{
    VersionInfo info;
    for (const std::string& line : lines) {
        // The three checks run independently. A line with a key but no '=' value hits continue,
        // which also skips the later checks for that line.
        if (line.find("swver") != std::string::npos) {
            const std::vector<std::string> tokens = splitMerged(line, '=');
            if (tokens.size() < 2)
                continue;
            info.swver = tokens[1];
        }
        if (line.find("hwver") != std::string::npos) {
            const std::vector<std::string> tokens = splitMerged(line, '=');
            if (tokens.size() < 2)
                continue;
            info.hwver = tokens[1];
        }
        if (line.find("ispal") != std::string::npos) {
            const std::vector<std::string> tokens = splitMerged(line, '=');
            if (tokens.size() < 2)
                continue;
            info.ispal = palFlag(tokens[1]);
        }
    }
    return info;
}

std::string loginPath(const std::string& userBase64, const std::string& passwordBase64)
{
    return "/login.cgi?username=" + userBase64 + "&password=" + passwordBase64;
}

std::string channelTitlePath(const std::string& grant)
{
    // For each n from 0 up to the query limit, two keys are added. For example, n = 0 adds
    // "&cam.ch0.name&cam.ch0.active".
    std::string path = "/config.cgi?" + grant + "&get";
    for (int n = 0; n < monitoringlimits::kHarloQueryChannels; ++n) {
        const std::string ch = std::to_string(n);
        path += "&cam.ch" + ch + ".name&cam.ch" + ch + ".active";
    }
    return path;
}

std::string statusPath(const std::string& grant, const char* key)
{
    return "/status.cgi?" + grant + "&" + key;
}

} // namespace harloreply
