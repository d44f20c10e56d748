/*
 * Records what the download engine asks of its media source. Open copies the parameters it was
 * handed and counts the call, and Start, Stop and Close count theirs, so a test can check what the
 * engine opened the source with and how often it started, stopped and closed it. Open returns
 * openResult, so a test that sets it false before the engine opens can make the open fail. Each
 * other member does nothing and returns a fixed value.
 */
#pragma once

// A media source that delivers nothing by itself: the engine's tests hand records to the engine
// as if it had, and see what the engine asked of it.

#include "device/IMediaSource.h"

#include <atomic>

class CFakeSource : public IMediaSource
{
public:
    bool Open(OPENSOURCEPARAM* param) override
    {
        // The parameter is read unchecked, so Open needs a non-null pointer.
        opened = *param;
        ++opens;
        return openResult;
    }
    bool Start() override
    {
        ++starts;
        return true;
    }
    bool Stop() override
    {
        ++stops;
        return true;
    }
    void Close() override { ++closes; }
    void RequestTimeGoto(int, int, int, int, int, int) override {}
    void RequestTimetable(int) override {}
    void RequestEvtLog(int, int, int) override {}
    int GetFirstRecordTime() override { return 0; }
    int GetLastRecordTime() override { return 0; }
    void PlayForward() override {}
    void PlayBackward() override {}
    void GotoFirstRecord(int) override {}
    void GotoFirstRecord() override {}
    void GotoLastRecord(int) override {}
    void GotoLastRecord() override {}
    void StepForward() override {}
    void StepBackward() override {}
    void SetPlaySpeed(int) override {}
    void Pause() override {}
    void GetPlayDirection(int&) override {}
    void GetPlaySpeed(int&) override {}
    void ChangeStreamNum(int, int) override {}
    int GetStreamNum(int) override { return 0; }
    void SetStreamNum(int, int) override {}
    void RequestCalendar(int) override {}
    bool PTZControl(int, int, int, int, int) override { return false; }
    bool SetAlarmOut(int, int, int) override { return false; }
    void RequestStream(int, int, int, int) override {}
    bool IsDisconnected() override { return false; }
    bool QueryOption(int, int) override { return true; }
    void SetSourceOption(int) override {}

    // Holds only the latest Open's parameters; a later Open replaces them.
    OPENSOURCEPARAM opened;
    bool openResult = true;
    // Every counter starts at zero and only grows.
    int opens = 0;
    int starts = 0;
    int stops = 0;
    int closes = 0;
};
