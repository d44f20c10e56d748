// The TVT calls over a simulated recorder on 127.0.0.1: log-in, live view into a cell, and the
// recorded-time and recorded-date searches with their ends.
#include "VendorTestSupport.h"

#include "platform/vendor/TvtSdk.h"
#include "sim/vendor/SimVendorBackends.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace {

using namespace vendortest;

// Port of the simulated TVT recorder. kPort + 1 serves as a port where nothing listens.
constexpr uint16_t kPort = 18300;

class TvtSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_recorder = makeSimulatedRecorder(CSimulatedVendorRecorder::Family::Tvt, kPort);
        m_recorder->script.fixture = simVendorFixture("cif_25fps");
        // Four local and four network inputs make eight channels, numbered 0 to 7: the live view
        // test plays channel 5 and has channel 8 refused.
        m_recorder->script.localInputs = 4;
        m_recorder->script.networkInputs = 4;
        // Init comes after the recorder exists and before any other NET_SDK call. TearDown
        // balances it with Cleanup.
        ASSERT_TRUE(NET_SDK_Init());
        ASSERT_TRUE(NET_SDK_SetConnectTime(1000, 1));
        ASSERT_TRUE(NET_SDK_SetReconnect(5000, 1));
    }
    void TearDown() override
    {
        // m_login stays -1 unless a log-in succeeded. Tests that log out themselves reset it, so
        // no id is logged out twice.
        if (m_login >= 0)
            NET_SDK_Logout(m_login);
        NET_SDK_Cleanup();
    }
    void logIn()
    {
        TVT_DEVICE_INFO info{};
        m_login = NET_SDK_Login("127.0.0.1", kPort, "admin", "4321", &info);
        ASSERT_GE(m_login, 0);
    }
    // Every result of a search until it ends, with the records delivered.
    template <class Record, class Next>
    std::vector<int32_t> drain(int32_t search, Next next, std::vector<Record>* records)
    {
        std::vector<int32_t> results;
        // The cap of 20 calls ends the loop even if a search never returns one of the three end
        // codes, so a broken search fails the comparison instead of hanging.
        for (int i = 0; i < 20; ++i) {
            Record record{};
            const int32_t r = next(search, &record);
            results.push_back(r);
            // The end code is kept in results, but its record is not stored. records therefore
            // gets one entry for each result before the end.
            if (r == TVT_FIND_NO_MORE || r == TVT_FIND_NOTHING || r == TVT_FIND_FAILED)
                break;
            records->push_back(record);
        }
        return results;
    }

    CSimVendorBackends m_backends;
    std::shared_ptr<CSimulatedVendorRecorder> m_recorder;
    int32_t m_login = -1;
};

TEST_F(TvtSimTest, LogInFillsBothInputCountsAndRefusesStrangers)
{
    TVT_DEVICE_INFO info{};
    // Filling with 0xEE makes unwritten bytes visible: a count left untouched would add 238 to the
    // sum below.
    std::memset(&info, 0xEE, sizeof info);
    m_login = NET_SDK_Login("127.0.0.1", kPort, "admin", "4321", &info);
    ASSERT_GE(m_login, 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    // Bytes 0 and 10 are read as the two input counts. 4 local plus 4 network from SetUp give 8.
    EXPECT_EQ(bytes[0] + bytes[10], 8);
    EXPECT_EQ(NET_SDK_Login("127.0.0.1", kPort, "admin", "nope", &info), -1);
    EXPECT_EQ(NET_SDK_Login("127.0.0.1", kPort + 1, "admin", "4321", &info), -1);
}

TEST_F(TvtSimTest, LiveViewDrawsIntoTheCellAndFreezesAfterStop)
{
    logIn();
    auto cells = makeCells();
    TVT_LIVE_REQUEST request{};
    request.channel = 5; // a network input
    request.streamType = 1;
    zux2_put_window(request.window, cellWindow(*cells, 2));
    const auto start = std::chrono::steady_clock::now();
    const int32_t handle = NET_SDK_LivePlay(m_login, &request, nullptr, nullptr);
    ASSERT_GE(handle, 0);
    // Polls, with events processed, until litShare of cell 2 exceeds 0.3. The 2 s bound from
    // LivePlay to picture is checked only when kSanitized is false.
    ASSERT_TRUE(waitWithEvents([&] { return litShare(grabCell(*cells, 2)) > 0.3; }));
    if (!kSanitized) {
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
    ASSERT_TRUE(NET_SDK_StopLivePlay(handle));
    // The first 200 ms let frames already under way land before the reference image is taken. The
    // cell must then stay identical for another 400 ms.
    runEventsFor(200ms);
    const QImage stopped = grabCell(*cells, 2);
    runEventsFor(400ms);
    EXPECT_EQ(grabCell(*cells, 2), stopped);
    request.channel = 8;
    EXPECT_EQ(NET_SDK_LivePlay(m_login, &request, nullptr, nullptr), -1) << "only 8 inputs";
}

TEST_F(TvtSimTest, TimeSearchDeliversIntervalsThenEnds)
{
    const QDateTime day = simDateTime(2026, 3, 1, 0, 0, 0);
    // Only channel 1 gets intervals, which leaves channel 0 empty for the second search. The third
    // interval lies on 2 March, outside the searched day, so only two are delivered.
    m_recorder->script.intervals[1] = {
        {simDateTime(2026, 3, 1, 6, 0, 0), simDateTime(2026, 3, 1, 8, 0, 0)},
        {simDateTime(2026, 3, 1, 12, 0, 0), simDateTime(2026, 3, 1, 13, 0, 0)},
        {simDateTime(2026, 3, 2, 12, 0, 0), simDateTime(2026, 3, 2, 13, 0, 0)},
    };
    logIn();
    // The window runs from midnight to 23:59:59 of 1 March, which is day plus 86399 seconds.
    const TVT_TIME begin = simTvtTime(day), end = simTvtTime(day.addSecs(86399));
    const int32_t search = NET_SDK_FindTime(m_login, 1, &begin, &end);
    ASSERT_GT(search, 0);
    std::vector<TVT_REC_INTERVAL> intervals;
    EXPECT_EQ(drain(search, &NET_SDK_FindNextTime, &intervals),
              (std::vector<int32_t>{TVT_FIND_FOUND, TVT_FIND_FOUND, 87}));
    ASSERT_EQ(intervals.size(), 2u);
    // intervals[1] is the 12:00 to 13:00 interval. The offsets read single fields of its begin and
    // end times.
    const auto* raw = reinterpret_cast<const uint8_t*>(&intervals[1]);
    EXPECT_EQ(raw[4 + 2], 12);  // begin hour
    EXPECT_EQ(raw[4 + 5], 2);   // begin month - 1
    EXPECT_EQ(raw[20 + 2], 13); // end hour
    uint16_t year = 0;
    std::memcpy(&year, raw + 4 + 6, 2);
    // Years count from 1900 and months from 0 here, so 2026 reads 126 and March reads 2.
    EXPECT_EQ(year, 126);
    EXPECT_TRUE(NET_SDK_FindTimeClose(search));

    const int32_t empty = NET_SDK_FindTime(m_login, 0, &begin, &end);
    ASSERT_GT(empty, 0);
    // The empty channel's search ends at the first call, with a raw end code other than the one
    // that follows records. intervals keeps its two old entries, since nothing is appended.
    EXPECT_EQ(drain(empty, &NET_SDK_FindNextTime, &intervals), (std::vector<int32_t>{88}));
    EXPECT_TRUE(NET_SDK_FindTimeClose(empty));

    // With the failure injected, both intervals still arrive and TVT_FIND_FAILED takes the place
    // of the end code.
    m_recorder->injectFailure("FindNextTime", TVT_FIND_FAILED);
    const int32_t failing = NET_SDK_FindTime(m_login, 1, &begin, &end);
    ASSERT_GT(failing, 0);
    intervals.clear();
    EXPECT_EQ(drain(failing, &NET_SDK_FindNextTime, &intervals),
              (std::vector<int32_t>{TVT_FIND_FOUND, TVT_FIND_FOUND, TVT_FIND_FAILED}));
    EXPECT_TRUE(NET_SDK_FindTimeClose(failing));
    // A second close of the same search is refused.
    EXPECT_FALSE(NET_SDK_FindTimeClose(failing));
}

TEST_F(TvtSimTest, DateSearchDeliversRecordedDaysThenEnds)
{
    m_recorder->script.recordedDates = {QDate(2026, 2, 27), QDate(2026, 3, 1)};
    logIn();
    const int32_t search = NET_SDK_FindRecDate(m_login);
    ASSERT_GT(search, 0);
    std::vector<TVT_REC_DATE> dates;
    EXPECT_EQ(drain(search, &NET_SDK_FindNextRecDate, &dates),
              (std::vector<int32_t>{TVT_FIND_FOUND, TVT_FIND_FOUND, 87}));
    ASSERT_EQ(dates.size(), 2u);
    const auto* raw = reinterpret_cast<const uint8_t*>(&dates[0]);
    uint16_t year = 0;
    // Unlike TVT_TIME, the date record holds day, month counted from 1, and the full year: 27, 2
    // and 2026 for 27 February.
    std::memcpy(&year, raw + 2, 2);
    EXPECT_EQ(raw[0], 27);
    EXPECT_EQ(raw[1], 2);
    EXPECT_EQ(year, 2026);
    EXPECT_TRUE(NET_SDK_FindRecDateClose(search));
}

TEST_F(TvtSimTest, PlaybackTimeRunsFromTheRequestedStart)
{
    logIn();
    const uint32_t channel = 0;
    const ZUX2_NATIVE_WINDOW window = 0;
    const TVT_TIME begin = simTvtTime(simDateTime(2026, 3, 1, 10, 0, 0));
    const TVT_TIME end = simTvtTime(simDateTime(2026, 3, 1, 23, 59, 59));
    const int32_t handle = NET_SDK_PlayBackByTime(m_login, &channel, 1, &begin, &end, &window);
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(NET_SDK_PlayBackControl(handle, TVT_PLAY_START, 0, nullptr));
    TVT_TIME now{};
    // The OSD time must pass 10:00:01, which shows the clock began at the requested start and
    // advances.
    ASSERT_TRUE(waitWithEvents([&] {
        return NET_SDK_GetPlayBackOsdTime(handle, &now) &&
               simFromTvt(now) >= simDateTime(2026, 3, 1, 10, 0, 1);
    }));
    EXPECT_EQ(now.month, 2);
    EXPECT_EQ(now.year, 126);
    ASSERT_TRUE(NET_SDK_PlayBackControl(handle, TVT_PLAY_STOP, 0, nullptr));
    EXPECT_TRUE(NET_SDK_StopPlayBack(handle));
    // Once playback is stopped, its handle no longer answers OSD time queries.
    EXPECT_FALSE(NET_SDK_GetPlayBackOsdTime(handle, &now));
}

// Alarms of the recorder's alarm channel reach the message callback with their log-in; after
// the channel closes and after the log-out nothing arrives.
TEST_F(TvtSimTest, AlarmsArriveWhileTheAlarmChannelIsOpen)
{
    struct Received
    {
        std::mutex mutex;
        std::vector<std::pair<int32_t, QByteArray>> alarms;
        static int onMessage(int32_t, int32_t loginId, char* data, uint32_t length, void* user)
        {
            auto* self = static_cast<Received*>(user);
            std::lock_guard<std::mutex> lock(self->mutex);
            // The payload is copied into a QByteArray of exactly length bytes, so it outlives
            // data.
            self->alarms.emplace_back(loginId, QByteArray(data, int(length)));
            return 0;
        }
    } received;
    ASSERT_TRUE(NET_SDK_SetDVRMessageCallBack(&Received::onMessage, &received));
    logIn();
    const int32_t alarm = NET_SDK_SetupAlarmChan(m_login);
    ASSERT_GE(alarm, 0);
    m_recorder->raiseAlarm(1, "sensor 3");
    // drainEvents after each alarm delivers whatever is pending before the next step. An alarm
    // wrongly passed after the close or the log-out would therefore reach the list.
    m_backends.tvt->drainEvents();
    ASSERT_TRUE(NET_SDK_CloseAlarmChan(alarm));
    m_recorder->raiseAlarm(1, "after close");
    m_backends.tvt->drainEvents();
    ASSERT_TRUE(NET_SDK_Logout(m_login));
    m_login = -1;
    m_recorder->raiseAlarm(1, "after log-out");
    m_backends.tvt->drainEvents();
    // Clearing the callback before reading leaves the vendor layer no pointer to received once the
    // test returns.
    NET_SDK_SetDVRMessageCallBack(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(received.mutex);
    // Of the three alarms, only the one raised while the channel was open may arrive.
    ASSERT_EQ(received.alarms.size(), 1u);
    EXPECT_GE(received.alarms[0].first, 0);
    EXPECT_EQ(received.alarms[0].second, QByteArray("sensor 3"));
}

} // namespace
