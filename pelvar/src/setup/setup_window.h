#pragma once

// The setup module's dialog window inside the caller's window (X11 window ids), reached through
// a display connection of the calling thread's own.

#include <cstdint>

struct dl_setup_place_t;

class CSetupDisplay
{
public:
    CSetupDisplay();  // opens the default display; ok() tells whether it did
    ~CSetupDisplay(); // closes it
    CSetupDisplay(const CSetupDisplay&) = delete;
    CSetupDisplay& operator=(const CSetupDisplay&) = delete;

    bool ok() const { return m_display != nullptr; }
    // Client size of a window; false when it cannot be read.
    bool clientSize(uintptr_t wnd, int* w, int* h);
    // Makes child a child of parent, moves and sizes it and shows it.
    bool place(uintptr_t child, uintptr_t parent, const dl_setup_place_t& at);

private:
    void* m_display = nullptr;
};
