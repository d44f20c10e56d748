#pragma once

// Helpers of the live module's tests and benchmark: a clock whose waits jump instead of sleep,
// an av callback that records what it got, and frames put into slots as the session thread does.

#include "pelvar/src/live/pelvar_live.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace zux2test {

// Local time that moves only when a decode thread waits: each wait moves it on by its length at
// once. Installed for the lifetime of the object.
class CJumpClock
{
public:
    explicit CJumpClock(double start = 1000000.0) : m_now(start)
    {
        m_clock = {&CJumpClock::nowOf, &CJumpClock::waitOf, this};
        dl_live_set_clock(&m_clock);
    }
    ~CJumpClock() { dl_live_set_clock(nullptr); }
    CJumpClock(const CJumpClock&) = delete;
    CJumpClock& operator=(const CJumpClock&) = delete;

    double now() const { return m_now.load(); }
    void set(double t) { m_now.store(t); }
    double waited() const { return m_waited.load(); }

private:
    static double nowOf(void* ctx) { return static_cast<CJumpClock*>(ctx)->m_now.load(); }
    static void waitOf(void* ctx, hnq_thread_t*, int ms, int)
    {
        auto* self = static_cast<CJumpClock*>(ctx);
        double expected = self->m_now.load();
        while (!self->m_now.compare_exchange_weak(expected, expected + ms)) {
        }
        expected = self->m_waited.load();
        while (!self->m_waited.compare_exchange_weak(expected, expected + ms)) {
        }
    }

    std::atomic<double> m_now;
    std::atomic<double> m_waited{0.0};
    live_clock_t m_clock{};
};

// One call of the av callback, copied out.
struct AvCall
{
    int channel = 0;
    pelvar_time_t time{};
    double clock = 0; // the live clock when the call came
    bool hasFrame = false, hasPicture = false, hasAudio = false;
    pelvar_frame_t frame{};
    std::vector<uint8_t> bytes;   // the frame's data
    int width = 0, height = 0;    // of the picture
    std::vector<uint8_t> y, u, v; // the picture, tightly packed
    pelvar_audio_t audio{};
    std::vector<int16_t> samples;
};

class CAvLog
{
public:
    static void callback(void* user, int channel, const pelvar_time_t* time,
                         const pelvar_picture_t* picture, const pelvar_frame_t* frame,
                         const pelvar_audio_t* audio)
    {
        auto* self = static_cast<CAvLog*>(user);
        AvCall c;
        c.channel = channel;
        c.time = *time;
        c.clock = dl_live_now();
        if (frame) {
            c.hasFrame = true;
            c.frame = *frame;
            c.bytes.assign(frame->data, frame->data + frame->length);
        }
        if (picture) {
            c.hasPicture = true;
            c.width = picture->width;
            c.height = picture->height;
            copyPlane(c.y, picture->plane[0], picture->stride[0], c.width, c.height);
            copyPlane(c.u, picture->plane[1], picture->stride[1], c.width / 2, c.height / 2);
            copyPlane(c.v, picture->plane[2], picture->stride[2], c.width / 2, c.height / 2);
        }
        if (audio) {
            c.hasAudio = true;
            c.audio = *audio;
            c.samples.assign(audio->samples, audio->samples + audio->length / 2);
        }
        {
            std::unique_lock<std::mutex> l(self->m_mutex);
            self->m_calls.push_back(std::move(c));
            self->m_cv.notify_all();
            // A test may hold callbacks here to play a caller that does not return.
            self->m_cv.wait(l, [self] { return !self->m_hold; });
        }
    }

    bool waitCount(size_t n, int timeoutMs = 15000)
    {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs),
                             [&] { return m_calls.size() >= n; });
    }
    std::vector<AvCall> calls()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_calls;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_calls.size();
    }
    void hold(bool on)
    {
        {
            std::lock_guard<std::mutex> l(m_mutex);
            m_hold = on;
        }
        m_cv.notify_all();
    }

private:
    static void copyPlane(std::vector<uint8_t>& out, const uint8_t* p, int stride, int w, int h)
    {
        for (int r = 0; r < h; ++r)
            out.insert(out.end(), p + r * stride, p + r * stride + w);
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<AvCall> m_calls; // guarded by m_mutex
    bool m_hold = false;         // guarded by m_mutex
};

// A frame as the session thread queues it: anchored (video), then appended.
inline void queueFrame(pelvar_live_t* live, int slot, int32_t date, int32_t time, bool key,
                       const std::vector<uint8_t>& data, int channel = 0, int width = 0,
                       int height = 0)
{
    if (slot != live_limits::kAudioSlot)
        dl_live_anchor(live, time);
    live_frame_t* f = dl_live_frame_new(static_cast<int>(data.size()), live_limits::kFramePadding);
    f->date = date;
    f->time = time;
    f->key = key ? 1 : 0;
    f->channel = channel;
    f->width = width;
    f->height = height;
    if (!data.empty())
        std::memcpy(f->data(), data.data(), data.size());
    dl_live_append(live, slot, f);
}

// Waits until the slot's thread has taken the frame with the given time and emptied its queue.
inline bool waitTaken(pelvar_live_t* live, int slot, int32_t time, int timeoutMs = 15000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        if (live->slot[slot].length.load() == 0 && live->slot[slot].last_taken.load() == time)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

} // namespace zux2test
