/*
 * Tests the three auxiliary device modules (nsok, s4t and the relay box ubox) against the
 * simulated recorder while the test holds the clock. Each test builds a scenario, opens a CRun
 * handle logged in to that simulator and starts the module's loop. It then checks three things:
 * the notify calls that CNotifyLog recorded, the requests the simulator logged, and the values the
 * module's getters return. Polls and keep-alives happen only when the test calls advance(), so
 * every expected count of requests or callbacks matches a known number of periods.
 */
#include "AuxModuleKit.h"
#include "TestModule.h"
#include "ZubraSim.h"

#include "pelvar.h"
#include "pelvar/src/common/dl_reason.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace zux2test;

using AuxModulesTest = CHeldClockTest;

// Each module's exported entry points in one place, so one loop can drive every kind; device is
// the generation handed to scenario().
struct Module
{
    const char* name;
    void* (*make)(int);
    int (*start)(void*);
    int (*stop)(void*);
    int (*remove)(void*);
    const char* device;
};

const Module kNsok{"nsok",           pelvar_nsok_new,    pelvar_nsok_start,
                   pelvar_nsok_stop, pelvar_nsok_delete, kGen4};
const Module kS4t{"s4t",           pelvar_s4t_new,    pelvar_s4t_start,
                  pelvar_s4t_stop, pelvar_s4t_delete, kGen4};
const Module kUbox{"ubox",           pelvar_ubox_new,    pelvar_ubox_start,
                   pelvar_ubox_stop, pelvar_ubox_delete, kGen3};

// Shared scenario member, also handed to the nsok and s4t scenarios by the loop tests. The "as"
// and "input_bits" lists give the answers of the first and later polls, and relay_bits 10 is
// binary 1010, so relays 1 and 3 are on.
const char kUboxValues[] = R"("ubox": {
    "inputs": [{"kind": 1, "attr": 7, "name": "Door"}, {"kind": 2, "attr": 9, "name": "Window"}],
    "relays": ["Siren", "Floodlit", "Gate", "Bell"],
    "as": [0, 2], "input_bits": [1, 3], "relay_bits": 10, "set_as_answer": 44})";

// A module handle logged in to the simulator, deleted with the object.
class CRun
{
public:
    // log is declared before m_kind and m_handle, so it already exists when its address is handed
    // to pelvar_set_cb.
    CRun(const Module& kind, const CZubraSim& sim) : m_kind(kind)
    {
        m_handle = kind.make(0);
        if (m_handle) {
            pelvar_set_login(m_handle, "127.0.0.1", sim.port(), "admin", "admin", 10);
            pelvar_set_cb(m_handle, CNotifyLog::callback, &log);
        }
    }
    // The destructor body runs before any member is destroyed, so the handle is deleted while log
    // is still alive to receive its last callbacks.
    ~CRun()
    {
        if (m_handle)
            m_kind.remove(m_handle);
    }
    void* h() const { return m_handle; }
    std::string reason()
    {
        char buf[256];
        pelvar_get_reason(m_handle, buf, sizeof buf);
        return buf;
    }
    // A null buffer of size 0 returns only the reason code.
    int code() { return pelvar_get_reason(m_handle, nullptr, 0); }
    // Unlike CNotifyLog::waitFor, this matches the code and the value together, so it can wait for
    // a later value of a code that was already reported.
    bool waitValue(int32_t code, int64_t value)
    {
        return waitUntil([&] {
            for (auto& c : log.calls())
                if (c.first == code && c.second == value)
                    return true;
            return false;
        });
    }
    int count(int32_t code, int64_t value)
    {
        int n = 0;
        for (auto& c : log.calls())
            n += c.first == code && c.second == value;
        return n;
    }
    CNotifyLog log;

private:
    const Module& m_kind;
    void* m_handle = nullptr;
};

TEST_F(AuxModulesTest, NsokReportsItsAddressThenPollsSetsAndChecks)
{
    CZubraSim sim(scenario(kGen4, R"("nsok": {"mac": "00:11:22:33:44:55", "modes": [1, 1, 2],
        "set_mode_answer": 1, "check_result": 4})"));
    ASSERT_TRUE(sim.ok());
    CRun run(kNsok, sim);
    ASSERT_NE(run.h(), nullptr);
    int mode = 0;
    EXPECT_EQ(pelvar_nsok_get_mode(run.h(), &mode), 0);
    // The getter reports 3 before the first poll.
    EXPECT_EQ(mode, 3);                                       // nothing reported yet
    EXPECT_EQ(pelvar_nsok_set_mode(run.h(), 1, nullptr), -1); // not running
    ASSERT_EQ(pelvar_nsok_start(run.h()), 0);
    // The scenario's first mode answer is 1.
    ASSERT_TRUE(run.waitValue(CB_PELVAR_AUX_MODE, 1));

    // The address is told before the login is.
    const auto calls = run.log.calls();
    // The MAC, the connect and the start come first and in that order, before any mode report.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[0].first, CB_PELVAR_AUX_MAC);
    EXPECT_EQ(calls[1], std::make_pair(CB_PELVAR_CONNECT, int64_t{0}));
    EXPECT_EQ(calls[2], std::make_pair(CB_PELVAR_AUX_START, int64_t{0}));
    char mac[256];
    // Filling with 'x' shows that the getter writes its own terminator.
    std::memset(mac, 'x', sizeof mac);
    EXPECT_EQ(pelvar_nsok_get_macaddr(run.h(), mac), 0);
    EXPECT_STREQ(mac, "00:11:22:33:44:55");
    EXPECT_EQ(pelvar_nsok_get_mode(run.h(), nullptr), 0);

    // The same mode again is not news; a change is.
    advance(2000);
    // The second poll answers 1 again and brings no callback; the request count proves that the
    // poll happened.
    ASSERT_TRUE(waitUntil([&] { return requests(sim, 0xE121) == 2; }));
    advance(2000);
    ASSERT_TRUE(run.waitValue(CB_PELVAR_AUX_MODE, 2));
    EXPECT_EQ(run.log.count(CB_PELVAR_AUX_MODE), 2);
    EXPECT_EQ(pelvar_nsok_get_mode(run.h(), &mode), 0);
    EXPECT_EQ(mode, 2);

    const int second = 7;
    // The payload is mode 5 and the second value 7, each as a little-endian 32-bit word; the
    // answer 1 comes from set_mode_answer.
    ASSERT_EQ(pelvar_nsok_set_mode(run.h(), 5, &second), 0);
    ASSERT_TRUE(run.waitValue(CB_PELVAR_AUX_ANSWER, 1));
    EXPECT_TRUE(sim.logged({request(0xE120), "\"payload\": \"0500000007000000\""}));

    // The 18-character id goes out as a 16-byte field: the first 15 characters and a zero byte.
    ASSERT_EQ(pelvar_nsok_check_client_id(run.h(), "ABCDEFGHIJKLMNOPQR"), 0);
    ASSERT_TRUE(run.waitValue(CB_PELVAR_AUX_CHECK, 4));
    EXPECT_TRUE(
        sim.logged({request(0xE122), "\"length\": 16", "4142434445464748494a4b4c4d4e4f00"}));

    EXPECT_EQ(pelvar_nsok_stop(run.h()), 0);
    // Stopping reports one disconnect with 0 and one AUX_END with 0.
    EXPECT_EQ(run.log.count(CB_PELVAR_DISCONNECT), 1);
    EXPECT_EQ(run.log.value(CB_PELVAR_DISCONNECT), 0);
    EXPECT_EQ(run.count(CB_PELVAR_AUX_END, 0), 1);
}

TEST_F(AuxModulesTest, NsokEmptyCheckAnswerGivesMinusOne)
{
    CZubraSim sim(scenario(kGen4, R"("replies": {"0xE122": {"hex": ""}})"));
    ASSERT_TRUE(sim.ok());
    CRun run(kNsok, sim);
    ASSERT_EQ(pelvar_nsok_start(run.h()), 0);
    ASSERT_TRUE(run.log.waitFor(CB_PELVAR_AUX_START));
    ASSERT_EQ(pelvar_nsok_check_client_id(run.h(), "short"), 0);
    ASSERT_TRUE(run.waitValue(CB_PELVAR_AUX_CHECK, -1));
    // "short" is zero-padded; the expected hex is a prefix of the 16-byte field, and the empty
    // reply becomes check value -1.
    EXPECT_TRUE(sim.logged({request(0xE122), "73686f727400000000000000000000"}));
}

TEST_F(AuxModulesTest, S4tSendsMotionBigEndianAndKeepsAliveOnTheClock)
{
    CZubraSim sim(scenario(kGen4));
    ASSERT_TRUE(sim.ok());
    CRun run(kS4t, sim);
    ASSERT_EQ(pelvar_s4t_start(run.h()), 0);
    ASSERT_TRUE(run.log.waitFor(CB_PELVAR_AUX_START));
    // Both numbers go out big-endian, and the answer callback carries 3 << 16 | 5 = 196613.
    ASSERT_EQ(pelvar_s4t_set_motion(run.h(), 3, 5), 0);
    ASSERT_TRUE(run.waitValue(CB_PELVAR_AUX_ANSWER, 3 << 16 | 5));
    EXPECT_TRUE(sim.logged({request(0xFF20), "\"payload\": \"0000000300000005\""}));

    EXPECT_EQ(requests(sim, 0x0102), 0); // the held clock has not reached the next period
    // 20000 ms of held time brings exactly one keep-alive, sent with the 5aa5 framing.
    advance(20000);
    ASSERT_TRUE(waitUntil([&] { return requests(sim, 0x0102) == 1; }));
    EXPECT_TRUE(sim.logged({"\"framing\": \"5aa5\"", request(0x0102)}));
    EXPECT_EQ(pelvar_s4t_stop(run.h()), 0);
    EXPECT_EQ(run.log.value(CB_PELVAR_DISCONNECT), 0);
}

// s4t needs generation 4, the relay box generation 3.
TEST_F(AuxModulesTest, OtherGenerationsAreRefused)
{
    struct Case
    {
        const Module& kind;
        const char* device;
    };
    const Case cases[] = {{kS4t, kGen2}, {kS4t, kGen3}, {kUbox, kGen2}, {kUbox, kGen4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind.name) + " " + c.device);
        CZubraSim sim(scenario(c.device));
        ASSERT_TRUE(sim.ok());
        CRun run(c.kind, sim);
        ASSERT_EQ(c.kind.start(run.h()), 0);
        ASSERT_TRUE(run.log.waitFor(CB_PELVAR_DISCONNECT));
        // The login itself succeeds (connect 0); only the generation check afterwards ends the run
        // with -1.
        EXPECT_EQ(run.log.value(CB_PELVAR_CONNECT), 0);
        EXPECT_EQ(run.log.value(CB_PELVAR_DISCONNECT), -1);
        EXPECT_EQ(run.log.count(CB_PELVAR_AUX_START), 0);
        EXPECT_EQ(run.code(), dl_reason::NotSupportedModel);
        EXPECT_EQ(run.reason(), "NOT Supported Model!!");
    }
}

TEST_F(AuxModulesTest, RelayBoxReadsItsIoAndFollowsChanges)
{
    CZubraSim sim(scenario(kGen3, kUboxValues));
    ASSERT_TRUE(sim.ok());
    CRun run(kUbox, sim);
    ASSERT_EQ(pelvar_ubox_start(run.h()), 0);
    // For the relay box this callback carries the relay bits, here the scenario's relay_bits 10.
    ASSERT_TRUE(run.waitValue(CB_PELVAR_AUX_MAC, 10));
    // The first poll reports everything.
    EXPECT_TRUE(run.waitValue(CB_PELVAR_AUX_MODE, 0));
    EXPECT_TRUE(run.waitValue(CB_PELVAR_AUX_CHECK, 1));

    int inputs = 0, relays = 0;
    EXPECT_EQ(pelvar_ubox_get_info(run.h(), &inputs, &relays), 0);
    EXPECT_EQ(inputs, 2);
    EXPECT_EQ(relays, 4);
    EXPECT_EQ(pelvar_ubox_get_info(run.h(), nullptr, nullptr), 0);
    // 10 is binary 1010: relays 1 and 3 are on, relays 0 and 2 are off.
    const int expectedRelays[] = {0, 1, 0, 1};
    for (int i = 0; i < 4; ++i) {
        int state = -1;
        EXPECT_EQ(pelvar_ubox_get_relay(run.h(), i, &state, nullptr, 0), 0);
        EXPECT_EQ(state, expectedRelays[i]) << i;
    }
    char name[256];
    // A buffer of 5 holds four characters and the terminator.
    EXPECT_EQ(pelvar_ubox_get_relay(run.h(), 1, nullptr, name, 5), 0);
    EXPECT_STREQ(name, "Floo");
    // With four relays, index 4 is out of range; likewise index 2 for the two inputs below.
    EXPECT_EQ(pelvar_ubox_get_relay(run.h(), 4, nullptr, name, sizeof name), -1);
    int kind = 0, state = 0, attribute = 0;
    EXPECT_EQ(pelvar_ubox_get_di(run.h(), 1, &kind, &state, &attribute, name, sizeof name), 0);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(attribute, 9);
    EXPECT_STREQ(name, "Window");
    EXPECT_EQ(pelvar_ubox_get_di(run.h(), 2, &kind, &state, &attribute, name, sizeof name), -1);

    EXPECT_EQ(pelvar_ubox_set_relay(run.h(), 4, 1), -1);
    EXPECT_EQ(pelvar_ubox_set_relay(run.h(), -1, 1), -1);

    // Inputs and mode change at the next poll.
    advance(1000);
    ASSERT_TRUE(run.waitValue(CB_PELVAR_AUX_CHECK, 3));
    ASSERT_TRUE(run.waitValue(CB_PELVAR_AUX_MODE, 2));
    EXPECT_EQ(pelvar_ubox_get_di(run.h(), 1, nullptr, &state, nullptr, nullptr, 0), 0);
    EXPECT_EQ(state, 1);
    int as = 0;
    EXPECT_EQ(pelvar_ubox_get_as(run.h(), &as), 0);
    EXPECT_EQ(as, 2);

    ASSERT_EQ(pelvar_ubox_set_relay(run.h(), 0, 1), 0);
    ASSERT_TRUE(waitUntil([&] { return requests(sim, 0xE105) == 1; }));
    // Relay index 0 and state 1, each as a little-endian 32-bit word.
    EXPECT_TRUE(sim.logged({request(0xE105), "\"payload\": \"0000000001000000\""}));
    advance(1000);
    // The simulator's relay bits now have bit 0 set as well: 10 | 1 = 11.
    ASSERT_TRUE(run.waitValue(CB_PELVAR_AUX_MAC, 11));

    ASSERT_EQ(pelvar_ubox_set_as(run.h(), 6), 0);
    // 44 is the scenario's set_as_answer; the new mode 6 is reported afterwards.
    ASSERT_TRUE(run.waitValue(CB_PELVAR_AUX_ANSWER, 44));
    EXPECT_TRUE(run.waitValue(CB_PELVAR_AUX_MODE, 6));
    EXPECT_EQ(requests(sim, 0xE105), 1); // the refused indexes posted nothing
    EXPECT_EQ(pelvar_ubox_stop(run.h()), 0);
}

TEST_F(AuxModulesTest, MalformedRelayBoxInformationGives102)
{
    const char* replies[] = {
        R"("0xE103": {"hex": "21"})",             // 33 inputs
        R"("0xE103": {"hex": "01"})",             // an input without its bytes
        R"("0xE103": {"hex": "010107446f6f72"})", // a name without its end
        R"("0xE103": {"hex": ""})",               // nothing at all
        R"("0xE107": {"hex": "02536972656e00"})", // two relays, one name
    };
    // Each malformed reply fails the information read during start, so the loop never starts and
    // the run ends with -1 and the UboxInfo reason.
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        CZubraSim sim(scenario(kGen3, std::string(kUboxValues) + ", \"replies\": {" + reply + "}"));
        ASSERT_TRUE(sim.ok());
        CRun run(kUbox, sim);
        ASSERT_EQ(pelvar_ubox_start(run.h()), 0);
        ASSERT_TRUE(run.log.waitFor(CB_PELVAR_DISCONNECT));
        EXPECT_EQ(run.log.value(CB_PELVAR_DISCONNECT), -1);
        EXPECT_EQ(run.log.count(CB_PELVAR_AUX_START), 0);
        EXPECT_EQ(run.code(), dl_reason::UboxInfo);
    }
}

// A connect callback that says no keeps the loop from running, in every module.
TEST_F(AuxModulesTest, RefusedConnectGives70AndNoLoop)
{
    for (const Module* kind : {&kNsok, &kS4t, &kUbox}) {
        SCOPED_TRACE(kind->name);
        CZubraSim sim(scenario(kind->device, kUboxValues));
        ASSERT_TRUE(sim.ok());
        CRun run(*kind, sim);
        // The callback answers -1 to every call, including the connect notice.
        run.log.setAnswer(-1);
        ASSERT_EQ(kind->start(run.h()), 0);
        ASSERT_TRUE(run.log.waitFor(CB_PELVAR_DISCONNECT));
        EXPECT_EQ(run.log.value(CB_PELVAR_DISCONNECT), -1);
        EXPECT_EQ(run.log.count(CB_PELVAR_AUX_START), 0);
        EXPECT_EQ(run.code(), dl_reason::NotifyConnectFailed);
        // A stop after the refusal still returns 0 and adds no second disconnect.
        EXPECT_EQ(kind->stop(run.h()), 0);
        EXPECT_EQ(run.log.count(CB_PELVAR_DISCONNECT), 1);
    }
}

// The device goes away in the middle of a poll: the loop ends once, with -1.
TEST_F(AuxModulesTest, ClosedConnectionEndsTheLoopOnce)
{
    for (const Module* kind : {&kNsok, &kS4t, &kUbox}) {
        SCOPED_TRACE(kind->name);
        // The request that gets cut is the first one each module sends after starting: nsok's
        // poll, the relay box's request and, for s4t, the motion command the test sends below.
        const char* fault = kind == &kS4t ? "0xFF20" : kind == &kNsok ? "0xE121" : "0xE106";
        CZubraSim sim(scenario(kind->device, std::string(kUboxValues) +
                                                 R"(, "faults": [{"command": ")" + fault +
                                                 R"(", "kind": "close_mid_packet"}])"));
        ASSERT_TRUE(sim.ok());
        CRun run(*kind, sim);
        ASSERT_EQ(kind->start(run.h()), 0);
        ASSERT_TRUE(run.log.waitFor(CB_PELVAR_AUX_START));
        if (kind == &kS4t) {
            ASSERT_EQ(pelvar_s4t_set_motion(run.h(), 1, 2), 0);
        }
        ASSERT_TRUE(run.log.waitFor(CB_PELVAR_DISCONNECT));
        EXPECT_EQ(run.log.value(CB_PELVAR_DISCONNECT), -1);
        // The loop ends exactly once and reports -1.
        EXPECT_EQ(run.count(CB_PELVAR_AUX_END, -1), 1);
        EXPECT_EQ(kind->stop(run.h()), 0);
        EXPECT_EQ(run.log.count(CB_PELVAR_DISCONNECT), 1);
    }
}

// A device that never answers a poll holds the thread past the stop's wait: the stop gives up on
// it and tells the caller itself, once.
TEST_F(AuxModulesTest, StopGivingUpOnAStuckThreadDisconnectsOnce)
{
    CZubraSim sim(scenario(kGen4, R"("faults": [{"command": "0xE121", "kind": "silence"}])"));
    ASSERT_TRUE(sim.ok());
    CRun run(kNsok, sim);
    ASSERT_EQ(pelvar_nsok_start(run.h()), 0);
    ASSERT_TRUE(run.log.waitFor(CB_PELVAR_AUX_START));
    // The stop is issued only once the poll is in flight and its answer will never come.
    ASSERT_TRUE(waitUntil([&] { return requests(sim, 0xE121) == 1; }));
    // -1 means the stop gave up waiting for the thread; the disconnect was already reported by the
    // stop itself.
    EXPECT_EQ(pelvar_nsok_stop(run.h()), -1);
    EXPECT_EQ(run.log.count(CB_PELVAR_DISCONNECT), 1);
    EXPECT_EQ(run.log.value(CB_PELVAR_DISCONNECT), -1);
    // The given-up thread returns (its socket was shut down) without a word more.
    ASSERT_TRUE(waitUntil([] { return hnq_thread_live_count() == 0; }));
    EXPECT_EQ(run.log.count(CB_PELVAR_DISCONNECT), 1);
    EXPECT_EQ(run.log.count(CB_PELVAR_AUX_END), 0);
}

// Each module's calls refuse a handle of another kind and a null handle, and set_as refuses a
// relay box that was never started.
TEST(AuxModulesExports, RefuseOtherHandles)
{
    void* nsok = pelvar_nsok_new(1);
    void* ubox = pelvar_ubox_new(1);
    ASSERT_NE(nsok, nullptr);
    ASSERT_NE(ubox, nullptr);
    int out = 0;
    EXPECT_EQ(pelvar_ubox_get_as(nsok, &out), -1);
    EXPECT_EQ(pelvar_s4t_set_motion(nsok, 1, 1), -1);
    EXPECT_EQ(pelvar_nsok_get_mode(ubox, &out), -1);
    EXPECT_EQ(pelvar_nsok_get_mode(nullptr, &out), -1);
    EXPECT_EQ(pelvar_ubox_set_as(ubox, 1), -1); // not running
    EXPECT_EQ(pelvar_nsok_delete(nsok), 0);
    EXPECT_EQ(pelvar_ubox_delete(ubox), 0);
}

} // namespace
