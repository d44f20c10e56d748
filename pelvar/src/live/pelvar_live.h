#pragma once

// The live module: its handle with the channel slots and queued frame records, the presentation
// timing shared by the decode threads, and what the session loop calls to feed those threads.
//
// Threads: caller threads run the exports; the session thread (the handle's worker) logs in,
// talks to the device, anchors frame times and appends frames to the slots; one decode thread
// per started slot takes its slot's frames, paces them and calls the av callback.

#include "codec/hnq_codec.h"
#include "frame/dl_module.h"
#include "live_limits.h"
#include "pelvar.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Request types posted by the exports to the session thread (word 0 of a message).
enum : int32_t {
    LIVE_REQ_PTZ = 1,
    LIVE_REQ_MULTI_VIEW = 2,
    LIVE_REQ_AUDIO = 4,
    LIVE_REQ_SHOW = 5,
    LIVE_REQ_SD_INFO = 6,
    LIVE_REQ_REBOOT = 7,
    LIVE_REQ_SOUND = 8,
    LIVE_REQ_SHOW_EX = 9,
    LIVE_REQ_ALARM = 10,
    LIVE_REQ_CHECK_COLOR = 11,
    LIVE_REQ_SET_COLOR = 12,
    LIVE_REQ_APPLY_COLOR = 13,
    LIVE_REQ_PANIC_RECORD = 14,
    LIVE_REQ_START_BACKUP = 15,
    LIVE_REQ_STOP_BACKUP = 16,
    LIVE_REQ_BACKUP_PLAYER = 17,
    LIVE_REQ_ALARM_NAME = 18,
    LIVE_REQ_AUDIO_EX = 19,
    LIVE_REQ_SKIPP = 20,
    LIVE_REQ_HEALTH = 21,
    LIVE_REQ_SETUP_TYPE = 22,
};

// Words of a request message: word 0 type, word 1 keep, words 2 to 11 the arguments; a pointer
// travels in words 12 and 13.
constexpr int kLiveMsgPointerWord = 12;

// Event state masks, in the order the status reports keep them.
enum : int {
    LIVE_EV4 = 0, // video loss
    LIVE_EV1,     // sensor inputs
    LIVE_EV2,     // motion
    LIVE_EV5,
    LIVE_EV5B, // second mask of type 5
    LIVE_EV6,
    LIVE_EV7,
    LIVE_EV8, // alarm outputs
    LIVE_EV_SPARE,
    LIVE_EV20,
    LIVE_EV21,
    LIVE_EV22,
    LIVE_EV_COUNT
};

// A queued frame: made by the session thread, consumed and freed by the slot's decode thread.
// The data follows the record, then the padding of zero bytes.
struct live_frame_t
{
    live_frame_t* next;
    int32_t date;    // yyyymmdd
    int32_t time;    // milliseconds of the day, the device's clock
    int32_t key;     // 1 for a key frame
    int32_t seq;     // the slot's sequence counter before it was incremented
    int32_t channel; // audio records: the audio input
    int32_t rate;    // thousandths of frames per second
    int32_t width;
    int32_t height;
    int32_t extra; // copied from the frame header
    int32_t length;

    uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// A zero-filled record with room for length bytes of data and padding zero bytes after them;
// null when out of memory.
live_frame_t* dl_live_frame_new(int length, int padding);
void dl_live_frame_free(live_frame_t* frame);

struct pelvar_live_t;
struct live_run_t; // one decode thread's own record (live_decode.cpp)
struct live_rec_t; // live recording state (live_record.cpp)

// One channel slot: 0 to 31 the cameras, 32 the audio input.
// The queue (head, tail) is guarded by the lock of the slot's thread object; length and the two
// times are also read without it by other slots' threads. `thread` and `run` are replaced only
// under the handle's slots_lock. `decoder` belongs to the slot's running thread (changed under
// the thread object's lock), and to the stop once that thread has ended.
struct live_slot_t
{
    int32_t index = 0;
    std::atomic<int32_t> kind{0};     // codec type: 0 or 2 video, 256, 512 or 1024 audio
    std::atomic<int32_t> decimate{0}; // non-zero: single frames may be skipped when behind
    hnq_thread_t* thread = nullptr;
    hnq_codec_t* decoder = nullptr;
    live_frame_t* head = nullptr;
    live_frame_t* tail = nullptr;
    std::atomic<int32_t> length{0};
    std::atomic<int32_t> last_taken{0};  // time of the last frame taken, ms of the day
    std::atomic<int32_t> last_queued{0}; // time of the last frame queued
    int32_t seq = 0;                     // session thread only
    int32_t skip = 0;                    // the slot's decode thread only
    pelvar_live_t* owner = nullptr;
    std::shared_ptr<live_run_t> run;
};

// Presentation timing, shared by the session thread and all decode threads of a handle without
// a lock. The anchor pair is written by the session thread only, under a sequence count so that
// readers never mix an old and a new half. Local times come from the live clock (steady).
struct live_timing_t
{
    std::atomic<double> last_status{0.0};
    std::atomic<uint32_t> anchor_seq{0}; // odd while the anchor pair is rewritten
    std::atomic<double> anchor_frame{-1.0};
    std::atomic<double> anchor_local{-1.0};
    std::atomic<double> buffering{live_limits::kBufferingMs};
    std::atomic<int32_t> decimation{0};
    std::atomic<int32_t> key_only{0};
    std::atomic<double> now{0.0};
    std::atomic<double> last_adjust{0.0};
    std::atomic<double> window_start{0.0};
    std::atomic<double> sum{0.0};
    std::atomic<double> window{live_limits::kStatsWindowMs};
    std::atomic<int32_t> count{0};
};

struct pelvar_live_t : dl_module_t
{
    int32_t client_id = 0;
    int32_t multi_view = 0;
    int32_t current_channel = 0;
    int32_t start_repeat = 0;
    int32_t skip_value = 0;
    int32_t skip_changed = 0;
    int32_t frame_rate = 0;
    std::atomic<double> frame_interval{0.04}; // seconds; read by decode threads as they start
    int32_t last_keepalive = 0;
    int32_t pace_anchor_time = 0;
    int32_t pace_anchor_tick = 0;
    int32_t last_skip_eval = 0;
    int32_t low_rate_count = 0;
    int32_t max_fps = 0;
    int32_t current_date = 0;
    std::atomic<uint32_t> show_mask{0xFFFFFFFFu};
    uint32_t stored_show[3] = {};
    // Cleared by a running show_ex (caller thread) and by the start's applying of the stored
    // show (session thread), each with its post under show_lock: the newer masks are posted last.
    std::atomic<int32_t> stored_pending{0};
    std::mutex show_lock;
    int32_t status_count = 0;
    std::atomic<uint32_t> event_mask[LIVE_EV_COUNT] = {};
    std::atomic<int32_t> pacing_channel{0};
    int32_t key_wait[live_limits::kCameras] = {};
    int32_t split_type = 0;
    int32_t split_first = 0;
    int32_t audio_channel = -1;
    uint32_t audio_ex_mask = 0;
    uint32_t skip_mask = 0;
    // Set before the start; read by the decode threads.
    std::atomic<pelvar_av_cb> av_cb{nullptr};
    std::atomic<void*> av_user{nullptr};
    std::atomic<pelvar_event_cb> event_cb{nullptr};
    std::atomic<void*> event_user{nullptr};
    live_slot_t slot[live_limits::kSlots];
    hnq_codec_t* talk = nullptr;
    std::atomic<int32_t> decode_instance{0};
    live_timing_t timing;
    // Stream capabilities: flags, stream parameter, audio codec flags, audio sample rate. Written
    // by the session thread (at the start and whenever the device sends them again); the audio
    // pair is also read by send_sound on a caller thread and by the audio decode thread.
    uint32_t caps_flags = 0;
    uint32_t caps_param = 0;
    std::atomic<uint32_t> caps_audio{0};
    std::atomic<int32_t> caps_audio_rate{0};
    int32_t rate_table[60] = {};
    int32_t width_table[64] = {};
    int32_t height_table[64] = {};
    std::atomic<int32_t> dec_mode{0};
    pelvar_sd_info_t sd{};
    pelvar_time_t dvr_time{}; // the device clock of this handle, reported by CB_PELVAR_DVR_TIME
    pelvar_health_t health{};
    // Live recording on the client: its totals, the player file and the target. The totals are
    // written by the session thread and read by pelvar_live_get_backup_info; the two times go
    // under records_lock. `rec` belongs to the session thread.
    std::atomic<double> rec_bytes{0.0};
    pelvar_time_t rec_first{};
    pelvar_time_t rec_last{};
    std::shared_ptr<live_rec_t> rec;
    char rec_player[dl_limits::kTextField] = {};
    char rec_target[dl_limits::kTextField] = {};
    uint8_t health_flags[8][live_limits::kCameras] = {};
    hnq_thread_t* player = nullptr;
    char player_path[dl_limits::kTextField] = {};
    // The colour table and the alarm output names are rewritten by the session thread while
    // getters copy them: both go under records_lock, held only for the copy.
    std::mutex records_lock;
    pelvar_color_t color[live_limits::kCameras] = {};
    char alarm_name[live_limits::kCameras][dl_limits::kTextField] = {};
    // Starting, stopping and appending to the slots' threads and queues.
    std::mutex slots_lock;
    // Set by tests that read the posted requests off the ring and change the session themselves:
    // once the streams are started the loop neither takes requests nor talks to the device until
    // it is stopped.
    std::atomic<bool> hold_requests{false};
    // Frames of the generation-2 loop received so far (session thread).
    int32_t gen2_frames = 0;
    // "DVRS PACKET1.0" silence check (session thread): frames per channel, their count at the
    // last check, and its live-clock time.
    int32_t dvrs_frames[live_limits::kCameras] = {};
    int32_t dvrs_checked[live_limits::kCameras] = {};
    double dvrs_last_check = 0.0;

    ~pelvar_live_t();
};

// The live handle when the guard is the live module's; else null (the assertion hook is told).
pelvar_live_t* dl_live_check(void* handle);

// ---- Clock of the presentation timing --------------------------------------------------------

// The local side of the timing: milliseconds of a steady clock, and the presentation waits that
// a stop cuts short (on the slot thread's sleep event, or its frame event when frameEvent is set).
struct live_clock_t
{
    double (*now)(void* ctx);
    void (*wait)(void* ctx, hnq_thread_t* thread, int ms, int frameEvent);
    void* ctx;
};
// Replaces the clock of every handle (null: the steady clock). Tests set it while no decode
// thread runs and keep the record alive until they put the steady clock back.
void dl_live_set_clock(const live_clock_t* clock);
double dl_live_now();

// ---- What the session loop calls -------------------------------------------------------------

// Both anchors back to -1 (every stream start).
void dl_live_reset_anchor(pelvar_live_t* live);
// Anchors frame time t (ms of the day) and keeps the statistics (each video frame before it is
// queued).
void dl_live_anchor(pelvar_live_t* live, int32_t t);
// Ends a thread an earlier run left in the slot, frees its decoder and frames, then starts the
// slot's decode thread with the stream kind and decimation flag. 0, or -1 when none was made.
int dl_live_start_slot(pelvar_live_t* live, int index, int kind, int decimate);
// Appends a frame to the slot's queue and wakes its thread; the frame's seq is set here. A slot
// without a thread frees the frame (-1).
int dl_live_append(pelvar_live_t* live, int index, live_frame_t* frame);
// Frees the slot's queued frames and clears its queue length and times.
void dl_live_empty_slot(pelvar_live_t* live, int index);
// Asks every slot's thread to end without waiting.
void dl_live_ask_stop_slots(pelvar_live_t* live);
// Ends every slot's thread (waitMs each; a thread given up on keeps its own decoder and the
// handle alive and calls back no more), frees decoders, thread objects and queued frames.
void dl_live_stop_slots(pelvar_live_t* live, int waitMs);

// ---- Timing decisions (used by the decode threads, open to tests) ----------------------------

// Presentation delay D of a frame with time t at local time now; -1 when unknown.
int dl_live_delay(pelvar_live_t* live, int32_t t, double now);
// The 2-second catch-up of the decimation and key-only counts.
void dl_live_catch_up(pelvar_live_t* live, const live_slot_t* slot, int delay, double now);
// True when the frame is not to be shown. A late frame first waits (on thread) for the slowest
// shown channel, at most about 50 ms.
bool dl_live_thin(pelvar_live_t* live, live_slot_t* slot, hnq_thread_t* thread, int delay,
                  bool key);

// Text of a device log code; videoIn picks "VideoIn%d" over "VideoLoss%d" for codes 64 to 79.
void dl_live_log_text(int code, int videoIn, char* buf, size_t len);

// Frees the arrays of the storage and health records and clears their pointers.
void dl_live_free_storage(pelvar_sd_info_t& sd);
void dl_live_free_health(pelvar_health_t& h);

// Channels whose video is lost or held back (masks of types 4, 6 and 7).
uint32_t dl_live_loss_mask(const pelvar_live_t* live);
// A frame's date (yyyymmdd) and milliseconds of the day as a time record.
pelvar_time_t dl_live_time_of(int32_t date, int32_t ms);
// Seconds since 1970 as a UTC time record (negative: 1970).
pelvar_time_t dl_live_utc_of(int32_t seconds);

// Colour table and alarm names written by the session thread, under records_lock.
void dl_live_store_color(pelvar_live_t* live, int channel, const pelvar_color_t& color);
void dl_live_store_alarm_name(pelvar_live_t* live, int index, const char* name);

// Handles one packet of a 0x5AA5 stream as the loop does (no sockets needed). 1 for a status
// report (the loop then owes the device its next status request), else 0.
int dl_live_dispatch(pelvar_live_t* live, uint16_t cmd, const uint8_t* payload, uint32_t len);
// Turns a status report into masks, events, emptied queues and health flags.
void dl_live_status_report(pelvar_live_t* live, const uint8_t* payload, uint32_t len);

// Decodes one Annex B frame (units cut at their start codes, parameter sets and slices kept);
// rbsp is the caller's scratch. 0, or negative when nothing decodable was in it.
int dl_decode_annexb(hnq_codec_t* codec, const uint8_t* data, int size, std::vector<uint8_t>& rbsp);

// Sends one event to the event callback, when one is set.
void dl_live_event(pelvar_live_t* live, const pelvar_time_t& when, int type, int index,
                   const char* text);
// One event per index whose bit differs between before and after (all indexes when every);
// text "1" for a set bit, "0" for a clear one.
void dl_live_mask_events(pelvar_live_t* live, const pelvar_time_t& when, int type, int count,
                         uint32_t before, uint32_t after, bool every);
// The storage answer in the framing's byte order, then CB_PELVAR_SD_INFO.
void dl_live_storage(pelvar_live_t* live, const uint8_t* payload, uint32_t len,
                     hnq_framing_t framing);
// A wait of the session thread on the live clock, cut short by a stop.
void dl_live_clock_wait(hnq_thread_t* thread, int ms);

// The loop the session thread runs after a successful login (live_stream.cpp).
int dl_live_stream(pelvar_live_t* live);
