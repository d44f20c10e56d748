/*
 * Writes one channel's frames, captions and audio into AVI files through the avie writer. Each
 * file opens on a key frame and closes at a size change or once its byte count reaches the split
 * size. A frame's number is its second times ref_rate plus its slot; gaps get empty video chunks,
 * each second reached gets one caption, and skipped audio seconds get filler that repeats the last
 * sample. All channels share one atomic split size.
 */
#include "avi_channel.h"

#include "common/dl_common.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kSplitBytes = 4000000000.0;
std::atomic<double> g_split{kSplitBytes};

// 0 means no decoder; the PCM codes and any unknown code are handled by avi_chan_audio itself.
int codecOf(uint32_t audioCode)
{
    switch (audioCode) {
    case AVI_AUDIO_ADPCM:
        return HNQ_CODEC_ADPCM;
    case AVI_AUDIO_G711:
        return HNQ_CODEC_G711;
    case AVI_AUDIO_G723:
        return HNQ_CODEC_G723;
    default:
        return 0;
    }
}

// Creates the first free name exclusively: ch01_<stamp>.avi, then ch01_<stamp>_0.avi, _1, ...
// A name taken, by a file or a link, is passed over and left as it is.
avie_t* createFile(char* out, size_t size, const char* folder, int channel, const char* stamp)
{
    std::snprintf(out, size, "%s/ch%02d_%s.avi", folder, channel + 1, stamp);
    // At most 10001 names are tried: the base name, then _0 to _9999. Any error other than EEXIST
    // stops the search at once.
    for (int i = 0; i <= 10000; ++i) {
        if (avie_t* w = avie_open_new(out))
            return w;
        if (errno != EEXIST)
            return nullptr;
        std::snprintf(out, size, "%s/ch%02d_%s_%d.avi", folder, channel + 1, stamp, i);
    }
    return nullptr;
}

int openFile(avi_chan_t* ch, const char* folder, const avi_format_t& fmt, int32_t date,
             int32_t second, int width, int height)
{
    // These checks come before a file is created, so a rejected format leaves no file behind.
    if (width <= 0 || height <= 0 || (fmt.video_code != 1 && fmt.video_code != 2) ||
        fmt.ref_rate < 1 || fmt.ref_rate > 60)
        return -1;
    char stamp[32];
    // The stamp is the 8-digit date followed by HHMMSS; second 3725 gives 010205.
    std::snprintf(stamp, sizeof stamp, "%08d%02d%02d%02d", date, second / 3600, second / 60 % 60,
                  second % 60);
    avie_t* w = createFile(ch->path, sizeof ch->path, folder, ch->index, stamp);
    if (!w)
        return -1;
    const int rate = std::max(0, fmt.sample_rate);
    // The audio value passed is twice the rate, and a rate of 0 gives a file without an audio
    // stream.
    if (avie_set_format(width, 2 * rate, fmt.ref_rate, "H264", w, height, rate) != 0) {
        avie_close(w);
        return -1;
    }
    ch->avi = w;
    ch->width = width;
    ch->height = height;
    ch->date = date;
    ch->frames = 0;
    ch->audio_chunks = 0;
    ch->bytes = 0;
    ch->last_sample = 0;
    ch->audio_code = fmt.audio_code;
    ch->sample_rate = rate;
    // A missing or failed codec leaves decoder null, and that audio is then not written. The
    // buffer holds 2 * rate samples.
    if (rate > 0) {
        if (const int type = codecOf(fmt.audio_code)) {
            ch->decoder = hnq_codec_new(type);
            if (ch->decoder)
                hnq_codec_set_rate(ch->decoder, rate);
        }
        ch->pcm.assign(static_cast<size_t>(2 * rate), 0);
    }
    return 0;
}

int writeCaptions(avi_chan_t* ch, int64_t upTo)
{
    for (int64_t s = ch->last_second + 1; s <= upTo; ++s) {
        // This keeps the time of day within 0..86399 for seconds past a day or below zero.
        const int64_t tod = ((s % 86400) + 86400) % 86400;
        char text[300];
        const int n = std::snprintf(text, sizeof text, "[%s] %04d/%02d/%02d %02d:%02d:%02d",
                                    ch->name, ch->date / 10000, ch->date / 100 % 100,
                                    ch->date % 100, static_cast<int>(tod / 3600),
                                    static_cast<int>(tod / 60 % 60), static_cast<int>(tod % 60));
        // The terminator goes with the text, padded to an even length.
        int len = std::min(n, static_cast<int>(sizeof text) - 2) + 1;
        // With n at 28 the terminator makes len 29, so one more zero brings it to 30. Truncated
        // text keeps 299 characters plus its zero.
        if (len & 1)
            text[len++] = 0;
        if (avie_write_chunk(text, len, ch->avi, AVIE_TEXT) != 0)
            return -1;
    }
    ch->last_second = std::max(ch->last_second, upTo);
    return 0;
}

} // namespace

double avi_split_bytes()
{
    return g_split.load();
}

void avi_set_split_bytes(double bytes)
{
    g_split.store(bytes > 0 ? bytes : kSplitBytes);
}

void avi_chan_close(avi_chan_t* ch)
{
    if (ch->avi) {
        avie_close(ch->avi);
        ch->avi = nullptr;
    }
    if (ch->decoder) {
        hnq_codec_delete(ch->decoder);
        ch->decoder = nullptr;
    }
    ch->pcm.clear();
    ch->pcm.shrink_to_fit();
}

int avi_chan_video(avi_chan_t* ch, const char* folder, const avi_format_t& fmt, int32_t date,
                   int32_t second, int slot, bool key, int width, int height, const uint8_t* data,
                   int length)
{
    // Such frames are skipped with a return of 0 and are not reported as errors.
    if (slot < 0 || slot >= 60 || fmt.ref_rate <= 0 || length < 0)
        return 0;
    if (ch->avi && (width != ch->width || height != ch->height || ch->bytes >= avi_split_bytes()))
        avi_chan_close(ch);
    if (!ch->avi) {
        if (!key)
            return 0;
        if (openFile(ch, folder, fmt, date, second, width, height) != 0)
            return -1;
    }
    const int64_t ref = fmt.ref_rate;
    // With ref_rate 25, second 10 and slot 3 this gives frame 253. As a file's first frame it sets
    // last_frame to 249, so frames 250 to 252 go in as empty chunks and the file starts on a
    // second. last_second 9 lets the caption for second 10 be written.
    const int64_t f = slot + int64_t(second) * ref;
    if (ch->frames == 0) {
        ch->last_frame = ref * (f / ref) - 1;
        ch->last_second = f / ref - 1;
        ch->last_audio_second = f / ref - 1;
    }
    for (int64_t n = ch->last_frame + 1; n < f; ++n)
        if (avie_write_chunk(nullptr, 0, ch->avi, AVIE_FRAME) != 0)
            return -1;
    if (avie_write_chunk(data, length, ch->avi, key ? AVIE_KEY : AVIE_FRAME) != 0)
        return -1;
    ++ch->frames;
    ch->last_frame = f;
    // Only payload bytes count toward the split, not chunk headers or empty frames.
    ch->bytes += length;
    if (writeCaptions(ch, f / ref) != 0)
        return -1;
    return length;
}

int avi_chan_audio(avi_chan_t* ch, int64_t second, const uint8_t* data, int length)
{
    // Audio needs an open file that already holds a video frame, and a sample buffer, which exists
    // only when the file has an audio rate.
    if (!ch->avi || ch->frames == 0 || ch->pcm.empty() || length < 0)
        return -1;
    const size_t cap = ch->pcm.size();
    int written = 0;
    // With last_audio_second 9 and second 12, filler is written for seconds 10 and 11, each
    // sample_rate samples of last_sample, before second 12's own data.
    if (second > ch->last_audio_second + 1) {
        std::vector<int16_t> filler(static_cast<size_t>(ch->sample_rate), ch->last_sample);
        const int bytes = static_cast<int>(filler.size() * 2);
        for (int64_t s = ch->last_audio_second + 1; s < second; ++s) {
            if (avie_write_chunk(filler.data(), bytes, ch->avi, AVIE_AUDIO) != 0)
                return -1;
            written += bytes;
        }
    }
    size_t samples = 0;
    if (ch->decoder) {
        hnq_audio_t out{};
        if (length > 0 && hnq_codec_decode(length, data, ch->decoder, 0) >= 0 &&
            hnq_codec_get_audio(ch->decoder, &out) == 0 && out.samples && out.length > 0) {
            samples = std::min(cap, static_cast<size_t>(out.length / 2));
            std::memcpy(ch->pcm.data(), out.samples, samples * 2);
        }
    } else if (ch->audio_code == AVI_AUDIO_PCM8) {
        samples = std::min(cap, static_cast<size_t>(length));
        for (size_t i = 0; i < samples; ++i)
            ch->pcm[i] = static_cast<int16_t>(static_cast<uint16_t>(data[i]) << 8);
    } else if (ch->audio_code == AVI_AUDIO_PCM16) {
        samples = std::min(cap, static_cast<size_t>(length) / 2);
        std::memcpy(ch->pcm.data(), data, samples * 2);
    } else {
        // Other codes without a decoder write no data for the second and leave last_audio_second
        // unchanged.
        return written > 0 ? written : -1;
    }
    if (samples > 0) {
        if (avie_write_chunk(ch->pcm.data(), static_cast<int>(samples * 2), ch->avi, AVIE_AUDIO) !=
            0)
            return -1;
        ch->last_sample = ch->pcm[samples - 1];
        written += static_cast<int>(samples * 2);
    }
    // A failed decode still counts the second, so the return is the filler bytes or 0.
    ++ch->audio_chunks;
    ch->last_audio_second = std::max(ch->last_audio_second, second);
    ch->bytes += written;
    return written;
}
