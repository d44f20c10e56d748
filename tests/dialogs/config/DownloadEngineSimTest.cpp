// The download engine end to end: the real media sources against the simulated Harlo and
// Pinetron recorders, the Hikvision worker against the simulated vendor recorder.
#include "dialogs/config/Download.h"
#include "dialogs/config/ZuxTestReader.h"

#include "app/storage/DBRecords.h"
#include "sim/SimulatorProcess.h"
#include "sim/vendor/SimVendorBackends.h"
#include "sim/vendor/SimulatedVendorRecorder.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

using zux2test::CSimulatorProcess;

namespace {

// Expected error text; a write failure from a Harlo recorder gets " (Write)" appended to it.
const QString kGeneric = "An error has occurred. Cannot download.";
// Two minutes, because each wait includes starting a simulator process and, for MP4, encoding.
constexpr int kWaitMs = 120000;

// Scenario text that does not parse becomes an empty object, so a typo gives the simulator's
// defaults rather than an error here.
QJsonObject json(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// Each signal is stored by kind and also in one merged token list ("s" state, "p" position, "e"
// error), so tests can check both values and the order in which they came.
struct Signals
{
    std::vector<int> states;
    std::vector<int> positions;
    std::vector<std::pair<QString, bool>> errors;
    std::vector<std::string> order; // "s1", "p40", "e"
};

class EngineSimTest : public ::testing::Test
{
protected:
    EngineSimTest()
    {
        QObject::connect(&m_engine, &CDownload::signalCurrentPos, [this](int p) {
            m_got.positions.push_back(p);
            m_got.order.push_back("p" + std::to_string(p));
        });
        QObject::connect(&m_engine, &CDownload::signalCurrentState, [this](int s) {
            m_got.states.push_back(s);
            m_got.order.push_back("s" + std::to_string(s));
        });
        QObject::connect(&m_engine, &CDownload::signalDownloadError, [this](QString m, bool c) {
            m_got.errors.emplace_back(m, c);
            m_got.order.push_back("e");
        });
        // The reader copies m_site when it is called, not when it is set, so the port and model
        // group filled in later by startPinetron, startHarlo or SetUp take effect; any other id is
        // refused.
        m_engine.setSiteReader([this](int id, SITE_DB_ITEM* site) {
            if (id != m_site.id)
                return false;
            *site = m_site;
            return true;
        });
        m_site.id = 4;
        std::strcpy(m_site.ip, "127.0.0.1");
        std::strcpy(m_site.userid, "admin");
        std::strcpy(m_site.password, "1234");
        std::strcpy(m_site.name, "Depot");
        m_site.totalcamera = 4;
    }
    // Members are destroyed in reverse order, so m_dir, m_sim and m_got go before m_engine;
    // stopping first keeps the engine's signals from writing into m_got after it is gone.
    ~EngineSimTest() override { m_engine.stop(); }

    // One minute, 10:20:30 to 10:21:30 on 2015-03-04; 4294967296 is 2^32 bytes, far more than any
    // download in these tests.
    DOWNLOADPARAM request(int fileType, const QString& target, int mask)
    {
        DOWNLOADPARAM p;
        p.siteId = m_site.id;
        p.fromDate = 20150304;
        p.fromTime = 102030;
        p.toDate = 20150304;
        p.toTime = 102130;
        p.channelMask = mask;
        p.targetPath = target;
        p.fileType = fileType;
        p.splitSize = 4294967296ll;
        return p;
    }

    // qWaitFor keeps handling events while it waits, which is what delivers the engine's queued
    // signals; it returns false when the time runs out.
    bool waitFor(const std::function<bool()>& done, int ms = kWaitMs)
    {
        return QTest::qWaitFor(done, ms);
    }
    // State 1 is the completion state, and a successful download sends it last.
    bool finished() const { return !m_got.states.empty() && m_got.states.back() == 1; }

    // Model group 1 makes the engine treat the site as a Pinetron recorder; the simulator picks
    // its own port, which is copied into the site.
    bool startPinetron(const std::string& scenario)
    {
        if (!m_sim.start(CSimulatorProcess::pinetronScript(), json(scenario),
                         zux2test::fixturePath("cif_25fps"), QStringList{"--exit-with-stdin"})) {
            ADD_FAILURE() << m_sim.error().toStdString();
            return false;
        }
        m_site.port = m_sim.port();
        m_site.modelgroup = 1;
        return true;
    }
    // Model group 0 makes the engine treat the site as a Harlo recorder.
    bool startHarlo(const std::string& scenario)
    {
        if (!m_sim.start(CSimulatorProcess::harloScript(), json(scenario),
                         zux2test::fixturePath("cif_25fps"))) {
            ADD_FAILURE() << m_sim.error().toStdString();
            return false;
        }
        m_site.port = m_sim.port();
        m_site.modelgroup = 0;
        return true;
    }

    // Frames the Pinetron simulator logged as sent, per channel.
    std::map<int, int> sentVideo() const
    {
        std::map<int, int> out;
        // The simulator writes one JSON line per event, and only the video frames it reports as
        // sent are counted.
        for (const QJsonObject& line : m_sim.log())
            if (line["kind"].toString() == "sent" && line["what"].toString() == "video")
                ++out[line["channel"].toInt()];
        return out;
    }

    // An empty filter lists every file; the sorting by name is what makes the exact list
    // comparisons in the tests stable.
    QStringList files(const QString& filter = QString()) const
    {
        return QDir(m_dir.path())
            .entryList(filter.isEmpty() ? QStringList() : QStringList{filter}, QDir::Files,
                       QDir::Name);
    }

    CDownload m_engine;
    Signals m_got;
    SITE_DB_ITEM m_site;
    CSimulatorProcess m_sim;
    QTemporaryDir m_dir;
};

// ---- Pinetron ZUX1 -------------------------------------------------------------------------

TEST_F(EngineSimTest, PinetronZuxFilesAreNamedAfterTheirBlocksAndHoldWhatWasSent)
{
    ASSERT_TRUE(startPinetron(R"({"download_frames": 60, "download_block_after": 30,
                                  "download_video_types": [0, 2, 2, 2]})"));
    // Mask 5 sets bits 0 and 2, so two channels are downloaded into the folder as ZUX files.
    DOWNLOADPARAM p = request(1, m_dir.path(), 5);
    m_engine.start(&p);
    ASSERT_TRUE(waitFor([&] { return finished() || !m_got.errors.empty(); }));
    EXPECT_TRUE(m_got.errors.empty());
    m_engine.stop();

    // 25 fps from 10:20:30: the second block comes with frame 30, at 10:20:31.
    EXPECT_EQ(files(), (QStringList{"2015_03_04_10_20_30_0005_0005_0000_0000.zux",
                                    "2015_03_04_10_20_31_0005_0005_0000_0000.zux"}));
    std::map<int, std::uint32_t> counted;
    std::size_t entries = 0;
    // Each file must read back as valid ZUX, and its per-channel frame counts added together must
    // match what the simulator sent on those channels.
    for (const QString& name : files()) {
        zuxtest::File f;
        std::string error;
        ASSERT_TRUE(zuxtest::readFile(m_dir.filePath(name).toStdString(), &f, &error)) << error;
        EXPECT_EQ(f.blockOffset, 20u) << name.toStdString();
        counted[0] += f.videoCount[0];
        counted[2] += f.videoCount[2];
        EXPECT_EQ(f.totalCount, f.videoCount[0] + f.videoCount[2]);
        entries += f.entries.size();
    }
    const std::map<int, int> sent = sentVideo();
    EXPECT_EQ(counted[0], static_cast<std::uint32_t>(sent.at(0)));
    EXPECT_EQ(counted[2], static_cast<std::uint32_t>(sent.at(2)));
    // 60 frames with a type-0 frame every fourth frame gives 15 entries per channel, and there are
    // two channels.
    EXPECT_EQ(entries, 2u * 15u); // types 0 of every fourth frame, two channels

    // States run 0 at the start, 2 while data flows and 1 exactly once at the end; position values
    // stay between 0 and 100.
    ASSERT_FALSE(m_got.states.empty());
    EXPECT_EQ(m_got.states.front(), 0);
    EXPECT_EQ(std::count(m_got.states.begin(), m_got.states.end(), 1), 1);
    EXPECT_EQ(m_got.states.back(), 1);
    for (std::size_t i = 1; i + 1 < m_got.states.size(); ++i)
        EXPECT_EQ(m_got.states[i], 2);
    for (int pos : m_got.positions)
        EXPECT_TRUE(pos >= 0 && pos <= 100) << pos;
}

// ---- Pinetron MP4 --------------------------------------------------------------------------

struct Probe
{
    std::string codec;
    int width = 0;
    int height = 0;
    int frames = 0;
    std::vector<double> pts;
};

// Runs ffprobe twice: once for codec, size and decoded frame count, and once for every packet's
// presentation time.
Probe probe(const QString& path)
{
    Probe p;
    QByteArray out;
    if (zux2test::runProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames",
                                         "-show_entries", "stream=codec_name,width,height,nb_read_frames",
                                         "-of", "csv=p=0", path},
                             &out) != 0)
        return p;
    const QList<QByteArray> f = out.trimmed().split(',');
    // Any output other than exactly four comma-separated fields leaves the zero defaults in place.
    if (f.size() == 4) {
        p.codec = f[0].toStdString();
        p.width = f[1].toInt();
        p.height = f[2].toInt();
        p.frames = f[3].toInt();
    }
    out.clear();
    zux2test::runProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "packet=pts_time", "-of", "csv=p=0", path},
                         &out);
    for (const QByteArray& line : out.split('\n'))
        if (!line.trimmed().isEmpty())
            p.pts.push_back(line.trimmed().toDouble());
    // Packets are listed in storage order; sorting puts the times in presentation order so that
    // neighbouring differences measure the frame spacing.
    std::sort(p.pts.begin(), p.pts.end());
    return p;
}

// Mask 5 gives one file per channel, named with CH01 and CH03; 0.04 s is the spacing at the
// fixture's 25 fps.
TEST_F(EngineSimTest, PinetronMp4GivesOneFilePerChannelWithEvenTimestamps)
{
    ASSERT_TRUE(startPinetron(R"({"download_frames": 50})"));
    const QString target = m_dir.filePath("clip.mp4");
    DOWNLOADPARAM p = request(0, target, 5);
    m_engine.start(&p);
    ASSERT_TRUE(waitFor([&] { return finished() || !m_got.errors.empty(); }));
    EXPECT_TRUE(m_got.errors.empty());
    m_engine.stop();
    EXPECT_EQ(files(), (QStringList{"clip_CH01.mp4", "clip_CH03.mp4"}));
    for (const QString& name : files()) {
        SCOPED_TRACE(name.toStdString());
        const Probe pr = probe(m_dir.filePath(name));
        EXPECT_EQ(pr.codec, "h264");
        EXPECT_EQ(pr.width, 352);
        EXPECT_EQ(pr.height, 288);
        EXPECT_EQ(pr.frames, 50);
        ASSERT_EQ(pr.pts.size(), 50u);
        for (std::size_t i = 1; i < pr.pts.size(); ++i)
            EXPECT_NEAR(pr.pts[i] - pr.pts[i - 1], 0.04, 0.002) << i;
    }
}

// A split size of 19240 bytes forces several parts; the first part has no number and later ones
// get _01, _02 and so on.
TEST_F(EngineSimTest, PinetronMp4RollsToNumberedPartsAtTheSplitSize)
{
    ASSERT_TRUE(startPinetron(R"({"download_frames": 100})"));
    const QString target = m_dir.filePath("clip.mp4");
    DOWNLOADPARAM p = request(0, target, 1);
    p.splitFile = true;
    p.splitSize = 10240 + 9000; // less than a group of pictures of the fixture a part
    m_engine.start(&p);
    ASSERT_TRUE(waitFor([&] { return finished() || !m_got.errors.empty(); }));
    // Frames a new part cannot start with are left out, which is no write failure.
    EXPECT_TRUE(m_got.errors.empty());
    m_engine.stop();
    const QStringList names = files();
    ASSERT_GE(names.size(), 3);
    EXPECT_EQ(names[0], "clip_CH01.mp4");
    EXPECT_EQ(names[1], "clip_CH01_01.mp4");
    EXPECT_EQ(names[2], "clip_CH01_02.mp4");
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // No part may go over the split size, the first one included.
        EXPECT_LE(QFileInfo(m_dir.filePath(name)).size(), p.splitSize);
        const Probe pr = probe(m_dir.filePath(name));
        EXPECT_EQ(pr.codec, "h264");
        EXPECT_EQ(pr.width, 352);
        EXPECT_GT(pr.frames, 0);
    }
}

struct Packet
{
    double pts = 0;
    bool key = false;
    std::string hash;
};

// The stored samples of a file in order, as ffprobe reads them, with a hash of each one's bytes.
std::vector<Packet> packets(const QString& path)
{
    std::vector<Packet> out;
    QByteArray text;
    if (zux2test::runProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_data_hash",
                                         "MD5", "-show_entries", "packet=pts_time,flags,data_hash",
                                         "-of", "csv=p=0", path},
                             &text) != 0)
        return out;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() == 3)
            out.push_back({f[0].toDouble(), f[1].startsWith('K'), f[2].toStdString()});
    }
    return out;
}

// ffprobe's duration of a file in seconds; -1 when it cannot be read.
double duration(const QString& path)
{
    QByteArray out;
    if (zux2test::runProgram(
            "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path},
            &out) != 0)
        return -1;
    bool ok = false;
    const double seconds = out.trimmed().toDouble(&ok);
    return ok ? seconds : -1;
}

// What `ffmpeg -v error -i file -f null -` prints (empty for a clean file).
QByteArray decodeErrors(const QString& path)
{
    QByteArray out;
    zux2test::runProgram("ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "null", "-"},
                         &out);
    return out;
}

// A hash of every picture ffmpeg decodes from a file, in order.
std::vector<std::string> pictureHashes(const QString& path)
{
    QByteArray out;
    std::vector<std::string> hashes;
    if (zux2test::runProgram("ffmpeg",
                             {"-nostdin", "-v", "error", "-i", path, "-an", "-f", "framemd5", "-"},
                             &out) != 0)
        return hashes;
    for (const QByteArray& line : out.split('\n'))
        if (!line.startsWith('#') && !line.trimmed().isEmpty())
            hashes.push_back(line.split(',').last().trimmed().toStdString());
    return hashes;
}

// The same 150 frames are downloaded twice from one simulator, whole and then split, so the split
// parts can be compared picture by picture with the whole file.
TEST_F(EngineSimTest, PinetronMp4PartsHoldEveryFrameOnceAndEachStaysWithinItsSize)
{
    ASSERT_TRUE(startPinetron(R"({"download_frames": 150})"));
    // The download once in one file, once split: the parts together hold the one file's
    // pictures, each once, in order.
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath("one")) && QDir().mkpath(m_dir.filePath("parts")));
    DOWNLOADPARAM p = request(0, m_dir.filePath("one/clip.mp4"), 1);
    m_engine.start(&p);
    ASSERT_TRUE(waitFor([&] { return finished() || !m_got.errors.empty(); }));
    EXPECT_TRUE(m_got.errors.empty());
    m_engine.stop();
    const std::vector<std::string> one = pictureHashes(m_dir.filePath("one/clip_CH01.mp4"));
    ASSERT_EQ(one.size(), 150u);

    // Without this reset the first run's final state 1 would satisfy finished() at once and the
    // wait would return before the second run ends.
    m_got = Signals();
    p = request(0, m_dir.filePath("parts/clip.mp4"), 1);
    p.splitFile = true;
    p.splitSize = 10240 + 26000; // about two and a half groups of pictures of the fixture a part
    m_engine.start(&p);
    ASSERT_TRUE(waitFor([&] { return finished() || !m_got.errors.empty(); }));
    EXPECT_TRUE(m_got.errors.empty());
    m_engine.stop();
    // The simulator log spans both runs from the same process, so channel 0 shows 2 × 150 = 300
    // frames sent.
    ASSERT_EQ(sentVideo()[0], 300);

    const QStringList names = QDir(m_dir.filePath("parts")).entryList(QDir::Files, QDir::Name);
    ASSERT_GE(names.size(), 3);
    std::vector<std::string> joined;
    double seconds = 0;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // Each part must start on a key frame, decode with no errors and give one picture per
        // stored packet.
        const QString path = m_dir.filePath("parts/" + name);
        EXPECT_LE(QFileInfo(path).size(), p.splitSize);
        const std::vector<Packet> part = packets(path);
        ASSERT_FALSE(part.empty());
        EXPECT_TRUE(part.front().key) << "a part starts with a key frame";
        EXPECT_EQ(decodeErrors(path), QByteArray());
        const std::vector<std::string> pictures = pictureHashes(path);
        EXPECT_EQ(pictures.size(), part.size());
        joined.insert(joined.end(), pictures.begin(), pictures.end());
        seconds += duration(path);
    }
    EXPECT_EQ(joined, one);
    // Together the parts must last as long as the whole file: 150 × 0.04 = 6 s.
    EXPECT_NEAR(seconds, 150 * 0.04, 0.001);
    EXPECT_NEAR(duration(m_dir.filePath("one/clip_CH01.mp4")), 150 * 0.04, 0.001);
}

// ---- Harlo ---------------------------------------------------------------------------------

TEST_F(EngineSimTest, HarloPartsHoldTheSimulatorsBlocks)
{
    // Status 2 opens a part and status 3 reports progress from w2. The script gives part one 3000
    // + 2000 = 5000 bytes, part two 1000 and part three 500, and progress 40.
    ASSERT_TRUE(startHarlo(R"({"copy": {"script": [
        {"status": 1}, {"status": 2}, {"data": 3000}, {"status": 3, "w2": 40},
        {"data": 2000}, {"status": 2}, {"data": 1000}, {"status": 5}, {"status": 2},
        {"data": 500}, {"status": 6}]}})"));
    const QString target = m_dir.filePath("clip.qof");
    DOWNLOADPARAM p = request(1, target, 1);
    m_engine.start(&p);
    ASSERT_TRUE(waitFor([&] { return finished() || !m_got.errors.empty(); }));
    EXPECT_TRUE(m_got.errors.empty());
    m_engine.stop();
    EXPECT_EQ(m_got.order, (std::vector<std::string>{"s0", "s2", "p40", "p100", "s1"}));
    // The first part keeps the target name, and later parts get _01 and _02 before the extension.
    EXPECT_EQ(files(), (QStringList{"clip.qof", "clip_01.qof", "clip_02.qof"}));

    std::vector<QByteArray> blocks;
    std::vector<QString> hashes;
    for (const QJsonObject& line : m_sim.log())
        if (line["kind"].toString() == "sent" && line["what"].toString() == "copy_block")
            hashes.push_back(line["sha256"].toString());
    // Four data blocks were sent, and the hashes check that each block ended up in its own file,
    // in order and unchanged.
    ASSERT_EQ(hashes.size(), 4u);
    auto sha = [](const QByteArray& b) {
        return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
    };
    auto bytes = [&](const QString& name) {
        QFile f(m_dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray first = bytes("clip.qof");
    ASSERT_EQ(first.size(), 5000);
    EXPECT_EQ(sha(first.left(3000)), hashes[0]);
    EXPECT_EQ(sha(first.mid(3000)), hashes[1]);
    EXPECT_EQ(sha(bytes("clip_01.qof")), hashes[2]);
    EXPECT_EQ(sha(bytes("clip_02.qof")), hashes[3]);
    // The request names the target for the recorder.
    const auto copy = zux2test::requests(m_sim.log(), "ReqCopy");
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0]["target"].toString(), target);
    EXPECT_EQ(copy[0]["form"].toInt(), 2);
}

// The recorder's own order, as the simulator answers by default: one part, its blocks, the end.
TEST_F(EngineSimTest, HarloDefaultCopyIsOneWholePart)
{
    // Four blocks of 4096 bytes; each block gives a position step of 25, and the final 100 is sent
    // twice before state 1.
    ASSERT_TRUE(startHarlo(R"({"copy": {"blocks": 4, "block_size": 4096}})"));
    const QString target = m_dir.filePath("clip.qof");
    DOWNLOADPARAM p = request(1, target, 1);
    m_engine.start(&p);
    ASSERT_TRUE(waitFor([&] { return finished() || !m_got.errors.empty(); }));
    EXPECT_TRUE(m_got.errors.empty());
    m_engine.stop();
    EXPECT_EQ(m_got.order, (std::vector<std::string>{"s0", "s2", "p25", "s2", "p50", "s2", "p75",
                                                     "s2", "p100", "p100", "s1"}));
    EXPECT_EQ(files(), QStringList{"clip.qof"});
    QByteArray sent;
    // Rebuilds the byte pattern the simulator uses for its default blocks, so the file can be
    // compared byte for byte.
    for (int block = 1; block <= 4; ++block)
        for (int i = 0; i < 4096; ++i)
            sent.append(char((block * 31 + i) & 0xFF));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == sent);
}

// A failure ends the download at once: its one error is the outcome, no completion follows,
// and no file is opened or written after it, while the recorder goes on to its end.
TEST_F(EngineSimTest, EachFailureIsTheDownloadsOnlyOutcome)
{
    // Harlo steps after the failure: a part opens, a block, the part ends, the copy finishes.
    const std::string goesOn = R"({"status": 2}, {"data": 500}, {"status": 5}, {"status": 6})";
    // Each case gives the single error expected, the files left behind and the size of the first
    // one; for example, the recorder error after one 3000-byte block leaves clip.qof at 3000
    // bytes.
    const struct
    {
        const char* what;
        bool harlo;
        std::string scenario;
        int fileType;
        const char* target; // below the test's folder
        QString error;
        QStringList files; // what the download leaves
        int firstBytes;    // of the first file
    } cases[] = {
        {"data before the first part",
         true,
         R"({"copy": {"script": [{"status": 1}, {"data": 100}, )" + goesOn + "]}}",
         1,
         "clip.qof",
         kGeneric,
         {},
         0},
        {"an error code from the recorder",
         true,
         R"({"copy": {"script": [{"status": 1}, {"status": 2}, {"data": 3000},
             {"status": 3, "w2": 50, "error": 6}, )" +
             goesOn + "]}}",
         1,
         "clip.qof",
         kGeneric + " (Write)",
         {"clip.qof"},
         3000},
        {"a part that cannot be made",
         true,
         R"({"copy": {"blocks": 2, "block_size": 100}})",
         1,
         "none/clip.qof",
         kGeneric,
         {},
         0},
        {"a ZUX folder that is not there",
         false,
         R"({"download_frames": 30})",
         1,
         "none",
         kGeneric,
         {},
         0},
        {"an MP4 file that cannot be made",
         false,
         R"({"download_frames": 30})",
         0,
         "none/clip.mp4",
         kGeneric,
         {},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new simulator is started for each case, so scenarios and logs do not carry over.
        m_sim.stop();
        m_got = Signals{};
        QTemporaryDir dir;
        ASSERT_TRUE(c.harlo ? startHarlo(c.scenario) : startPinetron(c.scenario));
        DOWNLOADPARAM p = request(c.fileType, dir.filePath(c.target), 1);
        m_engine.start(&p);
        ASSERT_TRUE(waitFor([&] { return !m_got.errors.empty() || finished(); }));
        // The recorder has sent everything and the engine had the time to see it.
        ASSERT_TRUE(waitFor([&] {
            for (const QJsonObject& line : m_sim.log())
                if (line["kind"].toString() == "sent" &&
                    (line["what"].toString() == "end" ||
                     (line["what"].toString() == "copy_status" && line["status"].toInt() == 6)))
                    return true;
            return false;
        }));
        QTest::qWait(500);
        // Exactly one error, with the close flag set, as the last signal and with no completion.
        ASSERT_EQ(m_got.errors.size(), 1u);
        EXPECT_EQ(m_got.errors[0].first, c.error);
        EXPECT_TRUE(m_got.errors[0].second);
        EXPECT_FALSE(finished());
        EXPECT_EQ(m_got.order.back(), "e");
        const QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(left, c.files);
        if (!c.files.isEmpty()) {
            EXPECT_EQ(QFileInfo(dir.filePath(c.files[0])).size(), c.firstBytes);
        }
        m_engine.stop();
    }
}

// ---- A second download into the same place ------------------------------------------------

// Every file of a folder with a hash of its bytes.
std::map<QString, QByteArray> snapshot(const QString& folder)
{
    std::map<QString, QByteArray> out;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        QFile f(folder + "/" + name);
        if (f.open(QIODevice::ReadOnly))
            out[name] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
    return out;
}

// The same split download twice into one folder: the first download's files stay byte for byte
// as they were, and the second one's files are one set, every one named after one new base.
TEST_F(EngineSimTest, ASecondSplitDownloadLeavesTheFirstAloneAndWritesOneSetOfItsOwn)
{
    // For each kind, the first round's names match firstNames and the second round's names get
    // "(1)" after the base name but before any _CH or part suffix.
    const struct
    {
        const char* name;
        bool harlo;
        std::string scenario;
        int fileType;
        const char* target;
        std::int64_t splitSize;
        const char* firstNames;  // the first download's names, as a pattern
        const char* secondNames; // the second's
    } cases[] = {
        {"Harlo parts", true,
         R"({"copy": {"script": [{"status": 1}, {"status": 2}, {"data": 3000}, {"status": 2},
             {"data": 2000}, {"status": 2}, {"data": 1000}, {"status": 6}]}})",
         1, "clip.qof", 0, R"(clip(_0[12])?\.qof)", R"(clip\(1\)(_0[12])?\.qof)"},
        {"MP4 parts of two channels", false, R"({"download_frames": 100})", 0, "clip.mp4",
         10240 + 9000, R"(clip_CH0[13](_\d\d)?\.mp4)", R"(clip\(1\)_CH0[13](_\d\d)?\.mp4)"},
        {"ZUX files", false, R"({"download_frames": 60, "download_block_after": 30})", 1, "", 0,
         R"(2015_03_04_10_20_3[01]_0005_0005_0000_0000\.zux)",
         R"(2015_03_04_10_20_3[01]_0005_0005_0000_0000\(1\)\.zux)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        std::map<QString, QByteArray> first;
        // Each round restarts the simulator, so both rounds download the same recording into the
        // same folder.
        for (int round = 0; round < 2; ++round) {
            m_sim.stop();
            m_got = Signals{};
            ASSERT_TRUE(c.harlo ? startHarlo(c.scenario) : startPinetron(c.scenario));
            // Harlo uses one channel and the others use mask 5; an empty target means the folder
            // itself, for ZUX.
            DOWNLOADPARAM p = request(c.fileType, dir.filePath(c.target), c.harlo ? 1 : 5);
            if (QString(c.target).isEmpty())
                p.targetPath = dir.path();
            if (c.splitSize > 0) {
                p.splitFile = true;
                p.splitSize = c.splitSize;
            }
            m_engine.start(&p);
            ASSERT_TRUE(waitFor([&] { return finished() || !m_got.errors.empty(); }));
            EXPECT_TRUE(m_got.errors.empty());
            m_engine.stop();
            if (round == 0)
                first = snapshot(dir.path());
        }
        const std::map<QString, QByteArray> all = snapshot(dir.path());
        // The pattern is wrapped in an anchored group so the whole name has to match, not just
        // part of it.
        const QRegularExpression firstNames(QString("^(?:%1)$").arg(c.firstNames));
        const QRegularExpression secondNames(QString("^(?:%1)$").arg(c.secondNames));
        ASSERT_GE(first.size(), 2u);
        std::size_t second = 0;
        for (const auto& [name, hash] : all) {
            SCOPED_TRACE(name.toStdString());
            // Files that existed after round one must keep their names and their exact bytes; any
            // other file belongs to round two.
            if (first.count(name)) {
                EXPECT_TRUE(firstNames.match(name).hasMatch());
                EXPECT_TRUE(first.at(name) == hash) << "the first download's file changed";
                continue;
            }
            EXPECT_TRUE(secondNames.match(name).hasMatch());
            ++second;
            if (name.endsWith(".mp4")) {
                const Probe pr = probe(dir.filePath(name));
                EXPECT_EQ(pr.codec, "h264");
                EXPECT_GT(pr.frames, 0);
            }
        }
        // The same recording, so as many files again.
        EXPECT_EQ(second, first.size());
        EXPECT_EQ(all.size(), 2 * first.size());
    }
}

// ---- Hikvision ------------------------------------------------------------------------------

class EngineVendorTest : public EngineSimTest
{
protected:
    // The vendor recorder listens on a fixed port and holds two one-hour files, on channels 2 and
    // 5; at twice the content size per second, the larger file takes about half a second.
    void SetUp() override
    {
        m_recorder = makeSimulatedRecorder(CSimulatedVendorRecorder::Family::Hikvision, kPort);
        m_recorder->script.password = "1234";
        // 300000 bytes in a non-repeating pattern, so the copied file can only match if every byte
        // arrived in place.
        m_content = QByteArray(300000, '\0');
        for (int i = 0; i < m_content.size(); ++i)
            m_content[i] = char(i * 13 + 7);
        m_recorder->script.files = {
            {2, "ch02_0001.mp4", QDateTime(QDate(2015, 3, 4), QTime(10, 0), Qt::UTC),
             QDateTime(QDate(2015, 3, 4), QTime(11, 0), Qt::UTC), m_content},
            {5, "ch05_0001.mp4", QDateTime(QDate(2015, 3, 4), QTime(10, 0), Qt::UTC),
             QDateTime(QDate(2015, 3, 4), QTime(11, 0), Qt::UTC), "channel five"},
        };
        m_recorder->script.downloadBytesPerSecond = m_content.size() * 2;
        m_site.port = kPort;
        m_site.modelgroup = 2;
        // A short poll interval keeps the transfer's position updates frequent enough for the
        // tests to see several of them.
        m_engine.setVendorPollInterval(std::chrono::milliseconds(100));
    }
    static constexpr uint16_t kPort = 18377;
    CSimVendorBackends m_backends;
    std::shared_ptr<CSimulatedVendorRecorder> m_recorder;
    QByteArray m_content;
};

TEST_F(EngineVendorTest, FetchesTheLowestChannelsFileWithProgress)
{
    const QString target = m_dir.filePath("hik.mp4");
    // Bits 1 and 4 are channels 2 and 5; the engine fetches only the lowest, so the one search
    // call must name channel 2.
    DOWNLOADPARAM p = request(1, target, (1 << 1) | (1 << 4)); // channels 2 and 5
    m_engine.start(&p);
    ASSERT_TRUE(waitFor([&] { return finished() || !m_got.errors.empty(); }));
    EXPECT_TRUE(m_got.errors.empty());
    const auto finds = m_backends.hikvision->callLog().matching("FindFile_V30(");
    ASSERT_EQ(finds.size(), 1u);
    EXPECT_NE(finds[0].find(", 2, 255, 255,"), std::string::npos) << finds[0];
    ASSERT_GE(m_got.order.size(), 4u);
    EXPECT_EQ(m_got.order[0], "s0");
    EXPECT_EQ(m_got.order[1], "s2");
    EXPECT_EQ(m_got.order[2], "p0");
    EXPECT_EQ(m_got.order[m_got.order.size() - 2], "p100");
    EXPECT_EQ(m_got.order.back(), "s1");
    // Positions never go back, begin at 0, and reach 100 just before state 1.
    EXPECT_TRUE(std::is_sorted(m_got.positions.begin(), m_got.positions.end()));
    m_engine.stop();
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == m_content);
}

// The vendor layer writes over whatever has the name it is given: the engine hands it a name it
// made its own first, so a second download leaves the first file alone.
TEST_F(EngineVendorTest, ASecondDownloadLeavesTheFirstFileAlone)
{
    const QString target = m_dir.filePath("hik.mp4");
    for (int round = 0; round < 2; ++round) {
        m_got = Signals{};
        // Before round two the first file is overwritten with known text, so any change made by
        // the second download would show.
        if (round == 1) {
            QFile first(target);
            ASSERT_TRUE(first.open(QIODevice::WriteOnly | QIODevice::Truncate));
            first.write("the first download");
        }
        DOWNLOADPARAM p = request(1, target, 2);
        m_engine.start(&p);
        ASSERT_TRUE(waitFor([&] { return finished() || !m_got.errors.empty(); }));
        EXPECT_TRUE(m_got.errors.empty());
        m_engine.stop();
    }
    // The second download gets hik(1).mp4, and the first file keeps its text.
    EXPECT_EQ(files(), (QStringList{"hik(1).mp4", "hik.mp4"}));
    QFile first(target), second(m_dir.filePath("hik(1).mp4"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
    EXPECT_TRUE(first.readAll() == "the first download");
    EXPECT_TRUE(second.readAll() == m_content);
}

TEST_F(EngineVendorTest, EachFailureGivesTheErrorOnce)
{
    struct Case
    {
        const char* name;
        const char* inject; // call to fail, or null
        int mask;
        bool missingFolder;
    };
    // An injected failure makes the named vendor call fail; mask 1 << 7 asks for channel 8, where
    // the recorder has no file; mask 0 asks for no channel; missingFolder points at a folder that
    // does not exist.
    const Case cases[] = {
        {"failed search", "FindFile_V30", 2, false},
        {"no file found", nullptr, 1 << 7, false},
        {"refused request", "GetFileByName", 2, false},
        {"negative position", "GetDownloadPos", 2, false},
        {"transfer does not start", nullptr, 2, true},
        {"failed log-in", "Login_V30", 2, false},
        {"no channel", nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_got = Signals{};
        if (c.inject)
            m_recorder->injectFailure(c.inject, 7);
        const QString target = c.missingFolder ? m_dir.filePath("none/hik.mp4") : m_dir.filePath("hik.mp4");
        DOWNLOADPARAM p = request(1, target, c.mask);
        m_engine.start(&p);
        ASSERT_TRUE(waitFor([&] { return !m_got.errors.empty() || finished(); }));
        // 300 ms in which a second error or a completion would show up.
        QTest::qWait(300); // nothing more comes
        EXPECT_EQ(m_got.errors.size(), 1u);
        EXPECT_FALSE(finished());
        if (!m_got.errors.empty()) {
            EXPECT_EQ(m_got.errors[0].first, kGeneric);
            EXPECT_TRUE(m_got.errors[0].second);
        }
        m_engine.stop();
        // The name reserved for the vendor layer goes again when the transfer left it empty.
        if (std::string(c.name) != "negative position") {
            EXPECT_EQ(files(), QStringList());
        }
        // Leftovers are deleted so the next case finds the plain name free again.
        for (const QString& name : files())
            QFile::remove(m_dir.filePath(name));
        // Sets the injected call back to normal, so it cannot fail the cases that follow.
        if (c.inject)
            m_recorder->injectFailure(c.inject, 0);
    }
}

// ---- Stop mid-way ---------------------------------------------------------------------------

TEST_F(EngineSimTest, PinetronStopMidWayLeavesWholeFilesAndANewStartWorks)
{
    // Runs once for a ZUX folder (1) and once for an MP4 file (0); the paced scenario sends frames
    // in real time, and toTime 10:24:00 widens the window.
    for (int fileType : {1, 0}) {
        SCOPED_TRACE(fileType);
        m_sim.stop();
        ASSERT_TRUE(startPinetron(R"({"download_frames": 2000, "download_paced": true})"));
        QTemporaryDir dir;
        const QString target = fileType == 1 ? dir.path() : dir.filePath("clip.mp4");
        DOWNLOADPARAM p = request(fileType, target, 1);
        p.toTime = 102400;
        m_got = Signals{};
        m_engine.start(&p);
        ASSERT_TRUE(waitFor([&] {
            return std::count(m_got.states.begin(), m_got.states.end(), 2) > 0;
        }));
        // About 1.5 s of paced frames have arrived before the stop.
        QTest::qWait(1500); // a few dozen frames, paced
        m_engine.stop();
        const std::size_t seen = m_got.order.size();
        QTest::qWait(300);
        EXPECT_EQ(m_got.order.size(), seen) << "nothing follows a stop";
        EXPECT_FALSE(finished());
        // A stop leaves exactly one file, and it must still read back as ZUX or probe as H.264
        // with frames.
        const QStringList names = QDir(dir.path()).entryList(QDir::Files);
        ASSERT_EQ(names.size(), 1);
        if (fileType == 1) {
            zuxtest::File f;
            std::string error;
            EXPECT_TRUE(zuxtest::readFile(dir.filePath(names[0]).toStdString(), &f, &error)) << error;
            EXPECT_GT(f.videoCount[0], 0u);
        } else {
            const Probe pr = probe(dir.filePath(names[0]));
            EXPECT_EQ(pr.codec, "h264");
            EXPECT_GT(pr.frames, 0);
        }
    }
    // The engine is idle again and takes a new download.
    m_sim.stop();
    ASSERT_TRUE(startPinetron(R"({"download_frames": 5})"));
    m_got = Signals{};
    DOWNLOADPARAM p = request(1, m_dir.path(), 1);
    m_engine.start(&p);
    ASSERT_TRUE(waitFor([&] { return finished() || !m_got.errors.empty(); }));
    EXPECT_TRUE(m_got.errors.empty());
}

TEST_F(EngineSimTest, HarloStopMidWay)
{
    // The second block comes 3000 ms late, so the stop falls between the first block and the
    // second.
    ASSERT_TRUE(startHarlo(R"({"copy": {"script": [
        {"status": 1}, {"status": 2}, {"data": 3000}, {"status": 3, "w2": 10},
        {"data": 3000, "delay_ms": 3000}, {"status": 6}]}})"));
    const QString target = m_dir.filePath("clip.qof");
    DOWNLOADPARAM p = request(1, target, 1);
    m_engine.start(&p);
    ASSERT_TRUE(waitFor([&] { return !m_got.positions.empty(); }));
    m_engine.stop();
    const std::size_t seen = m_got.order.size();
    QTest::qWait(300);
    EXPECT_EQ(m_got.order.size(), seen);
    EXPECT_FALSE(finished());
    // Only the first block's 3000 bytes are in the file.
    EXPECT_EQ(QFileInfo(target).size(), 3000);
}

TEST_F(EngineVendorTest, StopMidTransferGivesNoCompletion)
{
    // At a twentieth of the size per second the transfer lasts about 20 s, which leaves time to
    // stop it partway.
    m_recorder->script.downloadBytesPerSecond = m_content.size() / 20; // about 20 s
    DOWNLOADPARAM p = request(1, m_dir.filePath("hik.mp4"), 2);
    m_engine.start(&p);
    ASSERT_TRUE(waitFor([&] { return m_got.positions.size() >= 2; }));
    m_engine.stop();
    const std::size_t seen = m_got.order.size();
    QTest::qWait(400);
    EXPECT_EQ(m_got.order.size(), seen);
    EXPECT_FALSE(finished());
    // None of the positions sent before the stop reached 100.
    for (int pos : m_got.positions)
        EXPECT_LT(pos, 100);
}

} // namespace

namespace {

// Many stops while records arrive at full speed, and an engine destroyed while one runs: for the
// sanitizer builds (nothing may be used after it was freed, nothing raced).
TEST_F(EngineSimTest, StopsDuringFullSpeedDeliveryAndDestructionMidTransfer)
{
    ASSERT_TRUE(startPinetron(R"({"download_frames": 100000})"));
    // ZUX2_DOWNLOAD_STOPS sets the number of rounds when it is positive; otherwise there are 100.
    const int rounds = qEnvironmentVariableIntValue("ZUX2_DOWNLOAD_STOPS") > 0
                           ? qEnvironmentVariableIntValue("ZUX2_DOWNLOAD_STOPS")
                           : 100;
    for (int i = 0; i < rounds; ++i) {
        QTemporaryDir dir;
        // Odd rounds download ZUX into a folder and even rounds MP4 into a file, both with mask 5.
        DOWNLOADPARAM p = request(i % 2, i % 2 ? dir.path() : dir.filePath("clip.mp4"), 5);
        m_got = Signals{};
        m_engine.start(&p);
        // Stop at once on even rounds, after the first records on odd ones.
        if (i % 2) {
            ASSERT_TRUE(waitFor([&] { return !m_got.states.empty() || !m_got.errors.empty(); }));
        }
        m_engine.stop();
        const std::size_t seen = m_got.order.size();
        // One pass of the event loop, after which no signal may arrive that the stop should have
        // dropped.
        QCoreApplication::processEvents();
        EXPECT_EQ(m_got.order.size(), seen);
    }
    // A separate engine for each file type, so that destroying it mid-transfer cannot affect the
    // fixture's engine.
    for (int fileType : {1, 0}) {
        QTemporaryDir dir;
        auto engine = std::make_unique<CDownload>();
        // This reader ignores the id and always gives the fixture's site.
        engine->setSiteReader([this](int, SITE_DB_ITEM* site) {
            *site = m_site;
            return true;
        });
        bool running = false;
        // running only becomes true once state 2 shows that data is flowing, so the reset below
        // falls during the transfer.
        QObject::connect(engine.get(), &CDownload::signalCurrentState,
                         [&](int s) { running = running || s == 2; });
        DOWNLOADPARAM p = request(fileType, fileType ? dir.path() : dir.filePath("clip.mp4"), 5);
        engine->start(&p);
        ASSERT_TRUE(waitFor([&] { return running; }));
        engine.reset(); // mid-transfer
    }
}

} // namespace
