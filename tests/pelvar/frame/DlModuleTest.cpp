/*
 * Exercises the module frame's life cycle with test module kinds run against the simulated
 * recorder: create, set login and callback, start, stop, restart and delete. Tests check each
 * call's return, the CONNECT and DISCONNECT callbacks counted in a CNotifyLog, and the reason code
 * and text the handle keeps afterwards. Several cases leave a worker that ignores its stop or is
 * blocked on a silent device. Those cases then wait on hnq_thread_live_count until every worker
 * has returned, and check that no callback arrives late.
 */
#include "TestModule.h"
#include "ZubraSim.h"

#include "pelvar.h"
#include "pelvar/src/common/dl_limits.h"
#include "pelvar/src/common/dl_reason.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using zux2test::CNotifyLog;
using zux2test::CTestModule;
using zux2test::CZubraSim;

const char kDevice[] = R"({"device": {"protocol": "5aa5", "model": "ZR-0400", "firmware": "2.0.0.0",
    "name": "Lobby", "channels": [{"name": "One", "ptz": "PELCO-P"}, {"name": "Two"}],
    "users": [{"id": "admin", "password": "1234", "rights": 27}]}})";

bool allThreadsReturned()
{
    // Polls every 10 ms for up to 15 s, then checks once more, so a timeout returns false.
    const auto until = Clock::now() + std::chrono::seconds(15);
    while (hnq_thread_live_count() != 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return hnq_thread_live_count() == 0;
}

// Reads the handle's reason text from inside the connect callback.
void* g_handleForCallback = nullptr;
// The callback receives only a code and a value, so the handle and the text it reads pass through
// globals, and the test clears the text before starting.
std::string g_reasonSeenInCallback;
void readReasonInCallback(int32_t code, int64_t)
{
    if (code != CB_PELVAR_CONNECT)
        return;
    char buf[256];
    // Reading the reason here shows it is already set when the connect callback fires.
    pelvar_get_reason(g_handleForCallback, buf, sizeof buf);
    g_reasonSeenInCallback = buf;
}

TEST(DlModule, LoginRunAndStop)
{
    CZubraSim sim(kDevice);
    ASSERT_TRUE(sim.ok());
    CNotifyLog log;
    auto* m = dl_module_create<CTestModule>(&zux2test::kTestKind, 99);
    ASSERT_NE(nullptr, m);
    ASSERT_EQ(0, pelvar_set_login(m, "127.0.0.1", sim.port(), "admin", "1234", 3));
    ASSERT_EQ(0, pelvar_set_cb(m, CNotifyLog::callback, &log));
    ASSERT_EQ(0, dl_module_start(m));
    EXPECT_EQ(-1, dl_module_start(m)); // already running
    ASSERT_TRUE(log.waitFor(CB_PELVAR_CONNECT));
    EXPECT_EQ(0, log.value(CB_PELVAR_CONNECT));
    EXPECT_EQ(1, pelvar_connected(m));
    char buf[256];
    EXPECT_EQ(2, pelvar_num_cam(m));
    EXPECT_EQ(0, pelvar_get_dvr_name(m, buf, sizeof buf));
    EXPECT_STREQ("Lobby", buf);
    EXPECT_EQ(0, pelvar_get_ptz_driver(m, 0, buf, sizeof buf));
    EXPECT_STREQ("PELCO-P", buf);
    EXPECT_EQ(27, pelvar_get_authority(m));
    int version = 0;
    EXPECT_EQ(0, pelvar_get_data(m, "dvr version", &version));
    EXPECT_EQ(0x02000000, version);
    hnq_msg_t msg{};
    // A post is accepted while the worker runs and refused once the module has stopped.
    EXPECT_EQ(0, dl_module_post(m, &msg));

    EXPECT_EQ(0, dl_module_stop(m, 15000));
    EXPECT_EQ(0, pelvar_connected(m));
    EXPECT_EQ(1, log.count(CB_PELVAR_DISCONNECT));
    EXPECT_EQ(0, log.value(CB_PELVAR_DISCONNECT));
    EXPECT_EQ(-1, dl_module_post(m, &msg)); // not running
    // A clean stop leaves reason code 0.
    EXPECT_EQ(0, pelvar_get_reason(m, buf, sizeof buf));
    // Values of the last login stay readable after the stop.
    EXPECT_EQ(2, pelvar_num_cam(m));

    // It can run again, with a new login.
    ASSERT_EQ(0, dl_module_start(m));
    ASSERT_TRUE(log.waitFor(CB_PELVAR_CONNECT));
    EXPECT_EQ(0, dl_module_stop(m, 15000));
    // Callback counts add up across runs, so two of each means one connect and one disconnect per
    // run.
    EXPECT_EQ(2, log.count(CB_PELVAR_CONNECT));
    EXPECT_EQ(2, log.count(CB_PELVAR_DISCONNECT));
    dl_module_delete(m);
}

TEST(DlModule, FailedLoginIsReadableInTheCallback)
{
    CNotifyLog log;
    auto* m = dl_module_create<CTestModule>(&zux2test::kTestKind, 1);
    g_handleForCallback = m;
    g_reasonSeenInCallback.clear();
    log.setOnCall(readReasonInCallback);
    // With the login aimed at a port from closedLoopbackPort, the run reports CONNECT with -1,
    // then DISCONNECT with -1.
    pelvar_set_login(m, "127.0.0.1", zux2test::closedLoopbackPort(), "admin", "1234", 3);
    pelvar_set_cb(m, CNotifyLog::callback, &log);
    ASSERT_EQ(0, dl_module_start(m));
    ASSERT_TRUE(log.waitFor(CB_PELVAR_DISCONNECT));
    EXPECT_EQ(-1, log.value(CB_PELVAR_CONNECT));
    EXPECT_EQ(-1, log.value(CB_PELVAR_DISCONNECT));
    EXPECT_EQ("Ip or Port Invalid!!", g_reasonSeenInCallback);
    char buf[256];
    EXPECT_EQ(dl_reason::IpOrPort, pelvar_get_reason(m, buf, sizeof buf));
    EXPECT_EQ(0, dl_module_stop(m, 15000));
    dl_module_delete(m);
}

TEST(DlModule, RefusedConnectCallbackEndsTheRun)
{
    struct Case
    {
        const dl_module_kind_t* kind;
        int reason;    // expected handle reason
        bool loopRuns; // the main loop ran (so the stop is what ends it)
    };
    // With kTestKind, the refused connect ends the run by itself, leaving NotifyConnectFailed and
    // a DISCONNECT within 15 s. With kQuietKind, the loop keeps running, no DISCONNECT comes
    // within 200 ms, and only the stop ends it, leaving reason 0.
    for (const Case c : {Case{&zux2test::kTestKind, dl_reason::NotifyConnectFailed, false},
                         Case{&zux2test::kQuietKind, 0, true}}) {
        SCOPED_TRACE(c.reason);
        CZubraSim sim(kDevice);
        ASSERT_TRUE(sim.ok());
        CNotifyLog log;
        // With the log answering -1, the connect callback is refused.
        log.setAnswer(-1);
        auto* m = dl_module_create<CTestModule>(c.kind, 1);
        pelvar_set_login(m, "127.0.0.1", sim.port(), "admin", "1234", 3);
        pelvar_set_cb(m, CNotifyLog::callback, &log);
        ASSERT_EQ(0, dl_module_start(m));
        ASSERT_TRUE(log.waitFor(CB_PELVAR_CONNECT));
        EXPECT_EQ(c.loopRuns, !log.waitFor(CB_PELVAR_DISCONNECT, c.loopRuns ? 200 : 15000));
        EXPECT_EQ(0, dl_module_stop(m, 15000));
        EXPECT_EQ(c.reason, pelvar_get_reason(m, nullptr, 0));
        EXPECT_EQ(1, log.count(CB_PELVAR_DISCONNECT));
        dl_module_delete(m);
    }
}

TEST(DlModule, WorkerThatNeverPollsIsGivenUpAndSilenced)
{
    struct Case
    {
        const dl_module_kind_t* kind;
        int disconnects; // sent by the stop itself
    };
    for (const Case c : {Case{&zux2test::kTestKind, 1}, Case{&zux2test::kQuietKind, 0}}) {
        CZubraSim sim(kDevice);
        ASSERT_TRUE(sim.ok());
        CNotifyLog log;
        auto* m = dl_module_create<CTestModule>(c.kind, 1);
        // ignoreStop keeps the worker from returning on a stop, so the stop has to give up after
        // its wait.
        m->ignoreStop = true;
        pelvar_set_login(m, "127.0.0.1", sim.port(), "admin", "1234", 3);
        pelvar_set_cb(m, CNotifyLog::callback, &log);
        ASSERT_EQ(0, dl_module_start(m));
        ASSERT_TRUE(log.waitFor(CB_PELVAR_CONNECT));
        const auto begin = Clock::now();
        EXPECT_EQ(-1, dl_module_stop(m, 300));
        const auto took = Clock::now() - begin;
        // The stop waits its full 300 ms before giving up, but not seconds longer.
        EXPECT_GE(took, std::chrono::milliseconds(300));
        EXPECT_LT(took, std::chrono::seconds(5));
        char buf[256];
        EXPECT_EQ(dl_reason::Kill, pelvar_get_reason(m, buf, sizeof buf));
        EXPECT_STREQ("Kill!!", buf);
        // The given-up stop sets Kill. kTestKind also sends one DISCONNECT with -1; kQuietKind
        // sends none.
        EXPECT_EQ(c.disconnects, log.count(CB_PELVAR_DISCONNECT));
        if (c.disconnects) {
            EXPECT_EQ(-1, log.value(CB_PELVAR_DISCONNECT));
        }
        EXPECT_EQ(-1, dl_module_start(m)); // the old thread still runs
        // Counting calls at the delete lets the check after the threads return show that no
        // callback arrived once the handle was deleted.
        const auto callsAtDelete = log.calls().size();
        CTestModule* keep = m;
        dl_module_delete(m);
        keep->release = true; // the record is still alive: the worker owns it until it returns
        EXPECT_TRUE(allThreadsReturned());
        EXPECT_EQ(callsAtDelete, log.calls().size()) << "called back after the delete";
    }
}

TEST(DlModule, WorkerBlockedOnASilentDeviceIsUnblocked)
{
    // The device accepts the connection and never answers the login.
    CZubraSim sim(R"({"device": {"protocol": "5aa5"},
                      "faults": [{"command": 256, "kind": "silence"}]})");
    ASSERT_TRUE(sim.ok());
    CNotifyLog log;
    auto* m = dl_module_create<CTestModule>(&zux2test::kTestKind, 1);
    pelvar_set_login(m, "127.0.0.1", sim.port(), "admin", "admin", 3);
    pelvar_set_cb(m, CNotifyLog::callback, &log);
    ASSERT_EQ(0, dl_module_start(m));
    // Wait until the device has the login request, so the worker is inside its receive.
    const auto until = Clock::now() + std::chrono::seconds(15);
    // Polls up to 15 s for the simulator to log the silence fault.
    while (!sim.logged({"\"fault\": \"silence\""}) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The stop gives up after 200 ms with -1, yet still sends one DISCONNECT and never a CONNECT.
    EXPECT_EQ(-1, dl_module_stop(m, 200));
    EXPECT_EQ(0, log.count(CB_PELVAR_CONNECT));
    EXPECT_EQ(1, log.count(CB_PELVAR_DISCONNECT));
    // The socket was shut down under the worker, so it ends without any help.
    EXPECT_TRUE(allThreadsReturned());
    EXPECT_EQ(0, log.count(CB_PELVAR_CONNECT));
    EXPECT_EQ(1, log.count(CB_PELVAR_DISCONNECT));
    EXPECT_EQ(dl_reason::Kill, pelvar_get_reason(m, nullptr, 0));
    // A new run works once the old thread is gone.
    pelvar_set_login(m, "127.0.0.1", zux2test::closedLoopbackPort(), "admin", "admin", 3);
    ASSERT_EQ(0, dl_module_start(m));
    ASSERT_TRUE(log.waitFor(CB_PELVAR_CONNECT));
    EXPECT_EQ(0, dl_module_stop(m, 15000));
    dl_module_delete(m);
}

TEST(DlModule, DeleteOfARunningModuleStopsIt)
{
    // A short delete wait keeps the test quick, and the default from dl_limits is put back at the
    // end so later tests see it.
    dl_tunables().delete_wait_ms = 200;
    CZubraSim sim(kDevice);
    ASSERT_TRUE(sim.ok());
    CNotifyLog log;
    auto* m = dl_module_create<CTestModule>(&zux2test::kTestKind, 1);
    pelvar_set_login(m, "127.0.0.1", sim.port(), "admin", "1234", 3);
    pelvar_set_cb(m, CNotifyLog::callback, &log);
    ASSERT_EQ(0, dl_module_start(m));
    ASSERT_TRUE(log.waitFor(CB_PELVAR_CONNECT));
    // Deleting a running module stops its worker, which returns after sending exactly one
    // DISCONNECT.
    dl_module_delete(m);
    EXPECT_TRUE(allThreadsReturned());
    EXPECT_EQ(1, log.count(CB_PELVAR_DISCONNECT));
    dl_tunables().delete_wait_ms = dl_limits::kDeleteWaitMs;
}

} // namespace
