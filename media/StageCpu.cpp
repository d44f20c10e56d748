#include "media/StageCpu.h"

#include <ctime>

namespace StageCpu
{
namespace {
std::atomic<bool> g_enabled{false};
std::atomic<std::int64_t> g_totals[static_cast<int>(STAGE::Count)] = {};
} // namespace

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
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

CTimer::CTimer(STAGE stage) : m_stage(stage)
{
    if (Enabled())
        m_start = ThreadNanoseconds();
}

CTimer::~CTimer()
{
    if (m_start >= 0)
        g_totals[static_cast<int>(m_stage)].fetch_add(ThreadNanoseconds() - m_start,
                                                      std::memory_order_relaxed);
}
} // namespace StageCpu
