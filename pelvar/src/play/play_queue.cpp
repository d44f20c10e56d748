// Playback frame queues and pacing: one queue per camera slot and one for audio, the decode and
// audio threads that pace their frames in recorded time and call back, and the play thread's
// view of what is buffered.

#include "common/dl_common.h"
#include "live/pelvar_live.h"
#include "pelvar_play.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Reads bit k of show_mask. The default -1 shows every camera. Any index outside 0..31, such as
// the audio slot 32, counts as hidden, so callers need no range check of their own.
bool shown(const pelvar_play_t* p, int k)
{
    return k >= 0 && k < 32 && (static_cast<uint32_t>(p->show_mask.load()) >> k & 1u);
}

// Takes the queue's head and must run under the slot thread's lock. An empty queue zeroes playing
// and newest, which is how dl_play_earliest and dl_play_newest learn to leave this slot out. Text
// frames never move playing, so an event text between pictures does not shift the pacing view.
play_frame_t* pop(play_slot_t* s, bool video)
{
    play_frame_t* f = s->head;
    if (!f) {
        s->playing = 0;
        s->newest = 0;
        return nullptr;
    }
    s->head = f->next;
    // Once the last frame leaves, tail must be null too, because dl_play_queue treats a null tail
    // as an empty queue and writes head.
    if (!s->head)
        s->tail = nullptr;
    f->next = nullptr;
    s->queued.fetch_sub(1);
    if (video && !f->text)
        s->playing = f->ms;
    return f;
}

// Frees every queued frame and resets the counters; the caller holds the slot thread's lock. The
// increase of cleared lets a decode thread that popped a frame before this clearing see the change
// and skip its callback.
void freeQueue(play_slot_t* s)
{
    for (play_frame_t* f = s->head; f;) {
        play_frame_t* next = f->next;
        std::free(f);
        f = next;
    }
    s->head = s->tail = nullptr;
    s->queued = 0;
    s->playing = 0;
    s->newest = 0;
    s->cleared.fetch_add(1);
}

pelvar_time_t timeOf(int32_t date, int32_t ms)
{
    return dl_live_time_of(date, ms);
}

// Video slots carry Annex B H.264 whatever their codec type says; the library's decoder serves
// them all.
hnq_codec_t* newVideoDecoder(pelvar_play_t* p, const play_slot_t* s)
{
    // On generation 4 the slot's codec type from the last video packet wins, then description word
    // 0; older generations use 2. The shown code only ever stores 0 or 2 in both, and both map to
    // HNQ_CODEC_H264 below.
    int type = p->gen4 ? (s->codec_type.load() ? s->codec_type.load() : p->desc[0].load()) : 2;
    if (type == 0 || type == 2)
        type = HNQ_CODEC_H264;
    return hnq_codec_new(type);
}

// Deletes under the play worker's lock, which guards every slot's decoder pointer, so
// dl_play_release_decoders and handOver see either the old decoder or null, never a freed one.
void destroyDecoder(pelvar_play_t* p, play_slot_t* s)
{
    hnq_thread_lock(p->thread);
    if (s->decoder)
        hnq_codec_delete(s->decoder);
    s->decoder = nullptr;
    hnq_thread_unlock(p->thread);
}

// Destroys dec when it is still the slot's: a stop that gave up on this thread may have taken it
// over, and a later thread of the slot may have made its own.
void dropDecoder(pelvar_play_t* p, play_slot_t* s, hnq_codec_t* dec)
{
    hnq_thread_lock(p->thread);
    if (s->decoder == dec) {
        hnq_codec_delete(dec);
        s->decoder = nullptr;
    }
    hnq_thread_unlock(p->thread);
}

// A late frame waits a little for the other channels to come close.
void catchUp(pelvar_play_t* p, play_slot_t* s, hnq_thread_t* t)
{
    // The first 1 ms sleep happens even when the slot is already close, so a late frame always
    // yields once.
    hnq_thread_msleep(t, 1);
    // The tolerance grows with speed: at rate 4 it is 800 ms, and at rate 0.5 it is the 200 ms
    // floor. With at most 100 one-millisecond waits, a late frame is held about 100 ms before it
    // is shown anyway. An earliest of 0 means no shown camera is playing, and the wait ends.
    const double c = std::max(double(play_limits::kCatchUpMinMs),
                              std::fabs(p->rate.load()) * play_limits::kCatchUpMinMs);
    for (int i = 0; i < play_limits::kCatchUpSteps && !hnq_thread_stopping(t); ++i) {
        const int32_t e = dl_play_earliest(p);
        if (e == 0 || std::fabs(double(e) - s->playing.load()) <= c)
            break;
        hnq_thread_msleep(t, 1);
    }
}

// Holds a video frame until it is due (at most a second); false when a stop came.
bool pace(pelvar_play_t* p, play_slot_t* s, hnq_thread_t* t, const play_frame_t* f)
{
    // While paused, steps are shown at once. A delay of 0, which is also what no time sync gives,
    // shows the frame now. A negative delay (late, or -1 with no reference) goes to catchUp
    // instead of sleeping.
    if (p->rate.load() != 0.0) {
        const int d = dl_play_delay(p, f->ms);
        if (d >= 1)
            hnq_thread_msleep(t, std::min(d, play_limits::kVideoHoldCapMs));
        else if (d < 0)
            catchUp(p, s, t);
    }
    return !hnq_thread_stopping(t);
}

} // namespace

// A decode thread's end, shared with the stop that may give up on it: such a stop hands the
// thread the decoder it may still be using, and the thread frees that when it returns.
struct play_run_t
{
    std::mutex end_lock;
    // Set once the thread has left its loop; after that handOver deletes a decoder itself instead
    // of leaving it here.
    bool ended = false;            // guarded by end_lock
    hnq_codec_t* orphan = nullptr; // guarded by end_lock
};

namespace {

// The start argument of a slot thread: dl_play_start_slot allocates it on the heap, and the thread
// copies and deletes it first thing.
struct SlotRun
{
    pelvar_play_t* p;
    play_slot_t* s;
    hnq_thread_t* t;
    std::shared_ptr<play_run_t> end;
};

// Under end_lock, so exactly one of endRun and handOver deletes a handed-over decoder, whichever
// comes second.
void endRun(play_run_t& run)
{
    std::lock_guard<std::mutex> l(run.end_lock);
    run.ended = true;
    if (run.orphan)
        hnq_codec_delete(run.orphan);
    run.orphan = nullptr;
}

int videoThread(void* arg)
{
    // The copy's shared_ptr keeps the end record alive after stopSlot drops the slot's reference,
    // so endRun never touches freed memory.
    const SlotRun run = *static_cast<SlotRun*>(arg);
    delete static_cast<SlotRun*>(arg);
    pelvar_play_t* p = run.p;
    play_slot_t* s = run.s;
    hnq_thread_t* t = run.t;
    const int k = s->index;
    // Frames are dropped until a key frame after every decoder change, so a fresh decoder never
    // starts mid-sequence. dateKnown limits the wait for a date to once per thread.
    bool needKey = true;
    bool dateKnown = false;
    std::vector<uint8_t> rbsp;
    while (!hnq_thread_stopping(t)) {
        hnq_thread_sleep(t, play_limits::kSlotWaitMs);
        // Decoder upkeep.
        const bool on = shown(p, k);
        // dl_play_release_decoders zeroes show_mask and raises releasing, so every slot takes this
        // branch and its poll sees the decoder go. A plain hidden camera lets its decoder go only
        // when release_hidden is 1.
        if (s->decoder && !on && (p->release_hidden.load() == 1 || p->releasing.load())) {
            destroyDecoder(p, s);
            needKey = true;
        } else if (!s->decoder && p->dec_mode.load() == 0 && on && !p->releasing.load()) {
            if (p->memory_management.load())
                hnq_thread_msleep(t, play_limits::kDecoderPauseMs);
            hnq_thread_lock(p->thread);
            s->decoder = newVideoDecoder(p, s);
            hnq_thread_unlock(p->thread);
            needKey = true;
        }
        // Drains the whole queue before the next upkeep round. Stop is checked between frames.
        while (!hnq_thread_stopping(t)) {
            hnq_thread_lock(t);
            play_frame_t* f = pop(s, true);
            // Read under the same lock as the pop, so it is the clearing generation the frame
            // belongs to. A clear after this point changes it, and the comparisons before the
            // callbacks then skip the frame.
            const uint32_t cleared = s->cleared.load();
            hnq_thread_unlock(t);
            if (!f)
                break;
            int32_t date = f->date;
            // Generation-4 frames carry date 0. The first one waits up to 5 × 100 ms for the play
            // thread to store a date; after that cur_date is used as it stands, possibly still 0.
            if (date == 0 && !dateKnown) {
                for (int i = 0; i < play_limits::kDateWaitSteps && p->cur_date.load() == 0; ++i)
                    hnq_thread_msleep(t, 100);
                dateKnown = true;
            }
            if (date == 0)
                date = p->cur_date.load();
            const pelvar_time_t when = timeOf(date, f->ms);
            // The text goes to the event callback as a C string, ended by the zero padding that
            // dl_play_frame_new allocates after the data.
            if (f->text) {
                pelvar_event_cb cb = p->event_cb.load();
                if (cb && dl_module_enter(p)) {
                    cb(p->event_user.load(), &when, 1, k, reinterpret_cast<char*>(f->data()));
                    dl_module_leave(p);
                }
                std::free(f);
                continue;
            }
            if (f->key)
                needKey = false;
            // A frame received at rate 0 is a step. Steps are decoded even when hidden or before a
            // key frame; other frames need both.
            const bool step = f->rate == 0.0;
            if (!step && (!shown(p, k) || needKey)) {
                std::free(f);
                continue;
            }
            pelvar_frame_t frame{
                p->desc[0] == 2 ? 1 : 0, f->length, f->data(), f->width, f->height, f->key,
                f->hidden ? 0 : 1};
            // Mode 1 passes the undecoded data to the callback with a null picture, paced like
            // decoded pictures. No decoder is involved.
            if (p->dec_mode.load() == 1) {
                pelvar_av_cb cb = p->av_cb.load();
                if (cb && pace(p, s, t, f) && s->cleared.load() == cleared && dl_module_enter(p)) {
                    cb(p->av_user.load(), k, &when, nullptr, &frame, nullptr);
                    dl_module_leave(p);
                }
                std::free(f);
                continue;
            }
            // In any mode other than 0 or 1, or while upkeep has not made a decoder, the frame is
            // dropped.
            hnq_codec_t* dec = s->decoder;
            if (!dec) {
                std::free(f);
                continue;
            }
            int r = dl_decode_annexb(dec, f->data(), f->length, rbsp);
            // A shown step frame whose decode hint is 2 is fed to the decoder a second time before
            // its picture is read.
            if (r >= 0 && !f->hidden && step && f->hint == 2)
                r = dl_decode_annexb(dec, f->data(), f->length, rbsp);
            // On an error the decoder is dropped only if it is still the slot's. The next upkeep
            // round makes a new one, which then waits for a key frame.
            if (r < 0) {
                dropDecoder(p, s, dec);
                needKey = true;
            } else if (r == 0 && !f->hidden) {
                pelvar_av_cb cb = p->av_cb.load();
                if (cb && pace(p, s, t, f) && s->cleared.load() == cleared && dl_module_enter(p)) {
                    pelvar_picture_t picture;
                    hnq_codec_get_picture(reinterpret_cast<hnq_picture_t*>(&picture), dec);
                    // Indexed video past the description's sizes, and generation-3 size codes
                    // without a size, give width 0. The decoded picture's size is used then.
                    if (frame.width <= 0) {
                        frame.width = picture.width;
                        frame.height = picture.height;
                    }
                    cb(p->av_user.load(), k, &when, &picture, &frame, nullptr);
                    dl_module_leave(p);
                }
            }
            std::free(f);
        }
    }
    // Runs after the loop ends, so a stop that gave up may already have parked a decoder here for
    // this thread to free.
    endRun(*run.end);
    return 0;
}

// The audio thread only sleeps when nothing is queued. It makes its decoder from description words
// 2 (codec) and 3 (rate) on first use. It holds each frame at most 500 ms and has no catch-up for
// late frames. Frames of channels other than the current audio channel are decoded but not called
// back.
int audioThread(void* arg)
{
    const SlotRun run = *static_cast<SlotRun*>(arg);
    delete static_cast<SlotRun*>(arg);
    pelvar_play_t* p = run.p;
    play_slot_t* s = run.s;
    hnq_thread_t* t = run.t;
    while (!hnq_thread_stopping(t)) {
        if (s->queued.load() == 0)
            hnq_thread_sleep(t, play_limits::kSlotWaitMs);
        hnq_thread_lock(t);
        play_frame_t* f = pop(s, true);
        hnq_thread_unlock(t);
        if (!f)
            continue;
        if (!p->audio_decoder) {
            p->audio_decoder = hnq_codec_new(p->desc[2]);
            if (p->audio_decoder)
                hnq_codec_set_rate(p->audio_decoder, p->desc[3]);
        }
        hnq_codec_t* dec = p->audio_decoder;
        pelvar_audio_t audio{};
        if (dec && hnq_codec_decode(f->length, f->data(), dec, 0) == 0 &&
            hnq_codec_get_audio(dec, reinterpret_cast<hnq_audio_t*>(&audio)) == 0) {
            const int d = dl_play_delay(p, f->ms);
            if (d >= 1)
                hnq_thread_msleep(t, std::min(d, play_limits::kAudioHoldCapMs));
            // A stop during the hold drops the frame and leaves without a callback.
            if (hnq_thread_stopping(t)) {
                std::free(f);
                break;
            }
            pelvar_av_cb cb = p->av_cb.load();
            const int channel = p->audio_channel.load();
            if (cb && f->channel == channel && dl_module_enter(p)) {
                const pelvar_time_t when = timeOf(f->date ? f->date : p->cur_date.load(), f->ms);
                cb(p->av_user.load(), channel, &when, nullptr, nullptr, &audio);
                dl_module_leave(p);
            }
        }
        std::free(f);
    }
    endRun(*run.end);
    return 0;
}

// A thread given up on may still be in a callback with its decoder: the thread frees it when it
// returns, and a thread started on the slot later makes its own.
void handOver(pelvar_play_t* p, play_slot_t& s, play_run_t& run)
{
    hnq_thread_lock(p->thread);
    // The audio slot's decoder lives in audio_decoder, and each camera's in its slot. Either way
    // it is taken out under the play lock, so a thread started later on this slot makes its own.
    hnq_codec_t*& held = s.index == play_limits::kAudioSlot ? p->audio_decoder : s.decoder;
    hnq_codec_t* dec = held;
    held = nullptr;
    hnq_thread_unlock(p->thread);
    if (!dec)
        return;
    {
        std::lock_guard<std::mutex> l(run.end_lock);
        // While the given-up thread still runs it gets the decoder to free in endRun. If it ended
        // in the meantime, the decoder is deleted here.
        if (!run.ended) {
            run.orphan = dec;
            return;
        }
    }
    hnq_codec_delete(dec);
}

// Ends the slot's thread and frees what it holds. A thread that had to be given up keeps the
// slot's frames (it may still touch them) and takes its decoder along.
void stopSlot(pelvar_play_t* p, play_slot_t& s)
{
    if (!s.thread)
        return;
    // Waits up to 2 s. Only a thread that really ended has its frames freed and its camera decoder
    // destroyed. The audio decoder is left to dl_play_stop_slots or handOver.
    const bool ended = hnq_thread_stop(s.thread, play_limits::kStopWaitMs) == 0;
    if (ended) {
        hnq_thread_lock(s.thread);
        freeQueue(&s);
        hnq_thread_unlock(s.thread);
        if (s.index != play_limits::kAudioSlot)
            destroyDecoder(p, &s);
    }
    hnq_thread_t* gone = nullptr;
    std::shared_ptr<play_run_t> run;
    {
        // Cleared under slot_threads_lock so dl_play_ask_stop_slots never asks a thread that is
        // about to be deleted.
        std::lock_guard<std::mutex> lock(p->slot_threads_lock);
        gone = s.thread;
        s.thread = nullptr;
        run = std::move(s.run);
    }
    if (!ended && run)
        handOver(p, s, *run);
    hnq_thread_delete(gone);
}

} // namespace

// A steady clock, so changes of the wall clock do not disturb pacing.
double dl_play_now()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Gives the screen milliseconds until stream time t is due: (t - t0) / rate minus the time since
// the anchor. With t0 10000, anchor 400 ms ago, rate 2 and t 11000, that is 500 - 400 = 100. In
// reverse, rate -1 and t 9000 give 1000 - 400 = 600. A reference in the future counts as unset.
int dl_play_delay(pelvar_play_t* p, double t)
{
    if (p->ra->timesync == 0)
        return 0;
    const double now = dl_play_now();
    const double t0 = p->ref_stream.load();
    const double l0 = p->ref_local.load();
    const double rate = p->rate.load();
    if (t0 < 0 || l0 < 0 || l0 > now || rate == 0.0)
        return -1;
    return static_cast<int>((t - t0) / rate - (now - l0));
}

void dl_play_reset_ref(pelvar_play_t* p)
{
    p->ref_stream = -1.0;
    p->ref_local = -1.0;
}

namespace {
// Looks only at shown cameras of the session and skips zero times, meaning an empty queue. pickLow
// is true for playing times in forward play and for newest times in reverse. Forward playing 1200
// and 1500 give earliest 1200 and newest the larger newest time. Returns 0 when no camera has a
// time.
int32_t extreme(pelvar_play_t* p, bool newest)
{
    const bool forward = p->rate.load() >= 0.0;
    int32_t best = 0;
    const int n = std::clamp(p->cameras, 0, play_limits::kCameras);
    for (int k = 0; k < n; ++k) {
        if (!shown(p, k))
            continue;
        const int32_t v = newest ? p->slot[k].newest.load() : p->slot[k].playing.load();
        if (v == 0)
            continue;
        const bool pickLow = forward != newest;
        if (best == 0 || (pickLow ? v < best : v > best))
            best = v;
    }
    return best;
}
} // namespace

int32_t dl_play_earliest(pelvar_play_t* p)
{
    return extreme(p, false);
}

int32_t dl_play_newest(pelvar_play_t* p)
{
    return extreme(p, true);
}

void dl_play_buffering_wait(pelvar_play_t* p)
{
    const int b = p->buffering.load();
    // Buffered stream time in screen milliseconds. Newest 5000 and earliest 3000 at rate 2 give
    // 1000. The divisor is the rate truncated to an int, but at least 1, so rate 0.5 divides by 1.
    auto span = [p] {
        const int32_t e = dl_play_earliest(p);
        if (e == 0)
            return 0.0;
        const double s = std::max(1, static_cast<int>(std::fabs(p->rate.load())));
        return std::fabs(double(dl_play_newest(p)) - e) / s;
    };
    if (b >= span())
        return;
    // Waits in 2 ms steps, at most b/2 of them (about b ms), until the buffer has drained to the
    // buffering time or the play thread is stopping.
    for (int i = 0; i < b / 2 && !hnq_thread_stopping(p->thread); ++i) {
        if (b >= span())
            return;
        hnq_thread_msleep(p->thread, play_limits::kBufferWaitStepMs);
    }
}

play_frame_t* dl_play_frame_new(int length)
{
    if (length < 0)
        return nullptr;
    // calloc zeroes the record and the 16 padding bytes. A text frame's text therefore ends in a
    // zero, and the bytes after video data are zero.
    const size_t size = sizeof(play_frame_t) + size_t(length) + play_limits::kFramePadding;
    auto* f = static_cast<play_frame_t*>(std::calloc(1, size));
    if (f)
        f->length = length;
    return f;
}

void dl_play_queue(pelvar_play_t* p, int index, play_frame_t* f)
{
    if (!f)
        return;
    // The frame is always taken over: with a bad index or no thread on the slot it is freed here,
    // so callers never free it after queuing.
    if (index < 0 || index >= play_limits::kSlots || !p->slot[index].thread) {
        std::free(f);
        return;
    }
    play_slot_t& s = p->slot[index];
    hnq_thread_lock(s.thread);
    f->next = nullptr;
    // seq numbers frames per slot in queue order. Only non-text frames move newest, matching pop's
    // rule for playing.
    f->seq = s.seq++;
    if (s.tail)
        s.tail->next = f;
    else
        s.head = f;
    s.tail = f;
    s.queued.fetch_add(1);
    if (!f->text)
        s.newest = f->ms;
    hnq_thread_unlock(s.thread);
    hnq_thread_wake(s.thread);
}

// Only slots with a thread have a lock to take. The reference is reset afterwards, so pacing
// re-anchors on the next data answer.
void dl_play_clear_queues(pelvar_play_t* p)
{
    for (play_slot_t& s : p->slot) {
        if (!s.thread)
            continue;
        hnq_thread_lock(s.thread);
        freeQueue(&s);
        hnq_thread_unlock(s.thread);
    }
    dl_play_reset_ref(p);
}

int dl_play_start_slot(pelvar_play_t* p, int index)
{
    if (index < 0 || index >= play_limits::kSlots)
        return -1;
    play_slot_t& s = p->slot[index];
    // Stopping first keeps at most one thread per slot. If that stop gave up, its old thread keeps
    // the queue and a handed-over decoder.
    stopSlot(p, s);
    hnq_thread_t* thread = hnq_thread_new(1);
    if (!thread)
        return -1;
    auto end = std::make_shared<play_run_t>();
    auto* run = new SlotRun{p, &s, thread, end};
    if (hnq_thread_start(thread, index == play_limits::kAudioSlot ? audioThread : videoThread, run,
                         p->self) != 0) {
        // On a failed start the argument and thread are freed and the slot stays without a thread,
        // so dl_play_queue frees its frames.
        delete run;
        hnq_thread_delete(thread);
        return -1;
    }
    // Published once running, so a stop from another thread never meets a half-started one.
    std::lock_guard<std::mutex> lock(p->slot_threads_lock);
    s.thread = thread;
    s.run = std::move(end);
    return 0;
}

void dl_play_ask_stop_slots(pelvar_play_t* p)
{
    // Only asks, without waiting. Taking the lock keeps the pointers stable while the play thread
    // may be replacing them in dl_play_start_slot.
    std::lock_guard<std::mutex> lock(p->slot_threads_lock);
    for (play_slot_t& s : p->slot)
        if (s.thread)
            hnq_thread_ask_stop(s.thread);
}

void dl_play_stop_slots(pelvar_play_t* p)
{
    // Asking every thread first lets them end side by side. The waits that follow each last up to
    // 2 s.
    dl_play_ask_stop_slots(p);
    for (play_slot_t& s : p->slot)
        stopSlot(p, s);
    // Freed last, after the audio thread has ended. If that thread was given up, handOver already
    // took the decoder and this finds null.
    if (p->audio_decoder)
        hnq_codec_delete(p->audio_decoder);
    p->audio_decoder = nullptr;
}

void dl_play_release_decoders(pelvar_play_t* p)
{
    // A zero mask hides every camera, so each decode thread with a decoder destroys it in upkeep.
    // The caller sets the new mask afterwards.
    p->show_mask = 0;
    p->releasing.fetch_add(1);
    const int n = std::clamp(p->cameras, 0, play_limits::kCameras);
    // Wakes each thread twice, so one that is sleeping reaches its upkeep without waiting out the
    // 10 ms.
    for (int wake = 0; wake < 2; ++wake)
        for (int k = 0; k < n; ++k)
            if (p->slot[k].thread)
                hnq_thread_wake(p->slot[k].thread);
    // Polls each camera up to 20 × 10 ms for its decoder to be gone. A slot without a thread is
    // not waited for.
    for (int k = 0; k < n; ++k) {
        for (int i = 0; i < play_limits::kReleasePolls; ++i) {
            hnq_thread_lock(p->thread);
            const bool gone = !p->slot[k].decoder;
            hnq_thread_unlock(p->thread);
            if (gone || !p->slot[k].thread)
                break;
            hnq_thread_msleep(p->thread, 10);
        }
    }
    p->releasing.fetch_sub(1);
}
