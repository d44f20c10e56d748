// Fuzz targets of what a recorder hands the setup module and the relay: the 0x0600 answer, the
// setup archive, and the relay's byte stream. One harness; the define picks the target.
#include "pelvar/src/relay/p2p_assembler.h"
#include "pelvar/src/setup/setup_caps.h"
#include "pelvar/src/setup/setup_limits.h"
#include "pelvar/src/setup/setup_unpack.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Removes the unpacked tree, and fails when anything but plain files and folders was made.
void sweep(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, ".."))
            continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st
        {
        };
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            sweep(path);
            rmdir(path.c_str());
        } else {
            if (!S_ISREG(st.st_mode) || (st.st_mode & 07022))
                std::abort();
            unlink(path.c_str());
        }
    }
    closedir(d);
}

[[maybe_unused]] void caps(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> copy(data, data + size); // exact size: overreads are seen
    dl_setup_caps_t c;
    if (dl_setup_read_caps(copy.data(), copy.size(), &c) == 0 &&
        (c.dll.empty() || c.conf.empty() || c.img.empty() || c.log.empty() || c.dll.size() > 510))
        std::abort();
}

// The folder archives are unpacked under: on a memory file system where there is one, as the tree
// is made and swept for every input. Plain characters, so the exit handler that removes it never
// sees a destroyed string.
char g_shmRoot[] = "/dev/shm/setup-fuzz-XXXXXX";
char g_tmpRoot[] = "/tmp/setup-fuzz-XXXXXX";
const char* g_root = nullptr;

[[maybe_unused]] std::string workRoot()
{
    g_root = mkdtemp(g_shmRoot) ? g_shmRoot : mkdtemp(g_tmpRoot);
    if (!g_root)
        return "/tmp";
    std::atexit([] {
        const std::string out = std::string(g_root) + "/out";
        sweep(out);
        rmdir(out.c_str());
        rmdir(g_root);
    });
    return g_root;
}

// The seed archives declare a 64 KiB dictionary for their LZMA-coded headers (deflate.7z holds
// deflated data): the archive writer's default of 8 MiB made every input map, poison and free
// megabytes under the address sanitizer, for nothing the unpacker does differently.
[[maybe_unused]] void unpack(const uint8_t* data, size_t size)
{
    static const std::string root = workRoot();
    const std::string out = root + "/out";
    dl_setup_unpack_memory(data, size, out.c_str(), nullptr);
    sweep(out);
    // Nothing beside the target folder.
    DIR* d = opendir(root.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") &&
            std::strcmp(e->d_name, "out"))
            std::abort();
    if (d)
        closedir(d);
}

[[maybe_unused]] void stream(const uint8_t* data, size_t size)
{
    // The input is cut into chunks at the bytes' own say: length byte, then that many bytes.
    CRelayAssembler a(1u << 16);
    size_t at = 0;
    while (at < size) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        a.push(data + at + 1, n);
        at += 1 + n;
        CRelayPacket p;
        int r;
        while ((r = a.pop(&p)) == CRelayAssembler::Packet) {
            if (p.len > (1u << 16))
                std::abort();
            volatile uint8_t sum = 0;
            for (uint32_t i = 0; i < p.len; ++i)
                sum = static_cast<uint8_t>(sum + p.payload[i]);
        }
        if (r < 0 && a.held() != 0)
            std::abort();
    }
}

} // namespace

#if defined(SETUP_FUZZ_UNPACK)
// The program reads archives in a child process whose added address space is bounded by
// setup_limits::kUnpackMaxMemory; here they are read in this process, so an allocation beyond a
// bound fails, as it would there, instead of being made. The bound here is lower, 64 MiB: a header
// claiming millions of streams makes the reader allocate and clear hundreds of megabytes (seconds
// of shadow memory per input under the address sanitizer), and whether that succeeds or fails,
// it leads into the same code of ours as any other allocation failure of the reader.
static_assert((64ull << 20) <= setup_limits::kUnpackMaxMemory, "no looser than the program");
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
#if defined(SETUP_FUZZ_CAPS)
    caps(data, size);
#elif defined(SETUP_FUZZ_UNPACK)
    unpack(data, size);
#else
    stream(data, size);
#endif
    return 0;
}
