#pragma once

// Helpers of the recording database tests: a scratch folder, unit bytes that can be made again
// from their key, and a child process that writes until it is killed.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dmdkit {

class TempDir
{
public:
    TempDir()
    {
        char tmpl[] = "/tmp/dmdtest-XXXXXX";
        if (mkdtemp(tmpl))
            path_ = tmpl;
    }
    ~TempDir()
    {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline uint64_t fileSize(const std::string& path)
{
    struct stat st
    {
    };
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

inline bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && ok;
}

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::vector<uint8_t> b;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
            b.insert(b.end(), buf, buf + n);
        std::fclose(in);
    }
    return b;
}

using Craft = std::pair<const char*, std::function<void(std::vector<uint8_t>&)>>;

// Each crafted copy of good must fail to open promptly and be left as it was. opens tries to
// open the file (closing what it opened) and tells whether that worked.
inline void expectRefused(const std::string& path, const std::vector<uint8_t>& good,
                          const std::vector<Craft>& cases,
                          const std::function<bool(const std::string&)>& opens)
{
    for (const auto& [what, craft] : cases) {
        SCOPED_TRACE(what);
        auto bytes = good;
        craft(bytes);
        ASSERT_TRUE(writeFile(path, bytes));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(opens(path));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(readFile(path), bytes);
    }
}

inline uint64_t mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Key of a unit: date, channel, stream, second and block index.
inline uint64_t unitKey(int date, int ch, int stream, int secs, int bi)
{
    return (static_cast<uint64_t>(date) << 40) | (static_cast<uint64_t>(ch) << 32) |
           (static_cast<uint64_t>(stream) << 24) | (static_cast<uint64_t>(secs) << 6) |
           static_cast<uint64_t>(bi);
}

inline std::vector<uint8_t> unitBytes(uint64_t key, size_t length)
{
    std::vector<uint8_t> b(length);
    uint64_t s = mix(key);
    for (size_t i = 0; i < length; ++i) {
        if (i % 8 == 0)
            s = mix(s);
        b[i] = static_cast<uint8_t>(s >> (8 * (i % 8)));
    }
    return b;
}

// What a writing child reported after a unit's write had returned.
struct Report
{
    uint64_t key;
    uint64_t off;
    uint32_t length;
    uint32_t pad;
};

// Runs write(report) in a child until the parent has read kills reports, then SIGKILLs it and
// collects every report the child had sent.
inline std::vector<Report> writeUntilKilled(const std::function<void(int fd)>& child, size_t kills)
{
    int fds[2];
    if (pipe(fds))
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(120); // never outlive a parent that failed
        child(fds[1]);
        _exit(0);
    }
    close(fds[1]);
    std::vector<Report> reports;
    std::vector<uint8_t> pending;
    bool killed = false;
    uint8_t buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        pending.insert(pending.end(), buf, buf + n);
        while (pending.size() >= sizeof(Report)) {
            Report r;
            std::memcpy(&r, pending.data(), sizeof r);
            pending.erase(pending.begin(), pending.begin() + sizeof r);
            reports.push_back(r);
        }
        if (!killed && reports.size() >= kills) {
            kill(pid, SIGKILL);
            killed = true;
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return reports;
}

inline void report(int fd, const Report& r)
{
    const ssize_t n = write(fd, &r, sizeof r);
    (void)n;
}

} // namespace dmdkit
