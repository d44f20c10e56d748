#pragma once

// Live streaming on "DVRS PACKET1.0" recorders: encoded frames of every shown channel, queued to
// the channels' decode threads. The frame rules are open to tests and fuzzing without a socket.

#include "pelvar_live.h"

#include <cstdint>

// What the head of a frame packet (command 0x1306) says.
struct live_dvrs_frame_t
{
    int channel; // (channel code AND 31) - 16, may lie outside the device's channels
    bool key;
    uint32_t length;           // 20-bit data length
    int height_mbs, width_mbs; // picture size in macroblocks, for the canned parameter sets
    int resolution;            // resolution code
    int32_t date;              // yyyymmdd, moved with the time of day into the day
    int32_t time;              // milliseconds of the day, time zone applied
    int year, month, day;      // the header's own date and clock, as sent
    int hour, minute, second;
    int zone;            // time-zone index
    const uint8_t* data; // length bytes inside the packet
};

// Reads a whole packet (its 28-byte head included) of len bytes. False when it is too short for
// the frame head or its data runs past the packet.
bool dl_live_dvrs_frame(const uint8_t* packet, uint32_t len, live_dvrs_frame_t* out);

// UTC offset in seconds of a time-zone index (0 from 85 on).
int dl_live_dvrs_zone(int index);

// Picture size of a resolution code (ntsc: the 60 Hz heights); 0 x 0 when unknown.
void dl_live_dvrs_size(int resolution, bool ntsc, int* width, int* height);

// One received packet as the loop handles it (no socket needed): -1 when the loop ends (a
// channel the device does not have), else 0.
int dl_live_dvrs_packet(pelvar_live_t* live, const uint8_t* packet, uint32_t len);

// The silence check: every shown channel without a frame since the last check loses its video.
void dl_live_dvrs_check(pelvar_live_t* live);

// The loop of a "DVRS PACKET1.0" session.
int dl_live_stream_dvrs(pelvar_live_t* live);
