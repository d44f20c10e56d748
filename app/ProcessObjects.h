#pragma once

#include <mutex>

// Process-wide objects that outlive main (the configuration object is in Configuration.h).

// Guards the live event list: the event receiver appends to it, the main window takes events out.
extern std::mutex g_eventListLock;

// The icons of the layout buttons, one per layout of 1, 4, 8, 9, 10, 13, 16, 25, 30, 32, 36, 49
// and 64 cells.
constexpr int kLayoutIconCount = 13;
extern const char* const kLayoutIcons[kLayoutIconCount];
