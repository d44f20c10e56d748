/*
 * Runs one channel's decoding on its own thread. Pushed frames are taken into shared ownership,
 * with borrowed bytes copied, and queued in CDecodeQueue. DoDecode waits on the queue head and,
 * when pacing, weighs the frame time against the shared playback clock through DecidePacing;
 * decodeFrame then decodes, records, counts and shows each picture. Recording state is guarded by
 * m_recordLock, the rates by m_statsLock and the published times by m_timeLock, while the decoder
 * belongs to the decode thread alone. Stop joins the thread before it frees the exporter, decoder
 * and queue.
 */
#include "media/VideoDecodeItem.h"

#include "media/DecodeLimits.h"
#include "media/IScreenManager.h"
#include "media/StageCpu.h"

#include <QDebug>

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <new>

namespace pt = boost::posix_time;

namespace {

// The create function fills a raw pointer and may leave it null; decodeFrame treats a null decoder
// as "try again next frame".
std::unique_ptr<IVCodec> makeDecoder()
{
    IVCodec* codec = nullptr;
    CreateVCodec(&codec);
    return std::unique_ptr<IVCodec>(codec);
}

std::unique_ptr<IExport> makeExporter()
{
    IExport* exporter = nullptr;
    CreateExport(&exporter);
    return std::unique_ptr<IExport>(exporter);
}

} // namespace

CVideoDecodeItem::CVideoDecodeItem(int channel)
    : m_channel(channel), m_codecFactory(makeDecoder), m_exportFactory(makeExporter),
      m_clock([] { return std::chrono::steady_clock::now(); }), m_poll(DecodeLimits::kPacingPoll)
{
    // Rates count from construction until the first ResetStatistics.
    m_statsStart = m_clock();
}

CVideoDecodeItem::~CVideoDecodeItem()
{
    // Owners are meant to stop the item first; a thread left running here would decode into a
    // freed object.
    RequestStop();
    Stop();
}

void CVideoDecodeItem::SetScreenManager(IScreenManager* manager)
{
    m_screenManager = manager;
}

std::shared_ptr<const READVSTREAM> CVideoDecodeItem::adopt(READVSTREAM* frame)
{
    // Ownership is taken at once, so the frame is freed on every return path.
    std::unique_ptr<READVSTREAM> owned(frame);
    if (!owned)
        return nullptr;
    if (!owned->ownsData && owned->data) {
        // The bytes belong to the caller's buffer and are gone after the callback.
        auto copy = std::make_unique<READVSTREAM>();
        copy->CopyFrom(*owned);
        owned = std::move(copy);
    }
    return std::shared_ptr<const READVSTREAM>(std::move(owned));
}

void CVideoDecodeItem::PushLiveFrame(READVSTREAM* frame)
{
    push(frame, false);
}

void CVideoDecodeItem::PushPlaybackFrame(READVSTREAM* frame)
{
    push(frame, true);
}

void CVideoDecodeItem::push(READVSTREAM* frame, bool playback)
{
    // The item owns the frame even when it is refused, so it is deleted here.
    if (m_queue.IsStopped()) {
        delete frame;
        return;
    }
    std::shared_ptr<const READVSTREAM> shared = adopt(frame);
    if (!shared)
        return;
    // The time is worked out once per frame and travels with the queue entry, for pacing and for
    // recording.
    const pt::ptime time = FrameTime(shared->date, shared->time, shared->msec);
    if (playback)
        m_queue.PushPlayback(std::move(shared), time);
    else
        m_queue.PushLive(std::move(shared), time);
}

void CVideoDecodeItem::pause(bool paused)
{
    if (m_flow)
        m_flow(paused);
}

int CVideoDecodeItem::CheckBuffer()
{
    return m_queue.CheckBuffer();
}

bool CVideoDecodeItem::IsBufferFull()
{
    return m_queue.IsBufferFull();
}

void CVideoDecodeItem::SetBufferFull(bool full)
{
    m_queue.SetBufferFull(full);
}

void CVideoDecodeItem::SetDecodeOption(bool flag, int value)
{
    m_decodeOptionFlag = flag;
    m_decodeOption = value;
}

bool CVideoDecodeItem::StartMP4(const std::string& path)
{
    // The exporter is made and its file set up outside m_recordLock, so the decode thread is not
    // kept waiting on file work.
    std::unique_ptr<IExport> exporter = m_exportFactory ? m_exportFactory() : nullptr;
    if (!exporter)
        return false;
    EXPORTPARAM param;
    param.fileName = path;
    param.frameRate = DecodeLimits::kMp4FrameRate;
    if (!exporter->SetFileName(&param))
        return false;
    std::unique_ptr<IExport> old;
    {
        std::lock_guard<std::mutex> guard(m_recordLock);
        old = std::move(m_exporter);
        m_exporter = std::move(exporter);
        m_recordPath = path;
        // The new file's first frame gets no duration.
        m_havePrevious = false;
    }
    // The old exporter is closed after the lock is released.
    if (old)
        old->Close();
    return true;
}

void CVideoDecodeItem::StopMP4()
{
    std::lock_guard<std::mutex> guard(m_recordLock);
    if (m_exporter)
        m_exporter->Close();
    m_exporter.reset();
    m_havePrevious = false;
}

bool CVideoDecodeItem::IsRecording()
{
    std::lock_guard<std::mutex> guard(m_recordLock);
    return m_exporter && m_exporter->IsOpen();
}

void CVideoDecodeItem::Start(GetGlobalTimeCallback getPlayTime, SetGlobalTimeCallback setPlayTime)
{
    // A second Start is ignored while the thread exists.
    if (m_thread.joinable())
        return;
    m_getPlayTime = std::move(getPlayTime);
    m_setPlayTime = std::move(setPlayTime);
    m_queue.Start();
    m_thread = std::thread([this] {
        // Named so that per-thread figures (top -H, profiles) tell the channels apart.
        char name[16];
        // snprintf truncates to 15 characters and the NUL, the length pthread names allow on
        // Linux.
        std::snprintf(name, sizeof name, "decode %d", m_channel);
        pthread_setname_np(pthread_self(), name);
        DoDecode();
    });
}

void CVideoDecodeItem::RequestStop()
{
    m_queue.RequestStop();
}

void CVideoDecodeItem::Stop()
{
    // Joining a thread that was never asked to stop would wait for ever.
    RequestStop();
    if (m_thread.joinable())
        m_thread.join();
    // The recording is stopped only after the join, so the decode thread can no longer write to
    // it.
    StopMP4();
    if (m_decoder) {
        m_decoder->Close();
        m_decoder.reset();
    }
    // The next decodeFrame then opens a fresh decoder.
    m_haveDecoderSize = false;
    ClearQueue();
}

void CVideoDecodeItem::ClearQueue()
{
    m_queue.Clear();
}

void CVideoDecodeItem::ResetStatistics()
{
    std::lock_guard<std::mutex> guard(m_statsLock);
    m_statsStart = m_clock();
    m_frameCount = 0;
    m_byteCount = 0;
}

void CVideoDecodeItem::GetStatistics(float* fps, float* bitrate) const
{
    std::lock_guard<std::mutex> guard(m_statsLock);
    if (fps)
        *fps = m_fps;
    if (bitrate)
        *bitrate = m_bitrate;
}

void CVideoDecodeItem::ResetBaseTime()
{
    std::lock_guard<std::mutex> guard(m_timeLock);
    // A not-a-date-time value: GetBaseTime reports no decoded time until the next picture.
    m_lastDecodedTime = pt::ptime();
}

pt::ptime CVideoDecodeItem::GetBaseTime() const
{
    std::lock_guard<std::mutex> guard(m_timeLock);
    return m_lastDecodedTime;
}

pt::ptime CVideoDecodeItem::GetNextTime() const
{
    std::lock_guard<std::mutex> guard(m_timeLock);
    return m_nextTime;
}

void CVideoDecodeItem::DoDecode()
{
    {
        std::lock_guard<std::mutex> guard(m_timeLock);
        m_lastDecodedTime = pt::ptime();
        m_nextTime = pt::ptime();
    }
    DECODEQUEUEENTRY head;
    for (;;) {
        CDecodeQueue::FLOWCHANGE flow;
        const CDecodeQueue::WAKE wake = m_queue.WaitHead(&head, &flow);
        // A flow change is passed on before the stop check, so a pause or resume is announced even
        // on the last pass.
        if (flow.announce)
            pause(flow.pause);
        if (wake == CDecodeQueue::WAKE::Stopped)
            break;
        if (wake == CDecodeQueue::WAKE::FlowOnly)
            continue;
        const pt::ptime& time = head.time;
        // Frames without a usable time are never paced and are decoded at once.
        if (m_pacing && !time.is_special()) {
            if (m_getPlayTime && m_setPlayTime && m_getPlayTime().is_special())
                m_setPlayTime(time); // the first channel to find the clock unset starts it
            const pt::ptime clock = m_getPlayTime ? m_getPlayTime() : pt::ptime();
            const PACEACTION action = DecidePacing(m_playMode, time, clock);
            if (action == PACEACTION::Wait) {
                // The head's reference is dropped without popping the frame, and the loop waits
                // m_poll before it looks again.
                head = DECODEQUEUEENTRY();
                m_queue.Pause(m_poll);
                continue;
            }
            {
                std::lock_guard<std::mutex> guard(m_timeLock);
                // Hold and the decode paths publish this time as the next one; Wait does not.
                m_nextTime = time;
            }
            if (action == PACEACTION::Hold) {
                head = DECODEQUEUEENTRY();
                m_queue.Pause(m_poll);
                continue;
            }
            // A false return from Pause ends the loop, and this frame is not decoded.
            if (action == PACEACTION::PollThenDecode && !m_queue.Pause(m_poll))
                break;
        }
        decodeFrame(*head.frame, time);
        // The frame pointer is passed so that only the entry just decoded is popped.
        m_queue.PopHead(head.frame.get());
        head = DECODEQUEUEENTRY();
    }
}

void CVideoDecodeItem::decodeFrame(const READVSTREAM& frame, const pt::ptime& time)
{
    // The decoder is opened on the first frame, after a failed open, and whenever the frame size
    // changes.
    if (!m_decoder || !m_haveDecoderSize || frame.width != m_lastWidth ||
        frame.height != m_lastHeight) {
        if (m_decoder)
            m_decoder->Close();
        m_decoder = m_codecFactory ? m_codecFactory() : nullptr;
        // A decoder whose Open fails is discarded as if it had never been made.
        if (m_decoder && !m_decoder->Open(0))
            m_decoder.reset();
        if (!m_decoder) {
            m_haveDecoderSize = false;
            return; // tried again with the next frame
        }
        m_lastWidth = frame.width;
        m_lastHeight = frame.height;
        m_haveDecoderSize = true;
    }
    DECODEVFRAME picture;
    picture.data = frame.data;
    picture.length = frame.length;
    // Left as decoded: the cell converts it once, straight to the size it is drawn at.
    picture.convert = 0;
    {
        StageCpu::CTimer timer(StageCpu::STAGE::Decode);
        m_decoder->Decode(&picture);
    }
    // No picture came out, or it has no size or data; the frame is not recorded, counted or shown.
    if (!picture.gotPicture || picture.width <= 0 || picture.outputHeight <= 0 ||
        (!picture.planes[0] && !picture.picture))
        return;

    record(frame, time, picture);
    {
        std::lock_guard<std::mutex> guard(m_statsLock);
        m_frameCount += 1;
        m_byteCount += frame.length;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_clock() - m_statsStart);
        // Example: 50 pictures and 400,000 bytes over 2000 ms give 25 fps and 1,600,000 bit/s.
        // Under 1 ms counts as one second, which avoids dividing by zero.
        double seconds = static_cast<double>(elapsed.count()) / 1000.0;
        if (seconds <= 0.0)
            seconds = 1.0;
        m_fps = static_cast<float>(m_frameCount / seconds);
        m_bitrate = static_cast<float>(m_byteCount * 8.0 / seconds);
    }
    {
        // Before the picture shows: whoever sees it (a recording named after the recorder's
        // clock) also finds its time.
        std::lock_guard<std::mutex> guard(m_timeLock);
        m_lastDecodedTime = time;
        m_nextTime = time;
    }
    showPicture(frame, picture);
    ++m_decodedPictures;
}

void CVideoDecodeItem::record(const READVSTREAM& frame, const pt::ptime& time,
                              const DECODEVFRAME& picture)
{
    std::lock_guard<std::mutex> guard(m_recordLock);
    if (!m_exporter)
        return;
    const auto now = m_clock();
    EXPORTFRAME out;
    out.width = picture.width;
    out.height = picture.outputHeight;
    out.length = frame.length;
    out.data = frame.data;
    if (m_havePrevious) {
        long long ms;
        if (!time.is_special() && !m_previousTime.is_special()) {
            // Backward play has times that fall, so the difference is negated. Example:
            // 10:00:04.960 after 10:00:05.000 gives -40, then 40 ms.
            ms = (time - m_previousTime).total_milliseconds();
            if (m_pacing &&
                (m_playMode == PLAYMODE_BACKWARD || m_playMode == PLAYMODE_STEP_BACKWARD))
                ms = -ms;
        } else {
            // Frames without a usable date are spaced by when they were decoded.
            ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_previousClock)
                     .count();
        }
        // Clamped into int32: a negative duration becomes 0, and an overlong one becomes
        // INT32_MAX.
        out.duration = static_cast<int32_t>(ms < 0 ? 0 : ms > INT32_MAX ? INT32_MAX : ms);
    }
    // A failed write restarts the file's timing with the next frame.
    m_havePrevious = m_exporter->WriteFrame(&out);
    // The times are kept even after a failed write, so the next duration is measured from this
    // frame.
    m_previousTime = time;
    m_previousClock = now;
    if (m_exporter->WriteFailed()) {
        // The disk took no more (full, or gone): the recording ends with what the file holds,
        // rather than looking as if it went on.
        qWarning("Recording stopped: %s could not be written", m_recordPath.c_str());
        m_exporter->Close();
        m_exporter.reset();
        m_havePrevious = false;
    }
}

void CVideoDecodeItem::showPicture(const READVSTREAM& frame, const DECODEVFRAME& picture)
{
    // The atomics are read once, so this picture uses a single manager and cell throughout.
    IScreenManager* manager = m_screenManager;
    CELLDECODEINFO* cell = m_cell;
    SCREENPICTURE out;
    out.screen = frame.screenIndex;
    out.data = picture.planes[0];
    out.width = picture.width;
    out.height = picture.outputHeight;
    out.decodedHeight = picture.decodedHeight;
    out.date = frame.date;
    out.time = frame.time;
    out.caption1 = frame.caption1.c_str();
    out.caption2 = frame.caption2.c_str();
    out.decodeOption = m_decodeOption;
    {
        std::lock_guard<std::mutex> guard(m_statsLock);
        out.fps = m_fps;
        out.bitrate = m_bitrate;
    }
    unsigned int status = frame.statusBits;
    if (cell) {
        out.brightness = cell->brightness;
        out.contrast = cell->contrast;
        out.hue = cell->hue;
        out.saturation = cell->saturation;
        out.deinterlace = cell->deinterlace;
        // A PTZ status bit marks the cell as PTZ. Without the bit, the mark is cleared when
        // ptzFromStatus is 0; otherwise the cell's mark is kept and puts the bit back into the
        // status.
        if (status & READVSTREAM::kStatusPtz)
            cell->ptz = 1;
        else if (cell->ptzFromStatus == 0)
            cell->ptz = 0;
        else if (cell->ptz == 1)
            status |= READVSTREAM::kStatusPtz; // the device status knows the channel has PTZ
    }
    out.status = static_cast<int>(status);
    out.videoLoss = 0;
    // The cell's PTZ mark is updated even when no manager receives the picture.
    if (!manager)
        return;
    // The decoded frame object is handed over when the decoder gave one; otherwise only the plane
    // data in `out` is passed.
    if (picture.picture)
        manager->PutDecodedPicture(&out, picture.picture);
    else
        manager->PutPicture(&out);
}
