/*
 * Sums each stage's thread CPU time, and the user-space instruction count where the system offers
 * one, into process-wide atomic totals. A CTimer samples both when it is built and adds the
 * differences to its stage when it is destroyed. Timing happens only while Enable is on. The
 * per-thread counter is opened on first use. All atomics are relaxed because they are plain
 * counters that order no other data.
 */
#include "media/StageCpu.h"

#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace StageCpu
{
namespace {
std::atomic<bool> g_enabled{false};
std::atomic<std::int64_t> g_totals[static_cast<int>(STAGE::Count)] = {};
std::atomic<std::int64_t> g_instructions[static_cast<int>(STAGE::Count)] = {};

// One instruction counter per thread, opened on first use and closed with the thread.
class CInstructionCounter
{
public:
    CInstructionCounter()
    {
        perf_event_attr attr;
        std::memset(&attr, 0, sizeof attr);
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        // pid 0 with cpu -1 counts the calling thread on any CPU. On failure the syscall returns
        // -1, which m_fd keeps, so read reports -1.
        m_fd = int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~CInstructionCounter()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    std::int64_t read() const
    {
        std::uint64_t value = 0;
        // A failed or short read also gives -1.
        if (m_fd < 0 || ::read(m_fd, &value, sizeof value) != ssize_t(sizeof value))
            return -1;
        return std::int64_t(value);
    }

private:
    int m_fd = -1;
};
} // namespace

std::int64_t Instructions(STAGE stage)
{
    return g_instructions[static_cast<int>(stage)].load(std::memory_order_relaxed);
}

std::int64_t ThreadInstructions()
{
    // thread_local builds the counter at each thread's first call and closes it when that thread
    // exits.
    thread_local CInstructionCounter counter;
    return counter.read();
}

void Enable(bool on)
{
    g_enabled.store(on, std::memory_order_relaxed);
}

bool Enabled()
{
    return g_enabled.load(std::memory_order_relaxed);
}

std::int64_t Total(STAGE stage)
{
    return g_totals[static_cast<int>(stage)].load(std::memory_order_relaxed);
}

std::int64_t ThreadNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // For example, 2 s and 5 ns give 2000000005.
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

CTimer::CTimer(STAGE stage) : m_stage(stage)
{
    // A timer built while disabled keeps m_start at -1 and adds nothing, even if Enable is
    // switched on before it is destroyed.
    if (Enabled()) {
        m_start = ThreadNanoseconds();
        m_startInstructions = ThreadInstructions();
    }
}

CTimer::~CTimer()
{
    if (m_start < 0)
        return;
    g_totals[static_cast<int>(m_stage)].fetch_add(ThreadNanoseconds() - m_start,
                                                  std::memory_order_relaxed);
    const std::int64_t instructions = ThreadInstructions();
    // The instruction difference is skipped when either sample lacked a counter.
    if (m_startInstructions >= 0 && instructions >= m_startInstructions)
        g_instructions[static_cast<int>(m_stage)].fetch_add(instructions - m_startInstructions,
                                                            std::memory_order_relaxed);
}
} // namespace StageCpu
