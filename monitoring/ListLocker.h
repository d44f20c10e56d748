#pragma once

#include <QMutex>

// Locks a QMutex that guards a list shared with other threads, as QMutexLocker does. Qt is not
// built with ThreadSanitizer, so a lock handed over inside Qt is invisible to the checker; the
// locker tells it of the hand-over itself, so what the mutex guards is checked rather than
// reported.
#if defined(__SANITIZE_THREAD__)
#define ZUX2_TSAN_LOCK_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZUX2_TSAN_LOCK_ANNOTATIONS 1
#endif
#endif
#ifdef ZUX2_TSAN_LOCK_ANNOTATIONS
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

// The same for a hand-over Qt makes without a lock the checker sees: a QThread's run() ending is
// seen by wait() through Qt's own condition, so the thread releases at its end and the waiter
// acquires after wait().
inline void threadCheckRelease(void* token)
{
#ifdef ZUX2_TSAN_LOCK_ANNOTATIONS
    __tsan_release(token);
#else
    (void)token;
#endif
}

inline void threadCheckAcquire(void* token)
{
#ifdef ZUX2_TSAN_LOCK_ANNOTATIONS
    __tsan_acquire(token);
#else
    (void)token;
#endif
}

class CListLocker
{
public:
    explicit CListLocker(QMutex* mutex) : m_locker(mutex), m_mutex(mutex)
    {
#ifdef ZUX2_TSAN_LOCK_ANNOTATIONS
        __tsan_acquire(m_mutex);
#endif
    }
    ~CListLocker()
    {
#ifdef ZUX2_TSAN_LOCK_ANNOTATIONS
        __tsan_release(m_mutex);
#endif
    }
    CListLocker(const CListLocker&) = delete;
    CListLocker& operator=(const CListLocker&) = delete;

private:
    QMutexLocker m_locker; // unlocks after the destructor's body has told the checker
    QMutex* m_mutex;
};
