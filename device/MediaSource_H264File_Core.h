#pragma once

#include "device/IMediaSource.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Plays a local file of raw H.264 (Annex B) in an endless loop: every unit, from its start code
// up to the next one, goes to the video callback from a reader thread of its own, as fast as the
// callback returns. No audio, no playback control, no queries.
class MediaSource_H264File_Core : public IMediaSource
{
public:
    MediaSource_H264File_Core();
    ~MediaSource_H264File_Core() override;
    MediaSource_H264File_Core(const MediaSource_H264File_Core&) = delete;
    MediaSource_H264File_Core& operator=(const MediaSource_H264File_Core&) = delete;

    // Opens the file named by param->host; keeps only the video callback.
    bool Open(OPENSOURCEPARAM* param) override;
    // False when no file is open.
    bool Start() override;
    // Ends the reader (joined, so no callback follows) and closes the file.
    bool Stop() override;
    void Close() override {}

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
    int GetStreamNum(int) override { return 1; }
    void SetStreamNum(int, int) override {}
    void RequestCalendar(int) override {}
    bool PTZControl(int, int, int, int, int) override { return false; }
    bool SetAlarmOut(int, int, int) override { return false; }
    void RequestStream(int, int, int, int) override {}
    bool IsDisconnected() override { return false; }
    bool QueryOption(int, int) override { return true; }
    void SetSourceOption(int) override {}

    // Tunables, for tests: the reader buffer (units longer than it are skipped) and the pause
    // after a pass over the file that delivered nothing. Set before Start.
    void SetBufferSize(std::size_t bytes) { m_bufferSize = bytes; }
    void SetIdlePause(std::chrono::milliseconds pause) { m_idlePause = pause; }
    // Units skipped because they did not fit the buffer.
    int SkippedUnits() const { return m_skipped; }

private:
    void readLoop();
    // Offset where the first unit of the held bytes ends, 0 when more bytes are needed.
    std::size_t unitEnd();
    void consume(std::size_t count);
    // The buffer is full without a complete unit: keeps only the last bytes, which may begin a
    // start code, and drops what comes before the next start code.
    void skipOversized();
    void rewind();
    void idlePause();
    void joinReader();

    VideoCallback m_videoCallback;
    std::FILE* m_file = nullptr; // opened by Open, closed by Stop; read only by the reader
    std::thread m_reader;        // started, joined and assigned by the owner's thread only
    std::atomic<std::thread::id> m_readerId{}; // set by the reader itself as it starts
    std::atomic<bool> m_running{false};
    // Wakes the reader out of its idle pause when Stop clears m_running.
    std::mutex m_idleLock;
    std::condition_variable m_idleWake;

    std::size_t m_bufferSize;
    std::chrono::milliseconds m_idlePause;
    std::atomic<int> m_skipped{0};

    // Reader thread only.
    std::vector<unsigned char> m_buffer;
    std::size_t m_held = 0;     // bytes of the buffer in use
    std::size_t m_codeEnd = 0;  // end of the first start code; 0 while none has been seen
    std::size_t m_scanFrom = 0; // where the next start-code search resumes
    bool m_dropLead = false;    // bytes before the next start code belong to a skipped unit
    bool m_atEnd = false;       // the held bytes reach the end of the file
};

// The factory's maker of type MEDIASOURCE_H264FILE; the service and mode are not used.
std::unique_ptr<IMediaSource> MakeH264FileSource(INetworkService* service, int mode);
