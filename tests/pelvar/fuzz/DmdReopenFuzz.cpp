// Re-opening a recording database trusts nothing in the file: the input becomes a container file
// that the writer re-opens (as ".dmd" or ".exe"), continues with a unit and an item, and closes.
// DMD_FUZZ_V6 picks version 6, else version 5.
#ifdef DMD_FUZZ_V6
#include "pelvar/db6/dmd6e.h"
#else
#include "pelvar/db5/dmde.h"
#endif

#include "fuzz/QuietStdout.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One container file of each name, created once and rewritten in place by every input: opening
// with truncation and writing through stdio cost more than many an input's whole run. They live
// on a memory file system where there is one, as the disk adds nothing the writer could reach.
// Removed at exit.
struct Scratch
{
    char path[2][64]; // ".dmd", ".exe"
    int fd[2] = {-1, -1};

    Scratch()
    {
        struct stat st
        {
        };
        const char* dir = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        for (int i = 0; i < 2; ++i) {
            std::snprintf(path[i], sizeof path[i], "%s/dmdfuzz-%d%s", dir,
                          static_cast<int>(getpid()), i ? ".exe" : ".dmd");
            fd[i] = open(path[i], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        }
        std::atexit([] {
            for (int i = 0; i < 2; ++i) {
                close(get().fd[i]);
                unlink(get().path[i]);
            }
        });
    }
    static Scratch& get()
    {
        static Scratch s;
        return s;
    }
    // The file holds exactly the input's bytes; 0 or -1. The bytes go over what the file holds
    // and only its tail is cut: the memory file system keeps the pages it already has.
    int fill(int i, const uint8_t* data, size_t size) const
    {
        size_t done = 0;
        while (done < size) {
            const ssize_t k = pwrite(fd[i], data + done, size - done, static_cast<off_t>(done));
            if (k <= 0)
                return -1;
            done += static_cast<size_t>(k);
        }
        return ftruncate(fd[i], static_cast<off_t>(size));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzquiet::discardStdout(); // a damaged container prints what it found wrong
    const Scratch& files = Scratch::get();
    const int exe = size % 2;
    if (files.fill(exe, data, size))
        return 0;
    const char* path = files.path[exe];
    // Choices come from the size so the container keeps its place at offset 0.
    const int ch = static_cast<int>(size / 2 % 32);
    const int secs = 3725 + static_cast<int>(size / 64 % 40);
    static const auto unitBytes = [] {
        std::array<uint8_t, 97> b;
        b.fill(0x11);
        return b;
    }();
    const size_t unitLength = 1 + size % 97;
#ifdef DMD_FUZZ_V6
    if (dmd6e_t* w = dmd6e_open(path, 0, 0)) {
        dmd6_mmd_t u{};
        u.ch = static_cast<int8_t>(ch);
        u.bi = static_cast<int8_t>(size % 63);
        u.dual = static_cast<uint8_t>(size / 7 % 2);
        u.pad = static_cast<uint8_t>(size % 5);
        u.fps = 15;
        u.xres = 704;
        u.yres = 480;
        u.secs = secs;
        u.data = unitBytes.data();
        u.length = static_cast<int32_t>(unitLength);
        dmd6e_write_mmd(w, &u);
        u.secs += 10;
        dmd6e_write_mmd(w, &u);
        const db6r_item_t it{static_cast<uint8_t>(size), 1, 2, 3, 4, 5};
        dmd6e_write_item(w, &it);
        dmd6e_set_dvr(w, "m", 1, "d");
        dmd6e_close(w);
    }
#else
    if (dmde_t* w = dmde_open(path, 0, 0)) {
        dmd_mmd_t u{};
        u.ch = static_cast<int8_t>(ch % 16);
        u.bi = static_cast<int8_t>(size % 32);
        u.fps = 25;
        u.secs = secs;
        u.data = unitBytes.data();
        u.length = static_cast<int32_t>(unitLength);
        dmde_write_mmd(w, &u);
        u.secs += 61;
        dmde_write_mmd(w, &u);
        const dmd_item_t it{static_cast<uint8_t>(size % 96), 1, 2, 3, 4, 5};
        dmde_write_item(w, &it);
        dmde_set_dvr(w, 1, "d");
        dmde_close(w);
    }
#endif
    return 0;
}
