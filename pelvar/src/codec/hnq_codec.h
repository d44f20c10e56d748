#pragma once

/* Codec objects: one kind of decoder object for every medium the library handles (H.264 video and
 * G.711 mu-law, G.726 24 kbit/s and IMA ADPCM audio), plus the canned H.264 parameter sets put in
 * front of key frames of devices whose streams carry none.
 *
 * Locks: creation and deletion run under the codec lock (dl_codec_lock); every use of the H.264
 * decoder runs under the decoder lock made by hnq_codec_init. When both are held the codec lock is
 * taken first. Audio decoding takes no lock: an audio object is used by one thread at a time. */

#include <stdint.h>

#include "h264_dec.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    HNQ_CODEC_H264 = 3,
    HNQ_CODEC_G711 = 256,
    HNQ_CODEC_G723 = 512, /* G.726 at 24 kbit/s, 3-bit codes */
    HNQ_CODEC_ADPCM = 1024,
    HNQ_CODEC_GUARD = 148
};

/* Layout of the public picture record (pelvar_picture_t): a decoded 8-bit 4:2:0 picture. */
typedef struct hnq_picture_t
{
    int32_t valid; /* 1 after a successful decode, 0 after a failed one */
    int32_t width;
    int32_t height;
    int32_t stride[3];
    uint8_t* plane[3];
} hnq_picture_t;

/* Layout of the public audio record (pelvar_audio_t): signed 16-bit host-order samples. */
typedef struct hnq_audio_t
{
    int32_t channels; /* always 1 */
    int32_t rate;
    int32_t length; /* bytes */
    int16_t* samples;
} hnq_audio_t;

typedef struct hnq_codec_t
{
    int32_t type;
    int32_t reserved[6];
    void* dec;         /* the type's decoder object, owned */
    int32_t frames;    /* pictures decoded successfully (H.264) */
    hnq_picture_t pic; /* the last decoded picture; planes owned by the object */
    h264_img_t* img;   /* the picture the decoder writes into next */
    h264_img_t* weave; /* the field-interleaving picture, made on first need */
    void* reserved2[8];
    hnq_audio_t audio; /* the last decoded audio; samples owned by the object */
    void* reserved3[2];
    int32_t rate;
    int32_t reserved4;
    int32_t guard; /* HNQ_CODEC_GUARD */
} hnq_codec_t;

/* Module set-up, from pelvar_init and pelvar_exit. hnq_codec_init returns 0, or 1 when the module
 * was already set up (nothing is changed then). */
int hnq_codec_init(void);
void hnq_codec_exit(void);
int hnq_codec_ready(void);

hnq_codec_t* hnq_codec_new(int type);
void hnq_codec_delete(hnq_codec_t* codec);
/* Number of codec objects made and not yet deleted, library-wide. */
int hnq_codec_live_count(void);
int hnq_codec_set_rate(hnq_codec_t* codec, int rate);
/* Audio: data is one frame of n bytes. H.264: data is an array of n (1 to 3) h264_nal_t. */
int hnq_codec_decode(int n, const void* data, hnq_codec_t* codec, int keepFields);
int hnq_codec_get_picture(hnq_picture_t* out, const hnq_codec_t* codec);
int hnq_codec_get_audio(const hnq_codec_t* codec, hnq_audio_t* out);
/* The canned SPS+PPS (Annex B) for a picture of heightMbs x widthMbs macroblocks. */
int hnq_codec_h264_header(int heightMbs, int widthMbs, const uint8_t** bytes, int* length);

#ifdef __cplusplus
}
#endif
