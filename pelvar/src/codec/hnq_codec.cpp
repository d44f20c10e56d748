/*
 * Wraps the H.264 decoder and the G.711, G.723 and ADPCM audio decoders behind one guarded codec
 * object whose type picks the decoder. hnq_codec_init creates the decoder lock and the decoder
 * tables; until it has run, creation, deletion and decoding fail. A decode call sends data to the
 * type's decoder and stores the result in the object: video in pic, audio in audio.
 * hnq_codec_get_picture and hnq_codec_get_audio then copy those records out. The decoder lock is
 * always taken after the codec lock when both are held, as hnq_codec_new and hnq_codec_delete do.
 */
#include "hnq_codec.h"

#include "codec_audio.h"
#include "common/dl_lock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Module state: written only by hnq_codec_init/exit (from pelvar_init/exit, before any module
// runs and after all have stopped), read by every operation.
std::atomic<int> g_initCount{0};
// Serialises every call into the H.264 decoder, whose workspace is process-wide.
std::recursive_mutex* g_decoderLock = nullptr;
// Codec objects made and not yet deleted, so their owners can be checked for leaks.
std::atomic<int> g_liveCodecs{0};

// Scoped hold on g_decoderLock, so it may only be built between a successful hnq_codec_init and
// hnq_codec_exit, while the pointer is non-null. Because the mutex is recursive, a thread that
// already holds it can take it again.
struct DecoderLock
{
    DecoderLock() { g_decoderLock->lock(); }
    ~DecoderLock() { g_decoderLock->unlock(); }
};

// guard is set only once an object is fully built, and hnq_codec_delete zeroes it before freeing.
// Null and half-built objects are therefore rejected.
bool validCodec(const hnq_codec_t* codec)
{
    return codec && codec->guard == HNQ_CODEC_GUARD;
}

const uint8_t kHeader0[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x05,
                            0x83, 0xf2, 0x00, 0x00, 0x00, 0x01, 0x68, 0xce, 0x32, 0x28};
const uint8_t kHeader1[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x0b,
                            0x0f, 0xc8, 0x00, 0x00, 0x00, 0x01, 0x68, 0xce, 0x32, 0x28};
const uint8_t kHeader2[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x05,
                            0x81, 0xec, 0x80, 0x00, 0x00, 0x00, 0x01, 0x68, 0xce, 0x32, 0x28};
const uint8_t kHeader3[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x05,
                            0x81, 0x2c, 0x80, 0x00, 0x00, 0x00, 0x01, 0x68, 0xce, 0x32, 0x28};
const uint8_t kHeader4[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x0b,
                            0x04, 0xb2, 0x00, 0x00, 0x00, 0x01, 0x68, 0xce, 0x32, 0x28};
const uint8_t kHeader5[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x1e, 0x9a, 0x74, 0x05,
                            0x80, 0x93, 0x20, 0x00, 0x00, 0x00, 0x01, 0x68, 0xce, 0x32, 0x28};

// Sizes are in macroblocks, and length is the whole byte array.
struct CannedHeader
{
    int widthMbs;
    int heightMbs;
    const uint8_t* bytes;
    int length;
};

// hnq_codec_h264_header searches this table in order. The entry {44, 36} is 704 x 576, the
// decoder's maximum.
const CannedHeader kHeaders[] = {
    {44, 15, kHeader0, sizeof kHeader0}, {22, 15, kHeader1, sizeof kHeader1},
    {44, 30, kHeader2, sizeof kHeader2}, {44, 18, kHeader3, sizeof kHeader3},
    {22, 18, kHeader4, sizeof kHeader4}, {44, 36, kHeader5, sizeof kHeader5},
};

// The H.264 frees run under the decoder lock because they touch decoder state. Clearing the three
// pointers afterwards leaves no dangling references in the object.
void freeDecoder(hnq_codec_t* codec)
{
    switch (codec->type) {
    case HNQ_CODEC_H264: {
        DecoderLock lock;
        h264_Free_Img(codec->img);
        h264_Free_Img(codec->weave);
        h264_Dec_Close(static_cast<h264_dec_t*>(codec->dec));
        break;
    }
    case HNQ_CODEC_G711:
        g711_delete(static_cast<g711_t*>(codec->dec));
        break;
    case HNQ_CODEC_G723:
        g723_delete(static_cast<g723_t*>(codec->dec));
        break;
    case HNQ_CODEC_ADPCM:
        adpcm_delete(static_cast<adpcm_t*>(codec->dec));
        break;
    default:
        break;
    }
    codec->dec = nullptr;
    codec->img = nullptr;
    codec->weave = nullptr;
}

// Interleaves the two fields stored one above the other into one frame.
void weaveFields(const h264_img_t* src, h264_img_t* dst, int width, int height)
{
    for (int p = 0; p < 3; ++p) {
        // Each field has half the plane's rows. For a 576-line picture, luma has 288 rows per
        // field and chroma has 144. Source row i goes to row 2i, and source row i + rows goes to
        // row 2i + 1. Each copy is a full stride, not just width bytes.
        const int rows = (p == 0 ? height : height / 2) / 2;
        const int bytes = src->stride[p];
        for (int i = 0; i < rows; ++i) {
            std::memcpy(dst->plane[p] + (2 * i) * dst->stride[p],
                        src->plane[p] + i * src->stride[p], static_cast<size_t>(bytes));
            std::memcpy(dst->plane[p] + (2 * i + 1) * dst->stride[p],
                        src->plane[p] + (i + rows) * src->stride[p], static_cast<size_t>(bytes));
        }
    }
    dst->width = width;
    dst->height = height;
}

int decodeVideo(int n, const void* data, hnq_codec_t* codec, int keepFields)
{
    if (n < 1 || n > 3 || !data)
        return -1;
    DecoderLock lock;
    // The record is captured before decoding because, after a reference picture, h264_Decode
    // points codec->img at another buffer. The decoded picture stays in the record passed in.
    h264_img_t* decoded = codec->img;
    const int rc = h264_Decode(static_cast<h264_dec_t*>(codec->dec), &codec->img,
                               static_cast<const h264_nal_t*>(data), n);
    // A failure clears pic, so valid reads 0 and the planes are null. A zero return with no buffer
    // is still reported as -1.
    if (rc != 0 || !decoded) {
        std::memset(&codec->pic, 0, sizeof codec->pic);
        return rc != 0 ? rc : -1;
    }
    ++codec->frames;
    codec->pic.valid = 1;
    codec->pic.width = decoded->width;
    codec->pic.height = decoded->height;
    const h264_img_t* shown = decoded;
    // A picture taller than 288 lines is taken as two fields stacked one above the other. A
    // nonzero keepFields delivers it unchanged.
    if (decoded->height > 288 && !keepFields) {
        if (!codec->weave)
            codec->weave = h264_Alloc_Img();
        // Without a weave buffer the picture is delivered as decoded, fields one above the other.
        if (codec->weave) {
            weaveFields(decoded, codec->weave, decoded->width, decoded->height);
            shown = codec->weave;
        }
    }
    // The planes point into buffers owned by the object. They stay valid until the next decode
    // into that buffer or until the object is deleted.
    for (int p = 0; p < 3; ++p) {
        codec->pic.stride[p] = shown->stride[p];
        codec->pic.plane[p] = shown->plane[p];
    }
    return 0;
}

} // namespace

// A second call returns 1 and changes nothing. Setup runs in the order dl_locks_init, lock
// creation, tables. The counter is set even when h264_Init_Tables returns nonzero, and that code
// is passed back to the caller.
extern "C" int hnq_codec_init(void)
{
    if (g_initCount.load() > 0)
        return 1;
    if (dl_locks_init() != 0)
        return -1;
    g_decoderLock = new (std::nothrow) std::recursive_mutex;
    if (!g_decoderLock) {
        dl_locks_exit();
        return -1;
    }
    int rc;
    {
        DecoderLock lock;
        rc = h264_Init_Tables();
    }
    g_initCount.store(1);
    return rc;
}

// Teardown runs in reverse order of init. The tables are freed while the lock still exists.
extern "C" void hnq_codec_exit(void)
{
    if (g_initCount.load() == 0)
        return;
    {
        DecoderLock lock;
        h264_Free_Tables();
    }
    delete g_decoderLock;
    g_decoderLock = nullptr;
    dl_locks_exit();
    g_initCount.store(0);
}

extern "C" int hnq_codec_ready(void)
{
    return g_initCount.load() > 0;
}

// A type that passes the first switch but has no decoder branch gets no decoder, so it returns
// null at the dec check.
extern "C" hnq_codec_t* hnq_codec_new(int type)
{
    if (g_initCount.load() == 0)
        return nullptr;
    switch (type) {
    case 1:
    case 2:
    case 4:
    case HNQ_CODEC_H264:
    case HNQ_CODEC_G711:
    case HNQ_CODEC_G723:
    case HNQ_CODEC_ADPCM:
        break;
    default:
        return nullptr;
    }
    auto* codec = static_cast<hnq_codec_t*>(std::calloc(1, sizeof(hnq_codec_t)));
    if (!codec) {
        std::printf("[codec] hnq_codec_new failed hnq = %d \n", 0);
        return nullptr;
    }
    codec->type = type;
    // The codec lock covers the whole construction. The H.264 branch nests the decoder lock inside
    // it, which keeps the codec-then-decoder lock order.
    dl_codec_lock();
    switch (type) {
    case HNQ_CODEC_H264: {
        DecoderLock lock;
        auto* dec = h264_Dec_Open();
        if (!dec) {
            std::free(codec);
            std::printf("[codec] hnq_codec_new failed h264_Dec_Open \n");
            dl_codec_unlock();
            return nullptr;
        }
        codec->img = h264_Alloc_Img();
        if (!codec->img) {
            h264_Dec_Close(dec);
            std::free(codec);
            std::printf("[codec] hnq_codec_new failed h264_Alloc_Img \n");
            dl_codec_unlock();
            return nullptr;
        }
        codec->dec = dec;
        break;
    }
    case HNQ_CODEC_G711:
        codec->dec = g711_new();
        break;
    case HNQ_CODEC_G723:
        codec->dec = g723_new();
        break;
    case HNQ_CODEC_ADPCM:
        codec->dec = adpcm_new();
        break;
    default:
        break;
    }
    if (!codec->dec) {
        std::free(codec);
        dl_codec_unlock();
        return nullptr;
    }
    // The guard is set last, so only a completely built object passes validCodec. The live count
    // moves in step with it.
    codec->guard = HNQ_CODEC_GUARD;
    g_liveCodecs.fetch_add(1);
    dl_codec_unlock();
    std::printf("[codec] hnq_codec_new success \n");
    return codec;
}

extern "C" void hnq_codec_delete(hnq_codec_t* codec)
{
    if (g_initCount.load() == 0 || !validCodec(codec))
        return;
    dl_codec_lock();
    freeDecoder(codec);
    codec->guard = 0;
    std::free(codec);
    g_liveCodecs.fetch_sub(1);
    std::printf("[codec] codec deleted \n");
    dl_codec_unlock();
}

extern "C" int hnq_codec_live_count(void)
{
    return g_liveCodecs.load();
}

// G.711 and ADPCM keep the rate in their decoder objects. G.723 keeps it only in codec->rate,
// which each decode copies into audio.rate. Any other type, H.264 included, returns -1.
extern "C" int hnq_codec_set_rate(hnq_codec_t* codec, int rate)
{
    if (!validCodec(codec))
        return -1;
    switch (codec->type) {
    case HNQ_CODEC_G711:
        static_cast<g711_t*>(codec->dec)->rate = rate;
        break;
    case HNQ_CODEC_ADPCM:
        static_cast<adpcm_t*>(codec->dec)->rate = rate;
        break;
    case HNQ_CODEC_G723:
        break;
    default:
        return -1;
    }
    codec->rate = rate;
    return 0;
}

// The audio paths take no lock and rely on one thread using an object at a time. A decode failure
// leaves audio as the decoder left it.
extern "C" int hnq_codec_decode(int n, const void* data, hnq_codec_t* codec, int keepFields)
{
    if (g_initCount.load() == 0 || !validCodec(codec))
        return -1;
    switch (codec->type) {
    case HNQ_CODEC_H264:
        return decodeVideo(n, data, codec, keepFields);
    case HNQ_CODEC_G711: {
        auto* g = static_cast<g711_t*>(codec->dec);
        const int rc = g711_decode(static_cast<const uint8_t*>(data), g, n, &codec->audio);
        codec->audio.rate = g->rate;
        return rc;
    }
    case HNQ_CODEC_G723: {
        const int rc = g723_decode(static_cast<g723_t*>(codec->dec),
                                   static_cast<const uint8_t*>(data), n, &codec->audio);
        codec->audio.rate = codec->rate;
        return rc;
    }
    case HNQ_CODEC_ADPCM: {
        auto* a = static_cast<adpcm_t*>(codec->dec);
        const int rc = adpcm_decode(a, static_cast<const uint8_t*>(data), n, &codec->audio);
        codec->audio.rate = a->rate;
        return rc;
    }
    default:
        return -1;
    }
}

// Only the record is copied. Its planes still point into the codec's buffers.
extern "C" int hnq_codec_get_picture(hnq_picture_t* out, const hnq_codec_t* codec)
{
    if (!out || !validCodec(codec) || codec->type != HNQ_CODEC_H264)
        return -1;
    *out = codec->pic;
    return 0;
}

extern "C" int hnq_codec_get_audio(const hnq_codec_t* codec, hnq_audio_t* out)
{
    if (!out || !validCodec(codec))
        return -1;
    if (codec->type != HNQ_CODEC_G711 && codec->type != HNQ_CODEC_G723 &&
        codec->type != HNQ_CODEC_ADPCM)
        return -1;
    *out = codec->audio;
    return 0;
}

// Height comes before width in the arguments. bytes and length may be null. A size not in the
// table returns -1 and leaves both outputs unset.
extern "C" int hnq_codec_h264_header(int heightMbs, int widthMbs, const uint8_t** bytes,
                                     int* length)
{
    for (const CannedHeader& h : kHeaders) {
        if (h.widthMbs == widthMbs && h.heightMbs == heightMbs) {
            if (bytes)
                *bytes = h.bytes;
            if (length)
                *length = h.length;
            return 0;
        }
    }
    return -1;
}
