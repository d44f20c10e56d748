/*
 * Linker wrappers for four pelvar live-handle calls. Each wrapper increments its counter in the
 * shared PelvarCallCounts and then calls the real function, so tests can count creations, callback
 * registrations, stops and deletions. The creation wrapper can be told to fail without reaching
 * the library, and it keeps the handle it returns.
 */
#include "PelvarCallCounts.h"

#include <pelvar.h>

PelvarCallCounts& pelvarCalls()
{
    // A function-local static is built on first use, so calls made before any test touches the
    // counts are still counted.
    static PelvarCallCounts counts;
    return counts;
}

extern "C" {
void* __real_pelvar_live_new(int clientId, int multiView);
int __real_pelvar_set_cb(void* handle, pelvar_notify_cb fn, void* user);
int __real_pelvar_live_stop(void* handle);
int __real_pelvar_live_delete(void* handle);

void* __wrap_pelvar_live_new(int clientId, int multiView)
{
    pelvarCalls().liveNew++;
    // The call is counted before the refusal, and a refused creation leaves lastHandle at its
    // earlier value.
    if (pelvarCalls().failNew)
        return nullptr;
    void* handle = __real_pelvar_live_new(clientId, multiView);
    pelvarCalls().lastHandle = handle;
    return handle;
}

int __wrap_pelvar_set_cb(void* handle, pelvar_notify_cb fn, void* user)
{
    pelvarCalls().setCb++;
    pelvarCalls().lastUser = user;
    return __real_pelvar_set_cb(handle, fn, user);
}

int __wrap_pelvar_live_stop(void* handle)
{
    pelvarCalls().liveStop++;
    return __real_pelvar_live_stop(handle);
}

int __wrap_pelvar_live_delete(void* handle)
{
    pelvarCalls().liveDelete++;
    return __real_pelvar_live_delete(handle);
}
}
