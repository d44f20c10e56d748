#pragma once

// AVI writer: a RIFF AVI file with a fixed 2,048-byte header area, one video stream of compressed
// frames, one text stream of captions, an optional 16-bit mono PCM audio stream and an "idx1"
// index. Chunks are appended as they come (one write each); the header area and the index are
// written at close. One writer is used by one thread at a time.

#include <cstdint>

constexpr int32_t kAvieGuard = 1088;

enum : int {
    AVIE_KEY = 1,   // video key frame
    AVIE_FRAME = 2, // video frame
    AVIE_AUDIO = 4, // 16-bit PCM
    AVIE_TEXT = 8,  // caption
};

namespace avie_layout {
constexpr uint32_t kHeaderArea = 2048; // first chunk position
constexpr uint32_t kMoviTag = 2044;    // index offsets count from the "movi" tag
constexpr uint32_t kMoviList = 2036;
constexpr uint32_t kHeadNoAudio = 324;
constexpr uint32_t kHeadAudio = 426;
constexpr uint32_t kIndexStep = 108000; // entries the index grows by
} // namespace avie_layout

struct avie_index_t
{
    char id[4];
    uint32_t flags;
    uint32_t offset; // from the "movi" tag
    uint32_t size;   // without the pad byte
};

struct avie_t;

// Creates (or truncates) the file; null when it cannot be opened.
avie_t* avie_open(const char* path);
// Creates a new file exclusively: null when it cannot be made, errno EEXIST when the name (a
// file or a link) is taken, which stays as it was.
avie_t* avie_open_new(const char* path);
// Sets the streams and moves to the first chunk position; the frame rate must be above 0 and the
// code four characters. sampleRate 0: no audio stream. 0 or -1.
int avie_set_format(int width, int audioValue, double frameRate, const char* fourcc, avie_t* w,
                    int height, int sampleRate);
// Appends one chunk of the kind (AVIE_*). 0, or -1 when the write fails or the kind does not fit
// the file.
int avie_write_chunk(const void* data, int length, avie_t* w, int kind);
// Writes the index and the header area, closes the file and frees the writer. 0, or -1 when a
// write failed (the file is closed and the writer freed in every case).
int avie_close(avie_t* w);

// Bytes the file holds so far (the end of the last chunk).
int64_t avie_size(const avie_t* w);
int avie_width(const avie_t* w);
int avie_height(const avie_t* w);
// Video chunks written so far.
int avie_video_count(const avie_t* w);
