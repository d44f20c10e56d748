// The discovery answer reader: one datagram heard during a search to a found-device record.

#include "pelvar_pnp.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint16_t kCommand = 0x0130;
constexpr std::size_t kHeader = 8;
constexpr std::size_t kMaxAnswer = 1000; // longest answer read; the rest is cut
constexpr const char* kNoModel = "IPC";

// A decimal number as "%d" reads it (leading blanks, a sign), held within int.
bool readInt(const char*& s, int& out)
{
    while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n')
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    if (*s < '0' || *s > '9')
        return false;
    long long v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (v <= 0x7FFFFFFF)
            v = v * 10 + (*s - '0');
    if (v > 0x7FFFFFFF)
        v = 0x7FFFFFFF;
    out = static_cast<int>(negative ? -v : v);
    return true;
}

// The number after key anywhere in text; 0 when absent.
int numberAfter(const char* text, const char* key)
{
    const char* at = std::strstr(text, key);
    int v = 0;
    if (at) {
        at += std::strlen(key);
        if (!readInt(at, v))
            v = 0;
    }
    return v;
}

template <std::size_t N> void copyText(char (&field)[N], const char* text, std::size_t n)
{
    if (n > N - 1)
        n = N - 1;
    std::memcpy(field, text, n);
    field[n] = '\0';
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The payload text of an answer (terminated) into a found-device record; false when it does not
// begin with an address of four numbers 0 to 255.
bool readPayload(const char* text, pelvar_pnp_device_t& d)
{
    std::memset(&d, 0, sizeof d);
    if (std::strncmp(text, "ip:", 3) != 0)
        return false;
    const char* s = text + 3;
    int part[4];
    for (int i = 0; i < 4; ++i) {
        if ((i && *s++ != '.') || !readInt(s, part[i]) || part[i] < 0 || part[i] > 255)
            return false;
    }
    char ip[20];
    std::snprintf(ip, sizeof ip, "%d.%d.%d.%d", part[0], part[1], part[2], part[3]);
    copyText(d.ip, ip, std::strlen(ip));

    d.port = numberAfter(text, "port:");
    d.numVideoIn = numberAfter(text, "num_vin:");

    // One word; a key without a word counts as no model.
    const char* model = std::strstr(text, "model:");
    std::size_t modelLength = 0;
    if (model) {
        model += 6;
        while (*model == ' ' || *model == '\t')
            ++model;
        while (model[modelLength] && !isBlank(model[modelLength]))
            ++modelLength;
    }
    if (modelLength)
        copyText(d.model, model, modelLength);
    else
        copyText(d.model, kNoModel, std::strlen(kNoModel));

    // From its first word to the end of the text, blanks kept, less the last line's end.
    if (const char* nick = std::strstr(text, "nickname:")) {
        nick += 9;
        while (isBlank(*nick))
            ++nick;
        std::size_t n = std::strlen(nick);
        while (n && (nick[n - 1] == '\r' || nick[n - 1] == '\n'))
            --n;
        copyText(d.nickname, nick, n);
    }
    return true;
}

} // namespace

bool dl_pnp_read_answer(const char* datagram, std::size_t length, pelvar_pnp_device_t* device)
{
    if (!datagram || !device || length < kHeader)
        return false;
    std::uint16_t cmd;
    std::memcpy(&cmd, datagram + 2, 2);
    if (ntohs(cmd) != kCommand)
        return false;
    // The marker and the announced length are not trusted: the text is what arrived.
    const std::size_t body = length - kHeader < kMaxAnswer ? length - kHeader : kMaxAnswer;
    char text[kMaxAnswer + 1];
    std::memcpy(text, datagram + kHeader, body);
    text[body] = '\0';
    return readPayload(text, *device);
}
