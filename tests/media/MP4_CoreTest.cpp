// The MP4 exporter, checked with ffprobe and ffmpeg.
#include "MediaFixtures.h"

#include "media/H264Nal.h"
#include "media/MP4_Core.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace zux2test;

namespace {

struct Packet
{
    int64_t pts = 0;
    int64_t duration = 0;
    bool key = false;
};

// "pts=0|duration=1320|flags=K_" lines of ffprobe.
std::vector<Packet> probePackets(const QString& file)
{
    std::vector<Packet> packets;
    const QByteArray out = ffprobe({"-select_streams", "v", "-show_entries",
                                    "packet=pts,duration,flags", "-of", "compact=p=0", file});
    for (const QByteArray& line : out.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        std::map<QByteArray, QByteArray> fields;
        for (const QByteArray& field : line.trimmed().split('|')) {
            const int eq = field.indexOf('=');
            if (eq > 0)
                fields[field.left(eq)] = field.mid(eq + 1);
        }
        packets.push_back(Packet{fields["pts"].toLongLong(), fields["duration"].toLongLong(),
                                 fields["flags"].startsWith('K')});
    }
    return packets;
}

// The MD5 of every decoded picture, in order.
QList<QByteArray> pictureHashes(const QString& file)
{
    QByteArray out;
    ffmpeg({"-i", file, "-an", "-f", "framemd5", "-"}, &out);
    QList<QByteArray> hashes;
    for (const QByteArray& line : out.split('\n'))
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            hashes << line.split(',').last().trimmed();
    return hashes;
}

// What `ffmpeg -v error -i file -f null -` prints (empty for a clean file).
QByteArray decodeErrors(const QString& file)
{
    QByteArray out;
    runProgram("ffmpeg", {"-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, &out);
    return out;
}

bool isKeyFrame(const std::vector<uint8_t>& frame)
{
    for (const H264NalUnit& unit : SplitH264Nals(frame.data(), frame.size()))
        if (unit.Type() == kNalIdrSlice)
            return true;
    return false;
}

class MP4CoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!haveFfmpeg())
            GTEST_SKIP() << "ffmpeg with libx264 is not installed";
        ASSERT_TRUE(m_dir.isValid());
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    std::vector<std::vector<uint8_t>> fixture(const QString& name, int width, int height,
                                              int frames, int gop, const QString& x264 = {})
    {
        EXPECT_TRUE(makeH264(path(name), width, height, frames, gop, x264));
        return h264Frames(readFile(path(name)));
    }

    void start(CMP4_Core& exporter, const QString& name)
    {
        EXPORTPARAM param;
        param.fileName = path(name).toStdString();
        ASSERT_TRUE(exporter.SetFileName(&param));
    }

    static bool write(CMP4_Core& exporter, const std::vector<uint8_t>& bytes, int width, int height,
                      int duration)
    {
        EXPORTFRAME frame;
        frame.width = width;
        frame.height = height;
        frame.length = static_cast<int32_t>(bytes.size());
        frame.duration = duration;
        frame.data = bytes.data();
        return exporter.WriteFrame(&frame);
    }

    QTemporaryDir m_dir;
};

struct StreamCase
{
    const char* what;
    int width, height, frames, gop;
    const char* x264;
    int spacingMs;
};

class MP4CoreStreamTest : public MP4CoreTest, public ::testing::WithParamInterface<StreamCase>
{
};

} // namespace

// A recording plays back as the very pictures of the stream, from a key frame, with the
// frames' spacing as sample durations.
TEST_P(MP4CoreStreamTest, RecordingMatchesStream)
{
    const StreamCase c = GetParam();
    const auto frames = fixture("in.h264", c.width, c.height, c.frames, c.gop, c.x264);
    ASSERT_EQ(frames.size(), size_t(c.frames));

    CMP4_Core exporter;
    start(exporter, "out.mp4");
    EXPECT_EQ(exporter.GetFileSize(), 0);
    for (size_t i = 0; i < frames.size(); ++i)
        ASSERT_TRUE(write(exporter, frames[i], c.width, c.height, i == 0 ? 0 : c.spacingMs));
    EXPECT_GT(exporter.GetFileSize(), 0);
    exporter.Close();
    EXPECT_FALSE(exporter.IsOpen());
    EXPECT_EQ(exporter.GetFileSize(), 0);

    const auto packets = probePackets(path("out.mp4"));
    ASSERT_EQ(packets.size(), frames.size());
    const int64_t units = int64_t(c.spacingMs) * CMP4_Core::kTimeScale / 1000;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].key, isKeyFrame(frames[i]));
        EXPECT_EQ(packets[i].duration, units);
        EXPECT_EQ(packets[i].pts, int64_t(i) * units);
    }
    EXPECT_TRUE(packets.front().key);
    EXPECT_EQ(decodeErrors(path("out.mp4")), QByteArray());
    EXPECT_EQ(pictureHashes(path("out.mp4")), pictureHashes(path("in.h264")));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, MP4CoreStreamTest,
    ::testing::Values(StreamCase{"one slice, 25 fps", 352, 240, 24, 10, "", 40},
                      StreamCase{"four slices", 704, 480, 12, 5, "slices=4", 40},
                      StreamCase{"field size, 30 fps spacing", 704, 240, 12, 6, "", 33}));

// Frames before the first key frame are refused and leave no file; the file starts at the
// key frame with its parameter sets.
TEST_F(MP4CoreTest, StartsAtFirstKeyFrame)
{
    const auto frames = fixture("in.h264", 352, 240, 15, 10);
    CMP4_Core exporter;
    start(exporter, "out.mp4");
    for (size_t i = 1; i < 10; ++i)
        EXPECT_FALSE(write(exporter, frames[i], 352, 240, 40)) << i;
    EXPECT_FALSE(QFileInfo::exists(path("out.mp4")));
    EXPECT_TRUE(exporter.IsOpen());
    for (size_t i = 10; i < frames.size(); ++i)
        EXPECT_TRUE(write(exporter, frames[i], 352, 240, i == 10 ? 0 : 40));
    exporter.Close();

    const auto packets = probePackets(path("out.mp4"));
    ASSERT_EQ(packets.size(), 5u);
    EXPECT_TRUE(packets[0].key);
    EXPECT_EQ(decodeErrors(path("out.mp4")), QByteArray());
}

// A change of picture size finishes the file and continues in cam1(1).mp4, cam1(2).mp4, ...;
// frames of the new size are stored from its first key frame on.
TEST_F(MP4CoreTest, SizeChangeStartsNumberedFiles)
{
    const auto small = fixture("a.h264", 352, 240, 4, 2);
    const auto wide = fixture("b.h264", 704, 240, 4, 2);
    CMP4_Core exporter;
    start(exporter, "cam1.mp4");

    // cam1.mp4: key, P. Then P frames of the new size are refused, its key frame opens (1).
    EXPECT_TRUE(write(exporter, small[0], 352, 240, 0));
    EXPECT_TRUE(write(exporter, small[1], 352, 240, 40));
    EXPECT_FALSE(write(exporter, wide[1], 704, 480, 40));
    EXPECT_FALSE(write(exporter, wide[1], 704, 480, 40));
    EXPECT_EQ(exporter.FileName(), path("cam1(1).mp4").toStdString());
    EXPECT_TRUE(write(exporter, wide[2], 704, 480, 40));
    EXPECT_TRUE(write(exporter, wide[3], 704, 480, 40));
    // Then back and forth at key frames, up to the eleventh numbered file.
    for (int n = 2; n <= 11; ++n) {
        const bool even = n % 2 == 0;
        EXPECT_TRUE(
            write(exporter, even ? small[2] : wide[2], 352 * (even ? 1 : 2), even ? 240 : 480, 40));
        EXPECT_EQ(exporter.FileName(), path(QString("cam1(%1).mp4").arg(n)).toStdString());
    }
    exporter.Close();

    struct Expect
    {
        QString name;
        size_t packets;
    } expected[] = {{"cam1.mp4", 2},
                    {"cam1(1).mp4", 2},
                    {"cam1(2).mp4", 1},
                    {"cam1(10).mp4", 1},
                    {"cam1(11).mp4", 1}};
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.name.toStdString());
        const auto packets = probePackets(path(e.name));
        ASSERT_EQ(packets.size(), e.packets);
        EXPECT_TRUE(packets.front().key);
        EXPECT_EQ(decodeErrors(path(e.name)), QByteArray());
    }
    EXPECT_EQ(probePackets(path("cam1.mp4")).front().duration, 1320);
}

// A frame without slices, once started, stores nothing; zero spacing mid-file keeps times rising.
TEST_F(MP4CoreTest, OddFramesKeepTheFilePlayable)
{
    const auto frames = fixture("in.h264", 352, 240, 6, 10);
    CMP4_Core exporter;
    start(exporter, "out.mp4");
    ASSERT_TRUE(write(exporter, frames[0], 352, 240, 0));
    const std::vector<uint8_t> seiOnly = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0x00, 0x80};
    EXPECT_TRUE(write(exporter, seiOnly, 352, 240, 40));
    EXPECT_TRUE(write(exporter, frames[1], 352, 240, 40));
    EXPECT_TRUE(write(exporter, frames[2], 352, 240, 0));
    EXPECT_TRUE(write(exporter, frames[3], 352, 240, 40));
    exporter.Close();
    EXPECT_FALSE(write(exporter, frames[4], 352, 240, 40)) << "writes after Close do nothing";

    const auto packets = probePackets(path("out.mp4"));
    ASSERT_EQ(packets.size(), 4u);
    for (size_t i = 1; i < packets.size(); ++i)
        EXPECT_GT(packets[i].pts, packets[i - 1].pts);
    EXPECT_EQ(decodeErrors(path("out.mp4")), QByteArray());
}

// A file that cannot be made is not reported as written; the next key frame tries again.
TEST_F(MP4CoreTest, UncreatableFileIsReported)
{
    const auto frames = fixture("in.h264", 352, 240, 2, 1);
    CMP4_Core exporter;
    EXPORTPARAM param;
    param.fileName = path("missing/folder/out.mp4").toStdString();
    ASSERT_TRUE(exporter.SetFileName(&param));
    EXPECT_FALSE(write(exporter, frames[0], 352, 240, 0));
    EXPECT_FALSE(write(exporter, frames[1], 352, 240, 40));
    EXPECT_TRUE(exporter.IsOpen());
    EXPECT_EQ(exporter.GetFileSize(), 0);
}

// A name that looks like a URL is still a plain local file.
TEST_F(MP4CoreTest, UrlLikeNameStaysLocal)
{
    const auto frames = fixture("in.h264", 352, 240, 2, 1);
    CMP4_Core exporter;
    EXPORTPARAM param;
    const QString dir = m_dir.path();
    ASSERT_TRUE(QDir::setCurrent(dir));
    param.fileName = "tcp:out.mp4";
    ASSERT_TRUE(exporter.SetFileName(&param));
    EXPECT_TRUE(write(exporter, frames[0], 352, 240, 0));
    exporter.Close();
    EXPECT_TRUE(QFileInfo::exists(path("tcp:out.mp4")));
}

TEST(ExportFactoryTest, CreateAndRelease)
{
    IExport* exporter = nullptr;
    ASSERT_TRUE(CreateExport(&exporter));
    ASSERT_NE(exporter, nullptr);
    EXPECT_FALSE(exporter->IsOpen());
    EXPECT_EQ(exporter->GetFileSize(), 0);
    EXPECT_TRUE(ReleaseExport(&exporter));
}
