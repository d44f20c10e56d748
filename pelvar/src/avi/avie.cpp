/*
 * Writes an AVI file in place. A header area is reserved at the start, chunks are appended after
 * it with positioned writes, and an in-memory index records each one. avie_close then appends a
 * padded idx1 index and fills the header area with counts and sizes known only at that point.
 * Callers open a file, call avie_set_format, write chunks, then close, which frees the writer. The
 * header always declares a video and a caption stream, plus an audio stream when the sample rate
 * is positive.
 */
#include "avie.h"

#include "common/dl_common.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

using namespace avie_layout;

struct avie_t
{
    int32_t guard = kAvieGuard;
    char path[256] = {};
    int fd = -1;
    int32_t width = 0, height = 0;
    uint32_t usPerFrame = 0;
    char fourcc[4] = {};
    int32_t sampleRate = 0; // 0: no audio stream
    uint16_t audioValue = 0;
    bool hasText = false;
    uint32_t head = 0;       // H, the "hdrl" list with its head
    uint32_t junk = 0;       // J, the padding after it
    // Counted from the 'movi' tag: 4 for the tag plus each chunk's full size.
    uint64_t movi = 4;       // "movi" list size
    uint64_t end = 0;        // file position after the last chunk
    uint32_t counts[3] = {}; // video, audio, text chunks
    uint64_t audioBytes = 0;
    uint64_t first[3] = {};
    std::vector<avie_index_t> index;
};

namespace {

bool checked(const avie_t* w)
{
    if (w && w->guard == kAvieGuard)
        return true;
    DL_ASSERT_FAILED();
    return false;
}

// Little-endian field writer into a byte buffer.
struct Put
{
    uint8_t* p;
    void u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            *p++ = static_cast<uint8_t>(v >> (8 * i));
    }
    void u16(uint32_t v)
    {
        *p++ = static_cast<uint8_t>(v);
        *p++ = static_cast<uint8_t>(v >> 8);
    }
    void tag(const char* t)
    {
        std::memcpy(p, t, 4);
        p += 4;
    }
};

bool writeAt(int fd, const void* data, size_t n, uint64_t at)
{
    const auto* b = static_cast<const uint8_t*>(data);
    // A short write resumes where it stopped and EINTR is retried; a zero-byte write counts as
    // failure so the loop cannot spin.
    while (n > 0) {
        const ssize_t r = ::pwrite(fd, b, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        b += r;
        n -= static_cast<size_t>(r);
        at += static_cast<uint64_t>(r);
    }
    return true;
}

// The "hdrl" list from position 12: H bytes.
void encodeHeaders(const avie_t* w, uint8_t* out)
{
    const bool audio = w->sampleRate > 0;
    Put p{out};
    p.tag("LIST");
    // A list size excludes its own 8-byte LIST header.
    p.u32(w->head - 8);
    p.tag("hdrl");
    p.tag("avih");
    p.u32(56);
    p.u32(w->usPerFrame);
    p.u32(1048576);
    p.u32(0);
    p.u32(0x810);
    // The frame, caption and sample counts come from the writer at close time, which is why the
    // headers are written last.
    p.u32(w->counts[0]);
    p.u32(0);
    // The streams are ordered video, caption, audio, matching the chunk ids 00, 01 and 02 used by
    // avie_write_chunk.
    p.u32(audio ? 3 : 2);
    p.u32(0);
    p.u32(static_cast<uint32_t>(w->width));
    p.u32(static_cast<uint32_t>(w->height));
    for (int i = 0; i < 4; ++i)
        p.u32(0);

    p.tag("LIST");
    p.u32(116);
    p.tag("strl");
    p.tag("strh");
    p.u32(56);
    p.tag("vids");
    std::memcpy(p.p, w->fourcc, 4);
    p.p += 4;
    p.u32(0); // flags
    p.u16(0); // priority
    p.u16(0); // language
    p.u32(0); // initial frames
    p.u32(w->usPerFrame);
    // Scale usPerFrame over rate 1000000 gives the frame rate.
    p.u32(1000000);
    p.u32(0);
    p.u32(w->counts[0]);
    p.u32(0);
    p.u32(0);
    p.u32(0);
    p.u16(0);
    p.u16(0);
    p.u16(static_cast<uint32_t>(w->width));
    p.u16(static_cast<uint32_t>(w->height));
    p.tag("strf");
    p.u32(40);
    p.u32(40);
    p.u32(static_cast<uint32_t>(w->width));
    p.u32(static_cast<uint32_t>(w->height));
    p.u16(1);
    p.u16(24);
    std::memcpy(p.p, w->fourcc, 4);
    p.p += 4;
    p.u32(static_cast<uint32_t>(w->width) * static_cast<uint32_t>(w->height) * 2u);
    for (int i = 0; i < 4; ++i)
        p.u32(0);

    p.tag("LIST");
    p.u32(116);
    p.tag("strl");
    p.tag("strh");
    p.u32(56);
    p.tag("txts");
    p.tag("capt");
    p.u32(0);
    p.u16(0);
    p.u16(0);
    p.u32(0);
    // There is one caption per second, so the stream length is the caption chunk count.
    p.u32(1); // scale
    p.u32(1); // rate
    p.u32(0);
    p.u32(w->counts[2]);
    for (int i = 0; i < 3; ++i)
        p.u32(0);
    for (int i = 0; i < 4; ++i)
        p.u16(0);
    p.tag("strf");
    p.u32(40);
    std::memset(p.p, 0, 40);
    p.p += 40;

    if (!audio)
        return;
    const auto rate = static_cast<uint32_t>(w->sampleRate);
    p.tag("LIST");
    p.u32(94);
    p.tag("strl");
    p.tag("strh");
    p.u32(56);
    p.tag("auds");
    p.tag("    ");
    p.u32(0);
    p.u16(0);
    p.u16(0);
    p.u32(0);
    p.u32(2);
    p.u32(2 * rate);
    p.u32(0);
    p.u32(static_cast<uint32_t>(w->audioBytes / 2));
    p.u32(1208);
    p.u32(0);
    p.u32(2);
    for (int i = 0; i < 4; ++i)
        p.u16(0);
    p.tag("strf");
    p.u32(18);
    // 16-bit PCM, one channel, at the sample rate, with audioValue in the last field.
    p.u16(1);
    p.u16(1);
    p.u32(rate);
    p.u32(2 * rate);
    p.u16(2);
    p.u16(16);
    p.u16(w->audioValue);
}

avie_t* openWith(const char* path, int flags)
{
    if (!path || !path[0]) {
        errno = EINVAL;
        return nullptr;
    }
    auto* w = new (std::nothrow) avie_t;
    if (!w) {
        errno = ENOMEM;
        return nullptr;
    }
    dl_copy_text(w->path, sizeof w->path, path);
    // Created files get mode 0600, and errno is kept across the delete so callers can test it, as
    // createFile does for EEXIST.
    w->fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | flags, 0600);
    if (w->fd < 0) {
        const int e = errno;
        delete w;
        errno = e;
        return nullptr;
    }
    return w;
}

} // namespace

avie_t* avie_open(const char* path)
{
    // A file left by an earlier run is replaced, never merged with.
    return openWith(path, O_TRUNC);
}

avie_t* avie_open_new(const char* path)
{
    return openWith(path, O_EXCL);
}

int avie_set_format(int width, int audioValue, double frameRate, const char* fourcc, avie_t* w,
                    int height, int sampleRate)
{
    if (!checked(w))
        return -1;
    if (!(frameRate > 0.0) || !fourcc || std::strlen(fourcc) != 4 || width < 0 || height < 0 ||
        sampleRate < 0)
        return -1;
    w->width = width;
    w->height = height;
    // The value is truncated: 25 frames a second gives 40000, and 30 gives 33333.
    w->usPerFrame = static_cast<uint32_t>(1000000.0 / frameRate);
    std::memcpy(w->fourcc, fourcc, 4);
    w->sampleRate = sampleRate;
    w->audioValue = static_cast<uint16_t>(audioValue);
    w->hasText = true;
    // H as encoded is 200 for the head and video list, 124 for captions and 102 more with audio. J
    // makes 12 + H + 8 + J come to 2036 whatever H is.
    w->head = 200 + 124 + (sampleRate > 0 ? 102 : 0);
    w->junk = 2016 - w->head;
    w->movi = 4;
    // Calling this again drops all chunk bookkeeping, and later chunks overwrite the file from
    // kHeaderArea.
    w->end = kHeaderArea;
    std::memset(w->counts, 0, sizeof w->counts);
    std::memset(w->first, 0, sizeof w->first);
    w->audioBytes = 0;
    w->index.clear();
    return 0;
}

int avie_write_chunk(const void* data, int length, avie_t* w, int kind)
{
    // head stays 0 until avie_set_format succeeds, so chunks are refused before it; an empty chunk
    // with null data is allowed.
    if (!checked(w) || length < 0 || (length > 0 && !data) || w->head == 0)
        return -1;
    int stream;
    const char* id;
    // In the index, 0x10 marks key frames, audio and captions; only delta frames clear it.
    uint32_t flags = 0x10;
    switch (kind) {
    case AVIE_KEY:
    case AVIE_FRAME:
        stream = 0;
        // A file starts on a key frame whatever the caller says.
        if (kind == AVIE_KEY || w->counts[0] == 0) {
            id = "00db";
        } else {
            id = "00dc";
            flags = 0;
        }
        break;
    case AVIE_AUDIO:
        if (w->sampleRate <= 0)
            return -1;
        stream = 1;
        // Every successful avie_set_format sets hasText, so audio uses id 02wb.
        id = w->hasText ? "02wb" : "01wb";
        break;
    case AVIE_TEXT:
        if (!w->hasText)
            return -1;
        stream = 2;
        id = "01db";
        break;
    default:
        return -1;
    }
    uint8_t head[8];
    std::memcpy(head, id, 4);
    Put{head + 4}.u32(static_cast<uint32_t>(length));
    static const uint8_t zero = 0;
    // An odd length gets one zero pad byte so the next chunk starts at an even offset.
    iovec v[3] = {{head, sizeof head},
                  {const_cast<void*>(data), static_cast<size_t>(length)},
                  {const_cast<uint8_t*>(&zero), static_cast<size_t>(length & 1)}};
    const size_t total = 8 + static_cast<size_t>(length) + (length & 1);
    size_t done = 0;
    while (done < total) {
        // One call for the whole chunk; a short write goes on where it stopped.
        iovec part[3];
        int n = 0;
        // A 5-byte chunk (total 14) whose first write returns 10 resumes with 3 data bytes from
        // offset 2, then the pad byte.
        size_t skip = done;
        for (const iovec& e : v) {
            if (skip >= e.iov_len) {
                skip -= e.iov_len;
                continue;
            }
            part[n].iov_base = static_cast<uint8_t*>(e.iov_base) + skip;
            part[n].iov_len = e.iov_len - skip;
            skip = 0;
            ++n;
        }
        const ssize_t r = ::pwritev(w->fd, part, n, static_cast<off_t>(w->end + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        done += static_cast<size_t>(r);
    }
    // Growing the index here, with bad_alloc caught, keeps push_back below from reallocating. On
    // failure end is not advanced, so the chunk's bytes are overwritten by the next chunk.
    if (w->index.size() == w->index.capacity()) {
        try {
            w->index.reserve(w->index.size() + kIndexStep);
        } catch (const std::bad_alloc&) {
            return -1;
        }
    }
    avie_index_t e;
    std::memcpy(e.id, id, 4);
    e.flags = flags;
    // Offsets are taken relative to kMoviTag and cut to 32 bits.
    e.offset = static_cast<uint32_t>(w->end - kMoviTag);
    e.size = static_cast<uint32_t>(length);
    w->index.push_back(e);
    if (w->counts[stream] == 0)
        w->first[stream] = w->end;
    ++w->counts[stream];
    if (stream == 1)
        w->audioBytes += static_cast<uint64_t>(length);
    w->movi += total;
    w->end += total;
    return 0;
}

int avie_close(avie_t* w)
{
    if (!checked(w))
        return -1;
    int result = 0;
    if (w->head > 0) {
        // Padding makes idx1 start on a 2048-byte boundary: end 5000 gives pad 1136, and 5000 + 8
        // + 1136 = 6144.
        const uint32_t pad = 2047 - static_cast<uint32_t>((w->end + 2055) % 2048);
        const size_t entries = w->index.size();
        std::vector<uint8_t> tail;
        bool ok = true;
        try {
            tail.assign(16 + pad + 16 * entries, 0);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
        if (ok) {
            Put p{tail.data()};
            p.tag("JUNK");
            p.u32(pad);
            p.p += pad;
            p.tag("idx1");
            p.u32(static_cast<uint32_t>(16 * entries));
            for (const avie_index_t& e : w->index) {
                std::memcpy(p.p, e.id, 4);
                p.p += 4;
                p.u32(e.flags);
                p.u32(e.offset);
                p.u32(e.size);
            }
            // The tail is written first; if it cannot be built or written, the header area is not
            // written at all.
            ok = writeAt(w->fd, tail.data(), tail.size(), w->end);
        }
        if (ok) {
            std::vector<uint8_t> area(kHeaderArea, 0);
            Put p{area.data()};
            p.tag("RIFF");
            // 36 covers 'AVI ' plus the 8-byte headers of the JUNK, movi list, tail JUNK and idx1
            // chunks.
            p.u32(static_cast<uint32_t>(pad + w->movi + 16 * entries + w->junk + w->head + 36));
            p.tag("AVI ");
            encodeHeaders(w, area.data() + 12);
            Put j{area.data() + 12 + w->head};
            j.tag("JUNK");
            j.u32(w->junk);
            Put m{area.data() + kMoviList};
            m.tag("LIST");
            m.u32(static_cast<uint32_t>(w->movi));
            m.tag("movi");
            ok = writeAt(w->fd, area.data(), area.size(), 0);
        }
        if (!ok)
            result = -1;
    }
    // The descriptor is closed and the writer freed even when a write failed, so w must not be
    // used after this call.
    if (::close(w->fd) != 0)
        result = -1;
    w->guard = 0;
    delete w;
    return result;
}

int64_t avie_size(const avie_t* w)
{
    // The position after the last chunk, without the index that avie_close adds.
    return checked(w) ? static_cast<int64_t>(w->end) : -1;
}

int avie_width(const avie_t* w)
{
    return checked(w) ? w->width : -1;
}

int avie_height(const avie_t* w)
{
    return checked(w) ? w->height : -1;
}

int avie_video_count(const avie_t* w)
{
    return checked(w) ? static_cast<int>(w->counts[0]) : -1;
}
