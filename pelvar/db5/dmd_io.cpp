/*
 * Positioned reads and writes loop until every byte has moved. They retry on EINTR and fail on an
 * error or a zero-byte transfer. dmd_error prints diagnostics with the source path cut back to the
 * library's root.
 */
#include "dmd_io.h"

#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>

int l_pread64(int fd, void* buf, size_t n, uint64_t off)
{
    auto* p = static_cast<uint8_t*>(buf);
    while (n) {
        const ssize_t k = ::pread(fd, p, n, static_cast<off_t>(off));
        if (k < 0 && errno == EINTR)
            continue;
        // A zero return means end of file for a read, so a short file gives -1.
        if (k <= 0)
            return -1;
        p += k;
        n -= static_cast<size_t>(k);
        off += static_cast<uint64_t>(k);
    }
    return 0;
}

int l_pwrite64(int fd, const void* buf, size_t n, uint64_t off)
{
    return l_pwrite64_zeros(fd, buf, n, 0, off);
}

int l_pwrite64_zeros(int fd, const void* buf, size_t n, size_t zeros, uint64_t off)
{
    static const uint8_t kZeros[256] = {};
    const auto* p = static_cast<const uint8_t*>(buf);
    while (n || zeros) {
        iovec v[2];
        int count = 0;
        if (n)
            v[count++] = iovec{const_cast<uint8_t*>(p), n};
        // Pads are below 256 bytes; a larger tail goes in further rounds.
        const size_t z = zeros < sizeof kZeros ? zeros : sizeof kZeros;
        if (z)
            v[count++] = iovec{const_cast<uint8_t*>(kZeros), z};
        const ssize_t k = ::pwritev(fd, v, count, static_cast<off_t>(off));
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return -1;
        // A partial write counts first against the data, then against the zeros. For example, n=10
        // and zeros=300 write 266 bytes in the first round, leaving n=0 and zeros=44 for the
        // second round.
        size_t done = static_cast<size_t>(k);
        off += done;
        const size_t fromData = done < n ? done : n;
        p += fromData;
        n -= fromData;
        done -= fromData;
        zeros -= done;
    }
    return 0;
}

void dmd_error(const char* file, int line, const char* text)
{
    // The path from the library's root, as the recorders' tools print it.
    const char* at = nullptr;
    // Stops at the last "/db" in the path. For "/x/pelvar/db5/dmd_io.cpp" this gives
    // "db5/dmd_io.cpp", printed as "../../db5/dmd_io.cpp".
    for (const char* p = file; (p = std::strstr(p, "/db")) != nullptr; ++p)
        at = p + 1;
    char path[128];
    std::snprintf(path, sizeof path, "../../%s", at ? at : file);
    // No newline is added, so the text must end with its own.
    std::printf("%-20s(%4d) ERROR!!> %s", path, line, text);
    std::fflush(stdout);
}
