// The Zubra site end to end: the real device access library against the simulated Zubra recorder
// on 127.0.0.1, with the site's channel decoders drawing into cells of the screen manager
// offscreen. Live pictures and played audio are held against ffmpeg's decode of the streamed
// fixtures, playback positions and rates, stream masks and watch requests against the simulator's
// request log.

#include "SiteTestSupport.h"
#include "ZubraTestKit.h"

#include "media/ImageRenderWindow.h"
#include "media/MediaFixtures.h"
#include "media/RenderThread.h"
#include "media/Screen.h"
#include "media/ScreenManager.h"
#include "pelvar/SimLog.h"
#include "pelvar/ZubraSim.h"
#include "sim/SimulatorProcess.h"
#include "sites/ZubraSite.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace zubratest;
using sitetest::OWNER;
using sitetest::waitUntil;
using zux2test::CSimRequest;

namespace {

// The program sets the library up once, when its main window is built; without it no codec object
// can be made and the library's audio thread ends at the first unit.
class CLibrarySetup : public ::testing::Environment
{
public:
    // gtest calls SetUp once, before the first test of the program runs, so every test below finds
    // the library set up.
    void SetUp() override { pelvar_init(); }
};

// Registering at namespace scope runs the call during static initialisation, before main starts
// the tests. gtest takes ownership of the environment, and the constant only exists to hold the
// result.
const ::testing::Environment* const kLibrarySetup =
    ::testing::AddGlobalTestEnvironment(new CLibrarySetup);

// The date in YYYYMMDD form that Param opens with; it is also the first recorded date in
// recordings().
constexpr int kDay = 20261214;

// Builds only the "device" member, not a whole JSON object, so callers wrap it in braces. The
// extra members go inside the device object, before its closing brace: device(2, "\"audio\": 1")
// ends in `"rights": 31}], "audio": 1}`.
std::string device(int channels, const std::string& extra = "")
{
    std::string s =
        R"("device": {"protocol": "5aa5", "num_cam": )" + std::to_string(channels) +
        R"(, "sensors": 4, "users": [{"id": "admin", "password": "1234", "rights": 31}])";
    if (!extra.empty())
        s += ", " + extra;
    return s + "}";
}

// Gives the fixture path as a std::string so it can be spliced into the simulator's JSON.
std::string fixture(const char* name)
{
    return zux2test::fixturePath(name).toStdString();
}

// Parses every line of the simulator's request log and keeps only the requests with the given
// command code.
std::vector<CSimRequest> requestsOf(const zux2test::CZubraSim& sim, int command)
{
    return zux2test::simRequestsOf(zux2test::simRequests(sim.log()), command);
}

// The owner's part: the cells, the callbacks and, for the site, Init, screen and cells, Open.
struct OWNERSIDE
{
    // The cell records that Start binds, one per channel, along with the lock the site is handed
    // for them.
    sitetest::CELLTABLE cells;
    OWNER owner;
    std::mutex rowLock;
    std::vector<EVENTDATA> rows;
    std::vector<int> rowStates;
    std::vector<EVENTDATA> events;

    // By default the search window covers the whole day, from 0 to 235959. Rows and events are
    // copied inside the function passed to owner.add, and the tests read them while holding
    // owner.lock.
    OPENSITEPARAM Param(int port, int mode, std::uint32_t mask, int channels)
    {
        OPENSITEPARAM p = sitetest::SimSiteParam(port, 12, "Depot", channels, mask, mode, &owner);
        p.date = kDay;
        p.time = 0;
        p.endTime = 235959;
        p.onLogRow = [this](EVENTDATA* row, int state) {
            owner.add([&] {
                rows.push_back(*row);
                rowStates.push_back(state);
            });
        };
        p.onEvent = [this](EVENTDATA* e) { owner.add([&] { events.push_back(*e); }); };
        return p;
    }
    // The owner's order of calls is Init, screen manager, cell list, then one cell per channel
    // (cell c shows channel c), and Open last.
    void Start(CMZubraSite& site, IScreenManager* screen, OPENSITEPARAM& p, int channels)
    {
        site.Init(nullptr);
        site.SetScreenManager(screen);
        site.SetScreenList(&cells.list, &cells.lock);
        for (int c = 0; c < channels; ++c)
            cells.Show(c, &site, c, "CH", "Depot");
        site.Open(&p);
    }
    // Treats "no longer disconnected" as logged in, and gives up after 30 s.
    bool WaitLoggedIn(CMZubraSite& site)
    {
        return waitUntil([&] { return !site.IsDisconnected(); }, 30s);
    }
};

// The best PSNR of a picture against every picture of the reference.
double bestPsnr(const std::vector<unsigned char>& picture, const QByteArray& reference,
                size_t pictureSize)
{
    // The picture's frame within the clip is not known, so it is compared with every reference
    // frame and the best score is kept. If the reference is shorter than one picture the result
    // stays 0, and a partial trailing frame is dropped by the integer division.
    double best = 0;
    const size_t count = size_t(reference.size()) / pictureSize;
    for (size_t i = 0; i < count; ++i)
        best =
            std::max(best, zux2test::psnr(picture.data(),
                                          reinterpret_cast<const uint8_t*>(reference.constData()) +
                                              i * pictureSize,
                                          pictureSize));
    return best;
}

// ---- live --------------------------------------------------------------------------------------

struct LIVECASE
{
    const char* model;
    // Selects which of the two expected 0x0303 layouts the stream-request check accepts.
    bool variant; // the model that wants its main streams in the third mask
};

class ZubraLive : public ::testing::TestWithParam<LIVECASE>
{
};

TEST_P(ZubraLive, ChannelsPlayIntoTheirCells)
{
    if (!zux2test::haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    const LIVECASE c = GetParam();
    const QString clip = zux2test::fixturePath("d1_25fps");
    // ffmpeg's decode of the whole clip as BGRA, with every frame back to back at 704x480.
    const QByteArray reference = zux2test::ffmpegBgra(clip, 704, 480);
    // 704 x 480 pixels x 4 bytes = 1,351,680 bytes per picture; this is also the stride bestPsnr
    // uses to walk the reference.
    const size_t pictureSize = 704u * 480u * 4u;
    ASSERT_GT(reference.size(), 0);

    // Builds a four-channel recorder whose model string is the case's model, streaming the
    // d1_25fps fixture live.
    zux2test::CZubraSim sim("{" + device(4, std::string(R"("model": ")") + c.model + "\"") +
                            R"(, "live": {"fixture": ")" + fixture("d1_25fps") + R"("}})");
    ASSERT_TRUE(sim.ok());

    // Draws offscreen into a 1280x720 image window. The render thread owns the screen manager
    // whose cells the site's decoders draw into.
    CImageRenderWindow window(1280, 720);
    CRenderThread render;
    render.setWindow(&window);
    ASSERT_TRUE(render.init(0, false, nullptr, CRenderThread::KIND_DRAWING, 1));
    ASSERT_TRUE(render.loadResources(0, 0, 4));
    render.resize(&window, 1280, 720);
    render.showStatistics(true);
    render.startRender();
    render.start();
    // The site needs the concrete CScreenManager so that Cell() can read pictures back out.
    auto* manager = dynamic_cast<CScreenManager*>(render.screenManager());
    ASSERT_NE(manager, nullptr);

    OWNERSIDE side;
    auto site = std::make_unique<CMZubraSite>();
    std::mutex itemLock;
    std::vector<CVideoDecodeItem*> items(4, nullptr);
    // Keeps a pointer to each channel's decode item so the test can read its statistics later. The
    // lock is there because items are filled by whichever thread asks for them; the channel must
    // be below 4, the size of items.
    site->SetDecodeItemFactory([&](int channel) {
        auto item = std::make_unique<CVideoDecodeItem>(channel);
        std::lock_guard<std::mutex> guard(itemLock);
        items[size_t(channel)] = item.get();
        return item;
    });
    // Mask 0xF opens channels 0 to 3.
    OPENSITEPARAM p = side.Param(sim.port(), SITEMODE_LIVE, 0xF, 4);
    // Channels 0 and 2 take stream 1 and channels 1 and 3 take stream 2. This gives the main mask
    // 0x5 (bits 0 and 2) and the sub mask 0xA (bits 1 and 3) that the request check below expects.
    const unsigned char streams[4] = {1, 2, 1, 2};
    std::memcpy(p.streamTable, streams, 4);
    side.Start(*site, manager, p, 4);

    // Every bound cell shows a picture of the clip: ffmpeg's decode of one of its frames.
    const auto opened = std::chrono::steady_clock::now();
    // Each cell may take up to 60 s for its first picture, so on a slow machine the loop can run
    // for several minutes.
    for (int cell = 0; cell < 4; ++cell) {
        SCOPED_TRACE(cell);
        std::shared_ptr<CScreen> screen = manager->Cell(cell);
        ASSERT_TRUE(screen);
        std::vector<unsigned char> picture;
        int width = 0, height = 0, date = 0, time = 0;
        ASSERT_TRUE(waitUntil(
            [&] { return screen->GetPicture(&picture, &width, &height, &date, &time); }, 60s))
            << "no picture in the cell";
        ASSERT_EQ(width, 704);
        ASSERT_EQ(height, 480);
        ASSERT_EQ(picture.size(), pictureSize);
        // 40 dB against the closest decoded frame; SCOPED_TRACE names the cell that fails.
        EXPECT_GE(bestPsnr(picture, reference, pictureSize), 40.0);
    }
    std::cout << "pictures in every cell "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - opened)
                     .count()
              << " ms after Open" << std::endl;

    // Pictures per second of the 25 fps stream, with a second's worth of slack either way for a
    // busy machine.
    site->ResetStatistics();
    // Four seconds of frames after the reset, so the reading is an average over that window rather
    // than over startup.
    std::this_thread::sleep_for(4s);
    for (int channel = 0; channel < 4; ++channel) {
        float fps = 0, bitrate = 0;
        {
            std::lock_guard<std::mutex> guard(itemLock);
            ASSERT_NE(items[size_t(channel)], nullptr);
            items[size_t(channel)]->GetStatistics(&fps, &bitrate);
        }
        std::cout << "channel " << channel << ": " << fps << " pictures/s" << std::endl;
        // 25 fps give or take 5, which is the second of slack mentioned above.
        EXPECT_GE(fps, 20.0f) << channel;
        EXPECT_LE(fps, 30.0f) << channel;
    }

    // The stream request from the stream table: main 0x5, sub 0xA.
    const auto shows = requestsOf(sim, 0x0303);
    // Fields of the request are read big-endian at byte offsets: 0 must be 2, 8 holds the sub
    // mask, and 4 and 12 hold the main mask and the third mask. For the variant model the main
    // mask moves to offset 12 and offset 4 is 0; otherwise it is the reverse.
    const bool asked = std::any_of(shows.begin(), shows.end(), [&](const CSimRequest& r) {
        return r.be32(0) == 2 &&
               (c.variant ? r.be32(4) == 0 && r.be32(12) == 0x5
                          : r.be32(4) == 0x5 && r.be32(12) == 0) &&
               r.be32(8) == 0xA;
    });
    EXPECT_TRUE(asked) << "no 0x0303 (2, M, S, ...) from the stream table";
    // The site reports 1 for the variant model and -1 for the other.
    EXPECT_EQ(site->ModelVariant(), c.variant ? 1 : -1);

    // Ended while frames flow: no callback runs into the site afterwards.
    site->EndRead();
    site->Destroy();
    site.reset();
    render.stop();
    ASSERT_TRUE(render.wait(15000));
    render.destroyScreenManager();
}

// One model of each layout, so both branches of the request check are exercised.
INSTANTIATE_TEST_SUITE_P(Models, ZubraLive,
                         ::testing::Values(LIVECASE{"ZR-0800", false},
                                           LIVECASE{"alder-hd(u) dvr", true}));

TEST(ZubraSiteSim, StatusReportsMarkTheChannelsFrames)
{
    // Three status reports: one at once, one 1500 ms later with sensor 4 and motion 4, and one at
    // 4000 ms with motion 4 only. The value 4 has bit 2 set, which is the channel checked below.
    zux2test::CZubraSim sim("{" + device(4) + R"(, "live": {"fixture": ")" + fixture("cif_25fps") +
                            R"(", "status": [{"size": 36},
                                {"after_ms": 1500, "size": 36, "sensor": 4, "motion": 4},
                                {"after_ms": 4000, "size": 36, "motion": 4}]}})");
    ASSERT_TRUE(sim.ok());
    CFakeScreenManager screen;
    screen.keepPictures = false;
    OWNERSIDE side;
    CStatusSite site;
    OPENSITEPARAM p = side.Param(sim.port(), SITEMODE_LIVE, 0xF, 4);
    side.Start(site, &screen, p, 4);
    // Channel 2's status first reaches 0x5 after the second report, then falls to 0x1 after the
    // third.
    ASSERT_TRUE(waitUntil([&] { return site.LastStatus(2) == 0x5u; }, 60s))
        << "status " << site.LastStatus(2);
    ASSERT_TRUE(waitUntil([&] { return site.LastStatus(2) == 0x1u; }, 60s))
        << "status " << site.LastStatus(2);
    // Channel 1 is not flagged by any report, so its status stays 0.
    EXPECT_EQ(site.LastStatus(1), 0u);
    // Ended while frames flow: the library's threads are gone, nothing reaches the site.
    site.EndRead();
    // Takes the frame count right after EndRead; if it is unchanged half a second later, no
    // library thread is still delivering frames.
    const int framesAtEnd = site.Frames();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(site.Frames(), framesAtEnd);
    {
        // events is filled under owner.lock through owner.add, so it is read under the same lock.
        std::lock_guard<std::mutex> guard(side.owner.lock);
        auto seen = [&](unsigned code) {
            return std::any_of(side.events.begin(), side.events.end(), [&](const EVENTDATA& e) {
                return e.eventChannel == 2 && unsigned(e.eventType) == code;
            });
        };
        EXPECT_TRUE(seen(0x4));
        EXPECT_TRUE(seen(0x1));
        EXPECT_TRUE(seen(0x8));
    }
    site.EndRead();
    site.Destroy();
}

// Opens in events mode with mask 0, with no screen manager or cells. The site lives in an inner
// scope, so it has been destroyed before the simulator's log is inspected.
TEST(ZubraSiteSim, EventsOnlySiteWatchesNoChannel)
{
    zux2test::CZubraSim sim("{" + device(4) + R"(, "live": {"fixture": ")" + fixture("cif_25fps") +
                            R"(", "status": [{"size": 36},
                                {"after_ms": 1000, "size": 36, "sensor": 2}]}})");
    ASSERT_TRUE(sim.ok());
    OWNERSIDE side;
    {
        CMZubraSite site;
        OPENSITEPARAM p = side.Param(sim.port(), SITEMODE_EVENTS, 0, 4);
        // Clearing this callback checks that the site opens without one.
        p.onNetworkStatus = nullptr;
        site.Init(nullptr);
        site.Open(&p);
        // Sensor value 2 has bit 1 set, so the event is expected on channel 1.
        ASSERT_TRUE(side.owner.waitUntil(
            [&] {
                return std::any_of(side.events.begin(), side.events.end(), [](const EVENTDATA& e) {
                    return e.eventChannel == 1 && e.eventType == 0x4;
                });
            },
            60s))
            << "the sensor event did not arrive";
        site.EndRead();
        site.Destroy();
    }
    // Every watch start (0x0301) must carry 0 at offset 0, meaning no channel is asked for.
    const auto watches = requestsOf(sim, 0x0301);
    ASSERT_FALSE(watches.empty());
    for (const CSimRequest& r : watches)
        EXPECT_EQ(r.be32(0), 0u) << "the watch start asks for channels";
    // A line containing "frame" in the simulator's log would mean video was streamed, which an
    // events-only site must not cause.
    for (const std::string& line : sim.log())
        EXPECT_EQ(line.find("\"frame\""), std::string::npos) << "a frame was streamed";
}

TEST(ZubraSiteSim, RefusedLoginEndsTheOwnersWait)
{
    zux2test::CZubraSim sim("{" + device(4) + "}");
    ASSERT_TRUE(sim.ok());
    // Both the live and the playback paths have to report the refused login and then finish their
    // request.
    for (int mode : {SITEMODE_LIVE, SITEMODE_PLAYBACK}) {
        SCOPED_TRACE(mode);
        OWNERSIDE side;
        CMZubraSite site;
        OPENSITEPARAM p = side.Param(sim.port(), mode, 0x1, 4);
        p.password = "wrong";
        CFakeScreenManager screen;
        side.Start(site, &screen, p, 1);
        ASSERT_TRUE(waitUntil([&] { return site.IsRequestDone(); }, 60s));
        {
            std::lock_guard<std::mutex> guard(side.owner.lock);
            ASSERT_FALSE(side.owner.status.empty());
            // A refused login is reported to the owner with code 7. Only the playback path's text
            // is checked word for word.
            EXPECT_EQ(side.owner.status[0].code, 7);
            if (mode == SITEMODE_PLAYBACK)
                EXPECT_EQ(side.owner.status[0].text, "Error  Login:Login Fail");
            else
                EXPECT_FALSE(side.owner.status[0].text.empty());
        }
        site.EndRead();
        site.Destroy();
        // After a refused login, a reopen is expected to report its request done as soon as Reopen
        // returns.
        site.Init(nullptr);
        site.Reopen();
        EXPECT_TRUE(site.IsRequestDone());
        site.EndRead();
        site.Destroy();
    }
}

TEST(ZubraSiteSim, KilledRecorderShowsAsDisconnected)
{
    // The simulator is held by a pointer so that it can be destroyed in the middle of the test.
    auto sim = std::make_unique<zux2test::CZubraSim>(
        "{" + device(2) + R"(, "live": {"fixture": ")" + fixture("cif_25fps") + R"("}})");
    ASSERT_TRUE(sim->ok());
    CFakeScreenManager screen;
    screen.keepPictures = false;
    OWNERSIDE side;
    CStatusSite site;
    OPENSITEPARAM p = side.Param(sim->port(), SITEMODE_LIVE, 0x3, 2);
    side.Start(site, &screen, p, 2);
    // More than 10 frames shows that streaming really started before the recorder is killed.
    ASSERT_TRUE(waitUntil([&] { return site.Frames() > 10; }, 60s));
    EXPECT_FALSE(site.IsDisconnected());
    // Destroying the simulator ends the recorder; the site has up to 60 s to notice.
    sim.reset();
    EXPECT_TRUE(waitUntil([&] { return site.IsDisconnected(); }, 60s));
    site.EndRead();
    site.Destroy();
}

// ---- audio -------------------------------------------------------------------------------------

struct AUDIOCASE
{
    const char* name;
    // When this is false, the audio is chosen while the stream is already running.
    bool beforeStart; // chosen while the live handle is stopped, sent with the watch start
};

class ZubraAudio : public ::testing::TestWithParam<AUDIOCASE>
{
};

TEST_P(ZubraAudio, SelectedAudioReachesTheWaveOutput)
{
    if (!zux2test::haveFfmpeg())
        GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    const QString tone = dir.filePath("tone.ul");
    // Two seconds of a 440 Hz tone, encoded as mu-law at 8000 Hz mono.
    ASSERT_TRUE(zux2test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t",
                                  "2", "-f", "mulaw", "-ar", "8000", "-ac", "1", tone}));
    QByteArray decoded;
    // Decodes the tone back to 16-bit PCM, which is the reference the played bytes are compared
    // against.
    ASSERT_TRUE(zux2test::ffmpeg(
        {"-f", "mulaw", "-ar", "8000", "-ac", "1", "-i", tone, "-f", "s16le", "-"}, &decoded));
    // Two seconds at 8000 samples per second and 2 bytes each come to 32000 bytes, so anything
    // over 16000 shows that at least half the tone decoded.
    ASSERT_GT(decoded.size(), 16000);

    zux2test::CZubraSim sim("{" + device(2, R"("audio": 1, "audio_in": 1)") +
                            R"(, "live": {"fixture": ")" + fixture("cif_25fps") +
                            R"(", "audio_fixture": ")" + tone.toStdString() + R"("}})");
    ASSERT_TRUE(sim.ok());
    // Shared with the site's sound factory, which records the played bytes and the rate.
    auto sound = std::make_shared<SOUNDLOG>();
    CFakeScreenManager screen;
    screen.keepPictures = false;
    OWNERSIDE side;
    CMZubraSite site(SoundFactory(sound));
    OPENSITEPARAM p = side.Param(sim.port(), SITEMODE_LIVE, 0x1, 2);
    side.Start(site, &screen, p, 1);
    ASSERT_TRUE(side.WaitLoggedIn(site));
    if (GetParam().beforeStart) {
        // The owner's re-open order: stopped, audio chosen, opened again.
        site.EndRead();
        site.Destroy();
        site.Init(nullptr);
        site.SetAudio(0x1, 0x1, 0, 0);
        site.Reopen();
    } else {
        site.SetAudio(0x1, 0x1, 0, 0);
    }
    ASSERT_TRUE(waitUntil([&] { return sound->Played() >= 8000; }, 60s))
        << "played " << sound->Played();
    site.EndRead();
    site.Destroy();

    std::vector<uint8_t> played;
    {
        std::lock_guard<std::mutex> guard(sound->lock);
        played = sound->played;
        EXPECT_EQ(sound->rate, 8000);
    }
    // The played PCM is a stretch of ffmpeg's decode of the looping tone.
    const QByteArray loop = decoded + decoded;
    // 320 bytes is 160 samples, or 20 ms at 8000 Hz.
    const size_t probe = 320;
    ASSERT_GE(played.size(), probe);
    // indexOf returns the first match, and that match always starts inside the first copy. Any
    // match in the second copy would also appear one tone length earlier.
    const int at = loop.indexOf(QByteArray(reinterpret_cast<const char*>(played.data()), probe));
    ASSERT_GE(at, 0) << "the first played samples are not in ffmpeg's decode";
    // Compares at most one tone length. Since the match starts inside the first copy, at + check
    // stays inside the doubled buffer.
    const size_t check = std::min(played.size(), size_t(decoded.size()));
    EXPECT_EQ(std::memcmp(played.data(), loop.constData() + at, check), 0);
}

INSTANTIATE_TEST_SUITE_P(Selection, ZubraAudio,
                         ::testing::Values(AUDIOCASE{"WhileStreaming", false},
                                           AUDIOCASE{"BeforeTheStart", true}),
                         [](const ::testing::TestParamInfo<AUDIOCASE>& info) {
                             // The test names become WhileStreaming and BeforeTheStart.
                             return std::string(info.param.name);
                         });

// ---- playback ----------------------------------------------------------------------------------

std::string recordings()
{
    // Two recorded days. On the 14th, channels 0 and 1 record from 10:00:00 to 10:30:59, with an
    // event minute on channel 1 at 10:05. On the 1st, only channel 0 records, from 08:00:00 to
    // 08:10:59.
    return R"("recordings": {"dates": [
        {"date": 20261214, "record": {"0": ["10:00:00-10:30:59"], "1": ["10:00:00-10:30:59"]},
         "event": {"1": ["10:05:00-10:05:59"]}},
        {"date": 20261201, "record": {"0": ["08:00:00-08:10:59"]}}]})";
}

// The positions (ms of the day) and rates (x 1000) of the play starts and changes.
void playRequests(const zux2test::CZubraSim& sim, std::vector<int>* starts, std::vector<int>* rates)
{
    // 0x0480 is a play start, with the position at offset 4 and the rate at offset 8. 0x0482
    // carries a rate at offset 4 only when bit 0 of its first field is set. The whole log is
    // re-read on every call.
    for (const CSimRequest& r : zux2test::simRequests(sim.log())) {
        if (r.command == 0x0480) {
            starts->push_back(static_cast<int>(r.be32(4)));
            rates->push_back(static_cast<int>(r.be32(8)));
        } else if (r.command == 0x0482 && (r.be32(0) & 1)) {
            rates->push_back(static_cast<int>(r.be32(4)));
        }
    }
}

TEST(ZubraSiteSim, PlaybackFollowsCalendarTimetableAndGoto)
{
    zux2test::CZubraSim sim("{" + device(2) + ", " + recordings() +
                            R"(, "playback": {"fixture": ")" + fixture("cif_25fps") + R"("}})");
    ASSERT_TRUE(sim.ok());
    CFakeScreenManager screen;
    screen.keepPictures = false;
    OWNERSIDE side;
    CMZubraSite site;
    OPENSITEPARAM p = side.Param(sim.port(), SITEMODE_PLAYBACK, 0x3, 2);
    side.Start(site, &screen, p, 2);
    ASSERT_TRUE(side.owner.waitUntil(
        [&] { return side.owner.calendars >= 1 && side.owner.timetables >= 1; }, 60s));

    // The calendar: every hour of both recorded days, nothing else.
    int count = 0, written = 0;
    // count receives the channel count that the calendar block is laid out for.
    auto block = sitetest::readCalendar(site, 0xEE, &count, &written);
    ASSERT_EQ(count, 2);
    auto at = [&](int month, int day, int hour, int channel) {
        // Every month takes 744 = 31 x 24 hour slots whatever its length, with one entry per
        // channel in each slot. For example, at(12, 14, 0, 0) = 2 x (0 + 24 x 13 + 744 x 11) =
        // 16992.
        return block[size_t(channel + count * (hour + 24 * (day - 1) + 744 * (month - 1)))];
    };
    // A recorded day is marked in every hour, even hours such as 0 and 23 that have no recording.
    EXPECT_EQ(at(12, 14, 0, 0), 2);
    EXPECT_EQ(at(12, 14, 23, 1), 2);
    EXPECT_EQ(at(12, 1, 8, 0), 2);
    // The day after the 1st and the same day one month earlier have no recordings, so both stay
    // empty.
    EXPECT_EQ(at(12, 2, 8, 0), 0);
    EXPECT_EQ(at(11, 14, 8, 0), 0);

    // The timetable of the last day: recorded, with an event minute on channel 1.
    TIMETABLEDATA table;
    site.GetTimetable(&table);
    // Indexed by minute of the day: 600 is 10:00 and 630 is 10:30, while 631 (10:31) comes after
    // the recording that ends at 10:30:59.
    EXPECT_EQ(table.minutes[600][0], 2);
    EXPECT_EQ(table.minutes[630][0], 2);
    EXPECT_EQ(table.minutes[631][0], 0);
    EXPECT_EQ(table.minutes[599][1], 0);
    // On channel 1, minute 605 (10:05) carries the event value 8, and the minute after it is back
    // to plain recording.
    EXPECT_EQ(table.minutes[605][1], 8);
    EXPECT_EQ(table.minutes[606][1], 2);

    // Playback of the last day from 10:25:00 at the current speed, with pictures in the cells.
    ASSERT_TRUE(waitUntil(
        [&] {
            auto counts = screen.PictureCounts();
            return counts[0] > 5 && counts[1] > 5;
        },
        60s));
    std::vector<int> starts, rates;
    playRequests(sim, &starts, &rates);
    ASSERT_EQ(starts.size(), 1u);
    // 37500 s = 10 x 3600 + 25 x 60, which is 10:25:00, sent in ms of the day. 1000 is a rate of
    // 1x.
    EXPECT_EQ(starts[0], 37500 * 1000);
    EXPECT_EQ(rates[0], 1000);

    // Go-to before and after the day's recording, then to a day without one.
    struct GOTO
    {
        int hour;
        int expected; // seconds of the day
    };
    // Going to 09:00 starts at 10:00:00 (36000 s), the start of the day's recording. Going to
    // 11:00 starts at 10:25:00 (37500 s).
    for (const GOTO g : {GOTO{9, 36000}, GOTO{11, 37500}}) {
        SCOPED_TRACE(g.hour);
        // Each go-to must add a new play start; the predicate rebuilds starts from the whole log
        // on every poll.
        const size_t before = starts.size();
        site.RequestTimeGoto(2026, 12, 14, g.hour, 0, 0);
        ASSERT_TRUE(waitUntil(
            [&] {
                starts.clear();
                rates.clear();
                playRequests(sim, &starts, &rates);
                return starts.size() > before;
            },
            60s));
        EXPECT_EQ(starts.back(), g.expected * 1000);
    }
    {
        std::lock_guard<std::mutex> guard(side.owner.lock);
        side.owner.status.clear();
    }
    // The 15th has no recording. The owner should first see code 3 "No Data" and then code 0 with
    // an empty text.
    site.RequestTimeGoto(2026, 12, 15, 10, 0, 0);
    ASSERT_TRUE(side.owner.waitUntil([&] { return side.owner.status.size() >= 2; }, 60s))
        << "no data, then video again";
    // The extra second makes sure no third status follows.
    std::this_thread::sleep_for(1s);
    {
        std::lock_guard<std::mutex> guard(side.owner.lock);
        ASSERT_EQ(side.owner.status.size(), 2u);
        EXPECT_EQ(side.owner.status[0].code, 3);
        EXPECT_EQ(side.owner.status[0].text, "Error  Stream:No Data");
        EXPECT_EQ(side.owner.status[1].code, 0);
        EXPECT_EQ(side.owner.status[1].text, "");
    }

    // Speeds reach the recorder as rates.
    for (const int index : {3, 7, 14}) {
        site.SetPlaySpeed(index);
        std::this_thread::sleep_for(300ms);
    }
    // Rates are x1000, so these are -8x, 0 and 64x.
    const int expected[] = {-8000, 0, 64000};
    ASSERT_TRUE(waitUntil(
        [&] {
            starts.clear();
            rates.clear();
            playRequests(sim, &starts, &rates);
            auto from = rates.begin();
            // Each expected rate is searched for from where the previous one was found, so all
            // three must appear in this order, though not necessarily next to each other.
            for (int rate : expected) {
                from = std::find(from, rates.end(), rate);
                if (from == rates.end())
                    return false;
            }
            return true;
        },
        60s))
        << "rates in order -8, 0, 64";
    // The starting value of -1 shows whether GetPlayDirection wrote anything.
    int direction = -1;
    site.GetPlayDirection(&direction);
    EXPECT_EQ(direction, 0);

    site.EndRead();
    site.Destroy();
}

// ---- log search --------------------------------------------------------------------------------

TEST(ZubraSiteSim, LogSearchReportsEveryRecordingOnce)
{
    // Seven events with types 0 to 4. The ones at 06:00 and 23:00 fall outside the 07:00 to 12:00
    // window used below, which leaves five.
    const std::string events = R"([
        {"type": 0, "channel": 0, "time": "08:00:00", "p1": 1, "p2": 2, "duration": 30,
         "kind": 1, "flags": 1}, {"type": 1, "channel": 1, "time": "09:00:00"},
        {"type": 2, "channel": 0, "time": "10:00:00"}, {"type": 3, "channel": 1, "time": "11:00:00"},
        {"type": 4, "channel": 0, "time": "12:00:00", "text": "door"},
        {"type": 2, "channel": 1, "time": "23:00:00"}, {"type": 1, "channel": 0, "time": "06:00:00"}])";
    // The "entries" count decides how many times each date's events are reported. The 16th has no
    // entry at all.
    zux2test::CZubraSim sim("{" + device(2) + R"(, "recordings": {"dates": [
        {"date": 20261214, "entries": 1, "record": {"0": ["08:00:00-12:00:00"]}, "events": )" +
                            events + R"(},
        {"date": 20261215, "entries": 2, "record": {"0": ["08:00:00-12:00:00"]}, "events": )" +
                            events + "}]}}");
    ASSERT_TRUE(sim.ok());
    struct CASE
    {
        int date;
        int recordings;
    };
    for (const CASE c : {CASE{20261214, 1}, CASE{20261215, 2}, CASE{20261216, 0}}) {
        SCOPED_TRACE(c.date);
        OWNERSIDE side;
        CMZubraSite site;
        OPENSITEPARAM p = side.Param(sim.port(), SITEMODE_LOGSEARCH, 0, 2);
        p.date = c.date;
        // The window runs from 07:00:00 to 12:00:00 inclusive, so the 12:00 event is kept.
        p.time = 70000;
        p.endTime = 120000;
        site.Init(nullptr);
        site.Open(&p);
        ASSERT_TRUE(side.owner.waitUntil(
            [&] { return std::count(side.rowStates.begin(), side.rowStates.end(), 0) >= 1; }, 60s))
            << "no end of the list";
        // The half-second wait catches a second end report, which the count check below would then
        // reject.
        std::this_thread::sleep_for(500ms);
        site.EndRead();
        site.Destroy();
        std::lock_guard<std::mutex> guard(side.owner.lock);
        EXPECT_EQ(std::count(side.rowStates.begin(), side.rowStates.end(), 0), 1);
        EXPECT_EQ(side.rowStates.back(), 0);
        std::vector<int> codes;
        // The last row is skipped because it arrives together with the end state 0 and is not a
        // recording.
        for (size_t i = 0; i + 1 < side.rows.size(); ++i) {
            codes.push_back(side.rows[i].eventType);
            EXPECT_EQ(side.rows[i].date, c.date);
            EXPECT_EQ(side.rows[i].host, "127.0.0.1");
            EXPECT_GE(side.rows[i].time, 70000);
            EXPECT_LE(side.rows[i].time, 120000);
        }
        std::vector<int> expected;
        for (int n = 0; n < c.recordings; ++n)
            expected.insert(expected.end(), {0x8000, 0x4, 0x1, 0x40, 0x10});
        EXPECT_EQ(codes, expected);
    }
}

} // namespace
