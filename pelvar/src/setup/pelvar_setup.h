#pragma once

// Remote setup module: fetches a recorder's setup files and shows its setup module inside the
// caller's window, or prepares the recorder's setup program for pelvar_setup_run.

#include "frame/dl_module.h"
#include "setup_limits.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct dl_setup_entries_t
{
    intptr_t (*create)();
    void (*destroy)(intptr_t);
    int (*set_login)(intptr_t, const char* host, int port, const char* user, const char* pwd);
    int (*set_cfg)(intptr_t, const char* conf, const char* model, int ntsc, int, int);
    int (*set_lang)(intptr_t, const char* lang);
    uintptr_t (*get_wnd)(intptr_t);
    int (*do_modal)(intptr_t, uintptr_t parent, int x, int y, int w, int h);
    void (*exit)(intptr_t);
};

struct pelvar_setup_t : dl_module_t
{
    char rs_path[setup_limits::kSetupText] = {};
    char conf_path[setup_limits::kSetupText] = {};
    char img_path[setup_limits::kSetupText] = {};
    char log_path[setup_limits::kSetupText] = {};
    char dll_path[setup_limits::kSetupText] = {};
    char lang[setup_limits::kSetupText] = {};
    char dll_dir[setup_limits::kSetupText] = {};
    uintptr_t parent_wnd = 0;
    int32_t x = -1, y = -1, w = 0, h = 0;
    // The loaded module, its instance and entry points: written by the worker, read by the
    // disconnect and delete exports on the caller's thread; all guarded by inst_lock, which is
    // also held while "Exit" runs so that the worker cannot "Delete" the instance under it.
    std::mutex inst_lock;
    void* module = nullptr;
    uintptr_t module_wnd = 0;
    intptr_t instance = 0;
    dl_setup_entries_t fn = {};
    std::atomic<int64_t> shown_at{0}; // steady-clock ms when the dialog was shown; 0 before
};

// Placement of the module's dialog in its parent. In: the caller's x, y, w, h, the parent's and
// the dialog's client sizes. Out: where the dialog goes and its size.
struct dl_setup_place_t
{
    int x, y, w, h;
};
dl_setup_place_t dl_setup_placement(int x, int y, int w, int h, int parentW, int parentH,
                                    int dialogW, int dialogH);

// A device text made fit for a local file name: no "/", "\", ".." or control characters.
std::string dl_setup_local_text(const char* text);

// The standard CRC-32 of a file and its size; false when it cannot be read or is empty.
bool dl_setup_file_crc(const char* path, uint32_t* crc, uint32_t* size);
