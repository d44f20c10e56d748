// The download engine with fake media sources: records are handed to it directly.
#include "dialogs/config/Download.h"
#include "dialogs/config/DownloadFakes.h"
#include "dialogs/config/ZuxTestReader.h"

#include "app/storage/DBRecords.h"
#include "device/MediaRecords.h"
#include "media/H264Nal.h"
#include "sim/SimulatorProcess.h"
#include "support/MessageLog.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>

namespace {

const QString kGeneric = "An error has occurred. Cannot download.";

// Everything the engine signalled, in order, as text: "pos 40", "state 1", "error <msg> 1".
class Recorder : public QObject
{
public:
    explicit Recorder(CDownload& engine)
    {
        QObject::connect(&engine, &CDownload::signalCurrentPos, this,
                         [this](int p) { events.push_back("pos " + std::to_string(p)); });
        QObject::connect(&engine, &CDownload::signalCurrentState, this,
                         [this](int s) { events.push_back("state " + std::to_string(s)); });
        QObject::connect(&engine, &CDownload::signalDownloadError, this,
                         [this](const QString& m, bool c) {
                             events.push_back("error " + m.toStdString() + (c ? " 1" : " 0"));
                         });
    }
    std::vector<std::string> take()
    {
        QCoreApplication::processEvents();
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    std::vector<std::string> events;
};

std::string err(const QString& text, bool close = true)
{
    return "error " + text.toStdString() + (close ? " 1" : " 0");
}

class DownloadEngineTest : public ::testing::Test
{
protected:
    DownloadEngineTest() : m_recorder(m_engine)
    {
        m_engine.setSiteReader([this](int id, SITE_DB_ITEM* site) {
            if (id != 9)
                return false;
            *site = m_site;
            return true;
        });
        m_engine.setSourceMaker([this](int, INetworkService*) {
            m_source = new CFakeSource;
            ++m_made;
            return m_source;
        });
        m_site.id = 9;
        std::strcpy(m_site.ip, "127.0.0.1");
        std::strcpy(m_site.userid, "admin");
        std::strcpy(m_site.password, "secret");
        std::strcpy(m_site.name, "Shop");
        m_site.port = 9000;
        m_site.totalcamera = 16;
    }
    ~DownloadEngineTest() override { m_engine.stop(); }

    DOWNLOADPARAM request(int fileType, const QString& target)
    {
        DOWNLOADPARAM p;
        p.siteId = 9;
        p.fromDate = 20150304;
        p.fromTime = 102030;
        p.toDate = 20150304;
        p.toTime = 102230; // 120 s
        p.channelMask = 5;
        p.targetPath = target;
        p.fileType = fileType;
        p.splitSize = 0;
        return p;
    }

    void start(int group, int fileType, const QString& target)
    {
        m_site.modelgroup = group;
        DOWNLOADPARAM p = request(fileType, target);
        m_engine.start(&p);
    }

    // A Pinetron MP4 download of channel 1 into clip.mp4, in parts of splitSize bytes.
    void startSplitMp4(std::int64_t splitSize)
    {
        m_site.modelgroup = 1;
        DOWNLOADPARAM p = request(0, m_dir.filePath("clip.mp4"));
        p.channelMask = 1;
        p.splitFile = true;
        p.splitSize = splitSize;
        m_engine.start(&p);
    }

    // A record of the current source.
    DOWNLOADDATA record(int kind, int event)
    {
        DOWNLOADDATA d;
        d.kind = kind;
        d.event = event;
        d.source = m_source;
        return d;
    }

    // A data record stamped with the recorder's date and time.
    DOWNLOADDATA timed(int kind, int time, const unsigned char* bytes, int length, int msec = 0)
    {
        DOWNLOADDATA d = record(kind, DOWNLOADDATA::DOWNLOADEVENT_DATA);
        d.timeValid = 1;
        d.date = 20150304;
        d.time = time;
        d.msec = msec;
        d.data = bytes;
        d.length = length;
        return d;
    }

    // A picture of an MP4 download, whose size the engine reads from the stream.
    DOWNLOADDATA picture(int channel, int time, int msec, const unsigned char* bytes, int length)
    {
        DOWNLOADDATA d = timed(1, time, bytes, length, msec);
        d.channel = channel;
        d.width = -1;
        d.height = -1;
        return d;
    }

    // In a child process under a file-size limit (a full disk): feed, then the end of the
    // download. 0 when the reports are the expected ones (positions left out unless asked for).
    int endInChild(rlim_t limit, const std::function<void()>& feed,
                   const std::vector<std::string>& expected, bool positions)
    {
        return zux2test::runInChild([&] {
            if (!zux2test::limitFileSize(limit))
                return 2;
            feed();
            DOWNLOADDATA end = record(0, DOWNLOADDATA::DOWNLOADEVENT_END);
            m_engine.receiveData(&end);
            std::vector<std::string> events;
            for (const std::string& e : m_recorder.take()) {
                if (positions || e.rfind("pos ", 0) != 0)
                    events.push_back(e);
            }
            for (const std::string& e : events)
                std::fprintf(stderr, "event: %s\n", e.c_str());
            return events == expected ? 0 : 1;
        });
    }

    void control(int code, int event = DOWNLOADDATA::DOWNLOADEVENT_DATA, int word2 = 0,
                 int error = 0)
    {
        DOWNLOADDATA d = record(16, event);
        d.deviceStatus = code;
        d.deviceWord2 = word2;
        d.errorCode = error;
        m_engine.receiveData(&d);
    }

    void data(const QByteArray& bytes)
    {
        DOWNLOADDATA d = record(32, DOWNLOADDATA::DOWNLOADEVENT_DATA);
        d.data = reinterpret_cast<const uchar*>(bytes.constData());
        d.length = bytes.size();
        m_engine.receiveData(&d);
    }

    QByteArray read(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    CDownload m_engine;
    Recorder m_recorder;
    SITE_DB_ITEM m_site;
    CFakeSource* m_source = nullptr;
    int m_made = 0;
    QTemporaryDir m_dir;
};

TEST_F(DownloadEngineTest, RecorderErrorCodesGiveTheirTextsAndCloseTheDialog)
{
    const char* const texts[] = {
        "(System)",       "(File Exist)",   "(Create a file)",  "(Insufficient space)",
        "(Data)",         "(Write)",        "(Inprogress)",     "(No Disk)",
        "(Invalid Disk)", "(Invalid Time)", "(Invalid Request)"};
    for (int code = 1; code <= 11; ++code) {
        start(0, 1, m_dir.filePath("clip.qof"));
        // The error code wins over the event (here: the end), and ends the download.
        control(6, DOWNLOADDATA::DOWNLOADEVENT_END, 0, 0x100 | code);
        control(6, DOWNLOADDATA::DOWNLOADEVENT_END);
        EXPECT_EQ(m_recorder.take(),
                  std::vector<std::string>{err(kGeneric + " " + texts[code - 1])})
            << code;
    }
    start(0, 1, m_dir.filePath("clip.qof"));
    control(6, DOWNLOADDATA::DOWNLOADEVENT_DATA, 0, 12); // not a recorder error
    EXPECT_EQ(m_recorder.take(), std::vector<std::string>{"state 0"}); // the first record
}

TEST_F(DownloadEngineTest, HarloPartsAreNamedInTurnAndNeverOverwritten)
{
    const QString target = m_dir.filePath("clip.qof");
    start(0, 1, target);
    ASSERT_EQ(m_made, 1);
    control(1, DOWNLOADDATA::DOWNLOADEVENT_START);
    control(2);
    data("part0-");
    data("more");
    control(3, DOWNLOADDATA::DOWNLOADEVENT_DATA, 40);
    control(2);
    data("part1");
    control(5);
    control(2); // after a 5: still the next part
    data("part2");
    control(6, DOWNLOADDATA::DOWNLOADEVENT_END);
    EXPECT_EQ(m_recorder.take(),
              (std::vector<std::string>{"state 0", "state 2", "pos 40", "pos 100", "state 1"}));
    EXPECT_EQ(read(target), "part0-more");
    EXPECT_EQ(read(m_dir.filePath("clip_01.qof")), "part1");
    EXPECT_EQ(read(m_dir.filePath("clip_02.qof")), "part2");
    // After its end the source's reports are no errors.
    m_engine.receiveError(9, 5, 1, "closed", 7, m_source->opened.context);
    EXPECT_TRUE(m_recorder.take().empty());
}

// Data before the first part fails: nothing is written, and the download ends there, so the
// part that opens after it is never made and no completion follows.
TEST_F(DownloadEngineTest, HarloDataBeforeTheFirstPartEndsTheDownload)
{
    const QString target = m_dir.filePath("clip.qof");
    start(0, 1, target);
    control(1, DOWNLOADDATA::DOWNLOADEVENT_START);
    data("early");
    control(2);
    data("part0");
    control(5);
    control(6, DOWNLOADDATA::DOWNLOADEVENT_END);
    EXPECT_EQ(m_recorder.take(), (std::vector<std::string>{"state 0", err(kGeneric)}));
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
}

// Each family: the second download leaves the first one's files as they were and writes one set
// of its own, named after one base.
TEST_F(DownloadEngineTest, ASecondDownloadIntoTheSamePlaceTakesTheNextFreeBase)
{
    const std::string cif = zux2test::fixtureBytes("cif_25fps");
    const auto frames = SplitH264Frames(reinterpret_cast<const uint8_t*>(cif.data()), cif.size());
    ASSERT_GE(frames.size(), 3u);
    std::vector<unsigned char> block(1144);
    std::memcpy(block.data(), "PDVR", 4);
    struct Case
    {
        const char* name;
        std::function<void(const QString& folder)> download;
        QStringList first;  // the files of the first download
        QStringList second; // those of the second
    };
    const Case cases[] = {
        {"ZUX",
         [&](const QString& folder) {
             start(1, 1, folder);
             DOWNLOADDATA d = timed(4, 102030, block.data(), 1144);
             m_engine.receiveData(&d);
         },
         {"2015_03_04_10_20_30_0005_0005_0000_0000.zux"},
         {"2015_03_04_10_20_30_0005_0005_0000_0000(1).zux"}},
        {"MP4",
         [&](const QString& folder) {
             start(1, 0, folder + "/clip.mp4");
             for (int i = 0; i < 6; ++i) {
                 // Channels 1 and 3 (mask 5), turn about.
                 DOWNLOADDATA d = picture(i % 2 * 2, 102030, i / 2 * 40,
                                          frames[std::size_t(i / 2)].data(),
                                          static_cast<int>(frames[std::size_t(i / 2)].size()));
                 m_engine.receiveData(&d);
             }
         },
         {"clip_CH01.mp4", "clip_CH03.mp4"},
         {"clip(1)_CH01.mp4", "clip(1)_CH03.mp4"}},
        {"Harlo",
         [&](const QString& folder) {
             start(0, 1, folder + "/clip.qof");
             control(2);
             data("part0");
             control(2);
             data("part1");
         },
         {"clip.qof", "clip_01.qof"},
         {"clip(1).qof", "clip(1)_01.qof"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = m_dir.filePath(c.name);
        ASSERT_TRUE(QDir().mkpath(folder));
        auto files = [&] { return QDir(folder).entryList(QDir::Files, QDir::Name); };
        c.download(folder);
        DOWNLOADDATA end = record(0, DOWNLOADDATA::DOWNLOADEVENT_END);
        m_engine.receiveData(&end);
        m_engine.stop();
        ASSERT_EQ(files(), c.first);
        std::vector<QByteArray> before;
        for (const QString& name : c.first)
            before.push_back(read(folder + "/" + name));

        c.download(folder);
        m_engine.receiveData(&end);
        m_engine.stop();
        QStringList all = c.first + c.second;
        all.sort();
        EXPECT_EQ(files(), all);
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_TRUE(read(folder + "/" + c.first[int(i)]) == before[i]) << i;
        for (int i = 0; i < c.second.size(); ++i)
            EXPECT_EQ(QFileInfo(folder + "/" + c.second[i]).size(),
                      QFileInfo(folder + "/" + c.first[i]).size());
        for (const std::string& e : m_recorder.take())
            EXPECT_EQ(e.rfind("error", 0), std::string::npos) << e;
    }
}

TEST_F(DownloadEngineTest, FailureEventsAndSourceErrorsAreGenericErrors)
{
    const QString target = m_dir.filePath("clip.qof");
    const std::function<void()> failures[] = {
        [&] { control(4, DOWNLOADDATA::DOWNLOADEVENT_FAILED); },
        [&] { control(11, DOWNLOADDATA::DOWNLOADEVENT_FAILED2); },
        [&] { m_engine.receiveError(9, 5, 3, "gone", 7, m_source->opened.context); },
    };
    for (const auto& fail : failures) {
        start(0, 1, target);
        control(2);
        data("part0");
        m_engine.receiveError(9, 5, 3, "someone else", 7, 12345); // not this download's
        fail();
        // The error is the download's outcome: what follows it is not handled.
        control(2);
        data("part1");
        control(4, DOWNLOADDATA::DOWNLOADEVENT_FAILED);
        m_engine.receiveError(9, 5, 3, "gone", 7, m_source->opened.context);
        control(6, DOWNLOADDATA::DOWNLOADEVENT_END);
        EXPECT_EQ(m_recorder.take(), (std::vector<std::string>{"state 0", err(kGeneric)}));
        EXPECT_EQ(read(target), "part0");
        EXPECT_FALSE(QFile::exists(m_dir.filePath("clip_01.qof")));
        m_engine.stop();
        QFile::remove(target);
    }
}

TEST_F(DownloadEngineTest, OpenParametersFollowFamilyAndFileType)
{
    struct Case
    {
        int group, fileType, form, option1;
    };
    const Case cases[] = {{0, 1, 2, 0}, {0, 2, 2, 1}, {0, 0, 3, 0}, {0, 3, 3, 0},
                          {1, 1, 100, 0}, {1, 0, 3, 0}, {1, 2, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.group) + "/" + std::to_string(c.fileType));
        m_site.modelgroup = c.group;
        DOWNLOADPARAM p = request(c.fileType, m_dir.filePath("clip.qof"));
        p.splitFile = true;
        p.splitSize = 1572864; // 1.5 MiB: 1 whole MiB
        m_engine.start(&p);
        ASSERT_TRUE(m_source);
        const OPENSOURCEPARAM& o = m_source->opened;
        EXPECT_EQ(m_source->starts, 1);
        EXPECT_EQ(o.downloadForm, c.form);
        EXPECT_EQ(o.downloadOption1, c.option1);
        EXPECT_EQ(o.downloadOption2, 1);
        EXPECT_EQ(o.sizeLimit, 1u);
        EXPECT_EQ(o.streamMode, STREAMMODE_DOWNLOAD);
        EXPECT_EQ(o.date, 20150304);
        EXPECT_EQ(o.time, 102030);
        EXPECT_EQ(o.endTime, 102230);
        EXPECT_EQ(o.channelMask, 5);
        EXPECT_EQ(o.channelCount, 16);
        EXPECT_EQ(o.host, "127.0.0.1");
        EXPECT_EQ(o.port, 9000);
        EXPECT_EQ(std::string(o.target), m_dir.filePath("clip.qof").toStdString());
        m_engine.stop();
    }
    m_site.modelgroup = 1;
    DOWNLOADPARAM p = request(1, m_dir.path());
    p.splitSize = 4294967296ll;
    m_engine.start(&p);
    EXPECT_EQ(m_source->opened.sizeLimit, 4096u);
    EXPECT_EQ(m_source->opened.downloadOption2, 0);
}

TEST_F(DownloadEngineTest, TargetsTooLongForTheRequestAreNeverCut)
{
    const QString part(50, QChar(0xE4)); // 100 UTF-8 bytes
    const QString longFolder = m_dir.filePath(part + "/" + part + "/" + part);
    // Harlo would send a cut name: refused before anything connects.
    start(0, 1, longFolder + "/clip.qof");
    EXPECT_EQ(m_made, 0);
    EXPECT_EQ(m_recorder.take(), std::vector<std::string>{err(kGeneric)});
    m_engine.stop();

    // Pinetron does not send it: the field stays empty and the engine's files use the full name.
    ASSERT_TRUE(QDir().mkpath(longFolder));
    start(1, 1, longFolder);
    ASSERT_EQ(m_made, 1);
    EXPECT_EQ(m_source->opened.target[0], '\0');
    std::vector<unsigned char> block(1144);
    std::memcpy(block.data(), "PDVR", 4);
    DOWNLOADDATA d = timed(4, 102030, block.data(), 1144);
    m_engine.receiveData(&d);
    m_engine.stop();
    EXPECT_TRUE(QFile::exists(longFolder + "/2015_03_04_10_20_30_0005_0005_0000_0000.zux"));
}

TEST_F(DownloadEngineTest, PinetronProgressStaysWithinBounds)
{
    struct Case
    {
        int toTime;
        int recordTime;
        int pos;
    };
    const Case cases[] = {{102230, 102030, 0},  {102230, 102130, 50}, {102230, 102229, 99},
                          {102230, 102330, 100}, {102230, 101030, 0},  {102030, 102130, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordTime);
        m_site.modelgroup = 1;
        DOWNLOADPARAM p = request(1, m_dir.path());
        p.toTime = c.toTime;
        m_engine.start(&p);
        const unsigned char bytes[] = {1, 2, 3, 4};
        // A record the ZUX1 writer keeps as it is.
        DOWNLOADDATA d = timed(7, c.recordTime, bytes, 4);
        m_engine.receiveData(&d);
        EXPECT_EQ(m_recorder.take(),
                  (std::vector<std::string>{"state 0", "state 2", "pos " + std::to_string(c.pos)}));
        m_engine.stop();
    }
}

TEST_F(DownloadEngineTest, RecordsOfOtherSourcesAndChannelsOutsideTheTableAreIgnored)
{
    start(1, 0, m_dir.filePath("clip.mp4"));
    CFakeSource other;
    DOWNLOADDATA d = record(1, DOWNLOADDATA::DOWNLOADEVENT_END);
    d.source = &other;
    m_engine.receiveData(&d);
    EXPECT_TRUE(m_recorder.take().empty());

    const unsigned char frame[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0, 0, 0};
    for (int channel : {-1, 32, 40}) {
        DOWNLOADDATA v = picture(channel, 102030, 0, frame, sizeof frame);
        m_engine.receiveData(&v);
    }
    m_engine.stop();
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(DownloadEngineTest, Mp4NamesTakeTheChannelBeforeAThreeLetterExtensionOnly)
{
    const std::string stream = zux2test::fixtureBytes("cif_25fps");
    ASSERT_GT(stream.size(), 100u);
    struct Case
    {
        QString target;
        QString file;
    };
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath("v.d")));
    const Case cases[] = {{m_dir.filePath("clip.mp4"), m_dir.filePath("clip_CH03.mp4")},
                          {m_dir.filePath("v.d/a"), m_dir.filePath("v.d/a_CH03")},
                          {m_dir.filePath("noext"), m_dir.filePath("noext_CH03")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        start(1, 0, c.target);
        DOWNLOADDATA d = picture(2, 102030, 0, reinterpret_cast<const uchar*>(stream.data()),
                                 static_cast<int>(stream.size()));
        m_engine.receiveData(&d);
        m_engine.stop();
        EXPECT_TRUE(QFile::exists(c.file));
    }
}

// Frames of an MP4 part as ffprobe reads them: "<width>x<height>" then K or _ per sample.
std::string mp4Frames(const QString& path)
{
    QByteArray size, flags;
    if (zux2test::runProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "stream=width,height", "-of", "csv=p=0:s=x", path},
                             &size) != 0 ||
        zux2test::runProgram("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "packet=flags", "-of", "csv=p=0", path},
                             &flags) != 0)
        return "<unreadable>";
    std::string out = size.trimmed().toStdString() + " ";
    for (const QByteArray& line : flags.split('\n'))
        if (!line.trimmed().isEmpty())
            out += line.startsWith('K') ? 'K' : '_';
    return out;
}

// A name that something takes between the engine's choice and its creation of the file (here:
// just before the engine creates it) is left as it is: the download's whole set moves to the
// next free base, the files it already wrote included, whether it is the first file of the set
// or a later one, a file or a link.
TEST_F(DownloadEngineTest, ANameTakenBetweenChoiceAndCreationMovesTheWholeSet)
{
    const std::string cif = zux2test::fixtureBytes("cif_25fps");
    const auto frames = SplitH264Frames(reinterpret_cast<const uint8_t*>(cif.data()), cif.size());
    ASSERT_GE(frames.size(), 3u);
    std::vector<unsigned char> block(1144);
    std::memcpy(block.data(), "PDVR", 4);
    auto mp4 = [&](const QString& folder) {
        start(1, 0, folder + "/clip.mp4");
        for (int i = 0; i < 6; ++i) {
            // Channel 1's first file is made before channel 3's.
            DOWNLOADDATA d = picture(i < 3 ? 0 : 2, 102030, i % 3 * 40,
                                     frames[std::size_t(i % 3)].data(),
                                     static_cast<int>(frames[std::size_t(i % 3)].size()));
            m_engine.receiveData(&d);
        }
    };
    auto harlo = [&](const QString& folder) {
        start(0, 1, folder + "/clip.qof");
        control(2);
        data("part0");
        control(2);
        data("part1");
    };
    struct Case
    {
        const char* name;
        std::function<void(const QString& folder)> download;
        const char* taken; // the name taken just before the engine creates it
        bool link;         // taken by a link to another file rather than a file
        QStringList files; // the download's files
    };
    const Case cases[] = {
        {"Harlo, first part", harlo, "clip.qof", false, {"clip(1).qof", "clip(1)_01.qof"}},
        {"Harlo, second part", harlo, "clip_01.qof", false, {"clip(1).qof", "clip(1)_01.qof"}},
        {"Harlo, second part, a link", harlo, "clip_01.qof", true,
         {"clip(1).qof", "clip(1)_01.qof"}},
        {"MP4, first file", mp4, "clip_CH01.mp4", false, {"clip(1)_CH01.mp4", "clip(1)_CH03.mp4"}},
        {"MP4, the second channel's file", mp4, "clip_CH03.mp4", true,
         {"clip(1)_CH01.mp4", "clip(1)_CH03.mp4"}},
        {"ZUX",
         [&](const QString& folder) {
             start(1, 1, folder);
             DOWNLOADDATA d = timed(4, 102030, block.data(), 1144);
             m_engine.receiveData(&d);
         },
         "2015_03_04_10_20_30_0005_0005_0000_0000.zux", true,
         {"2015_03_04_10_20_30_0005_0005_0000_0000(1).zux"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = m_dir.filePath(QString::number(&c - cases));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString taken = folder + "/" + c.taken;
        const QString other = m_dir.filePath("other");
        {
            QFile theirs(c.link ? other : taken);
            ASSERT_TRUE(theirs.open(QIODevice::WriteOnly | QIODevice::Truncate));
            theirs.write("theirs");
        }
        const QString kept = folder + "/kept";
        ASSERT_TRUE(QFile::rename(c.link ? other : taken, kept));
        m_engine.setBeforeCreate([&](const QString& path) {
            if (path != taken || QFileInfo::exists(taken) || QFileInfo(taken).isSymLink())
                return;
            if (c.link)
                QFile::link(kept, taken);
            else
                QFile::copy(kept, taken);
        });
        zux2test::CMessageLog log;
        c.download(folder);
        DOWNLOADDATA end = record(0, DOWNLOADDATA::DOWNLOADEVENT_END);
        m_engine.receiveData(&end);
        m_engine.stop();
        m_engine.setBeforeCreate(nullptr);
        for (const std::string& e : m_recorder.take())
            EXPECT_EQ(e.rfind("error", 0), std::string::npos) << e;
        QStringList all = c.files;
        all << c.taken << "kept";
        all.sort();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::System, QDir::Name), all);
        EXPECT_EQ(read(kept), "theirs");
        EXPECT_EQ(QFileInfo(taken).isSymLink(), c.link);
        EXPECT_EQ(read(taken), "theirs");
        if (QString(c.name).startsWith("Harlo")) {
            EXPECT_EQ(read(folder + "/clip(1).qof"), "part0");
            EXPECT_EQ(read(folder + "/clip(1)_01.qof"), "part1");
        }
        for (const QString& name : c.files) {
            if (name.endsWith(".mp4"))
                EXPECT_EQ(mp4Frames(folder + "/" + name), "352x288 K__") << name.toStdString();
        }
        // The log names the base the download went to.
        bool said = false;
        for (const QString& line : log.lines())
            said = said || line.contains(folder + "/" + c.files[0].left(c.files[0].indexOf(')') + 1));
        EXPECT_TRUE(said) << log.lines().join("\n").toStdString();
    }
}

// A change of either side is a new picture size, also one that keeps the area (a turned
// picture).
TEST_F(DownloadEngineTest, APictureChangeStartsTheNextPartAtTheNewSizesKeyFrame)
{
    const std::string cif = zux2test::fixtureBytes("cif_25fps");
    const auto cifFrames = SplitH264Frames(reinterpret_cast<const uint8_t*>(cif.data()), cif.size());
    ASSERT_GE(cifFrames.size(), 35u);
    const struct
    {
        const char* fixture;
        const char* size;
    } cases[] = {{"d1_25fps", "704x480"}, {"cif_turned_25fps", "288x352"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(m_dir.filePath(name));
        const std::string other = zux2test::fixtureBytes(c.fixture);
        const auto otherFrames =
            SplitH264Frames(reinterpret_cast<const uint8_t*>(other.data()), other.size());
        ASSERT_GE(otherFrames.size(), 30u);
        startSplitMp4(64 << 20); // far more than the frames: only the picture change splits
        // The recorder changes size inside the second group of CIF pictures.
        std::vector<const std::vector<uint8_t>*> sent;
        for (std::size_t i = 0; i < 35; ++i)
            sent.push_back(&cifFrames[i]);
        for (std::size_t i = 0; i < 30; ++i)
            sent.push_back(&otherFrames[i]);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            DOWNLOADDATA d =
                picture(0, 102030 + static_cast<int>(i / 25), static_cast<int>(i % 25) * 40,
                        sent[i]->data(), static_cast<int>(sent[i]->size()));
            m_engine.receiveData(&d);
        }
        DOWNLOADDATA end = record(0, DOWNLOADDATA::DOWNLOADEVENT_END);
        m_engine.receiveData(&end);
        m_engine.stop();
        for (const std::string& e : m_recorder.take())
            EXPECT_EQ(e.rfind("error", 0), std::string::npos) << e;
        // Every CIF frame in the first part, every frame of the new size in the next one.
        EXPECT_EQ(mp4Frames(m_dir.filePath("clip_CH01.mp4")),
                  "352x288 K" + std::string(24, '_') + "K" + std::string(9, '_'));
        EXPECT_EQ(mp4Frames(m_dir.filePath("clip_CH01_01.mp4")),
                  std::string(c.size) + " K" + std::string(24, '_') + "K" + std::string(4, '_'));
        EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 2);
    }
}

TEST_F(DownloadEngineTest, AGroupOfPicturesLargerThanAPartGetsAPartOfItsOwn)
{
    // Groups of 25 pictures of about 10 KB; parts of 4000 bytes besides the margin.
    const std::string cif = zux2test::fixtureBytes("cif_25fps");
    const auto frames = SplitH264Frames(reinterpret_cast<const uint8_t*>(cif.data()), cif.size());
    ASSERT_EQ(frames.size(), 50u);
    startSplitMp4(10240 + 4000);
    for (int i = 0; i < 150; ++i) {
        const auto& f = frames[static_cast<std::size_t>(i) % frames.size()];
        DOWNLOADDATA d =
            picture(0, 102030 + i / 25, i % 25 * 40, f.data(), static_cast<int>(f.size()));
        m_engine.receiveData(&d);
    }
    DOWNLOADDATA end = record(0, DOWNLOADDATA::DOWNLOADEVENT_END);
    m_engine.receiveData(&end);
    m_engine.stop();
    for (const std::string& e : m_recorder.take())
        EXPECT_EQ(e.rfind("error", 0), std::string::npos) << e;
    // Every group whole in a part of its own, no frame left out.
    const QStringList names = QDir(m_dir.path()).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(names, (QStringList{"clip_CH01.mp4", "clip_CH01_01.mp4", "clip_CH01_02.mp4",
                                  "clip_CH01_03.mp4", "clip_CH01_04.mp4", "clip_CH01_05.mp4"}));
    for (const QString& name : names)
        EXPECT_EQ(mp4Frames(m_dir.filePath(name)), "352x288 K" + std::string(24, '_'))
            << name.toStdString();
}

// A recorder's error while the first group of pictures is still held back for its part: that
// group begins no part, since nothing is opened after the error.
TEST_F(DownloadEngineTest, AnErrorBeforeTheFirstGroupIsCompleteBeginsNoPart)
{
    const std::string cif = zux2test::fixtureBytes("cif_25fps");
    const auto frames = SplitH264Frames(reinterpret_cast<const uint8_t*>(cif.data()), cif.size());
    ASSERT_EQ(frames.size(), 50u);
    startSplitMp4(1 << 20); // room for many groups
    for (int i = 0; i < 10; ++i) {
        const auto& f = frames[static_cast<std::size_t>(i)];
        DOWNLOADDATA d = picture(0, 102030, i * 40, f.data(), static_cast<int>(f.size()));
        m_engine.receiveData(&d);
    }
    DOWNLOADDATA error = record(0, DOWNLOADDATA::DOWNLOADEVENT_DATA);
    error.errorCode = 0x100 | 6;
    m_engine.receiveData(&error);
    EXPECT_EQ(m_recorder.take(),
              (std::vector<std::string>{"state 0", "state 2", "pos 0",
                                        err(kGeneric + " (Write)")}));
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
    m_engine.stop();
    EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(DownloadEngineTest, AnMp4PartThatCannotBeMadeIsAnErrorOnce)
{
    const std::string cif = zux2test::fixtureBytes("cif_25fps");
    const auto frames = SplitH264Frames(reinterpret_cast<const uint8_t*>(cif.data()), cif.size());
    ASSERT_GE(frames.size(), 30u);
    start(1, 0, m_dir.filePath("absent/clip.mp4"));
    for (std::size_t i = 0; i < 30; ++i) {
        DOWNLOADDATA d = picture(0, 102030, static_cast<int>(i) * 40, frames[i].data(),
                                 static_cast<int>(frames[i].size()));
        m_engine.receiveData(&d);
    }
    int errors = 0;
    for (const std::string& e : m_recorder.take())
        errors += e == err(kGeneric) ? 1 : 0;
    EXPECT_EQ(errors, 1);
    m_engine.stop();
}

TEST_F(DownloadEngineTest, AZuxFileWhoseLastBytesCannotBeWrittenEndsInAnErrorNotCompletion)
{
    // Ten frames of 4000 bytes stay in the writer's memory until the end; under a file-size
    // limit (a full disk, in a child process) the end cannot write them all. A file left
    // without a frame is removed.
    const struct
    {
        const char* name;
        rlim_t limit;
        std::vector<std::string> events;
        std::uint32_t indexOffset; // 0: no file is left
    } cases[] = {
        {"room enough",
         RLIM_INFINITY,
         {"state 0", "state 2", "pos 0", "pos 100", "state 1"},
         40020},
        {"no room for the last frames",
         20000,
         {"state 0", "state 2", "pos 0", err(kGeneric)},
         16020},
        {"no room for the first frame", 3000, {"state 0", "state 2", "pos 0", err(kGeneric)}, 0}};
    const QString file = m_dir.filePath("2015_03_04_10_20_30_0005_0005_0000_0000.zux");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file);
        const int status = endInChild(
            c.limit,
            [&] {
                start(1, 1, m_dir.path());
                // A video frame of type 0: a 56-byte header that gives its payload's length,
                // then the payload.
                std::vector<unsigned char> header(56, 0);
                header[52] = 3944 & 0xFF;
                header[53] = 3944 >> 8;
                const std::vector<unsigned char> payload(3944, 7);
                for (int i = 0; i < 10; ++i) {
                    DOWNLOADDATA h = timed(9, 102030, header.data(), 56);
                    m_engine.receiveData(&h);
                    DOWNLOADDATA d = timed(1, 102030, payload.data(), 3944);
                    m_engine.receiveData(&d);
                }
            },
            c.events, true);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        if (!c.indexOffset) {
            EXPECT_TRUE(QDir(m_dir.path()).entryList(QDir::Files).isEmpty());
            continue;
        }
        zuxtest::File f;
        std::string error;
        ASSERT_TRUE(zuxtest::readFile(file.toStdString(), &f, &error)) << error;
        EXPECT_EQ(f.indexOffset, c.indexOffset); // the index follows the last whole record
    }
}

TEST_F(DownloadEngineTest, AnMp4FileThatCannotBeWrittenWholeEndsInAnErrorNotCompletion)
{
    // 1080p pictures, repeated; under a file-size limit (a full disk, in a child process) the
    // writes fail either while frames still come (a buffer's worth past the limit) or only when
    // the file is finished at the end. With a split, no part is begun after the failure (the
    // limit is per file: a later part would have room).
    const std::string hd = zux2test::fixtureBytes("hd1080_25fps");
    const auto frames = SplitH264Frames(reinterpret_cast<const uint8_t*>(hd.data()), hd.size());
    ASSERT_GE(frames.size(), 25u);
    // The states and errors; the positions follow the frames' times.
    const std::vector<std::string> complete = {"state 0", "state 2", "state 1"};
    const std::vector<std::string> failed = {"state 0", "state 2", err(kGeneric)};
    const struct
    {
        const char* name;
        int repeats; // of the fixture
        rlim_t limit;
        const std::vector<std::string>& events;
        std::int64_t splitSize;
    } cases[] = {{"room enough", 8, RLIM_INFINITY, complete, 0},
                 {"the disk fills while frames come", 8, 200000, failed, 0},
                 {"the disk fills at the end", 2, 200000, failed, 0},
                 {"the disk fills in the first part", 8, 200000, failed, 10240 + 600000}};
    const QString file = m_dir.filePath("clip_CH01.mp4");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& name : QDir(m_dir.path()).entryList(QDir::Files))
            QFile::remove(m_dir.filePath(name));
        const int status = endInChild(
            c.limit,
            [&] {
                m_site.modelgroup = 1;
                DOWNLOADPARAM p = request(0, m_dir.filePath("clip.mp4"));
                p.splitFile = c.splitSize > 0;
                p.splitSize = c.splitSize;
                m_engine.start(&p);
                int n = 0;
                for (int r = 0; r < c.repeats; ++r) {
                    for (const auto& f : frames) {
                        DOWNLOADDATA d = picture(0, 102030 + n / 25, n % 25 * 40, f.data(),
                                                 static_cast<int>(f.size()));
                        m_engine.receiveData(&d);
                        ++n;
                    }
                }
            },
            c.events, false);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // Also what a full disk left plays, from a key frame.
        EXPECT_EQ(mp4Frames(file).substr(0, 11), "1920x1080 K");
        if (c.limit != RLIM_INFINITY) {
            EXPECT_LE(QFileInfo(file).size(), static_cast<qint64>(c.limit));
            EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"clip_CH01.mp4"});
        }
    }
}

// Four channels' groups of pictures held back for their parts when the disk fills (a file-size
// limit, in a child process): the first channel's first key picture alone does not fit, the
// others' groups do in part. The download ends in its one error; the first channel leaves no
// file and the log names it, the others leave files that play from a key picture.
TEST_F(DownloadEngineTest, AChannelWhoseFirstGroupFindsTheDiskFullLeavesNoFile)
{
    const std::string hd = zux2test::fixtureBytes("hd1080_25fps");
    const std::string cif = zux2test::fixtureBytes("cif_25fps");
    const auto hdFrames = SplitH264Frames(reinterpret_cast<const uint8_t*>(hd.data()), hd.size());
    const auto cifFrames =
        SplitH264Frames(reinterpret_cast<const uint8_t*>(cif.data()), cif.size());
    ASSERT_GE(hdFrames.size(), 25u);
    ASSERT_EQ(cifFrames.size(), 50u);
    const rlim_t limit = 12000;
    ASSERT_GT(hdFrames[0].size(), limit);
    const QString first = m_dir.filePath("clip_CH01.mp4");
    const int status = zux2test::runInChild([&] {
        if (!zux2test::limitFileSize(limit))
            return 2;
        zux2test::CMessageLog log;
        m_site.modelgroup = 1;
        DOWNLOADPARAM p = request(0, m_dir.filePath("clip.mp4"));
        p.channelMask = 0xF;
        p.splitFile = true;
        p.splitSize = 1 << 20; // room for many groups: each is held until the next begins
        m_engine.start(&p);
        for (int i = 0; i < 50; ++i) {
            for (int c = 0; c < 4; ++c) {
                if (c == 0 && i >= 25)
                    continue; // its first group stays held: no key picture follows it
                const auto& f = c == 0 ? hdFrames[static_cast<std::size_t>(i)]
                                       : cifFrames[static_cast<std::size_t>(i)];
                DOWNLOADDATA d =
                    picture(c, 102030 + i / 25, i % 25 * 40, f.data(), static_cast<int>(f.size()));
                m_engine.receiveData(&d);
            }
        }
        DOWNLOADDATA end = record(0, DOWNLOADDATA::DOWNLOADEVENT_END);
        m_engine.receiveData(&end);
        std::vector<std::string> events;
        for (const std::string& e : m_recorder.take()) {
            std::fprintf(stderr, "event: %s\n", e.c_str());
            if (e.rfind("pos ", 0) != 0)
                events.push_back(e);
        }
        if (events != std::vector<std::string>{"state 0", "state 2", err(kGeneric)})
            return 3;
        const QString line = "MP4 export: " + first +
                             " could not be written whole, holds no picture and was removed";
        return log.count(line) == 1 ? 0 : 4;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files),
              (QStringList{"clip_CH02.mp4", "clip_CH03.mp4", "clip_CH04.mp4"}));
    for (const char* name : {"clip_CH02.mp4", "clip_CH03.mp4", "clip_CH04.mp4"}) {
        const QString file = m_dir.filePath(name);
        EXPECT_EQ(mp4Frames(file).substr(0, 10), "352x288 K_") << name;
        EXPECT_LE(QFileInfo(file).size(), static_cast<qint64>(limit)) << name;
    }
}

TEST_F(DownloadEngineTest, NothingFollowsAStop)
{
    start(0, 1, m_dir.filePath("clip.qof"));
    control(1, DOWNLOADDATA::DOWNLOADEVENT_START);
    control(3, DOWNLOADDATA::DOWNLOADEVENT_DATA, 70);
    control(6, DOWNLOADDATA::DOWNLOADEVENT_END);
    m_engine.stop(); // before the queued reports reached the receivers
    EXPECT_TRUE(m_recorder.take().empty());
    // A new start works.
    start(0, 1, m_dir.filePath("clip.qof"));
    control(1, DOWNLOADDATA::DOWNLOADEVENT_START);
    EXPECT_EQ(m_recorder.take(), std::vector<std::string>{"state 0"});
}

int threadCount()
{
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

TEST_F(DownloadEngineTest, TvtSitesStartNothingAndAnIdleEngineHasNoThread)
{
    const int before = threadCount();
    {
        CDownload idle;
        EXPECT_EQ(threadCount(), before);
    }
    start(3, 1, m_dir.filePath("clip.qof"));
    EXPECT_EQ(threadCount(), before);
    EXPECT_EQ(m_made, 0);
    EXPECT_TRUE(m_recorder.take().empty());
    start(7, 1, m_dir.filePath("clip.qof"));
    EXPECT_EQ(m_made, 0);
    EXPECT_TRUE(m_recorder.take().empty());
}

TEST_F(DownloadEngineTest, AMissingSiteIsAnError)
{
    DOWNLOADPARAM p = request(1, m_dir.path());
    p.siteId = 1234;
    m_engine.start(&p);
    EXPECT_EQ(m_recorder.take(), std::vector<std::string>{err(kGeneric)});
}

} // namespace
