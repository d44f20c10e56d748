#pragma once

// How the Harlo status poller reads its pages: every reply is a list of lines (header values,
// then body lines, percent escapes decoded) searched for keys as plain, case-sensitive
// substrings.

#include <optional>
#include <string>
#include <vector>

struct SITE_DB_ITEM;

namespace harloreply {

using Lines = std::vector<std::string>;

// Cuts text at every sep, a run of separators counting as one; a separator at the start or the
// end leaves an empty first or last token. "a==b" -> {a, b}; "=a" -> {"", a}; "a=" -> {a, ""}.
std::vector<std::string> splitMerged(const std::string& text, char sep);
// The same with any character of seps as a separator: "a: b" at ": " -> {a, b}.
std::vector<std::string> splitMerged(const std::string& text, const char* seps);

// The second "&" token of the first line holding "GRANT", empty when the recorder left it
// empty. None when there is no such line or it has one token.
std::optional<std::string> grantToken(const Lines& lines);

// The grant of a log-in reply: the second "&" token of the first line holding "GRANT". None
// when there is no such line or the token is missing or empty (the recorder refused).
std::optional<std::string> grantOf(const Lines& lines);

// The value (second "=" token) of the first line that holds key and splits into at least two
// tokens; lines with the key but one token are passed over.
std::optional<std::string> firstValue(const Lines& lines, const std::string& key);

// The decimal number at the start of a value, saturated at the int range; 0 when there is none.
int leadingNumber(const std::string& value);

// The video standard flag of an "ispal" value: PAL unless it is exactly "0".
bool palFlag(const std::string& value);

// Writes the channel names of a "/config.cgi" reply into the site's channel records: channel a
// (below the query's 32 and the record count) takes the value of the last line holding
// "cam.ch<a>.name", cut to fit its field. Returns the channels that no line named.
std::vector<int> fillChannelNames(const Lines& lines, SITE_DB_ITEM* site);

// The version page's fields, each taken from the last line that gives it.
struct VersionInfo
{
    std::optional<std::string> swver;
    std::optional<std::string> hwver;
    std::optional<bool> ispal;
};
VersionInfo versionOf(const Lines& lines);

// Paths of the seven steps. The credentials and the grant go in unescaped, as the recorder
// reads them.
std::string loginPath(const std::string& userBase64, const std::string& passwordBase64);
std::string channelTitlePath(const std::string& grant);
std::string statusPath(const std::string& grant, const char* key);
constexpr const char* kVersionPath = "/discover.cgi?ENOTH";

} // namespace harloreply
