#include "dialogs/config/DownloadLimits.h"
#include "dialogs/config/HarloDownload.h"
#include "dialogs/config/PinetronDownload.h"
#include "dialogs/config/ZuxTestReader.h"
#include "platform/DebugOutput.h"

#include "support/MessageLog.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>


namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t kBlockTime = 1425464430; // 2015-03-04 10:20:30 on the recorder's clock

void putBe(Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = v >> 24;
    b[at + 1] = v >> 16;
    b[at + 2] = v >> 8;
    b[at + 3] = v;
}

void putLe(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t getLe(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// A device block as the recorder sends it: big-endian words, recognisable bytes elsewhere.
Bytes deviceBlock(std::uint32_t seconds)
{
    Bytes b(1144);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<unsigned char>(i * 7 + 3);
    std::memcpy(b.data(), "PDVR", 4);
    const int words[] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 52};
    for (int w : words)
        putBe(b, static_cast<std::size_t>(w), 0x01020304u * static_cast<std::uint32_t>(w));
    putBe(b, 4, 1144);
    putBe(b, 48, seconds);
    return b;
}

// A 56-byte frame header as the recorder sends it (little-endian).
Bytes frameHeader(bool audio, int type, int channel, std::uint32_t seconds, std::uint32_t micros,
                  std::uint32_t payload)
{
    Bytes h(56);
    std::memcpy(h.data(), audio ? "MP4U" : "H264", 4);
    putLe(h, 4, 56 + payload);
    putLe(h, 12, (audio ? 1u : 0u) | (static_cast<std::uint32_t>(type) << 1));
    putLe(h, 16, static_cast<std::uint32_t>(channel));
    putLe(h, 20, seconds);
    putLe(h, 24, micros);
    putLe(h, 52, payload);
    return h;
}

struct Rec
{
    Bytes data;
    int channel;
    int kind;
};

// A frame as its two records.
void addFrame(std::vector<Rec>& out, bool audio, int type, int channel, std::uint32_t seconds,
              std::uint32_t micros, std::size_t payloadLength)
{
    Bytes payload(payloadLength);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<unsigned char>(channel * 31 + seconds + i);
    out.push_back({frameHeader(audio, type, channel, seconds, micros,
                               static_cast<std::uint32_t>(payloadLength)),
                   channel, audio ? 10 : 9});
    out.push_back({payload, channel, audio ? 2 : 1});
}

// The small fixture: a device block, then video of channels 0 and 1 of types 0, 1 and 2, and
// audio of channel 0 of types 3 and 0.
std::vector<Rec> smallFixture()
{
    std::vector<Rec> r;
    r.push_back({deviceBlock(kBlockTime), -1, 4});
    addFrame(r, false, 0, 0, kBlockTime, 0, 100);
    addFrame(r, false, 0, 1, kBlockTime, 0, 90);
    addFrame(r, true, 3, 0, kBlockTime, 20000, 40);
    addFrame(r, false, 2, 0, kBlockTime, 40000, 30);
    addFrame(r, false, 1, 1, kBlockTime + 1, 250000, 20);
    addFrame(r, true, 0, 0, kBlockTime + 1, 260000, 40);
    return r;
}

// Writes the records the engine's way: each record, then the duration so far.
void writeAll(CDownloadItem& w, const std::vector<Rec>& records, std::uint32_t start)
{
    std::uint32_t t = start;
    for (const Rec& r : records) {
        ASSERT_EQ(w.writeData(r.data.data(), static_cast<int>(r.data.size()), r.channel, r.kind),
                  static_cast<std::int64_t>(r.data.size()));
        if (r.kind == 9 || r.kind == 10)
            t = getLe(std::string(r.data.begin(), r.data.end()), 20);
        w.writeDuration(static_cast<int>(t - start));
    }
}

std::string fileBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    return std::string(all.constData(), static_cast<std::size_t>(all.size()));
}

// Runs the body with TZ set, restoring the earlier zone afterwards.
class ZoneScope
{
public:
    explicit ZoneScope(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

class DownloadWriterTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    std::string spath(const QString& name) const { return path(name).toStdString(); }
    QTemporaryDir m_dir;
};

TEST_F(DownloadWriterTest, RoundTripThroughTheTestReader)
{
    ZoneScope utc("UTC");
    const std::vector<Rec> records = smallFixture();
    {
        CPinetronDownload w;
        ASSERT_TRUE(w.open(path("a.zux")));
        writeAll(w, records, kBlockTime);
        w.close();
        EXPECT_FALSE(w.isOpen());
    }
    zuxtest::File f;
    std::string error;
    ASSERT_TRUE(zuxtest::readFile(spath("a.zux"), &f, &error)) << error;
    EXPECT_EQ(f.blockOffset, 20u);
    EXPECT_EQ(f.firstFrameOffset, 20u + 1144u);
    std::uint64_t recordBytes = 0;
    for (const Rec& r : records)
        recordBytes += r.data.size();
    EXPECT_EQ(f.indexOffset, 20u + recordBytes);
    EXPECT_EQ(f.videoCount[0], 2u);
    EXPECT_EQ(f.videoCount[1], 2u);
    for (int c = 2; c < 32; ++c)
        EXPECT_EQ(f.videoCount[static_cast<std::size_t>(c)], 0u);
    EXPECT_EQ(f.audioCount, 2u);
    EXPECT_EQ(f.totalCount, 6u);

    // Video of types 0 and 1 and audio of type 3 are indexed, in arrival order.
    struct Want
    {
        std::uint32_t type, channelBit, seconds, micros;
    };
    const std::vector<Want> want = {{0, 1, kBlockTime, 0},
                                    {0, 2, kBlockTime, 0},
                                    {3, 1, kBlockTime, 20000},
                                    {1, 2, kBlockTime + 1, 250000}};
    ASSERT_EQ(f.entries.size(), want.size());
    std::vector<zuxtest::Record> walked;
    ASSERT_TRUE(zuxtest::readRecords(spath("a.zux"), f, &walked, &error)) << error;
    const std::uint64_t first = (std::uint64_t(kBlockTime) * 1000000) * 10;
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const zuxtest::IndexEntry& e = f.entries[i];
        EXPECT_EQ(e.type, want[i].type);
        EXPECT_EQ(e.channelBit, want[i].channelBit);
        EXPECT_EQ(e.seconds, want[i].seconds);
        const std::uint64_t abs = (std::uint64_t(want[i].seconds) * 1000000 + want[i].micros) * 10;
        EXPECT_EQ(e.absolute, abs);
        EXPECT_EQ(e.relative, abs - first);
        EXPECT_EQ(e.zero1, 0u);
        EXPECT_EQ(e.zero2, 0u);
        bool pointsAtHeader = false;
        for (const zuxtest::Record& r : walked)
            pointsAtHeader = pointsAtHeader || (r.kind == zuxtest::Record::Frame && r.offset == e.offset);
        EXPECT_TRUE(pointsAtHeader);
    }
    // The walk finds the records as written, payloads unchanged.
    ASSERT_EQ(walked.size(), 7u);
    EXPECT_EQ(walked[0].kind, zuxtest::Record::Block);
    EXPECT_EQ(walked[1].payload, std::string(records[2].data.begin(), records[2].data.end()));
}

TEST_F(DownloadWriterTest, HeaderWithoutBlockOrFrames)
{
    struct Case
    {
        const char* name;
        bool block;
        bool frame;
        std::uint32_t blockOffset;
        bool firstFrameAfterHeader;
    };
    const Case cases[] = {{"empty", false, false, 20, false},
                          {"frames only", false, true, 20, true},
                          {"block only", true, false, 20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path("h.zux"));
        CPinetronDownload w;
        ASSERT_TRUE(w.open(path("h.zux")));
        std::vector<Rec> r;
        if (c.block)
            r.push_back({deviceBlock(kBlockTime), -1, 4});
        if (c.frame)
            addFrame(r, false, 0, 0, kBlockTime, 0, 10);
        writeAll(w, r, kBlockTime);
        w.close();
        zuxtest::File f;
        std::string error;
        ASSERT_TRUE(zuxtest::readFile(spath("h.zux"), &f, &error)) << error;
        EXPECT_EQ(f.blockOffset, c.blockOffset);
        EXPECT_EQ(f.firstFrameOffset, c.firstFrameAfterHeader ? 20u : 0u);
        EXPECT_EQ(f.entries.size(), c.frame ? 1u : 0u);
    }
}

TEST_F(DownloadWriterTest, DeviceBlockIsConvertedAndCarriesTheLastDuration)
{
    ZoneScope utc("UTC");
    const Bytes sent = deviceBlock(kBlockTime);
    {
        CPinetronDownload w;
        ASSERT_TRUE(w.open(path("b.zux")));
        std::vector<Rec> r;
        addFrame(r, false, 0, 0, kBlockTime, 0, 10); // a frame first: the block is not at 20
        r.push_back({sent, -1, 4});
        addFrame(r, false, 0, 0, kBlockTime + 7, 0, 10);
        writeAll(w, r, kBlockTime);
        w.writeDuration(1234);
        // A second block in the same file keeps the first one's position in the header.
        ASSERT_EQ(w.writeData(sent.data(), 1144, -1, 4), 1144);
        w.writeDuration(1500);
    }
    zuxtest::File f;
    std::vector<zuxtest::Record> walked;
    std::string error;
    ASSERT_TRUE(zuxtest::readFile(spath("b.zux"), &f, &error)) << error;
    ASSERT_TRUE(zuxtest::readRecords(spath("b.zux"), f, &walked, &error)) << error;
    EXPECT_EQ(f.blockOffset, 20u + 56u + 10u);
    ASSERT_EQ(walked.size(), 4u);
    ASSERT_EQ(walked[1].kind, zuxtest::Record::Block);
    EXPECT_EQ(walked[1].offset, f.blockOffset);
    const std::string& got = walked[1].block;
    const std::string in(sent.begin(), sent.end());
    const int words[] = {4, 8, 12, 16, 20, 24, 28, 32, 40, 48, 52};
    for (int w : words) {
        const auto at = static_cast<std::size_t>(w);
        const std::uint32_t be = (std::uint32_t(sent[at]) << 24) | (std::uint32_t(sent[at + 1]) << 16) |
                                 (std::uint32_t(sent[at + 2]) << 8) | sent[at + 3];
        EXPECT_EQ(getLe(got, at), be) << "offset " << w;
    }
    EXPECT_EQ(getLe(got, 36), 1500u); // the last duration, rewritten in the first block
    EXPECT_EQ(got.substr(0, 4), in.substr(0, 4));
    EXPECT_EQ(got.substr(44, 4), in.substr(44, 4));
    EXPECT_EQ(got.substr(56), in.substr(56));
}

TEST_F(DownloadWriterTest, TimeZoneChangesOnlyTheTimesBy32400Seconds)
{
    const std::vector<Rec> records = smallFixture();
    for (const char* zone : {"UTC", "Asia/Seoul"}) {
        ZoneScope scope(zone);
        CPinetronDownload w;
        ASSERT_TRUE(w.open(path(zone[0] == 'U' ? "utc.zux" : "seoul.zux")));
        writeAll(w, records, kBlockTime);
    }
    const std::string utc = fileBytes(path("utc.zux"));
    const std::string seoul = fileBytes(path("seoul.zux"));
    ASSERT_EQ(utc.size(), seoul.size());
    ASSERT_FALSE(utc.empty());

    // Build what the Seoul file must be from the UTC file, through the reader's view of it.
    zuxtest::File f;
    std::vector<zuxtest::Record> walked;
    std::string error;
    ASSERT_TRUE(zuxtest::readFile(spath("utc.zux"), &f, &error)) << error;
    ASSERT_TRUE(zuxtest::readRecords(spath("utc.zux"), f, &walked, &error)) << error;
    std::string expected = utc;
    auto shift32 = [&](std::size_t at) {
        const std::uint32_t v = getLe(expected, at) - 32400u;
        for (int i = 0; i < 4; ++i)
            expected[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    auto shift64 = [&](std::size_t at, std::uint64_t by) {
        std::uint64_t v = getLe(expected, at) | (std::uint64_t(getLe(expected, at + 4)) << 32);
        v -= by;
        for (int i = 0; i < 8; ++i)
            expected[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    };
    int times = 0;
    for (const zuxtest::Record& r : walked) {
        shift32(static_cast<std::size_t>(r.offset) + (r.kind == zuxtest::Record::Block ? 48 : 20));
        ++times;
    }
    for (std::size_t i = 0; i < f.entries.size(); ++i) {
        const std::size_t at = f.indexOffset + 140 + 40 * i;
        shift64(at + 24, 32400ull * 10000000ull);
        shift32(at + 32);
    }
    EXPECT_EQ(times, 7);
    EXPECT_NE(seoul, utc);
    EXPECT_TRUE(seoul == expected);
}

TEST_F(DownloadWriterTest, ChannelOutsideTheTableIsWrittenAndCountedOnlyInTheTotal)
{
    CPinetronDownload w;
    ASSERT_TRUE(w.open(path("c.zux")));
    std::vector<Rec> r;
    addFrame(r, false, 0, 40, kBlockTime, 0, 16);
    addFrame(r, false, 0, -3, kBlockTime, 0, 16);
    addFrame(r, false, 0, 31, kBlockTime, 0, 16);
    writeAll(w, r, kBlockTime);
    w.close();
    zuxtest::File f;
    std::string error;
    ASSERT_TRUE(zuxtest::readFile(spath("c.zux"), &f, &error)) << error;
    EXPECT_EQ(f.totalCount, 3u);
    EXPECT_EQ(f.audioCount, 0u);
    for (int c = 0; c < 31; ++c)
        EXPECT_EQ(f.videoCount[static_cast<std::size_t>(c)], 0u);
    EXPECT_EQ(f.videoCount[31], 1u);
    ASSERT_EQ(f.entries.size(), 3u);
    EXPECT_EQ(f.entries[0].channelBit, 0u);
    EXPECT_EQ(f.entries[1].channelBit, 0u);
    EXPECT_EQ(f.entries[2].channelBit, 0x80000000u);
}

TEST_F(DownloadWriterTest, DurationBeforeAnyBlockWritesNothing)
{
    std::vector<Rec> r;
    addFrame(r, false, 0, 0, kBlockTime, 0, 16);
    for (bool duration : {false, true}) {
        CPinetronDownload w;
        ASSERT_TRUE(w.open(path(duration ? "d1.zux" : "d0.zux")));
        if (duration)
            w.writeDuration(99);
        for (const Rec& x : r) {
            ASSERT_GT(w.writeData(x.data.data(), static_cast<int>(x.data.size()), 0, x.kind), 0);
            if (duration)
                w.writeDuration(77);
        }
    }
    EXPECT_EQ(fileBytes(path("d1.zux")), fileBytes(path("d0.zux")));
}

// A writer only ever makes a new file: a file, a link to one or a link that leads nowhere at
// its name stays as it was, and nothing is made where a link leads.
TEST_F(DownloadWriterTest, OpenLeavesWhatIsAtTheNameAloneInBothWriters)
{
    {
        QFile victim(path("victim"));
        ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
        victim.write(QByteArray(5000, 'x'));
    }
    {
        QFile old(path("old"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(5000, 'x'));
    }
    ASSERT_TRUE(QFile::link(path("victim"), path("link")));
    ASSERT_TRUE(QFile::link(path("nowhere"), path("dangling")));
    CHarloDownload harlo;
    CPinetronDownload pinetron;
    CDownloadItem* writers[] = {&harlo, &pinetron};
    for (CDownloadItem* w : writers) {
        for (const char* name : {"old", "link", "dangling"}) {
            SCOPED_TRACE(name);
            errno = 0;
            EXPECT_FALSE(w->open(path(name)));
            EXPECT_EQ(errno, EEXIST);
            EXPECT_FALSE(w->isOpen());
            w->close();
        }
    }
    EXPECT_EQ(fileBytes(path("old")), std::string(5000, 'x'));
    EXPECT_EQ(fileBytes(path("victim")), std::string(5000, 'x'));
    EXPECT_EQ(QFile::symLinkTarget(path("dangling")), path("nowhere"));
    EXPECT_FALSE(QFileInfo::exists(path("nowhere")));
}

TEST_F(DownloadWriterTest, HarloWriterAppendsWithSizeSeekAndPos)
{
    CHarloDownload w;
    EXPECT_FALSE(w.isOpen());
    const unsigned char a[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(w.writeData(a, 5, -1, 32), -1);
    ASSERT_TRUE(w.open(path("h.qof")));
    EXPECT_EQ(w.writeData(a, 5, -1, 32), 5);
    EXPECT_EQ(w.writeData(a, 3, -1, 32), 3);
    EXPECT_EQ(w.size(), 8);
    EXPECT_EQ(w.pos(), 8);
    EXPECT_TRUE(w.seek(2));
    EXPECT_EQ(w.pos(), 2);
    w.writeDuration(10); // nothing for a raw copy
    w.close();
    EXPECT_EQ(fileBytes(path("h.qof")), std::string("\x01\x02\x03\x04\x05\x01\x02\x03", 8));
}

TEST_F(DownloadWriterTest, FailuresAreReported)
{
    CHarloDownload harlo;
    CPinetronDownload pinetron;
    EXPECT_FALSE(harlo.open(path("missing/x.qof")));
    EXPECT_FALSE(pinetron.open(path("missing/x.zux")));
    const Bytes block = deviceBlock(kBlockTime);
    EXPECT_EQ(pinetron.writeData(block.data(), 1144, -1, 4), -1); // not open

    // A full disk (a file-size limit, in a child process): the Harlo record is refused, and the
    // ZUX1 header itself cannot be written, so that file is refused at once.
    const int status = zux2test::runInChild([&] {
        if (!zux2test::limitFileSize(10))
            return 2;
        CHarloDownload full;
        if (!full.open(path("full.qof")))
            return 3;
        if (full.writeData(block.data(), 1144, -1, 32) != -1)
            return 4;
        full.close();
        CPinetronDownload header;
        if (header.open(path("full.zux")) || header.isOpen())
            return 5;
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DownloadWriterTest, AFullDiskRefusesTheRecordAndTheFileClosesWithItsWholeFramesIndexed)
{
    // A file-size limit makes writes past it fail as a full disk would, in a child process.
    const std::string file = spath("full.zux");
    const int status = zux2test::runInChild([&] {
        if (!zux2test::limitFileSize(20000))
            return 2;
        CPinetronDownload w;
        if (!w.open(QString::fromStdString(file)))
            return 3;
        std::vector<Rec> r;
        addFrame(r, false, 0, 0, kBlockTime, 0, 1000);
        addFrame(r, false, 0, 0, kBlockTime, 40000, 30000); // its payload passes the limit
        for (std::size_t i = 0; i < 3; ++i)
            if (w.writeData(r[i].data.data(), static_cast<int>(r[i].data.size()), 0, r[i].kind) !=
                static_cast<std::int64_t>(r[i].data.size()))
                return 4;
        // Part of the payload fits: the writer takes it back with its header, so the index
        // follows the first frame.
        if (w.writeData(r[3].data.data(), 30000, 0, r[3].kind) != -1)
            return 5;
        w.close();
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    zuxtest::File f;
    std::string error;
    ASSERT_TRUE(zuxtest::readFile(file, &f, &error)) << error;
    EXPECT_EQ(f.indexOffset, 20u + 56u + 1000u);
    EXPECT_EQ(f.videoCount[0], 1u);
    EXPECT_EQ(f.entries.size(), 1u);
    std::vector<zuxtest::Record> walked;
    ASSERT_TRUE(zuxtest::readRecords(file, f, &walked, &error)) << error;
    EXPECT_EQ(walked.size(), 1u);
}

TEST_F(DownloadWriterTest, RecordsLostInALaterWriteAreCutAndLeftOutOfTheIndex)
{
    // Six frames of 56 + 4000 bytes stay in memory; the write that finally takes them meets a
    // 20000-byte file-size limit (a full disk, in a child process) inside the fifth payload.
    // Whichever call writes them, the file keeps the four whole frames, the call fails, nothing
    // after it succeeds, and the close says the file is not whole.
    enum Step { LargeRecord, Seek, Close };
    const struct
    {
        const char* name;
        Step step;
    } cases[] = {{"a large record goes out with them", LargeRecord},
                 {"a seek writes them", Seek},
                 {"the close writes them", Close}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = spath("lost.zux");
        QFile::remove(QString::fromStdString(file));
        const int status = zux2test::runInChild([&] {
            if (!zux2test::limitFileSize(20000))
                return 2;
            CPinetronDownload w;
            if (!w.open(QString::fromStdString(file)))
                return 3;
            std::vector<Rec> r;
            for (std::uint32_t i = 0; i < 6; ++i)
                addFrame(r, false, 0, 0, kBlockTime, i * 40000, 4000);
            addFrame(r, false, 0, 0, kBlockTime, 240000, 20000);
            for (std::size_t i = 0; i < 12; ++i)
                if (w.writeData(r[i].data.data(), static_cast<int>(r[i].data.size()), 0,
                                r[i].kind) != static_cast<std::int64_t>(r[i].data.size()))
                    return 4;
            if (c.step == LargeRecord && (w.writeData(r[12].data.data(), 56, 0, 9) != 56 ||
                                          w.writeData(r[13].data.data(), 20000, 0, 1) != -1))
                return 5;
            if (c.step == Seek && w.seek(w.pos()))
                return 6;
            if (c.step != Close && w.writeData(r[12].data.data(), 56, 0, 9) != -1)
                return 7; // the failure is remembered
            return w.close() ? 8 : 0;
        });
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        zuxtest::File f;
        std::string error;
        ASSERT_TRUE(zuxtest::readFile(file, &f, &error)) << error;
        const std::uint32_t cut = 20 + 4 * (56 + 4000);
        EXPECT_EQ(f.indexOffset, cut);
        EXPECT_EQ(f.size, cut + 140u + 4 * 40u);
        EXPECT_EQ(f.firstFrameOffset, 20u);
        EXPECT_EQ(f.videoCount[0], 4u);
        EXPECT_EQ(f.totalCount, 4u);
        ASSERT_EQ(f.entries.size(), 4u);
        EXPECT_EQ(f.entries[3].offset, cut - 56 - 4000);
    }
}

TEST_F(DownloadWriterTest, AFullDiskLeavesWholeFramesWithTheHeaderAndTheBlockInAgreement)
{
    ZoneScope utc("UTC");
    // After a device block, frames one second apart of types 0, 1 and 2 (the first two
    // indexed), whose size fills the gathered bytes right after a whole frame: the next frame's
    // header goes out with them, its payload waits in memory. A file-size limit (a full disk, in
    // a child process) inside that payload fails its write at the close. The file keeps the
    // frames before it (the header on disk goes too); when the index does not fit behind them,
    // the last frames make room for it. The block's duration is the last kept frame's, the end
    // of data is the file's end, and the index counts and points at the frames kept. Only when
    // not even an empty index fits behind the block do the frames stay without an index.
    const std::size_t buffer = DownloadLimits::kZuxWriteBufferBytes;
    std::size_t frames = 0, frameBytes = 0;
    for (std::size_t b = 8000; b < 16000 && !frameBytes; ++b) {
        const std::size_t k = (buffer - 1144) / b;
        if (1144 + k * b + 56 > buffer) {
            frames = k;
            frameBytes = b;
        }
    }
    ASSERT_GT(frameBytes, 0u);
    const auto typeOf = [](std::size_t i) { return static_cast<int>(i % 3); };
    const auto indexBytes = [&](std::size_t kept) {
        std::uint64_t n = 140;
        for (std::size_t i = 0; i < kept; ++i)
            n += typeOf(i) < 2 ? 40 : 0;
        return n;
    };
    const auto recordsOf = [](std::size_t kept, std::size_t bytes) {
        return std::uint64_t(20 + 1144 + kept * bytes);
    };
    const struct
    {
        const char* name;
        std::size_t frameBytes;
        std::size_t frames; // written whole before the one the disk cuts
        std::uint64_t limit;
        std::size_t minKept, maxKept;
        bool index;
    } cases[] = {
        {"the index fits", frameBytes, frames,
         recordsOf(frames, frameBytes) + 56 + indexBytes(frames), frames, frames, true},
        {"the last frames make room for the index", frameBytes, frames,
         recordsOf(frames, frameBytes) + 56 + 100, 1, frames - 1, true},
        // 20 + 1144 + 76 bytes of records; an empty index would end at 1304.
        {"not even an empty index fits", 76, 1, 1250, 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = spath("full.zux");
        QFile::remove(QString::fromStdString(file));
        const int status = zux2test::runInChild([&] {
            if (!zux2test::limitFileSize(c.limit))
                return 2;
            CPinetronDownload w;
            if (!w.open(QString::fromStdString(file)))
                return 3;
            std::vector<Rec> r;
            r.push_back({deviceBlock(kBlockTime), -1, 4});
            for (std::uint32_t i = 0; i <= c.frames; ++i)
                addFrame(r, false, typeOf(i), 0, kBlockTime + i, 0, c.frameBytes - 56);
            std::uint32_t t = kBlockTime;
            for (const Rec& x : r) {
                const int n = static_cast<int>(x.data.size());
                if (w.writeData(x.data.data(), n, x.channel, x.kind) != n)
                    return 4;
                if (x.kind == 9)
                    t = getLe(std::string(x.data.begin(), x.data.end()), 20);
                w.writeDuration(static_cast<int>(t - kBlockTime));
            }
            return w.close() ? 5 : 0;
        });
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);
        zuxtest::File f;
        std::string error;
        ASSERT_TRUE(zuxtest::readFile(file, &f, &error)) << error;
        std::vector<zuxtest::Record> walked;
        ASSERT_TRUE(zuxtest::readRecords(file, f, &walked, &error)) << error;
        ASSERT_GE(walked.size(), 1 + c.minKept);
        ASSERT_LE(walked.size(), 1 + c.maxKept);
        const std::size_t kept = walked.size() - 1;
        ASSERT_EQ(walked[0].kind, zuxtest::Record::Block);
        EXPECT_EQ(walked.back().seconds, kBlockTime + kept - 1);
        EXPECT_EQ(getLe(walked[0].block, 36), kept - 1) << "the duration of the frames kept";
        EXPECT_EQ(f.hasIndex(), c.index);
        EXPECT_EQ(f.recordsEnd(), recordsOf(kept, c.frameBytes));
        EXPECT_EQ(f.size, f.recordsEnd() + (c.index ? indexBytes(kept) : 0));
        if (c.index) {
            EXPECT_EQ(f.videoCount[0], kept);
            EXPECT_EQ(f.totalCount, kept);
            std::vector<std::uint32_t> indexed, listed;
            for (std::size_t i = 1; i < walked.size(); ++i)
                if (walked[i].frameType() < 2)
                    indexed.push_back(static_cast<std::uint32_t>(walked[i].offset));
            for (const zuxtest::IndexEntry& e : f.entries)
                listed.push_back(e.offset);
            EXPECT_EQ(listed, indexed);
        }
    }
}

TEST_F(DownloadWriterTest, AFileOfAFailedDownloadWithoutAFrameIsRemovedAndTheLogNamesIt)
{
    // The disk fills (a file-size limit, in a child process) before the first frame is whole,
    // or the download is abandoned after its device block: no file is left, and one log line
    // names it. A frame kept, or a close of a download that did not fail, leaves the file.
    enum End { Close, Abandon };
    const struct
    {
        const char* name;
        unsigned long limit; // 0: none
        std::size_t frames;
        End end;
        bool removed;
    } cases[] = {{"the disk fills before the first frame", 1250, 1, Close, true},
                 {"abandoned after the block", 0, 0, Abandon, true},
                 {"abandoned after a frame", 0, 1, Abandon, false},
                 {"closed after the block", 0, 0, Close, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path("none.zux");
        QFile::remove(file);
        const QString line = "Download: " + file + " holds no picture and was removed";
        const int status = zux2test::runInChild([&] {
            if (c.limit && !zux2test::limitFileSize(c.limit))
                return 2;
            zux2test::CMessageLog log;
            CPinetronDownload w;
            if (!w.open(file))
                return 3;
            std::vector<Rec> r;
            r.push_back({deviceBlock(kBlockTime), -1, 4});
            for (std::uint32_t i = 0; i < c.frames; ++i)
                addFrame(r, false, 0, 0, kBlockTime + i, 0, 1000);
            for (const Rec& x : r)
                w.writeData(x.data.data(), static_cast<int>(x.data.size()), x.channel, x.kind);
            if (c.end == Close)
                w.close();
            else
                w.abandon();
            return log.count(line) == (c.removed ? 1 : 0) ? 0 : 4;
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(QFile::exists(file), !c.removed);
    }
}

TEST_F(DownloadWriterTest, AFrameHeaderWhosePayloadNeverCameIsNoPartOfTheClosedFile)
{
    ZoneScope utc("UTC");
    // A download stopped between a frame's header and its payload; the header still in memory,
    // or already written (a seek to where the writer is writes what it holds).
    for (bool written : {false, true}) {
        SCOPED_TRACE(written ? "written" : "in memory");
        QFile::remove(path("stopped.zux"));
        CPinetronDownload w;
        ASSERT_TRUE(w.open(path("stopped.zux")));
        std::vector<Rec> r;
        r.push_back({deviceBlock(kBlockTime), -1, 4});
        for (std::uint32_t i = 0; i < 3; ++i)
            addFrame(r, false, 0, 0, kBlockTime + i, 0, 500);
        writeAll(w, r, kBlockTime);
        const Bytes header = frameHeader(false, 0, 0, kBlockTime + 3, 0, 500);
        ASSERT_EQ(w.writeData(header.data(), 56, 0, 9), 56);
        w.writeDuration(3);
        if (written) {
            ASSERT_TRUE(w.seek(w.pos()));
        }
        EXPECT_TRUE(w.close());
        zuxtest::File f;
        std::string error;
        ASSERT_TRUE(zuxtest::readFile(spath("stopped.zux"), &f, &error)) << error;
        EXPECT_EQ(f.indexOffset, 20u + 1144u + 3u * 556u);
        EXPECT_EQ(f.entries.size(), 3u);
        std::vector<zuxtest::Record> walked;
        ASSERT_TRUE(zuxtest::readRecords(spath("stopped.zux"), f, &walked, &error)) << error;
        ASSERT_EQ(walked.size(), 4u);
        EXPECT_EQ(getLe(walked[0].block, 36), 2u);
    }
}

TEST_F(DownloadWriterTest, RecordsKeptInMemoryMakeTheSameFileAsRecordsWrittenAtOnce)
{
    // Two device blocks with durations between them, small and large frames: once as the
    // engine writes them, once with a seek to the current position after every record, which
    // writes whatever is held at once.
    std::vector<Rec> r;
    r.push_back({deviceBlock(kBlockTime), -1, 4});
    for (std::uint32_t i = 0; i < 300; ++i)
        addFrame(r, i % 7 == 3, i % 25 == 0 ? 0 : 2, static_cast<int>(i % 4), kBlockTime + i / 25,
                 (i % 25) * 40000, i % 50 == 0 ? 30000 : 700 + (i % 13) * 90);
    r.push_back({deviceBlock(kBlockTime + 20), -1, 4});
    addFrame(r, false, 1, 2, kBlockTime + 20, 0, 5000);
    for (bool atOnce : {false, true}) {
        CPinetronDownload w;
        ASSERT_TRUE(w.open(path(atOnce ? "once.zux" : "kept.zux")));
        std::uint32_t t = kBlockTime;
        for (const Rec& x : r) {
            ASSERT_EQ(
                w.writeData(x.data.data(), static_cast<int>(x.data.size()), x.channel, x.kind),
                static_cast<std::int64_t>(x.data.size()));
            if (x.kind == 9 || x.kind == 10)
                t = getLe(std::string(x.data.begin(), x.data.end()), 20);
            w.writeDuration(static_cast<int>(t - kBlockTime));
            if (atOnce) {
                ASSERT_TRUE(w.seek(w.pos()));
            }
        }
        EXPECT_TRUE(w.close());
    }
    const std::string kept = fileBytes(path("kept.zux"));
    EXPECT_GT(kept.size(), 300u * 700u);
    EXPECT_TRUE(kept == fileBytes(path("once.zux")));
    zuxtest::File f;
    std::string error;
    ASSERT_TRUE(zuxtest::readFile(spath("kept.zux"), &f, &error)) << error;
    std::vector<zuxtest::Record> walked;
    ASSERT_TRUE(zuxtest::readRecords(spath("kept.zux"), f, &walked, &error)) << error;
    EXPECT_EQ(walked.size(), 2u + 301u);
}

TEST_F(DownloadWriterTest, RecordsBeyondFourGibibytesAreRefused)
{
    CPinetronDownload w;
    ASSERT_TRUE(w.open(path("big.zux")));
    std::vector<Rec> r;
    r.push_back({deviceBlock(kBlockTime), -1, 4});
    addFrame(r, false, 0, 0, kBlockTime, 0, 100);
    addFrame(r, false, 0, 0, kBlockTime, 40000, 4096);
    ASSERT_EQ(w.writeData(r[0].data.data(), 1144, -1, 4), 1144);
    // Reach the end of the 32-bit range through a sparse file.
    const std::int64_t near = 0xFFFFFFFFll - 400;
    ASSERT_TRUE(w.seek(near));
    ASSERT_EQ(w.writeData(r[1].data.data(), 56, 0, 9), 56);
    ASSERT_EQ(w.writeData(r[2].data.data(), 100, 0, 1), 100);
    EXPECT_EQ(w.writeData(r[3].data.data(), 56, 0, 9), -1); // its index entry would not fit
    EXPECT_EQ(w.writeData(r[4].data.data(), 4096, 0, 1), -1);
    w.close();
    zuxtest::File f;
    std::string error;
    ASSERT_TRUE(zuxtest::readFile(spath("big.zux"), &f, &error)) << error;
    EXPECT_EQ(f.indexOffset, std::uint64_t(near) + 156u);
    EXPECT_LE(f.size, 0xFFFFFFFFull);
    EXPECT_EQ(f.videoCount[0], 1u);
    ASSERT_EQ(f.entries.size(), 1u);
    EXPECT_EQ(f.entries[0].offset, std::uint32_t(near));
}

TEST_F(DownloadWriterTest, CloseWithoutAnOpenFileChangesNothingAndDestructionCloses)
{
    {
        QFile keep(path("keep.zux"));
        ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
        keep.write("untouched");
    }
    {
        CPinetronDownload w;
        w.close(); // never opened
        ASSERT_TRUE(w.open(path("keep2.zux")));
        w.close();
        QFile later(path("keep2.zux"));
        ASSERT_TRUE(later.open(QIODevice::WriteOnly | QIODevice::Truncate));
        later.write("after close");
        later.close();
        w.close(); // closed already: the file stays as it is now
    }
    EXPECT_EQ(fileBytes(path("keep.zux")), "untouched");
    EXPECT_EQ(fileBytes(path("keep2.zux")), "after close");

    {
        CPinetronDownload w;
        ASSERT_TRUE(w.open(path("dtor.zux")));
        std::vector<Rec> r = smallFixture();
        writeAll(w, r, kBlockTime);
    } // destroyed without close
    zuxtest::File f;
    std::string error;
    ASSERT_TRUE(zuxtest::readFile(spath("dtor.zux"), &f, &error)) << error;
    EXPECT_EQ(f.entries.size(), 4u);
}

TEST_F(DownloadWriterTest, IndexAndDurationTraceLinesGoToTheDebuggerOutputNotTheLog)
{
    zux2test::CMessageLog log;
    QStringList lines;
    setDebugOutputSink([&](const std::string& text) { lines << QString::fromStdString(text); });
    CPinetronDownload w;
    ASSERT_TRUE(w.open(path("t.zux")));
    std::vector<Rec> r;
    r.push_back({deviceBlock(kBlockTime), -1, 4});
    addFrame(r, false, 0, 0, kBlockTime, 0, 10);
    writeAll(w, r, kBlockTime);
    setDebugOutputSink(nullptr);
    EXPECT_TRUE(lines.filter(QRegularExpression(R"(^\[Download:writeData:\d+\] Index 48c\n$)")).size() == 1)
        << lines.join("|").toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression(R"(^\[Download:writeDuration:\d+\] Duration 0\n$)")).size(), 1);
    // Nothing of them reaches the program's messages, and so the log file.
    EXPECT_TRUE(log.lines().filter(QRegularExpression(R"(Index|Duration)")).isEmpty())
        << log.lines().join("|").toStdString();
}

} // namespace
