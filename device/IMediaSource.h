#pragma once

// A media source talks to one recorder (or reads one local file) for one purpose: a live or
// playback stream, a timetable or calendar query, the event feed, an event-log search or a
// download. The caller fills an OPENSOURCEPARAM, creates the source, calls Open and Start and
// then receives everything through the callbacks; at the end Stop, Close, delete. A source is
// never opened again: to reconnect, make a new one.
//
// Conventions: dates are int yyyymmdd, times int hhmmss, both in the recorder's own clock.
// Device seconds count that wall-clock time from 1970-01-01 00:00:00 as if it were UTC.
// Channels are 0-based; masks have bit n for channel n (0..31).

#include "device/FindStream.h"
#include "device/INetworkService.h"
#include "device/MediaRecords.h"
#include "device/NetworkLimits.h"
#include "device/SiteRecords.h"

#include <cstdint>
#include <functional>
#include <string>

using VideoCallback = std::function<void(READVSTREAM*)>;
using AudioCallback = std::function<void(READASTREAM*)>;
using TimetableCallback = std::function<void(TIMETABLEDATA*)>;
using DeviceInfoCallback = std::function<void(FINDSTREAM*)>;
using EventCallback = std::function<void(EVENTDATA*)>;
// more: non-zero while further rows of this search follow. A search whose last answer holds no
// row ends with one call without a row (null) and more 0.
using EventLogCallback = std::function<void(EVENTDATA*, int more)>;
// site id, channel mask, code, text, the source's mode, the caller's context.
using NetworkStatusCallback = std::function<void(
    int siteId, int channelMask, int code, const char* text, int sourceMode, std::int64_t context)>;
using ControlCallback = std::function<void(int)>;
using DiskInfoCallback = std::function<void(DISKINFO*)>;
using CalendarCallback = std::function<void(CALENDARDATA*)>;
using SystemTimeCallback = std::function<void(SYSTEIMTIMEINFO*)>;
using RecordStateCallback = std::function<void(RECINFO*)>;
using SystemInfoCallback = std::function<void(SYSTEMINFO*)>;
using AudioChannelCallback = std::function<void(RECINFO*)>;
using DownloadCallback = std::function<void(DOWNLOADDATA*)>;

enum {
    STREAMMODE_LIVE = 0,
    STREAMMODE_PLAYBACK = 1,
    STREAMMODE_DOWNLOAD = 2,
};

// The parameters of Open. A source keeps its own copy; the caller's record may go right after.
// Fields the caller leaves alone are zero.
struct OPENSOURCEPARAM
{
    std::int64_t context = 0; // handed back as the last argument of the network-status callback
    std::int64_t siteId = 0;  // low 32 bits are the site id of every record
    std::string name;         // site name
    std::string host;         // address as text; the file path for a file source
    int port = 0;
    std::string user;
    std::string password;
    int streamMode = STREAMMODE_LIVE;
    int date = 0;    // yyyymmdd
    int endDate = 0; // yyyymmdd (downloads)
    int time = 0;    // hhmmss
    int endTime = 0; // hhmmss (downloads, event-log searches)
    std::string mac;
    int channelMask = 0;
    int audioMask = 0;
    uchar streamTable[NetworkLimits::kMaxChannels] = {}; // per channel: 1 main, 2 sub
    int speedIndex = 1;
    int channelCount = 0;
    int downloadForm = 0;
    char target[128] = {}; // NUL-terminated download target
    uchar downloadOption1 = 0;
    uchar downloadOption2 = 0; // 1 = sizeLimit is meaningful
    unsigned int sizeLimit = 0;

    VideoCallback videoCallback;
    AudioCallback audioCallback;
    TimetableCallback timetableCallback;
    DeviceInfoCallback deviceInfoCallback;
    EventCallback eventCallback;
    EventLogCallback eventLogCallback;
    NetworkStatusCallback networkStatusCallback;
    ControlCallback controlCallback;
    DiskInfoCallback diskInfoCallback;
    CalendarCallback calendarCallback;
    SystemTimeCallback systemTimeCallback;
    RecordStateCallback recordStateCallback;
    SystemInfoCallback systemInfoCallback;
    AudioChannelCallback audioChannelCallback;
    DownloadCallback downloadCallback;

    // The low 32 bits of siteId, as every record carries it.
    int SiteId32() const { return static_cast<int>(static_cast<std::uint32_t>(siteId)); }
};

class IMediaSource
{
public:
    virtual ~IMediaSource() = default;

    virtual bool Open(OPENSOURCEPARAM* param) = 0;
    virtual bool Start() = 0;
    // Ends delivery: no callback after Stop returns, apart from one already running.
    virtual bool Stop() = 0;
    // Frees the connection (or file) and any queued buffers.
    virtual void Close() = 0;
    virtual void RequestTimeGoto(int year, int month, int day, int hour, int minute,
                                 int second) = 0;
    virtual void RequestTimetable(int date) = 0;
    virtual void RequestEvtLog(int date, int fromTime, int toTime) = 0;
    virtual int GetFirstRecordTime() = 0; // device seconds
    virtual int GetLastRecordTime() = 0;  // device seconds
    virtual void PlayForward() = 0;
    virtual void PlayBackward() = 0;
    virtual void GotoFirstRecord(int time) = 0; // device seconds the caller supplies
    virtual void GotoFirstRecord() = 0;         // the first record time the source learned
    virtual void GotoLastRecord(int time) = 0;
    virtual void GotoLastRecord() = 0;
    virtual void StepForward() = 0;
    virtual void StepBackward() = 0;
    virtual void SetPlaySpeed(int speedIndex) = 0; // 0..14
    virtual void Pause() = 0;
    virtual void GetPlayDirection(int& playState) = 0;
    virtual void GetPlaySpeed(int& speedIndex) = 0;
    virtual void ChangeStreamNum(int stream, int channel) = 0; // stream 1 main, 2 sub
    virtual int GetStreamNum(int channel) = 0;
    virtual void SetStreamNum(int stream, int channel) = 0; // channel -1: every channel
    virtual void RequestCalendar(int date) = 0;
    virtual bool PTZControl(int channel, int command, int speed, int preset, int unused) = 0;
    virtual bool SetAlarmOut(int unused, int relay, int on) = 0;
    virtual void RequestStream(int channelMask, int audioMask, int date, int time) = 0;
    virtual bool IsDisconnected() = 0;
    virtual bool QueryOption(int option, int value) = 0;
    virtual void SetSourceOption(int option) = 0;
};

// Source types of the factory.
enum {
    MEDIASOURCE_H264FILE = 0,
    MEDIASOURCE_HARLO = 1,
    MEDIASOURCE_PINETRON = 2,
};

// Makes a source of the given type on the service with the given mode. False for a type this
// build does not make (*source is then left as it was); true otherwise, with *source the new
// object or null when it could not be made.
bool CreateMediaSource(int type, INetworkService* service, int mode, IMediaSource** source);
// Always true; deletes *source when not null and leaves the pointer as it was.
bool ReleaseMediaSource(IMediaSource** source);
