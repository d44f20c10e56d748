/*
 * Reads this process's peak resident memory, VmHWM, from /proc/self/status. Unless the build uses
 * ASan or TSan, failOnMemoryPeak registers a GoogleTest environment whose TearDown runs once all
 * tests are done. That TearDown fails the program when the peak is over kMemoryPeakLimitMb; an
 * unknown peak of -1 passes.
 */
#include "support/MemoryPeak.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace zux2test {

long memoryPeakMb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        // Only the VmHWM key is parsed, and the number after it is in kB.
        if (key == "VmHWM:") { // "VmHWM:    123456 kB"
            long kb = -1;
            status >> kb;
            // Integer division truncates: 123456 kB gives 120 MB. If no number follows the key, kb
            // stays -1 and so does the result.
            return kb < 0 ? -1 : kb / 1024;
        }
        // Skips the rest of the line, so the next read is the next line's key.
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class CMemoryPeakCheck : public ::testing::Environment
{
public:
    void TearDown() override
    {
        const long peak = memoryPeakMb();
        EXPECT_LE(peak, kMemoryPeakLimitMb)
            << "this test program's memory peaked at " << peak << " MB, over the "
            << kMemoryPeakLimitMb << " MB a test program may hold";
    }
};

} // namespace

void failOnMemoryPeak()
{
    if (!kSanitized)
        ::testing::AddGlobalTestEnvironment(new CMemoryPeakCheck); // GoogleTest owns it
}

} // namespace zux2test
