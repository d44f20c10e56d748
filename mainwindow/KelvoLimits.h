#pragma once

#include <chrono>

// Tunables of the main window, shared by the code and its tests.
namespace kelvolimits {

using namespace std::chrono_literals;

constexpr auto kStartUpDelay = 500ms; // the start timer: threads and pollers start after it
constexpr auto kOneSecond = 1000ms;   // housekeeping of the play time, relays and audio
constexpr auto kOneMinute = 60000ms;  // timetable refresh of the play day
constexpr auto kStepRepeat = 100ms;   // playback steps while a step button is held
constexpr int kMinuteMs = 60000;      // report and shut-down periods are set in minutes

constexpr int kLiveMode = 0; // display frame modes
constexpr int kPlaybackMode = 1;

constexpr int kTextFieldSpare = 24; // pixels a text field needs beside its text (frame, padding)

constexpr int kColorStart = 50;   // colour sliders before any cell is focused
constexpr int kSpeedIndexMin = 0; // play speed index: -64x .. 64x, 7 paused
constexpr int kSpeedIndexMax = 14;
constexpr int kPTZNumberMin = 0; // preset and camera numbers typed on the PTZ page
constexpr int kPTZNumberMax = 255;

// Rights bits that open the bottom pages.
constexpr int kRightStatusView = 0x08;
constexpr int kRightSystemView = 0x10;
constexpr int kRightEventView = 0x20;

// Status rows: icons per grid row, most camera, relay and disk icons of a site's row.
constexpr int kStatusIconsPerRow = 8;
constexpr int kStatusCameraIcons = 32;
constexpr int kStatusRelayIcons = 16;
constexpr int kStatusDiskIcons = 16;

// Live lists: queued events beyond this many are dropped but for the newest kLiveEventsKept.
constexpr int kLiveEventBurst = 20;
constexpr int kLiveEventsKept = 2;

// Shortest alarm: the configuration dialog offers no less.
constexpr int kAlarmMinSeconds = 3;

// Wait of a device log search, in seconds.
constexpr int kLogSearchWaitSeconds = 999;
// The screen-mode chooser: its layouts in order, and the flags value (selectable, enabled)
// that enables an entry through the role below the user role.
constexpr int kScreenModes[] = {1, 4, 8, 9, 10, 13, 16, 25, 30, 32, 36, 49, 64};
constexpr int kAllCells = 64;
constexpr int kEntryEnabled = 33;
constexpr int kVendorPlaybackCells = 4;        // a Hikvision or TVT recorder plays back 4 at most
constexpr int kSpeedIndexNormal = 8;           // 1x on the speed slider
constexpr auto kAfterDialogDelay = 1000ms;     // T8, T9, T11: the refresh after a dialog or delete
constexpr auto kSecondDbBusyTimeout = 60000ms; // the dialog's own database connection
constexpr int kWebPortDefault = 80;

// Captures, prints, extra live tabs and floating live windows.
constexpr int kMaxFrames = 6;         // live, playback and four extra tabs or floating windows
constexpr int kExtraTabsFrom = 2;     // tabs 0 and 1 hold the live and playback frames
constexpr int kNewTabCells = 16;      // layout of a new live tab
constexpr int kFloatingCells = 16;    // cells of a new floating live window
constexpr int kLeftPanelStretch = 25; // the left panel's share of the row when shown
constexpr int kFloatingX = 100;       // where a floating live window opens
constexpr int kFloatingY = 100;
constexpr int kFloatingWidth = 920; // size of a new floating live window
constexpr int kFloatingHeight = 570;
constexpr int kFloatingMinWidth = 320; // least size of a floated tab's window
constexpr int kFloatingMinHeight = 240;
constexpr int kCaptureNameTries = 1000; // numbered names tried for captures of one second

// The keyboard's play speeds.
constexpr int kSpeedIndexPaused = 7;
constexpr int kSpeedCapPinetron = 11;   // 8x: the fastest a Pinetron recorder plays
constexpr int kSpeedCapOther = 13;      // 32x
constexpr int kPlayDirectionPaused = 4; // a frame's play direction while paused

} // namespace kelvolimits
