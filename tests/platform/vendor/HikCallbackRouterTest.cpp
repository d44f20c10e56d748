// The router of the Hikvision exception and message callbacks: per log-in delivery, dropping
// of unsubscribed log-ins, and an unsubscribe that waits for a running handler.
#include "platform/vendor/HikCallbackRouter.h"
#include "sim/vendor/SimVendorBackends.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Two recorders on separate ports give two log-ins, so a message for one log-in can be checked
// against the subscriber of the other.
constexpr uint16_t kFirstPort = 18200;
constexpr uint16_t kSecondPort = 18201;

// What one subscriber received.
struct Inbox
{
    // The handlers may run on another thread while the test reads these lists, so the lists are
    // touched only under this mutex. count is atomic so it can be read without the lock.
    std::mutex mutex;
    std::vector<std::pair<uint32_t, int32_t>> exceptions; // type, handle
    std::vector<std::pair<int32_t, QByteArray>> alarms;   // alarmer's log-in, record
    std::atomic<int> count{0};

    CHikCallbackRouter::ExceptionHandler onException()
    {
        return [this](uint32_t type, int32_t, int32_t handle) {
            std::lock_guard<std::mutex> lock(mutex);
            exceptions.emplace_back(type, handle);
            count++;
        };
    }
    CHikCallbackRouter::AlarmHandler onAlarm()
    {
        return
            [this](int32_t command, const HIK_ALARMER& alarmer, const char* info, uint32_t length) {
                std::lock_guard<std::mutex> lock(mutex);
                // Every alarm in these tests is raised with HIK_COMMAND_ALARM, so any other
                // command means a misrouted call.
                EXPECT_EQ(command, HIK_COMMAND_ALARM);
                alarms.emplace_back(alarmer.loginId, QByteArray(info, int(length)));
                count++;
            };
    }
};

class HikCallbackRouterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Both recorders listen before NET_DVR_Init and the log-ins. Each log-in also opens its
        // alarm channel, which the alarm messages come through.
        for (uint16_t port : {kFirstPort, kSecondPort})
            m_recorders.push_back(
                makeSimulatedRecorder(CSimulatedVendorRecorder::Family::Hikvision, port));
        ASSERT_TRUE(NET_DVR_Init());
        for (uint16_t port : {kFirstPort, kSecondPort}) {
            HIK_DEVICE_INFO info{};
            m_logins.push_back(NET_DVR_Login_V30("127.0.0.1", port, "admin", "4321", &info));
            ASSERT_GE(m_logins.back(), 0);
            ASSERT_GE(NET_DVR_SetupAlarmChan_V30(m_logins.back()), 0);
        }
    }
    void TearDown() override
    {
        // Log-outs come before Cleanup, undoing SetUp in reverse order.
        for (int32_t login : m_logins)
            NET_DVR_Logout_V30(login);
        NET_DVR_Cleanup();
    }

    static QByteArray motionOn(std::initializer_list<int> channels)
    {
        HIK_ALARM_INFO alarm{};
        // The record carries alarm type 3 and one flag byte per channel; for example, {2, 5} sets
        // channels[2] and channels[5].
        alarm.alarmType = 3;
        for (int channel : channels)
            alarm.channels[channel] = 1;
        return QByteArray(reinterpret_cast<const char*>(&alarm), sizeof alarm);
    }

    CSimVendorBackends m_backends;
    std::vector<std::shared_ptr<CSimulatedVendorRecorder>> m_recorders;
    std::vector<int32_t> m_logins;
};

TEST_F(HikCallbackRouterTest, EachMessageReachesOnlyTheSubscriberOfItsLogIn)
{
    auto& router = CHikCallbackRouter::instance();
    Inbox first, second;
    const uint64_t a = router.subscribe(m_logins[0], first.onException(), first.onAlarm());
    const uint64_t b = router.subscribe(m_logins[1], second.onException(), second.onAlarm());

    const QByteArray record = motionOn({2, 5});
    m_recorders[0]->raiseAlarm(HIK_COMMAND_ALARM, record);
    m_recorders[1]->raiseException(HIK_EXCEPTION_PREVIEW, 7);
    m_recorders[0]->raiseException(HIK_EXCEPTION_RECONNECTED, -1);
    // The checks below assume that every event raised above has been delivered once drainEvents
    // returns.
    m_backends.hikvision->drainEvents();

    {
        std::lock_guard<std::mutex> lock(first.mutex);
        ASSERT_EQ(first.alarms.size(), 1u);
        EXPECT_EQ(first.alarms[0].first, m_logins[0]);
        // The record arrives whole: 268 bytes, the size of the record motionOn built. Its channel
        // flags start at byte 168, so byte 173 is channel 5's.
        ASSERT_EQ(first.alarms[0].second.size(), 268);
        EXPECT_EQ(first.alarms[0].second, record);
        EXPECT_EQ(first.alarms[0].second[168 + 5], 1);
        EXPECT_EQ(first.exceptions,
                  (std::vector<std::pair<uint32_t, int32_t>>{{HIK_EXCEPTION_RECONNECTED, -1}}));
    }
    {
        std::lock_guard<std::mutex> lock(second.mutex);
        EXPECT_TRUE(second.alarms.empty());
        EXPECT_EQ(second.exceptions,
                  (std::vector<std::pair<uint32_t, int32_t>>{{HIK_EXCEPTION_PREVIEW, 7}}));
    }
    // The router is one instance shared by all tests, so each subscription is removed before the
    // test ends.
    router.unsubscribe(a);
    router.unsubscribe(b);
}

TEST_F(HikCallbackRouterTest, LogInsWithoutSubscriberAreDropped)
{
    auto& router = CHikCallbackRouter::instance();
    Inbox first;
    const uint64_t a = router.subscribe(m_logins[0], first.onException(), first.onAlarm());
    m_recorders[1]->raiseAlarm(HIK_COMMAND_ALARM, motionOn({1}));
    m_recorders[1]->raiseException(HIK_EXCEPTION_PREVIEW, 1);
    m_backends.hikvision->drainEvents();
    // The second log-in has no subscriber, so its alarm and exception reach no one, the first
    // inbox included.
    EXPECT_EQ(first.count.load(), 0);
    router.unsubscribe(a);
    // After unsubscribe, even the first log-in's own messages are dropped.
    m_recorders[0]->raiseException(HIK_EXCEPTION_PREVIEW, 1);
    m_backends.hikvision->drainEvents();
    EXPECT_EQ(first.count.load(), 0) << "delivered after unsubscribe";
}

TEST_F(HikCallbackRouterTest, UnsubscribeWaitsForTheRunningHandler)
{
    auto& router = CHikCallbackRouter::instance();
    std::atomic<bool> inside{false}, release{false};
    std::atomic<int> calls{0};
    // The handler marks that it is running and then spins until release is set, so the test can
    // unsubscribe while the handler is certainly inside.
    const uint64_t id = router.subscribe(
        m_logins[0],
        [&](uint32_t, int32_t, int32_t) {
            calls++;
            inside = true;
            while (!release)
                std::this_thread::sleep_for(1ms);
            inside = false;
        },
        nullptr);
    m_recorders[0]->raiseException(HIK_EXCEPTION_PREVIEW, 0);
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Waits up to 10 seconds for delivery to reach the handler.
    while (!inside && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(inside.load());
    std::atomic<bool> done{false};
    // unsubscribe runs on its own thread because it is expected to block. The 100 ms sleep gives
    // it time to return too early if it were going to.
    std::thread leaver([&] {
        router.unsubscribe(id);
        done = true;
        EXPECT_FALSE(inside.load()) << "unsubscribe returned while the handler ran";
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(done.load());
    release = true;
    leaver.join();
    // A second exception after unsubscribe must not reach the handler, so calls stays at 1.
    m_recorders[0]->raiseException(HIK_EXCEPTION_PREVIEW, 0);
    m_backends.hikvision->drainEvents();
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(HikCallbackRouterTest, UnsubscribeFromItsOwnHandlerReturns)
{
    auto& router = CHikCallbackRouter::instance();
    // The handler may read id from another thread, so it is atomic. Its unsubscribe, called from
    // inside its own handler, must return rather than wait for itself.
    std::atomic<uint64_t> id{0};
    std::atomic<int> calls{0};
    id = router.subscribe(
        m_logins[0],
        [&](uint32_t, int32_t, int32_t) {
            calls++;
            router.unsubscribe(id);
        },
        nullptr);
    m_recorders[0]->raiseException(HIK_EXCEPTION_PREVIEW, 0);
    m_recorders[0]->raiseException(HIK_EXCEPTION_PREVIEW, 0);
    m_backends.hikvision->drainEvents();
    // Two exceptions were raised, but only the first reaches the handler, which unsubscribed while
    // handling it.
    EXPECT_EQ(calls.load(), 1);
}

} // namespace
