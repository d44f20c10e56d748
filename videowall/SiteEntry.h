#pragma once

#include "sites/ISite.h"

#include <memory>

// One open site object of a frame's site list, with the record it was opened with.
struct SITEENTRY
{
    std::unique_ptr<ISite> site;
    OPENSITEPARAM param;
    int modelGroup = 0; // 0 Harlo, 1 Pinetron, 2 Hikvision, 3 TVT, 4 Zubra
};

// An alarmed cell of the event popup.
struct EVENTPOPUPITEM
{
    int siteId = -1;
    int channel = -1;
    int screen = -1;
};
