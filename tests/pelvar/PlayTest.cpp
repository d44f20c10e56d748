// Playback module against the simulated recorder: pacing at several rates, pause, steps,
// position and channel changes, audio and texts on generation 4; inline decoding and audio of
// generation 2, parameter sets of generation 3; the control batch of the 0x55AA protocol; the
// play thread's failures; and the decode threads' waits on a handle driven directly.

#include "AvDecoder.h"
#include "SimLog.h"
#include "TestModule.h"
#include "ZubraSim.h"

#include "pelvar.h"
#include "pelvar/src/hnq_codec.h"
#include "pelvar/src/pelvar_play.h"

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

// Builds the path of an H.264 fixture file in the directory supplied at build time.
std::string fixture(const char* name)
{
    return std::string(ZUX2_H264_FIXTURE_DIR) + "/" + name + ".h264";
}

// Device parts of a scenario for the simulated recorder. Generation 4 uses the 5aa5 protocol, and
// generations 3 and 2 use 55aa with different models and firmware.
const char kGen4[] = R"("protocol": "5aa5", "model": "ZR-0200", "num_cam": 2)";
const char kGen3[] = R"("protocol": "55aa", "model": "ZOVR4", "firmware": "2.0.3.1", "num_cam": 2)";
const char kGen2[] =
    R"("protocol": "55aa", "model": "HN-RB4", "firmware": "1.1.0.0", "num_cam": 2)";

// Builds the scenario JSON: the device with an admin user of the given rights, and recordings on
// both channels covering one whole day. Playback uses two fixtures, and the extra playback text is
// spliced in after a comma only when it is not empty.
std::string scenario(const std::string& device, const std::string& playback = "", int rights = 31)
{
    std::string s = "{\"device\": {" + device +
                    ", \"users\": [{\"id\": \"admin\", \"password\": \"admin\", \"rights\": " +
                    std::to_string(rights) + "}]}";
    s += R"(, "recordings": {"dates": [{"date": 20261214,
             "record": {"0": ["00:00:00-23:59:59"], "1": ["00:00:00-23:59:59"]}}]})";
    s += ", \"playback\": {\"fixture\": \"" + fixture("cif_25fps") + "\", \"subset_fixture\": \"" +
         fixture("x264_subpel_cif") + "\"" + (playback.empty() ? "" : ", " + playback) + "}";
    return s + "}";
}

// One delivered video frame: time of day in milliseconds, arrival time on the steady clock, flags,
// and the bytes when they are kept.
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
    h264gen::Planes planes;
};

// Steady-clock milliseconds as a double, the time base of every "at" field.
double nowMs()
{
    return std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
}

// Milliseconds since midnight: 12:00:00.000 gives 43200000.
int msOf(const pelvar_time_t* t)
{
    return ((t->hour * 60 + t->minute) * 60 + t->second) * 1000 + t->millisecond;
}

// What a play handle delivered.
class CSink
{
public:
    // Runs on the play handle's threads and appends under m_mutex, waking waiters after each call.
    // An audio call is logged only as CAudio and a frame call as CFrame. A picture is copied only
    // when the call carries no frame.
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
            // Frame bytes are copied only when a test sets m_keepData.
            if (self->m_keepData)
                f.data.assign(frame->data, frame->data + frame->length);
            self->m_frames.push_back(std::move(f));
        }
        if (picture && !frame) {
            CPicture p{channel, {}};
            p.planes.width = picture->width;
            p.planes.height = picture->height;
            for (int plane = 0; plane < 3; ++plane) {
                // Planes 1 and 2 are half width and half height, so a 352x288 picture gives
                // 176x144 chroma. Copying row by row drops the stride padding.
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

    // pred runs under m_mutex, so it may read the vectors directly. It is checked only on notify
    // or timeout, and false means the timeout passed.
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

    // The play handle, which pelvar_play_start was given the search handle for, is stopped and
    // deleted before the search handle is disconnected.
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
        // Connects, loads the date list and then the recording info of the day. Each step waits
        // for its notify before the next, and any failure returns false.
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
        // True only when the search gives the date id 5000 expected from the simulated recorder.
        return id == 5000;
    }

    // Callbacks, decode mode, rate and position are set before pelvar_play_start. Success needs
    // the play handle's connect notify, with value 0.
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
    // The interval is half-open: a frame arriving exactly at `to` falls outside it.
    std::vector<CFrame> out;
    for (const CFrame& f : all)
        if (f.channel == channel && f.at >= from && f.at < to)
            out.push_back(f);
    return out;
}

TEST(Play, FrameTimesAdvanceAtTheRate)
{
    // Rate -1 plays backwards. The stream span is then negative and the ratio about -1, while the
    // tolerance uses the absolute rate.
    for (double rate : {1.0, 2.0, 8.0, -1.0}) {
        SCOPED_TRACE(rate);
        CZubraSim sim(scenario(kGen4));
        ASSERT_TRUE(sim.ok());
        CPlayback p;
        // Decode mode 1, starting 43200 s, which is noon, into the day.
        ASSERT_TRUE(p.start(sim.port(), 1, rate, 12 * 3600));
        const double t0 = nowMs();
        // A settling second, then two seconds measured.
        ASSERT_TRUE(p.sink.waitUntil([&](CSink&) { return nowMs() > t0 + 3000; }, 3500) ||
                    nowMs() > t0 + 3000);
        const std::vector<CFrame> all = p.sink.frames();
        for (int channel : {0, 1}) {
            const std::vector<CFrame> w = window(all, channel, t0 + 1000, t0 + 3000);
            // At least ten frames per channel in the two measured seconds, so the ratio rests on
            // more than a few points.
            ASSERT_GE(w.size(), 10u) << channel;
            const double stream = w.back().ms - w.front().ms;
            const double local = w.back().at - w.front().at;
            // The tolerance is 5 % of the rate's size. For rate 8, 2000 local ms must cover 15200
            // to 16800 stream ms.
            EXPECT_NEAR(rate, stream / local, std::fabs(rate) * 0.05) << channel;
        }
        pelvar_play_stop(p.play);
        // The recorder never held more than three unanswered data requests.
        const std::vector<CSimRequest> data = simRequestsOf(simRequests(sim.log()), 0x0483);
        ASSERT_FALSE(data.empty());
        std::map<int, int> asked;
        for (const CSimRequest& r : data) {
            // Per connection, the count of 0x0483 requests so far, minus that request's
            // dataAnswers, must stay at 3 or below.
            const int unanswered = ++asked[r.conn] - r.dataAnswers;
            EXPECT_LE(unanswered, 3);
        }
    }
}

} // namespace
