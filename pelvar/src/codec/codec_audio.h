#pragma once

/* The three audio decoders used by the codec objects. Each fills the channels, byte length and
 * sample pointer of the audio record (the sample rate is set by the codec object) and returns 0,
 * or -1 when its output buffer cannot be grown. Output buffers grow to exactly what a frame needs
 * and never shrink; the samples stay valid until the next decode or the deletion of the decoder. */

#include <stdint.h>

#include "hnq_codec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* G.711 mu-law. */
typedef struct g711_t
{
    int32_t rate;
    int16_t table[256]; /* mu-law to linear, built at creation */
    int32_t capacity;   /* samples */
    int16_t* out;
    int32_t guard;
} g711_t;

g711_t* g711_new(void);
void g711_delete(g711_t* g);
int g711_decode(const uint8_t* data, g711_t* g, int length, hnq_audio_t* out);

/* G.726 at 24 kbit/s (the former G.723 24 kbit/s mode): 3-bit codes packed eight to three bytes,
 * least significant bits first. The state carries over from frame to frame. */
typedef struct g723_t
{
    int32_t yl;       /* slow quantiser scale factor */
    int32_t yu;       /* fast quantiser scale factor */
    int32_t dms;      /* short-term average of the quantiser magnitude */
    int32_t dml;      /* long-term average */
    int32_t ap;       /* speed-control parameter */
    int32_t a[2];     /* pole predictor coefficients */
    int32_t b[6];     /* zero predictor coefficients */
    int32_t pk[2];    /* signs of the last two partial signals */
    int32_t dq[6];    /* last six quantised differences, floating-point form */
    int32_t sr[2];    /* last two reconstructed signals, floating-point form */
    int32_t td;       /* tone flag */
    int32_t capacity; /* bytes */
    int16_t* out;
    int32_t guard;
} g723_t;

g723_t* g723_new(void);
void g723_delete(g723_t* g);
int g723_decode(g723_t* g, const uint8_t* data, int length, hnq_audio_t* out);
/* One 3-bit code through the decoder; returns the 16-bit sample. */
int g723_decode_code(g723_t* g, int code);

/* IMA ADPCM in blocks: a 4-byte header (first sample, step index) and 4-bit codes, low first. */
typedef struct adpcm_t
{
    int32_t mode; /* 0: decoder */
    int32_t rate;
    int16_t last;
    int8_t index;
    uint8_t unused;
    int32_t capacity; /* samples */
    int16_t* out;
    int32_t reserved[3];
    int32_t guard;
} adpcm_t;

enum { ADPCM_BLOCK_BYTES = 104 };

adpcm_t* adpcm_new(void);
void adpcm_delete(adpcm_t* a);
int adpcm_decode(adpcm_t* a, const uint8_t* data, int length, hnq_audio_t* out);
/* Decodes one block of b bytes (at least 4) into 2b - 7 samples; returns the sample count. */
int adpcm_decode_block(adpcm_t* a, const uint8_t* block, int b, int16_t* samples);

#ifdef __cplusplus
}
#endif
