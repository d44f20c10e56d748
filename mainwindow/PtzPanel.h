#pragma once

// The PTZ page's command numbers and which of its widgets each device family may use. The
// window and its tests read the same table.
namespace ptzpanel {

// Command numbers of the keypad and function buttons.
constexpr int kScanOn = 18;
constexpr int kScanOff = 19;
constexpr int kPresetSet = 24;
constexpr int kTourOn = 28;
constexpr int kTourOff = 29;
constexpr int kPatternOn = 30;
constexpr int kPatternOff = 31;
constexpr int kMenu = 54;
constexpr int kEscape = 55;
constexpr int kPresetShift = 58;
constexpr int kRF = 59;
constexpr int kHome = 60;
constexpr int kEnter = 61;
constexpr int kCamAlarmOutOn = 63;
constexpr int kCamAlarmOutOff = 64;
constexpr int kNoPreset = -1;

constexpr int kRelayButtons = 16; // on- and off-buttons per relay page

// Columns of the matrix: A PTZ mode off or digital zoom, B no site in the focused cell, then
// by family C Harlo, D Pinetron, E Hikvision and TVT, F Zubra.
enum Column { kColumnA, kColumnB, kColumnC, kColumnD, kColumnE, kColumnF, kColumns };

// The column for the panel's state; -1 for a family no column serves (nothing is changed).
inline int column(bool ptzOn, bool digitalZoom, int family)
{
    if (!ptzOn || digitalZoom)
        return kColumnA;
    switch (family) {
    case -1:
        return kColumnB;
    case 0:
        return kColumnC;
    case 1:
        return kColumnD;
    case 2:
    case 3:
        return kColumnE;
    case 4:
        return kColumnF;
    default:
        return -1;
    }
}

constexpr int kKeep = -1; // the widget keeps its enabled state in that column

// One row: the widgets (form object names, null-terminated) and their state per column,
// 1 enabled, 0 disabled, kKeep unchanged.
struct Row
{
    const char* const* widgets;
    int state[kColumns];
};

namespace detail {
constexpr const char* kLens[] = {"tbZoomIn",   "tbZoomOut",   "tbFocusIn", "tbFocusOut",
                                 "tbIrisOpen", "tbIrisClose", nullptr};
constexpr const char* kEnable[] = {"tbPTZEnable", nullptr};
constexpr const char* kRfEsc[] = {"tbRF", "tbESC", nullptr};
constexpr const char* kDirections[] = {"tbPTZLEFT", "tbPTZRIGHT", "tbPTZUP", "tbPTZDOWN", "tbPTZLU",
                                       "tbPTZRU",   "tbPTZLD",    "tbPTZRD", nullptr};
constexpr const char* kMenuButton[] = {"tbPTZMenu", nullptr};
constexpr const char* kKeypad[] = {"tbPTZ0", "tbPTZ1", "tbPTZ2",         "tbPTZ3",
                                   "tbPTZ4", "tbPTZ5", "tbPTZ6",         "tbPTZ7",
                                   "tbPTZ8", "tbPTZ9", "tbPTZBackspace", nullptr};
constexpr const char* kShift[] = {"tbShift", nullptr};
constexpr const char* kPreset[] = {"tbPreset", nullptr};
constexpr const char* kScanTour[] = {"tbScan", "tbTour", nullptr};
constexpr const char* kTurbo[] = {"tbTurbo", nullptr};
constexpr const char* kPattern[] = {"tbPattern", nullptr};
constexpr const char* kHomeAlarm[] = {"tbHome", "tbAlarm", "tbCamAlarmOutOn", "tbCamAlarmOutOff",
                                      nullptr};
constexpr const char* kEnterButton[] = {"tbEnter", nullptr};
constexpr const char* kNumberField[] = {"lePTZNumberEdit", nullptr};
} // namespace detail

constexpr Row kMatrix[] = {
    {detail::kLens, {0, 0, 1, 1, 1, 1}},        {detail::kEnable, {1, 0, 1, 1, 1, 1}},
    {detail::kRfEsc, {0, 0, 1, 0, 0, 0}},       {detail::kDirections, {0, 0, 1, 1, 1, 1}},
    {detail::kMenuButton, {0, 0, 1, 1, 0, 0}},  {detail::kKeypad, {0, 0, 1, 1, 1, 1}},
    {detail::kShift, {0, 0, 1, 0, 0, 1}},       {detail::kPreset, {0, 0, 1, 1, 1, 1}},
    {detail::kScanTour, {0, 0, 1, 1, 1, 0}},    {detail::kTurbo, {0, 0, 1, 0, 0, 0}},
    {detail::kPattern, {0, 0, 1, 1, 0, 0}},     {detail::kHomeAlarm, {0, 0, 1, 0, 0, 0}},
    {detail::kEnterButton, {0, 0, 1, 0, 1, 0}}, {detail::kNumberField, {0, 0, kKeep, 1, 1, kKeep}},
};

} // namespace ptzpanel
