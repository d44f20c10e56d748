#pragma once

// Tunables of the video wall, used by the frame and its tests alike.

#include <chrono>

namespace WallLimits {

using namespace std::chrono_literals;

constexpr int kCellCount = 64; // cell records of a frame, one per screen-manager cell

// The layouts a frame can show, by cell count.
constexpr int kLayoutCount = 13;
constexpr int kLayouts[kLayoutCount] = {1, 4, 8, 9, 10, 13, 16, 25, 30, 32, 36, 49, 64};

constexpr bool IsLayout(int cells)
{
    for (int layout : kLayouts) {
        if (layout == cells)
            return true;
    }
    return false;
}

constexpr auto kStatisticsInterval = 30000ms; // the sites' rate counters restart this often
constexpr auto kPtzInterval = 500ms;          // PTZ repeat and PTZ wheel timers
constexpr auto kGotoInterval = 1000ms;        // polling a site's time go-to request

constexpr auto kTimeGotoPause = 200ms; // a requested go-to waits this long before the sites

constexpr auto kTimetableClickLock = 2000ms; // the timetable ignores the pointer after a release

constexpr int kPlaySpeedNormal = 8; // speed index of normal forward play; 7 is the pause
constexpr int kPlayForward = 0;     // play direction of a frame without a focused site

constexpr int kPtzCommandNone = 65; // last PTZ command when none was sent

// Model groups of the site rows.
constexpr int kGroupHarlo = 0;
constexpr int kGroupPinetron = 1;
constexpr int kGroupHikvision = 2;
constexpr int kGroupTvt = 3;
constexpr int kGroupZubra = 4;

// Groups whose vendor libraries draw into per-cell windows instead of the frame's renderer.
constexpr bool IsVendorDrawn(int group)
{
    return group == kGroupHikvision || group == kGroupTvt;
}

// Favorites, tours, pointer and recording.
constexpr auto kFavoriteConnectDelay = 100ms; // a Hikvision favorite connects once its cells exist
constexpr int kSequenceSeconds = 10;          // tour step without a configuration
constexpr int kVendorGroup = 4;               // cells one vendor playback site plays at a time
constexpr double kPtzAxisCos = 0.38;          // pointer direction: within this of an axis
constexpr double kPtzDiagonalCos = 0.92;      // ... beyond this, the horizontal
constexpr int kPtzMaxSpeed = 5;               // repeat and wheel speeds grow up to this
constexpr int kPtzMenuSpeed = 4;              // every command in the PTZ menu mode
constexpr int kPtzMenu = 54;                  // "!Menu": the menu mode starts
constexpr int kPtzEscape = 55;                // "!Escape": the menu mode ends
constexpr int kPtzZoomIn = 32;
constexpr int kPtzZoomOut = 34;
constexpr int kWheelStepDelta = 8 * 15;   // wheel delta of one notch
constexpr int kMaxRecordNameTries = 1000; // numbered names tried before a recording gives up

} // namespace WallLimits
