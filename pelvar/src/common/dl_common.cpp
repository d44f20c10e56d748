/*
 * Shared helpers: bounded text copies that zero-fill the rest of the buffer, a local time-of-day
 * clock, the home folder lookup, file operations returning 1 or 0, an append for lists linked
 * through their first word, and a 64-bit join of network-order words. The tunables record is a
 * single function-local static.
 */
#include "dl_common.h"

#include "dl_limits.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

// Built once, on the first call, thread-safely under C++11 rules; every caller gets the same
// record.
dl_tunables_t& dl_tunables()
{
    static dl_tunables_t t;
    return t;
}

int dl_assert(const char* file, int line)
{
    std::printf("[pelvar] invalid handle at %s(%d)\n", file ? file : "?", line);
    std::fflush(stdout);
    return 1;
}

void dl_copy_text(char* out, size_t size, const char* in)
{
    if (!out || size == 0)
        return;
    size_t n = 0;
    if (in) {
        while (n + 1 < size && in[n])
            ++n;
        std::memcpy(out, in, n);
    }
    // Fills the whole tail with zeros, not just one byte: size 4 and "hello" give "hel" then a
    // zero; a null in leaves all size bytes zero.
    std::memset(out + n, 0, size - n);
}

void dl_copy_wire_text(char* out, size_t size, const uint8_t* in, size_t n)
{
    if (!out || size == 0)
        return;
    size_t k = 0;
    // Stops at the first zero byte, at n bytes, or at size - 1 bytes, whichever comes first; a
    // null in copies nothing.
    while (in && k < n && k + 1 < size && in[k])
        ++k;
    if (k)
        std::memcpy(out, in, k);
    std::memset(out + k, 0, size - k);
}

void dl_ansi_to_utf8(char* out, const char* in)
{
    dl_copy_text(out, dl_limits::kTextField - 1, in);
}

double dl_time_of_day_ms()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm local{};
    const time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    // Local wall time since midnight, with microseconds cut to whole milliseconds: 01:02:03 and
    // 456789 us give 3723000 + 456 = 3723456.
    return (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec) * 1000.0 +
           static_cast<double>(tv.tv_usec / 1000);
}

void dl_home_folder(char* out)
{
    if (!out)
        return;
    const char* drive = std::getenv("HOMEDRIVE");
    const char* path = std::getenv("HOMEPATH");
    char buf[dl_limits::kTextField * 2 + 1] = {};
    // Either variable being non-empty is enough, and an unset one adds nothing; with neither and
    // no HOME, out ends up empty.
    if ((drive && *drive) || (path && *path))
        std::snprintf(buf, sizeof buf, "%s%s", drive ? drive : "", path ? path : "");
    else if (const char* home = std::getenv("HOME"))
        std::snprintf(buf, sizeof buf, "%s", home);
    dl_copy_text(out, dl_limits::kTextField, buf);
}

int dl_delete_file(const char* path)
{
    return path && ::unlink(path) == 0 ? 1 : 0;
}

int dl_move_file(const char* from, const char* to)
{
    return from && to && std::rename(from, to) == 0 ? 1 : 0;
}

int dl_copy_file(const char* from, const char* to)
{
    if (!from || !to) {
        errno = EINVAL;
        return 0;
    }
    FILE* in = std::fopen(from, "rb");
    if (!in)
        return 0;
    // "x": O_EXCL, so neither a file nor a link already at the name is written through.
    FILE* out = std::fopen(to, "wbx");
    if (!out) {
        // fclose may change errno, so the open failure's value is kept and put back.
        const int e = errno;
        std::fclose(in);
        errno = e;
        return 0;
    }
    char buf[65536];
    bool ok = true;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        if (std::fwrite(buf, 1, n, out) != n) {
            ok = false;
            break;
        }
    }
    ok = !std::ferror(in) && ok;
    // The failure's errno is taken before the closes can change it; EIO is used when errno is 0.
    int e = ok ? 0 : (errno ? errno : EIO);
    std::fclose(in);
    // A failing close of the output can still lose buffered data, so it fails a copy that had
    // otherwise succeeded.
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        e = errno ? errno : EIO;
    }
    if (!ok) {
        ::unlink(to); // made by this call
        errno = e;
    }
    return ok ? 1 : 0;
}

int dl_create_file(const char* path)
{
    if (!path) {
        errno = EINVAL;
        return 0;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return 0;
    ::close(fd);
    return 1;
}

int dl_file_exists(const char* path)
{
    if (!path)
        return 0;
    // Existence is tested by opening for reading, so a file that exists but cannot be read returns
    // 0.
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return 0;
    std::fclose(f);
    return 1;
}

int64_t dl_file_size(const char* path)
{
    struct stat st
    {
    };
    // A failed stat also returns 0, which looks the same as an empty file.
    if (!path || ::stat(path, &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_size);
}

int dl_make_folder(const char* path)
{
    if (!path)
        return 0;
    if (::mkdir(path, 0755) == 0)
        return 1;
    // An existing folder and a real failure both return 0 here.
    return 0; // already there, or not made
}

void dl_list_append(void** head, void* node)
{
    if (!head || !node)
        return;
    *static_cast<void**>(node) = nullptr;
    // A node's first pointer-sized word is its next link; it is cleared first so the node ends the
    // list. Each append walks the whole list.
    if (!*head) {
        *head = node;
        return;
    }
    void* last = *head;
    while (*static_cast<void**>(last))
        last = *static_cast<void**>(last);
    *static_cast<void**>(last) = node;
}

// Stored words 00 00 00 01 and 00 00 00 02 give 0x0000000100000002 on any host.
uint64_t dl_ntohll(uint32_t hi, uint32_t lo)
{
    // The words were read as stored; swap each to host order and join them.
    return (static_cast<uint64_t>(ntohl(hi)) << 32) | ntohl(lo);
}
