#include "hnq_thread.h"

#include "common/dl_common.h"
#include "common/dl_limits.h"
#include "common/dl_reason.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {

std::atomic<int> g_liveThreads{0};

// A manual-reset event: stays signalled until a waiter takes it.
class ManualEvent
{
public:
    void signal()
    {
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_set = true;
        }
        m_cv.notify_all();
    }
    // Waits up to ms; true (and reset) when it was signalled.
    bool take(int ms)
    {
        std::unique_lock<std::mutex> l(m_mutex);
        const bool got =
            m_cv.wait_for(l, std::chrono::milliseconds(std::max(ms, 0)), [this] { return m_set; });
        if (got)
            m_set = false;
        return got;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false; // guarded by m_mutex
};

} // namespace

// The caller's thread starts, stops, posts and deletes; the worker gets and sleeps.
// Owned through `self` by its creator; the running thread holds a further reference, so a thread
// that was given up by a stop still finds the object alive until it returns.
struct hnq_thread_t
{
    uint32_t tid = 0;
    // Under handle_lock: a module's start and stop can come from two threads (a callback of
    // another handle starts it while the owner stops it).
    std::thread handle;
    std::mutex handle_lock;
    std::unique_ptr<ManualEvent> wake_event, sleep_event; // immutable after creation
    std::mutex lock;               // the end of the thread's life; also hnq_thread_lock
    std::condition_variable ended; // notified (under lock) when running drops to 0
    uint32_t has_events = 0;
    std::atomic<int32_t> running{0}; // written under lock
    std::atomic<uint32_t> stop{0};
    std::atomic<int32_t> reason{0};
    // Callers and the worker itself (messages it queues to its own loop) both post: the slot
    // write and the count that publishes it happen under post_lock.
    std::mutex post_lock;
    std::atomic<int32_t> write_count{0};   // written under post_lock
    std::atomic<int32_t> read_count{0};    // written by the consumer only
    hnq_msg_t ring[dl_limits::kRingSlots]; // slot n mod 256 holds message n
    std::atomic<bool> alive{false};        // the started thread has not returned yet
    std::atomic<std::thread::id> worker{}; // written by the thread itself as it begins
    std::shared_ptr<hnq_thread_t> self;    // the creator's reference, dropped by delete
    uint32_t guard = kHnqThreadGuard;
};

namespace {

bool valid(hnq_thread_t* obj)
{
    if (obj && obj->guard == kHnqThreadGuard)
        return true;
    DL_ASSERT_FAILED();
    return false;
}

int32_t pending(hnq_thread_t* obj)
{
    return std::abs(obj->write_count.load(std::memory_order_acquire) -
                    obj->read_count.load(std::memory_order_acquire));
}

} // namespace

hnq_thread_t* hnq_thread_new(int withEvents)
{
    std::shared_ptr<hnq_thread_t> obj(new (std::nothrow) hnq_thread_t);
    if (!obj)
        return nullptr;
    std::memset(obj->ring, 0, sizeof obj->ring);
    if (withEvents) {
        obj->wake_event.reset(new (std::nothrow) ManualEvent);
        obj->sleep_event.reset(new (std::nothrow) ManualEvent);
        if (!obj->wake_event || !obj->sleep_event)
            return nullptr;
        obj->has_events = 1;
    }
    obj->self = obj;
    return obj.get();
}

namespace {

// Under handle_lock.
void askStop(hnq_thread_t* obj)
{
    obj->stop = 1;
    if (obj->has_events) {
        obj->wake_event->signal();
        obj->sleep_event->signal();
    }
}

// The handle, if it still is thread `id` (a start from another thread may have replaced it).
std::thread takeHandle(hnq_thread_t* obj, std::thread::id id = std::thread::id())
{
    std::lock_guard<std::mutex> h(obj->handle_lock);
    if (id != std::thread::id() && obj->handle.get_id() != id)
        return std::thread();
    return std::move(obj->handle);
}

} // namespace

void hnq_thread_delete(hnq_thread_t* obj)
{
    if (!valid(obj))
        return;
    std::thread handle = takeHandle(obj);
    if (handle.joinable()) {
        // Not stopped first: never leave a joinable thread to a destructor.
        if (!obj->alive.load() && !hnq_thread_is_self(obj))
            handle.join();
        else
            handle.detach();
    }
    std::shared_ptr<hnq_thread_t> drop = std::move(obj->self);
    // The object is freed here, or when a thread that is still running returns.
}

int hnq_thread_start(hnq_thread_t* obj, hnq_thread_fn fn, void* arg, std::shared_ptr<void> keep)
{
    if (!valid(obj) || !fn)
        return -1;
    if (obj->running.load() || obj->alive.load())
        return -1; // a thread runs, or one that was given up has not returned yet
    std::lock_guard<std::mutex> h(obj->handle_lock);
    if (obj->running.load() || obj->alive.load())
        return -1; // started from another thread meanwhile
    if (obj->handle.joinable())
        obj->handle
            .join(); // ended by itself and nobody stopped it (it has returned: alive is false)
    obj->stop = 0;
    obj->write_count = 0;
    obj->read_count = 0;
    obj->reason = 0;
    {
        std::lock_guard<std::mutex> l(obj->lock);
        obj->running = 1;
    }
    obj->alive = true;
    ++g_liveThreads;
    std::shared_ptr<hnq_thread_t> self = obj->self;
    try {
        obj->handle = std::thread([self, fn, arg, keep]() mutable {
            self->worker = std::this_thread::get_id();
            fn(arg);
            {
                std::lock_guard<std::mutex> l(self->lock);
                self->running = 0;
                self->ended.notify_all();
            }
            keep.reset();
            self->alive = false;
            --g_liveThreads;
        });
    } catch (...) {
        std::lock_guard<std::mutex> l(obj->lock);
        obj->running = 0;
        obj->alive = false;
        --g_liveThreads;
        return -1;
    }
    obj->tid = static_cast<uint32_t>(std::hash<std::thread::id>()(obj->handle.get_id()));
    return 0;
}

int hnq_thread_stop(hnq_thread_t* obj, int waitMs)
{
    if (!valid(obj))
        return -1;
    std::thread::id id;
    {
        std::lock_guard<std::mutex> h(obj->handle_lock);
        if (!obj->handle.joinable())
            return 0;
        id = obj->handle.get_id();
        askStop(obj);
        if (hnq_thread_is_self(obj)) {
            // A thread cannot wait for itself: it ends when it returns.
            obj->handle.detach();
            return 0;
        }
    }
    const int steps =
        (std::max(waitMs, 0) + dl_limits::kStopPollStepMs - 1) / dl_limits::kStopPollStepMs;
    bool gaveUp = false;
    {
        std::unique_lock<std::mutex> l(obj->lock);
        obj->ended.wait_for(l, std::chrono::milliseconds(steps * dl_limits::kStopPollStepMs),
                            [obj] { return obj->running.load() == 0; });
        if (obj->running.load()) {
            gaveUp = true;
            obj->reason = dl_reason::Kill;
        }
        obj->running = 0;
    }
    // Joined outside the lock: the thread's last reference may end the module that owns it.
    std::thread handle = takeHandle(obj, id);
    if (handle.joinable()) {
        if (gaveUp)
            handle.detach();
        else
            handle.join();
    }
    return gaveUp ? -1 : 0;
}

int hnq_thread_ask_stop(hnq_thread_t* obj)
{
    if (!valid(obj))
        return -1;
    std::lock_guard<std::mutex> h(obj->handle_lock);
    if (obj->handle.joinable())
        askStop(obj);
    return 0;
}

int hnq_thread_lock(hnq_thread_t* obj)
{
    if (!valid(obj))
        return -1;
    obj->lock.lock();
    return 0;
}

int hnq_thread_unlock(hnq_thread_t* obj)
{
    if (!valid(obj))
        return -1;
    obj->lock.unlock();
    return 0;
}

int hnq_thread_post(hnq_thread_t* obj, const void* msg)
{
    if (!valid(obj) || !msg)
        return -1;
    if (pending(obj) >= dl_limits::kRingPostWaitAt) {
        if (!obj->running.load())
            return -1;
        for (int i = 0; i < dl_limits::kRingPostWaitSteps; ++i) {
            if (pending(obj) < dl_limits::kRingPostWaitAt)
                break;
            hnq_thread_wake(obj);
            std::this_thread::sleep_for(
                std::chrono::milliseconds(dl_tunables().ring_post_wait_step_ms.load()));
        }
        // Stored all the same: a worker that does not read for seconds loses its oldest.
    }
    {
        std::lock_guard<std::mutex> l(obj->post_lock);
        const int32_t w = obj->write_count.load(std::memory_order_relaxed);
        std::memcpy(&obj->ring[static_cast<uint32_t>(w) % dl_limits::kRingSlots], msg,
                    sizeof(hnq_msg_t));
        obj->write_count.store(w + 1, std::memory_order_release);
    }
    hnq_thread_wake(obj);
    return 0;
}

int hnq_thread_get(hnq_thread_t* obj, void* msg, int coalesce)
{
    if (!valid(obj) || !msg)
        return -1;
    const int32_t w = obj->write_count.load(std::memory_order_acquire);
    int32_t r = obj->read_count.load(std::memory_order_relaxed);
    if (w == r)
        return -1;
    auto slot = [obj](int32_t n) -> const hnq_msg_t& {
        return obj->ring[static_cast<uint32_t>(n) % dl_limits::kRingSlots];
    };
    if (coalesce && slot(r).keep == 0) {
        // Skip every message that a later unread one of the same type replaces.
        // A kept message is never skipped, wherever the scan meets it.
        for (; r != w - 1 && slot(r).keep == 0; ++r) {
            bool replaced = false;
            for (int32_t later = r + 1; later != w; ++later) {
                if (slot(later).type == slot(r).type) {
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                break;
        }
    }
    std::memcpy(msg, &slot(r), sizeof(hnq_msg_t));
    obj->read_count.store(r + 1, std::memory_order_release);
    return 0;
}

bool hnq_thread_waiting(hnq_thread_t* obj, int32_t type)
{
    if (!valid(obj))
        return false;
    const int32_t w = obj->write_count.load(std::memory_order_acquire);
    for (int32_t r = obj->read_count.load(std::memory_order_relaxed); r != w; ++r)
        if (obj->ring[static_cast<uint32_t>(r) % dl_limits::kRingSlots].type == type)
            return true;
    return false;
}

int hnq_thread_wake(hnq_thread_t* obj)
{
    if (!valid(obj))
        return -1;
    if (obj->has_events)
        obj->wake_event->signal();
    return 0;
}

namespace {
int sleepOn(hnq_thread_t* obj, ManualEvent* ev, int ms)
{
    if (!obj->alive.load() || !ev)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(ms, 0)));
    else
        ev->take(ms);
    return 0;
}
} // namespace

int hnq_thread_sleep(hnq_thread_t* obj, int ms)
{
    if (!valid(obj))
        return -1;
    return sleepOn(obj, obj->wake_event.get(), ms);
}

int hnq_thread_msleep(hnq_thread_t* obj, int ms)
{
    if (!valid(obj))
        return -1;
    return sleepOn(obj, obj->sleep_event.get(), ms);
}

int hnq_thread_stopping(hnq_thread_t* obj)
{
    return valid(obj) && obj->stop.load() ? 1 : 0;
}

int hnq_thread_running(hnq_thread_t* obj)
{
    return valid(obj) && obj->running.load() ? 1 : 0;
}

int hnq_thread_reason(hnq_thread_t* obj)
{
    return valid(obj) ? obj->reason.load() : 0;
}

int hnq_thread_alive(hnq_thread_t* obj)
{
    return valid(obj) && obj->alive.load() ? 1 : 0;
}

bool hnq_thread_is_self(hnq_thread_t* obj)
{
    return obj && obj->alive.load() && std::this_thread::get_id() == obj->worker.load();
}

int hnq_thread_live_count()
{
    return g_liveThreads.load();
}
