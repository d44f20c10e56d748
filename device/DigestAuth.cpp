/*
 * Parses an HTTP Digest challenge, computes the MD5 response for it and formats the Authorization
 * header line. ParseDigestChallenge runs readDigestParams, a tokenizer over scheme words and
 * name=value pairs, and fills the DigestChallenge fields from the first Digest challenge.
 * ComputeDigestResponse hashes HA1, HA2 and the response through md5Of. FormatDigestAuthorization
 * writes the fields in quotes through appendQuoted. The same cnonce from MakeDigestCnonce and the
 * fixed count 00000001 go into both the hash and the header, so the two calls must be given
 * matching arguments.
 */
#include "device/DigestAuth.h"

#include "device/HttpLimits.h"
#include "device/MD5.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <random>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isTokenEnd(char c)
{
    return isBlank(c) || c == ',' || c == '=' || c == '"';
}

// Equal only when both end at the same point, e.g. "Dig" against "Digest" is false even though it
// is a matching prefix.
bool equalsNoCase(std::string_view a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

// A name=value value from pos: quoted (escapes undone) or a token. Appends it to out when out
// is given; returns where reading goes on.
size_t readValue(std::string_view text, size_t pos, std::string* out)
{
    const size_t n = text.size();
    if (pos < n && text[pos] == '"') {
        ++pos;
        while (pos < n && text[pos] != '"') {
            // A backslash makes the next character literal; a backslash that is the last character
            // is kept as itself.
            if (text[pos] == '\\' && pos + 1 < n)
                ++pos;
            if (out)
                *out += text[pos];
            ++pos;
        }
        // With no closing quote this returns n + 1; callers only read on while pos < n, so reading
        // just stops.
        return pos + 1; // closing quote (or past the end)
    }
    const size_t vstart = pos;
    // A token value ends at a blank or comma only, so "=" or a quote inside it is kept.
    while (pos < n && !isBlank(text[pos]) && text[pos] != ',')
        ++pos;
    if (out)
        out->append(text.substr(vstart, pos - vstart));
    return pos;
}

// Splits a header value into challenges: scheme word followed by name=value pairs. Calls
// param(name, valueStart) for each parameter of the first Digest challenge only, in order;
// param returns where reading goes on (past the value). True when there is a Digest challenge.
template <typename ParamFn> bool readDigestParams(std::string_view text, ParamFn param)
{
    const size_t n = text.size();
    size_t pos = 0;
    bool inDigest = false;
    bool found = false;
    while (pos < n) {
        while (pos < n && (isBlank(text[pos]) || text[pos] == ','))
            ++pos;
        if (pos >= n)
            break;
        // A stray quote skips the whole quoted run; a stray "=" skips just that character.
        if (text[pos] == '"' || text[pos] == '=') { // stray quote or "=": skip what it holds
            const char open = text[pos++];
            if (open == '"') {
                while (pos < n && text[pos] != '"')
                    pos += text[pos] == '\\' ? 2 : 1;
                ++pos;
            }
            continue;
        }
        const size_t start = pos;
        while (pos < n && !isTokenEnd(text[pos]))
            ++pos;
        const std::string_view word = text.substr(start, pos - start);
        size_t look = pos;
        while (look < n && isBlank(text[look]))
            ++look;
        if (look < n && text[look] == '=') {
            // name=value
            pos = look + 1;
            while (pos < n && isBlank(text[pos]))
                ++pos;
            // Values of parameters outside the Digest challenge are still read past, so a quoted
            // value is never taken for a scheme word.
            pos = inDigest ? param(word, pos) : readValue(text, pos, nullptr);
            continue;
        }
        // A word followed by end of text or a comma is neither a parameter nor a scheme.
        if (look >= n || text[look] == ',') {
            pos = look; // a lone word between commas carries nothing
            continue;
        }
        // A scheme name that opens the next challenge.
        if (found)
            break;
        // Example: "Basic realm=\"a\", Digest nonce=\"b\"": Basic sets inDigest false, realm is
        // skipped, Digest sets found, nonce goes to param; a later scheme word stops the loop.
        inDigest = equalsNoCase(word, "Digest");
        found = inDigest;
    }
    return found;
}

std::string_view trimmedItem(std::string_view item)
{
    // Only spaces and tabs are trimmed; an all-blank item becomes empty.
    const size_t first = item.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return std::string_view();
    return item.substr(first, item.find_last_not_of(" \t") - first + 1);
}

// "auth" wins wherever it appears; "auth-int" only when "auth" is absent. "auth-int, auth" gives
// "auth", "auth-int" gives "auth-int", "token" gives "". The loop runs while pos <= size so the
// item after the last comma is read.
const char* pickQop(std::string_view offered)
{
    const char* best = "";
    size_t pos = 0;
    while (pos <= offered.size()) {
        size_t comma = offered.find(',', pos);
        if (comma == std::string_view::npos)
            comma = offered.size();
        const std::string_view item = trimmedItem(offered.substr(pos, comma - pos));
        if (equalsNoCase(item, "auth"))
            return "auth";
        if (equalsNoCase(item, "auth-int"))
            best = "auth-int";
        pos = comma + 1;
    }
    return best;
}

// Appends the value in quotes, escaped as FormatDigestAuthorization promises.
void appendQuoted(std::string* out, std::string_view value)
{
    *out += '"';
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // Control bytes are dropped, not escaped; IsSafeHeaderText reports whether any are
        // present.
        if (u < 0x20 || u == 0x7f)
            continue;
        if (c == '"' || c == '\\')
            *out += '\\';
        *out += c;
    }
    *out += '"';
}

// The MD5 of the pieces one after another, as 32 hex digits and a NUL.
struct Md5Text
{
    // 32 hex digits plus the NUL that MD5DigestToHex writes.
    char hex[33];
    std::string_view view() const { return std::string_view(hex, 32); }
};

// An empty list gives the MD5 of empty input, used as the auth-int body hash.
Md5Text md5Of(std::initializer_list<std::string_view> pieces)
{
    MD5_CTX context;
    MD5Init(&context);
    for (std::string_view piece : pieces) {
        MD5UpdateView(&context, piece);
    }
    unsigned char digest[16];
    MD5Final(digest, &context);
    Md5Text text;
    MD5DigestToHex(digest, text.hex);
    return text;
}

} // namespace

bool ParseDigestChallenge(std::string_view line, DigestChallenge* challenge)
{
    if (!challenge)
        return false;
    std::string_view text = line;
    // The header name may appear anywhere, in any case; the value starts after the first colon
    // following it. With no name or no colon the whole line is parsed.
    static const char kName[] = "www-authenticate";
    constexpr size_t kNameLength = sizeof kName - 1;
    for (size_t at = 0; at + kNameLength <= line.size(); ++at) {
        if (equalsNoCase(line.substr(at, kNameLength), kName)) {
            const size_t colon = line.find(':', at + kNameLength);
            if (colon != std::string_view::npos)
                text.remove_prefix(colon + 1);
            break;
        }
    }
    // A first pass only looks; the challenge's own strings are then refilled in place, so a
    // challenge read again and again keeps its room.
    if (!readDigestParams(
            text, [&text](std::string_view, size_t pos) { return readValue(text, pos, nullptr); }))
        return false;

    // Fields are cleared only after a Digest challenge is known to be there, so a false return
    // leaves the challenge untouched.
    challenge->realm.clear();
    challenge->qop.clear();
    challenge->algorithm.clear();
    challenge->nonce.clear();
    challenge->opaque.clear();
    std::string qop;
    readDigestParams(text, [&](std::string_view name, size_t pos) {
        // An unknown name gets nullptr; readValue still steps past its value.
        std::string* field = equalsNoCase(name, "realm")       ? &challenge->realm
                             : equalsNoCase(name, "nonce")     ? &challenge->nonce
                             : equalsNoCase(name, "qop")       ? &qop
                             : equalsNoCase(name, "algorithm") ? &challenge->algorithm
                             : equalsNoCase(name, "opaque")    ? &challenge->opaque
                                                               : nullptr;
        if (field)
            field->clear(); // the last of a name counts
        const size_t next = readValue(text, pos, field);
        // Each qop seen is reduced to the single option pickQop chooses, so the last qop wins.
        if (field == &qop)
            challenge->qop = pickQop(qop);
        return next;
    });
    return true;
}

std::string MakeDigestCnonce()
{
    unsigned char bytes[httplimits::kCnonceBytes];
    // RAND_bytes returns 1 on success; anything else falls back to random_device.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device device; // the kernel's random source as a second choice
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(device());
    }
    // Two lowercase hex digits per byte, e.g. 0x3a gives "3a", so the cnonce has 2 * kCnonceBytes
    // characters.
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(sizeof bytes * 2);
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

std::string ComputeDigestResponse(const std::string& user, const std::string& password,
                                  const std::string& uri, const DigestChallenge& challenge,
                                  const std::string& cnonce, const std::string& method)
{
    // HA1 = MD5(user:realm:password); for MD5-sess it is hashed again with nonce and cnonce.
    Md5Text ha1 = md5Of({user, ":", challenge.realm, ":", password});
    if (equalsNoCase(challenge.algorithm, "MD5-sess"))
        ha1 = md5Of({ha1.view(), ":", challenge.nonce, ":", cnonce});
    // A GET carries no body: auth-int hashes an empty one.
    const Md5Text ha2 = challenge.qop == "auth-int"
                            ? md5Of({method, ":", uri, ":", md5Of({}).view()})
                            : md5Of({method, ":", uri});
    // Without qop the response is MD5(HA1:nonce:HA2); with qop it also covers nc 00000001, cnonce
    // and qop, matching what FormatDigestAuthorization writes.
    const Md5Text response = challenge.qop.empty()
                                 ? md5Of({ha1.view(), ":", challenge.nonce, ":", ha2.view()})
                                 : md5Of({ha1.view(), ":", challenge.nonce, ":00000001:", cnonce,
                                          ":", challenge.qop, ":", ha2.view()});
    return std::string(response.view());
}

std::string FormatDigestAuthorization(const std::string& user, const std::string& uri,
                                      const DigestChallenge& challenge, const std::string& cnonce,
                                      const std::string& response)
{
    std::string line;
    // 160 covers the fixed names and separators added below.
    line.reserve(160 + user.size() + uri.size() + challenge.realm.size() + challenge.qop.size() +
                 challenge.algorithm.size() + challenge.nonce.size() + challenge.opaque.size() +
                 cnonce.size() + response.size());
    line += "Authorization: Digest username=";
    appendQuoted(&line, user);
    line += ", realm=";
    appendQuoted(&line, challenge.realm);
    if (!challenge.qop.empty()) {
        line += ", qop=";
        appendQuoted(&line, challenge.qop);
    }
    if (!challenge.algorithm.empty()) {
        line += ", algorithm=";
        appendQuoted(&line, challenge.algorithm);
    }
    line += ", uri=";
    appendQuoted(&line, uri);
    line += ", nonce=";
    appendQuoted(&line, challenge.nonce);
    // nc and cnonce are written only with a qop, as ComputeDigestResponse includes them only then.
    if (!challenge.qop.empty()) {
        line += ", nc=00000001, cnonce=";
        appendQuoted(&line, cnonce);
    }
    line += ", response=";
    appendQuoted(&line, response);
    if (!challenge.opaque.empty()) {
        line += ", opaque=";
        appendQuoted(&line, challenge.opaque);
    }
    // The empty line after the header ends the request's header block.
    line += "\r\n\r\n";
    return line;
}

// True when the text has none of the control bytes that appendQuoted would drop.
bool IsSafeHeaderText(const std::string& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}
