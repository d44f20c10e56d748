/*
 * Holds the frames of one decode thread. Producers push live or playback frames, and the decode
 * thread waits for the head, decodes it while it stays queued, and then pops it by pointer. Live
 * pushes drop frames between a high mark and the next key frame below a low mark. Playback pushes
 * raise a source-paused flag, which WaitHead hands out once per change. Frames that are removed or
 * refused are released only after m_lock is let go.
 */
#include "media/DecodeQueue.h"

#include "media/DecodeLimits.h"

CDecodeQueue::PUSHRESULT CDecodeQueue::PushLive(std::shared_ptr<const READVSTREAM> frame,
                                                boost::posix_time::ptime time)
{
    PUSHRESULT result;
    // The guard is destroyed before this local, so the refused frame's reference is released
    // outside the lock.
    std::shared_ptr<const READVSTREAM> dropped; // freed after the lock is released
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopped || !frame) {
            dropped = std::move(frame);
            return result;
        }
        if (m_dropping) {
            // Once dropping, a key frame that arrives with 29 waiting ends it and is queued. With
            // 30 waiting, or for a non-key frame, the frame is dropped.
            if (static_cast<int>(m_frames.size()) >= DecodeLimits::kLiveQueueResumeBelow ||
                frame->keyFrame != 1) {
                dropped = std::move(frame);
                return result;
            }
            m_dropping = false;
        }
        m_frames.push_back({std::move(frame), time});
        // The frame that brings the queue to kLiveQueueDropAt is still queued; dropping begins
        // with the next one.
        if (static_cast<int>(m_frames.size()) >= DecodeLimits::kLiveQueueDropAt)
            m_dropping = true;
        result.queued = true;
    }
    m_wake.notify_all();
    return result;
}

CDecodeQueue::PUSHRESULT CDecodeQueue::PushPlayback(std::shared_ptr<const READVSTREAM> frame,
                                                    boost::posix_time::ptime time)
{
    PUSHRESULT result;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopped || !frame)
            return result;
        m_frames.push_back({std::move(frame), time});
        result.queued = true;
        // Playback frames are queued past the mark as well; only the flag that WaitHead announces
        // is raised.
        if (static_cast<int>(m_frames.size()) >= DecodeLimits::kBufferFullAt)
            m_sourcePaused = true;
    }
    m_wake.notify_all();
    return result;
}

void CDecodeQueue::Start()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_stopped = false;
    m_dropping = false;
    m_bufferFull = false;
}

void CDecodeQueue::RequestStop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
    }
    m_wake.notify_all();
}

bool CDecodeQueue::IsStopped() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stopped;
}

CDecodeQueue::WAKE CDecodeQueue::WaitHead(DECODEQUEUEENTRY* head, FLOWCHANGE* flow)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The wait ends on a stop, a queued frame, or a flow change not yet announced.
    m_wake.wait(lock, [this] { return m_stopped || !m_frames.empty() || flowPendingLocked(); });
    *flow = FLOWCHANGE();
    if (flowPendingLocked()) {
        // Recording what is announced makes each change reported once. A pause and resume that
        // both happen before the thread wakes leave the flags equal, and nothing is reported.
        m_announcedPaused = m_sourcePaused;
        flow->announce = true;
        flow->pause = m_sourcePaused;
    }
    // Stopped wins even when frames wait; *flow may still carry a change.
    if (m_stopped)
        return WAKE::Stopped;
    if (m_frames.empty())
        return WAKE::FlowOnly;
    *head = m_frames.front();
    return WAKE::Head;
}

bool CDecodeQueue::Pause(std::chrono::milliseconds poll)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Only a stop ends this early; a push wakes the wait, but the predicate sends it back to
    // sleep.
    m_wake.wait_for(lock, poll, [this] { return m_stopped; });
    return !m_stopped;
}

void CDecodeQueue::resumeLocked()
{
    // Hysteresis: a paused source is let go only once fewer than kBufferResumeBelow frames wait.
    if (m_sourcePaused && static_cast<int>(m_frames.size()) < DecodeLimits::kBufferResumeBelow)
        m_sourcePaused = false;
}

void CDecodeQueue::PopHead(const READVSTREAM* frame)
{
    DECODEQUEUEENTRY popped; // freed after the lock is released
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The pointer check keeps a Clear that ran during decoding from making this pop a newer
        // frame.
        if (!m_frames.empty() && m_frames.front().frame.get() == frame) {
            popped = std::move(m_frames.front());
            m_frames.pop_front();
        }
        resumeLocked();
    }
}

void CDecodeQueue::Clear()
{
    std::deque<DECODEQUEUEENTRY> frames; // freed after the lock is released
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Swapping moves every frame into the local, which frees them after the lock is released.
        frames.swap(m_frames);
        resumeLocked();
    }
    m_wake.notify_all();
}

int CDecodeQueue::Size() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_frames.size());
}

bool CDecodeQueue::IsDropping() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dropping;
}

int CDecodeQueue::CheckBuffer()
{
    std::lock_guard<std::mutex> guard(m_lock);
    const int size = static_cast<int>(m_frames.size());
    // With marks of 60 and 30, reaching 60 returns 1 once. Sizes between 30 and 59 then return 0,
    // and falling to 29 returns 2.
    if (!m_bufferFull && size >= DecodeLimits::kBufferFullAt) {
        m_bufferFull = true;
        return 1;
    }
    if (m_bufferFull && size < DecodeLimits::kBufferResumeBelow) {
        m_bufferFull = false;
        return 2;
    }
    return 0;
}

bool CDecodeQueue::IsBufferFull() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bufferFull;
}

void CDecodeQueue::SetBufferFull(bool full)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bufferFull = full;
}
