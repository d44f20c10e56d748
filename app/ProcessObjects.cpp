/*
 * Defines the process-wide event-list mutex and the layout icon paths declared in the header, both
 * as namespace-scope objects.
 */
#include "app/ProcessObjects.h"

std::mutex g_eventListLock;

// Qt resource paths in the header's order of cell counts, so index i is the icon of the i-th
// layout.
const char* const kLayoutIcons[kLayoutIconCount] = {
    ":/Kelvo/images/icon_1screen.png",  ":/Kelvo/images/icon_4screen.png",
    ":/Kelvo/images/icon_8screen.png",  ":/Kelvo/images/icon_9screen.png",
    ":/Kelvo/images/icon_10screen.png", ":/Kelvo/images/icon_13screen.png",
    ":/Kelvo/images/icon_16screen.png", ":/Kelvo/images/icon_25screen.png",
    ":/Kelvo/images/icon_30screen.png", ":/Kelvo/images/icon_32screen.png",
    ":/Kelvo/images/icon_36screen.png", ":/Kelvo/images/icon_49screen.png",
    ":/Kelvo/images/icon_64screen.png"};
