#pragma once

#include <string>

// Pan-tilt-zoom commands travel as numbers 0..64. An even number starts an action and the odd
// one after it ends it, except 16/17, 20/21 and 26/27, which are separate commands each.
enum PtzCommand {
    PTZ_LEFT = 0,
    PTZ_LEFT_STOP = 1,
    PTZ_RIGHT = 2,
    PTZ_RIGHT_STOP = 3,
    PTZ_UP = 4,
    PTZ_UP_STOP = 5,
    PTZ_DOWN = 6,
    PTZ_DOWN_STOP = 7,
    PTZ_LEFT_UP = 8,
    PTZ_LEFT_UP_STOP = 9,
    PTZ_RIGHT_UP = 10,
    PTZ_RIGHT_UP_STOP = 11,
    PTZ_LEFT_DOWN = 12,
    PTZ_LEFT_DOWN_STOP = 13,
    PTZ_RIGHT_DOWN = 14,
    PTZ_RIGHT_DOWN_STOP = 15,
    PTZ_PAN_LEFT_LIMIT = 16,
    PTZ_PAN_RIGHT_LIMIT = 17,
    PTZ_AUTO_PAN_ON = 18,
    PTZ_AUTO_PAN_OFF = 19,
    PTZ_TILT_UP_LIMIT = 20,
    PTZ_TILT_DOWN_LIMIT = 21,
    PTZ_AUTO_TILT_ON = 22,
    PTZ_AUTO_TILT_OFF = 23,
    PTZ_SET_PRESET_ON = 24,
    PTZ_SET_PRESET_OFF = 25,
    PTZ_CLEAR_PRESET = 26,
    PTZ_ALL_CLEAR_PRESET = 27,
    PTZ_TOUR_PRESET_ON = 28,
    PTZ_TOUR_PRESET_OFF = 29,
    PTZ_PATTERN_RUN_ON = 30,
    PTZ_PATTERN_RUN_OFF = 31,
    PTZ_ZOOM_IN = 32,
    PTZ_ZOOM_IN_STOP = 33,
    PTZ_ZOOM_OUT = 34,
    PTZ_ZOOM_OUT_STOP = 35,
    PTZ_FOCUS_NEAR = 36,
    PTZ_FOCUS_NEAR_STOP = 37,
    PTZ_FOCUS_FAR = 38,
    PTZ_FOCUS_FAR_STOP = 39,
    PTZ_AUTO_FOCUS_ON = 40,
    PTZ_AUTO_FOCUS_OFF = 41,
    PTZ_IRIS_OPEN = 42,
    PTZ_IRIS_OPEN_STOP = 43,
    PTZ_IRIS_CLOSE = 44,
    PTZ_IRIS_CLOSE_STOP = 45,
    PTZ_AUTO_IRIS_ON = 46,
    PTZ_AUTO_IRIS_OFF = 47,
    PTZ_USER_FUNC1_ON = 48,
    PTZ_USER_FUNC1_OFF = 49,
    PTZ_USER_FUNC2_ON = 50,
    PTZ_USER_FUNC2_OFF = 51,
    PTZ_USER_FUNC3_ON = 52,
    PTZ_USER_FUNC3_OFF = 53,
    PTZ_MENU = 54,
    PTZ_ESCAPE = 55,
    PTZ_COMMAND_COUNT = 65, // numbers 56..64 exist but have no name
};

// Fills the process-wide name table once; later calls find it filled. Safe from any thread.
void FillPtzCommandNames();

// The name of a command number as recorders expect it in text requests; empty for a number
// outside the table.
std::string PtzCommandName(int number);

// The numbers that end a running action on the recorders that stop with one command: the odd
// partners of moves, zoom, focus and iris, and the ends of preset setting, tours and patterns.
bool IsPtzStopCommand(int number);
