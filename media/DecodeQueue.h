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
// kBufferResumeBelow). Those changes are handed out by WaitHead alone, so the one decode thread
// announces them in the order they happened, even when a push and a pop race.
//
// Shared state: m_frames, m_stopped, m_dropping, m_sourcePaused and m_announcedPaused are
// written by the producers (push), the decode thread (pop, waits) and the owner (stop, clear),
// all under m_lock. The head entry stays queued while it is decoded; its frame is shared, never
// copied. m_bufferFull is the owner's own hysteresis flag (CheckBuffer), also under m_lock.
class CDecodeQueue
{
public:
    struct PUSHRESULT
    {
        bool queued = false; // false: stopped or dropped, the frame is freed
    };

    // What woke the decode thread.
    enum class WAKE {
        Head,     // *head is the oldest waiting frame
        FlowOnly, // no frame, but the source's flow changed
        Stopped,
    };
    // A change of the playback source's flow still to be announced.
    struct FLOWCHANGE
    {
        bool announce = false;
        bool pause = false; // true: pause the source; false: let it go on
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

    // Decode thread: waits until a frame is queued, the source's flow changed or the queue is
    // stopped. *flow tells a change not announced before.
    WAKE WaitHead(DECODEQUEUEENTRY* head, FLOWCHANGE* flow);
    // Decode thread: waits up to `poll` or until stopped; false when stopped.
    bool Pause(std::chrono::milliseconds poll);
    // Decode thread: removes the head if it is still `frame` (a clear may have run meanwhile).
    void PopHead(const READVSTREAM* frame);
    // Frees every waiting frame and wakes the waiter.
    void Clear();

    int Size() const;
    bool IsDropping() const;
    // 1 when the queue has just reached kBufferFullAt, 2 when a full queue has just fallen
    // below kBufferResumeBelow, else 0; the flag is only changed by these calls.
    int CheckBuffer();
    bool IsBufferFull() const;
    void SetBufferFull(bool full);

private:
    void resumeLocked();
    bool flowPendingLocked() const { return m_sourcePaused != m_announcedPaused; }

    mutable std::mutex m_lock;
    std::condition_variable m_wake;        // every push, stop and clear; all waiters
    std::deque<DECODEQUEUEENTRY> m_frames; // oldest first
    bool m_stopped = true;
    bool m_dropping = false;
    bool m_sourcePaused = false;    // the source should be paused
    bool m_announcedPaused = false; // what the decode thread last announced
    bool m_bufferFull = false;
};
