#include "device/DigestAuth.h"

#include "device/HttpLimits.h"
#include "device/MD5.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <vector>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isTokenEnd(char c)
{
    return isBlank(c) || c == ',' || c == '=' || c == '"';
}

bool equalsNoCase(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && b[i] == '\0';
}

struct Param
{
    std::string name;
    std::string value;
};

// Splits a header value into challenges: scheme word followed by name=value pairs. Only the
// parameters of the first Digest challenge are returned.
bool readDigestParams(const std::string& text, std::vector<Param>* params)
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
        std::string word = text.substr(start, pos - start);
        size_t look = pos;
        while (look < n && isBlank(text[look]))
            ++look;
        if (look < n && text[look] == '=') {
            // name=value
            pos = look + 1;
            while (pos < n && isBlank(text[pos]))
                ++pos;
            std::string value;
            if (pos < n && text[pos] == '"') {
                ++pos;
                while (pos < n && text[pos] != '"') {
                    if (text[pos] == '\\' && pos + 1 < n)
                        ++pos;
                    value += text[pos++];
                }
                ++pos; // closing quote (or past the end)
            } else {
                const size_t vstart = pos;
                while (pos < n && !isBlank(text[pos]) && text[pos] != ',')
                    ++pos;
                value = text.substr(vstart, pos - vstart);
            }
            if (inDigest)
                params->push_back({std::move(word), std::move(value)});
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

std::string pickQop(const std::string& offered)
{
    std::string best;
    size_t pos = 0;
    while (pos <= offered.size()) {
        size_t comma = offered.find(',', pos);
        if (comma == std::string::npos)
            comma = offered.size();
        std::string item = offered.substr(pos, comma - pos);
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (equalsNoCase(item, "auth"))
            return "auth";
        if (equalsNoCase(item, "auth-int"))
            best = "auth-int";
        pos = comma + 1;
    }
    return best;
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

bool ParseDigestChallenge(const std::string& line, DigestChallenge* challenge)
{
    if (!challenge)
        return false;
    std::string text = line;
    static const char kName[] = "www-authenticate";
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t at = lower.find(kName);
    if (at != std::string::npos) {
        const size_t colon = text.find(':', at + sizeof kName - 1);
        if (colon != std::string::npos)
            text.erase(0, colon + 1);
    }
    std::vector<Param> params;
    if (!readDigestParams(text, &params))
        return false;

    DigestChallenge fresh;
    for (const Param& p : params) {
        if (equalsNoCase(p.name, "realm"))
            fresh.realm = p.value;
        else if (equalsNoCase(p.name, "nonce"))
            fresh.nonce = p.value;
        else if (equalsNoCase(p.name, "qop"))
            fresh.qop = pickQop(p.value);
        else if (equalsNoCase(p.name, "algorithm"))
            fresh.algorithm = p.value;
        else if (equalsNoCase(p.name, "opaque"))
            fresh.opaque = p.value;
    }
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
    std::string ha1 = md5Hex(user + ":" + challenge.realm + ":" + password);
    if (equalsNoCase(challenge.algorithm, "MD5-sess"))
        ha1 = md5Hex(ha1 + ":" + challenge.nonce + ":" + cnonce);
    std::string a2 = method + ":" + uri;
    if (challenge.qop == "auth-int")
        a2 += ":" + md5Hex(std::string()); // a GET carries no body
    const std::string ha2 = md5Hex(a2);
    if (challenge.qop.empty())
        return md5Hex(ha1 + ":" + challenge.nonce + ":" + ha2);
    return md5Hex(ha1 + ":" + challenge.nonce + ":00000001:" + cnonce + ":" + challenge.qop + ":" +
                  ha2);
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
