#include "dl_module.h"

#include "common/dl_common.h"
#include "common/dl_reason.h"
#include "dl_pnp_handle.h"

#include <atomic>
#include <ctime>

namespace {

std::atomic<uint64_t> g_runCounter{0};

bool knownGuard(uint32_t g)
{
    switch (g) {
    case kGuardLive:
    case kGuardPlay:
    case kGuardSearch:
    case kGuardBackup:
    case kGuardNsok:
    case kGuardFwr:
    case kGuardS4t:
    case kGuardUbox:
    case kGuardSetup:
        return true;
    default:
        return false;
    }
}

// Enters the gate for one call out; false when the worker's run is no longer the active one.
bool enter(dl_module_t* m)
{
    std::lock_guard<std::mutex> l(m->gate);
    if (m->active_run == 0 || m->active_run != m->starting_run)
        return false;
    ++m->in_flight;
    return true;
}

void leave(dl_module_t* m)
{
    std::lock_guard<std::mutex> l(m->gate);
    if (--m->in_flight == 0)
        m->gate_idle.notify_all();
}

// Ends the active run; waits for a call out in progress unless it is on this very thread.
void silence(dl_module_t* m)
{
    std::unique_lock<std::mutex> l(m->gate);
    m->active_run = 0;
    if (!hnq_thread_is_self(m->thread))
        m->gate_idle.wait(l, [m] { return m->in_flight == 0; });
}

int moduleThread(void* arg)
{
    auto* m = static_cast<dl_module_t*>(arg);
    int result = hnq_ra_login(m->ra);
    if (result == 0 && m->kind->after_login) {
        const int refused = m->kind->after_login(m);
        if (refused < 0) {
            hnq_ra_disconnect(m->ra);
            dl_module_notify(m, CB_PELVAR_DISCONNECT, refused);
            return refused;
        }
    }
    // The failure is in the handle before the callback hears of it, so the callback can read it.
    if (result < 0)
        dl_module_take_session_reason(m);
    else if (m->kind->before_connect && m->kind->before_connect(m) < 0)
        result = -1;
    const int answer = dl_module_notify(m, CB_PELVAR_CONNECT, result);
    if (answer < 0 && m->kind->connect_refused_reason) {
        dl_module_set_reason(m, m->kind->connect_refused_reason, nullptr, 0);
        result = -1;
    } else if (result == 0 && m->kind->loop) {
        result = m->kind->loop(m);
    }
    hnq_ra_disconnect(m->ra);
    dl_module_notify(m, CB_PELVAR_DISCONNECT, result);
    return result;
}

} // namespace

dl_module_t::~dl_module_t()
{
    if (thread)
        hnq_thread_delete(thread);
    if (ra)
        hnq_ra_delete(ra);
}

bool dl_module_init(const std::shared_ptr<dl_module_t>& m, const dl_module_kind_t* kind,
                    uint32_t clientId)
{
    if (!m || !kind)
        return false;
    if (clientId == 0)
        clientId = static_cast<uint32_t>(std::time(nullptr));
    m->kind = kind;
    m->ra = hnq_ra_new(kind->session_type, clientId);
    m->thread = hnq_thread_new(1);
    if (!m->ra || !m->thread)
        return false;
    m->guard = kind->guard;
    m->self = m;
    return true;
}

dl_module_t* dl_module_check(void* handle, uint32_t guard)
{
    // A discovery handle is refused before its too small record is read as a module's.
    auto* m = dl_pnp_is_handle(handle) ? nullptr : static_cast<dl_module_t*>(handle);
    if (m && (guard ? m->guard == guard : knownGuard(m->guard)))
        return m;
    DL_ASSERT_FAILED();
    return nullptr;
}

int dl_module_start(dl_module_t* m)
{
    if (hnq_thread_running(m->thread) || hnq_thread_alive(m->thread))
        return -1;
    m->reason_text[0] = 0;
    hnq_ra_uncancel(m->ra); // an earlier run given up on has returned by now
    {
        std::lock_guard<std::mutex> l(m->gate);
        m->active_run = ++g_runCounter;
        m->starting_run = m->active_run;
    }
    if (hnq_thread_start(m->thread, moduleThread, m, m->self) != 0) {
        std::lock_guard<std::mutex> l(m->gate);
        m->active_run = 0;
        return -1;
    }
    return 0;
}

int dl_module_stop(dl_module_t* m, int waitMs)
{
    const int result = hnq_thread_stop(m->thread, waitMs);
    if (result < 0) {
        // Keep the worker from calling back first, then unblock it where it waits on the device.
        silence(m);
        hnq_ra_shutdown(m->ra);
        m->reason = dl_reason::Kill;
        m->reason_text[0] = 0;
        m->reason_num = 0;
        if (m->kind->notify_on_kill && m->fn_notify)
            m->fn_notify(m->fn_notify_user, CB_PELVAR_DISCONNECT, -1);
        return -1;
    }
    if (!hnq_thread_is_self(m->thread))
        hnq_ra_close(m->ra);
    std::lock_guard<std::mutex> l(m->gate);
    m->active_run = 0;
    return 0;
}

void dl_module_delete(dl_module_t* m)
{
    m->guard = 0; // no export takes this handle any more
    if (hnq_thread_stop(m->thread, dl_tunables().delete_wait_ms.load()) < 0) {
        silence(m);
        hnq_ra_shutdown(m->ra);
    } else if (!hnq_thread_is_self(m->thread)) {
        hnq_ra_close(m->ra);
    }
    std::shared_ptr<dl_module_t> drop = std::move(m->self);
    // Freed here, or by a worker that was given up on when it finally returns.
}

int dl_module_post(dl_module_t* m, const hnq_msg_t* msg)
{
    if (!hnq_thread_running(m->thread))
        return -1;
    return hnq_thread_post(m->thread, msg);
}

bool dl_module_enter(dl_module_t* m)
{
    return enter(m);
}

void dl_module_leave(dl_module_t* m)
{
    leave(m);
}

int dl_module_notify(dl_module_t* m, int32_t code, int64_t value)
{
    if (!m->fn_notify || !enter(m))
        return 0;
    const int answer = m->fn_notify(m->fn_notify_user, code, value);
    leave(m);
    return answer;
}

void dl_module_set_reason(dl_module_t* m, int reason, const char* text, int num)
{
    std::lock_guard<std::mutex> l(m->gate);
    if (m->active_run == 0 || m->active_run != m->starting_run)
        return;
    m->reason = reason;
    dl_copy_text(m->reason_text, sizeof m->reason_text, text);
    m->reason_num = num;
}

void dl_module_take_session_reason(dl_module_t* m)
{
    dl_module_set_reason(m, m->ra->reason, m->ra->reason_text, m->ra->reason_num);
}
