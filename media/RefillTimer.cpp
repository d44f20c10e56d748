/*
 * Runs tick every period on its own thread. Stop sets m_stop under m_lock, wakes the wait and
 * joins the thread.
 */
#include "media/RefillTimer.h"

RefillTimer::~RefillTimer()
{
    Stop();
}

bool RefillTimer::Start(std::chrono::milliseconds period, std::function<void()> tick)
{
    if (m_thread.joinable() || period.count() <= 0 || !tick)
        return false;
    m_stop = false;
    m_thread = std::thread([this, period, tick = std::move(tick)] {
        auto next = std::chrono::steady_clock::now() + period;
        std::unique_lock<std::mutex> hold(m_lock);
        for (;;) {
            if (m_wake.wait_until(hold, next, [this] { return m_stop; }))
                return;
            // The lock is released around tick, so Stop can set m_stop meanwhile; the thread then
            // ends at its next wait.
            hold.unlock();
            tick();
            hold.lock();
            // Keep the period steady; after a stall start afresh instead of catching up.
            next += period;
            const auto now = std::chrono::steady_clock::now();
            // With a period of 20 ms and a tick of 70 ms, next falls behind now, so it becomes now
            // plus 20 ms.
            if (next < now)
                next = now + period;
        }
    });
    return true;
}

void RefillTimer::Stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}
