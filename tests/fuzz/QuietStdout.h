#pragma once

// For fuzz targets whose code prints a line and flushes it for nearly every input (a refused
// answer, a damaged file): stdout becomes a stream that drops what it is given, so the lines are
// still formatted and flushed as before but cost no system call. libFuzzer and the sanitizers
// report on stderr, which stays as it is.
#include <cstdio>
#include <sys/types.h>

namespace fuzzquiet {

inline ssize_t dropWrite(void*, const char*, size_t size)
{
    return static_cast<ssize_t>(size);
}

// Call once, before the first input; the first call does the work.
inline void discardStdout()
{
    static const bool done = [] {
        cookie_io_functions_t io{};
        io.write = dropWrite;
        if (FILE* sink = fopencookie(nullptr, "w", io)) {
            std::fflush(stdout);
            stdout = sink;
        }
        return true;
    }();
    (void)done;
}

} // namespace fuzzquiet
