#pragma once

#include "media/CellInfo.h"

#include <string>

class ISite;

// The record of one cell of a video-wall frame. The frame owns its 64 records (their addresses
// stay fixed while any site lives) and hands the list with its cell-table lock to every site it
// opens; the sites route each channel's frames by the routing fields.
//
// The routing fields (channel, screenId, channelName, siteName, site, siteId) are written on the
// GUI thread and read by the sites' routing threads: every writer holds the cell-table lock, and
// routing reads them under it. The colour and PTZ values of the base are atomic.
struct CELLINFO : CELLDECODEINFO
{
    explicit CELLINFO(int screen = 0) : screenId(screen) {}

    int channel = -1;        // channel within the site, 0-based; -1 = empty cell
    int screenId = 0;        // screen-manager cell this record draws into
    std::string channelName; // channel caption
    std::string siteName;    // site caption
    ISite* site = nullptr;   // open site feeding the cell, not owned
    int siteId = -1;         // site row id (low 32 bits)
    int channelId = -1;      // channel row id, for storing colour values
    int stream = 0;          // 0 automatic, 1 main, 2 sub
    bool ptzMode = false;    // the pointer steers the camera
    bool ptzEnabled = true;  // PTZ allowed by the device's PTZ mask
    bool ptzCapable = false; // PTZ reported by the device's PTZ mask

    // Empties the cell; the site caption and the screen number stay. The caller holds the
    // cell-table lock.
    void reset()
    {
        channel = -1;
        siteId = -1;
        channelId = -1;
        channelName.clear();
        site = nullptr;
        brightness = 50;
        contrast = 50;
        hue = 50;
        saturation = 50;
        deinterlace = 0;
        stream = 0;
        ptzMode = false;
        ptzEnabled = true;
        ptzCapable = false;
        ptz = 0;
        ptzFromStatus = 0;
    }
};
