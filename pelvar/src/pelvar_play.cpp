// Exports of the playback module and the play thread that runs the protocol's loop.

#include "pelvar_play.h"
#include "dl_common.h"
#include "dl_reason.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Reason code that checkRight records when the login's authority lacks the search right.
constexpr int kReasonNoPlayRight = 78;

// Declared ahead so that kPlayKind can name both functions before their bodies appear.
int playThread(dl_module_t* m);
int checkRight(dl_module_t* m);

// The search right is tested right after a successful login; a failed login reports itself.
const dl_module_kind_t kPlayKind{kGuardPlay, 2, playThread, 0, false, checkRight};

int checkRight(dl_module_t* m)
{
    // Only the PELVAR_AUTH_SEARCH bit of the login's authority decides: any other bits set or
    // clear make no difference.
    if (m->ra->authority & PELVAR_AUTH_SEARCH)
        return 0;
    dl_module_set_reason(m, kReasonNoPlayRight, nullptr, 0);
    return -1;
}

int playThread(dl_module_t* m)
{
    // The cast holds because pelvar_play_new creates every module of kPlayKind as a pelvar_play_t.
    auto* p = static_cast<pelvar_play_t*>(m);
    // A sound decoder left from an earlier run is dropped, so each run starts without one.
    if (p->audio_decoder) {
        hnq_codec_delete(p->audio_decoder);
        p->audio_decoder = nullptr;
    }
    // The per-run counters restart from the current rate and zero before the loop begins.
    p->last_rate = p->rate.load();
    p->last_ms = 0;
    p->last_devval = 0;
    p->blocks_since = 0;
    // Generation 4 takes the 5aa5 loop and generations 2 and 3 take the 55aa loop; gen4 is kept on
    // p for the rest of the run.
    p->gen4 = p->ra->gen == 4;
    if (p->gen4)
        return dl_play_loop_5aa5(p);
    if (p->ra->gen == 2 || p->ra->gen == 3)
        return dl_play_loop_55aa(p);
    return 0; // generation 1 logs in but gets no stream
}

constexpr int32_t kAudioRequest = -5; // the worker's sound request

// The exports use this to choose between posting a request to the worker and writing the field
// directly for the next start.
bool running(pelvar_play_t* p)
{
    return hnq_thread_running(p->thread) != 0;
}

// Returns the dl_module_post result. The caller's type code tells the worker which setting the
// args or value carry.
int post(pelvar_play_t* p, int32_t type, int32_t keep, std::initializer_list<int32_t> args,
         double value = 0.0)
{
    const hnq_msg_t msg = dl_play_message(type, keep, args, value);
    return dl_module_post(p, &msg);
}

// The next start empties the request ring, so a sound request the worker had no time to handle
// before a stop would be lost and the old input would play again: the last request wins. Called
// once the worker has ended, when nothing else reads the ring.
void keepUnhandledAudioRequest(pelvar_play_t* p)
{
    // A wait of 0 reads only what is already queued, so the loop ends as soon as the ring is
    // empty.
    hnq_msg_t m{};
    while (hnq_thread_get(p->thread, &m, 0) == 0) {
        // Other queued requests are dropped here; only sound requests change a field.
        if (m.type != kAudioRequest)
            continue;
        int32_t channel = 0;
        // The channel is the first int32 in the message data, as pelvar_play_audio posts it.
        // memcpy reads it whatever the buffer's alignment.
        std::memcpy(&channel, m.data, sizeof channel);
        p->audio_channel = channel;
    }
}

int stopPlay(pelvar_play_t* p)
{
    // The slots are asked to stop before the module's own stop, which waits at most kStopWaitMs.
    dl_play_ask_stop_slots(p);
    const int result = dl_module_stop(p, play_limits::kStopWaitMs);
    // A negative result skips the ring, so a pending sound request is lost; the slots are still
    // stopped on both paths.
    if (result < 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(play_limits::kKilledSleepMs));
    else
        keepUnhandledAudioRequest(p);
    dl_play_stop_slots(p);
    return result;
}

} // namespace

pelvar_play_t::~pelvar_play_t()
{
    // Each slot owns its frame list, decoder and thread, and all of them are released here along
    // with the module's sound decoder.
    for (play_slot_t& s : slot) {
        for (play_frame_t* f = s.head; f;) {
            play_frame_t* next = f->next;
            // Frames are released with std::free, so they must come from malloc-family allocation.
            std::free(f);
            f = next;
        }
        if (s.decoder)
            hnq_codec_delete(s.decoder);
        if (s.thread)
            hnq_thread_delete(s.thread);
    }
    if (audio_decoder)
        hnq_codec_delete(audio_decoder);
}

pelvar_play_t* dl_play_check(void* handle)
{
    // Gives nullptr for a handle that fails dl_module_check for kGuardPlay.
    return static_cast<pelvar_play_t*>(dl_module_check(handle, kGuardPlay));
}

extern "C" {

PELVAR_API void* pelvar_play_new(int clientId)
{
    auto* p = dl_module_create<pelvar_play_t>(&kPlayKind, static_cast<uint32_t>(clientId));
    if (!p)
        return nullptr;
    // Every slot learns its own position and its module here, before any start can use it.
    for (int i = 0; i < play_limits::kSlots; ++i) {
        p->slot[i].index = i;
        p->slot[i].owner = p;
    }
    return p;
}

PELVAR_API int pelvar_play_delete(void* handle)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p)
        return -1;
    // A copy of p->self holds a shared reference for the rest of this call, across stopPlay and
    // dl_module_delete.
    std::shared_ptr<dl_module_t> keep = p->self;
    stopPlay(p);
    dl_module_delete(p);
    return 0;
}

PELVAR_API void pelvar_play_decode_instance(void* handle, int value)
{
    if (pelvar_play_t* p = dl_play_check(handle))
        p->release_hidden = value;
}

PELVAR_API void pelvar_play_memory_management(void* handle, int value)
{
    if (pelvar_play_t* p = dl_play_check(handle))
        p->memory_management = value;
}

PELVAR_API void pelvar_play_buffering_time(void* handle, int milliseconds)
{
    if (pelvar_play_t* p = dl_play_check(handle))
        p->buffering = milliseconds;
}

PELVAR_API int pelvar_play_start(void* handle, const void* search)
{
    pelvar_play_t* p = dl_play_check(handle);
    // A second start while the worker runs is refused with -1.
    if (!p || running(p))
        return -1;
    if (search) {
        dl_module_t* s = dl_module_check(const_cast<void*>(search), kGuardSearch);
        if (!s)
            return -1;
        // With a search handle, its host, port, user, password and time-out replace this module's
        // login before the start.
        hnq_ra_set_login(p->ra, s->ra->host, s->ra->port, s->ra->user, s->ra->password,
                         static_cast<int>(s->ra->timeout));
    }
    return dl_module_start(p);
}

PELVAR_API int pelvar_play_stop(void* handle)
{
    pelvar_play_t* p = dl_play_check(handle);
    return p ? stopPlay(p) : -1;
}

PELVAR_API int pelvar_play_set_av_cb(void* handle, pelvar_av_cb fn, void* user)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p)
        return -1;
    p->av_user = user;
    p->av_cb = fn;
    return 0;
}

PELVAR_API int pelvar_play_set_event_cb(void* handle, pelvar_event_cb fn, void* user)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p)
        return -1;
    p->event_user = user;
    p->event_cb = fn;
    return 0;
}

PELVAR_API int pelvar_play_set_date(void* handle, int dateId)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p)
        return -1;
    p->date_id = dateId;
    return 0;
}

PELVAR_API int pelvar_play_rate(void* handle, double rate)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p)
        return -1;
    // While running, the new rate goes to the worker as request -3 and the post result is ignored,
    // so this still returns 0. When stopped, it is stored for the next start.
    if (running(p))
        post(p, -3, 0, {}, rate);
    else
        p->rate = rate;
    return 0;
}

PELVAR_API int pelvar_play_pos(void* handle, double seconds)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p)
        return -1;
    if (running(p))
        return post(p, -2, 0, {}, seconds);
    p->start_pos = seconds;
    return 0;
}

PELVAR_API int pelvar_play_show(void* handle, int mask)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p)
        return -1;
    if (running(p))
        return post(p, -6, 1, {mask});
    p->show_mask = mask;
    return 0;
}

PELVAR_API int pelvar_play_show_ex(void* handle, int mask0, int mask1)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p)
        return -1;
    if (running(p))
        return post(p, -7, 1, {mask0, mask1});
    p->show0 = mask0;
    p->show1 = mask1;
    // show_mask is the union of both masks: for example 0x3 and 0x4 give 0x7.
    p->show_mask = mask0 | mask1;
    return 0;
}

PELVAR_API int pelvar_play_audio(void* handle, int channel)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p)
        return -1;
    if (running(p))
        return post(p, kAudioRequest, 0, {channel});
    p->audio_channel = channel;
    return 0;
}

PELVAR_API int pelvar_play_step(void* handle, int direction)
{
    pelvar_play_t* p = dl_play_check(handle);
    // Stepping is only possible during playback; there is no stored value for the next start.
    if (!p || !running(p))
        return -1;
    return post(p, -1, 1, {direction});
}

PELVAR_API int pelvar_play_get_time(void* handle, pelvar_time_t* out)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p || !out || !running(p))
        return -1;
    // cur_time is copied under time_lock, so a reader never gets a partly written time.
    std::lock_guard<std::mutex> l(p->time_lock);
    *out = p->cur_time;
    return 0;
}

PELVAR_API int pelvar_play_get_rate(void* handle, double* out)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p || !out)
        return -1;
    *out = p->rate.load();
    return 0;
}

PELVAR_API int pelvar_play_get_nodata(void* handle, int* out)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p || !out || !running(p))
        return -1;
    *out = p->nodata.load();
    return 0;
}

PELVAR_API int pelvar_play_set_dec_mode(void* handle, int mode)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p)
        return -1;
    p->dec_mode = mode;
    return 0;
}

PELVAR_API int pelvar_play_set_skipp(void* handle, int channel, int value)
{
    pelvar_play_t* p = dl_play_check(handle);
    // Channel -1 stands for all channels; 0 to 31 select one bit of skip_mask.
    if (!p || channel < -1 || channel > 31)
        return -1;
    if (running(p))
        return post(p, -4, 0, {channel, value});
    if (channel == -1) {
        // For all channels, a nonzero value sets every bit (-1) and zero clears them all.
        p->skip_mask = value ? -1 : 0;
    } else {
        // The bit is built in unsigned math so that channel 31 does not shift into the sign. For
        // example, channel 3 with value 1 sets 0x8, and with value 0 clears it.
        const uint32_t bit = 1u << channel;
        p->skip_mask = static_cast<int32_t>(value ? (uint32_t(p->skip_mask) | bit)
                                                  : (uint32_t(p->skip_mask) & ~bit));
    }
    return 0;
}

PELVAR_API int pelvar_play_set_erec_only(void* handle, int value)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p)
        return -1;
    p->erec_only = value;
    return 0;
}

PELVAR_API int pelvar_play_set_frame_per_speed(void* handle, double speed)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p)
        return -1;
    // Like the rate, the frames-per-speed value is posted as request -8 while running, ignoring
    // the result; when stopped it is stored.
    if (running(p))
        post(p, -8, 0, {}, speed);
    else
        p->frames_per_speed = speed;
    return 0;
}

PELVAR_API int pelvar_play_set_skip_mode(void* handle, int mode)
{
    pelvar_play_t* p = dl_play_check(handle);
    if (!p)
        return -1;
    // The skip mode follows the same rule, as request -9.
    if (running(p))
        post(p, -9, 0, {mode});
    else
        p->skip_mode = mode;
    return 0;
}

} // extern "C"
