// Live recording on the client against the simulated recorder: one AVI file per channel that
// FFmpeg plays, holding exactly the frames the recorder sent from the first key frame on, with
// audio and a caption a second; player bundles with a version 6 container read back by the
// test-side reader; the start's refusals; and the download of the backup player.
//
// ZUX2_REC_SECONDS sets how long the recording cases run (default 30).

#include "AviTestKit.h"
#include "DmdReader.h"
#include "TestModule.h"
#include "ZubraSim.h"

#include "pelvar.h"
#include "pelvar/db6/dmd6e.h"
#include "pelvar/src/avi/avi_channel.h"
#include "pelvar/src/live/live_record.h"
#include "pelvar/src/live/pelvar_live.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace zux2test;

namespace {

// Path of the two-second H.264 clip made once for the suite; the simulator streams it and one test
// cuts it into access units.
std::string g_dir; // scratch folder of the whole suite
// Path of the mu-law tone made once for the suite, which the simulator sends as the audio of input
// 0.
std::string g_clip;
std::string g_ulaw;

// Only a positive integer in the variable counts, so an unset, "0", "-5" or "abc" value gives the
// 30-second default.
int recSeconds()
{
    const char* v = std::getenv("ZUX2_REC_SECONDS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 30;
}

// Frames are compared by their zlib CRC-32: the test matches what was recorded against what the
// simulator logged as sent, without keeping the payloads.
uint32_t crc32Of(const uint8_t* p, size_t n)
{
    return zlibCrc32(p, n);
}

// Returns the number after key in one simulator log line; sentFrames treats a negative result as a
// line that is not about a frame.
long long field(const std::string& line, const std::string& key)
{
    return logNumber(line, key);
}

// One frame as the simulator logged it: its CRC, whether it was a key frame, and its time-of-day
// stamp in milliseconds.
struct SentFrame
{
    uint32_t crc;
    bool key;
    int ms;
};

// Groups the logged frames by channel in log order, so each channel's vector is in send order,
// which findRun needs to check that nothing was lost or reordered.
std::map<int, std::vector<SentFrame>> sentFrames(const CZubraSim& sim)
{
    std::map<int, std::vector<SentFrame>> out;
    for (const std::string& line : sim.log()) {
        const long long ch = field(line, "frame");
        if (ch >= 0)
            out[static_cast<int>(ch)].push_back({static_cast<uint32_t>(field(line, "crc")),
                                                 field(line, "key") == 1,
                                                 static_cast<int>(field(line, "ms"))});
    }
    return out;
}

// Where in the sent frames the recorded ones begin: a key frame from which every recorded frame
// follows in order; -1 when there is none.
long findRun(const std::vector<SentFrame>& sent, const std::vector<uint32_t>& got)
{
    // With nothing recorded there is no run to locate.
    if (got.empty())
        return -1;
    // The bound keeps i + k inside sent: with 10 sent and 4 recorded frames, i only goes up to 6.
    for (size_t i = 0; i + got.size() <= sent.size(); ++i) {
        // Only a key frame can start the match, because recording begins at a key frame; when CRCs
        // repeat, the earliest matching start is returned.
        if (!sent[i].key || sent[i].crc != got[0])
            continue;
        bool all = true;
        for (size_t k = 0; k < got.size() && all; ++k)
            all = sent[i + k].crc == got[k];
        if (all)
            return static_cast<long>(i);
    }
    return -1;
}

// The simulated recorder stamps frames with the local time of day, so its date is the local one
// too: a fixed date would disagree with the frames sent before its first status report.
int localDate()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // Packs the date as year * 10000 + month * 100 + day, the eight-digit form stampOf prints and
    // the scenario's "date" takes.
    return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
}

// Eight-digit date, then hhmmss of the millisecond stamp: ms 45296789 gives s 45296, so 12, 34 and
// 56, and the string ends "123456"; fractions of a second are dropped.
std::string stampOf(int date, int ms)
{
    const int s = ms / 1000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08d%02d%02d%02d", date, s / 3600, s / 60 % 60, s % 60);
    return buf;
}

// Sorted names, hidden entries skipped; a missing folder gives an empty list. Since names hold a
// channel and then a time stamp, sorting puts channel 1 first and an older file before a newer
// one.
std::vector<std::string> listFolder(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                out.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Builds the simulator scenario: cameras named Cam0, Cam1 and so on, one admin user whose rights
// default to 31 (0x1F), and the live section; extra lands after live inside the outer object. Two
// cameras give {"name": "Cam0"},{"name": "Cam1"}.
std::string device(int cameras, const std::string& live, const std::string& extra = "",
                   int rights = 31)
{
    std::string channels;
    for (int i = 0; i < cameras; ++i)
        channels += std::string(i ? "," : "") + "{\"name\": \"Cam" + std::to_string(i) + "\"}";
    return R"({"device": {"protocol": "5aa5", "model": "ZR-1600", "name": "Yard",
        "audio_in": 1, "channels": [)" +
           channels + R"(], "users": [{"id": "admin", "password": "1234", "rights": )" +
           std::to_string(rights) + R"(}]}, "live": )" + live + extra + "}";
}

// Live section for recording: the clip at 25 fps in two sizes, the tone in 320-byte chunks at 8000
// Hz, today's date, and a "POS" text on channel 0 every 4000 ms held 1500 ms. more goes in before
// the closing brace, so it must begin with a comma.
std::string liveRecording(const std::string& more = "")
{
    return R"({"fixture": ")" + g_clip + R"(", "fps": 25, "widths": [704, 352],
        "heights": [480, 240], "audio_fixture": ")" +
           g_ulaw + R"(", "audio_chunk": 320, "audio_flags": "0x40000000",
        "audio_rate": 8000, "audio_timed": true, "date": )" +
           std::to_string(localDate()) + R"(, "frame_clock": true,
        "text_period": {"channel": 0, "period_ms": 4000, "hold_ms": 1500, "text": "POS"})" +
           more + "}";
}

// One live handle recording from one simulator.
struct Session
{
    // The simulator is built in the initializer list, so its port is known before the body logs in
    // to it.
    explicit Session(const std::string& scenario) : sim(scenario)
    {
        h = pelvar_live_new(1, 0);
        l = dl_live_check(h);
        pelvar_set_login(h, "127.0.0.1", sim.port(), "admin", "1234", 5);
        // Every notification lands in notes, which connect and the tests wait on and count.
        pelvar_set_cb(h, CNotifyLog::callback, &notes);
        pelvar_live_set_dec_mode(h, 1);
        pelvar_live_audio(h, 0);
    }
    // Deletes only a handle still set; a test that deletes it itself clears h so it is not deleted
    // twice.
    ~Session()
    {
        if (h)
            pelvar_live_delete(h);
    }

    // Connected only when the start call returns 0, the connect notification arrives and it
    // carries 0.
    bool connect()
    {
        return pelvar_live_start(h) == 0 && notes.waitFor(CB_PELVAR_CONNECT) &&
               notes.value(CB_PELVAR_CONNECT) == 0;
    }

    // Declared first, so the simulator is built first and destroyed last, after the destructor
    // body has deleted the handle talking to it.
    CZubraSim sim;
    CNotifyLog notes;
    void* h = nullptr;
    pelvar_live_t* l = nullptr;
};

class LiveRecord : public ::testing::Test
{
protected:
    // Runs once: makes a unique scratch folder, then with ffmpeg a 704x480, 25 fps baseline clip
    // with a key frame every 25 frames and no B-frames (a key frame each second), and a 440 Hz 8
    // kHz mu-law tone; a failure stops the suite.
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the Xs in place, so the template must be a writable array rather than a
        // literal.
        char dirTemplate[] = "/tmp/zux2-rec-XXXXXX";
        ASSERT_TRUE(mkdtemp(dirTemplate));
        g_dir = dirTemplate;
        g_clip = g_dir + "/d1.h264";
        g_ulaw = g_dir + "/tone.ul";
        const std::string make =
            "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=704x480:rate=25 -t 2 -c:v libx264 "
            "-profile:v baseline -pix_fmt yuv420p -g 25 -bf 0 -x264-params keyint=25:scenecut=0 -f "
            "h264 -y " +
            g_clip +
            " && ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:sample_rate=8000 -t 3 "
            "-f mulaw -y " +
            g_ulaw;
        ASSERT_EQ(0, std::system(make.c_str()));
    }
    // Removes the scratch folder with everything the tests wrote.
    static void TearDownTestSuite() { std::system(("rm -rf '" + g_dir + "'").c_str()); }

    // Each test writes into its own folder named after it, so outputs of different tests never
    // share names.
    void SetUp() override
    {
        m_case = g_dir + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ::mkdir(m_case.c_str(), 0755);
    }
    // Puts the split size back to 0, the value every test starts from, after tests that set 300000
    // or 1000.
    void TearDown() override { dl_live_rec_set_split_bytes(0); }

    std::string m_case;
};

TEST_F(LiveRecord, AviFilePerChannelHoldsTheSentFramesWithAudioAndCaptions)
{
    const int cameras = 4;
    const int date = localDate();
    // Four cameras, so four files are expected.
    Session s(device(cameras, liveRecording()));
    ASSERT_TRUE(s.connect());
    const std::string folder = m_case + "/avi";
    // No player name and a folder as target; mode 1 then writes AVI files into the folder.
    ASSERT_EQ(0, pelvar_live_set_backup_name(s.h, "", folder.c_str()));
    ASSERT_EQ(0, pelvar_live_start_backup(s.h, 1));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_LIVE_BACKUP_START));
    ASSERT_EQ(0, s.notes.value(CB_PELVAR_LIVE_BACKUP_START));
    // Records for ZUX2_REC_SECONDS seconds.
    std::this_thread::sleep_for(std::chrono::seconds(recSeconds()));
    // Backup is stopped and its stop notification awaited before the session ends, so the files
    // are complete when read.
    ASSERT_EQ(0, pelvar_live_stop_backup(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_LIVE_BACKUP_STOP));
    ASSERT_EQ(0, pelvar_live_stop(s.h));

    const std::vector<std::string> files = listFolder(folder);
    // One file per camera, no more.
    ASSERT_EQ(static_cast<size_t>(cameras), files.size());
    const auto sent = sentFrames(s.sim);
    double recorded = 0;
    for (int c = 0; c < cameras; ++c) {
        SCOPED_TRACE(c);
        const std::string name = files[static_cast<size_t>(c)];
        // Camera c is channel c + 1: "ch01_" to "ch04_", five characters plus the terminator; the
        // sorted listing puts files[c] on camera c.
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "ch%02d_", c + 1);
        ASSERT_EQ(0u, name.find(prefix)) << name;
        const std::string file = folder + "/" + name;
        const Bytes f = readFile(file);
        std::vector<uint32_t> got;
        int videoChunks = 0, captions = 0;
        double audioBytes = 0;
        std::vector<std::string> captionTexts;
        for (const AviChunk& k : aviChunks(f)) {
            // Video chunks of stream 0; the empty ones fill time slots and are counted as frames,
            // but only frames with data are fingerprinted.
            if (k.id == "00db" || k.id == "00dc") {
                ++videoChunks;
                if (!k.data.empty())
                    got.push_back(crc32Of(k.data.data(), k.data.size()));
                // recorded totals the video bytes of all cameras, to compare with the backup info.
                recorded += static_cast<double>(k.data.size());
            } else if (k.id == "01db") {
                ++captions;
                // The caption is taken up to its first NUL.
                captionTexts.emplace_back(reinterpret_cast<const char*>(k.data.data()));
            } else if (k.id == "02wb") {
                audioBytes += static_cast<double>(k.data.size());
            }
        }
        // at() throws if the simulator logged no frame for this channel.
        const long at = findRun(sent.at(c), got);
        ASSERT_GE(at, 0) << "the recorded frames are not a run of the sent ones";
        // Named after the first key frame's date and second.
        EXPECT_EQ(std::string(prefix) + stampOf(date, sent.at(c)[at].ms) + ".avi", name);
        // A caption for each second the frames span.
        const int firstSecond = sent.at(c)[at].ms / 1000;
        const int lastSecond = sent.at(c)[at + static_cast<long>(got.size()) - 1].ms / 1000;
        EXPECT_EQ(lastSecond - firstSecond + 1, captions);
        ASSERT_FALSE(captionTexts.empty());
        // The day is written yyyy/mm/dd and then a space, as the caption starts.
        char day[32];
        std::snprintf(day, sizeof day, "%04d/%02d/%02d ", date / 10000, date / 100 % 100,
                      date % 100);
        // With date 0, stampOf's first eight characters are zeros, so characters 8, 10 and 12 on
        // are hh, mm and ss; the caption reads "[CamN] yyyy/mm/dd hh:mm:ss" for the first recorded
        // second.
        EXPECT_EQ("[Cam" + std::to_string(c) + "] " + day +
                      stampOf(0, firstSecond * 1000).substr(8, 2) + ":" +
                      stampOf(0, firstSecond * 1000).substr(10, 2) + ":" +
                      stampOf(0, firstSecond * 1000).substr(12, 2),
                  captionTexts.front());

        // The header's frame count is expected to include the empty slot chunks, while the packets
        // read equal only the frames with data.
        auto v = probeStream(file, "v:0");
        EXPECT_EQ("h264", v["codec_name"]);
        EXPECT_EQ("704", v["width"]);
        EXPECT_EQ(std::to_string(videoChunks), v["nb_frames"]);
        EXPECT_EQ(std::to_string(got.size()), v["nb_read_packets"]);
        EXPECT_EQ("", decodeErrors(file));
        if (c == 0) {
            // Audio input 0 goes with camera 1: G.711 decoded to 16-bit PCM, as long as the video.
            auto a = probeStream(file, "a:0");
            EXPECT_EQ("pcm_s16le", a["codec_name"]);
            EXPECT_EQ("8000", a["sample_rate"]);
            // Two bytes per sample at 8000 samples a second: 480000 bytes are 30 s, to match 750
            // video chunks at 25 a second within one second.
            const double audioSeconds = audioBytes / 2 / 8000;
            const double videoSeconds = videoChunks / 25.0;
            EXPECT_NEAR(videoSeconds, audioSeconds, 1.0);
        }
    }
    double bytes = 0;
    pelvar_time_t first{}, last{};
    ASSERT_EQ(0, pelvar_live_get_backup_info(s.h, &bytes, &first, &last));
    EXPECT_GE(bytes, recorded); // the audio counts too
    EXPECT_EQ(2026, first.year);
    EXPECT_EQ(12, last.month);
    // Reports bounded by the bytes: 6000000 bytes allow 9 to 12 reports.
    const int infos = s.notes.count(CB_PELVAR_LIVE_BACKUP_INFO);
    // Never per frame, never skipped: a frame of overshoot at most per report.
    EXPECT_GE(infos, static_cast<int>(bytes / 600000) - 1);
    EXPECT_LE(infos, static_cast<int>(bytes / 500000));
}

// Starts AVI recording into folder and waits until it holds the number of files.
bool recordUntilFiles(Session& s, const std::string& folder, size_t files)
{
    // The player name is null for AVI; a failed step stops the chain before the next one runs.
    if (pelvar_live_set_backup_name(s.h, nullptr, folder.c_str()) != 0 ||
        pelvar_live_start_backup(s.h, 1) != 0 || !s.notes.waitFor(CB_PELVAR_LIVE_BACKUP_START))
        return false;
    // Polls every 100 ms for up to 60 s; the final listing decides, so reaching the count just at
    // the deadline still counts.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (listFolder(folder).size() < files && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return listFolder(folder).size() >= files;
}

TEST_F(LiveRecord, ASizeChangeClosesTheFileAndTheNextKeyFrameOpensANewOne)
{
    // The scenario switches from 704x480 to 352x240 after 2600 ms.
    Session s(device(1, liveRecording(R"(, "size_change_ms": 2600)")));
    ASSERT_TRUE(s.connect());
    const std::string folder = m_case + "/avi";
    // A second file appears only once the size change has closed the first.
    ASSERT_TRUE(recordUntilFiles(s, folder, 2));
    // Two more seconds of the new size.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_EQ(0, pelvar_live_stop(s.h)); // the end of the session closes the recording
    // Ending the session gives exactly one stop notification, without a call to stop the backup.
    EXPECT_EQ(1, s.notes.count(CB_PELVAR_LIVE_BACKUP_STOP));
    const std::vector<std::string> files = listFolder(folder);
    ASSERT_EQ(2u, files.size());
    const Bytes older = readFile(folder + "/" + files[0]);
    const Bytes newer = readFile(folder + "/" + files[1]);
    // Offsets 64 and 68 are the width and height in the AVI main header after the RIFF and hdrl
    // headers.
    EXPECT_EQ(704u, le32(older.data() + 64));
    EXPECT_EQ(352u, le32(newer.data() + 64));
    EXPECT_EQ(240u, le32(newer.data() + 68));
    // The first frame of the new file (after the empty ones from the start of its second) is a
    // key frame the recorder sent.
    std::vector<AviChunk> chunks = aviChunks(newer);
    // Drops the empty slot chunks, so chunks[0] is the first real frame.
    chunks.erase(std::remove_if(chunks.begin(), chunks.end(),
                                [](const AviChunk& k) { return k.data.empty(); }),
                 chunks.end());
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ("00db", chunks[0].id);
    const auto sent = sentFrames(s.sim).at(0);
    const uint32_t crc = crc32Of(chunks[0].data.data(), chunks[0].data.size());
    // The frame must be one the recorder sent as a key frame, found by CRC.
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(),
                            [&](const SentFrame& f) { return f.key && f.crc == crc; }));
    for (const std::string& name : files)
        EXPECT_EQ("", decodeErrors(folder + "/" + name)) << name;
}

TEST_F(LiveRecord, DeletingTheHandleWhileRecordingCompletesTheFiles)
{
    Session s(device(2, liveRecording()));
    ASSERT_TRUE(s.connect());
    const std::string folder = m_case + "/avi";
    ASSERT_TRUE(recordUntilFiles(s, folder, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // h is cleared so the Session destructor does not delete the handle a second time.
    ASSERT_EQ(0, pelvar_live_delete(s.h));
    s.h = nullptr;
    // A session thread the delete gave up waiting for still completes the files on its way out.
    const auto complete = [&folder] {
        for (const std::string& name : listFolder(folder)) {
            const Bytes f = readFile(folder + "/" + name);
            if (f.size() <= 2048 || le32(f.data() + 4) != f.size() - 8)
                return false;
        }
        return true;
    };
    // Waits up to 30 s for the files to be completed.
    const auto doneBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!complete() && std::chrono::steady_clock::now() < doneBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<std::string> files = listFolder(folder);
    ASSERT_EQ(2u, files.size());
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const Bytes f = readFile(folder + "/" + name);
        // Header and index were written: the RIFF size covers the whole file.
        ASSERT_GT(f.size(), 2048u);
        EXPECT_EQ(f.size() - 8, le32(f.data() + 4));
        EXPECT_EQ("", decodeErrors(folder + "/" + name));
        EXPECT_NE("0", probeStream(folder + "/" + name, "v:0")["nb_read_packets"]);
    }
}

// A fixed seed gives the same bytes every run; each byte is the low eight bits of one draw.
Bytes randomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    Bytes b(n);
    for (uint8_t& v : b)
        v = static_cast<uint8_t>(gen());
    return b;
}

// A failed open records a failure and returns from this helper only; the calling test goes on.
void writeFile(const std::string& path, const Bytes& b)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

// Units of a channel and slot range read back from a bundle, as CRCs in recorded order.
std::vector<uint32_t> unitCrcs(const dmdread::Container& c, const Bytes& file, int ch, int fromBi,
                               int toBi)
{
    // Keeps the units of one channel whose slot lies in the range, ends included.
    std::vector<const dmdread::Unit*> units;
    for (const dmdread::Unit& u : c.units)
        if (u.ch == ch && u.bi >= fromBi && u.bi <= toBi)
            units.push_back(&u);
    // Offset order is the order written; the stable sort keeps the container's order for equal
    // offsets.
    std::stable_sort(
        units.begin(), units.end(),
        [](const dmdread::Unit* a, const dmdread::Unit* b) { return a->off < b->off; });
    std::vector<uint32_t> out;
    // A unit reaching past the end of the file is skipped instead of read.
    for (const dmdread::Unit* u : units)
        if (u->off + u->length <= file.size())
            out.push_back(crc32Of(file.data() + u->off, u->length));
    return out;
}

TEST_F(LiveRecord, BundleHoldsThePlayerThenEveryRecordedFrameAudioAndText)
{
    const int cameras = 2;
    Session s(device(cameras, liveRecording()));
    ASSERT_TRUE(s.connect());
    const std::string player = m_case + "/player.exe";
    const Bytes playerBytes = randomBytes(150001, 7);
    writeFile(player, playerBytes);
    const std::string target = m_case + "/out.exe";
    ASSERT_EQ(0, pelvar_live_set_backup_name(s.h, player.c_str(), target.c_str()));
    // Small continuation files, each with its own copy of the player.
    dl_live_rec_set_split_bytes(300000);
    // Mode 2 writes a bundle: the player followed by a version 6 container.
    ASSERT_EQ(0, pelvar_live_start_backup(s.h, 2));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_LIVE_BACKUP_START));
    ASSERT_EQ(0, s.notes.value(CB_PELVAR_LIVE_BACKUP_START));
    // Records at least 8 s, or a third of ZUX2_REC_SECONDS: 10 s for the default 30.
    std::this_thread::sleep_for(std::chrono::seconds(std::max(8, recSeconds() / 3)));
    ASSERT_EQ(0, pelvar_live_stop_backup(s.h));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_LIVE_BACKUP_STOP));
    double bytes = 0;
    ASSERT_EQ(0, pelvar_live_get_backup_info(s.h, &bytes, nullptr, nullptr));
    ASSERT_EQ(0, pelvar_live_stop(s.h));
    // The scratch copy of the player is gone once recording has stopped.
    EXPECT_FALSE(dl_file_exists((target + ".tmp").c_str()));

    // Continuations are target + "_01.exe", "_02.exe" and so on, "_10.exe" from ten; the search
    // stops at the first missing number.
    std::vector<std::string> parts = {target};
    for (int i = 1; dl_file_exists(
             (m_case + "/out.exe_" + (i < 10 ? "0" : "") + std::to_string(i) + ".exe").c_str());
         ++i)
        parts.push_back(m_case + "/out.exe_" + (i < 10 ? "0" : "") + std::to_string(i) + ".exe");
    ASSERT_GE(parts.size(), 2u) << "no continuation file";
    const auto sent = sentFrames(s.sim);
    std::map<int, std::vector<uint32_t>> video;
    double stored = 0;
    int textRecords = 0, textEvents = 0, audioUnits = 0;
    for (const std::string& part : parts) {
        SCOPED_TRACE(part);
        struct stat st
        {
        };
        ASSERT_EQ(0, ::stat(part.c_str(), &st));
        // Every part is written with mode 0644.
        EXPECT_EQ(0644u, st.st_mode & 0777);
        const Bytes f = readFile(part);
        ASSERT_GT(f.size(), playerBytes.size());
        // Each part starts with an exact copy of the player, and its container begins at or after
        // the player's end.
        EXPECT_TRUE(std::equal(playerBytes.begin(), playerBytes.end(), f.begin()));
        const dmdread::Container c = dmdread::readBundle(part, 6);
        ASSERT_EQ("", c.error);
        EXPECT_GE(c.offDate, playerBytes.size());
        // The bundle names the recorder by its family, or by its model when the family is empty.
        EXPECT_EQ(s.l->ra->family[0] ? s.l->ra->family : s.l->ra->model, c.app.dvr);
        EXPECT_EQ("127.0.0.1", c.app.model); // the host
        EXPECT_EQ(static_cast<uint32_t>(cameras), c.app.numCh);
        ASSERT_GE(c.app.cam.size(), 2u);
        EXPECT_EQ("Cam1", c.app.cam[1]);
        ASSERT_FALSE(c.dates.empty());
        EXPECT_EQ(localDate() / 10000, c.dates[0].year);
        ASSERT_GE(c.dates[0].info.size(), 1u);
        EXPECT_EQ(25u, c.dates[0].info[0]);
        for (int ch = 0; ch < cameras; ++ch) {
            // Slots 0 to 59 hold video; each channel's frames are joined across parts in part
            // order, so findRun checks them across the splits.
            const auto crcs = unitCrcs(c, f, ch, 0, 59);
            video[ch].insert(video[ch].end(), crcs.begin(), crcs.end());
        }
        for (const dmdread::Unit& u : c.units) {
            stored += u.length;
            // Slot 61 holds text records and slot 60 audio.
            textRecords += u.bi == 61;
            audioUnits += u.bi == 60;
            if (u.bi == 61)
                stored -= u.length; // a text counts once, not once per second
        }
        for (const dmdread::Item& it : c.dates[0].items) {
            textEvents += it.type == 128;
            stored += static_cast<double>((it.attr & 0xFFFFFF) / 8);
        }
    }
    for (int ch = 0; ch < cameras; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_GE(findRun(sent.at(ch), video[ch]), 0) << "frames lost or out of order";
    }
    EXPECT_GT(audioUnits, 3);
    ASSERT_GE(textEvents, 1);
    EXPECT_EQ(textEvents * 2, textRecords); // held 1.5 s: two seconds each
    // The stored bytes must equal the bytes the backup info reports.
    EXPECT_EQ(stored, bytes);
    const int infos = s.notes.count(CB_PELVAR_LIVE_BACKUP_INFO);
    // Never per frame, never skipped: a frame of overshoot at most per report.
    EXPECT_GE(infos, static_cast<int>(bytes / 600000) - 1);
    EXPECT_LE(infos, static_cast<int>(bytes / 500000));
}

// ---- Start cases and recording arithmetic, on a handle that is not connected --------------

struct OfflineHandle
{
    // A handle with no connection whose fields are set directly, so start and write calls can be
    // driven without a recorder.
    OfflineHandle()
    {
        h = pelvar_live_new(1, 0);
        l = dl_live_check(h);
        pelvar_set_cb(h, CNotifyLog::callback, &notes);
        // Reasons are kept only for a running module: pose as one.
        l->active_run = l->starting_run = 1;
        l->ra->proto_5aa5 = 1;
        l->ra->authority = 0x1F;
        l->ra->num_cam = 2;
        std::strcpy(l->ra->family, "Yard");
        std::strcpy(l->ra->ch[0].name, "Gate");
        std::strcpy(l->ra->ch[1].name, "Door");
        l->rate_table[0] = 25000;
        l->caps_flags = 1;
        l->caps_audio = 0x40000000u;
        l->caps_audio_rate = 8000;
    }
    // The recording is closed while the handle still poses as running, then the flags are cleared
    // before the handle is deleted.
    ~OfflineHandle()
    {
        dl_live_rec_close(l);
        l->active_run = l->starting_run = 0;
        pelvar_live_delete(h);
    }
    void* h;
    pelvar_live_t* l;
    CNotifyLog notes;
};

TEST_F(LiveRecord, StartRefusals)
{
    const std::string player = m_case + "/p.exe";
    writeFile(player, randomBytes(1000, 1));
    struct Case
    {
        const char* what;
        int mode;
        bool gen2, noRight;
        std::string player;
        int reason, number;
    };
    // Each case expects a reason and a reason number after the refused start.
    const std::vector<Case> cases = {
        {"generation 2", 1, true, false, player, 22, 0},
        {"no backup right", 2, false, true, player, 63, 0},
        {"missing player", 2, false, false, m_case + "/none.exe", 29, 0},
        {"empty player path", 2, false, false, "", 38, 0},
        {"mode 0", 0, false, false, player, 5, 0},
        {"mode 3", 3, false, false, player, 5, 0},
    };
    // Each case gets a fresh handle, so no refusal or reason carries over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OfflineHandle o;
        if (c.gen2)
            o.l->ra->proto_5aa5 = 0;
        if (c.noRight)
            o.l->ra->authority = 0x1B;
        const std::string target = m_case + "/t.exe";
        pelvar_live_set_backup_name(o.h, c.player.c_str(), target.c_str());
        dl_module_set_reason(o.l, 5, nullptr, 0);
        // A refusal returns -1, reports -1 in the start notification, creates no target and leaves
        // recording off.
        EXPECT_EQ(-1, dl_live_rec_start(o.l, c.mode));
        EXPECT_EQ(-1, o.notes.value(CB_PELVAR_LIVE_BACKUP_START));
        EXPECT_EQ(c.reason, o.l->reason);
        EXPECT_EQ(c.number, o.l->reason_num);
        EXPECT_FALSE(dl_file_exists(target.c_str())) << "the target was touched";
        EXPECT_FALSE(dl_live_rec_on(o.l));
    }
}

TEST_F(LiveRecord, ABundleNameThatIsTakenStays)
{
    const std::string player = m_case + "/p.exe";
    writeFile(player, randomBytes(1000, 1));
    struct Case
    {
        const char* what;
        const char* taken; // appended to the target: the user's file
        bool starts;       // the name is first needed by a continuation
    };
    const Case cases[] = {
        {"bundle", "", false},
        {"scratch copy of the player", ".tmp", false},
        {"continuation", "_01.exe", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OfflineHandle o;
        // A separate target per case, t1 to t3, so files left by one case do not meet the next.
        const std::string target = m_case + "/t" + std::to_string(++n) + ".exe";
        const std::string there = target + c.taken;
        const Bytes mine = randomBytes(4000, 9);
        writeFile(there, mine);
        pelvar_live_set_backup_name(o.h, player.c_str(), target.c_str());
        // A 1000-byte split lets two 600-byte units call for a continuation, whose name is taken;
        // with 0, no continuation is made.
        dl_live_rec_set_split_bytes(c.starts ? 1000 : 0);
        // Only when the taken name is first needed by a continuation does the start still succeed.
        EXPECT_EQ(c.starts ? 0 : -1, dl_live_rec_start(o.l, 2));
        if (c.starts) {
            const Bytes unit(600, 0x42);
            // Two key frames one second apart on channel 0; the second overruns the split.
            for (int i = 0; i < 2; ++i)
                dl_live_rec_video(o.l, 0, true, 25, 704, 480, 20261214, 36000000 + 1000 * i,
                                  unit.data(), 600);
            // Meeting the taken continuation name ends the recording itself, with one stop
            // notification.
            EXPECT_EQ(1, o.notes.count(CB_PELVAR_LIVE_BACKUP_STOP));
            // The bundle written before the stop still reads back without error.
            const dmdread::Container db = dmdread::readBundle(target, 6);
            EXPECT_EQ("", db.error);
        }
        EXPECT_FALSE(dl_live_rec_on(o.l));
        // Every case ends with reason 29, number 1.
        EXPECT_EQ(29, o.l->reason);
        EXPECT_EQ(1, o.l->reason_num);
        // The user's file is left byte for byte as it was.
        EXPECT_EQ(mine, readFile(there));
        // No other name exists afterwards, apart from the bundle in the continuation case.
        for (const std::string& name : {target, target + ".tmp", target + "_01.exe"}) {
            if (name != there && (name != target || !c.starts)) {
                EXPECT_FALSE(dl_file_exists(name.c_str())) << name;
            }
        }
    }
}

TEST_F(LiveRecord, GenerationThreeStreamInformation)
{
    for (bool ntsc : {false, true}) {
        dmd6_info_t info{};
        dl_live_rec_gen3_info(ntsc, &info);
        // 25 reference frames a second, or 30 for NTSC.
        const uint32_t n = ntsc ? 30 : 25;
        EXPECT_EQ(n, info.ref_fps);
        // The first n entries are (i + 1) * 1000 and the rest 0: at 25 fps, entry 24 is 25000 and
        // entry 25 is 0.
        for (uint32_t i = 0; i < 60; ++i)
            EXPECT_EQ(i < n ? (i + 1) * 1000 : 0u, info.fidx2fp1000s[i]) << i;
        EXPECT_EQ(1u, info.vc);
        EXPECT_EQ(static_cast<uint32_t>(AVI_AUDIO_G723), info.ac);
        EXPECT_EQ(8000u, info.ac_sampling);
    }
}

TEST_F(LiveRecord, FrameAtNoonAndAHalfSecondTakesSlotThirteen)
{
    OfflineHandle o;
    const std::string folder = m_case + "/avi";
    pelvar_live_set_backup_name(o.h, nullptr, folder.c_str());
    ASSERT_EQ(0, dl_live_rec_start(o.l, 1));
    const Bytes clip = readFile(g_clip);
    const std::vector<Unit> units = accessUnits(clip);
    ASSERT_TRUE(units[0].key);
    // 12:00:00.520; at 25 fps a slot is 40 ms, so 520 / 40 gives slot 13 and 13 empty chunks come
    // first; 80 ms later, at 600 ms, is slot 15, which leaves slot 14 empty, 16 chunks in all.
    const int32_t t = 12 * 3600000 + 520;
    dl_live_rec_video(o.l, 0, true, 25, 704, 480, 20140501, t, units[0].data.data(),
                      static_cast<int>(units[0].data.size()));
    dl_live_rec_video(o.l, 0, false, 25, 704, 480, 20140501, t + 80, units[1].data.data(),
                      static_cast<int>(units[1].data.size()));
    // Closing writes the file out so it can be read.
    dl_live_rec_close(o.l);
    const std::vector<std::string> files = listFolder(folder);
    ASSERT_EQ(1u, files.size());
    // The name carries the second of the first frame, 12:00:00, not its milliseconds.
    EXPECT_EQ("ch01_20140501120000.avi", files[0]);
    // Frame 13 + 43200 x 25 is the 14th of its second: 13 empty chunks come first; the next
    // frame, 80 ms later in slot 15, leaves one more gap.
    const std::vector<AviChunk> chunks = aviChunks(readFile(folder + "/" + files[0]));
    std::vector<size_t> sizes;
    for (const AviChunk& k : chunks)
        if (k.id[2] == 'd' && k.id != "01db")
            sizes.push_back(k.data.size());
    ASSERT_EQ(16u, sizes.size());
    for (size_t i = 0; i < 13; ++i)
        EXPECT_EQ(0u, sizes[i]);
    EXPECT_EQ(units[0].data.size(), sizes[13]);
    EXPECT_EQ(0u, sizes[14]);
    EXPECT_EQ(units[1].data.size(), sizes[15]);
    // A second recording finds the name taken.
    ASSERT_EQ(0, dl_live_rec_start(o.l, 1));
    dl_live_rec_video(o.l, 0, true, 25, 704, 480, 20140501, t, units[0].data.data(),
                      static_cast<int>(units[0].data.size()));
    dl_live_rec_close(o.l);
    EXPECT_EQ((std::vector<std::string>{"ch01_20140501120000.avi", "ch01_20140501120000_0.avi"}),
              listFolder(folder));
}

TEST_F(LiveRecord, TextInputsLastTwoToSixHundredSeconds)
{
    OfflineHandle o;
    const std::string player = m_case + "/p.exe";
    writeFile(player, randomBytes(5000, 3));
    const std::string target = m_case + "/t.exe";
    pelvar_live_set_backup_name(o.h, player.c_str(), target.c_str());
    ASSERT_EQ(0, dl_live_rec_start(o.l, 2));
    const Bytes unit(300, 0x42);
    // t0 is 10:00:00.
    const int32_t t0 = 10 * 3600000;
    dl_live_rec_video(o.l, 0, true, 25, 704, 480, 20261214, t0, unit.data(), 300);
    // One second, then fifteen minutes (capped at 600 s), then a second text on channel 1.
    dl_live_rec_text(o.l, 0, 20261214, t0, "short");
    dl_live_rec_text(o.l, 0, 20261214, t0 + 1000, "");
    // Held 900000 ms, "long" is capped at 600 records.
    dl_live_rec_text(o.l, 0, 20261214, t0 + 5000, "long");
    dl_live_rec_text(o.l, 0, 20261214, t0 + 5000 + 900000, "");
    // Held 3000 ms on channel 1, "other" gives three records.
    dl_live_rec_text(o.l, 1, 20261214, t0 + 2000000, "other");
    dl_live_rec_text(o.l, 1, 20261214, t0 + 2003000, "");
    dl_live_rec_close(o.l);
    const dmdread::Container c = dmdread::readBundle(target, 6);
    ASSERT_EQ("", c.error);
    std::map<std::string, int> perText;
    const Bytes f = readFile(target);
    // Counts the slot 61 records by their text.
    for (const dmdread::Unit& u : c.units)
        if (u.bi == 61)
            ++perText[std::string(reinterpret_cast<const char*>(f.data() + u.off), u.length)];
    EXPECT_EQ(2, perText["short"]);
    EXPECT_EQ(600, perText["long"]);
    EXPECT_EQ(3, perText["other"]);
    ASSERT_EQ(1u, c.dates.size());
    std::vector<std::pair<int, uint32_t>> events;
    for (const dmdread::Item& it : c.dates[0].items)
        events.emplace_back(it.type, it.dur);
    // The item type is 128 for channel 0's texts and 129 for channel 1's; each duration equals
    // that text's record count.
    EXPECT_EQ((std::vector<std::pair<int, uint32_t>>{{128, 2}, {128, 600}, {129, 3}}), events);
    // The first item is at hour 10, the hour of t0.
    EXPECT_EQ(10, c.dates[0].items[0].hour);
    EXPECT_EQ(10, c.dates[0].items[1].second); // 2 x 5 s
}

// ---- Player download ----------------------------------------------------------------------

std::string hexOf(const Bytes& b)
{
    // Two lowercase hex digits per byte: 0xA7 gives "a7"; the scenario carries the player as hex.
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += d[v >> 4];
        s += d[v & 15];
    }
    return s;
}

TEST_F(LiveRecord, PlayerDownloadUnpacksWithTheFixedCommandThenReads)
{
    const Bytes playerBytes = randomBytes(70000, 11);
    // An empty live section: only the player download is exercised.
    Session s(device(1, "{}", R"(, "player": {"hex": ")" + hexOf(playerBytes) + R"("})"));
    ASSERT_TRUE(s.connect());
    const std::string local = m_case + "/Trevalo.exe";
    // The call returns 0 at once; the result arrives later through the reason notification.
    ASSERT_EQ(0, pelvar_live_download_backup_player(s.h, local.c_str()));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_REASON));
    char text[256] = {};
    // Reason 0, with text "Success", and the saved file equals the scenario's player bytes.
    EXPECT_EQ(0, pelvar_get_reason(s.h, text, sizeof text));
    EXPECT_STREQ("Success", text);
    EXPECT_EQ(playerBytes, readFile(local));
    // The simulator must have run the unpack command and found the player unpacked.
    EXPECT_TRUE(s.sim.logged(
        {"\"shell\": \"cd /tmp/; tar -zxvf /dvr/Trevalo.tgz\\u0000\"", "\"unpacked\": true"}));
    // The download used a session of its own, logged in as a watch client.
    EXPECT_TRUE(s.sim.logged({"\"login\": \"5aa5\"", "\"type\": 1"}));
    ASSERT_EQ(0, pelvar_live_stop(s.h));
}

TEST_F(LiveRecord, PlayerStillMissingAfterTheCommandGives65)
{
    // No player in the scenario, so the unpack finds nothing.
    Session s(device(1, "{}"));
    ASSERT_TRUE(s.connect());
    const std::string local = m_case + "/Trevalo.exe";
    ASSERT_EQ(0, pelvar_live_download_backup_player(s.h, local.c_str()));
    ASSERT_TRUE(s.notes.waitFor(CB_PELVAR_REASON));
    // Reason 65 can be read with no text buffer.
    EXPECT_EQ(65, pelvar_get_reason(s.h, nullptr, 0));
    // No local file is created when the download fails.
    EXPECT_FALSE(dl_file_exists(local.c_str()));
    // The command is still run, and the simulator logs that nothing was unpacked.
    EXPECT_TRUE(s.sim.logged({"\"shell\": ", "\"unpacked\": false"}));
    ASSERT_EQ(0, pelvar_live_stop(s.h));
}

} // namespace
