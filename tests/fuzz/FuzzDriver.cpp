// Deterministic stand-in for libFuzzer: runs the target on each seed file given on the command
// line, then on a fixed number of inputs mutated from the seeds with a fixed random seed, so a
// bounded run gives the same inputs every time. Sanitizers report what goes wrong.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// The target under test; the driver ignores its return value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Weak, so its address is null when the target defines no initialiser, and main checks that before
// calling it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace
{

using Bytes = std::vector<uint8_t>;

// Each readable file becomes one seed holding all of its bytes. A path that cannot be opened adds
// nothing and reports nothing.
void addFile(const std::string& path, std::vector<Bytes>& seeds)
{
    std::ifstream in(path, std::ios::binary);
    if (in)
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A directory adds each entry whose name does not start with a dot, one level deep. Any path that
// opendir refuses is read as a single file.
void addPath(const std::string& path, std::vector<Bytes>& seeds)
{
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.')
                addFile(path + "/" + e->d_name, seeds);
        }
        closedir(dir);
    } else {
        addFile(path, seeds);
    }
}

// Applies 1 to 8 random edits in place. Every position is drawn from the current size, so each
// edit stays inside the buffer even after earlier edits have grown or shrunk it.
void mutate(Bytes& b, std::mt19937& rng, const std::vector<Bytes>& seeds)
{
    // Draws uniformly from 0..n-1. For n of zero it returns 0 without drawing from the generator.
    auto pick = [&](size_t n) { return n ? std::uniform_int_distribution<size_t>(0, n - 1)(rng) : 0; };
    const int steps = 1 + static_cast<int>(pick(8));
    for (int i = 0; i < steps; ++i) {
        switch (pick(8)) {
        case 0: // flip a bit
            if (!b.empty())
                b[pick(b.size())] ^= static_cast<uint8_t>(1u << pick(8));
            break;
        case 1: // random byte
            if (!b.empty())
                b[pick(b.size())] = static_cast<uint8_t>(rng());
            break;
        case 2: // interesting value
            if (!b.empty()) {
                static const uint8_t vals[] = {0, 1, 0x7f, 0x80, 0xff, 0xfe, 0x10, 0x40};
                b[pick(b.size())] = vals[pick(sizeof vals)];
            }
            break;
        case 3: // insert bytes
            // Inserts 1 to 16 copies of one random byte at any position from the start to the end
            // inclusive, so an empty buffer grows too.
            b.insert(b.begin() + static_cast<long>(pick(b.size() + 1)), 1 + pick(16),
                     static_cast<uint8_t>(rng()));
            break;
        case 4: // erase bytes
            if (!b.empty()) {
                size_t at = pick(b.size());
                // Clamped so the erase never passes the end: at offset 10 of 12 bytes, at most 2
                // are removed.
                size_t n = std::min(b.size() - at, 1 + pick(16));
                b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
            }
            break;
        case 5: // truncate
            // The new size is 0 up to the current size, so this can empty the buffer but never
            // lengthens it.
            b.resize(pick(b.size() + 1));
            break;
        case 6: // splice another seed
            if (!seeds.empty()) {
                const Bytes& o = seeds[pick(seeds.size())];
                if (!o.empty()) {
                    // Inserts the tail of a seed, starting at a random offset. That seed may be
                    // the one the buffer came from.
                    size_t at = pick(o.size());
                    b.insert(b.begin() + static_cast<long>(pick(b.size() + 1)), o.begin() + static_cast<long>(at), o.end());
                }
            }
            break;
        default: // large 32-bit value, both byte orders
            if (b.size() >= 4) {
                // pick(size - 3) gives 0..size-4, so the four-byte copy ends inside the buffer.
                // Half of the values are all ones.
                size_t at = pick(b.size() - 3);
                uint32_t v = pick(2) ? 0xffffffffu : static_cast<uint32_t>(rng());
                std::memcpy(&b[at], &v, 4);
            }
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    long runs = 10000;
    unsigned seed = 12345;
    std::vector<Bytes> seeds;
    for (int i = 1; i < argc; ++i) {
        // Flags match by prefix. A value strtol cannot parse gives 0, so --runs=x runs no mutated
        // inputs.
        if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::strtol(argv[i] + 7, nullptr, 10);
        else if (std::strncmp(argv[i], "--seed=", 7) == 0)
            seed = static_cast<unsigned>(std::strtoul(argv[i] + 7, nullptr, 10));
        else
            addPath(argv[i], seeds);
    }
    // With no readable seed, one empty input takes its place, so the index range drawn below is
    // never empty.
    if (seeds.empty())
        seeds.emplace_back();
    // Each seed first runs unmutated, once.
    for (const Bytes& s : seeds)
        LLVMFuzzerTestOneInput(s.data(), s.size());

    // The same --seed and the same seed files give the same inputs, because this one generator
    // drives both the seed choice and every edit.
    std::mt19937 rng(seed);
    Bytes input;
    for (long i = 0; i < runs; ++i) {
        // Each run starts from a fresh copy of a seed, so edits do not pile up from run to run.
        input = seeds[std::uniform_int_distribution<size_t>(0, seeds.size() - 1)(rng)];
        mutate(input, rng, seeds);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    // Reaching this line only means no input ended the process; the driver checks nothing itself.
    std::printf("fuzz: %zu seeds, %ld mutated inputs, no findings\n", seeds.size(), runs);
    return 0;
}
