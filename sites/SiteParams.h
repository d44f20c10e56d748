#pragma once

// Records exchanged through ISite: the open record with its callbacks, decoded audio handed to
// the owner, and the play-speed table.

#include "device/IMediaSource.h" // NetworkStatusCallback
#include "device/MediaRecords.h"
#include "device/NetworkLimits.h"
#include "device/SiteRecords.h" // TIMETABLEDATA, CALENDARDATA

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

class ISite;

// Decoded audio of one channel. data is valid only during the callback.
struct _AUDIODATA
{
    const std::int16_t* data = nullptr; // 16-bit PCM
    int length = 0;                     // bytes
    int channels = 0;
    int bits = 0;
    int rate = 0;
    int channel = 0; // the recorder's channel
    ISite* site = nullptr;
};

using AudioDataCallback = std::function<void(_AUDIODATA*)>;
// id, err and a text to show; the text is valid only during the call.
using ErrorMessageCallback = std::function<void(int id, int err, const char* text)>;
using MapReadyCallback = std::function<void()>;
// A row of a device-log search and the state handed on unchanged.
using LogRowCallback = std::function<void(EVENTDATA*, int)>;
using SiteEventCallback = std::function<void(EVENTDATA*)>;

enum SITEMODE {
    SITEMODE_LIVE = 0,
    SITEMODE_PLAYBACK = 1,
    SITEMODE_LOGSEARCH = 3,
    SITEMODE_EVENTS = 4,
};

// The parameters of opening a site. A value record: Open copies it member-wise and the owner
// keeps its own copy. Never logged: it carries the password and its Base64 form.
struct OPENSITEPARAM
{
    OPENSITEPARAM()
    {
        std::memset(streamTable, 1, sizeof streamTable);
        std::memset(cellIndex, 0xFF, sizeof cellIndex);
    }

    std::int64_t userData = 0; // handed back through onNetworkStatus; the owners put the site here
    int siteId = 0;            // site row id, low 32 bits
    std::string name;
    std::string host; // address; the file path of a local-file site
    std::string mac;
    int port = 0;
    std::string userId;
    std::string password;
    int mode = SITEMODE_LIVE; // SITEMODE_*; anything else is live
    int date = 0;             // yyyymmdd
    int time = 0;             // hhmmss
    int endTime = 0;          // hhmmss, log searches
    std::uint32_t channelMask = 0;
    unsigned char streamTable[NetworkLimits::kMaxChannels]; // per channel 1 main, 2 sub
    int channelCount = 0;
    std::uint32_t audioMask = 0;
    std::string userIdBase64;
    std::string passwordBase64;
    std::uint8_t gotoFlag = 0;
    int cellIndex[NetworkLimits::kMaxChannels]; // -1: the site finds the cell by channel

    MapReadyCallback onTimetableReady;
    NetworkStatusCallback onNetworkStatus;
    MapReadyCallback onCalendarReady;
    AudioDataCallback onAudioData;
    LogRowCallback onLogRow;
    SiteEventCallback onEvent;
    ErrorMessageCallback onErrorMessage;
};

// Play speeds by index 0..14; 7 is paused, below 7 backward.
constexpr int kPlaySpeedCount = 15;
constexpr int kPlaySpeeds[kPlaySpeedCount] = {-64, -32, -16, -8, -4, -2, -1, 0,
                                              1,   2,   4,   8,  16, 32, 64};
constexpr int kSpeedPaused = 7;
constexpr int kSpeedForward1x = 8;
constexpr int kSpeedBackward1x = 6;

enum PLAYDIRECTION {
    PLAYDIRECTION_FORWARD = 0,
    PLAYDIRECTION_BACKWARD = 1,
    PLAYDIRECTION_PAUSED = 4,
};

// The multiplier of a speed index; 0 for an index outside the table.
constexpr int PlaySpeedMultiplier(int index)
{
    return index >= 0 && index < kPlaySpeedCount ? kPlaySpeeds[index] : 0;
}

// The direction that goes with a speed index.
constexpr int PlayDirectionOfSpeed(int index)
{
    return index > kSpeedPaused   ? PLAYDIRECTION_FORWARD
           : index < kSpeedPaused ? PLAYDIRECTION_BACKWARD
                                  : PLAYDIRECTION_PAUSED;
}
