#pragma once

#include "device/MediaRecords.h"
#include "device/SiteRecords.h"
#include "media/CellInfo.h"
#include "media/DecodePacing.h"
#include "media/DecodeQueue.h"
#include "media/Export.h"
#include "media/VCodec.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class IScreenManager;

// The video pipeline of one channel: a frame queue with its own decode thread. A site pushes
// every compressed frame of the channel and forgets it; the thread holds playback frames back
// until the site's playback clock reaches them, decodes them, writes them to an MP4
// file while recording, keeps frame and bit rates, and hands each picture to its cell.
//
// Use: construct, Start with the site's clock functions, SetScreenManager, SetDecodeOption,
// SetPlayback / SetPlayMode / SetSpeed; per frame SetCellInfo and a push; ResetBaseTime on a
// time go-to, direction or speed change; finally RequestStop, Stop, delete (the destructor
// does both when the owner did not).
class CVideoDecodeItem
{
public:
    using CodecFactory = std::function<std::unique_ptr<IVCodec>()>;
    using ExportFactory = std::function<std::unique_ptr<IExport>()>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // true: the playback source should pause; false: it may resume. Called on the decode
    // thread only, in order, with no lock of the item held.
    using FlowCallback = std::function<void(bool pause)>;

    explicit CVideoDecodeItem(int channel);
    virtual ~CVideoDecodeItem();
    CVideoDecodeItem(const CVideoDecodeItem&) = delete;
    CVideoDecodeItem& operator=(const CVideoDecodeItem&) = delete;

    virtual void SetScreenManager(IScreenManager* manager);
    // Queues a frame under the live drop policy. Takes ownership: the item frees the frame. A
    // frame that only borrows its bytes (ownsData 0) is copied first.
    virtual void PushLiveFrame(READVSTREAM* frame);
    // Queues a frame without ever dropping it; a full queue asks the source to pause through
    // the flow callback instead. Takes ownership as PushLiveFrame.
    virtual void PushPlaybackFrame(READVSTREAM* frame);
    // 1 when the queue has just reached 60 frames, 2 when a full queue has just fallen below
    // 30, else 0.
    virtual int CheckBuffer();
    virtual bool IsBufferFull();
    virtual void SetBufferFull(bool full);
    virtual void SetDecodeOption(bool flag, int value);
    // Starts recording into an MP4 file; false when the exporter could not be made.
    virtual bool StartMP4(const std::string& path);
    virtual void StopMP4();
    virtual bool IsRecording();

    // Stores the clock functions, ends live dropping and starts the decode thread.
    void Start(GetGlobalTimeCallback getPlayTime, SetGlobalTimeCallback setPlayTime);
    // Sets the stop flag and wakes the thread; it ends after its current pass.
    void RequestStop();
    // Ends and joins the thread (requesting the stop itself when the owner did not), frees
    // exporter, decoder and waiting frames.
    void Stop();
    void ClearQueue();
    void ResetStatistics();
    void SetPlayMode(int mode) { m_playMode = mode; }
    void SetSpeed(int speed) { m_speed = speed; }
    void SetPlayback(bool pacing) { m_pacing = pacing; }
    void SetCellInfo(CELLDECODEINFO* cell) { m_cell = cell; }
    void ResetBaseTime();
    boost::posix_time::ptime GetBaseTime() const;
    boost::posix_time::ptime GetNextTime() const;

    // Pictures per second and bits per second since the last ResetStatistics.
    void GetStatistics(float* fps, float* bitrate) const;
    int QueuedFrames() const { return m_queue.Size(); }
    // Pictures decoded since construction (never reset).
    std::uint64_t DecodedPictures() const { return m_decodedPictures; }
    bool IsDropping() const { return m_queue.IsDropping(); }
    int Channel() const { return m_channel; }
    int Speed() const { return m_speed; }
    int PlayMode() const { return m_playMode; }

    // Set before Start: decoder and exporter makers (default: the FFmpeg decoder and the MP4
    // exporter), the clock of the statistics, the pacing poll and the source flow callback.
    void SetCodecFactory(CodecFactory factory) { m_codecFactory = std::move(factory); }
    void SetExportFactory(ExportFactory factory) { m_exportFactory = std::move(factory); }
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    void SetPollInterval(std::chrono::milliseconds poll) { m_poll = poll; }
    void SetFlowCallback(FlowCallback callback) { m_flow = std::move(callback); }

protected:
    // The decode thread's body.
    virtual void DoDecode();

private:
    std::shared_ptr<const READVSTREAM> adopt(READVSTREAM* frame);
    void push(READVSTREAM* frame, bool playback);
    void pause(bool paused);
    // Decodes one frame and, when a picture comes out, records, counts and shows it.
    void decodeFrame(const READVSTREAM& frame, const boost::posix_time::ptime& time);
    void record(const READVSTREAM& frame, const boost::posix_time::ptime& time,
                const DECODEVFRAME& picture);
    void showPicture(const READVSTREAM& frame, const DECODEVFRAME& picture);

    const int m_channel;
    CDecodeQueue m_queue;
    std::thread m_thread; // started by Start, joined by Stop; touched only by the owner

    // Decode thread only (and the owner after the join).
    std::unique_ptr<IVCodec> m_decoder;
    int m_lastWidth = 0;
    int m_lastHeight = 0;
    bool m_haveDecoderSize = false;

    // m_exporter and the previous written frame's times: guarded by m_recordLock (decode thread
    // while writing, owner in StartMP4/StopMP4/IsRecording/Stop).
    std::mutex m_recordLock;
    std::unique_ptr<IExport> m_exporter;
    std::string m_recordPath;
    bool m_havePrevious = false;
    boost::posix_time::ptime m_previousTime;
    std::chrono::steady_clock::time_point m_previousClock;

    // Counters: guarded by m_statsLock (decode thread, ResetStatistics, GetStatistics).
    mutable std::mutex m_statsLock;
    double m_frameCount = 0;
    double m_byteCount = 0;
    std::chrono::steady_clock::time_point m_statsStart;
    float m_fps = 0.0f;
    float m_bitrate = 0.0f;
    std::atomic<std::uint64_t> m_decodedPictures{0};

    // Times: written by the decode thread, ResetBaseTime and Start; read by the site.
    mutable std::mutex m_timeLock;
    boost::posix_time::ptime m_lastDecodedTime;
    boost::posix_time::ptime m_nextTime;

    // Plain values set by the site's threads, read by the decode thread.
    std::atomic<bool> m_decodeOptionFlag{false};
    std::atomic<int> m_decodeOption{0};
    std::atomic<bool> m_pacing{false};
    std::atomic<int> m_playMode{PLAYMODE_FORWARD};
    std::atomic<int> m_speed{0};
    std::atomic<CELLDECODEINFO*> m_cell{nullptr};
    std::atomic<IScreenManager*> m_screenManager{nullptr};

    // Set by Start (clock functions) or before it (the rest); read by the decode thread.
    GetGlobalTimeCallback m_getPlayTime;
    SetGlobalTimeCallback m_setPlayTime;
    CodecFactory m_codecFactory;
    ExportFactory m_exportFactory;
    Clock m_clock;
    std::chrono::milliseconds m_poll;
    FlowCallback m_flow;
};
