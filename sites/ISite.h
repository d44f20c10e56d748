#pragma once

#include "sites/CellInfo.h"
#include "sites/SiteParams.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class INetworkService;
class IScreenManager;

// Site type ids; a site's model group is its type id minus one.
enum SITETYPE : unsigned int {
    SITETYPE_H264FILE = 0,
    SITETYPE_HARLO = 1,
    SITETYPE_PINETRON = 2,
    SITETYPE_HIKVISION = 3,
    SITETYPE_TVT = 4,
    SITETYPE_ZUBRA = 5,
};

// One open recorder of any family. The owner drives it in a fixed order: construct, write the
// type id, Init, SetScreenManager, SetScreenList, Open; to end it EndRead, Destroy, delete; to
// reconnect EndRead, Destroy, Init, Reopen. Every operation is called on the owner's thread;
// results come back through the callbacks of the OPENSITEPARAM, on whichever thread raises them.
// The site never owns the cells, the screen manager or the network service.
class ISite
{
public:
    virtual ~ISite() = default;

    virtual void Init(INetworkService* service) = 0;
    virtual void EndRead() = 0;
    virtual void Destroy() = 0;
    // The owner's cell list and the lock every writer of the cells' routing fields holds. A
    // null lock means the owner changes routing fields only while this site is stopped.
    virtual void SetScreenList(std::vector<CELLINFO*>* cells, std::mutex* cellLock) = 0;
    virtual void Open(OPENSITEPARAM* param) = 0;
    virtual void Reopen() = 0;
    virtual void SetScreenManager(IScreenManager* manager) = 0;
    virtual void RequestTimeGoto(int year, int month, int day, int hour, int minute,
                                 int second) = 0;
    virtual bool GetPlayTime(int* year, int* month, int* day, int* hour, int* minute,
                             int* second) = 0;
    virtual void RequestTimetable(int date) = 0;
    virtual void GetTimetable(TIMETABLEDATA* out) = 0;
    virtual void PlayForward() = 0;
    virtual void PlayBackward() = 0;
    virtual int GotoFirstRecord() = 0; // yyyymmdd, 0 when none
    virtual int GotoLastRecord() = 0;
    virtual void StepForward() = 0;
    virtual void StepBackward() = 0;
    virtual void SetPlaySpeed(int speedIndex) = 0;
    virtual void Pause() = 0;
    virtual void GetPlayDirection(int* direction) = 0;
    virtual void GetPlaySpeed(int* speedIndex) = 0;
    virtual void changeStreamNum(int stream, int channel) = 0;
    virtual int GetStreamNum(int channel) = 0;
    virtual void SetStreamNum(int stream, int channel) = 0;
    virtual void RequestCalendar(int date) = 0;
    // Writes the channel count and fills out->data (channelCount x 9697 bytes, caller-owned).
    virtual void GetCalendar(CALENDARDATA* out) = 0;
    virtual int GetCalendarChannelCount() = 0;
    virtual void CloseChannel(int channel) = 0;
    virtual bool IsIdle() = 0;
    virtual bool PTZControl(int channel, int command, int speed, int parameter, int extra) = 0;
    virtual bool SetAlarmOut(int channel, int relay, int on) = 0;
    virtual void Reserved(int value) = 0;
    virtual void SetDecodeOption(bool flag, std::intptr_t value) = 0;
    virtual void StartRecord(std::string path, int channel, int screen) = 0;
    virtual void StopRecord(int channel, int screen) = 0;
    virtual bool IsRecording(int channel) = 0;
    virtual void SetAudio(int channelMask, int audioMask, int date, int time) = 0;
    virtual bool IsDisconnected() = 0;
    virtual int GetState() = 0;
    virtual void SetSourceOption(int option) = 0;
    virtual void ResetStatistics() = 0;
    virtual void AudioOn(int channel) = 0;
    virtual void AudioOff(int channel) = 0;
    virtual void SetVideoEffect(int channel, int brightness, int contrast, int hue,
                                int saturation) = 0;
    virtual void SetRequestDone(bool done) = 0;
    virtual bool IsRequestDone() = 0;

    unsigned int typeId = 0; // written by the creator right after construction
};

// Builds the site class of a type id into *out and writes the type id. False, with *out left
// as it was, for a type whose family this build does not make.
bool CreateSite(ISite** out, unsigned int type);
