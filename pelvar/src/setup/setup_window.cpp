#include "setup_window.h"

#include "pelvar_setup.h"

#include <X11/Xlib.h>

namespace {

// A bad window id from the caller or the module must not end the process (Xlib's default
// handler exits).
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

CSetupDisplay::CSetupDisplay()
{
    static const bool threads = XInitThreads() != 0;
    (void)threads;
    m_display = XOpenDisplay(nullptr);
}

CSetupDisplay::~CSetupDisplay()
{
    if (m_display)
        XCloseDisplay(static_cast<Display*>(m_display));
}

bool CSetupDisplay::clientSize(uintptr_t wnd, int* w, int* h)
{
    if (!m_display || !wnd)
        return false;
    XWindowAttributes a{};
    auto* d = static_cast<Display*>(m_display);
    const auto previous = XSetErrorHandler(ignoreErrors);
    const Status got = XGetWindowAttributes(d, static_cast<Window>(wnd), &a);
    XSync(d, False);
    XSetErrorHandler(previous);
    if (!got)
        return false;
    *w = a.width;
    *h = a.height;
    return true;
}

bool CSetupDisplay::place(uintptr_t child, uintptr_t parent, const dl_setup_place_t& at)
{
    if (!m_display || !child || !parent)
        return false;
    auto* d = static_cast<Display*>(m_display);
    // Errors of this connection are delivered at the XSync, while this handler is set.
    const auto previous = XSetErrorHandler(ignoreErrors);
    XReparentWindow(d, static_cast<Window>(child), static_cast<Window>(parent), at.x, at.y);
    XMoveResizeWindow(d, static_cast<Window>(child), at.x, at.y,
                      static_cast<unsigned>(at.w > 0 ? at.w : 1),
                      static_cast<unsigned>(at.h > 0 ? at.h : 1));
    XMapRaised(d, static_cast<Window>(child));
    XSync(d, False);
    XSetErrorHandler(previous);
    return true;
}
