// The TVT calls: argument and handle checks, counted Init/Cleanup and callback gates, in front
// of the installed backend. This family reports no error codes; a failed call returns failure.
#include "platform/vendor/TvtSdk.h"

#include "platform/vendor/VendorBackend.h"
#include "platform/vendor/VendorFamily.h"

namespace {

using Kind = CVendorHandleTable::Kind;
using Family = CVendorFamily<ITvtBackend>;
using Backend = std::shared_ptr<ITvtBackend>;

// Function-local static initialisation is thread-safe, so concurrent first callers, backend
// threads among them, all get the same family.
Family& family()
{
    static Family* instance = new Family(); // never destroyed: backend threads may outlive exit
    return *instance;
}

// Settings given before a backend started are handed to it when it starts. Guarded by
// g_settingsMutex.
std::mutex g_settingsMutex;
// These stay zero until a setter runs. The have-flags tell startBackend whether a value was ever
// given, so a setting never given is not replayed to a new backend as zero.
uint32_t g_connectWaitMs = 0, g_connectTries = 0, g_reconnectMs = 0;
int g_reconnectEnable = 0;
bool g_haveConnectTime = false, g_haveReconnect = false;

// Trampoline handed to every started backend; the backend's own user value is ignored. A pass
// exists only when a callback is stored, loginId is an open log-in and the stored function is
// non-null. Holding the pass keeps both gates entered until the user callback returns.
void onException(uint32_t message, int32_t loginId, int32_t handle, void*)
{
    auto pass = family().enterProcess(Family::kException, loginId);
    if (pass)
        reinterpret_cast<TVT_EXCEPTION_CB>(pass.process.targets().data)(
            message, loginId, handle, pass.process.targets().dataUser);
}

// Returns 0 to the backend when the call is gated out, otherwise the user callback's own result.
int onMessage(int32_t command, int32_t loginId, char* data, uint32_t length, void*)
{
    auto pass = family().enterProcess(Family::kMessage, loginId);
    if (!pass)
        return 0;
    return reinterpret_cast<TVT_MESSAGE_CB>(pass.process.targets().data)(
        command, loginId, data, length, pass.process.targets().dataUser);
}

// The user value carries a gate id from the handle table. The draw target is checked on its own
// because a gate may hold only live-data targets.
void onDraw(int32_t handle, void* context, void* user)
{
    auto pass = family().table().enterGate(vendorGateOf(user));
    if (pass && pass.targets().draw)
        reinterpret_cast<TVT_DRAW_CB>(pass.targets().draw)(handle, context,
                                                           pass.targets().drawUser);
}

// The data target is null when NET_SDK_LivePlay got no callback, though the backend was then
// handed no trampoline either.
void onLiveData(int32_t handle, uint32_t dataType, uint8_t* data, uint32_t size, void* user)
{
    auto pass = family().table().enterGate(vendorGateOf(user));
    if (pass && pass.targets().data)
        reinterpret_cast<TVT_LIVEDATA_CB>(pass.targets().data)(handle, dataType, data, size,
                                                               pass.targets().dataUser);
}

// Runs only from the first counted Init, after the backend's own Init succeeded. The backend only
// ever receives these trampolines, so later callback setters just swap the stored gate. Settings
// are read under the mutex so each pair is replayed as one consistent set.
void startBackend(ITvtBackend& backend)
{
    backend.SetSDKMessageCallBack(0, nullptr, &onException, nullptr);
    backend.SetDVRMessageCallBack(&onMessage, nullptr);
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    if (g_haveConnectTime)
        backend.SetConnectTime(g_connectWaitMs, g_connectTries);
    if (g_haveReconnect)
        backend.SetReconnect(g_reconnectMs, g_reconnectEnable);
}

// Gives the running backend only if the handle is open as this kind. A closed handle, or one of
// another kind such as a Live handle given to NET_SDK_PlayBackControl, yields null.
Backend withHandle(int32_t handle, Kind kind)
{
    Backend backend = family().running();
    if (!backend || !family().table().isOpen(kind, handle))
        return nullptr;
    return backend;
}

// The table entry is removed before the backend closes the handle, so a handle the table no longer
// holds, such as one closed twice, returns 0 without reaching the backend.
template <class Close> int closeHandle(int32_t handle, Kind kind, Close close)
{
    Backend backend = family().running();
    if (!backend || !family().table().remove(kind, handle))
        return 0;
    return close(*backend);
}

// Records a handle the backend opened; searches count as open only above 0.
int32_t recordHandle(int32_t handle, Kind kind, int32_t loginId, uint64_t gate = 0)
{
    // Searches fail at 0 or below and keep the backend's value: FindTime giving 0 returns 0,
    // unrecorded. Other kinds accept 0 and turn any negative result into -1. LogFind does not
    // count as a search here.
    const bool search = kind == Kind::TimeFind || kind == Kind::DateFind;
    if (handle > 0 || (!search && handle == 0)) {
        family().table().add(kind, handle, loginId, gate);
        return handle;
    }
    // A failed open drops the gate made for it, so its callbacks can no longer pass.
    if (gate)
        family().table().dropGate(gate);
    return search ? handle : -1;
}

} // namespace

// Takes effect at the next first Init; a running family keeps the backend it started with.
void setTvtBackend(std::shared_ptr<ITvtBackend> backend)
{
    family().install(std::move(backend));
}

bool tvtSdkAvailable()
{
    return family().installed();
}

// Fails only when the backend's Init fails. With no backend installed the Init still counts and
// returns 1, but running() stays null, so later calls fail.
int NET_SDK_Init(void)
{
    return family().init(&startBackend) ? 1 : 0;
}

// Only the Cleanup matching the first Init closes the gates and ends the backend; an unmatched one
// returns 0.
int NET_SDK_Cleanup(void)
{
    return family().cleanup() ? 1 : 0;
}

// Stored first so a backend started later gets it; with no running backend the call still reports
// success.
int NET_SDK_SetConnectTime(uint32_t waitMs, uint32_t tries)
{
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        g_connectWaitMs = waitMs;
        g_connectTries = tries;
        g_haveConnectTime = true;
    }
    Backend backend = family().running();
    return backend ? backend->SetConnectTime(waitMs, tries) : 1;
}

int NET_SDK_SetReconnect(uint32_t intervalMs, int enable)
{
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        g_reconnectMs = intervalMs;
        g_reconnectEnable = enable;
        g_haveReconnect = true;
    }
    Backend backend = family().running();
    return backend ? backend->SetReconnect(intervalMs, enable) : 1;
}

// The name fields are terminated only after a successful log-in. A log-in id of 0 is recorded like
// any other, and a negative one becomes -1.
int32_t NET_SDK_Login(const char* address, uint16_t port, const char* user, const char* password,
                      TVT_DEVICE_INFO* info)
{
    Backend backend = family().running();
    if (!backend || !address || !user || !password || !info)
        return -1;
    int32_t loginId = backend->Login(address, port, user, password, info);
    if (loginId >= 0) {
        vendorTerminate(info->deviceName);
        vendorTerminate(info->serialNumber);
    }
    return recordHandle(loginId, Kind::Login, -1);
}

int NET_SDK_Logout(int32_t loginId)
{
    return closeHandle(loginId, Kind::Login, [&](ITvtBackend& b) { return b.Logout(loginId); });
}

// message and window are ignored. The callback is stored even when no backend is installed, yet
// the result then reports failure.
int NET_SDK_SetSDKMessageCallBack(uint32_t, void*, TVT_EXCEPTION_CB callback, void* user)
{
    family().setProcessCallback(Family::kException, reinterpret_cast<void*>(callback), user);
    return family().installed() ? 1 : 0;
}

int NET_SDK_SetDVRMessageCallBack(TVT_MESSAGE_CB callback, void* user)
{
    family().setProcessCallback(Family::kMessage, reinterpret_cast<void*>(callback), user);
    return family().installed() ? 1 : 0;
}

int32_t NET_SDK_SetupAlarmChan(int32_t loginId)
{
    Backend backend = withHandle(loginId, Kind::Login);
    return backend ? recordHandle(backend->SetupAlarmChan(loginId), Kind::Alarm, loginId) : -1;
}

int NET_SDK_CloseAlarmChan(int32_t alarmHandle)
{
    return closeHandle(alarmHandle, Kind::Alarm,
                       [&](ITvtBackend& b) { return b.CloseAlarmChan(alarmHandle); });
}

// The handle may be a live or a playback one; kindOf gives a negative kind for anything else. A
// null callback hands the backend a null trampoline while the gate stays.
int NET_SDK_RegisterDrawFun(int32_t handle, TVT_DRAW_CB callback, void* user)
{
    Backend backend = family().running();
    if (!backend)
        return 0;
    int kind = family().table().kindOf(handle, {Kind::Live, Kind::Playback});
    uint64_t gate = 0;
    if (kind < 0 || !family().table().setDraw(static_cast<Kind>(kind), handle,
                                              reinterpret_cast<void*>(callback), user, &gate))
        return 0;
    return backend->RegisterDrawFun(handle, callback ? &onDraw : nullptr, vendorGateUser(gate));
}

// The gate exists before the backend call because callbacks may arrive during it; recordHandle
// drops it if the play fails.
int32_t NET_SDK_LivePlay(int32_t loginId, const TVT_LIVE_REQUEST* request, TVT_LIVEDATA_CB callback,
                         void* user)
{
    Backend backend = withHandle(loginId, Kind::Login);
    if (!backend || !request)
        return -1;
    uint64_t gate = family().table().newGate(
        CVendorHandleTable::Targets{reinterpret_cast<void*>(callback), user, nullptr, nullptr});
    int32_t handle =
        backend->LivePlay(loginId, request, callback ? &onLiveData : nullptr, vendorGateUser(gate));
    return recordHandle(handle, Kind::Live, loginId, gate);
}

int NET_SDK_StopLivePlay(int32_t handle)
{
    return closeHandle(handle, Kind::Live, [&](ITvtBackend& b) { return b.StopLivePlay(handle); });
}

int32_t NET_SDK_PlayBackByTime(int32_t loginId, const uint32_t* channels, int32_t count,
                               const TVT_TIME* begin, const TVT_TIME* end,
                               const ZUX2_NATIVE_WINDOW* windows)
{
    Backend backend = withHandle(loginId, Kind::Login);
    // count and the pointers are checked, but not the arrays' actual length.
    if (!backend || !channels || count <= 0 || !begin || !end || !windows)
        return -1;
    return recordHandle(backend->PlayBackByTime(loginId, channels, count, begin, end, windows),
                        Kind::Playback, loginId);
}

int NET_SDK_PlayBackControl(int32_t handle, uint32_t code, uint32_t in, uint32_t* out)
{
    Backend backend = withHandle(handle, Kind::Playback);
    return backend ? backend->PlayBackControl(handle, code, in, out) : 0;
}

int NET_SDK_StopPlayBack(int32_t handle)
{
    return closeHandle(handle, Kind::Playback,
                       [&](ITvtBackend& b) { return b.StopPlayBack(handle); });
}

int NET_SDK_GetPlayBackOsdTime(int32_t handle, TVT_TIME* time)
{
    Backend backend = withHandle(handle, Kind::Playback);
    return backend && time ? backend->GetPlayBackOsdTime(handle, time) : 0;
}

int32_t NET_SDK_FindTime(int32_t loginId, int32_t channel, const TVT_TIME* begin,
                         const TVT_TIME* end)
{
    Backend backend = withHandle(loginId, Kind::Login);
    if (!backend || !begin || !end)
        return -1;
    return recordHandle(backend->FindTime(loginId, channel, begin, end), Kind::TimeFind, loginId);
}

// An unknown handle or a null interval gives TVT_FIND_FAILED without reaching the backend.
int32_t NET_SDK_FindNextTime(int32_t findHandle, TVT_REC_INTERVAL* interval)
{
    Backend backend = withHandle(findHandle, Kind::TimeFind);
    return backend && interval ? backend->FindNextTime(findHandle, interval) : TVT_FIND_FAILED;
}

int NET_SDK_FindTimeClose(int32_t findHandle)
{
    return closeHandle(findHandle, Kind::TimeFind,
                       [&](ITvtBackend& b) { return b.FindTimeClose(findHandle); });
}

int32_t NET_SDK_FindRecDate(int32_t loginId)
{
    Backend backend = withHandle(loginId, Kind::Login);
    return backend ? recordHandle(backend->FindRecDate(loginId), Kind::DateFind, loginId) : -1;
}

int32_t NET_SDK_FindNextRecDate(int32_t findHandle, TVT_REC_DATE* date)
{
    Backend backend = withHandle(findHandle, Kind::DateFind);
    return backend && date ? backend->FindNextRecDate(findHandle, date) : TVT_FIND_FAILED;
}

int NET_SDK_FindRecDateClose(int32_t findHandle)
{
    return closeHandle(findHandle, Kind::DateFind,
                       [&](ITvtBackend& b) { return b.FindRecDateClose(findHandle); });
}

// Unlike the other searches, a log search returning 0 is recorded as open, and any negative result
// becomes -1.
int32_t NET_SDK_FindDVRLog(int32_t loginId, int32_t mode, const TVT_TIME* begin,
                           const TVT_TIME* end)
{
    Backend backend = withHandle(loginId, Kind::Login);
    if (!backend || !begin || !end)
        return -1;
    return recordHandle(backend->FindDVRLog(loginId, mode, begin, end), Kind::LogFind, loginId);
}

int NET_SDK_FindLogClose(int32_t findHandle)
{
    return closeHandle(findHandle, Kind::LogFind,
                       [&](ITvtBackend& b) { return b.FindLogClose(findHandle); });
}
