// Exports that work on any module handle, and library start and end.

#include "codec/hnq_codec.h"
#include "common/dl_common.h"
#include "common/dl_lock.h"
#include "common/dl_reason.h"
#include "discovery/pelvar_pnp.h"
#include "frame/dl_module.h"
#include "pelvar.h"
#include "relay/p2p_client.h"
#include "setup/setup_sign.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr char kVersion[] = "0.7.3.9";
constexpr char kOemCode[] = "QOSH-VESTO";

std::mutex g_libLock;       // library start and end
bool g_initialised = false; // guarded by g_libLock

// Passes guard 0 rather than a module's own guard (compare dl_live_check), so the exports below
// take a handle of any module. The result is null when the check fails.
dl_module_t* anyModule(void* handle)
{
    return dl_module_check(handle, 0);
}

// Returns -1 only for a missing buffer or a length of zero or less. Otherwise it returns 0,
// whatever dl_copy_text had to do to fit the text into len bytes.
int copyOut(char* buf, int len, const char* text)
{
    if (!buf || len <= 0)
        return -1;
    dl_copy_text(buf, static_cast<size_t>(len), text);
    return 0;
}

// The channel must be below both the count the device reported and the fixed table size, since
// ch[] is indexed with it. With num_cam 16, both 16 and -1 fail.
bool channelInRange(const dl_module_t* m, int channel)
{
    return channel >= 0 && channel < m->ra->num_cam && channel < dl_limits::kMaxChannels;
}

} // namespace

extern "C" {

// A second call while started returns 1 and changes nothing. The two environment variables are
// read only by the call that starts the library, so a later change to them takes effect only after
// pelvar_exit and a new init.
PELVAR_API int pelvar_init(void)
{
    std::lock_guard<std::mutex> l(g_libLock);
    if (g_initialised)
        return 1;
    dl_locks_init();
    hnq_codec_init();
    if (const char* key = std::getenv("PELVAR_SCRAMBLE_KEY"))
        hnq_ra_set_scramble_key(key);
    dl_p2p_settings_from_environment();
    if (const char* trust = std::getenv("PELVAR_SETUP_TRUST"))
        dl_setup_set_trust(trust);
    g_initialised = true;
    return 0;
}

// Returns 1 when the library was not started. Otherwise it ends the codecs and then the locks, the
// reverse of pelvar_init, so that a later init runs again.
PELVAR_API int pelvar_exit(void)
{
    std::lock_guard<std::mutex> l(g_libLock);
    if (!g_initialised)
        return 1;
    hnq_codec_exit();
    dl_locks_exit();
    g_initialised = false;
    return 0;
}

// Returns 0 in every case, and leaves a null buffer or zero length untouched. This early return
// also keeps the unsigned len - 1 below from wrapping round.
PELVAR_API int pelvar_get_version(char* buf, unsigned len)
{
    if (!buf || len == 0)
        return 0;
    // The text zero-filled to 8 bytes, cut to what fits before the terminating zero.
    const unsigned n = len - 1 < 8 ? len - 1 : 8;
    // At most eight bytes are given out. With len 5, n is 4, so four bytes then a zero. With len
    // 100, n is 8, so the seven bytes of the text, one padding zero and the terminating zero.
    char padded[8] = {};
    std::memcpy(padded, kVersion, sizeof kVersion - 1);
    std::memcpy(buf, padded, n);
    buf[n] = 0;
    return 0;
}

PELVAR_API int pelvar_set_login(void* handle, const char* host, int port, const char* userId,
                                const char* password, int connectTimeout)
{
    dl_module_t* m = anyModule(handle);
    if (!m)
        return -1;
    return hnq_ra_set_login(m->ra, host, port, userId, password, connectTimeout);
}

PELVAR_API int pelvar_set_cb(void* handle, pelvar_notify_cb fn, void* user)
{
    // The discovery handle has no guard of its own; every other handle is checked as usual.
    if (dl_pnp_set_cb(handle, fn, user))
        return 0;
    dl_module_t* m = anyModule(handle);
    if (!m)
        return -1;
    m->fn_notify = fn;
    m->fn_notify_user = user;
    return 0;
}

// These counts return 0 both for a bad handle and for a device that reported none, so the result
// alone cannot tell the two apart.
PELVAR_API int pelvar_num_cam(void* handle)
{
    dl_module_t* m = anyModule(handle);
    return m ? m->ra->num_cam : 0;
}

PELVAR_API int pelvar_num_audio(void* handle)
{
    dl_module_t* m = anyModule(handle);
    return m ? m->ra->num_audio : 0;
}

PELVAR_API int pelvar_num_sensor(void* handle)
{
    dl_module_t* m = anyModule(handle);
    return m ? m->ra->num_sensor : 0;
}

PELVAR_API int pelvar_num_alarm(void* handle)
{
    dl_module_t* m = anyModule(handle);
    return m ? m->ra->num_alarm : 0;
}

PELVAR_API int pelvar_num_textin(void* handle)
{
    dl_module_t* m = anyModule(handle);
    return m ? m->ra->num_textin : 0;
}

PELVAR_API uint32_t pelvar_client_id(void* handle)
{
    dl_module_t* m = anyModule(handle);
    return m ? m->ra->client_id : 0;
}

PELVAR_API int pelvar_cam_valid(void* handle, int channel)
{
    dl_module_t* m = anyModule(handle);
    if (!m || !channelInRange(m, channel))
        return 0;
    return m->ra->ch[channel].enabled;
}

PELVAR_API int pelvar_get_cam_name(void* handle, int channel, char* buf, int len)
{
    dl_module_t* m = anyModule(handle);
    if (!m || !channelInRange(m, channel))
        return -1;
    return copyOut(buf, len, m->ra->ch[channel].name);
}

PELVAR_API int pelvar_get_ptz_driver(void* handle, int channel, char* buf, int len)
{
    dl_module_t* m = anyModule(handle);
    if (!m || !channelInRange(m, channel))
        return -1;
    return copyOut(buf, len, m->ra->ch[channel].ptz_driver);
}

PELVAR_API int pelvar_get_model(void* handle, char* buf, int len)
{
    dl_module_t* m = anyModule(handle);
    return m ? copyOut(buf, len, m->ra->model) : -1;
}

PELVAR_API int pelvar_get_dvr_name(void* handle, char* buf, int len)
{
    dl_module_t* m = anyModule(handle);
    return m ? copyOut(buf, len, m->ra->dvr_name) : -1;
}

PELVAR_API int pelvar_get_oem(void* handle, char* buf, int len)
{
    dl_module_t* m = anyModule(handle);
    return m ? copyOut(buf, len, m->ra->oem_text) : -1;
}

// The reason code is returned whatever happens to the text: a null or empty buf still gets the
// code. A return of -1 means only a bad handle.
PELVAR_API int pelvar_get_reason(void* handle, char* buf, int len)
{
    dl_module_t* m = anyModule(handle);
    if (!m)
        return -1;
    char text[dl_limits::kTextField];
    dl_reason_format(m->reason, m->reason_text, m->reason_num, text, sizeof text);
    copyOut(buf, len, text);
    return m->reason;
}

// Both the worker thread running and the session flagged as logged in are needed; neither alone
// gives 1.
PELVAR_API int pelvar_connected(void* handle)
{
    dl_module_t* m = anyModule(handle);
    if (!m)
        return 0;
    return hnq_thread_running(m->thread) && m->ra->logged_in.load() ? 1 : 0;
}

// Only the key "dvr version" is known, and only while logged in. Any other key or a null out gives
// -1 and leaves out untouched.
PELVAR_API int pelvar_get_data(void* handle, const char* key, int* out)
{
    dl_module_t* m = anyModule(handle);
    if (!m || !key || !out || !m->ra->logged_in.load())
        return -1;
    if (std::strcmp(key, "dvr version") != 0)
        return -1;
    *out = static_cast<int>(m->ra->fw_version);
    return 0;
}

// Only "timesync" is accepted, with no login needed. The value is stored reinterpreted as
// unsigned, so -1 becomes 0xFFFFFFFF.
PELVAR_API int pelvar_set_data(void* handle, const char* key, const int* value)
{
    dl_module_t* m = anyModule(handle);
    if (!m || !key || !value || std::strcmp(key, "timesync") != 0)
        return -1;
    m->ra->timesync = static_cast<uint32_t>(*value);
    return 0;
}

// The oem flag is only ever set here, never cleared. A null or non-matching code leaves it as it
// was and still returns 0.
PELVAR_API int pelvar_set_oem(void* handle, const char* oem)
{
    dl_module_t* m = anyModule(handle);
    if (!m)
        return -1;
    if (oem && std::strcmp(oem, kOemCode) == 0)
        m->ra->oem = 1;
    return 0;
}

PELVAR_API int pelvar_get_authority(void* handle)
{
    dl_module_t* m = anyModule(handle);
    return m ? m->ra->authority : 0;
}

} // extern "C"
