// Re-opening a recording database trusts nothing in the file: the input becomes a container file
// that the writer re-opens (as ".dmd" or ".exe"), continues with a unit and an item, and closes.
// DMD_FUZZ_V6 picks version 6, else version 5.
#ifdef DMD_FUZZ_V6
#include "pelvar/db6/dmd6e.h"
#else
#include "pelvar/db5/dmde.h"
#endif

#include "fuzz/QuietStdout.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzquiet::discardStdout(); // a damaged container prints what it found wrong
    // The two files are truncated and rewritten by each input and removed once, at exit:
    // creating and unlinking them cost more than many an input's whole run.
    static const std::string base = [] {
        std::atexit([] {
            const std::string b = "/tmp/dmdfuzz-" + std::to_string(getpid());
            unlink((b + ".exe").c_str());
            unlink((b + ".dmd").c_str());
        });
        return "/tmp/dmdfuzz-" + std::to_string(getpid());
    }();
    const bool exe = size % 2;
    const std::string path = base + (exe ? ".exe" : ".dmd");
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return 0;
    if (size)
        std::fwrite(data, 1, size, out);
    std::fclose(out);
    // Choices come from the size so the container keeps its place at offset 0.
    const int ch = static_cast<int>(size / 2 % 32);
    const int secs = 3725 + static_cast<int>(size / 64 % 40);
    std::vector<uint8_t> unit(1 + size % 97, 0x11);
#ifdef DMD_FUZZ_V6
    if (dmd6e_t* w = dmd6e_open(path.c_str(), 0, 0)) {
        dmd6_mmd_t u{};
        u.ch = static_cast<int8_t>(ch);
        u.bi = static_cast<int8_t>(size % 63);
        u.dual = static_cast<uint8_t>(size / 7 % 2);
        u.pad = static_cast<uint8_t>(size % 5);
        u.fps = 15;
        u.xres = 704;
        u.yres = 480;
        u.secs = secs;
        u.data = unit.data();
        u.length = static_cast<int32_t>(unit.size());
        dmd6e_write_mmd(w, &u);
        u.secs += 10;
        dmd6e_write_mmd(w, &u);
        const db6r_item_t it{static_cast<uint8_t>(size), 1, 2, 3, 4, 5};
        dmd6e_write_item(w, &it);
        dmd6e_set_dvr(w, "m", 1, "d");
        dmd6e_close(w);
    }
#else
    if (dmde_t* w = dmde_open(path.c_str(), 0, 0)) {
        dmd_mmd_t u{};
        u.ch = static_cast<int8_t>(ch % 16);
        u.bi = static_cast<int8_t>(size % 32);
        u.fps = 25;
        u.secs = secs;
        u.data = unit.data();
        u.length = static_cast<int32_t>(unit.size());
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
