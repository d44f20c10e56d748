#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A periodic timer on a thread of its own. Stop ends the thread and waits for it, so the
// callback never runs after Stop returns. Stop must not be called from the callback.
class RefillTimer
{
public:
    RefillTimer() = default;
    ~RefillTimer();
    RefillTimer(const RefillTimer&) = delete;
    RefillTimer& operator=(const RefillTimer&) = delete;

    bool Start(std::chrono::milliseconds period, std::function<void()> tick);
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

private:
    std::thread m_thread;
    std::mutex m_lock;              // guards m_stop
    std::condition_variable m_wake; // signalled by Stop
    bool m_stop = false;
};
