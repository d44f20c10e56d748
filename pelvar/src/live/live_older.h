#pragma once

// Live streaming on the 0x55AA recorders (generations 1 to 3): the wire rules the generation-2
// loops share, open to tests and fuzzing without a socket, and the loop itself.

#include "codec/h264_dec.h"
#include "pelvar_live.h"

#include <cstdint>

// Flow control of the 0x55AA generations: the device sends one frame in skip + 1.
struct live_skip_t
{
    int32_t frame_rate; // the video standard's rate
    int32_t max_fps;    // 0: none
    int32_t skip;       // the skip value asked of the device
    int32_t changed;    // the next status request says the skip changed
    int32_t low_rate;   // low-load evaluations waited before lowering the skip
};

// One evaluation with the device's load count and the skip it applied. False when the applied
// skip is outside 0..59 and nothing was evaluated.
bool dl_live_skip_step(live_skip_t& s, int load, int applied);

// Reads a NAL list of len bytes into at most max unit records pointing into p. The unit count,
// or -1 when the list is malformed (too many units, entries or data past len).
int dl_live_nal_list(const uint8_t* p, uint32_t len, h264_nal_t* units, int max);

// Start answer (0x8114 / 0x8110): 0 for success, else the failure reason.
int dl_live_start_reason(const uint8_t* p, uint32_t len, bool storageCase);

// Answers of the generation-2 devices turned into events and records.
void dl_live_event_list(pelvar_live_t* live, const uint8_t* p, uint32_t len);
void dl_live_device_log(pelvar_live_t* live, const uint8_t* p, uint32_t len);
void dl_live_status_811c(pelvar_live_t* live, const uint8_t* p, uint32_t len);

// One packet of the generation-2 new-protocol loop as the loop handles it (no socket needed).
// 1 for a status answer (the loop then owes the next 0x811C request), 0 otherwise.
int dl_live_gen2_packet(pelvar_live_t* live, uint16_t cmd, const uint8_t* p, uint32_t len);

// One packet of the old-protocol loop after its acknowledgement was sent. 1 for a frame answer.
int dl_live_gen2_old_packet(pelvar_live_t* live, uint16_t cmd, const uint8_t* p, uint32_t len);

// One packet of the split-screen loop after its acknowledgement was sent. 1 for a frame answer.
int dl_live_gen2_multi_packet(pelvar_live_t* live, uint16_t cmd, const uint8_t* p, uint32_t len);

// One packet of the sound-only loop of a generation-3 device without cameras: sound of the
// selected input is queued to the audio slot. -1 for a picture (the loop ends), 1 for a status
// answer, 0 otherwise.
int dl_live_gen3_packet(pelvar_live_t* live, uint16_t cmd, const uint8_t* p, uint32_t len);

// The start of the older loops: status count and the masks of types 4, 1, 2 and 5 cleared, no
// pacing channel or anchor, every channel waiting for a key frame.
void dl_live_clear_older_status(pelvar_live_t* live);

// The loop of a 0x55AA session: generation 2 streams pictures, generation 3 sound only,
// generation 1 is refused.
int dl_live_stream_55aa(pelvar_live_t* live);
