/*
 * Keeps a bounded FIFO of copied audio frames for one writer thread and one reader thread. Push
 * copies the bytes outside the lock, then appends, first dropping the oldest frame if the queue is
 * over its limit. Read hands out bytes from the head frame, using m_readPosition to resume a
 * partly read frame, and removes the frame once it is used up.
 */
#include "media/AudioFrameQueue.h"

#include <algorithm>
#include <cstring>

void AudioFrameQueue::Push(const uint8_t* data, size_t length, int64_t timeStamp)
{
    if (!data || length == 0)
        return;
    Frame frame{std::vector<uint8_t>(data, data + length), timeStamp};
    std::lock_guard<std::mutex> hold(m_lock);
    // The check comes before the append, so with dropAbove 10 a queue of 11 frames drops one and
    // returns to 11.
    if (m_frames.size() > m_dropAbove) {
        m_frames.pop_front();
        // The dropped frame may be the one part way through a read, so the position starts over at
        // the new head.
        m_readPosition = 0;
        ++m_dropped;
    }
    m_frames.push_back(std::move(frame));
}

size_t AudioFrameQueue::Read(uint8_t* out, size_t maxBytes)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_frames.empty() || maxBytes == 0)
        return 0;
    const std::vector<uint8_t>& head = m_frames.front().data;
    // A read never spans two frames, so a caller wanting more bytes calls Read again.
    const size_t n = std::min(maxBytes, head.size() - m_readPosition);
    std::memcpy(out, head.data() + m_readPosition, n);
    m_readPosition += n;
    if (m_readPosition >= head.size()) {
        m_frames.pop_front();
        m_readPosition = 0;
    }
    return n;
}

void AudioFrameQueue::Clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_frames.clear();
    m_readPosition = 0;
}

size_t AudioFrameQueue::Frames() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_frames.size();
}

size_t AudioFrameQueue::Dropped() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_dropped;
}
