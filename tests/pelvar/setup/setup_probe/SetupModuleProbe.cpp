// A recorder's setup module as the tests need it: every call is appended as one line to the file
// named by SETUP_PROBE_LOG; its dialog is a plain X11 window that "DoModal" keeps until "Exit".
// SETUP_PROBE_NEW_ZERO=1 makes "New" fail; SETUP_PROBE_SIZE="WxH" sizes the dialog.

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

// g_lock serialises the log appends as well as the exit handshake between DoModal and Exit.
std::mutex g_lock;
std::condition_variable g_exit;
bool g_exitAsked = false; // guarded by g_lock
// Set by GetWndHandle and released by Delete; DoModal reports placement only while both are set.
Display* g_display = nullptr;
Window g_window = 0;

void logLine(const std::string& line)
{
    const char* path = std::getenv("SETUP_PROBE_LOG");
    if (!path)
        return;
    std::lock_guard<std::mutex> l(g_lock);
    // The file is opened and closed for each line, so every call's line is on disk before DoModal
    // starts waiting.
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string text(const char* s)
{
    // A null string is logged as "(null)", so each argument still fills one field of the line.
    return s ? s : "(null)";
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) intptr_t New()
{
    logLine("New");
    const char* zero = std::getenv("SETUP_PROBE_NEW_ZERO");
    // Returns 0 only when SETUP_PROBE_NEW_ZERO starts with '1'; otherwise it returns a fixed
    // nonzero handle.
    return zero && *zero == '1' ? 0 : 0x1234;
}

__attribute__((visibility("default"))) void Delete(intptr_t instance)
{
    logLine("Delete " + std::to_string(instance));
    if (g_display) {
        if (g_window)
            XDestroyWindow(g_display, g_window);
        XCloseDisplay(g_display);
        g_display = nullptr;
        g_window = 0;
    }
}

__attribute__((visibility("default"))) int SetLogin(intptr_t, const char* host, int port,
                                                    const char* user, const char* password)
{
    logLine("SetLogin " + text(host) + " " + std::to_string(port) + " " + text(user) + " " +
            text(password));
    return 0;
}

__attribute__((visibility("default"))) int SetCfg(intptr_t, const char* conf, const char* model,
                                                  int ntsc, int a, int b)
{
    logLine("SetCfg " + text(conf) + " " + text(model) + " " + std::to_string(ntsc) + " " +
            std::to_string(a) + " " + std::to_string(b));
    return 0;
}

__attribute__((visibility("default"))) int SetLang(intptr_t, const char* lang)
{
    logLine("SetLang " + text(lang));
    return 0;
}

__attribute__((visibility("default"))) uintptr_t GetWndHandle(intptr_t)
{
    logLine("GetWndHandle");
    int w = 400, h = 300;
    if (const char* size = std::getenv("SETUP_PROBE_SIZE"))
        std::sscanf(size, "%dx%d", &w, &h);
    // Enables Xlib use from more than one thread; it has to come before the display is opened.
    XInitThreads();
    g_display = XOpenDisplay(nullptr);
    if (!g_display)
        return 0;
    g_window = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 0, 0,
                                   static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0, 0);
    // XSync makes the server create the window before its id is returned, so the id is valid when
    // the caller uses it.
    XSync(g_display, False);
    return g_window;
}

__attribute__((visibility("default"))) int DoModal(intptr_t, uintptr_t parent, int x, int y, int w,
                                                   int h)
{
    std::string line = "DoModal " + std::to_string(parent) + " " + std::to_string(x) + " " +
                       std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h);
    if (g_display && g_window) {
        // Where the library put the dialog, as the server sees it.
        Window root = 0, dad = 0, *kids = nullptr;
        unsigned n = 0;
        // XQueryTree returns the current parent, which is compared with the handle passed in to
        // log whether the dialog sits inside it.
        XQueryTree(g_display, g_window, &root, &dad, &kids, &n);
        if (kids)
            XFree(kids);
        XWindowAttributes a{};
        XGetWindowAttributes(g_display, g_window, &a);
        line += " placed " + std::to_string(a.x) + " " + std::to_string(a.y) + " " +
                std::to_string(a.width) + " " + std::to_string(a.height) + " parent " +
                std::to_string(dad == parent ? 1 : 0);
    }
    logLine(line);
    std::unique_lock<std::mutex> l(g_lock);
    // Waits until Exit sets the flag or 120 seconds pass; the predicate also covers an Exit that
    // came first and spurious wakeups. Clearing the flag afterwards makes the next DoModal wait
    // again, and 7 is returned either way.
    g_exit.wait_for(l, std::chrono::seconds(120), [] { return g_exitAsked; });
    g_exitAsked = false;
    return 7;
}

#ifndef PROBE_WITHOUT_EXIT
// Left out when PROBE_WITHOUT_EXIT is defined, so a module lacking Exit can be built from the same
// source; the flag is set under g_lock so a waiting DoModal cannot miss it.
__attribute__((visibility("default"))) void Exit(intptr_t)
{
    logLine("Exit");
    std::lock_guard<std::mutex> l(g_lock);
    g_exitAsked = true;
    g_exit.notify_all();
}
#endif

} // extern "C"
