#pragma once

#include "device/MediaRecords.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

// One waiting frame with its time stamp, computed once when it is queued.
struct DECODEQUEUEENTRY
{
    std::shared_ptr<const READVSTREAM> frame;
    boost::posix_time::ptime time; // not-a-date-time when the frame's date is not valid
};

// The frame queue of one decode item and its flow policy.
//
// Live frames: when the queue reaches kLiveQueueDropAt, later live frames are dropped until one
// arrives that is a key frame while fewer than kLiveQueueResumeBelow wait, so decoding never
// restarts on a frame whose references were dropped. Playback frames are never dropped: the
// queue reports when the source should pause (kBufferFullAt reached) and resume (drained below
// kBufferResumeBelow).
//
// Shared state: m_frames, m_stopped, m_dropping and m_sourcePaused are written by the producers
// (push), the decode thread (pop, waits) and the owner (stop, clear), all under m_lock. The
// head entry stays queued while it is decoded; its frame is shared, never copied. m_bufferFull
// is the owner's own hysteresis flag (CheckBuffer), also under m_lock.
class CDecodeQueue
{
public:
    struct PUSHRESULT
    {
        bool queued = false;      // false: stopped or dropped, the frame is freed
        bool pauseSource = false; // playback only: the queue just became full
    };

    CDecodeQueue() = default;
    CDecodeQueue(const CDecodeQueue&) = delete;
    CDecodeQueue& operator=(const CDecodeQueue&) = delete;

    PUSHRESULT PushLive(std::shared_ptr<const READVSTREAM> frame, boost::posix_time::ptime time);
    PUSHRESULT PushPlayback(std::shared_ptr<const READVSTREAM> frame,
                            boost::posix_time::ptime time);

    // Running state: a stopped queue refuses pushes and releases its waiter. Start also ends
    // live dropping and clears the buffer-full flag.
    void Start();
    void RequestStop();
    bool IsStopped() const;

    // Decode thread: waits until a frame is queued (true, *head filled) or the queue is
    // stopped (false).
    bool WaitHead(DECODEQUEUEENTRY* head);
    // Decode thread: waits up to `poll` or until stopped; false when stopped.
    bool Pause(std::chrono::milliseconds poll);
    // Decode thread: removes the head if it is still `frame` (a clear may have run meanwhile).
    // *resumeSource is set when a paused playback source may go on.
    void PopHead(const READVSTREAM* frame, bool* resumeSource);
    // Frees every waiting frame and wakes the waiter; *resumeSource as for PopHead.
    void Clear(bool* resumeSource);

    int Size() const;
    bool IsDropping() const;
    // 1 when the queue has just reached kBufferFullAt, 2 when a full queue has just fallen
    // below kBufferResumeBelow, else 0; the flag is only changed by these calls.
    int CheckBuffer();
    bool IsBufferFull() const;
    void SetBufferFull(bool full);

private:
    bool resumeLocked();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;        // every push, stop and clear; all waiters
    std::deque<DECODEQUEUEENTRY> m_frames; // oldest first
    bool m_stopped = true;
    bool m_dropping = false;
    bool m_sourcePaused = false;
    bool m_bufferFull = false;
};
