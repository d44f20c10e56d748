/*
 * Maps pan-tilt-zoom command numbers to the text names recorders expect and tells which numbers
 * end a running action. The names sit in a process-wide table filled on first use under a
 * once-flag, so PtzCommandName can be called from any thread without a prior FillPtzCommandNames.
 */
#include "device/PtzCommandNames.h"

#include <array>
#include <mutex>

namespace {

// Filled once under the once-flag, read-only afterwards.
std::once_flag g_fillOnce;
// Slots 56..64 are never written and stay empty strings, so PtzCommandName returns an empty string
// for them just as it does for out-of-range numbers.
std::array<std::string, PTZ_COMMAND_COUNT> g_names;

void fill()
{
    // The diagonal stops reuse the texts of the plain left/right stops; recorders know no other.
    static const char* const kNames[] = {
        "Left",          "LeftStop",      "Right",          "RightStop",    "Up",
        "UpStop",        "Down",          "DownStop",       "LeftUp",       "LeftStop",
        "RightUp",       "RightStop",     "LeftDown",       "LeftDownStop", "RightDown",
        "RightDownStop", "PanLeftLimit",  "PanRightLimit",  "AutoPanOn",    "AutoPanOff",
        "TiltUpLimit",   "TiltDownLimit", "AutoTiltOn ",    "AutoTiltOff",  "SetPresetOn",
        "SetPresetOff",  "ClearPreset",   "AllClearPreset", "TourPresetOn", "TourPresetOff",
        "PatternRunOn",  "PatternRunOff", "ZoomIn",         "ZoomInStop",   "ZoomOut",
        "ZoomOutStop",   "FocusNear",     "FocusNearStop",  "FocusFar",     "FocusFarStop",
        "AutoFocusOn",   "AutoFocusOff",  "IrisOpen",       "IrisOpenStop", "IrisClose",
        "IrisCloseStop", "AutoIrisOn",    "AutoIrisOff",    "UserFunc1On",  "UserFunc1Off",
        "UserFunc2On",   "UserFunc2Off",  "UserFunc3On",    "UserFunc3Off", "!Menu",
        "!Escape",
    };
    // Ties the list to the enum: adding or removing a name without moving PTZ_ESCAPE stops the
    // build.
    static_assert(sizeof kNames / sizeof kNames[0] == PTZ_ESCAPE + 1, "one name per command");
    for (int i = 0; i <= PTZ_ESCAPE; ++i)
        g_names[static_cast<size_t>(i)] = kNames[i];
}

} // namespace

void FillPtzCommandNames()
{
    // Concurrent first callers block until fill has finished; later calls return at once.
    std::call_once(g_fillOnce, fill);
}

std::string PtzCommandName(int number)
{
    FillPtzCommandNames();
    // Example: -1 and 65 give an empty string; 60 passes this check and yields an empty slot.
    if (number < 0 || number >= PTZ_COMMAND_COUNT)
        return std::string();
    return g_names[static_cast<size_t>(number)];
}

bool IsPtzStopCommand(int number)
{
    switch (number) {
    case PTZ_LEFT_STOP:
    case PTZ_RIGHT_STOP:
    case PTZ_UP_STOP:
    case PTZ_DOWN_STOP:
    case PTZ_LEFT_UP_STOP:
    case PTZ_RIGHT_UP_STOP:
    case PTZ_LEFT_DOWN_STOP:
    case PTZ_RIGHT_DOWN_STOP:
    case PTZ_SET_PRESET_OFF:
    case PTZ_TOUR_PRESET_OFF:
    case PTZ_PATTERN_RUN_OFF:
    case PTZ_ZOOM_IN_STOP:
    case PTZ_ZOOM_OUT_STOP:
    case PTZ_FOCUS_NEAR_STOP:
    case PTZ_FOCUS_FAR_STOP:
    case PTZ_IRIS_OPEN_STOP:
    case PTZ_IRIS_CLOSE_STOP:
    case 57: // the stop of the panel's preset button, beyond the name table
        return true;
    default:
        return false;
    }
}
