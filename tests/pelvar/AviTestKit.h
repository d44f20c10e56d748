#pragma once

// Helpers of the AVI and recording tests: running ffprobe/ffmpeg, splitting an Annex B clip into
// access units as a recorder sends them, and reading the chunks of a written AVI file.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace zux2test {

using Bytes = std::vector<uint8_t>;

inline Bytes readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Standard output of a shell command; status gets its exit status.
inline std::string runCommand(const std::string& cmd, int* status = nullptr)
{
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int rc = ::pclose(p);
    if (status)
        *status = rc;
    return out;
}

// The lines of a text, without their ends.
inline std::vector<std::string> textLines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t eol = text.find('\n', at);
        if (eol == std::string::npos)
            eol = text.size();
        out.push_back(text.substr(at, eol - at));
        at = eol + 1;
    }
    return out;
}

// "key=value" lines of ffprobe's flat output for one stream (selector "v:0", "a:0", ...).
inline std::map<std::string, std::string> probeStream(const std::string& file,
                                                      const std::string& selector)
{
    std::map<std::string, std::string> m;
    const std::string out =
        runCommand("ffprobe -v error -count_packets -select_streams " + selector +
                   " -show_streams -of default=nw=1 '" + file + "' 2>&1");
    for (const std::string& line : textLines(out)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            m.emplace(line.substr(0, eq), line.substr(eq + 1));
    }
    return m;
}

// The MD5s of the video packets, in order, from ffmpeg's framemd5 of a stream copy.
inline std::vector<std::string> packetMd5s(const std::string& file)
{
    std::vector<std::string> md5s;
    const std::string out = runCommand("ffmpeg -nostdin -v error -i '" + file +
                                       "' -map 0:v -c copy -f framemd5 - 2>/dev/null");
    for (const std::string& line : textLines(out)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos)
            continue;
        size_t s = comma + 1;
        while (s < line.size() && line[s] == ' ')
            ++s;
        md5s.push_back(line.substr(s));
    }
    return md5s;
}

// What `ffmpeg -v error` says while decoding the whole file (empty: silent).
inline std::string decodeErrors(const std::string& file)
{
    return runCommand("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1");
}

inline std::string md5Hex(const Bytes& data)
{
    char name[] = "/tmp/zux2-md5-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        return {};
    FILE* f = ::fdopen(fd, "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    std::string out = runCommand(std::string("md5sum '") + name + "'");
    std::remove(name);
    return out.substr(0, 32);
}

struct Unit
{
    Bytes data;
    bool key = false;
};

// Access units of an Annex B stream: a new unit begins at a slice that starts a picture, or at a
// parameter set, SEI or delimiter that follows a slice.
inline std::vector<Unit> accessUnits(const Bytes& s)
{
    std::vector<std::pair<size_t, size_t>> starts; // (begin with zero prefix, first body byte)
    for (size_t i = 0; i + 3 <= s.size();) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            const size_t k = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
            starts.emplace_back(k, i + 3);
            i += 3;
        } else {
            ++i;
        }
    }
    std::vector<Unit> units;
    Unit cur;
    bool slice = false;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t end = n + 1 < starts.size() ? starts[n + 1].first : s.size();
        const size_t body = starts[n].second;
        const int type = body < s.size() ? (s[body] & 0x1F) : 0;
        const bool firstSlice =
            (type == 1 || type == 5) && body + 1 < s.size() && (s[body + 1] & 0x80);
        if (!cur.data.empty() && slice &&
            (type == 6 || type == 7 || type == 8 || type == 9 || firstSlice)) {
            units.push_back(std::move(cur));
            cur = Unit{};
            slice = false;
        }
        cur.data.insert(cur.data.end(), s.begin() + static_cast<long>(starts[n].first),
                        s.begin() + static_cast<long>(end));
        slice = slice || type == 1 || type == 5;
        cur.key = cur.key || type == 5;
    }
    if (!cur.data.empty())
        units.push_back(std::move(cur));
    return units;
}

// One chunk of a written AVI file's "movi" list.
struct AviChunk
{
    std::string id;
    uint64_t at = 0; // file position of the chunk head
    Bytes data;
};

inline uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Chunks between position 2,048 and the end of the "movi" list.
inline std::vector<AviChunk> aviChunks(const Bytes& f)
{
    std::vector<AviChunk> out;
    if (f.size() < 2048)
        return out;
    const uint64_t end = 2044 + uint64_t(le32(f.data() + 2040));
    uint64_t at = 2048;
    while (at + 8 <= end && end <= f.size()) {
        AviChunk c;
        c.id.assign(reinterpret_cast<const char*>(f.data() + at), 4);
        const uint32_t n = le32(f.data() + at + 4);
        if (at + 8 + n > f.size())
            break;
        c.at = at;
        c.data.assign(f.begin() + static_cast<long>(at + 8),
                      f.begin() + static_cast<long>(at + 8 + n));
        out.push_back(std::move(c));
        at += 8 + n + (n & 1);
    }
    return out;
}

} // namespace zux2test
