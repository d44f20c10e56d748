// The Hikvision calls: argument and handle checks, counted Init/Cleanup, per-thread last error
// and callback gates, in front of the installed backend.
#include "platform/vendor/HikvisionSdk.h"

#include "platform/vendor/VendorBackend.h"
#include "platform/vendor/VendorFamily.h"

#include <cstdio>
#include <string>

namespace {

using Kind = CVendorHandleTable::Kind;
using Family = CVendorFamily<IHikvisionBackend>;
using Backend = std::shared_ptr<IHikvisionBackend>;

// One family instance serves every call in this file; as a function-local static it is built once,
// on first use, even when several threads reach it together.
Family& family()
{
    static Family* instance = new Family(); // never destroyed: backend threads may outlive exit
    return *instance;
}

// Each thread keeps its own last error, so a success on one thread never hides another thread's
// failure. The calls below set it on both failure and success.
thread_local uint32_t t_lastError = HIK_ERR_NONE;
// Holds the text that NET_DVR_GetErrorMsg returns. The pointer stays valid on this thread until
// the thread's next GetErrorMsg call overwrites the string.
thread_local std::string t_errorText;

// Settings given before a backend started are handed to it when it starts. Guarded by
// g_settingsMutex.
std::mutex g_settingsMutex;
// The have flags separate a value that was never given from one given as zero, so an explicit zero
// is still handed to a backend that starts later.
uint32_t g_connectWaitMs = 0, g_connectTries = 0, g_reconnectMs = 0;
int g_reconnectEnable = 0;
bool g_haveConnectTime = false, g_haveReconnect = false;

// Records the code and returns 0, the failure result of the BOOL-like calls. failHandle below does
// the same but returns -1, the failure result of the handle-returning calls.
int fail(uint32_t code)
{
    t_lastError = code;
    return 0;
}

int32_t failHandle(uint32_t code)
{
    t_lastError = code;
    return -1;
}

// The running backend, or null with the reason as the thread's last error.
Backend running()
{
    // When no backend runs, this tells apart a backend that is installed but not started
    // (NOT_INITIALISED) from no backend at all (NOT_AVAILABLE). On success the thread's last error
    // is left as it was.
    Backend backend = family().running();
    if (!backend)
        t_lastError = family().installed() ? uint32_t(HIK_ERR_NOT_INITIALISED)
                                           : uint32_t(HIK_ERR_NOT_AVAILABLE);
    return backend;
}

// A failed call takes the backend's own code. If the backend reports 0 after failing, the caller
// would see a failure with HIK_ERR_NONE, so HIK_ERR_REFUSED is recorded instead.
void takeError(IHikvisionBackend& backend, bool ok)
{
    if (ok) {
        t_lastError = HIK_ERR_NONE;
        return;
    }
    uint32_t code = backend.GetLastError();
    t_lastError = code ? code : uint32_t(HIK_ERR_REFUSED);
}

// Passes the backend's BOOL-like result through unchanged. Any non-zero value counts as success,
// so a backend returning 2 gives the caller 2 and clears the last error.
int result(IHikvisionBackend& backend, int ok)
{
    takeError(backend, ok != 0);
    return ok;
}

// Every negative handle becomes -1. For example, a backend answer of -7 reaches the caller as -1,
// with the backend's error code recorded.
int32_t handleResult(IHikvisionBackend& backend, int32_t handle)
{
    takeError(backend, handle >= 0);
    return handle < 0 ? -1 : handle;
}

// Trampolines: the backend calls these; the caller's function runs only through an open gate.
void onException(uint32_t type, int32_t loginId, int32_t handle, void*)
{
    // The program's exception callback is found through the process gate for this log-in. If the
    // gate does not open, the event is dropped. The backend's own user argument is ignored,
    // because the trampoline was registered with nullptr.
    auto pass = family().enterProcess(Family::kException, loginId);
    if (pass) {
        auto callback = reinterpret_cast<HIK_EXCEPTION_CB>(pass.process.targets().data);
        callback(type, loginId, handle, pass.process.targets().dataUser);
    }
}

int onMessage(int32_t command, HIK_ALARMER* alarmer, char* info, uint32_t length, void*)
{
    // A message with no alarmer gives 0 without reaching the program. Otherwise each text field
    // goes through vendorTerminate before the record is handed on.
    if (!alarmer)
        return 0;
    vendorTerminate(alarmer->address);
    vendorTerminate(alarmer->deviceName);
    vendorTerminate(alarmer->serialNumber);
    auto pass = family().enterProcess(Family::kMessage, alarmer->loginId);
    if (!pass)
        return 0;
    auto callback = reinterpret_cast<HIK_MESSAGE_CB>(pass.process.targets().data);
    return callback(command, alarmer, info, length, pass.process.targets().dataUser);
}

void onDraw(int32_t handle, void* context, void* user)
{
    // The user pointer the backend hands back is the one vendorGateUser made in
    // NET_DVR_RigisterDrawFun; vendorGateOf maps it back to that gate. The call is skipped when
    // the gate is closed or when no draw function is stored.
    auto pass = family().table().enterGate(vendorGateOf(user));
    if (pass && pass.targets().draw)
        reinterpret_cast<HIK_DRAW_CB>(pass.targets().draw)(handle, context,
                                                           pass.targets().drawUser);
}

void onRealData(int32_t handle, uint32_t dataType, uint8_t* data, uint32_t size, void* user)
{
    // Same route as onDraw. Here the gate is the one made by NET_DVR_RealPlay_V40, and its data
    // target is the program's real-data function.
    auto pass = family().table().enterGate(vendorGateOf(user));
    if (pass && pass.targets().data)
        reinterpret_cast<HIK_REALDATA_CB>(pass.targets().data)(handle, dataType, data, size,
                                                               pass.targets().dataUser);
}

// Hands a starting backend the trampolines and the settings given so far.
void startBackend(IHikvisionBackend& backend)
{
    // The backend only ever gets the trampolines, with a null user. The program's callbacks can
    // therefore change later through the layer without telling the backend again.
    backend.SetExceptionCallBack_V30(0, nullptr, &onException, nullptr);
    backend.SetDVRMessageCallBack_V30(&onMessage, nullptr);
    // The settings are read under the same lock the setters write under, so each pair (wait and
    // tries, interval and enable) is handed over as one consistent pair.
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    if (g_haveConnectTime)
        backend.SetConnectTime(g_connectWaitMs, g_connectTries);
    if (g_haveReconnect)
        backend.SetReconnect(g_reconnectMs, g_reconnectEnable);
}

// The running backend when the handle is open as one of the kinds (its kind to kind), else
// null with the reason as last error.
Backend withHandle(int32_t handle, std::initializer_list<Kind> kinds, int* kind = nullptr)
{
    // The backend is checked first, so a call with no backend reports NOT_AVAILABLE or
    // NOT_INITIALISED rather than BAD_HANDLE. kindOf gives a negative value when the handle is
    // open as none of the listed kinds.
    Backend backend = running();
    if (!backend)
        return nullptr;
    int found = family().table().kindOf(handle, kinds);
    if (found < 0) {
        t_lastError = HIK_ERR_BAD_HANDLE;
        return nullptr;
    }
    // Callers that treat the kinds differently ask for the kind that matched;
    // NET_DVR_RigisterDrawFun needs it to choose between a live and a playback entry.
    if (kind)
        *kind = found;
    return backend;
}

Backend withLogin(int32_t loginId)
{
    // Log-in ids are kept in the same table as the other handles. An alarm, live or find handle
    // number passed as a log-in id is therefore rejected with BAD_HANDLE.
    return withHandle(loginId, {Kind::Login});
}

// Closes a handle: its callbacks end first, then the backend closes it.
template <class Close> int closeHandle(int32_t handle, Kind kind, Close close)
{
    // With no backend, this returns 0 with the reason left by running().
    Backend backend = running();
    if (!backend)
        return 0;
    // The entry is removed before the backend closes the handle. A second close of the same handle
    // fails here without reaching the backend. The entry stays removed even if the backend's close
    // then fails.
    if (!family().table().remove(kind, handle))
        return fail(HIK_ERR_BAD_HANDLE);
    return result(*backend, close(*backend));
}

// Opens a handle under a log-in and records it; gate 0 makes a new one.
int32_t recordHandle(IHikvisionBackend& backend, int32_t handle, Kind kind, int32_t loginId,
                     uint64_t gate = 0)
{
    // On a failed open, the gate made for the handle's callbacks is dropped, since no handle will
    // ever own it. A gate of 0 means none was made. Log-ins pass -1 as their owning log-in.
    handle = handleResult(backend, handle);
    if (handle >= 0)
        family().table().add(kind, handle, loginId, gate);
    else if (gate)
        family().table().dropGate(gate);
    return handle;
}

// Smallest answer buffers of the configuration commands; 0: not known to the layer.
uint32_t dvrConfigSize(uint32_t command)
{
    // An unknown command gives 0, so only a null buffer is rejected for it. For HIK_CONFIG_TIME,
    // an outSize of 20 fails because sizeof(HIK_TIME) is 24.
    switch (command) {
    case HIK_CONFIG_TIME:
        return sizeof(HIK_TIME);
    case HIK_CONFIG_NETWORK:
        return sizeof(HIK_NET_CONFIG);
    case HIK_CONFIG_DEVICE:
        return sizeof(HIK_DEVICE_CONFIG);
    case HIK_CONFIG_DISK:
        return sizeof(HIK_DISK_CONFIG);
    case HIK_CONFIG_PICTURE:
        return sizeof(HIK_PICTURE_CONFIG);
    default:
        return 0;
    }
}

const char* layerErrorText(uint32_t code)
{
    // Returns null for codes that are not the layer's own, which sends NET_DVR_GetErrorMsg to ask
    // the backend for their text.
    switch (code) {
    case HIK_ERR_NONE:
        return "No error.";
    case HIK_ERR_NOT_AVAILABLE:
        return "The Hikvision SDK is not available on this system.";
    case HIK_ERR_NOT_INITIALISED:
        return "The Hikvision SDK is not initialised.";
    case HIK_ERR_BAD_HANDLE:
        return "Unknown or closed log-in or handle.";
    case HIK_ERR_BAD_ARGUMENT:
        return "Missing argument or buffer shorter than its record.";
    case HIK_ERR_PASSWORD:
        return "The recorder refused the user name or password.";
    case HIK_ERR_CONNECT:
        return "The recorder could not be reached.";
    case HIK_ERR_REFUSED:
        return "The recorder refused the request.";
    default:
        return nullptr;
    }
}

} // namespace

void setHikvisionBackend(std::shared_ptr<IHikvisionBackend> backend)
{
    // Installing only makes a backend available; it does not start it. hikvisionSdkAvailable
    // reports installation, not whether NET_DVR_Init has run.
    family().install(std::move(backend));
}

bool hikvisionSdkAvailable()
{
    return family().installed();
}

int NET_DVR_Init(void)
{
    // startBackend is handed to the family so the trampolines and stored settings reach the
    // backend when it starts.
    if (!family().init(&startBackend))
        return fail(HIK_ERR_REFUSED);
    t_lastError = HIK_ERR_NONE;
    return 1;
}

int NET_DVR_Cleanup(void)
{
    // A false result from cleanup is reported as NOT_INITIALISED, the same code a call made before
    // any Init gets.
    if (!family().cleanup())
        return fail(HIK_ERR_NOT_INITIALISED);
    t_lastError = HIK_ERR_NONE;
    return 1;
}

int NET_DVR_SetConnectTime(uint32_t waitMs, uint32_t tries)
{
    {
        // The values are stored first, so a backend started later still receives them through
        // startBackend.
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        g_connectWaitMs = waitMs;
        g_connectTries = tries;
        g_haveConnectTime = true;
    }
    t_lastError = HIK_ERR_NONE;
    // family().running() is used here instead of running(), because no running backend is not an
    // error: the call returns 1 and the stored values wait for the backend to start.
    Backend backend = family().running();
    return backend ? result(*backend, backend->SetConnectTime(waitMs, tries)) : 1;
}

int NET_DVR_SetReconnect(uint32_t intervalMs, int enable)
{
    {
        std::lock_guard<std::mutex> lock(g_settingsMutex);
        g_reconnectMs = intervalMs;
        g_reconnectEnable = enable;
        g_haveReconnect = true;
    }
    t_lastError = HIK_ERR_NONE;
    // As with the connect time, this succeeds without a backend; the stored interval and flag are
    // handed over when one starts.
    Backend backend = family().running();
    return backend ? result(*backend, backend->SetReconnect(intervalMs, enable)) : 1;
}

uint32_t NET_DVR_GetLastError(void)
{
    return t_lastError;
}

const char* NET_DVR_GetErrorMsg(int32_t* errorNo)
{
    // The code is read once, before any other call, so the number and the text always describe the
    // same error.
    const uint32_t code = t_lastError;
    if (errorNo)
        *errorNo = static_cast<int32_t>(code);
    if (const char* own = layerErrorText(code)) {
        t_errorText = own;
    } else {
        // Text comes from the layer first, then from a running backend, then from a plain number.
        // For example, code 17 with no backend text gives "Error 17.".
        Backend backend = family().running();
        const char* text = backend ? backend->GetErrorMsg(nullptr) : nullptr;
        if (text) {
            t_errorText = text;
        } else {
            // 48 bytes hold "Error ", up to ten digits of a 32-bit code, a full stop and the
            // terminator.
            char buffer[48];
            std::snprintf(buffer, sizeof buffer, "Error %u.", code);
            t_errorText = buffer;
        }
    }
    return t_errorText.c_str();
}

int32_t NET_DVR_Login_V30(const char* address, uint16_t port, const char* user,
                          const char* password, HIK_DEVICE_INFO* info)
{
    // The backend is checked before the arguments, so with no backend even a call with null
    // arguments reports NOT_AVAILABLE or NOT_INITIALISED.
    Backend backend = running();
    if (!backend)
        return -1;
    if (!address || !user || !password || !info)
        return failHandle(HIK_ERR_BAD_ARGUMENT);
    // A log-in belongs to no other log-in, hence the owner -1.
    return recordHandle(*backend, backend->Login_V30(address, port, user, password, info),
                        Kind::Login, -1);
}

int NET_DVR_Logout_V30(int32_t loginId)
{
    return closeHandle(loginId, Kind::Login,
                       [&](IHikvisionBackend& b) { return b.Logout_V30(loginId); });
}

int NET_DVR_Logout(int32_t loginId)
{
    return closeHandle(loginId, Kind::Login,
                       [&](IHikvisionBackend& b) { return b.Logout(loginId); });
}

// The message and window arguments are ignored.
int NET_DVR_SetExceptionCallBack_V30(uint32_t, void*, HIK_EXCEPTION_CB callback, void* user)
{
    // Kept by the layer, so it survives the backend's restarts; the backend only ever has the
    // trampoline, handed over when it starts.
    family().setProcessCallback(Family::kException, reinterpret_cast<void*>(callback), user);
    // The callback is stored even when no backend is installed, yet the call still reports
    // NOT_AVAILABLE.
    if (!family().installed())
        return fail(HIK_ERR_NOT_AVAILABLE);
    t_lastError = HIK_ERR_NONE;
    return 1;
}

int NET_DVR_SetDVRMessageCallBack_V30(HIK_MESSAGE_CB callback, void* user)
{
    family().setProcessCallback(Family::kMessage, reinterpret_cast<void*>(callback), user);
    if (!family().installed())
        return fail(HIK_ERR_NOT_AVAILABLE);
    t_lastError = HIK_ERR_NONE;
    return 1;
}

int32_t NET_DVR_SetupAlarmChan_V30(int32_t loginId)
{
    Backend backend = withLogin(loginId);
    if (!backend)
        return -1;
    // The alarm handle is recorded under its log-in, so NET_DVR_CloseAlarmChan_V30 accepts it only
    // while its entry exists.
    return recordHandle(*backend, backend->SetupAlarmChan_V30(loginId), Kind::Alarm, loginId);
}

int NET_DVR_CloseAlarmChan_V30(int32_t alarmHandle)
{
    return closeHandle(alarmHandle, Kind::Alarm,
                       [&](IHikvisionBackend& b) { return b.CloseAlarmChan_V30(alarmHandle); });
}

int NET_DVR_RigisterDrawFun(int32_t handle, HIK_DRAW_CB callback, void* user)
{
    // withHandle fills in whether the handle is Live or Playback; setDraw needs that kind to find
    // the right entry.
    int kind = -1;
    Backend backend = withHandle(handle, {Kind::Live, Kind::Playback}, &kind);
    if (!backend)
        return 0;
    uint64_t gate = 0;
    // setDraw stores the program's function and user value in the handle's gate and returns its
    // id. A null callback is stored too, and the backend then gets null instead of onDraw, so
    // drawing stops.
    if (!family().table().setDraw(static_cast<Kind>(kind), handle,
                                  reinterpret_cast<void*>(callback), user, &gate))
        return fail(HIK_ERR_BAD_HANDLE);
    return result(*backend, backend->RigisterDrawFun(handle, callback ? &onDraw : nullptr,
                                                     vendorGateUser(gate)));
}

int32_t NET_DVR_RealPlay_V40(int32_t loginId, const HIK_PREVIEW_INFO* info,
                             HIK_REALDATA_CB callback, void* user)
{
    Backend backend = withLogin(loginId);
    if (!backend)
        return -1;
    if (!info)
        return failHandle(HIK_ERR_BAD_ARGUMENT);
    // The gate has to exist before the backend call, because its id travels to the backend as the
    // user pointer that onRealData later maps back.
    uint64_t gate = family().table().newGate(
        CVendorHandleTable::Targets{reinterpret_cast<void*>(callback), user, nullptr, nullptr});
    // With no callback, the backend gets no trampoline, but the gate is still made and recorded
    // with the handle.
    int32_t handle = backend->RealPlay_V40(loginId, info, callback ? &onRealData : nullptr,
                                           vendorGateUser(gate));
    return recordHandle(*backend, handle, Kind::Live, loginId, gate);
}

int NET_DVR_StopRealPlay(int32_t handle)
{
    return closeHandle(handle, Kind::Live,
                       [&](IHikvisionBackend& b) { return b.StopRealPlay(handle); });
}

int32_t NET_DVR_PlayBackByTime_V40(int32_t loginId, const HIK_PLAYBACK_COND* cond)
{
    Backend backend = withLogin(loginId);
    if (!backend)
        return -1;
    if (!cond)
        return failHandle(HIK_ERR_BAD_ARGUMENT);
    return recordHandle(*backend, backend->PlayBackByTime_V40(loginId, cond), Kind::Playback,
                        loginId);
}

int NET_DVR_PlayBackControl(int32_t handle, uint32_t code, uint32_t in, uint32_t* out)
{
    // Download handles are accepted as well, for starting a download with HIK_PLAY_START.
    Backend backend = withHandle(handle, {Kind::Playback, Kind::Download});
    if (!backend)
        return 0;
    return result(*backend, backend->PlayBackControl(handle, code, in, out));
}

int NET_DVR_PlayBackControl_V40(int32_t handle, uint32_t code, const void* in, uint32_t inLength,
                                void* out, uint32_t* outLength)
{
    Backend backend = withHandle(handle, {Kind::Playback, Kind::Download});
    if (!backend)
        return 0;
    // Only HIK_PLAY_SET_TIME has its input checked, because it is the only code whose input record
    // the layer knows. An inLength of 20 fails, since a HIK_TIME takes 24 bytes.
    if (code == HIK_PLAY_SET_TIME && (!in || inLength < sizeof(HIK_TIME)))
        return fail(HIK_ERR_BAD_ARGUMENT);
    return result(*backend,
                  backend->PlayBackControl_V40(handle, code, in, inLength, out, outLength));
}

int NET_DVR_StopPlayBack(int32_t handle)
{
    return closeHandle(handle, Kind::Playback,
                       [&](IHikvisionBackend& b) { return b.StopPlayBack(handle); });
}

int NET_DVR_GetPlayBackOsdTime(int32_t handle, HIK_TIME* time)
{
    Backend backend = withHandle(handle, {Kind::Playback});
    if (!backend)
        return 0;
    if (!time)
        return fail(HIK_ERR_BAD_ARGUMENT);
    return result(*backend, backend->GetPlayBackOsdTime(handle, time));
}

int NET_DVR_InquiryRecordTimeSpan(int32_t loginId, uint32_t channel,
                                  const HIK_SPAN_INQUIRY* inquiry, HIK_SPAN_RESULT* answer)
{
    Backend backend = withLogin(loginId);
    if (!backend)
        return 0;
    // The size field set by the caller must be at least 68, the record's full size. A shorter
    // value is rejected before the backend sees the record.
    if (!inquiry || !answer || inquiry->size < sizeof(HIK_SPAN_INQUIRY))
        return fail(HIK_ERR_BAD_ARGUMENT);
    return result(*backend, backend->InquiryRecordTimeSpan(loginId, channel, inquiry, answer));
}

int NET_DVR_GetDeviceConfig(int32_t loginId, uint32_t command, uint32_t count, const void* cond,
                            uint32_t condSize, uint32_t* status, void* out, uint32_t outSize)
{
    Backend backend = withLogin(loginId);
    if (!backend)
        return 0;
    // Commands other than HIK_CONFIG_MONTH and HIK_CONFIG_WORK_STATE need only a non-null output,
    // and their condition may be null.
    uint32_t needCond = 0, needOut = 0;
    if (command == HIK_CONFIG_MONTH) {
        needCond = sizeof(HIK_MONTH_COND);
        needOut = sizeof(HIK_MONTH_RESULT);
    } else if (command == HIK_CONFIG_WORK_STATE) {
        needCond = sizeof(HIK_WORK_STATE_COND);
        needOut = sizeof(HIK_WORK_STATE);
    }
    // Example: HIK_CONFIG_MONTH with a condSize of 100 fails, because its condition needs 112
    // bytes.
    if (!out || (needCond && (!cond || condSize < needCond)) || outSize < needOut)
        return fail(HIK_ERR_BAD_ARGUMENT);
    return result(*backend, backend->GetDeviceConfig(loginId, command, count, cond, condSize,
                                                     status, out, outSize));
}

int NET_DVR_GetDVRConfig(int32_t loginId, uint32_t command, int32_t channel, void* out,
                         uint32_t outSize, uint32_t* returned)
{
    Backend backend = withLogin(loginId);
    if (!backend)
        return 0;
    if (!out || outSize < dvrConfigSize(command))
        return fail(HIK_ERR_BAD_ARGUMENT);
    int ok =
        result(*backend, backend->GetDVRConfig(loginId, command, channel, out, outSize, returned));
    // Only a successful device-configuration answer has its three text fields passed through
    // vendorTerminate.
    if (ok && command == HIK_CONFIG_DEVICE) {
        auto* config = static_cast<HIK_DEVICE_CONFIG*>(out);
        vendorTerminate(config->deviceName);
        vendorTerminate(config->serialNumber);
        vendorTerminate(config->deviceTypeName);
    }
    return ok;
}

int32_t NET_DVR_FindDVRLog_V30(int32_t loginId, int32_t mode, uint32_t majorType,
                               uint32_t minorType, const HIK_TIME* start, const HIK_TIME* stop,
                               int onlySmart)
{
    Backend backend = withLogin(loginId);
    if (!backend)
        return -1;
    if (!start || !stop)
        return failHandle(HIK_ERR_BAD_ARGUMENT);
    return recordHandle(
        *backend,
        backend->FindDVRLog_V30(loginId, mode, majorType, minorType, start, stop, onlySmart),
        Kind::LogFind, loginId);
}

int32_t NET_DVR_FindNextLog_V30(int32_t findHandle, HIK_LOG_ROW* row)
{
    Backend backend = withHandle(findHandle, {Kind::LogFind});
    // HIK_FIND_FAILED is -1, the same value failHandle returns below.
    if (!backend)
        return HIK_FIND_FAILED;
    if (!row)
        return failHandle(HIK_ERR_BAD_ARGUMENT);
    int32_t r = backend->FindNextLog_V30(findHandle, row);
    // Any result that is not negative counts as success, including HIK_FIND_BUSY (1002) and
    // HIK_FIND_NO_MORE (1003), so those clear the last error.
    takeError(*backend, r >= 0);
    // Only HIK_FIND_FOUND delivers a row, so the text fields are touched only then.
    if (r == HIK_FIND_FOUND) {
        vendorTerminate(row->panelUser);
        vendorTerminate(row->netUser);
        vendorTerminate(row->remoteHost);
        vendorTerminate(row->info);
    }
    return r;
}

int NET_DVR_FindLogClose_V30(int32_t findHandle)
{
    return closeHandle(findHandle, Kind::LogFind,
                       [&](IHikvisionBackend& b) { return b.FindLogClose_V30(findHandle); });
}

int32_t NET_DVR_FindFile_V30(int32_t loginId, const HIK_FILE_COND* cond)
{
    Backend backend = withLogin(loginId);
    if (!backend)
        return -1;
    if (!cond)
        return failHandle(HIK_ERR_BAD_ARGUMENT);
    return recordHandle(*backend, backend->FindFile_V30(loginId, cond), Kind::FileFind, loginId);
}

int32_t NET_DVR_FindNextFile_V30(int32_t findHandle, HIK_FOUND_FILE* file)
{
    Backend backend = withHandle(findHandle, {Kind::FileFind});
    if (!backend)
        return HIK_FIND_FAILED;
    if (!file)
        return failHandle(HIK_ERR_BAD_ARGUMENT);
    int32_t r = backend->FindNextFile_V30(findHandle, file);
    takeError(*backend, r >= 0);
    if (r == HIK_FIND_FOUND)
        vendorTerminate(file->fileName);
    return r;
}

int NET_DVR_FindClose_V30(int32_t findHandle)
{
    return closeHandle(findHandle, Kind::FileFind,
                       [&](IHikvisionBackend& b) { return b.FindClose_V30(findHandle); });
}

int32_t NET_DVR_GetFileByName(int32_t loginId, const char* remoteName, const char* localName)
{
    Backend backend = withLogin(loginId);
    if (!backend)
        return -1;
    // The local name must be non-empty, while an empty remote name is passed through. The download
    // handle is recorded under its log-in so PlayBackControl and GetDownloadPos accept it.
    if (!remoteName || !localName || !*localName)
        return failHandle(HIK_ERR_BAD_ARGUMENT);
    return recordHandle(*backend, backend->GetFileByName(loginId, remoteName, localName),
                        Kind::Download, loginId);
}

int NET_DVR_GetDownloadPos(int32_t handle)
{
    Backend backend = withHandle(handle, {Kind::Download});
    if (!backend)
        return -1;
    // The position is in percent. Any negative answer becomes -1 with the backend's error
    // recorded.
    int position = backend->GetDownloadPos(handle);
    takeError(*backend, position >= 0);
    return position < 0 ? -1 : position;
}

int NET_DVR_StopGetFile(int32_t handle)
{
    return closeHandle(handle, Kind::Download,
                       [&](IHikvisionBackend& b) { return b.StopGetFile(handle); });
}

int NET_DVR_PTZControl_Other(int32_t loginId, int32_t channel, uint32_t command, uint32_t stop)
{
    Backend backend = withLogin(loginId);
    // PTZ calls check only the log-in; channel, command and value go to the backend unchecked.
    return backend ? result(*backend, backend->PTZControl_Other(loginId, channel, command, stop))
                   : 0;
}

int NET_DVR_PTZPreset_Other(int32_t loginId, int32_t channel, uint32_t command, uint32_t preset)
{
    Backend backend = withLogin(loginId);
    return backend ? result(*backend, backend->PTZPreset_Other(loginId, channel, command, preset))
                   : 0;
}

int NET_DVR_OpenSound(int32_t handle)
{
    Backend backend = withHandle(handle, {Kind::Live});
    return backend ? result(*backend, backend->OpenSound(handle)) : 0;
}

int NET_DVR_CloseSound(void)
{
    // Closing sound takes no handle, so only a running backend is required.
    Backend backend = running();
    return backend ? result(*backend, backend->CloseSound()) : 0;
}

int NET_DVR_ClientSetVideoEffect(int32_t handle, uint32_t brightness, uint32_t contrast,
                                 uint32_t saturation, uint32_t hue)
{
    Backend backend = withHandle(handle, {Kind::Live, Kind::Playback});
    return backend ? result(*backend, backend->ClientSetVideoEffect(handle, brightness, contrast,
                                                                    saturation, hue))
                   : 0;
}

int NET_DVR_SaveRealData(int32_t handle, const char* path)
{
    Backend backend = withHandle(handle, {Kind::Live});
    if (!backend)
        return 0;
    // An empty path is rejected as well as a null one, before the backend is asked to save.
    if (!path || !*path)
        return fail(HIK_ERR_BAD_ARGUMENT);
    return result(*backend, backend->SaveRealData(handle, path));
}

int NET_DVR_StopSaveRealData(int32_t handle)
{
    Backend backend = withHandle(handle, {Kind::Live});
    return backend ? result(*backend, backend->StopSaveRealData(handle)) : 0;
}

int NET_DVR_PlayBackSaveData(int32_t handle, const char* path)
{
    Backend backend = withHandle(handle, {Kind::Playback});
    if (!backend)
        return 0;
    // Same path rule as live saving, but here the handle must be open as Playback.
    if (!path || !*path)
        return fail(HIK_ERR_BAD_ARGUMENT);
    return result(*backend, backend->PlayBackSaveData(handle, path));
}

int NET_DVR_StopPlayBackSave(int32_t handle)
{
    Backend backend = withHandle(handle, {Kind::Playback});
    return backend ? result(*backend, backend->StopPlayBackSave(handle)) : 0;
}
