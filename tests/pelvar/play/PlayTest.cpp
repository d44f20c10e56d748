// Playback module against the simulated recorder: pacing at several rates, pause, steps,
// position and channel changes, audio and texts on generation 4; inline decoding and audio of
// generation 2, parameter sets of generation 3; the control batch of the 0x55AA protocol; the
// play thread's failures; and the decode threads' waits on a handle driven directly.

#include "AvDecoder.h"
#include "H264StreamWriter.h"
#include "SimLog.h"
#include "SubsetReference.h"
#include "TestModule.h"
#include "ZubraSim.h"

#include "pelvar.h"
#include "pelvar/src/codec/hnq_codec.h"
#include "pelvar/src/play/pelvar_play.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace zux2test;

namespace {

using Clock = std::chrono::steady_clock;

std::string fixture(const char* name)
{
    return std::string(ZUX2_H264_FIXTURE_DIR) + "/" + name + ".h264";
}

const char kGen4[] = R"("protocol": "5aa5", "model": "ZR-0200", "num_cam": 2)";
const char kGen3[] = R"("protocol": "55aa", "model": "ZOVR4", "firmware": "2.0.3.1", "num_cam": 2)";
const char kGen2[] =
    R"("protocol": "55aa", "model": "HN-RB4", "firmware": "1.1.0.0", "num_cam": 2)";

std::string scenario(const std::string& device, const std::string& playback = "", int rights = 31)
{
    std::string s = "{\"device\": {" + device +
                    ", \"users\": [{\"id\": \"admin\", \"password\": \"admin\", \"rights\": " +
                    std::to_string(rights) + "}]}";
    s += R"(, "recordings": {"dates": [{"date": 20261214,
             "record": {"0": ["00:00:00-23:59:59"], "1": ["00:00:00-23:59:59"]}}]})";
    s += ", \"playback\": {\"fixture\": \"" + fixture("cif_25fps") + "\", \"subset_fixture\": \"" +
         fixture("writer_subset_cif") + "\"" + (playback.empty() ? "" : ", " + playback) + "}";
    return s + "}";
}

struct CFrame
{
    int channel;
    int ms;    // of the day
    double at; // steady milliseconds when it arrived
    int key, show, width, height;
    std::vector<uint8_t> data;
};

struct CAudio
{
    int channel, ms, rate, length;
    double at;
};

struct CPicture
{
    int channel;
    int ms;
    h264gen::Planes planes;
};

double nowMs()
{
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

int msOf(const pelvar_time_t* t)
{
    return ((t->hour * 60 + t->minute) * 60 + t->second) * 1000 + t->millisecond;
}

// What a play handle delivered.
class CSink
{
public:
    static void av(void* user, int channel, const pelvar_time_t* time,
                   const pelvar_picture_t* picture, const pelvar_frame_t* frame,
                   const pelvar_audio_t* audio)
    {
        auto* self = static_cast<CSink*>(user);
        std::lock_guard<std::mutex> l(self->m_mutex);
        const double at = nowMs();
        if (audio) {
            self->m_audio.push_back({channel, msOf(time), audio->rate, audio->length, at});
        } else if (frame) {
            CFrame f{channel,      msOf(time),    at, frame->key, frame->show,
                     frame->width, frame->height, {}};
            if (self->m_keepData)
                f.data.assign(frame->data, frame->data + frame->length);
            self->m_frames.push_back(std::move(f));
        }
        if (picture) {
            CPicture p{channel, msOf(time), {}};
            p.planes.width = picture->width;
            p.planes.height = picture->height;
            for (int plane = 0; plane < 3; ++plane) {
                const int w = plane ? picture->width / 2 : picture->width;
                const int h = plane ? picture->height / 2 : picture->height;
                std::vector<uint8_t>& out = plane == 0   ? p.planes.y
                                            : plane == 1 ? p.planes.u
                                                         : p.planes.v;
                for (int row = 0; row < h; ++row)
                    out.insert(out.end(), picture->plane[plane] + row * picture->stride[plane],
                               picture->plane[plane] + row * picture->stride[plane] + w);
            }
            self->m_pictures.push_back(std::move(p));
        }
        self->m_cv.notify_all();
    }
    static void event(void* user, const pelvar_time_t* time, int type, int index, const char* text)
    {
        auto* self = static_cast<CSink*>(user);
        std::lock_guard<std::mutex> l(self->m_mutex);
        self->m_events.push_back({type, index, msOf(time), text ? text : ""});
        self->m_cv.notify_all();
    }

    template <class Pred> bool waitUntil(Pred pred, int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return pred(*this); });
    }
    std::vector<CFrame> frames()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_frames;
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(m_mutex);
        m_frames.clear();
        m_audio.clear();
        m_pictures.clear();
        m_events.clear();
    }

    struct CEvent
    {
        int type, index, ms;
        std::string text;
    };
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<CFrame> m_frames;
    std::vector<CAudio> m_audio;
    std::vector<CPicture> m_pictures;
    std::vector<CEvent> m_events;
    bool m_keepData = false;
};

// A search handle with the date selected and a play handle on it.
struct CPlayback
{
    void* search = pelvar_search_new(77);
    void* play = pelvar_play_new(77);
    CNotifyLog searchLog, playLog;
    CSink sink;

    ~CPlayback()
    {
        pelvar_play_stop(play);
        pelvar_play_delete(play);
        pelvar_search_disconnect(search);
        pelvar_search_delete(search);
    }

    // Selects 2026-12-14 with a search handle; the play handle gets its date id.
    bool select(int port)
    {
        pelvar_set_login(search, "127.0.0.1", port, "admin", "admin", 10);
        pelvar_set_cb(search, &CNotifyLog::callback, &searchLog);
        if (pelvar_search_connect(search) != 0 || !searchLog.waitFor(CB_PELVAR_CONNECT))
            return false;
        pelvar_search_load_date_info(search);
        if (!searchLog.waitFor(CB_PELVAR_SEARCH_DATE) ||
            pelvar_search_load_rei(search, 2026, 12, 14, 0) != 0 ||
            !searchLog.waitFor(CB_PELVAR_SEARCH_REI))
            return false;
        int id = 0;
        pelvar_search_get_date_id(search, &id);
        pelvar_play_set_date(play, id);
        return id == 5000;
    }

    bool start(int port, int decMode, double rate, double pos)
    {
        if (!select(port))
            return false;
        pelvar_set_cb(play, &CNotifyLog::callback, &playLog);
        pelvar_play_set_dec_mode(play, decMode);
        pelvar_play_set_av_cb(play, &CSink::av, &sink);
        pelvar_play_set_event_cb(play, &CSink::event, &sink);
        pelvar_play_rate(play, rate);
        pelvar_play_pos(play, pos);
        return pelvar_play_start(play, search) == 0 && playLog.waitFor(CB_PELVAR_CONNECT) &&
               playLog.value(CB_PELVAR_CONNECT) == 0;
    }
};

// Frames of one channel delivered in [fromMs, toMs) of the local clock after `start`.
std::vector<CFrame> window(const std::vector<CFrame>& all, int channel, double from, double to)
{
    std::vector<CFrame> out;
    for (const CFrame& f : all)
        if (f.channel == channel && f.at >= from && f.at < to)
            out.push_back(f);
    return out;
}

TEST(Play, FrameTimesAdvanceAtTheRate)
{
    for (double rate : {1.0, 2.0, 8.0, -1.0}) {
        SCOPED_TRACE(rate);
        CZubraSim sim(scenario(kGen4));
        ASSERT_TRUE(sim.ok());
        CPlayback p;
        ASSERT_TRUE(p.start(sim.port(), 1, rate, 12 * 3600));
        const double t0 = nowMs();
        // A settling second, then three seconds measured. On a busy machine a late frame at
        // either end of the window skews the ratio, so the bound only tells the rates apart
        // (1, 2, 8, backwards).
        ASSERT_TRUE(p.sink.waitUntil([&](CSink&) { return nowMs() > t0 + 4000; }, 4500) ||
                    nowMs() > t0 + 4000);
        const std::vector<CFrame> all = p.sink.frames();
        for (int channel : {0, 1}) {
            const std::vector<CFrame> w = window(all, channel, t0 + 1000, t0 + 4000);
            ASSERT_GE(w.size(), 10u) << channel;
            const double stream = w.back().ms - w.front().ms;
            const double local = w.back().at - w.front().at;
            EXPECT_NEAR(rate, stream / local, std::fabs(rate) * 0.3) << channel;
        }
        pelvar_play_stop(p.play);
        // The recorder never held more than three unanswered data requests.
        const std::vector<CSimRequest> data = simRequestsOf(simRequests(sim.log()), 0x0483);
        ASSERT_FALSE(data.empty());
        std::map<int, int> asked;
        for (const CSimRequest& r : data) {
            const int unanswered = ++asked[r.conn] - r.dataAnswers;
            EXPECT_LE(unanswered, 3);
        }
    }
}

// The last 0x0482 request of the given payload size and change mask, waited for.
bool waitForChange(CZubraSim& sim, size_t size, uint32_t mask, CSimRequest& out, int position = -1)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        bool found = false;
        for (const CSimRequest& r : simRequestsOf(simRequests(sim.log()), 0x0482))
            if (r.payload.size() == size && r.be32(0) == mask &&
                (position < 0 || r.be32(8) == uint32_t(position))) {
                out = r;
                found = true;
            }
        if (found)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int countOf(const std::vector<CFrame>& frames, int channel)
{
    return static_cast<int>(std::count_if(frames.begin(), frames.end(),
                                          [&](const CFrame& f) { return f.channel == channel; }));
}

TEST(Play, ChannelsPositionPauseAndSteps)
{
    CZubraSim sim(scenario(kGen4));
    ASSERT_TRUE(sim.ok());
    CPlayback p;
    ASSERT_TRUE(p.start(sim.port(), 1, 1.0, 12 * 3600));
    ASSERT_TRUE(p.sink.waitUntil([](CSink& s) { return countOf(s.m_frames, 1) >= 10; }));

    // Both masks and their union in one change request.
    ASSERT_EQ(0, pelvar_play_show_ex(p.play, 1, 2));
    CSimRequest change;
    ASSERT_TRUE(waitForChange(sim, 44, 36, change));
    EXPECT_EQ(3u, change.be32(12));
    EXPECT_EQ(1u, change.be32(28));
    EXPECT_EQ(2u, change.be32(32));

    // A new position: once its frames come, no frame of the old one follows.
    const int target = 13 * 3600 * 1000;
    ASSERT_EQ(0, pelvar_play_pos(p.play, 13 * 3600));
    ASSERT_TRUE(waitForChange(sim, 44, 2, change, target));
    EXPECT_EQ(5000u, change.be32(24));
    ASSERT_TRUE(p.sink.waitUntil([&](CSink& s) {
        int n = 0;
        for (const CFrame& f : s.m_frames)
            n += f.ms >= target;
        return n >= 20;
    }));
    std::map<int, bool> moved;
    for (const CFrame& f : p.sink.frames()) {
        if (f.ms >= target)
            moved[f.channel] = true;
        else
            EXPECT_FALSE(moved[f.channel]) << "old frame " << f.ms << " on " << f.channel;
    }

    // Pausing sends the recorder back to the earliest frame on screen.
    ASSERT_EQ(0, pelvar_play_rate(p.play, 0.0));
    ASSERT_TRUE(waitForChange(sim, 36, 2, change));
    const int shownAt = static_cast<int>(change.be32(8));
    EXPECT_GE(shownAt, target);
    int newest = 0;
    for (const CFrame& f : p.sink.frames())
        newest = std::max(newest, f.ms);
    // The frame taken last may still wait for its time: a frame (40 ms) past the newest shown.
    EXPECT_LE(shownAt, newest + 100);
    EXPECT_EQ(5000u, change.be32(24));
    ASSERT_TRUE(p.playLog.waitFor(CB_PELVAR_PLAY_RATE));

    // Each step: one frame on each shown channel, without waiting for its time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int step = 1; step <= 2; ++step) {
        p.sink.clear();
        ASSERT_EQ(0, pelvar_play_step(p.play, 1));
        ASSERT_TRUE(p.sink.waitUntil([](CSink& s) { return s.m_frames.size() >= 2; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::vector<CFrame> frames = p.sink.frames();
        EXPECT_EQ(1, countOf(frames, 0)) << step;
        EXPECT_EQ(1, countOf(frames, 1)) << step;
    }
    EXPECT_EQ(2u, simRequestsOf(simRequests(sim.log()), 0x0484).size());
    double rate = -1;
    ASSERT_EQ(0, pelvar_play_get_rate(p.play, &rate));
    EXPECT_EQ(0.0, rate);
}

// A position asked for right after a channel change is newer than the re-seek to the frame on
// screen that the change brings once answered: the recorder must be sent to the position. (The
// position waits in the queue while the change is answered; queued after it, the re-seek took
// its place.)
TEST(Play, PositionAskedWithChannelChangeWins)
{
    CZubraSim sim(scenario(kGen4));
    ASSERT_TRUE(sim.ok());
    CPlayback p;
    ASSERT_TRUE(p.start(sim.port(), 1, 1.0, 12 * 3600));
    ASSERT_TRUE(p.sink.waitUntil([](CSink& s) { return countOf(s.m_frames, 1) >= 10; }));

    const int target = 13 * 3600 * 1000;
    ASSERT_EQ(0, pelvar_play_show_ex(p.play, 1, 2));
    ASSERT_EQ(0, pelvar_play_pos(p.play, 13 * 3600));
    CSimRequest change;
    ASSERT_TRUE(waitForChange(sim, 44, 2, change, target));
    ASSERT_TRUE(p.sink.waitUntil([&](CSink& s) {
        return std::count_if(s.m_frames.begin(), s.m_frames.end(),
                             [&](const CFrame& f) { return f.ms >= target; }) >= 10;
    }));
    // Nothing sent the recorder back after the jump.
    const std::vector<CSimRequest> changes = simRequestsOf(simRequests(sim.log()), 0x0482);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(2u, changes.back().be32(0));
    EXPECT_EQ(uint32_t(target), changes.back().be32(8));
}

TEST(Play, AudioTextsAndHiddenFrames)
{
    CZubraSim sim(scenario(kGen4, R"("audio_all": true, "hidden": [1], "device_value": 7,
        "texts": [{"channel": 0, "time": "12:00:01", "text": "Door open"}])"));
    ASSERT_TRUE(sim.ok());
    CPlayback p;
    pelvar_play_audio(p.play, 0);
    ASSERT_TRUE(p.start(sim.port(), 1, 1.0, 12 * 3600));
    ASSERT_TRUE(p.sink.waitUntil([](CSink& s) { return s.m_audio.size() >= 10; }));
    ASSERT_TRUE(p.sink.waitUntil([](CSink& s) { return !s.m_events.empty(); }));
    std::lock_guard<std::mutex> l(p.sink.m_mutex);
    // The recorder sent a second of audio on both channels: only the chosen one comes, in five
    // pieces 200 ms apart in recorded time, paced in local time. A starved thread catches up
    // with pieces back to back, so the pacing is checked over the whole run, not per gap.
    for (size_t i = 0; i < p.sink.m_audio.size(); ++i) {
        const CAudio& a = p.sink.m_audio[i];
        EXPECT_EQ(0, a.channel);
        EXPECT_EQ(8000, a.rate);
        EXPECT_EQ(1600 * 2, a.length);
        EXPECT_EQ(0, a.ms % 200);
        if (i > 0 && a.ms % 1000 != 0) {
            EXPECT_EQ(200, a.ms - p.sink.m_audio[i - 1].ms);
        }
    }
    const CAudio& first = p.sink.m_audio.front();
    const CAudio& last = p.sink.m_audio.back();
    EXPECT_GT(last.at - first.at, 0.25 * (last.ms - first.ms)) << "not paced";
    ASSERT_EQ(1u, p.sink.m_events.size());
    EXPECT_EQ(1, p.sink.m_events[0].type);
    EXPECT_EQ(0, p.sink.m_events[0].index);
    EXPECT_EQ(12 * 3600 * 1000 + 1000, p.sink.m_events[0].ms);
    EXPECT_EQ("Door open", p.sink.m_events[0].text);
    for (const CFrame& f : p.sink.m_frames)
        EXPECT_EQ(f.channel == 1 ? 0 : 1, f.show);
    EXPECT_EQ(7, p.playLog.value(CB_PELVAR_PLAY_INFO));
}

TEST(Play, WithoutTimeSyncFramesComeAsTheyArrive)
{
    CZubraSim sim(scenario(kGen4));
    ASSERT_TRUE(sim.ok());
    CPlayback p;
    const int off = 0;
    ASSERT_EQ(0, pelvar_set_data(p.play, "timesync", &off));
    ASSERT_TRUE(p.start(sim.port(), 1, 1.0, 12 * 3600));
    const double t0 = nowMs();
    // Paced, a second of recording would take a second; unpaced it takes far less.
    ASSERT_TRUE(p.sink.waitUntil([](CSink& s) { return countOf(s.m_frames, 0) >= 150; }));
    EXPECT_LT(nowMs() - t0, 6000.0 * 10);
    const std::vector<CFrame> f = p.sink.frames();
    const std::vector<CFrame> w = window(f, 0, 0, 1e300);
    EXPECT_GT((w.back().ms - w.front().ms) / (w.back().at - w.front().at), 2.0);
}

// libavcodec's pictures of the subset stream, access unit by access unit.
std::vector<h264gen::Planes> subsetReference()
{
    return h264gen::subsetReference(fixture("writer_subset_cif"));
}

// Channel 0's pictures equal libavcodec's; the sink's lock is held.
void expectPicturesOfTheSubsetStream(CSink& sink)
{
    const std::vector<h264gen::Planes> reference = subsetReference();
    ASSERT_EQ(50u, reference.size());
    // Picture n of the stream is recorded at 12:00:00 + n x 40 ms (the simulator loops it).
    int compared = 0, first = -1;
    for (const CPicture& c : sink.m_pictures) {
        if (c.channel != 0)
            continue;
        const int n = (c.ms - 12 * 3600 * 1000) / 40 % 50;
        if (first < 0)
            first = n;
        const h264gen::Planes& r = reference[size_t(n)];
        ASSERT_EQ(r.width, c.planes.width);
        EXPECT_TRUE(r.y == c.planes.y && r.u == c.planes.u && r.v == c.planes.v) << n;
        ++compared;
    }
    // Nothing before the first key picture (every tenth) was shown.
    EXPECT_EQ(0, first % 10);
    EXPECT_GE(compared, 15);
}

// Generation 2: pictures decoded on the play thread equal libavcodec's, from a key picture on.
TEST(Play, Generation2PicturesAndAudio)
{
    CZubraSim sim(scenario(kGen2));
    ASSERT_TRUE(sim.ok());
    CPlayback p;
    ASSERT_TRUE(p.start(sim.port(), 1, 1.0, 12 * 3600));
    ASSERT_EQ(0, pelvar_play_audio(p.play, 0));
    ASSERT_TRUE(p.sink.waitUntil([](CSink& s) {
        int n = 0;
        for (const CPicture& c : s.m_pictures)
            n += c.channel == 0;
        return n >= 25 && s.m_audio.size() >= 1;
    }));
    std::lock_guard<std::mutex> l(p.sink.m_mutex);
    expectPicturesOfTheSubsetStream(p.sink);
    ASSERT_FALSE(p.sink.m_audio.empty());
    EXPECT_EQ(6032, p.sink.m_audio[0].rate);
    EXPECT_EQ(0, p.sink.m_audio[0].channel);
}

// Generation 4 in decode mode 0: the library decodes its channels' H.264 frames itself.
TEST(Play, Generation4DecodesInDecodeMode0)
{
    CZubraSim sim(scenario(kGen4, "\"fixture\": \"" + fixture("writer_subset_cif") + "\""));
    ASSERT_TRUE(sim.ok());
    CPlayback p;
    const int off = 0;
    ASSERT_EQ(0, pelvar_set_data(p.play, "timesync", &off));
    ASSERT_TRUE(p.start(sim.port(), 0, 1.0, 12 * 3600));
    ASSERT_TRUE(p.sink.waitUntil([](CSink& s) {
        int n = 0;
        for (const CPicture& c : s.m_pictures)
            n += c.channel == 0;
        return n >= 25;
    }));
    pelvar_play_stop(p.play);
    std::lock_guard<std::mutex> l(p.sink.m_mutex);
    expectPicturesOfTheSubsetStream(p.sink);
}

// Generation 3: key frames carry the canned parameter sets of their size before the frame.
TEST(Play, Generation3KeyFramesAreSelfContained)
{
    CZubraSim sim(scenario(kGen3));
    ASSERT_TRUE(sim.ok());
    CPlayback p;
    p.sink.m_keepData = true;
    ASSERT_TRUE(p.start(sim.port(), 1, 1.0, 12 * 3600));
    ASSERT_TRUE(p.sink.waitUntil([](CSink& s) {
        int keys = 0;
        for (const CFrame& f : s.m_frames)
            keys += f.key && f.channel == 0;
        return keys >= 2;
    }));
    const uint8_t* header = nullptr;
    int headerLen = 0;
    ASSERT_EQ(0, hnq_codec_h264_header(18, 22, &header, &headerLen));
    int keys = 0, others = 0;
    for (const CFrame& f : p.sink.frames()) {
        EXPECT_EQ(352, f.width);
        EXPECT_EQ(240, f.height);
        const bool starts = f.data.size() > size_t(headerLen) + 5 &&
                            std::memcmp(f.data.data(), header, size_t(headerLen)) == 0;
        if (f.key) {
            ++keys;
            ASSERT_TRUE(starts);
            // Then the element's own frame: an IDR slice.
            EXPECT_EQ(5, f.data[size_t(headerLen) + 4] & 31);
        } else {
            ++others;
            EXPECT_FALSE(starts);
        }
    }
    EXPECT_GT(keys, 0);
    EXPECT_GT(others, 0);

    // A running skip change carries only its value; frame-rate and skip-mode changes end the
    // batch without a request.
    ASSERT_EQ(0, pelvar_play_set_skipp(p.play, 1, 5));
    ASSERT_EQ(0, pelvar_play_set_frame_per_speed(p.play, 2.0));
    ASSERT_EQ(0, pelvar_play_set_skip_mode(p.play, 3));
    ASSERT_EQ(0, pelvar_play_rate(p.play, 2.0));
    std::vector<CSimRequest> rate;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (rate.empty() && Clock::now() < deadline) {
        rate = simRequestsOf(simRequests(sim.log()), 0x8153);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(1u, rate.size());
    EXPECT_EQ(2000u, rate[0].le32(0));
    const std::vector<CSimRequest> skip = simRequestsOf(simRequests(sim.log()), 0x8158);
    ASSERT_EQ(1u, skip.size());
    EXPECT_EQ((std::vector<uint8_t>{5, 0, 0, 0}), skip[0].payload);
    EXPECT_EQ(0, p.playLog.count(CB_PELVAR_DISCONNECT));
}

// A play handle started with its own login (no search handle).
void* startOwn(int port, const char* password, CNotifyLog& log, CSink* sink = nullptr)
{
    void* play = pelvar_play_new(0);
    pelvar_set_login(play, "127.0.0.1", port, "admin", password, 10);
    pelvar_set_cb(play, &CNotifyLog::callback, &log);
    if (sink)
        pelvar_play_set_av_cb(play, &CSink::av, sink);
    pelvar_play_rate(play, 1.0);
    if (pelvar_play_start(play, nullptr) != 0) {
        pelvar_play_delete(play);
        return nullptr;
    }
    return play;
}

TEST(Play, ThreadFailures)
{
    {
        // Without the search right: reason 78 and no CONNECT.
        CZubraSim sim(scenario(kGen4, "", 0x1D));
        ASSERT_TRUE(sim.ok());
        CNotifyLog log;
        void* play = startOwn(sim.port(), "admin", log);
        ASSERT_TRUE(play);
        ASSERT_TRUE(log.waitFor(CB_PELVAR_DISCONNECT));
        EXPECT_EQ(0, log.count(CB_PELVAR_CONNECT));
        char buf[128];
        EXPECT_EQ(78, pelvar_get_reason(play, buf, sizeof buf));
        pelvar_play_stop(play);
        pelvar_time_t t;
        EXPECT_EQ(-1, pelvar_play_get_time(play, &t));
        int nodata;
        EXPECT_EQ(-1, pelvar_play_get_nodata(play, &nodata));
        EXPECT_EQ(-1, pelvar_play_step(play, 1));
        pelvar_play_delete(play);
    }
    {
        // A wrong password reports its own reason through CONNECT.
        CZubraSim sim(scenario(kGen4));
        ASSERT_TRUE(sim.ok());
        CNotifyLog log;
        void* play = startOwn(sim.port(), "wrong", log);
        ASSERT_TRUE(play);
        ASSERT_TRUE(log.waitFor(CB_PELVAR_DISCONNECT));
        EXPECT_EQ(1, log.count(CB_PELVAR_CONNECT));
        EXPECT_GT(0, log.value(CB_PELVAR_CONNECT));
        char buf[128];
        EXPECT_NE(78, pelvar_get_reason(play, buf, sizeof buf));
        pelvar_play_delete(play);
    }
    {
        // A connection the recorder drops ends the thread once, with the session's reason;
        // started without a search handle, the play handle uses its own login.
        CZubraSim sim(
            "{" + scenario(kGen4).substr(1, scenario(kGen4).size() - 2) +
            R"(, "faults": [{"command": "0x0483", "kind": "short_payload", "times": 1}]})");
        ASSERT_TRUE(sim.ok());
        const int before = hnq_thread_live_count();
        CNotifyLog log;
        CSink sink;
        void* play = startOwn(sim.port(), "admin", log, &sink);
        ASSERT_TRUE(play);
        ASSERT_TRUE(log.waitFor(CB_PELVAR_DISCONNECT));
        EXPECT_EQ(0, log.value(CB_PELVAR_CONNECT));
        EXPECT_EQ(-1, log.value(CB_PELVAR_DISCONNECT));
        char buf[128];
        // The session's own reason: the cut answer, or a request sent after it.
        const int reason = pelvar_get_reason(play, buf, sizeof buf);
        EXPECT_TRUE(reason == 16 || reason == 18 || reason == 21) << reason << " " << buf;
        EXPECT_EQ(dl_play_check(play)->ra->reason, reason);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(1, log.count(CB_PELVAR_DISCONNECT));
        // Stop ends every decode thread.
        EXPECT_GT(hnq_thread_live_count(), before);
        EXPECT_EQ(0, pelvar_play_stop(play));
        EXPECT_EQ(before, hnq_thread_live_count());
        pelvar_play_delete(play);
    }
}

// The decode threads' waits, on a handle driven without a device.
TEST(Play, AFrameDueLaterThanASecondComesAfterOne)
{
    void* h = pelvar_play_new(0);
    pelvar_play_t* p = dl_play_check(h);
    CSink sink;
    pelvar_play_set_av_cb(h, &CSink::av, &sink);
    pelvar_play_set_dec_mode(h, 1);
    p->cameras = 1;
    p->rate = 1.0;
    {
        // Callbacks go out only while a run is the active one.
        std::lock_guard<std::mutex> l(p->gate);
        p->active_run = p->starting_run = 1;
    }
    ASSERT_EQ(0, dl_play_start_slot(p, 0));
    p->ref_stream = 1000.0;
    p->ref_local = dl_play_now();
    const double t0 = nowMs();
    play_frame_t* f = dl_play_frame_new(4);
    f->ms = 1000 + 5000; // due in five seconds
    f->key = 1;
    f->rate = 1.0;
    f->date = 20261214;
    dl_play_queue(p, 0, f);
    ASSERT_TRUE(sink.waitUntil([](CSink& s) { return !s.m_frames.empty(); }));
    const double waited = sink.frames()[0].at - t0;
    EXPECT_GE(waited, 950.0);
    EXPECT_LT(waited, 4500.0);

    // A step (rate 0 when received) is delivered at once, shown or not.
    p->show_mask = 0;
    p->rate = 0.0;
    f = dl_play_frame_new(4);
    f->ms = 1000 + 20000;
    f->rate = 0.0;
    f->date = 20261214;
    dl_play_queue(p, 0, f);
    ASSERT_TRUE(sink.waitUntil([](CSink& s) { return s.m_frames.size() == 2; }));
    dl_play_stop_slots(p);
    {
        std::lock_guard<std::mutex> l(p->gate);
        p->active_run = 0;
    }
    pelvar_play_delete(h);
}

// A picture callback that stays in its first call until let go, as a caller's stuck window would.
struct CStuckSink
{
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool letGo = false;
    static void av(void* user, int, const pelvar_time_t*, const pelvar_picture_t* picture,
                   const pelvar_frame_t*, const pelvar_audio_t*)
    {
        auto* self = static_cast<CStuckSink*>(user);
        std::unique_lock<std::mutex> l(self->m);
        self->entered = self->entered || picture;
        self->cv.notify_all();
        self->cv.wait(l, [self] { return self->letGo; });
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, std::chrono::seconds(60), [this] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(m);
        letGo = true;
        cv.notify_all();
    }
};

TEST(Play, ADecodeThreadGivenUpFreesItsDecoderWhenItEnds)
{
    const int threads = hnq_thread_live_count();
    const int codecs = hnq_codec_live_count();
    void* h = pelvar_play_new(0);
    pelvar_play_t* p = dl_play_check(h);
    CStuckSink sink;
    pelvar_play_set_av_cb(h, &CStuckSink::av, &sink);
    pelvar_play_set_dec_mode(h, 0);
    p->cameras = 1;
    p->rate = 1.0;
    {
        std::lock_guard<std::mutex> l(p->gate);
        p->active_run = p->starting_run = 1;
    }
    ASSERT_EQ(0, dl_play_start_slot(p, 0));
    p->ref_stream = 1000.0;
    p->ref_local = dl_play_now();
    h264gen::StreamConfig cfg;
    cfg.widthMbs = 22;
    cfg.heightMbs = 18;
    h264gen::CStreamWriter writer(cfg);
    const std::vector<uint8_t> bytes = h264gen::CStreamWriter::annexB(writer.next());
    play_frame_t* f = dl_play_frame_new(static_cast<int>(bytes.size()));
    std::memcpy(f->data(), bytes.data(), bytes.size());
    f->ms = 1000; // due at once
    f->key = 1;
    f->rate = 1.0;
    f->date = 20261214;
    dl_play_queue(p, 0, f);
    ASSERT_TRUE(sink.waitEntered());
    EXPECT_EQ(codecs + 1, hnq_codec_live_count());

    dl_play_stop_slots(p); // gives the thread in the callback up after its wait
    EXPECT_EQ(threads + 1, hnq_thread_live_count());
    sink.release();
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (hnq_thread_live_count() != threads && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(threads, hnq_thread_live_count());
    // Its decoder went with it, while the handle still lives.
    EXPECT_EQ(codecs, hnq_codec_live_count());
    {
        std::lock_guard<std::mutex> l(p->gate);
        p->active_run = 0;
    }
    pelvar_play_delete(h);
    EXPECT_EQ(codecs, hnq_codec_live_count());
}

} // namespace
