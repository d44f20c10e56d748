// The writers fed straight from the real media sources in download mode, against the simulated
// recorders: each record goes to writeData and then writeDuration, as the engine does.
#include "dialogs/config/HarloDownload.h"
#include "dialogs/config/PinetronDownload.h"
#include "dialogs/config/ZuxTestReader.h"

#include "device/IMediaSource.h"
#include "device/MediaSource_Harlo.h"
#include "device/MediaSource_Pinetron.h"
#include "device/NetworkService.h"
#include "sim/SimulatorProcess.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

using zux2test::CSimulatorProcess;

namespace {

// Upper bound for a download to end; once it passes, waitEnd returns false and the assertion fails
// instead of the test hanging.
constexpr auto kWait = std::chrono::seconds(120);

QJsonObject json(const char* text)
{
    // Text that does not parse as a JSON object gives an empty object here, so the simulator then
    // gets no settings.
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Seconds of a yyyymmdd / hhmmss pair on the recorder's clock (as UTC).
std::int64_t seconds(int date, int time)
{
    // The fields are zeroed first and timegm reads them as UTC, so TZ has no effect. For example,
    // 20150304 / 102030 gives tm_year 115, tm_mon 2, tm_mday 4 and 10:20:30.
    std::tm t{};
    t.tm_year = date / 10000 - 1900;
    t.tm_mon = date / 100 % 100 - 1;
    t.tm_mday = date % 100;
    t.tm_hour = time / 10000;
    t.tm_min = time / 100 % 100;
    t.tm_sec = time % 100;
    return timegm(&t);
}

// Collects what the writer reports and when the download ends.
struct Sink
{
    // Only ended is guarded by the lock and signalled, so waitEnd sees end() from whichever thread
    // runs the callback; failures and start are touched only inside the callback.
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false;
    int failures = 0;
    std::int64_t start = -1;

    bool waitEnd()
    {
        std::unique_lock<std::mutex> g(lock);
        // The predicate guards against spurious wakeups and an end() that comes before the wait;
        // the result is false only when kWait passes without an end.
        return changed.wait_for(g, kWait, [&] { return ended; });
    }
    void end()
    {
        std::lock_guard<std::mutex> g(lock);
        ended = true;
        changed.notify_all();
    }
};

class DownloadWriterSimTest : public ::testing::Test
{
protected:
    // The sources are built on m_service, so a service that fails to start stops the test here.
    void SetUp() override { ASSERT_TRUE(m_service.Start()); }
    void TearDown() override
    {
        // The source is stopped and closed before the service it was built on is stopped and
        // joined.
        if (m_source) {
            m_source->Stop();
            m_source->Close();
            m_source.reset();
        }
        m_service.Stop();
        m_service.Join();
    }

    // A one-minute download window (10:20:30 to 10:21:30 on 2015-03-04) shared by both tests; each
    // test adds its channel mask, form and callback.
    OPENSOURCEPARAM params(const CSimulatorProcess& sim)
    {
        OPENSOURCEPARAM p;
        p.host = "127.0.0.1";
        p.port = sim.port();
        p.user = "admin";
        p.password = "1234";
        p.siteId = 3;
        p.streamMode = STREAMMODE_DOWNLOAD;
        p.date = 20150304;
        p.time = 102030;
        p.endDate = 20150304;
        p.endTime = 102130;
        p.channelCount = 4;
        return p;
    }

    CNetworkService m_service;
    std::unique_ptr<IMediaSource> m_source;
    QTemporaryDir m_dir;
};

TEST_F(DownloadWriterSimTest, PinetronDownloadBecomesAZuxFileTheReaderAndFfmpegAccept)
{
    const int frames = 12;
    CSimulatorProcess sim;
    // The simulator sends 12 download frames with audio and cycles through the listed video and
    // audio frame types; --exit-with-stdin is passed as an extra program argument.
    ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(),
                          json(R"({"download_frames": 12, "download_audio": true,
                                   "download_video_types": [0, 2, 2, 1],
                                   "download_audio_types": [3, 0]})"),
                          zux2test::fixturePath("cif_25fps"), QStringList{"--exit-with-stdin"}))
        << sim.error().toStdString();

    const QString file = m_dir.filePath("p.zux");
    CPinetronDownload writer;
    ASSERT_TRUE(writer.open(file));
    Sink sink;
    OPENSOURCEPARAM p = params(sim);
    // Bits 0 and 1 ask for channels 0 and 1.
    p.channelMask = 0x3;
    p.downloadForm = 100;
    // Mirrors the engine: every data record goes to writeData, then writeDuration gets the whole
    // seconds since the first data record. The end event releases waitEnd; other events are
    // ignored.
    p.downloadCallback = [&](DOWNLOADDATA* d) {
        if (d->event == DOWNLOADDATA::DOWNLOADEVENT_END) {
            sink.end();
            return;
        }
        if (d->event != DOWNLOADDATA::DOWNLOADEVENT_DATA)
            return;
        // For example, a first record at 10:20:30 and a later one at 10:20:32 give a duration of
        // 2.
        const std::int64_t t = seconds(d->date, d->time);
        if (sink.start < 0)
            sink.start = t;
        if (writer.writeData(d->data, d->length, d->channel, d->kind) < 0)
            ++sink.failures;
        writer.writeDuration(static_cast<int>(t - sink.start));
    };
    auto* source = new MediaSource_Pinetron(MediaSource_Pinetron::MODE_STREAM, &m_service);
    m_source.reset(source);
    ASSERT_TRUE(source->Open(&p));
    ASSERT_TRUE(source->Start());
    ASSERT_TRUE(sink.waitEnd());
    source->Stop();
    writer.close();
    EXPECT_EQ(sink.failures, 0);

    // What the simulator says it sent.
    std::map<int, std::uint32_t> video;
    std::uint32_t audio = 0;
    std::size_t indexed = 0;
    // Counts what the simulator logged as sent. Index entries are expected for video of types 0
    // and 1 and audio of type 3, the same rule the writer applies to the records it writes.
    for (const QJsonObject& line : sim.log()) {
        if (line["kind"].toString() != "sent")
            continue;
        const int type = line["type"].toInt();
        if (line["what"].toString() == "video") {
            ++video[line["channel"].toInt()];
            indexed += type <= 1 ? 1 : 0;
        } else if (line["what"].toString() == "audio") {
            ++audio;
            indexed += type == 3 ? 1 : 0;
        }
    }
    ASSERT_EQ(video[0], static_cast<std::uint32_t>(frames));

    zuxtest::File f;
    std::string error;
    ASSERT_TRUE(zuxtest::readFile(file.toStdString(), &f, &error)) << error;
    // The header is 20 bytes and the device block 1144, so the first frame starts at 1164.
    EXPECT_EQ(f.blockOffset, 20u);
    EXPECT_EQ(f.firstFrameOffset, 20u + 1144u);
    EXPECT_EQ(f.videoCount[0], video[0]);
    EXPECT_EQ(f.videoCount[1], video[1]);
    EXPECT_EQ(f.audioCount, audio);
    // Two audio frames are expected for each video frame.
    EXPECT_EQ(audio, 2u * frames);
    EXPECT_EQ(f.totalCount, video[0] + video[1] + audio);
    EXPECT_EQ(f.entries.size(), indexed);

    std::string annexB;
    // Channel 0's video is pulled out as an H.264 elementary stream, so ffprobe can check the CIF
    // size 352x288 and count 12 decoded frames.
    ASSERT_TRUE(zuxtest::extractVideo(file.toStdString(), 0, &annexB, &error)) << error;
    const QString h264 = m_dir.filePath("ch1.h264");
    {
        QFile out(h264);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(annexB.data(), static_cast<qint64>(annexB.size()));
    }
    QByteArray probe;
    ASSERT_EQ(zux2test::runProgram("ffprobe",
                                   {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                    "-show_entries", "stream=width,height,nb_read_frames", "-of",
                                    "csv=p=0", h264},
                                   &probe),
              0);
    EXPECT_EQ(probe.trimmed().toStdString(), "352,288," + std::to_string(frames));
    QByteArray decodeErrors;
    // Run through sh so that ffmpeg's stderr lands in the captured output; the file path becomes
    // $0. Any error text fails the check below.
    ASSERT_EQ(zux2test::runProgram("sh", {"-c", "ffmpeg -v error -i \"$0\" -f null - 2>&1", h264},
                                   &decodeErrors),
              0);
    EXPECT_TRUE(decodeErrors.trimmed().isEmpty()) << decodeErrors.toStdString();
}

TEST_F(DownloadWriterSimTest, HarloCopyBecomesTheSimulatorsBlocks)
{
    CSimulatorProcess sim;
    // The simulator serves a copy of 5 blocks of 3000 bytes each.
    ASSERT_TRUE(sim.start(CSimulatorProcess::harloScript(),
                          json(R"({"copy": {"blocks": 5, "block_size": 3000}})"),
                          zux2test::fixturePath("cif_25fps")))
        << sim.error().toStdString();
    const QString earlier = m_dir.filePath("copy.qof");
    {
        QFile old(earlier);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'z')); // an earlier file of that name is left alone
    }
    CHarloDownload writer;
    // The writer refuses a name that already exists, so the download goes to a new name.
    ASSERT_FALSE(writer.open(earlier));
    const QString file = m_dir.filePath("copy(1).qof");
    ASSERT_TRUE(writer.open(file));
    Sink sink;
    OPENSOURCEPARAM p = params(sim);
    p.channelMask = 0x1;
    p.downloadForm = 3;
    p.downloadCallback = [&](DOWNLOADDATA* d) {
        if (d->event == DOWNLOADDATA::DOWNLOADEVENT_END) {
            sink.end();
            return;
        }
        // Only kind 32 records are passed to the writer; the Harlo writer appends them as raw
        // bytes.
        if (d->kind == 32 && writer.writeData(d->data, d->length, d->channel, d->kind) < 0)
            ++sink.failures;
    };
    auto* source = new MediaSource_Harlo(MediaSource_Harlo::MODE_COPY, &m_service);
    m_source.reset(source);
    ASSERT_TRUE(source->Open(&p));
    ASSERT_TRUE(source->Start());
    ASSERT_TRUE(sink.waitEnd());
    source->Stop();
    writer.close();
    EXPECT_EQ(sink.failures, 0);

    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray got = in.readAll();
    int at = 0;
    int blocks = 0;
    // The file must be the logged copy blocks joined in order: each slice's SHA-256 is compared
    // with the one the simulator logged for that block.
    for (const QJsonObject& line : sim.log()) {
        if (line["kind"].toString() != "sent" || line["what"].toString() != "copy_block")
            continue;
        const int length = line["length"].toInt();
        ASSERT_LE(at + length, got.size());
        EXPECT_EQ(QCryptographicHash::hash(got.mid(at, length), QCryptographicHash::Sha256)
                      .toHex()
                      .toStdString(),
                  line["sha256"].toString().toStdString())
            << "block " << line["block"].toInt();
        at += length;
        ++blocks;
    }
    EXPECT_EQ(blocks, 5);
    // No bytes follow the last block.
    EXPECT_EQ(at, got.size());
    QFile old(earlier);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    // The refused open left the existing file byte for byte as it was.
    EXPECT_TRUE(old.readAll() == QByteArray(100000, 'z'));
}

} // namespace
