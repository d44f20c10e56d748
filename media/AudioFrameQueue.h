#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// Copies of PCM frames waiting for the ring, oldest first. Written by the pushing thread
// (Push, Clear) and read by the refill thread (Read); all under m_lock.
class AudioFrameQueue
{
public:
    explicit AudioFrameQueue(size_t dropAbove) : m_dropAbove(dropAbove) {}

    // With more than dropAbove frames waiting the oldest one goes first.
    void Push(const uint8_t* data, size_t length, int64_t timeStamp);
    // Up to maxBytes from the head frame only; a frame used up is removed.
    size_t Read(uint8_t* out, size_t maxBytes);
    void Clear();
    size_t Frames() const;
    size_t Dropped() const; // frames pushed out because the queue was full

private:
    struct Frame
    {
        std::vector<uint8_t> data;
        int64_t timeStamp = 0;
    };
    const size_t m_dropAbove;
    mutable std::mutex m_lock;
    std::deque<Frame> m_frames;
    size_t m_readPosition = 0; // inside the head frame
    size_t m_dropped = 0;
};
