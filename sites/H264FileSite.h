#pragma once

#include "device/MediaRecords.h"
#include "sites/ISite.h"

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class IMediaSource;
class IVCodec;

// A local file of H.264 units played into cell 0 as if it were a recorder (type id 0, made only
// by CreateSite). It has one decoder, a queue of at most kQueueLimit frames and a decode thread
// of its own; the file source loops at the end of the file.
//
// Threads: the file source's reader calls OnVideoFrame; the decode thread takes the frames and
// draws them. They share only m_queue, guarded by m_queueLock; m_stop and m_pictureCount are
// atomics. Everything else runs on the owner's thread.
class CH264FileSite : public ISite
{
public:
    static constexpr std::size_t kQueueLimit = 4; // frames waiting for the decoder

    CH264FileSite();
    ~CH264FileSite() override;
    CH264FileSite(const CH264FileSite&) = delete;
    CH264FileSite& operator=(const CH264FileSite&) = delete;

    void Init(INetworkService* service) override;
    void EndRead() override {}
    // Stops the source first (a reader waiting for room returns at once), then the decode
    // thread, then closes the decoder.
    void Destroy() override;
    void SetScreenList(std::vector<CELLINFO*>* cells, std::mutex* cellLock) override;
    // Plays the file named by param->host from its start.
    void Open(OPENSITEPARAM* param) override;
    void Reopen() override {}
    void SetScreenManager(IScreenManager* manager) override { m_screenManager = manager; }
    void RequestTimeGoto(int, int, int, int, int, int) override {}
    bool GetPlayTime(int*, int*, int*, int*, int*, int*) override { return false; }
    void RequestTimetable(int) override {}
    void GetTimetable(TIMETABLEDATA*) override {}
    void PlayForward() override {}
    void PlayBackward() override {}
    int GotoFirstRecord() override { return 0; }
    int GotoLastRecord() override { return 0; }
    void StepForward() override {}
    void StepBackward() override {}
    void SetPlaySpeed(int) override {}
    void Pause() override {}
    void GetPlayDirection(int*) override {}
    void GetPlaySpeed(int*) override {}
    void changeStreamNum(int, int) override {}
    int GetStreamNum(int) override { return 1; }
    void SetStreamNum(int, int) override {}
    void RequestCalendar(int) override {}
    void GetCalendar(CALENDARDATA*) override {}
    int GetCalendarChannelCount() override { return 0; }
    void CloseChannel(int) override {}
    bool IsIdle() override { return true; }
    bool PTZControl(int, int, int, int, int) override { return false; }
    bool SetAlarmOut(int, int, int) override { return false; }
    void Reserved(int) override {}
    void SetDecodeOption(bool, std::intptr_t) override {}
    void StartRecord(std::string, int, int) override {}
    void StopRecord(int, int) override {}
    bool IsRecording(int) override { return false; }
    void SetAudio(int, int, int, int) override {}
    bool IsDisconnected() override { return false; }
    int GetState() override { return 0; }
    void SetSourceOption(int) override {}
    void ResetStatistics() override {}
    void AudioOn(int) override {}
    void AudioOff(int) override {}
    void SetVideoEffect(int, int, int, int, int) override {}
    void SetRequestDone(bool) override {}
    bool IsRequestDone() override { return true; }

    // The file source's units, gathered into whole pictures: the slices of one picture (and the
    // parameter sets before it) go to OnVideoFrame together, because the decoder takes one
    // picture at a time. Reader thread only.
    void OnVideoUnit(READVSTREAM* unit);
    // Whether this unit begins another picture than the slices gathered so far.
    static bool StartsPicture(const std::uint8_t* unit, std::size_t length);
    // The file source's pictures: a copy joins the queue once there is room for it.
    virtual void OnVideoFrame(READVSTREAM* frame);
    // Decodes the queued frames and puts their pictures into screen 0 until Destroy.
    virtual void DecodeThread();
    // Pictures put into the screen since Open or the last reset.
    virtual int GetPictureCount() { return m_pictureCount; }
    virtual void ResetPictureCount() { m_pictureCount = 0; }
    virtual void Unused() {}

    // Frames now waiting for the decoder; for tests.
    std::size_t QueuedFrames();

private:
    std::unique_ptr<IVCodec> m_decoder;
    std::unique_ptr<IMediaSource> m_source;
    IScreenManager* m_screenManager = nullptr; // not owned
    std::vector<CELLINFO*>* m_cells = nullptr; // kept, not used
    std::thread m_decodeThread;
    std::mutex m_queueLock;
    std::condition_variable m_queueChanged; // room made, frame added, or stop
    std::deque<std::unique_ptr<READVSTREAM>> m_queue;
    // The picture being gathered from the file's units; reader thread only (and Open/Destroy,
    // when no reader runs).
    std::vector<std::uint8_t> m_picture;
    READVSTREAM m_pictureHead; // the first unit's fields, without its bytes
    bool m_pictureHasSlice = false;
    std::atomic<bool> m_stop{true};
    std::atomic<int> m_pictureCount{0};
};
