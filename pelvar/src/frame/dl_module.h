#pragma once

// The common part of every module handle: its session, its worker thread, the last failure, the
// notify callback and the guard; the module thread skeleton; start, stop and delete.
//
// A handle is owned by its creator (through `self`) and, while its worker thread runs, by that
// thread as well. A stop that gives up on a thread silences it: from then on that thread neither
// calls back nor writes the handle's failure fields, and it frees nothing that others still use.

#include "hnq_thread.h"
#include "pelvar.h"
#include "session/hnq_ra.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// Guards of the module records.
enum : uint32_t {
    kGuardLive = 36756,
    kGuardPlay = 25576,
    kGuardSearch = 344,
    kGuardBackup = 21140,
    kGuardNsok = 17308,
    kGuardFwr = 812,
    kGuardS4t = 292,
    kGuardUbox = 16924,
    kGuardSetup = 3913,
};

struct dl_module_t;

// What a module adds to the common skeleton.
struct dl_module_kind_t
{
    uint32_t guard;
    int session_type; // 1 watch, 2 search, 3 setup, 4 backup
    // Main loop after a successful login; runs until the worker's stop flag or a failed request.
    int (*loop)(dl_module_t* m);
    int connect_refused_reason; // set when the connect callback returns < 0; 0: result ignored
    bool notify_on_kill;        // a stop that gave up on the thread sends the disconnect itself
    // After a successful login, before CB_PELVAR_CONNECT: a negative result ends the thread with
    // it and no CB_PELVAR_CONNECT is raised (the module has set its reason). Null: none.
    int (*after_login)(dl_module_t* m) = nullptr;
    // After a successful login: a negative result turns it into a refusal (the module has set
    // its reason) that CB_PELVAR_CONNECT reports as -1. Null: none.
    int (*before_connect)(dl_module_t* m) = nullptr;
};

struct dl_module_t
{
    hnq_ra_t* ra = nullptr;
    hnq_thread_t* thread = nullptr;
    int32_t reason = 0;
    char reason_text[dl_limits::kTextField] = {};
    int32_t reason_num = 0;
    pelvar_notify_cb fn_notify = nullptr;
    void* fn_notify_user = nullptr;

    const dl_module_kind_t* kind = nullptr;
    // The callback gate: the worker calls out only while its run is the active one; a stop that
    // gives up on the worker ends the run and waits for a call in progress to return.
    std::mutex gate;
    std::condition_variable gate_idle; // in_flight dropped to 0
    uint64_t active_run = 0;           // guarded by gate; 0 = none
    int in_flight = 0;                 // guarded by gate
    uint64_t starting_run = 0;         // written by start before the thread exists
    std::shared_ptr<dl_module_t> self; // the creator's reference, dropped by delete
    uint32_t guard = 0;

    ~dl_module_t(); // records are freed through the shared_ptr made for their own type
};

// Makes the common parts of a freshly made record; false when the session or thread cannot be
// made (the record is then to be freed by the caller).
bool dl_module_init(const std::shared_ptr<dl_module_t>& m, const dl_module_kind_t* kind,
                    uint32_t clientId);

template <class T> T* dl_module_create(const dl_module_kind_t* kind, uint32_t clientId)
{
    std::shared_ptr<T> m;
    try {
        m = std::make_shared<T>();
    } catch (...) {
        return nullptr;
    }
    if (!dl_module_init(m, kind, clientId))
        return nullptr;
    return m.get();
}

// The handle as a module record when its guard is the given one (0: any module's); else null
// after informing the assertion hook.
dl_module_t* dl_module_check(void* handle, uint32_t guard);

int dl_module_start(dl_module_t* m);
// 0 when the worker ended by itself, -1 when the stop gave up on it (reason 34).
int dl_module_stop(dl_module_t* m, int waitMs);
void dl_module_delete(dl_module_t* m);
// Posts a 64-byte request to the running worker; -1 when it does not run.
int dl_module_post(dl_module_t* m, const hnq_msg_t* msg);

// Worker side: calls the notify callback while the worker's run is active. Returns the
// callback's result, or 0 when none was made.
int dl_module_notify(dl_module_t* m, int32_t code, int64_t value);
// Worker side: brackets a call out of another kind (an event callback) the way notify does;
// false when the run is no longer the active one (then no call and no leave).
bool dl_module_enter(dl_module_t* m);
void dl_module_leave(dl_module_t* m);
// Worker side: stores a failure in the handle while the worker's run is active.
void dl_module_set_reason(dl_module_t* m, int reason, const char* text, int num);
// Worker side: copies the session's last failure into the handle.
void dl_module_take_session_reason(dl_module_t* m);
