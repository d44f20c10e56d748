#include "device/DigestAuth.h"

#include "device/HttpLimits.h"
#include "device/MD5.h"

#include <openssl/rand.h>

#include <algorithm>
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

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// Where a parameter's value lies in the header text. A quoted value still holds its
// backslashes there; only the values that are kept get unescaped.
struct ValueSpan
{
    size_t begin = 0;
    size_t end = 0;
    bool quoted = false;
};

void assignValue(std::string_view text, const ValueSpan& span, std::string* out)
{
    if (!span.quoted) {
        out->assign(text.substr(span.begin, span.end - span.begin));
        return;
    }
    out->clear();
    for (size_t i = span.begin; i < span.end; ++i) {
        if (text[i] == '\\' && i + 1 < span.end)
            ++i;
        *out += text[i];
    }
}

std::string pickQop(std::string_view offered)
{
    std::string best;
    size_t pos = 0;
    while (pos <= offered.size()) {
        size_t comma = offered.find(',', pos);
        if (comma == std::string_view::npos)
            comma = offered.size();
        std::string_view item = offered.substr(pos, comma - pos);
        const size_t first = item.find_first_not_of(" \t");
        item = first == std::string_view::npos ? std::string_view() : item.substr(first);
        item = item.substr(0, item.find_last_not_of(" \t") + 1);
        if (equalsNoCase(item, "auth"))
            return "auth";
        if (equalsNoCase(item, "auth-int"))
            best = "auth-int";
        pos = comma + 1;
    }
    return best;
}

// Keeps the parameters the client uses; later ones of the same name win.
void takeParam(std::string_view text, std::string_view name, const ValueSpan& value,
               DigestChallenge* challenge)
{
    if (equalsNoCase(name, "realm")) {
        assignValue(text, value, &challenge->realm);
    } else if (equalsNoCase(name, "nonce")) {
        assignValue(text, value, &challenge->nonce);
    } else if (equalsNoCase(name, "qop")) {
        assignValue(text, value, &challenge->qop);
        challenge->qop = pickQop(challenge->qop);
    } else if (equalsNoCase(name, "algorithm")) {
        assignValue(text, value, &challenge->algorithm);
    } else if (equalsNoCase(name, "opaque")) {
        assignValue(text, value, &challenge->opaque);
    }
}

// Splits a header value into challenges: scheme word followed by name=value pairs. Only the
// parameters of the first Digest challenge are taken.
bool readDigestParams(std::string_view text, DigestChallenge* challenge)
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
            ValueSpan value;
            if (pos < n && text[pos] == '"') {
                value.quoted = true;
                value.begin = ++pos;
                while (pos < n && text[pos] != '"')
                    pos += text[pos] == '\\' && pos + 1 < n ? 2 : 1;
                value.end = pos;
                ++pos; // closing quote (or past the end)
            } else {
                value.begin = pos;
                while (pos < n && !isBlank(text[pos]) && text[pos] != ',')
                    ++pos;
                value.end = pos;
            }
            if (inDigest)
                takeParam(text, word, value, challenge);
            continue;
        }
        if (look >= n || text[look] == ',') {
            pos = look; // a lone word between commas carries nothing
            continue;
        }
        // A scheme name that opens the next challenge.
        if (found)
            break;
        inDigest = equalsNoCase(word, "Digest");
        found = inDigest;
    }
    return found;
}

std::string quoted(const std::string& value)
{
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)
            continue;
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace

bool ParseDigestChallenge(std::string_view line, DigestChallenge* challenge)
{
    if (!challenge)
        return false;
    std::string_view text = line;
    static constexpr std::string_view kName = "www-authenticate";
    // Only where a "w" stands is the name compared: most header text holds none.
    size_t at = text.find_first_of("wW");
    while (at != std::string_view::npos && !equalsNoCase(text.substr(at, kName.size()), kName))
        at = text.find_first_of("wW", at + 1);
    if (at != std::string_view::npos) {
        const size_t colon = text.find(':', at + kName.size());
        if (colon != std::string_view::npos)
            text.remove_prefix(colon + 1);
    }
    DigestChallenge fresh;
    if (!readDigestParams(text, &fresh))
        return false;
    *challenge = std::move(fresh);
    return true;
}

std::string MakeDigestCnonce()
{
    unsigned char bytes[httplimits::kCnonceBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device device; // the kernel's random source as a second choice
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(device());
    }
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
    std::string ha1 = md5HexJoined({user, challenge.realm, password});
    if (equalsNoCase(challenge.algorithm, "MD5-sess"))
        ha1 = md5HexJoined({ha1, challenge.nonce, cnonce});
    // A GET carries no body: auth-int hashes the empty entity.
    const std::string ha2 = challenge.qop == "auth-int"
                                ? md5HexJoined({method, uri, md5HexJoined({})})
                                : md5HexJoined({method, uri});
    if (challenge.qop.empty())
        return md5HexJoined({ha1, challenge.nonce, ha2});
    return md5HexJoined({ha1, challenge.nonce, "00000001", cnonce, challenge.qop, ha2});
}

std::string FormatDigestAuthorization(const std::string& user, const std::string& uri,
                                      const DigestChallenge& challenge, const std::string& cnonce,
                                      const std::string& response)
{
    std::string line = "Authorization: Digest username=" + quoted(user);
    line += ", realm=" + quoted(challenge.realm);
    if (!challenge.qop.empty())
        line += ", qop=" + quoted(challenge.qop);
    if (!challenge.algorithm.empty())
        line += ", algorithm=" + quoted(challenge.algorithm);
    line += ", uri=" + quoted(uri);
    line += ", nonce=" + quoted(challenge.nonce);
    if (!challenge.qop.empty())
        line += ", nc=00000001, cnonce=" + quoted(cnonce);
    line += ", response=" + quoted(response);
    if (!challenge.opaque.empty())
        line += ", opaque=" + quoted(challenge.opaque);
    line += "\r\n\r\n";
    return line;
}

bool IsSafeHeaderText(const std::string& text)
{
    return std::none_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}
