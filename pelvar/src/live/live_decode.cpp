// Live decode threads: one per started channel slot, pacing queued frames by their times,
// thinning them when the display falls behind, decoding (or passing) them to the av callback.

#include "common/dl_common.h"
#include "pelvar_live.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// What a decode thread owns beyond its slot. A stop that gives up on the thread hands it the
// slot's decoder (abandoned), and the thread frees that decoder itself when it finally returns.
struct live_run_t
{
    // The thread reads the owner and its slot through these pointers. A thread that outlives its
    // stop keeps using this copy of its thread object, because stopSlotLocked clears s.thread.
    pelvar_live_t* live = nullptr;
    live_slot_t* slot = nullptr;
    hnq_thread_t* thread = nullptr; // the thread's own object, alive until it returns
    // end_lock makes endRun and stopSlotLocked agree on who frees the slot's decoder. Either the
    // stop sees ended and frees it itself, or it sets abandoned and orphan before endRun runs, and
    // endRun then frees orphan; the decoder is freed exactly once either way.
    std::mutex end_lock;
    bool ended = false;            // guarded by end_lock
    bool abandoned = false;        // guarded by end_lock
    hnq_codec_t* orphan = nullptr; // guarded by end_lock
};

namespace {

// Milliseconds of the steady clock, floored to whole milliseconds; the context pointer is not used
// by this default clock.
double steadyNow(void*)
{
    using namespace std::chrono;
    return std::floor(duration<double, std::milli>(steady_clock::now().time_since_epoch()).count());
}

// A non-zero frameEvent waits with hnq_thread_sleep, the wait the threads also use for queued
// frames; otherwise it waits with hnq_thread_msleep. Audio pacing passes true, video pacing and
// thinning pass false.
void steadyWait(void*, hnq_thread_t* thread, int ms, int frameEvent)
{
    if (frameEvent)
        hnq_thread_sleep(thread, ms);
    else
        hnq_thread_msleep(thread, ms);
}

// The clock used whenever dl_live_set_clock has stored none.
const live_clock_t kSteadyClock{steadyNow, steadyWait, nullptr};
// Written with release and read with acquire, so the fields of a clock set by dl_live_set_clock
// are visible to every thread that loads the pointer.
std::atomic<const live_clock_t*> g_clock{nullptr};

const live_clock_t& liveClock()
{
    const live_clock_t* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : kSteadyClock;
}

void clockWait(hnq_thread_t* thread, int ms, bool frameEvent)
{
    const live_clock_t& c = liveClock();
    c.wait(c.ctx, thread, ms, frameEvent ? 1 : 0);
}

// Seqlock write: the first increment makes the count odd for as long as the two stores last, and
// the second makes it even again.
void writeAnchor(live_timing_t& tm, double frame, double local)
{
    tm.anchor_seq.fetch_add(1, std::memory_order_acq_rel);
    tm.anchor_frame.store(frame, std::memory_order_relaxed);
    tm.anchor_local.store(local, std::memory_order_relaxed);
    tm.anchor_seq.fetch_add(1, std::memory_order_acq_rel);
}

// Retries until it reads an even count that is unchanged after both loads, so frame and local
// always come from the same write. For example, a read between the two increments sees 5 and
// loops.
void readAnchor(const live_timing_t& tm, double& frame, double& local)
{
    for (;;) {
        const uint32_t before = tm.anchor_seq.load(std::memory_order_acquire);
        frame = tm.anchor_frame.load(std::memory_order_relaxed);
        local = tm.anchor_local.load(std::memory_order_relaxed);
        if (!(before & 1u) && tm.anchor_seq.load(std::memory_order_acquire) == before)
            return;
    }
}

void addTo(std::atomic<double>& a, double v)
{
    a.store(a.load(std::memory_order_relaxed) + v, std::memory_order_relaxed);
}

// The range test keeps the shift below 32, because shifting a 32-bit value by 32 or more is
// undefined.
bool bitSet(uint32_t mask, int n)
{
    return n >= 0 && n < 32 && ((mask >> n) & 1u);
}

uint32_t lossMask(const pelvar_live_t* l)
{
    return dl_live_loss_mask(l);
}

pelvar_time_t timeOf(int32_t date, int32_t ms)
{
    return dl_live_time_of(date, ms);
}

// Video slots carry Annex B H.264 whatever their stream kind says; the library's decoder serves
// them all.
hnq_codec_t* newVideoDecoder(int kind)
{
    // Kinds other than 0 and 2 are passed to hnq_codec_new as they are.
    if (kind == 0 || kind == 2)
        kind = HNQ_CODEC_H264;
    return hnq_codec_new(kind);
}

// Offset of the next start code (00 00 01) at or after k, or n. Looks for the 01 with memchr:
// a byte-by-byte scan cost as much as a tenth of a small picture's decoding.
size_t nextStartCode(const uint8_t* d, size_t k, size_t n)
{
    // The 01 of a start code has two bytes before it, so the search for it begins at k+2. On a
    // miss, searching resumes just past that 01. For example, in 05 00 01 00 00 01 the 01 at 2
    // follows 05 00, so the search continues and returns 3.
    while (k + 3 <= n) {
        const void* one = std::memchr(d + k + 2, 1, n - k - 2);
        if (!one)
            return n;
        const size_t j = static_cast<size_t>(static_cast<const uint8_t*>(one) - d);
        if (!d[j - 1] && !d[j - 2])
            return j - 2;
        k = j - 1;
    }
    return n;
}

// Appends d[from, to) to out without the emulation-prevention bytes (an 03 after two zeros),
// copying the runs between them whole.
void appendUnescaped(const uint8_t* d, size_t from, size_t to, std::vector<uint8_t>& out)
{
    // run marks the first byte not yet copied. memchr looks for a zero only where two more bytes
    // still fit before to. After a skipped 03, k restarts just past it, so 00 00 03 00 00 03 loses
    // both 03 bytes. For example, 41 00 00 03 01 becomes 41 00 00 01.
    size_t run = from;
    size_t k = from;
    while (k + 2 < to) {
        const void* zero = std::memchr(d + k, 0, to - k - 2);
        if (!zero)
            break;
        const size_t z = static_cast<size_t>(static_cast<const uint8_t*>(zero) - d);
        if (!d[z + 1] && d[z + 2] == 3) {
            out.insert(out.end(), d + run, d + z + 2);
            run = k = z + 3;
        } else {
            k = z + 1;
        }
    }
    out.insert(out.end(), d + run, d + to);
}

// Cuts Annex B bytes at their start codes into the decoder's units: emulation-prevention bytes
// removed (into rbsp), only parameter sets and slices kept. -1 when nothing or too much is left.
int decodeAnnexB(hnq_codec_t* codec, const uint8_t* data, int size, std::vector<uint8_t>& rbsp)
{
    // Units store offsets into rbsp, not pointers, and get their payload pointers only once rbsp
    // is complete. A growth of rbsp therefore cannot leave a unit pointing at freed storage.
    h264_nal_t units[live_limits::kMaxNalUnits];
    size_t offsets[live_limits::kMaxNalUnits];
    int count = 0;
    rbsp.clear();
    rbsp.reserve(static_cast<size_t>(size));
    const size_t n = static_cast<size_t>(size);
    size_t i = nextStartCode(data, 0, n);
    while (i < n) {
        // Steps over the three start-code bytes to the unit's header byte.
        i += 3;
        const size_t end = nextStartCode(data, i, n);
        size_t stop = end;
        while (stop > i && data[stop - 1] == 0)
            --stop; // the zero of a four-byte start code belongs to the next unit
        if (stop > i) {
            // The low five bits of the header byte give the unit type. The header byte itself is
            // not copied, because its two ref bits and the type go into the unit's fields instead.
            const int type = data[i] & 31;
            if (type == 1 || type == 5 || type == 7 || type == 8) {
                // Kept units beyond kMaxNalUnits fail the whole picture rather than being cut off.
                if (count == live_limits::kMaxNalUnits)
                    return -1;
                offsets[count] = rbsp.size();
                appendUnescaped(data, i + 1, stop, rbsp);
                units[count].nal_ref_idc = (data[i] >> 5) & 3;
                units[count].nal_unit_type = type;
                units[count].length = static_cast<int32_t>(rbsp.size() - offsets[count]);
                ++count;
            }
        }
        i = end;
    }
    if (count == 0)
        return -1;
    for (int u = 0; u < count; ++u)
        units[u].payload = rbsp.data() + offsets[u];
    // Returns the decoder's result unchanged; videoThread treats any non-zero value as a failed
    // picture.
    return hnq_codec_decode(count, units, codec, 0);
}

// Takes the first queued frame; the caller holds the slot thread's lock.
live_frame_t* popFrame(live_slot_t* s)
{
    // Besides unlinking the frame, it records the frame's time in last_taken, which dl_live_thin
    // compares across channels.
    live_frame_t* f = s->head;
    if (!f)
        return nullptr;
    s->head = f->next;
    if (!s->head)
        s->tail = nullptr;
    f->next = nullptr;
    s->length.fetch_sub(1);
    s->last_taken.store(f->time);
    return f;
}

// Callers hold the thread's lock, or there is no thread. Setting last_taken back to 0 makes
// dl_live_thin leave this slot out of its slowest-channel search.
void freeQueue(live_slot_t* s)
{
    for (live_frame_t* f = s->head; f;) {
        live_frame_t* next = f->next;
        dl_live_frame_free(f);
        f = next;
    }
    s->head = s->tail = nullptr;
    s->length = 0;
    s->last_taken = 0;
    s->last_queued = 0;
}

// The thread's last step. If a stop has already given up on it, the thread frees the decoder it
// was handed; otherwise the stop frees the slot's decoder itself.
void endRun(live_run_t* run)
{
    std::lock_guard<std::mutex> l(run->end_lock);
    run->ended = true;
    if (run->abandoned && run->orphan) {
        hnq_codec_delete(run->orphan);
        run->orphan = nullptr;
    }
}

// Holds a video frame until it is due, never longer than the buffering time; false when a stop
// came meanwhile.
bool holdUntilDue(hnq_thread_t* t, int delay, int buffering)
{
    // A delay of 0 or -1 (late or unknown) shows the frame at once. For example, delay 250 with
    // buffering 200 waits 200 ms.
    delay = std::min(delay, buffering);
    if (delay >= 1)
        clockWait(t, delay, false);
    return !hnq_thread_stopping(t);
}

int videoThread(void* arg)
{
    live_run_t* run = static_cast<live_run_t*>(arg);
    pelvar_live_t* l = run->live;
    live_slot_t* s = run->slot;
    hnq_thread_t* t = run->thread;
    const int index = s->index;
    const uint32_t bit = 1u << index;
    // frame_interval is in seconds. For example, 0.04 gives a 40 ms idle sleep, and the sleep is
    // never shorter than 1 ms.
    const int interval =
        std::max(1, static_cast<int>(std::lround(l->frame_interval.load() * 1000.0)));
    std::vector<uint8_t> rbsp; // the units of one picture, reused
    // While set, frames are dropped until a key frame arrives. This happens after a decoder is
    // made or freed, after a decode failure and after the slot was hidden.
    bool waitKey = true;
    while (!hnq_thread_stopping(t)) {
        // Sleeps only while the queue is short, so that a backlog is drained without a wait per
        // frame.
        if (s->length.load() < live_limits::kIdleQueue)
            hnq_thread_sleep(t, interval);
        hnq_thread_lock(t);
        // The stop flag is checked again under the lock because stopSlotLocked takes this lock to
        // free the queue and decoder. Once a stop is flagged, the thread touches neither again.
        if (hnq_thread_stopping(t)) {
            hnq_thread_unlock(t);
            break;
        }
        const bool shown = (l->show_mask.load() & bit) != 0;
        // Frees the decoder of a hidden slot when decode_instance is 1, and makes one for a shown
        // slot when dec_mode is 0.
        if (s->decoder && l->decode_instance.load() == 1 && !shown) {
            std::printf("[codec] hnq_codec_delete: %02d \n", index);
            hnq_codec_delete(s->decoder);
            s->decoder = nullptr;
            waitKey = true;
        } else if (!s->decoder && l->dec_mode.load() == 0 && shown) {
            std::printf("[codec] hnq_codec_new: %02d \n", index);
            s->decoder = newVideoDecoder(s->kind.load());
            waitKey = true;
        }
        // dec stays usable after the unlock. Only this thread replaces it, and a stop that comes
        // meanwhile hands it to the run record instead of freeing it.
        hnq_codec_t* dec = s->decoder;
        live_frame_t* f = popFrame(s);
        hnq_thread_unlock(t);
        if (!f)
            continue;
        if (f->key)
            waitKey = false;
        // The show decision was made as the frame was taken.
        if (!shown || waitKey) {
            // A dropped frame re-arms waitKey, so that a slot shown again starts at a key frame.
            waitKey = true;
            dl_live_frame_free(f);
            continue;
        }
        const pelvar_time_t when = timeOf(f->date, f->time);
        const double now = dl_live_now();
        int delay = dl_live_delay(l, f->time, now);
        l->timing.now.store(now);
        dl_live_catch_up(l, s, delay, now);
        pelvar_frame_t frame{
            s->kind.load() == 2 ? 1 : 0, f->length, f->data(), f->width, f->height, f->key, 1};
        const int buffering = static_cast<int>(l->timing.buffering.load());
        // A non-zero dec_mode passes the undecoded bytes to the callback, still paced and thinned.
        // With no callback set, the frame is only dropped.
        if (l->dec_mode.load() != 0) {
            if (!l->av_cb.load()) {
                dl_live_frame_free(f);
                continue;
            }
            if (!holdUntilDue(t, delay, buffering)) {
                dl_live_frame_free(f);
                break;
            }
            const bool thinned = dl_live_thin(l, s, t, delay, f->key != 0);
            pelvar_av_cb cb = l->av_cb.load();
            // A channel set in the loss mask is thinned and paced but not delivered.
            if (!thinned && !(lossMask(l) & bit) && cb && !hnq_thread_stopping(t))
                cb(l->av_user.load(), index, &when, nullptr, &frame, nullptr);
        } else if (dec) {
            if (!dl_live_thin(l, s, t, delay, f->key != 0)) {
                // A failed decode replaces the decoder only if it is still the slot's decoder and
                // no stop came. Otherwise a stop owns what happens to it.
                if (decodeAnnexB(dec, f->data(), f->length, rbsp) != 0) {
                    // Start over with a fresh decoder at the next key frame.
                    hnq_thread_lock(t);
                    if (!hnq_thread_stopping(t) && s->decoder == dec) {
                        hnq_codec_delete(dec);
                        s->decoder = newVideoDecoder(s->kind.load());
                    }
                    hnq_thread_unlock(t);
                    waitKey = true;
                } else {
                    if (!holdUntilDue(t, delay, buffering)) {
                        dl_live_frame_free(f);
                        break;
                    }
                    pelvar_av_cb cb = l->av_cb.load();
                    if (cb) {
                        pelvar_picture_t picture;
                        hnq_codec_get_picture(reinterpret_cast<hnq_picture_t*>(&picture), dec);
                        // A frame without its own size takes the decoded picture's size.
                        if (frame.width <= 0) {
                            frame.width = picture.width;
                            frame.height = picture.height;
                        }
                        if (!(lossMask(l) & bit))
                            cb(l->av_user.load(), index, &when, &picture, &frame, nullptr);
                    }
                }
            }
        }
        dl_live_frame_free(f);
    }
    endRun(run);
    return 0;
}

int audioThread(void* arg)
{
    live_run_t* run = static_cast<live_run_t*>(arg);
    pelvar_live_t* l = run->live;
    live_slot_t* s = run->slot;
    hnq_thread_t* t = run->thread;
    while (!hnq_thread_stopping(t)) {
        // Sleeps only while nothing is queued, so a backlog is not held 10 ms per frame.
        if (s->length.load() == 0)
            hnq_thread_sleep(t, live_limits::kAudioWaitMs);
        hnq_thread_lock(t);
        if (hnq_thread_stopping(t)) {
            hnq_thread_unlock(t);
            break;
        }
        live_frame_t* f = popFrame(s);
        // The decoder is made on the first frame, while the lock is held, and set to the device's
        // audio rate.
        if (f && !s->decoder) {
            s->decoder = hnq_codec_new(s->kind.load());
            if (s->decoder)
                hnq_codec_set_rate(s->decoder, l->caps_audio_rate);
        }
        hnq_codec_t* dec = s->decoder;
        hnq_thread_unlock(t);
        if (!f)
            continue;
        // Without a decoder the thread ends. Frames queued later stay in the queue until the slot
        // is stopped or started again.
        if (!dec) {
            dl_live_frame_free(f); // no decoder for this stream: silent until the next start
            break;
        }
        if (hnq_codec_decode(f->length, f->data(), dec, 0) != 0) {
            dl_live_frame_free(f);
            continue;
        }
        const double now = dl_live_now();
        // Audio waits at most kAudioDelayCapMs, and only when the delay also fits within the
        // buffering time.
        const int delay = std::min(dl_live_delay(l, f->time, now), live_limits::kAudioDelayCapMs);
        if (delay >= 1 && delay <= static_cast<int>(l->timing.buffering.load()))
            clockWait(t, delay, true);
        if (hnq_thread_stopping(t)) {
            dl_live_frame_free(f);
            break;
        }
        if (pelvar_av_cb cb = l->av_cb.load()) {
            const pelvar_time_t when = timeOf(f->date, f->time);
            pelvar_audio_t audio;
            hnq_codec_get_audio(dec, reinterpret_cast<hnq_audio_t*>(&audio));
            // The callback gets the frame's own channel, not the slot index.
            cb(l->av_user.load(), f->channel, &when, nullptr, nullptr, &audio);
        }
        dl_live_frame_free(f);
    }
    endRun(run);
    return 0;
}

// Ends the slot's thread and frees what the slot holds; the caller holds slots_lock.
void stopSlotLocked(live_slot_t& s, int waitMs)
{
    if (s.thread) {
        // Waits up to waitMs for the thread to end. The run record is moved out of the slot, and
        // the thread's keep reference holds it for a thread still running.
        hnq_thread_stop(s.thread, waitMs);
        std::shared_ptr<live_run_t> run = std::move(s.run);
        hnq_codec_t* free = nullptr;
        // The thread object is deleted only after this, so its lock still works here.
        hnq_thread_lock(s.thread);
        if (run) {
            std::lock_guard<std::mutex> l(run->end_lock);
            // An ended thread no longer uses the decoder, so the stop frees it after the unlock. A
            // thread still running gets the decoder as its orphan.
            if (run->ended) {
                free = s.decoder;
            } else {
                // Still in a callback: the thread keeps its decoder and frees it on return.
                run->abandoned = true;
                run->orphan = s.decoder;
            }
        } else {
            // Without a run record, the decoder is freed here.
            free = s.decoder;
        }
        s.decoder = nullptr;
        freeQueue(&s);
        hnq_thread_unlock(s.thread);
        if (free)
            hnq_codec_delete(free);
        // A thread still running keeps working through its run record, not through this deleted
        // object.
        hnq_thread_delete(s.thread);
        s.thread = nullptr;
    } else {
        // With no thread, only a leftover decoder and queue are freed.
        if (s.decoder)
            hnq_codec_delete(s.decoder);
        s.decoder = nullptr;
        freeQueue(&s);
    }
}

} // namespace

// Header and data share one block. The padding bytes after the data are zeroed, and the data is
// left for the caller to fill. For example, length 1000 with padding 64 allocates
// sizeof(live_frame_t) plus 1064 bytes. Negative sizes return null.
live_frame_t* dl_live_frame_new(int length, int padding)
{
    if (length < 0 || padding < 0)
        return nullptr;
    const size_t size = sizeof(live_frame_t) + static_cast<size_t>(length) + padding;
    auto* f = static_cast<live_frame_t*>(std::malloc(size));
    if (!f)
        return nullptr;
    std::memset(f, 0, sizeof(live_frame_t));
    std::memset(f->data() + length, 0, static_cast<size_t>(padding));
    f->length = length;
    return f;
}

void dl_live_frame_free(live_frame_t* frame)
{
    std::free(frame);
}

void dl_live_set_clock(const live_clock_t* clock)
{
    // The pointer is stored, not the clock, so the clock must stay valid while it is set. Null
    // returns to the steady clock.
    g_clock.store(clock, std::memory_order_release);
}

void dl_live_clock_wait(hnq_thread_t* thread, int ms)
{
    clockWait(thread, ms, false);
}

double dl_live_now()
{
    const live_clock_t& c = liveClock();
    return c.now(c.ctx);
}

void dl_live_reset_anchor(pelvar_live_t* live)
{
    // -1 marks that there is no anchor. dl_live_delay then returns -1, and the next dl_live_anchor
    // sets a fresh anchor.
    writeAnchor(live->timing, -1.0, -1.0);
}

void dl_live_anchor(pelvar_live_t* live, int32_t t)
{
    live_timing_t& tm = live->timing;
    const double now = dl_live_now();
    double frame, local;
    readAnchor(tm, frame, local);
    // Re-anchors when there is no anchor, when frame time went back, or when the clock is behind
    // the anchor's local time. Each of these resets the window.
    if (frame < 0 || t < frame || (local >= 0 && now < local)) {
        writeAnchor(tm, t, now);
        tm.window_start.store(t);
        tm.sum.store(0.0);
        tm.count.store(0);
    }
    tm.count.fetch_add(1);
    addTo(tm.sum, t - now);
    // Once frame time has advanced a whole window, the anchor is moved back by the buffering time.
    // For example, buffering 200 at t 50000 and now 1000 gives (49800, 800), so a frame of time
    // 50000 at now 1000 gets delay 200.
    if (t - tm.window_start.load() >= tm.window.load()) {
        tm.sum.store(0.0);
        tm.count.store(0);
        tm.window_start.store(t);
        const double b = tm.buffering.load();
        writeAnchor(tm, t - b, now - b);
    }
}

int dl_live_delay(pelvar_live_t* live, int32_t t, double now)
{
    double frame, local;
    readAnchor(live->timing, frame, local);
    const double b = live->timing.buffering.load();
    // Returns -1 when there is no anchor, when the frame or the clock lies before the anchor, or
    // when the wait would reach kDelayLimitMs. For example, anchor (10000, 5000) with buffering
    // 300 and t 10400 gives 350 at now 5350 and -300 at now 6000.
    if (frame < 0 || frame > t || local < 0 || local > now ||
        b + (t - frame) >= live_limits::kDelayLimitMs)
        return -1;
    return static_cast<int>(b + (t - frame) - (now - local));
}

void dl_live_catch_up(pelvar_live_t* live, const live_slot_t* slot, int delay, double now)
{
    live_timing_t& tm = live->timing;
    // Adjusts at most once per kAdjustEveryMs; fabs makes a clock that went back count as well.
    if (std::fabs(now - tm.last_adjust.load()) < live_limits::kAdjustEveryMs)
        return;
    // Any frame on time stops all thinning. A late frame changes the thinning only when the queue
    // is also longer than kLateQueue, and last_adjust moves either way.
    if (delay >= 0) {
        tm.decimation.store(0);
        tm.key_only.store(0);
    } else if (delay < live_limits::kLateMs && slot->length.load() > live_limits::kLateQueue) {
        if (delay < live_limits::kKeyOnlyFromMs) {
            // The difference is negative and the division truncates. For example, 2500 ms past
            // kKeyOnlyFromMs gives 1 - (-2) = 3.
            tm.key_only.store(1 - (delay - live_limits::kKeyOnlyFromMs) / 1000);
            tm.decimation.store(0);
        } else {
            tm.key_only.store(0);
            // For example, delay -1500 gives -1 - 2*(-1) = 1, while delay -900 gives -1. A value
            // of 0 or less turns decimation off in dl_live_thin.
            tm.decimation.store(delay < live_limits::kAllSkipFromMs ? live_limits::kWidestDecimation
                                                                    : -1 - 2 * (delay / 1000));
        }
    }
    tm.last_adjust.store(now);
}

bool dl_live_thin(pelvar_live_t* live, live_slot_t* slot, hnq_thread_t* thread, int delay, bool key)
{
    // A late frame first waits while this slot's last taken time is kSkewMs or more ahead of the
    // slowest shown, non-lost channel. The wait lasts up to about kSkewWaitSteps ms in 1 ms steps,
    // so channels stay together.
    if (delay < 0) {
        clockWait(thread, 1, false);
        for (int i = 0; i < live_limits::kSkewWaitSteps && !hnq_thread_stopping(thread); ++i) {
            const uint32_t shown = live->show_mask.load() & ~lossMask(live);
            int32_t slowest = INT32_MAX;
            for (int ch = 0; ch < live_limits::kCameras; ++ch) {
                const int32_t taken = live->slot[ch].last_taken.load();
                if (bitSet(shown, ch) && taken != 0)
                    slowest = std::min(slowest, taken);
            }
            if (slowest == INT32_MAX ||
                slot->last_taken.load() - int64_t(slowest) < live_limits::kSkewMs)
                break;
            clockWait(thread, 1, false);
        }
    }
    const int keyOnly = live->timing.key_only.load();
    if (keyOnly <= 0) {
        const int decimation = live->timing.decimation.load();
        if (decimation <= 0)
            return false;
        bool thin = true;
        // A slot whose decimate flag is not set drops every non-key frame while decimation is
        // positive. With the flag set, skip cycles so that one frame in decimation+1 is kept. For
        // example, decimation 2 gives keep, drop, drop. A key frame is always kept and restarts
        // the cycle.
        if (slot->decimate.load()) {
            thin = slot->skip != 0;
            ++slot->skip;
            if (decimation < slot->skip)
                slot->skip = 0;
            if (key) {
                slot->skip = 1;
                thin = false;
            }
        }
        return thin;
    }
    // In key-only mode every other frame is dropped, and one key frame in keyOnly+1 is kept. For
    // example, keyOnly 1 keeps every second key frame.
    if (!key)
        return true;
    const bool thin = slot->skip != 0;
    ++slot->skip;
    if (keyOnly < slot->skip)
        slot->skip = 0;
    return thin;
}

int dl_live_start_slot(pelvar_live_t* live, int index, int kind, int decimate)
{
    if (index < 0 || index >= live_limits::kSlots)
        return -1;
    std::lock_guard<std::mutex> l(live->slots_lock);
    live_slot_t& s = live->slot[index];
    // Any thread of this slot is ended and its queue and decoder are freed before the new start.
    stopSlotLocked(s, live_limits::kDecodeStopMs);
    s.kind = kind;
    s.decimate = decimate;
    s.skip = 0;
    s.thread = hnq_thread_new(1);
    if (!s.thread)
        return -1;
    auto run = std::make_shared<live_run_t>();
    run->live = live;
    run->slot = &s;
    run->thread = s.thread;
    // The thread keeps its own record and the handle alive until it returns.
    auto keep = std::make_shared<std::pair<std::shared_ptr<live_run_t>, std::shared_ptr<void>>>(
        run, live->self);
    // Only the kAudioSlot index gets the audio loop; every other slot decodes video.
    if (hnq_thread_start(s.thread, index == live_limits::kAudioSlot ? audioThread : videoThread,
                         run.get(), keep) != 0) {
        hnq_thread_delete(s.thread);
        s.thread = nullptr;
        return -1;
    }
    // The slot keeps the run record only after a successful start.
    s.run = std::move(run);
    return 0;
}

// Takes ownership of the frame, which is freed on every failure. The order slots_lock then the
// thread lock is the same as in stopSlotLocked, and the wake comes after the unlock.
int dl_live_append(pelvar_live_t* live, int index, live_frame_t* frame)
{
    if (!frame)
        return -1;
    if (index < 0 || index >= live_limits::kSlots) {
        dl_live_frame_free(frame);
        return -1;
    }
    std::lock_guard<std::mutex> l(live->slots_lock);
    live_slot_t& s = live->slot[index];
    if (!s.thread) {
        dl_live_frame_free(frame);
        return -1;
    }
    hnq_thread_lock(s.thread);
    frame->next = nullptr;
    frame->seq = s.seq++;
    if (s.tail)
        s.tail->next = frame;
    else
        s.head = frame;
    s.tail = frame;
    s.length.fetch_add(1);
    s.last_queued.store(frame->time);
    hnq_thread_unlock(s.thread);
    hnq_thread_wake(s.thread);
    return 0;
}

// Drops the queued frames but keeps the thread and its decoder.
void dl_live_empty_slot(pelvar_live_t* live, int index)
{
    if (index < 0 || index >= live_limits::kSlots)
        return;
    std::lock_guard<std::mutex> l(live->slots_lock);
    live_slot_t& s = live->slot[index];
    if (!s.thread)
        return;
    hnq_thread_lock(s.thread);
    freeQueue(&s);
    hnq_thread_unlock(s.thread);
}

void dl_live_ask_stop_slots(pelvar_live_t* live)
{
    std::lock_guard<std::mutex> l(live->slots_lock);
    for (live_slot_t& s : live->slot)
        if (s.thread)
            hnq_thread_ask_stop(s.thread);
}

// All threads are told first, so that they end together. Each stop then waits up to waitMs of its
// own.
void dl_live_stop_slots(pelvar_live_t* live, int waitMs)
{
    dl_live_ask_stop_slots(live);
    std::lock_guard<std::mutex> l(live->slots_lock);
    for (live_slot_t& s : live->slot)
        stopSlotLocked(s, waitMs);
}

void dl_live_log_text(int code, int videoIn, char* buf, size_t len)
{
    // A null or empty buffer gets nothing.
    if (!buf || len == 0)
        return;
    struct Fixed
    {
        int code;
        const char* text;
    };
    static const Fixed kFixed[] = {
        {80, "DVR Power On"},        {81, "DVR Power Off"},
        {82, "Network Setup"},       {85, "HDD Fsck"},
        {86, "HDD Changed"},         {87, "HDD Format"},
        {88, "Last Time"},           {89, "New Time"},
        {0x1000, "System Start"},    {0x1001, "System Shutdown"},
        {0x1002, "System Upgrade"},  {0x1010, "Abnormal Reset"},
        {0x2000, "Log-In"},          {0x2001, "Log-Out"},
        {0x2002, "Auto-Out"},        {0x3000, "Setup Enter"},
        {0x3001, "Setup Exit"},      {0x4000, "Search Enter"},
        {0x4001, "Search Exit"},     {0x5000, "Backup Enter"},
        {0x5001, "Backup Exit"},     {0x6000, "PTZ Enter"},
        {0x6001, "PTZ Exit"},        {0x7000, "Network Connect"},
        {0x7002, "Network Upgrade"},
    };
    // Codes come in blocks of 16, numbered from 1 within each block. For example, code 20 gives
    // Sensor5 and code 70 gives VideoIn7 or VideoLoss7.
    if (code >= 0 && code <= 15)
        std::snprintf(buf, len, "Ch%d File", code + 1);
    else if (code >= 16 && code <= 31)
        std::snprintf(buf, len, "Sensor%d", code - 15);
    else if (code >= 32 && code <= 47)
        std::snprintf(buf, len, "Motion%d", code - 31);
    else if (code >= 48 && code <= 63)
        std::snprintf(buf, len, "Ch%d Textin", code - 47);
    else if (code >= 64 && code <= 79)
        std::snprintf(buf, len, videoIn ? "VideoIn%d" : "VideoLoss%d", code - 63);
    else {
        for (const Fixed& f : kFixed) {
            if (f.code == code) {
                dl_copy_text(buf, len, f.text);
                return;
            }
        }
        // Codes not known above are printed in hexadecimal, at least two digits wide.
        std::snprintf(buf, len, "Type:0x%02X", static_cast<unsigned>(code));
    }
}

uint32_t dl_live_loss_mask(const pelvar_live_t* l)
{
    // A channel set in any of these three event masks gets no callbacks and is left out of the
    // skew wait.
    return l->event_mask[LIVE_EV4].load() | l->event_mask[LIVE_EV6].load() |
           l->event_mask[LIVE_EV7].load();
}

// date is year*10000 + month*100 + day and ms counts milliseconds since midnight. For example, ms
// 3723456 gives 1:02:03.456.
pelvar_time_t dl_live_time_of(int32_t date, int32_t ms)
{
    pelvar_time_t t{};
    t.year = date / 10000;
    t.month = date / 100 % 100;
    t.day = date % 100;
    t.hour = ms / 3600000;
    t.minute = ms / 60000 % 60;
    t.second = ms / 1000 % 60;
    t.millisecond = ms % 1000;
    return t;
}

void dl_live_store_color(pelvar_live_t* live, int channel, const pelvar_color_t& color)
{
    // Out-of-range channels are ignored. The record is written under records_lock.
    if (channel < 0 || channel >= live_limits::kCameras)
        return;
    std::lock_guard<std::mutex> l(live->records_lock);
    live->color[channel] = color;
}

void dl_live_store_alarm_name(pelvar_live_t* live, int index, const char* name)
{
    if (index < 0 || index >= live_limits::kCameras)
        return;
    std::lock_guard<std::mutex> l(live->records_lock);
    // The name is cut to the size of the stored array.
    dl_copy_text(live->alarm_name[index], sizeof live->alarm_name[index], name);
}

int dl_decode_annexb(hnq_codec_t* codec, const uint8_t* data, int size, std::vector<uint8_t>& rbsp)
{
    return decodeAnnexB(codec, data, size, rbsp);
}
