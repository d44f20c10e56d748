/*
 * Implements the device library's backup C calls over one process-wide State. Most calls append a
 * short text line to state().calls, while handles are a counter turned into pointer values. The
 * dates, the reason text and the callback come from whatever the test put into State.
 * pelvar_set_cb stores the callback and user pointer that fakebackup::notify calls later, so
 * notify returns -1 until a callback has been set. reset() replaces the whole State, including the
 * handle counter, so handle numbering starts again at 1.
 */
#include "dialogs/config/FakeBackupPelvar.h"

#include <cstdint>
#include <cstring>

namespace fakebackup {

State& state()
{
    // A function-local static is built on first use, so the C entry points and the test share one
    // State however static initialisation is ordered.
    static State s;
    return s;
}

void reset()
{
    // Assigning a value-initialised State empties calls and dates, drops the callback and user
    // pointer, sets reason back to its default text and sets handles back to 0.
    state() = State{};
}

int notify(int code, long long value)
{
    State& s = state();
    return s.callback ? s.callback(s.user, code, value) : -1;
}

} // namespace fakebackup

using fakebackup::state;

namespace {

int id(void* handle)
{
    // Turns a handle back into the counter value it was made from: the pointer value n gives n.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}

void call(const std::string& text)
{
    state().calls.push_back(text);
}

} // namespace

extern "C" {

void* pelvar_backup_new(int clientId, int mode)
{
    call("new " + std::to_string(clientId) + " " + std::to_string(mode));
    // The counter is increased before it is used, so the first handle is 1 and no handle is ever
    // the null pointer.
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(++state().handles));
}

int pelvar_set_login(void* handle, const char* host, int port, const char* userId,
                     const char* password, int connectTimeout)
{
    // The password is checked, never recorded.
    call("login " + std::to_string(id(handle)) + " " + host + " " + std::to_string(port) + " " +
         userId + " " + (std::strcmp(password, "1234") == 0 ? "pw-ok" : "pw-wrong") + " " +
         std::to_string(connectTimeout));
    return 0;
}

int pelvar_set_cb(void* handle, pelvar_notify_cb fn, void* user)
{
    call("cb " + std::to_string(id(handle)));
    // Only one callback is kept: a later pelvar_set_cb on any handle replaces it, and notify calls
    // whichever was set last.
    state().callback = fn;
    state().user = user;
    return 0;
}

int pelvar_backup_connect(void* handle)
{
    call("connect " + std::to_string(id(handle)));
    return 0;
}

int pelvar_backup_disconnect(void* handle)
{
    call("disconnect " + std::to_string(id(handle)));
    return 0;
}

int pelvar_backup_delete(void* handle)
{
    call("delete " + std::to_string(id(handle)));
    return 0;
}

int pelvar_backup_start(void* handle)
{
    call("start " + std::to_string(id(handle)));
    return 0;
}

int pelvar_backup_stop(void* handle)
{
    call("stop " + std::to_string(id(handle)));
    return 0;
}

int pelvar_backup_num_date(void*)
{
    // Answers from the test's date list and adds nothing to the call log.
    return static_cast<int>(state().dates.size());
}

int pelvar_backup_get_time(void*, int index, pelvar_time_t* out)
{
    // An index outside 0..size-1 returns -1 and leaves *out untouched.
    if (index < 0 || index >= static_cast<int>(state().dates.size()))
        return -1;
    // *out is zeroed first, so every field other than year, month and day stays zero.
    const QDate d = state().dates[static_cast<std::size_t>(index)];
    *out = pelvar_time_t{};
    out->year = d.year();
    out->month = d.month();
    out->day = d.day();
    return 0;
}

int pelvar_backup_set_from(void*, int dateIndex, int second)
{
    call("from " + std::to_string(dateIndex) + " " + std::to_string(second));
    return 0;
}

int pelvar_backup_set_to(void*, int dateIndex, int second)
{
    call("to " + std::to_string(dateIndex) + " " + std::to_string(second));
    return 0;
}

int pelvar_backup_set_cam(void*, int maskLow, int maskHigh)
{
    call("cam " + std::to_string(maskLow) + " " + std::to_string(maskHigh));
    return 0;
}

int pelvar_backup_set_name(void*, const char* name)
{
    call(std::string("name ") + name);
    return 0;
}

int pelvar_get_reason(void*, char* buf, int len)
{
    if (len > 0) {
        // Copies at most len-1 bytes and always writes the terminator at buf[len-1]. With len 0 or
        // less, nothing is written, yet 5 is returned all the same.
        std::strncpy(buf, state().reason.c_str(), static_cast<std::size_t>(len) - 1);
        buf[len - 1] = '\0';
    }
    return 5;
}

} // extern "C"
