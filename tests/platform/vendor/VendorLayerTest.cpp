// The vendor layer without a backend, and its own duties over a simulated one: counted
// Init/Cleanup, refused handles and buffers, callback gates at stop and log-out.
#include "platform/vendor/HikvisionSdk.h"
#include "platform/vendor/SundoAudio.h"
#include "platform/vendor/TvtSdk.h"
#include "platform/vendor/VendorBackend.h"
#include "sim/vendor/SimVendorBackends.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Defined in the C unit, so referencing it links that unit in. The check at the end of the first
// test uses it.
extern "C" const void* const zux2VendorCallsSeenFromC[];

namespace {

using namespace std::chrono_literals;

// A handle no call has returned, so every call given it must fail.
constexpr int32_t kNeverIssued = 4711;
// Also appears in the masked Login_V30 line that the password test expects in the call log.
constexpr uint16_t kPort = 18001;

TEST(VendorLayerWithoutBackend, LogInsFailAndSayNotAvailable)
{
    // No CSimVendorBackends exists in these tests. Both availability checks must report false, yet
    // Init and the timing setters still succeed.
    ASSERT_FALSE(hikvisionSdkAvailable());
    ASSERT_FALSE(tvtSdkAvailable());
    ASSERT_TRUE(NET_DVR_Init());
    EXPECT_TRUE(NET_DVR_SetConnectTime(2000, 1));
    EXPECT_TRUE(NET_DVR_SetReconnect(10000, 1));
    HIK_DEVICE_INFO info{};
    EXPECT_EQ(NET_DVR_Login_V30("127.0.0.1", 8000, "admin", "secret", &info), -1);
    // The failed log-in leaves HIK_ERR_NOT_AVAILABLE both as the last error and as the code
    // returned by GetErrorMsg, whose text names the missing SDK.
    EXPECT_EQ(NET_DVR_GetLastError(), uint32_t(HIK_ERR_NOT_AVAILABLE));
    int32_t code = 0;
    const std::string text = NET_DVR_GetErrorMsg(&code);
    EXPECT_EQ(code, HIK_ERR_NOT_AVAILABLE);
    EXPECT_NE(text.find("Hikvision SDK is not available"), std::string::npos) << text;
    EXPECT_TRUE(NET_DVR_Cleanup());

    ASSERT_TRUE(NET_SDK_Init());
    EXPECT_TRUE(NET_SDK_SetConnectTime(1000, 1));
    EXPECT_TRUE(NET_SDK_SetReconnect(5000, 1));
    TVT_DEVICE_INFO tvt{};
    EXPECT_EQ(NET_SDK_Login("127.0.0.1", 6036, "admin", "secret", &tvt), -1);
    EXPECT_TRUE(NET_SDK_Cleanup());

    sundo_audio* audio = sundo_audio_new();
    // The audio object is created even without a backend and is deleted right away.
    EXPECT_NE(audio, nullptr);
    sundo_audio_delete(audio);
    EXPECT_NE(zux2VendorCallsSeenFromC[0], nullptr);
}

TEST(VendorLayerWithoutBackend, EveryOtherCallFailsCleanly)
{
    ASSERT_TRUE(NET_DVR_Init());
    ASSERT_TRUE(NET_SDK_Init());
    const int32_t h = kNeverIssued;
    HIK_TIME time{};
    HIK_PREVIEW_INFO preview{};
    HIK_PLAYBACK_COND playback{};
    HIK_SPAN_INQUIRY inquiry{};
    // Setting the size the inquiry expects keeps a size check from being the cause of failure,
    // unlike the size of 10 refused as a bad argument in the buffer test.
    inquiry.size = sizeof inquiry;
    HIK_SPAN_RESULT span{};
    HIK_MONTH_COND month{};
    HIK_MONTH_RESULT monthAnswer{};
    // static gives zero-initialised storage outside the stack.
    static HIK_PICTURE_CONFIG picture;
    HIK_LOG_ROW row{};
    HIK_FILE_COND fileCond{};
    HIK_FOUND_FILE file{};
    uint32_t out = 0;
    // Each entry pairs a call with a check of its own failure convention: false, a -1 handle,
    // HIK_FIND_FAILED or TVT_FIND_FAILED, or a search handle not above 0.
    struct Call
    {
        const char* name;
        std::function<bool()> failed;
    };
    const std::vector<Call> hikvision = {
        {"Logout_V30", [&] { return !NET_DVR_Logout_V30(h); }},
        {"Logout", [&] { return !NET_DVR_Logout(h); }},
        {"SetupAlarmChan_V30", [&] { return NET_DVR_SetupAlarmChan_V30(h) == -1; }},
        {"CloseAlarmChan_V30", [&] { return !NET_DVR_CloseAlarmChan_V30(h); }},
        {"RigisterDrawFun", [&] { return !NET_DVR_RigisterDrawFun(h, nullptr, nullptr); }},
        {"RealPlay_V40", [&] { return NET_DVR_RealPlay_V40(h, &preview, nullptr, nullptr) == -1; }},
        {"StopRealPlay", [&] { return !NET_DVR_StopRealPlay(h); }},
        {"PlayBackByTime_V40", [&] { return NET_DVR_PlayBackByTime_V40(h, &playback) == -1; }},
        {"PlayBackControl", [&] { return !NET_DVR_PlayBackControl(h, HIK_PLAY_START, 0, &out); }},
        {"PlayBackControl_V40",
         [&] {
             return !NET_DVR_PlayBackControl_V40(h, HIK_PLAY_SET_TIME, &time, sizeof time, nullptr,
                                                 nullptr);
         }},
        {"StopPlayBack", [&] { return !NET_DVR_StopPlayBack(h); }},
        {"GetPlayBackOsdTime", [&] { return !NET_DVR_GetPlayBackOsdTime(h, &time); }},
        {"InquiryRecordTimeSpan",
         [&] { return !NET_DVR_InquiryRecordTimeSpan(h, 1, &inquiry, &span); }},
        {"GetDeviceConfig",
         [&] {
             return !NET_DVR_GetDeviceConfig(h, HIK_CONFIG_MONTH, 0, &month, sizeof month, nullptr,
                                             &monthAnswer, sizeof monthAnswer);
         }},
        {"GetDVRConfig",
         [&] {
             return !NET_DVR_GetDVRConfig(h, HIK_CONFIG_PICTURE, 1, &picture, sizeof picture, &out);
         }},
        {"FindDVRLog_V30",
         [&] { return NET_DVR_FindDVRLog_V30(h, 2, 0, 0, &time, &time, 0) == -1; }},
        {"FindNextLog_V30", [&] { return NET_DVR_FindNextLog_V30(h, &row) == HIK_FIND_FAILED; }},
        {"FindLogClose_V30", [&] { return !NET_DVR_FindLogClose_V30(h); }},
        {"FindFile_V30", [&] { return NET_DVR_FindFile_V30(h, &fileCond) == -1; }},
        {"FindNextFile_V30", [&] { return NET_DVR_FindNextFile_V30(h, &file) == HIK_FIND_FAILED; }},
        {"FindClose_V30", [&] { return !NET_DVR_FindClose_V30(h); }},
        {"GetFileByName", [&] { return NET_DVR_GetFileByName(h, "a", "/tmp/never") == -1; }},
        {"GetDownloadPos", [&] { return NET_DVR_GetDownloadPos(h) == -1; }},
        {"StopGetFile", [&] { return !NET_DVR_StopGetFile(h); }},
        {"PTZControl_Other", [&] { return !NET_DVR_PTZControl_Other(h, 1, 21, 0); }},
        {"PTZPreset_Other", [&] { return !NET_DVR_PTZPreset_Other(h, 1, 39, 5); }},
        {"OpenSound", [&] { return !NET_DVR_OpenSound(h); }},
        {"CloseSound", [&] { return !NET_DVR_CloseSound(); }},
        {"ClientSetVideoEffect", [&] { return !NET_DVR_ClientSetVideoEffect(h, 5, 5, 5, 5); }},
        {"SaveRealData", [&] { return !NET_DVR_SaveRealData(h, "/tmp/never"); }},
        {"StopSaveRealData", [&] { return !NET_DVR_StopSaveRealData(h); }},
        {"PlayBackSaveData", [&] { return !NET_DVR_PlayBackSaveData(h, "/tmp/never"); }},
        {"StopPlayBackSave", [&] { return !NET_DVR_StopPlayBackSave(h); }},
        {"SetExceptionCallBack_V30",
         [&] { return !NET_DVR_SetExceptionCallBack_V30(0, nullptr, nullptr, nullptr); }},
        {"SetDVRMessageCallBack_V30",
         [&] { return !NET_DVR_SetDVRMessageCallBack_V30(nullptr, nullptr); }},
    };
    for (const Call& call : hikvision) {
        SCOPED_TRACE(call.name);
        // Every Hikvision call must also leave HIK_ERR_NOT_AVAILABLE as the last error. The TVT
        // loop below checks only the failure itself.
        EXPECT_TRUE(call.failed());
        EXPECT_EQ(NET_DVR_GetLastError(), uint32_t(HIK_ERR_NOT_AVAILABLE));
    }

    TVT_TIME tvtTime{};
    TVT_LIVE_REQUEST live{};
    TVT_REC_INTERVAL interval{};
    TVT_REC_DATE date{};
    const uint32_t channel = 0;
    const ZUX2_NATIVE_WINDOW window = 0;
    const std::vector<Call> tvt = {
        {"Logout", [&] { return !NET_SDK_Logout(h); }},
        {"SetSDKMessageCallBack",
         [&] { return !NET_SDK_SetSDKMessageCallBack(0, nullptr, nullptr, nullptr); }},
        {"SetDVRMessageCallBack", [&] { return !NET_SDK_SetDVRMessageCallBack(nullptr, nullptr); }},
        {"SetupAlarmChan", [&] { return NET_SDK_SetupAlarmChan(h) == -1; }},
        {"CloseAlarmChan", [&] { return !NET_SDK_CloseAlarmChan(h); }},
        {"RegisterDrawFun", [&] { return !NET_SDK_RegisterDrawFun(h, nullptr, nullptr); }},
        {"LivePlay", [&] { return NET_SDK_LivePlay(h, &live, nullptr, nullptr) == -1; }},
        {"StopLivePlay", [&] { return !NET_SDK_StopLivePlay(h); }},
        {"PlayBackByTime",
         [&] { return NET_SDK_PlayBackByTime(h, &channel, 1, &tvtTime, &tvtTime, &window) == -1; }},
        {"PlayBackControl", [&] { return !NET_SDK_PlayBackControl(h, TVT_PLAY_START, 0, &out); }},
        {"StopPlayBack", [&] { return !NET_SDK_StopPlayBack(h); }},
        {"GetPlayBackOsdTime", [&] { return !NET_SDK_GetPlayBackOsdTime(h, &tvtTime); }},
        {"FindTime", [&] { return NET_SDK_FindTime(h, 0, &tvtTime, &tvtTime) <= 0; }},
        {"FindNextTime", [&] { return NET_SDK_FindNextTime(h, &interval) == TVT_FIND_FAILED; }},
        {"FindTimeClose", [&] { return !NET_SDK_FindTimeClose(h); }},
        {"FindRecDate", [&] { return NET_SDK_FindRecDate(h) <= 0; }},
        {"FindNextRecDate", [&] { return NET_SDK_FindNextRecDate(h, &date) == TVT_FIND_FAILED; }},
        {"FindRecDateClose", [&] { return !NET_SDK_FindRecDateClose(h); }},
        {"FindDVRLog", [&] { return NET_SDK_FindDVRLog(h, 2, &tvtTime, &tvtTime) == -1; }},
        {"FindLogClose", [&] { return !NET_SDK_FindLogClose(h); }},
    };
    for (const Call& call : tvt) {
        SCOPED_TRACE(call.name);
        EXPECT_TRUE(call.failed());
    }
    EXPECT_TRUE(NET_SDK_Cleanup());
    EXPECT_TRUE(NET_DVR_Cleanup());
}

TEST(VendorLayerWithoutBackend, CleanupWithoutInitIsRefused)
{
    // Cleanup without a prior Init fails and reports HIK_ERR_NOT_INITIALISED.
    EXPECT_FALSE(NET_DVR_Cleanup());
    EXPECT_EQ(NET_DVR_GetLastError(), uint32_t(HIK_ERR_NOT_INITIALISED));
    EXPECT_FALSE(NET_SDK_Cleanup());
    ASSERT_TRUE(NET_DVR_Init());
    // Init is counted: two Inits need two Cleanups, and a third Cleanup is refused again.
    ASSERT_TRUE(NET_DVR_Init());
    EXPECT_TRUE(NET_DVR_Cleanup());
    EXPECT_TRUE(NET_DVR_Cleanup());
    EXPECT_FALSE(NET_DVR_Cleanup());
}

// A simulated Hikvision recorder and one log-in on it.
class VendorLayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts from a scripted Hikvision recorder on kPort and a log-in made on it.
        // The log-in goes through the layer's Init, which counts as the first user.
        m_recorder = makeSimulatedRecorder(CSimulatedVendorRecorder::Family::Hikvision, kPort);
        m_recorder->script.fixture = simVendorFixture("cif_25fps");
        ASSERT_TRUE(NET_DVR_Init());
        HIK_DEVICE_INFO info{};
        m_login = NET_DVR_Login_V30("127.0.0.1", kPort, "admin", "4321", &info);
        ASSERT_GE(m_login, 0);
    }
    void TearDown() override
    {
        // Tests that log out or end the backend themselves set m_login to -1 to skip this Logout.
        if (m_login >= 0)
            NET_DVR_Logout_V30(m_login);
        NET_DVR_Cleanup();
    }
    int32_t livePlay(int channel, HIK_REALDATA_CB data, void* user)
    {
        HIK_PREVIEW_INFO preview{};
        preview.channel = channel;
        preview.blocked = 1;
        return NET_DVR_RealPlay_V40(m_login, &preview, data, user);
    }

    // Declared before m_recorder, so it is constructed first and destroyed last.
    CSimVendorBackends m_backends;
    std::shared_ptr<CSimulatedVendorRecorder> m_recorder;
    int32_t m_login = -1;
};

TEST_F(VendorLayerTest, InitCountsItsUsers)
{
    // SetUp's Init started the backend once. A second Init only raises the count, and its Cleanup
    // leaves the backend running, as ends() stays 0.
    EXPECT_EQ(m_backends.hikvision->starts(), 1);
    ASSERT_TRUE(NET_DVR_Init());
    EXPECT_EQ(m_backends.hikvision->starts(), 1);
    ASSERT_TRUE(NET_DVR_Cleanup());
    EXPECT_EQ(m_backends.hikvision->ends(), 0);
    // The first user's log-in still works after the second user left.
    uint32_t returned = 0;
    HIK_TIME clock{};
    // Scripts a zeroed clock as the answer for HIK_CONFIG_TIME, so the config call below has data
    // to return over the surviving log-in.
    m_recorder->script.configs[{HIK_CONFIG_TIME, -1}] =
        QByteArray(reinterpret_cast<const char*>(&clock), sizeof clock);
    EXPECT_TRUE(
        NET_DVR_GetDVRConfig(m_login, HIK_CONFIG_TIME, -1, &clock, sizeof clock, &returned));
    ASSERT_TRUE(NET_DVR_Cleanup());
    EXPECT_EQ(m_backends.hikvision->ends(), 1);
    // The log-in went with the backend: its id is refused without reaching anything.
    EXPECT_FALSE(NET_DVR_Logout_V30(m_login));
    // After the last Cleanup, the log-in id is refused with HIK_ERR_NOT_INITIALISED rather than a
    // bad-handle error.
    EXPECT_EQ(NET_DVR_GetLastError(), uint32_t(HIK_ERR_NOT_INITIALISED));
    m_login = -1;
    // This Init balances TearDown's Cleanup and restarts the backend, so starts() reaches 2.
    ASSERT_TRUE(NET_DVR_Init()); // for TearDown's Cleanup
    EXPECT_EQ(m_backends.hikvision->starts(), 2);
}

TEST_F(VendorLayerTest, ShortBuffersAndClosedHandlesNeverReachTheBackend)
{
    static HIK_PICTURE_CONFIG picture;
    uint32_t returned = 0;
    HIK_MONTH_COND month{};
    HIK_MONTH_RESULT answer{};
    // Clearing the log first lets the empty-log check below prove that none of these refused calls
    // reached the backend.
    m_backends.hikvision->callLog().clear();
    // Each buffer or size is one byte short, or does not match, so the layer refuses it with
    // HIK_ERR_BAD_ARGUMENT before any backend call.
    EXPECT_FALSE(NET_DVR_GetDVRConfig(m_login, HIK_CONFIG_PICTURE, 1, &picture, sizeof picture - 1,
                                      &returned));
    EXPECT_EQ(NET_DVR_GetLastError(), uint32_t(HIK_ERR_BAD_ARGUMENT));
    EXPECT_FALSE(NET_DVR_GetDeviceConfig(m_login, HIK_CONFIG_MONTH, 0, &month, sizeof month - 1,
                                         nullptr, &answer, sizeof answer));
    EXPECT_FALSE(NET_DVR_GetDeviceConfig(m_login, HIK_CONFIG_MONTH, 0, &month, sizeof month,
                                         nullptr, &answer, sizeof answer - 1));
    HIK_SPAN_INQUIRY inquiry{};
    HIK_SPAN_RESULT span{};
    inquiry.size = 10;
    EXPECT_FALSE(NET_DVR_InquiryRecordTimeSpan(m_login, 1, &inquiry, &span));
    EXPECT_TRUE(m_backends.hikvision->callLog().entries().empty());

    const int32_t live = livePlay(1, nullptr, nullptr);
    ASSERT_GE(live, 0);
    ASSERT_TRUE(NET_DVR_StopRealPlay(live));
    m_backends.hikvision->callLog().clear();
    // A stopped live handle is refused with HIK_ERR_BAD_HANDLE. The draw and sound calls on it
    // fail the same way.
    EXPECT_FALSE(NET_DVR_StopRealPlay(live));
    EXPECT_EQ(NET_DVR_GetLastError(), uint32_t(HIK_ERR_BAD_HANDLE));
    EXPECT_FALSE(NET_DVR_RigisterDrawFun(live, nullptr, nullptr));
    EXPECT_FALSE(NET_DVR_OpenSound(live));
    // A live handle is no playback handle.
    const int32_t other = livePlay(2, nullptr, nullptr);
    m_backends.hikvision->callLog().clear();
    // A live handle passed to playback calls is refused without a backend entry. It still stops as
    // a live stream afterwards.
    EXPECT_FALSE(NET_DVR_StopPlayBack(other));
    HIK_TIME osd{};
    EXPECT_FALSE(NET_DVR_GetPlayBackOsdTime(other, &osd));
    EXPECT_TRUE(m_backends.hikvision->callLog().entries().empty());
    EXPECT_TRUE(NET_DVR_StopRealPlay(other));
}

TEST_F(VendorLayerTest, PasswordsStayOutOfTheCallLog)
{
    HIK_DEVICE_INFO info{};
    // The failed log-in adds a second Login_V30 entry next to SetUp's. In both, the password is
    // masked as ***, and neither password text appears in any entry.
    EXPECT_EQ(NET_DVR_Login_V30("127.0.0.1", kPort, "admin", "wrong-secret", &info), -1);
    for (const std::string& entry : m_backends.hikvision->callLog().entries()) {
        EXPECT_EQ(entry.find("4321"), std::string::npos) << entry;
        EXPECT_EQ(entry.find("wrong-secret"), std::string::npos) << entry;
    }
    EXPECT_EQ(
        m_backends.hikvision->callLog().matching("Login_V30(127.0.0.1, 18001, admin, ***)").size(),
        2u);
}

// Counts the live-data calls of a stream; can hold one inside the callback.
struct DataProbe
{
    // calls counts every callback. inside counts callbacks now running and must fall back to 0
    // once a stop returns.
    std::atomic<int> calls{0};
    std::atomic<int> inside{0};
    // While hold is true, a callback keeps spinning, which lets a test stop a stream during a
    // running callback.
    std::atomic<bool> hold{false};
    std::atomic<bool> stopFromInside{false};
    // Stays -1 until a callback calls stop from inside. It then holds that stop's bool result, so
    // success reads 1.
    std::atomic<int32_t> stopResult{-1};

    static void onData(int32_t handle, uint32_t, uint8_t*, uint32_t, void* user)
    {
        auto* probe = static_cast<DataProbe*>(user);
        probe->inside++;
        probe->calls++;
        // exchange(false) lets only the first callback that sees the flag call stop.
        if (probe->stopFromInside.exchange(false))
            probe->stopResult = NET_DVR_StopRealPlay(handle);
        while (probe->hold)
            std::this_thread::sleep_for(1ms);
        probe->inside--;
    }
};

// Polls done every 2 ms until it holds or the limit, 10 s by default, passes. It returns false on
// timeout.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST_F(VendorLayerTest, StopWaitsForARunningCallbackAndNoneFollows)
{
    DataProbe probe;
    probe.hold = true;
    const int32_t live = livePlay(1, &DataProbe::onData, &probe);
    ASSERT_GE(live, 0);
    // The stream's first callback is now held inside onData.
    ASSERT_TRUE(waitFor([&] { return probe.inside.load() == 1; }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        EXPECT_TRUE(NET_DVR_StopRealPlay(live));
        stopped = true;
    });
    // After 100 ms, stop must still be blocked behind the held callback.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(stopped.load()) << "stop returned while its callback still ran";
    probe.hold = false;
    stopper.join();
    // Once stop has returned, no callback is inside, and the count stays the same for the next 150
    // ms.
    EXPECT_EQ(probe.inside.load(), 0);
    const int calls = probe.calls.load();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(probe.calls.load(), calls);
}

TEST_F(VendorLayerTest, StopFromItsOwnCallbackReturns)
{
    DataProbe probe;
    probe.stopFromInside = true;
    const int32_t live = livePlay(1, &DataProbe::onData, &probe);
    ASSERT_GE(live, 0);
    // Stop called from the stream's own callback must return without deadlock and report success.
    ASSERT_TRUE(waitFor([&] { return probe.stopResult.load() != -1; }));
    EXPECT_EQ(probe.stopResult.load(), 1);
    const int calls = probe.calls.load();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(probe.calls.load(), calls);
}

TEST_F(VendorLayerTest, LogoutEndsTheCallbacksOfItsStreams)
{
    DataProbe first, second;
    ASSERT_GE(livePlay(1, &DataProbe::onData, &first), 0);
    ASSERT_GE(livePlay(2, &DataProbe::onData, &second), 0);
    // Both streams must be delivering, more than 2 calls each, before the log-out. The log-out
    // must then end the callbacks of both without separate stops.
    ASSERT_TRUE(waitFor([&] { return first.calls > 2 && second.calls > 2; }));
    ASSERT_TRUE(NET_DVR_Logout_V30(m_login));
    m_login = -1;
    const int a = first.calls, b = second.calls;
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(first.calls.load(), a);
    EXPECT_EQ(second.calls.load(), b);
}

// Many streams stopped while their callbacks run, from several threads: for the sanitizers.
TEST_F(VendorLayerTest, StopsRacingRunningCallbacks)
{
    // 200 frames per second makes it likely that each stop meets a running callback.
    m_recorder->script.frameRate = 200;
    for (int round = 0; round < 5; ++round) {
        // unique_ptr keeps each probe's address fixed while the vector grows, because that address
        // is the callback's user pointer.
        std::vector<std::unique_ptr<DataProbe>> probes;
        std::vector<int32_t> handles;
        for (int channel = 1; channel <= 4; ++channel) {
            probes.push_back(std::make_unique<DataProbe>());
            handles.push_back(livePlay(channel, &DataProbe::onData, probes.back().get()));
            ASSERT_GE(handles.back(), 0);
        }
        // Waits for the last stream's first call. The earlier streams may or may not be running
        // yet.
        ASSERT_TRUE(waitFor([&] { return probes.back()->calls > 0; }));
        std::vector<std::thread> stoppers;
        for (int32_t handle : handles)
            stoppers.emplace_back([handle] { EXPECT_TRUE(NET_DVR_StopRealPlay(handle)); });
        for (auto& stopper : stoppers)
            stopper.join();
        for (auto& probe : probes)
            EXPECT_EQ(probe->inside.load(), 0);
    }
}

} // namespace
