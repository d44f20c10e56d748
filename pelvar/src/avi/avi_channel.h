#pragma once

// One channel's AVI output, shared by live recording and the backup: files named after their
// first key frame, frame numbers with empty chunks for the missing ones, a caption a second, a new
// file at a size change or past the split size, and the per-second audio with filler seconds.
// Used by one thread at a time.

#include "avie.h"
#include "codec/hnq_codec.h"

#include <cstdint>
#include <vector>

// Audio codes of the stream information.
enum : uint32_t {
    AVI_AUDIO_ADPCM = 0x80000000u,
    AVI_AUDIO_G711 = 0x08000000u,
    AVI_AUDIO_G723 = 0x20000000u,
    AVI_AUDIO_PCM16 = 0x04000000u,
    AVI_AUDIO_PCM8 = 0x02000000u,
};

struct avi_chan_t
{
    int32_t index = 0;   // channel number, 0 based
    char name[256] = {}; // camera name, UTF-8
    char path[512] = {}; // the open file
    avie_t* avi = nullptr;
    int32_t width = 0, height = 0;
    int64_t last_frame = 0;
    int64_t last_second = 0;       // last caption second
    int64_t last_audio_second = 0; // last audio second written
    int32_t frames = 0;            // video frames written to the open file
    int32_t audio_chunks = 0;
    int32_t date = 0; // yyyymmdd the file was opened on
    double bytes = 0; // bytes written to the open file
    uint32_t audio_code = 0;
    int32_t sample_rate = 0;
    hnq_codec_t* decoder = nullptr;
    std::vector<int16_t> pcm; // 4 bytes per sample-rate unit
    int16_t last_sample = 0;
};

// The stream facts a file is opened with.
struct avi_format_t
{
    int32_t ref_rate;    // frames a second, 1 to 60
    uint32_t video_code; // 1 or 2
    uint32_t audio_code;
    int32_t sample_rate;
};

// Files are split once they hold this many bytes (tests lower it).
double avi_split_bytes();
void avi_set_split_bytes(double bytes);

// One video frame: slot s of second `second` (0..86399) on date yyyymmdd. A closed channel opens
// a file in folder only on a key frame. Bytes written (0 when the frame was not), or -1 when a
// file could not be made or written.
int avi_chan_video(avi_chan_t* ch, const char* folder, const avi_format_t& fmt, int32_t date,
                   int32_t second, int slot, bool key, int width, int height, const uint8_t* data,
                   int length);
// The audio of one second. Bytes written (filler included), or -1 when nothing was.
int avi_chan_audio(avi_chan_t* ch, int64_t second, const uint8_t* data, int length);
// Completes the open file (header and index) and frees the decoder and buffer.
void avi_chan_close(avi_chan_t* ch);
