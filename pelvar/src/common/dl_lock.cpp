/*
 * One process-wide recursive mutex, made once and reached through an atomic pointer; lock and
 * unlock do nothing before init or after exit.
 */
#include "dl_lock.h"

#include <atomic>
#include <mutex>
#include <new>

namespace {

constexpr int kCodecLockGuard = 28;

// The lock record; recursive like the critical section it stands for.
struct DlCodecLock
{
    int guard = kCodecLockGuard;
    std::recursive_mutex mutex;
};

std::atomic<DlCodecLock*> g_codecLock{nullptr};

} // namespace

extern "C" int dl_locks_init(void)
{
    if (g_codecLock.load())
        return 0;
    auto* lock = new (std::nothrow) DlCodecLock;
    if (!lock)
        return -1;
    DlCodecLock* expected = nullptr;
    // Two racing inits may both allocate; only one record is installed, and the loser frees its
    // own.
    if (!g_codecLock.compare_exchange_strong(expected, lock))
        delete lock;
    return 0;
}

extern "C" void dl_locks_exit(void)
{
    delete g_codecLock.exchange(nullptr);
}

extern "C" int dl_locks_ready(void)
{
    return g_codecLock.load() != nullptr;
}

extern "C" void dl_codec_lock(void)
{
    // The guard field must hold its value before the mutex of the record is used.
    if (DlCodecLock* lock = g_codecLock.load(); lock && lock->guard == kCodecLockGuard)
        lock->mutex.lock();
}

extern "C" void dl_codec_unlock(void)
{
    if (DlCodecLock* lock = g_codecLock.load(); lock && lock->guard == kCodecLockGuard)
        lock->mutex.unlock();
}
