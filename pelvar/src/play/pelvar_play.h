#pragma once

// The playback module: its handle with the channel slots and their queues, the pacing shared by
// the play thread and the decode threads, and what the play loops call to feed those threads.
//
// Threads: caller threads run the exports; the play thread (the handle's worker) logs in, talks
// to the device and queues frames; one decode thread per camera slot and one audio thread take
// the frames out, pace them and call back. Each slot's queue and counters are changed under its
// own thread object's lock; decoders are made and destroyed under the play worker's lock. The
// rate, the pacing reference and the playing and newest times are atomics read without a lock.

#include "codec/hnq_codec.h"
#include "frame/dl_module.h"
#include "pelvar.h"
#include "play_limits.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>

// A queued frame; the data follows the record, then 16 zero bytes.
struct play_frame_t
{
    play_frame_t* next;
    int32_t date; // yyyymmdd; 0: the handle's current date when delivered
    int32_t ms;   // millisecond of the day
    int32_t key;
    int32_t width, height;
    int32_t hidden; // decoded but not shown
    int32_t seq;
    int32_t flags; // generation 4: the packet's flags byte
    int32_t hint;  // generation 4: the packet's decode hint
    int32_t text;  // 1: a text for the event callback
    double rate;   // playback rate when the frame was received
    int32_t channel;
    int32_t length;

    uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// What a decode thread shares with the stop that may give up on it (play_queue.cpp).
struct play_run_t;

struct play_slot_t
{
    int32_t index = 0;
    hnq_codec_t* decoder = nullptr; // see the handle's comment on decoders
    hnq_picture_t picture{};        // generation 2: the last inline decode (play thread)
    std::atomic<int32_t> codec_type{0};
    std::atomic<int32_t> hint{0};
    // Changed only by the play thread and stop, under the handle's slot_threads_lock (stop asks
    // the slots to end from the caller's thread while the play thread may be replacing them).
    hnq_thread_t* thread = nullptr;
    std::shared_ptr<play_run_t> run; // the running thread's end record, beside `thread`
    play_frame_t* head = nullptr;    // queue: under thread's lock
    play_frame_t* tail = nullptr;
    std::atomic<int32_t> queued{0};
    std::atomic<int32_t> playing{0};  // ms of the frame taken last; 0 once the queue ran empty
    std::atomic<int32_t> newest{0};   // ms of the frame queued last; 0 once the queue ran empty
    std::atomic<uint32_t> cleared{0}; // grows with every clearing, so a held frame is dropped
    int32_t seq = 0;                  // play thread
    int32_t decoded = 0;              // play thread
    std::atomic<int32_t> wait_params{0};
    struct pelvar_play_t* owner = nullptr;
};

struct pelvar_play_t : dl_module_t
{
    play_slot_t slot[play_limits::kSlots];
    hnq_codec_t* audio_decoder = nullptr; // the play thread (0x55AA) or the audio thread
    std::atomic<int32_t> release_hidden{0};
    std::atomic<int32_t> releasing{0}; // a channel change is letting every decoder go
    std::atomic<int32_t> memory_management{0};
    int32_t prefetch = play_limits::kPrefetch;
    std::atomic<double> rate{0.0};
    double start_pos = 0.0;
    std::mutex slot_threads_lock; // the slots' thread pointers while they change
    std::mutex time_lock;         // the current time record
    pelvar_time_t cur_time{};     // guarded by time_lock
    std::atomic<int32_t> show_mask{-1};
    int32_t show0 = 0, show1 = 0;
    int32_t date_id = 0;
    std::atomic<int32_t> cur_date{0};
    std::atomic<int32_t> cur_ms{0};
    int32_t last_ms = 0;
    double last_rate = 0.0;
    std::atomic<int32_t> nodata{0};
    int32_t last_nodata = 0;
    int32_t skip_mask = 0;
    int32_t last_devval = 0;
    std::atomic<int32_t> audio_channel{-1};
    // Written by the play thread (start and position changes), read by the decode threads.
    std::atomic<int32_t> desc[play_limits::kDescriptionWords] = {};
    int32_t erec_only = 0;
    int32_t blocks_since = 0;
    std::atomic<pelvar_av_cb> av_cb{nullptr};
    std::atomic<void*> av_user{nullptr};
    std::atomic<pelvar_event_cb> event_cb{nullptr};
    std::atomic<void*> event_user{nullptr};
    // Pacing reference: a stream millisecond and the steady local millisecond that belong
    // together; -1 when unset. Written by the play thread, read by every thread.
    std::atomic<double> ref_stream{-1.0};
    std::atomic<double> ref_local{-1.0};
    std::atomic<int32_t> dec_mode{0};
    int32_t pending_steps = 0;
    std::atomic<int32_t> buffering{play_limits::kBufferingMs};
    double frames_per_speed = 0.0;
    int32_t skip_mode = 0;
    bool gen4 = false;
    int32_t cameras = 0; // camera count of the running session

    ~pelvar_play_t();
};

pelvar_play_t* dl_play_check(void* handle);

// ---- Queues and pacing (play_queue.cpp) -----------------------------------------------------

// Milliseconds of the steady clock that paces playback.
double dl_play_now();
// Pacing delay of stream millisecond t; 0 without time sync, -1 without a reference.
int dl_play_delay(pelvar_play_t* p, double t);
void dl_play_reset_ref(pelvar_play_t* p);
// Earliest playing time and newest queued time of the shown cameras (by the rate's sign).
int32_t dl_play_earliest(pelvar_play_t* p);
int32_t dl_play_newest(pelvar_play_t* p);
// The play thread's wait while more than the buffering time is queued.
void dl_play_buffering_wait(pelvar_play_t* p);
// A zeroed frame with room for length bytes and the padding; null when out of memory.
play_frame_t* dl_play_frame_new(int length);
// Appends to the slot's queue and wakes its thread; frees the frame when the slot has none.
void dl_play_queue(pelvar_play_t* p, int slot, play_frame_t* f);
void dl_play_clear_queues(pelvar_play_t* p);
// Replaces the slot's thread by a new decode (or, for slot 32, audio) thread.
int dl_play_start_slot(pelvar_play_t* p, int slot);
// Ends every slot's thread and frees its decoder and frames, and the audio decoder.
void dl_play_stop_slots(pelvar_play_t* p);
void dl_play_ask_stop_slots(pelvar_play_t* p);
// Memory management before a channel change: every decoder is let go first.
void dl_play_release_decoders(pelvar_play_t* p);

// ---- The play loops (play_stream.cpp) ---------------------------------------------------------

// A control message: int32 arguments from byte 8, the double argument at byte 56.
hnq_msg_t dl_play_message(int32_t type, int32_t keep, std::initializer_list<int32_t> args,
                          double value);

int dl_play_loop_5aa5(pelvar_play_t* p);
int dl_play_loop_55aa(pelvar_play_t* p);
// Handles one received 0x5AA5 packet as the loop does; flowControl: status answers ask for the
// next block. 0, or -1 when a send failed.
int dl_play_dispatch_5aa5(pelvar_play_t* p, uint16_t cmd, const uint8_t* payload, uint32_t len,
                          bool flowControl);
// Parses one 0x55AA data block (payload of 0x8155 and 0x8157).
void dl_play_block_55aa(pelvar_play_t* p, const uint8_t* payload, uint32_t len);
// The stream description from the device's 80 big-endian words (missing words read as 0).
void dl_play_set_description(pelvar_play_t* p, const uint8_t* words, uint32_t len);
// Notifies time and no-data changes and counts the block (after every data answer).
void dl_play_store_time(pelvar_play_t* p, int32_t date, int32_t ms);
