// The MP4 exporter, checked with ffprobe and ffmpeg.
#include "MediaFixtures.h"

#include "media/H264Nal.h"
#include "media/MP4_Core.h"
#include "support/MessageLog.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <fcntl.h>
#include <sys/wait.h>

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

// ffprobe flags H.264 packets by parsing them, whatever the file's sync sample table says, so
// the table that players seek by is read from the file itself: the numbers (from 1) of the
// samples in the video track's "stss" box, or every sample when the box is missing.
std::vector<uint32_t> syncSamples(const QByteArray& file, uint32_t sampleCount)
{
    auto u32 = [&](qint64 at) {
        const auto* b = reinterpret_cast<const uint8_t*>(file.constData()) + at;
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    };
    // Walks the boxes of [begin, end) down the path of container types.
    std::function<qint64(qint64, qint64, const std::vector<QByteArray>&, size_t)> find =
        [&](qint64 begin, qint64 end, const std::vector<QByteArray>& path, size_t depth) {
            for (qint64 at = begin; at + 8 <= end;) {
                qint64 size = u32(at);
                qint64 header = 8;
                if (size == 1 && at + 16 <= end) {
                    size = qint64(u32(at + 8)) << 32 | u32(at + 12);
                    header = 16;
                } else if (size == 0) {
                    size = end - at;
                }
                if (size < header || at + size > end)
                    return qint64(-1);
                if (file.mid(int(at + 4), 4) == path[depth]) {
                    if (depth + 1 == path.size())
                        return at + header;
                    const qint64 found = find(at + header, at + size, path, depth + 1);
                    if (found >= 0)
                        return found;
                }
                at += size;
            }
            return qint64(-1);
        };
    const qint64 stss = find(0, file.size(), {"moov", "trak", "mdia", "minf", "stbl", "stss"}, 0);
    std::vector<uint32_t> samples;
    if (stss < 0) {
        for (uint32_t i = 1; i <= sampleCount; ++i)
            samples.push_back(i);
        return samples;
    }
    const uint32_t count = stss + 8 <= file.size() ? u32(stss + 4) : 0;
    for (uint32_t i = 0; i < count && stss + 12 + qint64(i) * 4 <= file.size(); ++i)
        samples.push_back(u32(stss + 8 + qint64(i) * 4));
    return samples;
}

// Where the top-level "moov" box starts: the muxer puts the index behind the samples.
qint64 indexOffset(const QByteArray& file)
{
    for (qint64 at = 0; at + 8 <= file.size();) {
        const auto* b = reinterpret_cast<const uint8_t*>(file.constData()) + at;
        const qint64 size = qint64(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
        if (file.mid(int(at + 4), 4) == "moov")
            return at;
        if (size < 8)
            return -1;
        at += size;
    }
    return -1;
}

// Bytes a frame that is not a file's first takes in the file: its units from the first slice
// on, each behind a 4-byte length.
int64_t sampleBytes(const std::vector<uint8_t>& frame)
{
    int64_t bytes = 0;
    bool slice = false;
    for (const H264NalUnit& unit : SplitH264Nals(frame.data(), frame.size())) {
        slice = slice || unit.Type() == kNalSlice || unit.Type() == kNalIdrSlice;
        if (slice && unit.Type() != kNalAud)
            bytes += 4 + int64_t(unit.size);
    }
    return bytes;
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

class MP4CoreTest : public FfmpegTest
{
protected:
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
    const int64_t reported = exporter.GetFileSize();
    exporter.Close();
    // The size reported while samples were still being written is the size of the file
    // without its index and the last sample (held until Close knows its length).
    EXPECT_EQ(reported + sampleBytes(frames.back()), indexOffset(readFile(path("out.mp4"))));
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
    std::vector<uint32_t> keys;
    for (size_t i = 0; i < frames.size(); ++i)
        if (isKeyFrame(frames[i]))
            keys.push_back(uint32_t(i + 1));
    ASSERT_GT(keys.size(), 1u) << "the fixture has key frames inside the file";
    EXPECT_EQ(syncSamples(readFile(path("out.mp4")), uint32_t(frames.size())), keys);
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

// The exporter never writes over what is there: a file or a link at the name it was given, or
// at a numbered name it would continue in after a size change, stays as it is; it goes on in
// the next free number. An owner that makes the files itself gets no file of the exporter's
// own: a frame of another size is refused.
TEST_F(MP4CoreTest, NamesTakenAlreadyAreLeftAloneAndPassedOver)
{
    const auto small = fixture("a.h264", 352, 240, 4, 2);
    const auto wide = fixture("b.h264", 704, 240, 4, 2);
    auto put = [&](const QString& name, const QByteArray& bytes) {
        QFile f(path(name));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    ASSERT_TRUE(put("theirs", "theirs"));
    ASSERT_TRUE(put("cam1.mp4", "first"));
    ASSERT_TRUE(put("cam1(2).mp4", "second"));
    ASSERT_TRUE(QFile::link(path("theirs"), path("cam1(1).mp4")));
    ASSERT_TRUE(QFile::link(path("nowhere"), path("cam1(3).mp4")));
    {
        CMP4_Core exporter;
        start(exporter, "cam1.mp4");
        EXPECT_TRUE(write(exporter, small[0], 352, 240, 0));
        EXPECT_EQ(exporter.FileName(), path("cam1(4).mp4").toStdString());
        EXPECT_TRUE(write(exporter, small[1], 352, 240, 40));
        EXPECT_TRUE(write(exporter, wide[2], 704, 480, 40));
        EXPECT_EQ(exporter.FileName(), path("cam1(5).mp4").toStdString());
        exporter.Close();
    }
    EXPECT_EQ(readFile(path("theirs")), QByteArray("theirs"));
    EXPECT_EQ(readFile(path("cam1.mp4")), QByteArray("first"));
    EXPECT_EQ(readFile(path("cam1(2).mp4")), QByteArray("second"));
    EXPECT_TRUE(QFileInfo(path("cam1(1).mp4")).isSymLink());
    EXPECT_TRUE(QFileInfo(path("cam1(3).mp4")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(path("nowhere")));
    EXPECT_EQ(probePackets(path("cam1(4).mp4")).size(), 2u);
    EXPECT_EQ(probePackets(path("cam1(5).mp4")).size(), 1u);

    // The owner's file: made by the owner, written through its descriptor.
    CMP4_Core owned;
    EXPORTPARAM param;
    int made = 0;
    param.create = [&](std::string* name) {
        ++made;
        *name = path("owned.mp4").toStdString();
        return ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    };
    ASSERT_TRUE(owned.SetFileName(&param));
    EXPECT_TRUE(write(owned, small[0], 352, 240, 0));
    EXPECT_FALSE(write(owned, wide[2], 704, 480, 40));
    owned.FileRenamed(path("moved.mp4").toStdString());
    ASSERT_TRUE(QFile::rename(path("owned.mp4"), path("moved.mp4")));
    EXPECT_TRUE(write(owned, small[1], 352, 240, 40));
    owned.Close();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(owned.FileName(), path("moved.mp4").toStdString());
    EXPECT_EQ(probePackets(path("moved.mp4")).size(), 2u);
    EXPECT_EQ(decodeErrors(path("moved.mp4")), QByteArray());
}

// Samples far beyond what the writing thread may have queued are all stored, in order, and
// the size reported meanwhile counts every one of them.
TEST_F(MP4CoreTest, LargeSamplesWaitForTheWriter)
{
    const auto frames = fixture("in.h264", 352, 240, 24, 6);
    // Filler data of 1 MiB in each frame: kept in the sample, ignored by decoders.
    std::vector<uint8_t> filler = {0, 0, 0, 1, 0x0C};
    filler.insert(filler.end(), 1 << 20, 0xFF);
    filler.push_back(0x80);
    CMP4_Core exporter;
    start(exporter, "out.mp4");
    std::vector<uint8_t> frame;
    for (size_t i = 0; i < frames.size(); ++i) {
        frame = frames[i];
        frame.insert(frame.end(), filler.begin(), filler.end());
        ASSERT_TRUE(write(exporter, frame, 352, 240, i == 0 ? 0 : 40));
    }
    ASSERT_GT(frames.size() * filler.size(), 2 * CMP4_Core::kMaxQueuedBytes);
    const int64_t reported = exporter.GetFileSize();
    exporter.Close();
    EXPECT_FALSE(exporter.WriteFailed());
    EXPECT_EQ(reported + sampleBytes(frame), indexOffset(readFile(path("out.mp4"))));
    EXPECT_EQ(probePackets(path("out.mp4")).size(), frames.size());
    EXPECT_EQ(decodeErrors(path("out.mp4")), QByteArray());
    EXPECT_EQ(pictureHashes(path("out.mp4")), pictureHashes(path("in.h264")));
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

// Under a file-size limit (a full disk, in a child process) the writes fail while frames still
// come, or only when the index is written at the close. The file is cut back to its whole
// samples and gets their index, giving up more of its last samples where the index needs their
// room: it plays as the stream's first pictures, from a key frame, and the loss is reported.
TEST_F(MP4CoreTest, AFullDiskLeavesAPlayableFileOfTheSamplesOnDisk)
{
    const auto frames = fixture("in.h264", 352, 240, 300, 25);
    ASSERT_EQ(frames.size(), 300u);
    auto writeAll = [&](const QString& name, size_t count = 300) {
        CMP4_Core exporter;
        EXPORTPARAM param;
        param.fileName = path(name).toStdString();
        exporter.SetFileName(&param);
        for (size_t i = 0; i < count; ++i)
            write(exporter, frames[i], 352, 240, i == 0 ? 0 : 40);
        exporter.Close();
        return !exporter.WriteFailed();
    };
    // The whole file, for where its index begins.
    ASSERT_TRUE(writeAll("whole.mp4"));
    const QByteArray whole = readFile(path("whole.mp4"));
    const qint64 index = indexOffset(whole);
    ASSERT_GT(index, 0);
    ASSERT_GT(whole.size() - index, 2000);
    const QList<QByteArray> pictures = pictureHashes(path("in.h264"));
    ASSERT_EQ(pictures.size(), 300);

    const struct
    {
        const char* name;
        qint64 limit;
    } cases[] = {{"the disk fills while frames come", index / 2},
                 {"the disk fills at the index", index + 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path("full.mp4"));
        const int status = runInChild([&] {
            if (!limitFileSize(static_cast<unsigned long>(c.limit)))
                return 2;
            return writeAll("full.mp4") ? 1 : 0; // 0: the loss was reported
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_LE(QFileInfo(path("full.mp4")).size(), c.limit);
        const auto packets = probePackets(path("full.mp4"));
        ASSERT_GT(packets.size(), 25u);
        EXPECT_LT(packets.size(), 300u);
        EXPECT_TRUE(packets.front().key);
        EXPECT_EQ(decodeErrors(path("full.mp4")), QByteArray());
        EXPECT_EQ(pictureHashes(path("full.mp4")), pictures.mid(0, int(packets.size())));
        // The very file the exporter makes of those frames alone.
        QFile::remove(path("same.mp4"));
        ASSERT_TRUE(writeAll("same.mp4", packets.size()));
        EXPECT_TRUE(readFile(path("full.mp4")) == readFile(path("same.mp4")));
    }
}

// Under a file-size limit (a full disk, in a child process) that not even the first picture fits
// in: no file with a header and no picture is left behind; the loss is reported and the log
// names the file.
TEST_F(MP4CoreTest, AFullDiskBeforeTheFirstPictureLeavesNoFile)
{
    const auto frames = fixture("in.h264", 352, 240, 25, 25);
    ASSERT_GT(frames[0].size(), 1000u);
    const QString file = path("none.mp4");
    const int status = runInChild([&] {
        if (!limitFileSize(1000))
            return 2;
        CMessageLog log;
        CMP4_Core exporter;
        EXPORTPARAM param;
        param.fileName = file.toStdString();
        exporter.SetFileName(&param);
        for (size_t i = 0; i < frames.size(); ++i)
            write(exporter, frames[i], 352, 240, i == 0 ? 0 : 40);
        exporter.Close();
        if (!exporter.WriteFailed())
            return 3;
        const QString line =
            "MP4 export: " + file + " could not be written whole, holds no picture and was removed";
        return log.count(line) == 1 ? 0 : 4;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(QFileInfo::exists(file));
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
