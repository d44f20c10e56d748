// The AVI writer: the byte layout of its header area, chunks, padding and index, and files that
// FFmpeg reads back with the units, audio and frame count that went in.

#include "AviTestKit.h"

#include "pelvar/src/avi/avie.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace zux2test;

namespace {

// Each test gets its own directory, made by mkdtemp in SetUp and deleted with everything in it in
// TearDown, so the fixed file names used below never meet files from another test.
class AviWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the trailing XXXXXX in place, so the template must be a writable
        // array and not a string literal.
        char dirTemplate[] = "/tmp/zux2-avi-XXXXXX";
        ASSERT_TRUE(mkdtemp(dirTemplate));
        m_dir = dirTemplate;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

std::string tagAt(const Bytes& f, size_t at)
{
    // Returns the empty string when the four bytes would run past the end, so a check on a short
    // file fails as a mismatch instead of reading out of range.
    return at + 4 <= f.size() ? std::string(reinterpret_cast<const char*>(f.data() + at), 4) : "";
}

// One 16-byte idx1 record: a four-character chunk id, then flags, offset and size as little-endian
// 32-bit words.
struct IndexEntry
{
    std::string id;
    uint32_t flags, offset, size;
};

// The "idx1" entries, found where the file says the index is.
std::vector<IndexEntry> indexOf(const Bytes& f, size_t* idxAt = nullptr)
{
    std::vector<IndexEntry> out;
    // The movi LIST size at 2040 counts from 2044, so 2044 plus that size is where the movi list
    // ends.
    const size_t moviEnd = 2044 + le32(f.data() + 2040);
    if (tagAt(f, moviEnd) != "JUNK")
        return out;
    // The idx1 list follows the JUNK chunk after movi: its 8-byte header plus its size. For
    // example, a movi list ending at 4096 with a JUNK size of 2040 puts the index at 6144.
    const size_t at = moviEnd + 8 + le32(f.data() + moviEnd + 4);
    if (idxAt)
        *idxAt = at;
    if (tagAt(f, at) != "idx1")
        return out;
    // The entry count is the idx1 size divided by 16. The loop also stops at the end of the file,
    // so a truncated index yields fewer entries.
    const uint32_t n = le32(f.data() + at + 4) / 16;
    for (uint32_t i = 0; i < n && at + 8 + 16 * (i + 1) <= f.size(); ++i) {
        const uint8_t* e = f.data() + at + 8 + 16 * i;
        out.push_back({tagAt(f, at + 8 + 16 * i), le32(e + 4), le32(e + 8), le32(e + 12)});
    }
    return out;
}

TEST_F(AviWriterTest, HeaderAreaWithAndWithoutAudio)
{
    struct Case
    {
        int rate;
        uint32_t head, junk, streams;
    };
    // In both cases the header list plus its JUNK end at 2036, where the movi LIST starts: 12 +
    // 324 + 8 + 1692 = 2036, and 12 + 426 + 8 + 1590 = 2036. The stream count includes the text
    // stream.
    for (const Case& c : {Case{0, 324, 1692, 2}, Case{8000, 426, 1590, 3}}) {
        SCOPED_TRACE(c.rate);
        const std::string file = path("h.avi");
        avie_t* w = avie_open(file.c_str());
        ASSERT_TRUE(w);
        ASSERT_EQ(0, avie_set_format(704, 16000, 30.0, "H264", w, 480, c.rate));
        const uint8_t unit[5] = {0, 0, 1, 0x65, 0x88};
        ASSERT_EQ(0, avie_write_chunk(unit, 5, w, AVIE_KEY));
        if (c.rate) {
            const int16_t pcm[4] = {1, 2, 3, 4};
            ASSERT_EQ(0, avie_write_chunk(pcm, sizeof pcm, w, AVIE_AUDIO));
        }
        // Eight bytes: the seven characters plus the terminating NUL.
        ASSERT_EQ(0, avie_write_chunk("[cam] x", 8, w, AVIE_TEXT));
        ASSERT_EQ(0, avie_close(w));
        const Bytes f = readFile(file);
        ASSERT_GT(f.size(), 2048u);
        EXPECT_EQ("RIFF", tagAt(f, 0));
        EXPECT_EQ(f.size() - 8, le32(f.data() + 4));
        EXPECT_EQ("AVI ", tagAt(f, 8));
        EXPECT_EQ("LIST", tagAt(f, 12));
        EXPECT_EQ(c.head - 8, le32(f.data() + 16));
        EXPECT_EQ("hdrl", tagAt(f, 20));
        EXPECT_EQ("avih", tagAt(f, 24));
        // The frame period in microseconds: 1000000 / 30 = 33333.
        EXPECT_EQ(1000000u / 30, le32(f.data() + 32));
        EXPECT_EQ(0x810u, le32(f.data() + 44));
        // Only video chunks are counted here, so the text and audio chunks add nothing.
        EXPECT_EQ(1u, le32(f.data() + 48)); // total frames
        EXPECT_EQ(c.streams, le32(f.data() + 56));
        EXPECT_EQ(704u, le32(f.data() + 64));
        EXPECT_EQ(480u, le32(f.data() + 68));
        EXPECT_EQ("vids", tagAt(f, 108));
        EXPECT_EQ("H264", tagAt(f, 112));
        EXPECT_EQ("txts", tagAt(f, 232));
        EXPECT_EQ("JUNK", tagAt(f, 12 + c.head));
        EXPECT_EQ(c.junk, le32(f.data() + 16 + c.head));
        EXPECT_EQ("LIST", tagAt(f, 2036));
        EXPECT_EQ("movi", tagAt(f, 2044));
        const std::vector<AviChunk> chunks = aviChunks(f);
        // 00db is the video stream, 01db the text stream and 02wb the audio stream. The text
        // stream header stays at 232 whether or not there is audio, and the audio header follows
        // it at 356.
        ASSERT_EQ(c.rate ? 3u : 2u, chunks.size());
        EXPECT_EQ("00db", chunks[0].id);
        if (c.rate) {
            EXPECT_EQ("auds", tagAt(f, 356));
            EXPECT_EQ("02wb", chunks[1].id);
            // Eight bytes of 16-bit PCM make 4 samples.
            EXPECT_EQ(4u, le32(f.data() + 356 + 32)); // length in samples
            EXPECT_EQ(16000u, f[336 + 20 + 64 + 16] | f[336 + 20 + 64 + 17] << 8);
        }
        EXPECT_EQ("01db", chunks.back().id);
        const std::vector<IndexEntry> idx = indexOf(f);
        ASSERT_EQ(chunks.size(), idx.size());
        for (size_t i = 0; i < idx.size(); ++i) {
            EXPECT_EQ(chunks[i].id, idx[i].id);
            // Index offsets are measured from 2044, the position of the movi tag, not from the
            // start of the file.
            EXPECT_EQ(chunks[i].at - 2044, idx[i].offset);
            EXPECT_EQ(chunks[i].data.size(), idx[i].size);
            EXPECT_EQ(0x10u, idx[i].flags);
        }
    }
}

TEST_F(AviWriterTest, FirstFrameIsKeyAndOddChunksArePadded)
{
    const std::string file = path("k.avi");
    avie_t* w = avie_open(file.c_str());
    ASSERT_TRUE(w);
    ASSERT_EQ(0, avie_set_format(352, 0, 25.0, "H264", w, 288, 0));
    const uint8_t odd[3] = {7, 8, 9};
    ASSERT_EQ(0, avie_write_chunk(odd, 3, w, AVIE_FRAME));
    ASSERT_EQ(0, avie_write_chunk(odd, 3, w, AVIE_FRAME));
    // An empty frame with no data is accepted, gets an index entry of size 0, and still counts
    // toward the total frames checked at the end.
    ASSERT_EQ(0, avie_write_chunk(nullptr, 0, w, AVIE_FRAME));
    // Rejected writes return -1 and leave no chunk behind: there are still only three chunks
    // below.
    EXPECT_EQ(-1, avie_write_chunk(odd, 3, w, AVIE_AUDIO)); // no audio stream
    EXPECT_EQ(-1, avie_write_chunk(odd, 3, w, 3));
    ASSERT_EQ(0, avie_close(w));
    const Bytes f = readFile(file);
    const std::vector<AviChunk> chunks = aviChunks(f);
    ASSERT_EQ(3u, chunks.size());
    EXPECT_EQ("00db", chunks[0].id);
    // The first frame is stored as 00db with flag 0x10 even though it was written as a plain
    // frame. Later plain frames are 00dc with flag 0.
    EXPECT_EQ("00dc", chunks[1].id);
    // The first chunk takes 8 header bytes, 3 data bytes and 1 pad byte to an even length, so the
    // next chunk starts at 2048 + 12.
    EXPECT_EQ(2048u + 12, chunks[1].at); // 8 + 3 + one pad byte
    EXPECT_EQ(0, f[2048 + 11]);
    EXPECT_EQ(3u, chunks[1].data.size());
    const std::vector<IndexEntry> idx = indexOf(f);
    ASSERT_EQ(3u, idx.size());
    EXPECT_EQ(0x10u, idx[0].flags);
    EXPECT_EQ(0u, idx[1].flags);
    EXPECT_EQ(3u, idx[1].size);
    EXPECT_EQ(0u, idx[2].size);
    EXPECT_EQ(3u, le32(f.data() + 48));
}

TEST_F(AviWriterTest, IndexStartsOnA2048Boundary)
{
    struct Case
    {
        int data;
        uint32_t pad;
        size_t idxAt;
    };
    // Chunks ending at 4,096 and at 4,088.
    for (const Case& c : {Case{2040, 2040, 6144}, Case{2032, 0, 4096}, Case{0, 2032, 4096}}) {
        SCOPED_TRACE(c.data);
        const std::string file = path("p.avi");
        avie_t* w = avie_open(file.c_str());
        ASSERT_TRUE(w);
        ASSERT_EQ(0, avie_set_format(16, 0, 25.0, "H264", w, 16, 0));
        const Bytes unit(static_cast<size_t>(c.data), 0x5A);
        ASSERT_EQ(0, avie_write_chunk(unit.data(), c.data, w, AVIE_KEY));
        ASSERT_EQ(0, avie_close(w));
        const Bytes f = readFile(file);
        const size_t moviEnd = 2044 + le32(f.data() + 2040);
        EXPECT_EQ(2048u + 8 + static_cast<size_t>(c.data), moviEnd);
        EXPECT_EQ(c.pad, le32(f.data() + moviEnd + 4));
        size_t idxAt = 0;
        EXPECT_EQ(1u, indexOf(f, &idxAt).size());
        EXPECT_EQ(c.idxAt, idxAt);
        EXPECT_EQ(f.size() - 8, le32(f.data() + 4));
    }
}

TEST_F(AviWriterTest, OpenReplacesAnOldFileAndRefusesAMissingFolder)
{
    const std::string file = path("old.avi");
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        const Bytes junk(100000, 0xEE);
        std::fwrite(junk.data(), 1, junk.size(), f);
        std::fclose(f);
    }
    avie_t* w = avie_open(file.c_str());
    ASSERT_TRUE(w);
    ASSERT_EQ(0, avie_set_format(16, 0, 25.0, "H264", w, 16, 0));
    ASSERT_EQ(0, avie_write_chunk("ab", 2, w, AVIE_KEY));
    ASSERT_EQ(0, avie_close(w));
    // The chunk ends at 2058, the JUNK pads to 4096, and then come the 8-byte idx1 header and one
    // 16-byte entry. None of the old 100000 bytes remain after that.
    EXPECT_EQ(4096u + 8 + 16, readFile(file).size());
    EXPECT_EQ(nullptr, avie_open(path("none/x.avi").c_str()));
}

// A file of real H.264 units with PCM audio and captions, as FFmpeg sees it.
TEST_F(AviWriterTest, FfmpegReadsVideoAudioAndCountsEmptyFrames)
{
    const Bytes clip = readFile(std::string(ZUX2_H264_FIXTURE_DIR) + "/d1_25fps.h264");
    const std::vector<Unit> units = accessUnits(clip);
    ASSERT_GE(units.size(), 50u);
    ASSERT_TRUE(units[0].key);
    const int rate = 8000;
    const std::string file = path("d1.avi");
    avie_t* w = avie_open(file.c_str());
    ASSERT_TRUE(w);
    ASSERT_EQ(0, avie_set_format(704, 2 * rate, 25.0, "H264", w, 480, rate));
    std::vector<std::string> md5s;
    int videoChunks = 0;
    for (size_t i = 0; i < units.size(); ++i) {
        // Once every 25 units, one second at 25 fps, the test writes 8000 mono 16-bit samples
        // (16000 bytes) and one caption.
        if (i % 25 == 0) {
            const int second = static_cast<int>(i / 25);
            std::vector<int16_t> pcm(rate);
            for (int k = 0; k < rate; ++k)
                pcm[k] = static_cast<int16_t>(8000.0 * std::sin(k * 0.05 + second));
            ASSERT_EQ(0, avie_write_chunk(pcm.data(), 2 * rate, w, AVIE_AUDIO));
            char text[64];
            const int n = std::snprintf(text, sizeof text, "[Gate] 2026/12/14 12:00:%02d", second);
            // The length includes the NUL and is rounded up to even: a 26-character caption is
            // written as 28 bytes.
            ASSERT_EQ(0, avie_write_chunk(text, n + 1 + ((n + 1) & 1), w, AVIE_TEXT));
        }
        // A frame that did not come is an empty chunk; a key frame never is.
        if (i % 7 == 3 && !units[i].key) {
            ASSERT_EQ(0, avie_write_chunk(nullptr, 0, w, AVIE_FRAME));
            ++videoChunks;
        }
        const Unit& u = units[i];
        ASSERT_EQ(0, avie_write_chunk(u.data.data(), static_cast<int>(u.data.size()), w,
                                      u.key ? AVIE_KEY : AVIE_FRAME));
        ++videoChunks;
        md5s.push_back(md5Hex(u.data));
    }
    ASSERT_EQ(0, avie_close(w));

    auto v = probeStream(file, "v:0");
    EXPECT_EQ("h264", v["codec_name"]);
    EXPECT_EQ("704", v["width"]);
    EXPECT_EQ("480", v["height"]);
    // nb_frames counts the empty chunks as well. nb_read_packets below counts only the real units,
    // because no packets are read from the empty chunks.
    EXPECT_EQ(std::to_string(videoChunks), v["nb_frames"]);
    EXPECT_EQ(std::to_string(units.size()), v["nb_read_packets"]);
    auto a = probeStream(file, "a:0");
    EXPECT_EQ("pcm_s16le", a["codec_name"]);
    EXPECT_EQ(std::to_string(rate), a["sample_rate"]);
    EXPECT_EQ("1", a["channels"]);
    EXPECT_EQ("", decodeErrors(file));
    // The packets read back are byte-for-byte the units that were written, in the same order.
    EXPECT_EQ(md5s, packetMd5s(file));
}

} // namespace
