#pragma once

// Worker thread object: one system thread with a stop flag, a lock, two wake-up events and a ring
// of 256 request messages of 64 bytes handed from the caller's thread to the worker.
//
// A thread that does not end within a stop's wait cannot be killed safely here: the stop gives up
// on it (reason 34, result -1) and lets it run to its end detached. Everything that thread uses
// of this object lives in a shared run record, and the start can take a keep-alive reference on
// its owner, so nothing it touches is freed under it.

#include <cstdint>
#include <memory>

struct hnq_thread_t;

constexpr uint32_t kHnqThreadGuard = 17496;

// A 64-byte request message: type and keep, then the request's values.
struct hnq_msg_t
{
    int32_t type;
    int32_t keep; // non-zero: never dropped by a coalescing get
    uint8_t data[56];
};
static_assert(sizeof(hnq_msg_t) == 64, "messages are 64 bytes");

typedef int (*hnq_thread_fn)(void* arg);

hnq_thread_t* hnq_thread_new(int withEvents);
void hnq_thread_delete(hnq_thread_t* obj);
// Starts fn(arg); keep is held by the thread until fn has returned. 0, or -1 when a thread runs.
int hnq_thread_start(hnq_thread_t* obj, hnq_thread_fn fn, void* arg,
                     std::shared_ptr<void> keep = nullptr);
// 0 when the thread ended by itself (or none was started), -1 when it had to be given up.
int hnq_thread_stop(hnq_thread_t* obj, int waitMs);
// Sets the stop flag and signals the events without waiting, so that several threads can be told
// to end before each is waited for with hnq_thread_stop.
int hnq_thread_ask_stop(hnq_thread_t* obj);
int hnq_thread_lock(hnq_thread_t* obj);
int hnq_thread_unlock(hnq_thread_t* obj);
int hnq_thread_post(hnq_thread_t* obj, const void* msg);
int hnq_thread_get(hnq_thread_t* obj, void* msg, int coalesce);
// Read by the worker: true when an unread message of this type waits in the ring.
bool hnq_thread_waiting(hnq_thread_t* obj, int32_t type);
int hnq_thread_wake(hnq_thread_t* obj);
int hnq_thread_sleep(hnq_thread_t* obj, int ms);
int hnq_thread_msleep(hnq_thread_t* obj, int ms);

// Read by the thread function: 1 once a stop was asked.
int hnq_thread_stopping(hnq_thread_t* obj);
// 1 from start until the thread function returned (or a stop gave up on it).
int hnq_thread_running(hnq_thread_t* obj);
// 34 after the last stop gave up on its thread, else 0.
int hnq_thread_reason(hnq_thread_t* obj);
// 1 while the thread of the last start has not yet returned (also after it was given up).
int hnq_thread_alive(hnq_thread_t* obj);
// True when called on the object's own thread.
bool hnq_thread_is_self(hnq_thread_t* obj);
// Number of worker threads of the whole library that have not yet returned.
int hnq_thread_live_count();
