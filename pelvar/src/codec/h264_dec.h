#pragma once

/* The library's own decoder for the narrow H.264 subset its recorders send: Baseline, CAVLC, one
 * slice per picture, I_16x16 and P_L0_16x16/P_Skip macroblocks, quarter-sample motion, one
 * reference picture (the last IDR picture, or the last picture marked as reference) and one
 * quantiser per picture. Pictures outside the subset are refused with -1.
 *
 * The decoder's working state is one process-wide workspace, so every call below must be made
 * under the decoder lock (hnq_codec takes it). */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    H264_MAX_WIDTH = 704,  /* 44 macroblocks */
    H264_MAX_HEIGHT = 576, /* 36 macroblocks */
    H264_MAX_MBS_X = 44,
    H264_MAX_MBS_Y = 36
};

/* A picture buffer, always allocated at the maximum size. */
typedef struct h264_img_t
{
    int32_t reserved[2];
    int32_t width; /* size of the last picture decoded into it */
    int32_t height;
    int32_t stride[3]; /* 704, 352, 352 */
    uint8_t* plane[3]; /* Y, U, V to read and write */
    uint8_t* alloc[3]; /* the same planes as owned allocations */
} h264_img_t;

/* Per-instance state: copied into the workspace at the start of a decode and back at its end. */
typedef struct h264_dec_t
{
    int32_t frame_num;
    int32_t params_ok;         /* 1 once a supported SPS and PPS were parsed */
    int32_t deblock_control;   /* deblocking_filter_control_present_flag of the last PPS */
    int32_t chroma_qp_offset;  /* chroma_qp_index_offset of the last PPS */
    int32_t constrained_intra; /* constrained_intra_pred_flag of the last PPS */
    int32_t pps_flags;         /* slice-header fields the last PPS switches on */
    int32_t num_ref_idx_default;
    int32_t ref_lost; /* a reference picture failed: P pictures wait for the next good one */
    int32_t width;    /* from the last SPS, in pixels */
    int32_t height;
    int32_t qp;     /* pic_init_qp of the last PPS */
    int32_t sps_ok; /* 1 when the last SPS was one this decoder takes */
    int32_t reserved2[3];
    h264_img_t* cur; /* set during a call only */
    h264_img_t* ref; /* the reference picture (last IDR), owned */
    void* reserved3;
    int32_t log2_max_frame_num;
    int32_t log2_max_poc_lsb;
    int32_t max_mbs; /* pictures of more macroblocks are refused; 0: up to the maximum size */
} h264_dec_t;

/* One NAL unit: the payload starts after the one-byte NAL header and is the raw byte sequence
 * payload (emulation-prevention bytes are not removed). Each unit is read from its own payload
 * and never beyond its length: a unit that ends early reads as zeros and its picture is refused. */
typedef struct h264_nal_t
{
    int32_t nal_ref_idc;
    int32_t nal_unit_type;
    int32_t length;
    const uint8_t* payload;
} h264_nal_t;

int h264_Init_Tables(void);
/* Chooses the vector form of the deblocking filter (on by default, where the processor has one)
 * or the plain one, which the tests hold it against. */
void h264_Use_Simd(int on);
void h264_Free_Tables(void);
h264_img_t* h264_Alloc_Img(void);
void h264_Free_Img(h264_img_t* img);
h264_dec_t* h264_Dec_Open(void);
void h264_Dec_Close(h264_dec_t* dec);
/* Refuses pictures of more than max_mbs macroblocks, as it refuses those beyond the maximum size
 * (0, the default: only those). A caller that never needs large pictures bounds the work one
 * picture can ask for. */
void h264_Set_Max_Mbs(h264_dec_t* dec, int32_t max_mbs);
/* Decodes count units (an SPS, a PPS and an IDR slice, or one slice) into *pic. After a reference
 * picture *pic names another buffer: the decoded picture stays in the record passed in. Returns 0
 * or -1. */
int h264_Decode(h264_dec_t* dec, h264_img_t** pic, const h264_nal_t* units, int count);

#ifdef __cplusplus
}
#endif
