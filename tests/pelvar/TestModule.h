#pragma once

// A module kind for tests of the common handle: its main loop idles until stopped, or, when
// told to, ignores the stop until the test releases it.

#include "pelvar/src/frame/dl_module.h"

#include <atomic>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

namespace zux2test {

struct CTestModule : dl_module_t
{
    std::atomic<bool> ignoreStop{false};
    std::atomic<bool> release{false};
};

inline int testModuleLoop(dl_module_t* base)
{
    auto* m = static_cast<CTestModule*>(base);
    if (m->ignoreStop) {
        while (!m->release)
            hnq_thread_sleep(m->thread, 5);
        return 0;
    }
    while (!hnq_thread_stopping(m->thread))
        hnq_thread_sleep(m->thread, 10000);
    return 0;
}

// Kinds like the small device modules: a refused connect callback sets reason 70, and a stop that
// gives up on the thread sends the disconnect itself.
inline const dl_module_kind_t kTestKind{kGuardNsok, 1, testModuleLoop, 70, true};
// Like search: the callback's answer is ignored, nothing is sent after a give-up.
inline const dl_module_kind_t kQuietKind{kGuardSearch, 2, testModuleLoop, 0, false};

// Records notify calls; thread-safe, with a bounded wait.
class CNotifyLog
{
public:
    static int32_t callback(void* user, int32_t code, int64_t value)
    {
        auto* self = static_cast<CNotifyLog*>(user);
        int32_t answer = 0;
        {
            std::lock_guard<std::mutex> l(self->m_mutex);
            self->m_calls.emplace_back(code, value);
            answer = self->m_answer;
            if (self->m_onCall)
                self->m_onCall(code, value);
        }
        self->m_cv.notify_all();
        return answer;
    }

    void setAnswer(int32_t a)
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_answer = a;
    }
    // Runs on the worker thread at every call, under the log's lock.
    void setOnCall(void (*fn)(int32_t, int64_t))
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_onCall = fn;
    }

    bool waitFor(int32_t code, int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
            for (auto& c : m_calls)
                if (c.first == code)
                    return true;
            return false;
        });
    }

    // Waits until one of the codes was called.
    bool waitForAny(std::initializer_list<int32_t> codes, int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
            for (auto& c : m_calls)
                for (int32_t code : codes)
                    if (c.first == code)
                        return true;
            return false;
        });
    }

    // Waits until code was called at least n times.
    bool waitForCount(int32_t code, int n, int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
            int seen = 0;
            for (auto& c : m_calls)
                seen += c.first == code;
            return seen >= n;
        });
    }

    std::vector<std::pair<int32_t, int64_t>> calls()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_calls;
    }

    int count(int32_t code)
    {
        int n = 0;
        for (auto& c : calls())
            n += c.first == code;
        return n;
    }

    int64_t value(int32_t code)
    {
        for (auto& c : calls())
            if (c.first == code)
                return c.second;
        return 0x7FFFFFFF;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::pair<int32_t, int64_t>> m_calls; // guarded by m_mutex
    int32_t m_answer = 0;
    void (*m_onCall)(int32_t, int64_t) = nullptr;
};

} // namespace zux2test
