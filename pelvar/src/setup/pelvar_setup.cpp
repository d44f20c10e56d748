// Remote setup module: login with a "setup" session, the setup right, the cached fetch of the
// recorder's setup files, the unpacking of its setup archive, and the module or program run.

#include "pelvar_setup.h"

#include "common/dl_common.h"
#include "common/dl_reason.h"
#include "setup_caps.h"
#include "setup_sign.h"
#include "setup_unpack.h"
#include "setup_window.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn in spawnDetached, so the started program gets this process's environment.
extern char** environ;

namespace {

using namespace setup_limits;

// Reason codes this module sets on the handle through fail or directly. Each names the step that
// failed, and some carry a path as text or a device code as number.
enum : int {
    kReasonDeviceCode = 47,
    kReasonNotSupported = 71,
    kReasonNoWnd = 82,
    kReasonStartRefused = 86,
    kReasonLoad = 87,
    kReasonNoNew = 88,
    kReasonNoDelete = 89,
    kReasonNoSetLogin = 90,
    kReasonNoDoModal = 92,
    kReasonNoExit = 93,
    kReasonNoGetWnd = 94,
    kReasonNewFailed = 95,
    kReasonNoSetCfg = 96,
    kReasonNoSetLang = 97,
    kReasonNoDllPath = 98,
    kReasonDllMissing = 99,
    kReasonCreateFailed = 100,
    kReasonNoSetupRight = 101,
};

// Declared ahead so that kSetupKind can name it as the worker body.
int setupLoop(dl_module_t* base);

// Binds handles made by pelvar_setup_new to guard kGuardSetup and to setupLoop. check uses the
// same guard to accept a handle.
const dl_module_kind_t kSetupKind{kGuardSetup, 3, setupLoop, dl_reason::NotifyConnectFailed, true};

// Every export that takes a handle goes through here and returns its error value when this yields
// null.
pelvar_setup_t* check(void* handle)
{
    return static_cast<pelvar_setup_t*>(dl_module_check(handle, kGuardSetup));
}

// Taken from the steady clock so wall-clock changes cannot affect it. The code here only compares
// shown_at with 0.
int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The low 32 bits of an address, used only to make local file names unique to a handle and its
// session. For example, 0x7f0012345678 gives 12345678 in the names.
uint32_t low32(const void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

// Records the reason on the handle, with an optional text (usually a path) and number.
void fail(pelvar_setup_t* s, int reason, const char* text = nullptr, int num = 0)
{
    dl_module_set_reason(s, reason, text, num);
}

// The folder of fetched files: the caller's, else the home folder.
std::string folderOf(const pelvar_setup_t* s, bool homeOnly)
{
    // Generations 2 and 3 pass homeOnly and so ignore the folder set by pelvar_setup_set_dll_path.
    if (!homeOnly && s->dll_dir[0])
        return s->dll_dir;
    char home[dl_limits::kTextField];
    dl_home_folder(home);
    return home;
}

// The printf attribute lets the compiler check each call's arguments against the format.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char buf[1024];
    // vsnprintf returns the full length even when it truncates, so the copy is capped at 1023
    // characters. For example, n = 1500 keeps 1023 characters, and a negative n gives an empty
    // string.
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return n < 0 ? std::string() : std::string(buf, std::min<size_t>(size_t(n), sizeof buf - 1));
}

// Downloads a device file over the local name through its ".tmp" twin. -1 with the session's
// reason taken into the handle.
int download(pelvar_setup_t* s, const char* remote, const std::string& local)
{
    // Writing to the twin first means a failed transfer never leaves a partial file under the
    // final name. fetchGen2 would reuse such a file, since it checks only whether the file exists.
    const std::string tmp = local + ".tmp";
    if (hnq_ra_get_file(s->ra, remote, tmp.c_str()) < 0) {
        dl_delete_file(tmp.c_str());
        dl_module_take_session_reason(s);
        return -1;
    }
    dl_move_file(tmp.c_str(), local.c_str());
    return 0;
}

// Fetches a device file unless the local copy named by its size and CRC-32 still matches.
template <class NameFn>
int fetchCached(pelvar_setup_t* s, const char* remote, NameFn name, std::string* local)
{
    // Asks the device for size and CRC first and derives the local name from them, so a changed
    // remote file gets a new local name.
    uint32_t size = 0, crc = 0;
    if (hnq_ra_file_info(s->ra, remote, &size, &crc) != 0) {
        dl_module_take_session_reason(s);
        return -1;
    }
    *local = name(crc, size);
    uint32_t haveSize = 0, haveCrc = 0;
    // The copy is reused only when it reads back (never an empty file) and both size and CRC
    // match. Any mismatch downloads again over that same name.
    if (dl_setup_file_crc(local->c_str(), &haveCrc, &haveSize) && haveSize == size &&
        haveCrc == crc)
        return 0;
    return download(s, remote, *local);
}

// Truncation to kSetupText is up to dl_copy_text.
void store(char* field, const std::string& value)
{
    dl_copy_text(field, kSetupText, value.c_str());
}

// On a failed send or a failed receive, the session's reason moves to the handle. On success the
// answer is read through hnq_ra_payload and rx_len.
bool sendAndReceive(pelvar_setup_t* s, hnq_framing_t framing, uint16_t cmd, const void* payload,
                    uint32_t len)
{
    if (hnq_ra_send_as(s->ra, framing, cmd, payload, len) < 0 || !hnq_ra_recv_as(s->ra, framing)) {
        dl_module_take_session_reason(s);
        return false;
    }
    return true;
}

// Reads 4 bytes: big-endian for 0x5AA5, little-endian otherwise. Bytes 01 02 03 04 give 0x01020304
// or 0x04030201. Callers check rx_len >= 4 first.
uint32_t word(hnq_framing_t f, const uint8_t* p)
{
    if (f == HNQ_FRAMING_5AA5)
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Order: capability query with a zeroed 4-byte payload, then start (its answer word must be 0),
// then module archive, conf and png. Any failure stops at once with the reason set.
int fetch5aa5(pelvar_setup_t* s)
{
    const hnq_framing_t f = HNQ_FRAMING_5AA5;
    const uint8_t zero[4] = {};
    if (!sendAndReceive(s, f, kCmdCaps, zero, 4))
        return -1;
    dl_setup_caps_t caps;
    if (const int bad = dl_setup_read_caps(hnq_ra_payload(s->ra), s->ra->rx_len, &caps)) {
        fail(s, bad);
        return -1;
    }
    // References into caps, which lives until the function returns.
    const std::string& dll = caps.dll;
    const std::string& conf = caps.conf;
    const std::string& img = caps.img;
    const std::string& log = caps.log;
    if (!sendAndReceive(s, f, kCmdStart, nullptr, 0))
        return -1;
    // An answer shorter than 4 bytes counts as a refusal, the same as a nonzero word.
    if (s->ra->rx_len < 4 || word(f, hnq_ra_payload(s->ra)) != 0) {
        fail(s, kReasonStartRefused);
        return -1;
    }
    const std::string folder = folderOf(s, false);
    const std::string model = dl_setup_local_text(s->ra->model);
    dl_make_folder(folder.c_str());
    // With a module path from the caller, nothing is fetched or unpacked, and rs_path simply
    // repeats that path.
    if (s->dll_path[0]) {
        store(s->rs_path, s->dll_path);
    } else {
        std::string archive;
        auto name = [&](uint32_t crc, uint32_t size) {
            // For example, folder /h, model X, CRC 0x1a2b3c4d and size 0x100 give
            // /h/rs.win32#X#1a2b3c4d#00000100.7z.
            return format("%s/rs.win32#%s#%08x#%08x.7z", folder.c_str(), model.c_str(), crc, size);
        };
        if (fetchCached(s, dll.c_str(), name, &archive) != 0)
            return -1;
        store(s->rs_path, archive);
        // The tool's report goes to standard output; a bad archive shows when the program runs.
        dl_setup_unpack(archive.c_str(), folder.c_str(), stdout);
        std::fflush(stdout);
    }
    std::string local;
    // The conf and png names carry only the CRC. The same local string is reused for both fetches.
    auto confName = [&](uint32_t crc, uint32_t) {
        return format("%s/%s#%08x.conf", folder.c_str(), model.c_str(), crc);
    };
    if (fetchCached(s, conf.c_str(), confName, &local) != 0)
        return -1;
    store(s->conf_path, local);
    auto imgName = [&](uint32_t crc, uint32_t) {
        return format("%s/%s#%08x.png", folder.c_str(), model.c_str(), crc);
    };
    if (fetchCached(s, img.c_str(), imgName, &local) != 0)
        return -1;
    store(s->img_path, local);
    // The log entry is kept as the device named it; no file is fetched for it.
    store(s->log_path, log);
    return 0;
}

// Asks whether the older device allows a setup now; 0, or the device's code (reason 47).
int askRefusal(pelvar_setup_t* s)
{
    // An answer shorter than 4 bytes counts as allowed. The returned code is whatever the device
    // sent, so callers only test it against 0.
    if (!sendAndReceive(s, HNQ_FRAMING_55AA, kCmdRefusal, nullptr, 0))
        return -1;
    if (s->ra->rx_len >= 4) {
        const auto code = static_cast<int32_t>(word(HNQ_FRAMING_55AA, hnq_ra_payload(s->ra)));
        if (code != 0) {
            fail(s, kReasonDeviceCode, nullptr, code);
            return code;
        }
    }
    return 0;
}

// Asks the refusal question, then the module version, fetches the module and the channel-count
// conf, and, for the first variant, the optional .dev file.
int fetchGen2(pelvar_setup_t* s)
{
    if (const int refused = askRefusal(s); refused != 0)
        return refused;
    if (!sendAndReceive(s, HNQ_FRAMING_55AA, kCmdModuleVersion, nullptr, 0))
        return -1;
    // Holds at most four characters of the answer, so atoi sees at most four digits. A non-numeric
    // answer gives version 0.
    char digits[5] = {};
    dl_copy_wire_text(digits, sizeof digits, hnq_ra_payload(s->ra), s->ra->rx_len);
    const int version = std::atoi(digits);
    const std::string home = folderOf(s, true);
    const std::string model = dl_setup_local_text(s->ra->model);
    const std::string oem = dl_setup_local_text(s->ra->oem_text);
    if (s->dll_path[0]) {
        store(s->rs_path, s->dll_path);
    } else {
        // For example, version 123 asks for /dvr/rs_rb04_0123.dll. The local copy is reused
        // whenever a file of that name exists.
        const std::string remote = format("/dvr/rs_rb%02d_%04d.dll", 4, version);
        const std::string local =
            format("%s/rs#%s#%s#%04d.dll", home.c_str(), model.c_str(), oem.c_str(), version);
        if (!dl_file_exists(local.c_str()) && download(s, remote.c_str(), local) != 0)
            return -1;
        store(s->rs_path, local);
    }
    static const char* const kVariants[] = {"HN-RB", "VKM0-RB", "VKM1-RB"};
    const int variant = s->ra->sub_model;
    // Only sub_model 1 to 3 selects a prefix. For example, sub_model 2 with num_cam 8 asks for
    // /dvr/VKM0-RB08.conf.
    if (variant < 1 || variant > 3) {
        fail(s, kReasonNotSupported);
        return -1;
    }
    const char* prefix = kVariants[variant - 1];
    const int cams = s->ra->num_cam;
    const std::string remote = format("/dvr/%s%02d.conf", prefix, cams);
    // Carries both addresses so that handles fetching the same remote conf each get their own
    // copy, which endModule later deletes.
    const std::string local =
        format("%s/%s%02d.%08x.%08x.conf", home.c_str(), prefix, cams, low32(s), low32(s->ra));
    if (download(s, remote.c_str(), local) != 0)
        return -1;
    store(s->conf_path, local);
    if (variant == 1) {
        // The ".dev" file is optional: older devices do not have it.
        const std::string dev = format("/dvr/%s%02d.dev", prefix, cams);
        const std::string devLocal =
            format("%s/%s%02d.%08x.%08x.dev", home.c_str(), prefix, cams, low32(s), low32(s->ra));
        const std::string tmp = devLocal + ".tmp";
        if (hnq_ra_get_file(s->ra, dev.c_str(), tmp.c_str()) >= 0)
            dl_move_file(tmp.c_str(), devLocal.c_str());
        else
            dl_delete_file(tmp.c_str());
    }
    return 0;
}

// Same refusal question, then the module cached by CRC and size. The conf is fetched only when
// sub_model is 0; otherwise conf_path keeps whatever it held.
int fetchGen3(pelvar_setup_t* s)
{
    if (const int refused = askRefusal(s); refused != 0)
        return refused;
    const std::string home = folderOf(s, true);
    const std::string model = dl_setup_local_text(s->ra->model);
    const std::string oem = dl_setup_local_text(s->ra->oem_text);
    if (s->dll_path[0]) {
        store(s->rs_path, s->dll_path);
    } else {
        std::string local;
        auto name = [&](uint32_t crc, uint32_t size) {
            return format("%s/rs#%s-%s#%08x#%08x.dll", home.c_str(), oem.c_str(), model.c_str(),
                          crc, size);
        };
        if (fetchCached(s, "/dvr/rs.dll", name, &local) != 0)
            return -1;
        store(s->rs_path, local);
    }
    if (s->ra->sub_model == 0) {
        const int cams = s->ra->num_cam;
        // The remote name keeps the device's own OEM text; only local names are cleaned.
        const std::string remote = format("/dvr/%s-ZOVR%02d.conf", s->ra->oem_text, cams);
        const std::string local = format("%s/%s-ZOVR%02d.%08x.%08x.conf", home.c_str(), oem.c_str(),
                                         cams, low32(s), low32(s->ra));
        if (download(s, remote.c_str(), local) != 0)
            return -1;
        store(s->conf_path, local);
    }
    return 0;
}

// Modules loaded from a descriptor's name ("/proc/self/fd/N") and that descriptor. The loader
// knows a module by its name: while a module stays loaded, its descriptor stays open, so that
// its number, and so its name, cannot come back for another file.
std::mutex g_fdLock;
std::map<void*, int> g_moduleFds; // guarded by g_fdLock

// Opens the module: a downloaded one only when its signature holds, read from the very file that
// is then loaded; the caller's own as given.
void* openModule(const char* path, bool downloaded)
{
    // The caller's own module is loaded by its path, without a signature check.
    if (!downloaded)
        return dlopen(path, RTLD_NOW | RTLD_LOCAL);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void* module = nullptr;
    // The signature is checked on the open descriptor, and the library is loaded through that
    // descriptor's name, so no file swapped in under the path can get in between.
    if (dl_setup_verify_fd(fd, nullptr) == 0)
        module = dlopen(format("/proc/self/fd/%d", fd).c_str(), RTLD_NOW | RTLD_LOCAL);
    std::lock_guard<std::mutex> l(g_fdLock);
    // The same file already loaded comes back under its first name.
    if (module && g_moduleFds.emplace(module, fd).second)
        return module;
    ::close(fd);
    return module;
}

// Closes the module under g_fdLock, so openModule cannot register a descriptor between the dlclose
// and the check below.
void unloadModule(void* module)
{
    std::lock_guard<std::mutex> l(g_fdLock);
    const auto it = g_moduleFds.find(module);
    dlclose(module);
    if (it == g_moduleFds.end())
        return;
    const int fd = it->second;
    g_moduleFds.erase(it);
    // A module that cannot be unloaded keeps its descriptor (and name) for the process's life.
    if (void* still = dlopen(format("/proc/self/fd/%d", fd).c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(still);
        return;
    }
    ::close(fd);
}

// One export to look up: its symbol name, the reason set when it is missing, and the entry-point
// field it fills.
struct Entry
{
    const char* name;
    int reason;
    void** slot;
};

// Loads the module and looks up its entry points; on failure the reason is set, nothing stays
// loaded and false is returned.
bool loadModule(pelvar_setup_t* s, const char* path, bool downloaded, bool gen1,
                dl_setup_entries_t* fn, void** module)
{
    *module = openModule(path, downloaded);
    if (!*module) {
        fail(s, kReasonLoad, path);
        return false;
    }
    *fn = {};
    // Seven exports are needed by every generation. GetWndHandle is added only for generations
    // other than 1, so a generation-1 fn.get_wnd stays null; runModule calls it only outside
    // generation 1.
    std::vector<Entry> entries = {
        {"New", kReasonNoNew, reinterpret_cast<void**>(&fn->create)},
        {"Delete", kReasonNoDelete, reinterpret_cast<void**>(&fn->destroy)},
        {"SetLogin", kReasonNoSetLogin, reinterpret_cast<void**>(&fn->set_login)},
        {"SetCfg", kReasonNoSetCfg, reinterpret_cast<void**>(&fn->set_cfg)},
        {"DoModal", kReasonNoDoModal, reinterpret_cast<void**>(&fn->do_modal)},
        {"Exit", kReasonNoExit, reinterpret_cast<void**>(&fn->exit)},
        {"SetLang", kReasonNoSetLang, reinterpret_cast<void**>(&fn->set_lang)},
    };
    if (!gen1)
        entries.push_back(
            {"GetWndHandle", kReasonNoGetWnd, reinterpret_cast<void**>(&fn->get_wnd)});
    // The first missing export stops the lookup; its reason is set with the path and the module is
    // unloaded.
    for (const Entry& e : entries) {
        *e.slot = dlsym(*module, e.name);
        if (!*e.slot) {
            fail(s, e.reason, path);
            unloadModule(*module);
            *module = nullptr;
            return false;
        }
    }
    return true;
}

// Forgets the instance (deleting it) and unloads the module; the conf file goes as well unless
// the handle itself is going.
void endModule(pelvar_setup_t* s, bool dropConf = true)
{
    // The state is swapped out under inst_lock, so exitInstance on another thread either finishes
    // Exit first or finds no instance. Delete and unload then run outside the lock.
    intptr_t instance = 0;
    dl_setup_entries_t fn{};
    void* module = nullptr;
    {
        std::lock_guard<std::mutex> l(s->inst_lock);
        std::swap(instance, s->instance);
        std::swap(fn, s->fn);
        std::swap(module, s->module);
        s->module_wnd = 0;
    }
    if (instance && fn.destroy)
        fn.destroy(instance);
    if (dropConf && s->conf_path[0]) {
        dl_delete_file(s->conf_path);
        s->conf_path[0] = 0;
    }
    if (module)
        unloadModule(module);
}

int runModule(pelvar_setup_t* s, int gen)
{
    const bool gen1 = gen == 1;
    // Generation 1 always runs the caller's module. Other generations run rs_path, which fetchGen2
    // and fetchGen3 set to dll_path when the caller gave one, so equal strings mean nothing was
    // downloaded.
    const char* path = gen1 ? s->dll_path : s->rs_path;
    // The caller's own module is trusted as given; anything fetched must be signed.
    const bool downloaded = !gen1 && std::strcmp(s->rs_path, s->dll_path) != 0;
    dl_setup_entries_t fn{};
    void* module = nullptr;
    if (!loadModule(s, path, downloaded, gen1, &fn, &module))
        return -1;
    // A zero instance counts as a failed New; the module is then unloaded without anything being
    // published.
    const intptr_t instance = fn.create();
    if (!instance) {
        fail(s, gen1 ? kReasonCreateFailed : kReasonNewFailed, path);
        unloadModule(module);
        return -1;
    }
    {
        // Published under the lock only after New succeeded, so disconnect can call Exit on it
        // while do_modal blocks this thread.
        std::lock_guard<std::mutex> l(s->inst_lock);
        s->module = module;
        s->fn = fn;
        s->instance = instance;
    }
    hnq_ra_t* ra = s->ra;
    fn.set_login(instance, ra->host, ra->port, ra->user, ra->password);
    // Only generation 1 returns do_modal's result; other generations ignore it and return 0.
    int result = 0;
    if (gen1) {
        fn.set_lang(instance, s->lang);
        // Set just before the blocking do_modal. pelvar_setup_disconnect waits for it to become
        // nonzero before it sends Exit.
        s->shown_at = nowMs();
        result = fn.do_modal(instance, s->parent_wnd, s->x, s->y, s->w, s->h);
    } else {
        fn.set_cfg(instance, s->conf_path, ra->model, static_cast<int>(ra->ntsc), 0, 0);
        const uintptr_t wnd = fn.get_wnd(instance);
        {
            std::lock_guard<std::mutex> l(s->inst_lock);
            s->module_wnd = wnd;
        }
        CSetupDisplay display;
        int pw = 0, ph = 0, dw = 0, dh = 0;
        // The dialog is placed only when the display opened and both client sizes were read;
        // otherwise it stays where the module put it.
        if (display.ok() && display.clientSize(s->parent_wnd, &pw, &ph) &&
            display.clientSize(wnd, &dw, &dh))
            display.place(wnd, s->parent_wnd,
                          dl_setup_placement(s->x, s->y, s->w, s->h, pw, ph, dw, dh));
        s->shown_at = nowMs();
        fn.do_modal(instance, s->parent_wnd, 0, 0, 0, 0);
    }
    // Runs once do_modal returns, deleting the instance and the conf file and unloading the
    // module.
    endModule(s);
    return result;
}

// The worker body. The setup right is checked first, then the files are prepared for the device's
// framing and generation. Generation 1 fetches nothing and only checks that the caller's module
// file opens.
int setupLoop(dl_module_t* base)
{
    auto* s = static_cast<pelvar_setup_t*>(base);
    hnq_ra_t* ra = s->ra;
    if (!(ra->authority & kRightSetup)) {
        hnq_ra_close(ra);
        fail(s, kReasonNoSetupRight);
        return -1;
    }
    const bool newer = ra->proto_5aa5 != 0;
    const int gen = static_cast<int>(ra->gen);
    int result = 0;
    if (newer) {
        result = fetch5aa5(s);
    } else if (gen == 1) {
        if (!s->dll_path[0]) {
            fail(s, kReasonNoDllPath);
            result = -1;
        } else if (FILE* f = std::fopen(s->dll_path, "rb")) {
            std::fclose(f);
        } else {
            fail(s, kReasonDllMissing, s->dll_path);
            result = -1;
        }
    } else if (gen == 2) {
        result = fetchGen2(s);
    } else if (gen == 3) {
        result = fetchGen3(s);
    } else {
        fail(s, kReasonNotSupported);
        result = -1;
    }
    if (result != 0)
        return result;
    // Sent once every needed file is local and before the module runs.
    dl_module_notify(s, kNotifyFilesReady, 0);
    // The module logs in by itself; the session only looks logged in while it runs.
    hnq_ra_close(ra);
    ra->logged_in = 1;
    // Devices with 0x5AA5 framing get no module run; their files wait for pelvar_setup_run, so
    // logged_in is raised and cleared at once.
    if (!newer)
        result = runModule(s, gen);
    ra->logged_in = 0;
    return result;
}

// Asks a shown dialog to close.
void exitInstance(pelvar_setup_t* s)
{
    std::lock_guard<std::mutex> l(s->inst_lock);
    if (s->instance && s->fn.exit)
        s->fn.exit(s->instance);
}

// Starts the program from its already opened file, with the argument vector as is, and lets it
// run on: the exec goes through the descriptor's name, so the file checked is the file run, and a
// thread of its own reaps the program when it ends.
bool spawnDetached(int fd, const std::vector<std::string>& args)
{
    // The pointers point into args, which outlives the spawn call.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // POSIX_SPAWN_SETSID starts the program in a session of its own.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const std::string self = format("/proc/self/fd/%d", fd);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return false;
    try {
        std::thread([pid] {
            // Retries only when interrupted; it ends once the child is reaped or waitpid fails
            // otherwise.
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread: the program still runs; it is reaped with the process.
    }
    return true;
}

} // namespace

// w or h below 1 takes the dialog's size, and a negative x or y centres the box in the parent. A
// dialog smaller than the box is centred inside it. For example, x=y=-1, w=h=0, parent 800x600 and
// dialog 400x300 give 200,150,400,300; x=10, w=500 and dialog width 400 give x=60, w=400.
dl_setup_place_t dl_setup_placement(int x, int y, int w, int h, int parentW, int parentH,
                                    int dialogW, int dialogH)
{
    if (w < 1)
        w = dialogW;
    if (h < 1)
        h = dialogH;
    if (x < 0)
        x = (parentW - w) / 2;
    if (y < 0)
        y = (parentH - h) / 2;
    if (dialogW < w) {
        x += (w - dialogW) / 2;
        w = dialogW;
    }
    if (dialogH < h) {
        y += (h - dialogH) / 2;
        h = dialogH;
    }
    return {x, y, w, h};
}

// Control characters, DEL and both slashes are dropped first, then every "..". For example,
// "a/../b" becomes "a..b" and then "ab", and "a...." becomes "a".
std::string dl_setup_local_text(const char* text)
{
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            continue;
        out += static_cast<char>(c);
    }
    // Dropping ".." can join new dots into another; repeat until none is left.
    for (size_t at; (at = out.find("..")) != std::string::npos;)
        out.erase(at, 2);
    return out;
}

bool dl_setup_file_crc(const char* path, uint32_t* crc, uint32_t* size)
{
    // The reflected polynomial table of the standard CRC-32, built once on first use.
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    // Starts from all ones and inverts at the end, as the standard CRC-32 does.
    uint32_t c = 0xFFFFFFFFu;
    uint64_t total = 0;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < n; ++i)
            c = table[(c ^ buf[i]) & 0xFF] ^ (c >> 8);
        total += n;
    }
    const bool readOk = !std::ferror(f);
    std::fclose(f);
    // Empty files and files over 4 GiB report false, so fetchCached never reuses them.
    if (!readOk || total == 0 || total > 0xFFFFFFFFu)
        return false;
    *crc = ~c;
    *size = static_cast<uint32_t>(total);
    return true;
}

extern "C" {

PELVAR_API void* pelvar_setup_new(int clientId)
{
    return dl_module_create<pelvar_setup_t>(&kSetupKind, static_cast<uint32_t>(clientId));
}

// The defaults x=y=-1 and w=h=0 centre the dialog at its own size; see dl_setup_placement.
PELVAR_API int pelvar_setup_set_wnd(void* handle, uintptr_t parentWnd, int x, int y, int w, int h)
{
    pelvar_setup_t* s = check(handle);
    if (!s)
        return -1;
    s->parent_wnd = parentWnd;
    s->x = x;
    s->y = y;
    s->w = w;
    s->h = h;
    return 0;
}

// Required for generation 1. For later generations it replaces the fetched module, which is then
// loaded without a signature check.
PELVAR_API int pelvar_setup_set_dll(void* handle, const char* path)
{
    pelvar_setup_t* s = check(handle);
    if (!s)
        return -1;
    dl_copy_text(s->dll_path, kSetupText, path);
    return 0;
}

PELVAR_API int pelvar_setup_set_lang(void* handle, const char* text)
{
    pelvar_setup_t* s = check(handle);
    if (!s)
        return -1;
    dl_copy_text(s->lang, kSetupText, text);
    return 0;
}

// A null folder is refused. The folder is created here and used only for 0x5AA5 files and by
// pelvar_setup_run.
PELVAR_API int pelvar_setup_set_dll_path(void* handle, const char* folder)
{
    pelvar_setup_t* s = check(handle);
    if (!s || !folder)
        return -1;
    dl_make_folder(folder);
    dl_copy_text(s->dll_dir, kSetupText, folder);
    return 0;
}

// A parent window is required before the worker starts. shown_at is reset so that disconnect waits
// for this run's dialog.
PELVAR_API int pelvar_setup_connect(void* handle)
{
    pelvar_setup_t* s = check(handle);
    if (!s)
        return -1;
    if (!s->parent_wnd) {
        s->reason = kReasonNoWnd;
        s->reason_text[0] = 0;
        s->reason_num = 0;
        return -1;
    }
    s->shown_at = 0;
    return dl_module_start(s);
}

// Returns 1 on any failure and 0 once started, unlike the other exports. conf_path and img_path
// are set only by the 0x5AA5 fetch, and the port must be 0 to 65534.
PELVAR_API int pelvar_setup_run(void* handle)
{
    pelvar_setup_t* s = check(handle);
    if (!s)
        return 1;
    const hnq_ra_t* ra = s->ra;
    if (!ra->host[0] || !ra->user[0] || !s->conf_path[0] || !s->img_path[0] || ra->port < 0 ||
        ra->port > 65534)
        return 1;
    const std::string program = folderOf(s, false) + "/" + kProgramName;
    // The program is opened once, its signature is checked on that descriptor, and it is spawned
    // from the same descriptor. The descriptor is closed afterwards in both outcomes.
    const int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || dl_setup_verify_fd(fd, nullptr) != 0) {
        if (fd >= 0)
            ::close(fd);
        s->reason = kReasonLoad;
        dl_copy_text(s->reason_text, sizeof s->reason_text, program.c_str());
        s->reason_num = 0;
        return 1;
    }
    // The recorder's program reads exactly these arguments, password included; they go to it as
    // a vector, never through a shell.
    const std::vector<std::string> args = {
        kProgramName, "-i",         ra->host, "-p",        std::to_string(ra->port),
        "-c",         s->conf_path, "-r",     s->img_path, ra->user,
        ra->password};
    const bool started = spawnDetached(fd, args);
    ::close(fd);
    return started ? 0 : 1;
}

PELVAR_API int pelvar_setup_disconnect(void* handle)
{
    pelvar_setup_t* s = check(handle);
    if (!s)
        return -1;
    // "Exit" must reach a dialog that exists: give a starting module time to show it.
    if (hnq_thread_running(s->thread) && s->shown_at == 0) {
        for (int i = 0; i < kShownWaitSteps && s->shown_at == 0 && hnq_thread_running(s->thread);
             ++i)
            std::this_thread::sleep_for(kShownWaitStep);
        std::this_thread::sleep_for(kShownWaitExtra);
    }
    exitInstance(s);
    // On success the worker is done and everything is ended. Otherwise the worker may still be
    // inside do_modal, so the module is not unloaded.
    const int result = dl_module_stop(s, kStopWaitMs);
    if (result == 0) {
        endModule(s);
    } else {
        // The worker still runs the module: only the instance is deleted, as asked.
        intptr_t instance = 0;
        void (*destroy)(intptr_t) = nullptr;
        {
            std::lock_guard<std::mutex> l(s->inst_lock);
            std::swap(instance, s->instance);
            destroy = s->fn.destroy;
        }
        if (instance && destroy)
            destroy(instance);
        if (s->conf_path[0]) {
            dl_delete_file(s->conf_path);
            s->conf_path[0] = 0;
        }
    }
    return result;
}

// Exit is sent first. If the worker stops in time the module ends, but the conf file stays;
// otherwise the module is left as it is before the handle is deleted.
PELVAR_API int pelvar_setup_delete(void* handle)
{
    pelvar_setup_t* s = check(handle);
    if (!s)
        return -1;
    exitInstance(s);
    if (dl_module_stop(s, dl_tunables().delete_wait_ms.load()) == 0)
        endModule(s, false);
    dl_module_delete(s);
    return 0;
}

// Always 0; the handle is not used.
PELVAR_API int pelvar_setup_get_qt_version(void* handle)
{
    (void)handle;
    return 0;
}

} // extern "C"
