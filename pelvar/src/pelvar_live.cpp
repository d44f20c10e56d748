// Exports of the live module: life cycle, callbacks and settings, stream selection, requests to
// the session thread and the getters of the last reports.

#include "pelvar_live.h"
#include "dl_common.h"
#include "dl_reason.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

// The public picture and audio records must match the codec's in size and field offset, so one can
// be read through the other's type. Any change to either layout stops the build here.
static_assert(sizeof(pelvar_picture_t) == sizeof(hnq_picture_t) &&
                  offsetof(pelvar_picture_t, plane) == offsetof(hnq_picture_t, plane),
              "the public picture record is the codec object's");
static_assert(sizeof(pelvar_audio_t) == sizeof(hnq_audio_t) &&
                  offsetof(pelvar_audio_t, samples) == offsetof(hnq_audio_t, samples),
              "the public audio record is the codec object's");

namespace {

int sessionThread(dl_module_t* m);

// Live handles ignore the connect callback's answer and report a stop that gave up themselves.
const dl_module_kind_t kLiveKind{kGuardLive, 1, sessionThread, 0, true};

// Stream state of every run, then the protocol's loop.
int sessionThread(dl_module_t* m)
{
    // Runs at the start of every run of the worker, before the stream loop, so the rates and skip
    // state begin afresh each time. With ntsc non-zero the rate is 30 and frame_interval is 1/30,
    // about 0.0333 s; otherwise 25 and 0.04 s.
    auto* l = static_cast<pelvar_live_t*>(m);
    const bool sixty = l->ra->ntsc != 0;
    l->frame_rate = sixty ? 30 : 25;
    l->frame_interval = 1.0 / l->frame_rate;
    l->start_repeat = 2;
    l->skip_value = 5;
    l->skip_changed = 0;
    l->low_rate_count = 0;
    // last_skip_eval takes wall-clock seconds from time(), not the steady live clock of the
    // timing.
    l->last_skip_eval = static_cast<int32_t>(std::time(nullptr));
    l->rec_bytes = 0.0;
    // The health record's channel_flags point into these rows (set in pelvar_live_new), so
    // clearing them in place resets the reported flags while the pointers stay valid.
    std::memset(l->health_flags, 0, sizeof l->health_flags);
    return dl_live_stream(l);
}

bool running(pelvar_live_t* l)
{
    return hnq_thread_running(l->thread) != 0;
}

// Fills words 2 onward of a request and posts it; -1 when the worker does not run.
int post(pelvar_live_t* l, int32_t type, int32_t keep, std::initializer_list<int32_t> args,
         void* pointer = nullptr)
{
    // The arguments fill data words 0 to 9, which are message words 2 to 11, and the pointer is
    // copied at byte 40 of data, which is message words 12 and 13. For a PTZ post, {command,
    // channel, param} take message words 2 to 4 and every other word stays zero.
    hnq_msg_t msg{};
    msg.type = type;
    msg.keep = keep;
    int32_t words[14] = {};
    int n = 0;
    for (int32_t a : args)
        words[n++] = a;
    std::memcpy(msg.data, words, sizeof(int32_t) * 10);
    std::memcpy(msg.data + (kLiveMsgPointerWord - 2) * 4, &pointer, sizeof pointer);
    return dl_module_post(l, &msg);
}

bool isDvrs(const hnq_ra_t* s)
{
    return s->dvrs != 0;
}

// The next start empties the request ring, so a sound request the worker had no time to handle
// before a stop would be lost and the old input would play again: the last request wins. Called
// once the worker has ended, when nothing else reads the ring.
void keepUnhandledAudioRequest(pelvar_live_t* l)
{
    hnq_msg_t m{};
    // A wait of 0 takes whatever is queued without blocking, and the loop ends once get stops
    // returning 0. Other request types are dropped. The channel is data word 0, where post put the
    // request's first argument.
    while (hnq_thread_get(l->thread, &m, 0) == 0) {
        if (m.type != LIVE_REQ_AUDIO)
            continue;
        int32_t channel = 0;
        std::memcpy(&channel, m.data, sizeof channel);
        l->audio_channel = channel;
    }
}

// Generation 2 devices that log in with rights speak the newer stream protocol.
bool gen2NewProtocol(const hnq_ra_t* s)
{
    return s->has_rights != 0;
}

} // namespace

void dl_live_free_storage(pelvar_sd_info_t& sd)
{
    // Each pointer is cleared after it is freed, so a second call passes only null pointers to
    // free, which does nothing.
    std::free(sd.state);
    std::free(sd.size1);
    std::free(sd.size2);
    std::free(sd.item3);
    std::free(sd.item4);
    std::free(sd.item5);
    sd.state = sd.item3 = sd.item4 = sd.item5 = nullptr;
    sd.size1 = sd.size2 = nullptr;
}

void dl_live_free_health(pelvar_health_t& h)
{
    std::free(h.item0);
    std::free(h.item7);
    std::free(h.size1);
    std::free(h.size2);
    std::free(h.item3);
    std::free(h.item4);
    h.item0 = h.item7 = h.item3 = h.item4 = nullptr;
    h.size1 = h.size2 = nullptr;
}

pelvar_live_t::~pelvar_live_t()
{
    // Every decode thread has returned by now: each holds the handle until it does.
    for (live_slot_t& s : slot) {
        // Walks each slot's queue from head, reading next before the record is freed, then frees
        // the slot's decoder and thread object if any are left.
        for (live_frame_t* f = s.head; f;) {
            live_frame_t* next = f->next;
            dl_live_frame_free(f);
            f = next;
        }
        if (s.decoder)
            hnq_codec_delete(s.decoder);
        if (s.thread)
            hnq_thread_delete(s.thread);
    }
    if (talk)
        hnq_codec_delete(talk);
    if (player)
        hnq_thread_delete(player);
    dl_live_free_storage(sd);
    dl_live_free_health(health);
}

pelvar_live_t* dl_live_check(void* handle)
{
    return static_cast<pelvar_live_t*>(dl_module_check(handle, kGuardLive));
}

extern "C" {

PELVAR_API void* pelvar_live_new(int clientId, int multiView)
{
    auto* l = dl_module_create<pelvar_live_t>(&kLiveKind, static_cast<uint32_t>(clientId));
    if (!l)
        return nullptr;
    // The player thread object lives as long as the handle. When it cannot be made, self is moved
    // into a local that dies at the return, which releases the handle's own reference, and the
    // caller gets null.
    l->player = hnq_thread_new(0);
    if (!l->player) {
        std::shared_ptr<dl_module_t> drop = std::move(l->self);
        return nullptr;
    }
    // client_id is read back from the session record that module creation filled, not taken from
    // the argument.
    l->client_id = static_cast<int32_t>(l->ra->client_id);
    l->multi_view = multiView;
    // Each slot knows its index and its owning handle, so code given only a slot pointer can reach
    // the handle.
    for (int i = 0; i < live_limits::kSlots; ++i) {
        l->slot[i].index = i;
        l->slot[i].owner = l;
    }
    // The public health record points at the handle's own flag rows, one per flag type, so those
    // pointers stay valid as long as the handle lives.
    for (int f = 0; f < 8; ++f)
        l->health.channel_flags[f] = l->health_flags[f];
    return l;
}

PELVAR_API int pelvar_live_start(void* handle)
{
    pelvar_live_t* l = dl_live_check(handle);
    return l ? dl_module_start(l) : -1;
}

PELVAR_API int pelvar_live_stop(void* handle)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l)
        return -1;
    // The slots are told to end first, without waiting, so the decode threads wind down while the
    // worker is being stopped. A DVRS device uses its own worker wait constant.
    dl_live_ask_stop_slots(l);
    const int wait = isDvrs(l->ra) ? live_limits::kWorkerStopDvrsMs : live_limits::kWorkerStopMs;
    const int result = dl_module_stop(l, wait);
    // The ring is read only when the worker did end (result 0). The slots are then ended with a
    // wait in every case, and the worker's stop result is what the caller gets.
    if (result == 0)
        keepUnhandledAudioRequest(l);
    dl_live_stop_slots(l, live_limits::kDecodeStopMs);
    return result;
}

PELVAR_API int pelvar_live_delete(void* handle)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l)
        return -1;
    // Held until the threads below are done with the handle; freed when the last one lets go.
    std::shared_ptr<dl_module_t> keep = l->self;
    // The slots are asked to end before the player and the module are stopped, but are waited on
    // only after dl_module_delete, so their ending overlaps the other stops.
    dl_live_ask_stop_slots(l);
    hnq_thread_stop(l->player, live_limits::kPlayerStopMs);
    dl_module_delete(l);
    dl_live_stop_slots(l, live_limits::kDecodeStopMs);
    return 0;
}

PELVAR_API int pelvar_live_set_av_cb(void* handle, pelvar_av_cb fn, void* user)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l)
        return -1;
    l->av_user = user;
    l->av_cb = fn;
    return 0;
}

PELVAR_API int pelvar_live_set_event_cb(void* handle, pelvar_event_cb fn, void* user)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l)
        return -1;
    l->event_user = user;
    l->event_cb = fn;
    return 0;
}

PELVAR_API int pelvar_live_set_dec_mode(void* handle, int mode)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l)
        return -1;
    l->dec_mode = mode;
    return 0;
}

PELVAR_API void pelvar_live_decode_instance(void* handle, int flag)
{
    if (pelvar_live_t* l = dl_live_check(handle))
        l->decode_instance = flag;
}

PELVAR_API int pelvar_live_set_max_fps(void* handle, int fps)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l)
        return -1;
    l->max_fps = fps;
    return 0;
}

PELVAR_API int pelvar_live_set_buffering(void* handle, int milliseconds)
{
    pelvar_live_t* l = dl_live_check(handle);
    // The cast turns a negative value into a large unsigned one, so -1 (4294967295) is refused
    // along with anything above kMaxBufferingMs. A value of 0 is accepted.
    if (!l || static_cast<unsigned>(milliseconds) > live_limits::kMaxBufferingMs)
        return -1;
    l->timing.buffering = milliseconds;
    return 0;
}

PELVAR_API int pelvar_live_set_backup_name(void* handle, const char* player, const char* target)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l)
        return -1;
    if (player)
        dl_copy_text(l->rec_player, sizeof l->rec_player, player);
    if (target)
        dl_copy_text(l->rec_target, sizeof l->rec_target, target);
    return 0;
}

PELVAR_API int pelvar_live_show(void* handle, int mask)
{
    pelvar_live_t* l = dl_live_check(handle);
    // Only single-view handles take show masks; a non-zero multi_view gives -1.
    if (!l || l->multi_view)
        return -1;
    if (running(l))
        return post(l, LIVE_REQ_SHOW, 0, {mask});
    // While stopped, the plain mask replaces any stored show_ex masks and clears their pending
    // flag, so the start applies this mask alone. pacing_channel goes back to -1.
    l->show_mask = static_cast<uint32_t>(mask);
    std::memset(l->stored_show, 0, sizeof l->stored_show);
    l->stored_pending = 0;
    l->pacing_channel = -1;
    return 0;
}

PELVAR_API int pelvar_live_show_ex(void* handle, int mask0, int mask1, int mask2)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l || l->multi_view)
        return -1;
    if (running(l)) {
        std::lock_guard<std::mutex> lock(l->show_lock);
        l->stored_pending = 0;
        return post(l, LIVE_REQ_SHOW_EX, 0, {mask0, mask1, mask2});
    }
    l->stored_show[0] = static_cast<uint32_t>(mask0);
    l->stored_show[1] = static_cast<uint32_t>(mask1);
    l->stored_show[2] = static_cast<uint32_t>(mask2);
    l->stored_pending = 1;
    l->pacing_channel = -1;
    return 0;
}

PELVAR_API int pelvar_live_audio(void* handle, int channel)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l)
        return -1;
    // While stopped, the channel is stored unchecked. While running, an out-of-range channel is
    // posted as the input count, meaning none: with 4 inputs, both -1 and 7 are sent as 4.
    if (!running(l)) {
        l->audio_channel = channel;
        return 0;
    }
    const int inputs = l->ra->num_audio_in;
    if (channel < 0 || channel >= inputs)
        channel = inputs; // none
    return post(l, LIVE_REQ_AUDIO, 0, {channel});
}

PELVAR_API int pelvar_live_audio_ex(void* handle, unsigned input, int on)
{
    pelvar_live_t* l = dl_live_check(handle);
    // Inputs are bits of a 32-bit mask, so only 0 to 31 are taken.
    if (!l || input >= 32)
        return -1;
    if (running(l))
        return post(l, LIVE_REQ_AUDIO_EX, 0, {static_cast<int32_t>(input), on});
    if (on)
        l->audio_ex_mask |= 1u << input;
    else
        l->audio_ex_mask &= ~(1u << input);
    return 0;
}

PELVAR_API int pelvar_live_set_skipp(void* handle, int channel, int on)
{
    pelvar_live_t* l = dl_live_check(handle);
    // -1 stands for every channel: while stopped it sets or clears the whole mask at once. Any
    // other value must be a camera index.
    if (!l || channel < -1 || channel >= live_limits::kCameras)
        return -1;
    if (running(l))
        return post(l, LIVE_REQ_SKIPP, 0, {channel, on});
    if (channel == -1)
        l->skip_mask = on ? 0xFFFFFFFFu : 0u;
    else if (on)
        l->skip_mask |= 1u << channel;
    else
        l->skip_mask &= ~(1u << channel);
    return 0;
}

PELVAR_API int pelvar_live_multi_view(void* handle, int type, int first)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l || !l->multi_view)
        return -1;
    // Only splits of 1, 4, 8, 9 and 16 are known, and 9 is treated as 8. first is rounded to a
    // multiple of the split by integer division, which truncates toward zero: type 4 with first 6
    // gives 4, and with first -3 gives 0.
    if (type != 1 && type != 4 && type != 8 && type != 9 && type != 16)
        return -1;
    if (type == 9)
        type = 8;
    first = first / type * type;
    // While stopped, the split is stored without checking it against num_cam. While running, the
    // device needs at least type channels, with first inside them.
    if (!running(l)) {
        l->split_type = type;
        l->split_first = first;
        return 0;
    }
    const int channels = l->ra->num_cam;
    if (channels < type || first < 0 || first >= channels)
        return -1;
    return post(l, LIVE_REQ_MULTI_VIEW, 0, {type, first});
}

PELVAR_API int pelvar_live_ptz(void* handle, int command, int channel, int param)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l || !running(l))
        return -1;
    // The results are -1 for a bad handle, a stopped worker, a DVRS device or a bad channel; -2
    // for missing rights; and -3 for a channel without PTZ. The DVRS check comes before every
    // other check.
    const hnq_ra_t* s = l->ra;
    const bool hasRight = (s->authority & PELVAR_AUTH_PTZ) != 0;
    if (isDvrs(s))
        return -1;
    if (s->proto_5aa5) {
        if (channel < 0 || channel >= s->num_cam)
            return -1;
        if (!hasRight)
            return -2;
    } else {
        // Single-channel sessions (generation 1, or generation 2 without the newer protocol, when
        // not multi-view) ignore the channel argument and act on current_channel.
        const bool singleChannel =
            !l->multi_view && (s->gen == 1 || (s->gen == 2 && !gen2NewProtocol(s)));
        if (singleChannel)
            channel = l->current_channel;
        if (channel < 0 || channel >= s->num_cam || channel >= live_limits::kCameras)
            return -1;
        // Generation 1 firmware below kFirmwarePtzRights is judged by user name, and only admin
        // passes. Everything else needs the PTZ authority bit.
        if (s->gen == 1 && s->fw_version < live_limits::kFirmwarePtzRights) {
            if (std::strcmp(s->user, "admin") != 0)
                return -2;
        } else if (!hasRight) {
            return -2;
        }
    }
    if (!s->ch[channel].has_ptz)
        return -3;
    return post(l, LIVE_REQ_PTZ, 0, {command, channel, param});
}

PELVAR_API int pelvar_live_alarm(void* handle, int mask, int state)
{
    pelvar_live_t* l = dl_live_check(handle);
    return l ? post(l, LIVE_REQ_ALARM, 1, {mask, state}) : -1;
}

PELVAR_API int pelvar_live_reboot_dvr(void* handle)
{
    pelvar_live_t* l = dl_live_check(handle);
    return l ? post(l, LIVE_REQ_REBOOT, 0, {}) : -1;
}

PELVAR_API int pelvar_live_panic_record(void* handle, int value)
{
    pelvar_live_t* l = dl_live_check(handle);
    return l ? post(l, LIVE_REQ_PANIC_RECORD, 0, {value}) : -1;
}

PELVAR_API int pelvar_live_check_sd_info(void* handle)
{
    pelvar_live_t* l = dl_live_check(handle);
    return l ? post(l, LIVE_REQ_SD_INFO, 0, {}) : -1;
}

PELVAR_API int pelvar_live_check_health(void* handle)
{
    pelvar_live_t* l = dl_live_check(handle);
    return l ? post(l, LIVE_REQ_HEALTH, 0, {}) : -1;
}

PELVAR_API int pelvar_live_check_color(void* handle)
{
    pelvar_live_t* l = dl_live_check(handle);
    return l ? post(l, LIVE_REQ_CHECK_COLOR, 0, {}) : -1;
}

PELVAR_API int pelvar_live_check_alarm_name(void* handle)
{
    pelvar_live_t* l = dl_live_check(handle);
    return l ? post(l, LIVE_REQ_ALARM_NAME, 1, {}) : -1;
}

PELVAR_API int pelvar_live_get_setup_type(void* handle)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l)
        return -1;
    // Queued even while stopped; always 0.
    hnq_msg_t msg{};
    // Goes straight to the thread object rather than through dl_module_post, and no argument words
    // are filled.
    msg.type = LIVE_REQ_SETUP_TYPE;
    hnq_thread_post(l->thread, &msg);
    return 0;
}

PELVAR_API int pelvar_live_apply_color(void* handle, int value)
{
    pelvar_live_t* l = dl_live_check(handle);
    return l ? post(l, LIVE_REQ_APPLY_COLOR, 0, {value}) : -1;
}

PELVAR_API int pelvar_live_set_color(void* handle, unsigned channel, const pelvar_color_t* color)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l || channel >= 32 || !color)
        return -1;
    // After the channel, only value[1] to value[4] and value[6] travel, in message words 3 to 7.
    // value[0] and value[5] are not sent.
    const int32_t* v = color->value;
    return post(l, LIVE_REQ_SET_COLOR, 0,
                {static_cast<int32_t>(channel), v[1], v[2], v[3], v[4], v[6]});
}

PELVAR_API int pelvar_live_send_sound(void* handle, int flag)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l || !running(l))
        return -1;
    // The talk codec is made once, on the first call with usable capabilities, and is kept until
    // the handle is deleted. The highest flag set picks the codec: with caps_audio 0xC0000000,
    // ADPCM wins. No flag, or a rate of 0 or less, gives -1 and no codec.
    if (!l->talk) {
        const uint32_t audio = l->caps_audio.load();
        const int32_t rate = l->caps_audio_rate.load();
        int type = 0;
        if (audio & 0x80000000u)
            type = HNQ_CODEC_ADPCM;
        else if (audio & 0x40000000u)
            type = HNQ_CODEC_G711;
        else if (audio & 0x20000000u)
            type = HNQ_CODEC_G723;
        if (type == 0 || rate <= 0)
            return -1;
        l->talk = hnq_codec_new(type);
        if (!l->talk)
            return -1;
        hnq_codec_set_rate(l->talk, rate);
    }
    // Only flag 0 is posted. Any other flag returns -1, though a codec made above is kept.
    if (flag != 0)
        return -1;
    // Length 0 in word 3, no prepared packet.
    return post(l, LIVE_REQ_SOUND, 1, {0, 0}, nullptr);
}

PELVAR_API int pelvar_live_start_backup(void* handle, int mode)
{
    pelvar_live_t* l = dl_live_check(handle);
    return l ? post(l, LIVE_REQ_START_BACKUP, 0, {mode}) : -1;
}

PELVAR_API int pelvar_live_stop_backup(void* handle)
{
    pelvar_live_t* l = dl_live_check(handle);
    return l ? post(l, LIVE_REQ_STOP_BACKUP, 0, {}) : -1;
}

PELVAR_API int pelvar_live_download_backup_player(void* handle, const char* path)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l || !running(l))
        return -1;
    // A null path leaves player_path as an earlier call set it.
    if (path)
        dl_copy_text(l->player_path, sizeof l->player_path, path);
    return post(l, LIVE_REQ_BACKUP_PLAYER, 0, {});
}

PELVAR_API int pelvar_live_get_color(void* handle, unsigned channel, pelvar_color_t* out)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l || channel >= 32)
        return -1;
    // A null out still returns 0. The lock is held only for the copy of the one record.
    if (out) {
        std::lock_guard<std::mutex> lock(l->records_lock);
        *out = l->color[channel];
    }
    return 0;
}

PELVAR_API int pelvar_live_get_alarm_name(void* handle, int index, char* buf, int len)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l || !l->ra)
        return -1;
    // Names are kept for at most kCameras outputs, even when the device reports more.
    const int count =
        l->ra->num_alarm < live_limits::kCameras ? l->ra->num_alarm : live_limits::kCameras;
    if (index < 0 || index >= count)
        return -1;
    if (buf && len > 0) {
        std::lock_guard<std::mutex> lock(l->records_lock);
        // At most the field's size is copied, and the last byte of buf is zeroed, so with len 8
        // the first seven bytes of the name come back terminated.
        const size_t n = static_cast<size_t>(len) < sizeof l->alarm_name[index]
                             ? static_cast<size_t>(len)
                             : sizeof l->alarm_name[index];
        std::memcpy(buf, l->alarm_name[index], n);
        buf[len - 1] = 0;
    }
    return 0;
}

PELVAR_API int pelvar_live_get_alarm_status(void* handle, int* state)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l || !l->ra)
        return -1;
    // The alarm output mask is read atomically, without records_lock.
    if (state)
        *state = static_cast<int>(l->event_mask[LIVE_EV8].load());
    return 0;
}

PELVAR_API int pelvar_live_get_backup_info(void* handle, double* bytes, pelvar_time_t* first,
                                           pelvar_time_t* last)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l)
        return -1;
    // The byte total is atomic and read outside the lock. Only the two times are copied under
    // records_lock, so the bytes and the times may come from different moments.
    if (bytes)
        *bytes = l->rec_bytes.load();
    std::lock_guard<std::mutex> lock(l->records_lock);
    if (first)
        *first = l->rec_first;
    if (last)
        *last = l->rec_last;
    return 0;
}

PELVAR_API int pelvar_live_audio_link(void* handle, unsigned channel)
{
    pelvar_live_t* l = dl_live_check(handle);
    if (!l || channel >= 32)
        return -1;
    // The stored value is returned as the session record holds it; only a bad handle or a channel
    // of 32 or more gives -1 from the check.
    return l->ra->audio_link[channel];
}

} // extern "C"
