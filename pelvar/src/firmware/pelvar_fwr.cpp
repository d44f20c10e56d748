// Firmware upgrade module: logs in with a setup session, keeps it alive, and on request uploads a
// firmware file and asks the device to apply it.

#include "pelvar_fwr.h"

#include "common/dl_clock.h"
#include "common/dl_common.h"
#include "common/dl_reason.h"

#include <cstdio>
#include <cstring>

namespace {

// Request types posted by start and stop; loop takes them one per pass without coalescing, so a
// start and a later stop are handled in the order they were posted.
enum : int32_t { kReqStart = 1, kReqStop = 2 };
enum : uint16_t {
    kCmdAnnounce = 0x0010,
    kCmdFinish = 0x0011,
    kCmdCancel = 0x0012,
    kCmdAnnounce5aa5 = 0x0220,
    kCmdFinish5aa5 = 0x0221,
    kCmdCancel5aa5 = 0x0222,
    kCmdAlive = 0x0001,
    kCmdAlive5aa5 = 0x0102,
};
// The name the announce text gives the device for the upload, whatever the local file is called.
constexpr char kRemoteName[] = "/dvr/fwr.tmp";

// Handed to hnq_ra_put_file with the module as user. Its -1 answer, given once a stop was asked or
// the thread is stopping, is how pelvar_fwr_stop reaches an upload in progress.
int progress(void* user, int percent)
{
    auto* m = static_cast<pelvar_fwr_t*>(user);
    // A device that reports more stored bytes than the file holds is not shown past the end.
    dl_module_notify(m, kFwrProgress, percent > 100 ? 100 : percent);
    return m->stop_req || hnq_thread_stopping(m->thread) ? -1 : 0;
}

// The file name part of a path.
const char* fileName(const char* path)
{
    // Starts at the whole path, so a path with no separator is returned as it is. Both separators
    // count: "C:\fw/RB_1.2.fwr" gives "RB_1.2.fwr".
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

// Only tells whether the file opens for reading; announceText reads its size and version later.
bool fileReadable(const char* path)
{
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    std::fclose(f);
    return true;
}

std::string announceText(const char* path)
{
    // Room for a path-sized version plus the fixed words; snprintf cuts longer text. For
    // "RB_1.2.fwr" of 1048576 bytes: "fname:/dvr/fwr.tmp size:1048576 ver:1.2".
    char text[dl_fwr::kPathField + 64];
    std::snprintf(text, sizeof text, "fname:%s size:%d ver:%s", kRemoteName,
                  static_cast<int>(dl_file_size(path)), dl_fwr_version_text(path).c_str());
    return text;
}

// Sends a command and takes its one answer; false (the session's reason copied) when either fails.
bool exchange(pelvar_fwr_t* m, uint16_t cmd, const std::string* text = nullptr)
{
    // The text is sent with its terminating zero, hence size() + 1.
    const bool sent =
        text ? hnq_ra_send(m->ra, cmd, text->c_str(), static_cast<uint32_t>(text->size() + 1)) >= 0
             : hnq_ra_send(m->ra, cmd, nullptr, 0) >= 0;
    if (!sent || !hnq_ra_recv(m->ra)) {
        dl_module_take_session_reason(m);
        return false;
    }
    return true;
}

// The upload's failure in the handle: the session's, or "Exit By User!!" when it was stopped.
void takeUploadReason(pelvar_fwr_t* m)
{
    // A Progress reason in the session marks an upload that the progress callback ended.
    if (m->ra->reason == dl_reason::Progress)
        dl_module_set_reason(m, dl_reason::ExitByUser, nullptr, 0);
    else
        dl_module_take_session_reason(m);
}

// A start request refused before anything is sent; it still hears its end, after its reason.
int refuse(pelvar_fwr_t* m, int reason, const char* text = nullptr)
{
    // Used only before kFwrBegin, so a refused start gets a kFwrEnd without a kFwrBegin.
    dl_module_set_reason(m, reason, text, 0);
    dl_module_notify(m, kFwrEnd, -1);
    return -1;
}

std::string answerText(const hnq_ra_t* s)
{
    // Reads up to the first zero or rx_len bytes, whichever comes first, so an answer with no
    // terminator stays inside the received payload.
    const auto* p = reinterpret_cast<const char*>(hnq_ra_payload(s));
    return std::string(p, strnlen(p, s->rx_len));
}

int upload55aa(pelvar_fwr_t* m, const char* path, bool nameCheck)
{
    if (!fileReadable(path))
        return refuse(m, dl_reason::FileNotExist, path);
    const char* name = fileName(path);
    // Generation 2 needs "RB" and ".fwr" anywhere in the name: "RB_2.0.fwr" passes, "fw_2.0.fwr"
    // is refused.
    if (nameCheck && (!std::strstr(name, "RB") || !std::strstr(name, ".fwr")))
        return refuse(m, dl_reason::InvalidFileName);
    dl_module_notify(m, kFwrBegin, 0);
    const std::string text = announceText(path);
    if (!exchange(m, kCmdAnnounce, &text)) {
        dl_module_notify(m, kFwrEnd, -1);
        return -1;
    }
    // The reason is taken before the finish command, which goes out by bare send and recv rather
    // than exchange, so its outcome leaves the upload's reason in the handle.
    if (hnq_ra_put_file(m->ra, path, progress, m) != 0) {
        takeUploadReason(m);
        // The device checks what it holds and refuses it; its answer changes nothing here.
        if (hnq_ra_send(m->ra, kCmdFinish, nullptr, 0) >= 0)
            hnq_ra_recv(m->ra);
        // Cleared so that a stop that ended this upload does not end the next one.
        m->stop_req = 0;
        dl_module_notify(m, kFwrEnd, -1);
        return -1;
    }
    // A stop that came after the last progress step but before here: the whole file is on the
    // device, yet it gets cancel instead of finish. The result is 0 when the cancel was answered,
    // though kFwrEnd reports -1.
    if (m->stop_req) {
        const bool ok = exchange(m, kCmdCancel);
        m->stop_req = 0;
        dl_module_set_reason(m, dl_reason::ExitByUser, nullptr, 0);
        dl_module_notify(m, kFwrEnd, -1);
        return ok ? 0 : -1;
    }
    if (!exchange(m, kCmdFinish)) {
        dl_module_notify(m, kFwrEnd, -1);
        return -1;
    }
    const std::string answer = answerText(m->ra);
    // Only the exact answer "success" counts. Any other text becomes the Text reason and kFwrEnd
    // -1, while the function still returns 0 because the exchange itself worked.
    if (answer == "success") {
        dl_module_notify(m, kFwrEnd, 0);
    } else {
        dl_module_set_reason(m, dl_reason::Text, answer.c_str(), 0);
        dl_module_notify(m, kFwrEnd, -1);
    }
    return 0;
}

int upload5aa5(pelvar_fwr_t* m, const char* path)
{
    if (!fileReadable(path))
        return refuse(m, dl_reason::FileNotExist, path);
    if (!std::strstr(fileName(path), ".fwr"))
        return refuse(m, dl_reason::InvalidFileName);
    dl_module_notify(m, kFwrBegin, 0);
    const std::string text = announceText(path);
    if (!exchange(m, kCmdAnnounce5aa5, &text)) {
        dl_module_notify(m, kFwrEnd, -1);
        return -1;
    }
    const hnq_ra_t* s = m->ra;
    // A nonzero first word in the announce answer means an upgrade already runs; an answer shorter
    // than 4 bytes is taken as a go-ahead.
    if (s->rx_len >= 4 && hnq_ra_get_word(HNQ_FRAMING_5AA5, hnq_ra_payload(s)) != 0) {
        dl_module_set_reason(m, dl_reason::UpgradeRunning, nullptr, 0);
        dl_module_notify(m, kFwrEnd, -1);
        return -1;
    }
    if (hnq_ra_put_file(m->ra, path, progress, m) != 0) {
        takeUploadReason(m);
        if (hnq_ra_send(m->ra, kCmdCancel5aa5, nullptr, 0) >= 0)
            hnq_ra_recv(m->ra);
        m->stop_req = 0;
        dl_module_notify(m, kFwrEnd, -1);
        return -1;
    }
    if (!exchange(m, kCmdFinish5aa5)) {
        dl_module_notify(m, kFwrEnd, -1);
        return -1;
    }
    const uint8_t* p = hnq_ra_payload(s);
    // Missing words read as 0, so a short answer means success. failed 1 with kind 0 gives
    // FwrChecksum; a positive kind leaves the handle's reason untouched but still reports -1.
    const int32_t failed =
        s->rx_len >= 4 ? static_cast<int32_t>(hnq_ra_get_word(HNQ_FRAMING_5AA5, p)) : 0;
    const int32_t kind =
        s->rx_len >= 8 ? static_cast<int32_t>(hnq_ra_get_word(HNQ_FRAMING_5AA5, p + 4)) : 0;
    if (failed && kind < 0)
        dl_module_set_reason(m, dl_reason::FwrFileError, nullptr, 0);
    else if (failed && kind == 0)
        dl_module_set_reason(m, dl_reason::FwrChecksum, nullptr, 0);
    dl_module_notify(m, kFwrEnd, failed ? -1 : 0);
    return 0;
}

int upload(pelvar_fwr_t* m)
{
    // Copied under the lock so that a start posted meanwhile cannot change this upload's path.
    char path[dl_fwr::kPathField];
    {
        std::lock_guard<std::mutex> l(m->path_lock);
        std::memcpy(path, m->fwr_path, sizeof path);
    }
    // Generations 2 and 3 share the 55aa exchange, 2 with the file name check; 4 uses 5aa5; any
    // other is refused.
    switch (m->ra->gen) {
    case 2:
        return upload55aa(m, path, true);
    case 3:
        return upload55aa(m, path, false);
    case 4:
        return upload5aa5(m, path);
    default:
        return refuse(m, dl_reason::NotSupportedModel);
    }
}

int loop(dl_module_t* base)
{
    auto* m = static_cast<pelvar_fwr_t*>(base);
    int result = 0;
    // Keep-alive goes out whenever this index changes, e.g. 59999 ms gives 1 and 60000 ms gives 2,
    // so the first can come sooner than kAliveMs. It is checked only between passes, so an upload
    // delays it.
    int64_t period = dl_clock_ms() / dl_fwr::kAliveMs;
    while (!hnq_thread_stopping(m->thread)) {
        // A post signals the wake event and ends this sleep early.
        hnq_thread_sleep(m->thread, dl_fwr::kWakeWaitMs);
        hnq_msg_t msg;
        if (hnq_thread_get(m->thread, &msg, 0) == 0) {
            if (msg.type == kReqStart)
                result = upload(m);
            else if (msg.type == kReqStop)
                m->stop_req = 0; // the stop it carried has reached any upload before it
        }
        const int64_t now = dl_clock_ms() / dl_fwr::kAliveMs;
        if (now != period) {
            period = now;
            const bool is5aa5 = hnq_ra_framing(m->ra) == HNQ_FRAMING_5AA5;
            // A failed keep-alive ends the loop with -1, which moduleThread reports with
            // CB_PELVAR_DISCONNECT; otherwise the last upload's result is returned.
            if (!exchange(m, is5aa5 ? kCmdAlive5aa5 : kCmdAlive)) {
                result = -1;
                break;
            }
        }
    }
    return result;
}

// Guard, session type 3 (setup), loop, the reason set when the connect callback refuses, and the
// disconnect sent by a stop that gives up.
const dl_module_kind_t kFwrKind{kGuardFwr, 3, loop, dl_reason::NotifyConnectFailed, true};

pelvar_fwr_t* check(void* handle)
{
    return static_cast<pelvar_fwr_t*>(dl_module_check(handle, kGuardFwr));
}

} // namespace

std::string dl_fwr_version_text(const char* path)
{
    if (!path)
        return {};
    const std::string name = fileName(path);
    // "/fw/RB_v1-2.0.fwr": the last "-" leaves "2.0.fwr", then ".fwr" is cut to give "2.0".
    const size_t sep = name.find_last_of("#-_");
    if (sep == std::string::npos)
        return {};
    std::string version = name.substr(sep + 1);
    const size_t ext = version.find(".fwr");
    if (ext != std::string::npos)
        version.erase(ext);
    return version;
}

extern "C" {

PELVAR_API void* pelvar_fwr_new(int clientId)
{
    // A client id of 0 is replaced by the current time in dl_module_init; null when the record
    // cannot be made.
    return dl_module_create<pelvar_fwr_t>(&kFwrKind, static_cast<uint32_t>(clientId));
}

PELVAR_API int pelvar_fwr_connect(void* handle)
{
    pelvar_fwr_t* m = check(handle);
    if (!m)
        return -1;
    // dl_module_start refuses while a worker runs or is alive, so a reconnect stops the old one
    // first. If that stop gives up, the start below can fail.
    if (m->connected) {
        dl_module_stop(m, dl_fwr::kDisconnectWaitMs);
        m->connected = 0;
    }
    // A stop asked while no upload ran must not end the first upload of this connection.
    m->stop_req = 0;
    if (dl_module_start(m) != 0)
        return -1;
    m->connected = 1;
    return 0;
}

PELVAR_API int pelvar_fwr_start(void* handle, const char* path)
{
    pelvar_fwr_t* m = check(handle);
    if (!m || !path)
        return -1;
    {
        std::lock_guard<std::mutex> l(m->path_lock);
        // Only the path is stored here, and the worker reads it when it takes the request, so two
        // quick starts both upload the later path.
        dl_copy_text(m->fwr_path, sizeof m->fwr_path, path);
    }
    hnq_msg_t msg{};
    msg.type = kReqStart;
    return dl_module_post(m, &msg);
}

PELVAR_API int pelvar_fwr_stop(void* handle)
{
    pelvar_fwr_t* m = check(handle);
    if (!m)
        return -1;
    // Set at once so that an upload in progress sees it at its next progress step.
    m->stop_req = 1;
    hnq_msg_t msg{};
    msg.type = kReqStop;
    // The post's result is ignored. When no worker runs, stop_req stays 1 until the next connect
    // clears it.
    dl_module_post(m, &msg);
    return 0;
}

PELVAR_API int pelvar_fwr_disconnect(void* handle)
{
    pelvar_fwr_t* m = check(handle);
    if (!m)
        return -1;
    // A stop that gives up on the thread sends CB_PELVAR_DISCONNECT -1 itself; the finish command
    // a generation-2 device would get then cannot go out, its socket being shut down already.
    const int result = dl_module_stop(m, dl_fwr::kDisconnectWaitMs);
    // Cleared even when the stop gave up, so the next connect does not stop again.
    m->connected = 0;
    return result;
}

PELVAR_API int pelvar_fwr_delete(void* handle)
{
    pelvar_fwr_t* m = check(handle);
    if (!m)
        return -1;
    // The guard is cleared first, so later calls with this handle fail check; the record lives on
    // while a worker that was given up on still runs.
    dl_module_delete(m);
    return 0;
}

} // extern "C"
