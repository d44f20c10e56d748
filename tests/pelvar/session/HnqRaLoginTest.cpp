#include "ZubraSim.h"

#include "pelvar/src/common/dl_reason.h"
#include "pelvar/src/session/hnq_ra.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using zux2test::CZubraSim;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct SessionDeleter
{
    void operator()(hnq_ra_t* s) const { hnq_ra_delete(s); }
};
using SessionPtr = std::unique_ptr<hnq_ra_t, SessionDeleter>;

// Channels every scripted device carries (a device shows as many as its model says).
const char kChannels[] = R"([
    {"name": "Gate", "ptz": "PELCO-D"},
    {"name": "Caméra 2", "ptz": "NONE"},
    {"name": "Yard", "ptz": "", "enabled": false},
    {"name": "Hall", "ptz": "None"}])";

struct Channel
{
    const char* name;
    const char* ptz;
    int enabled;
};

struct LoginCase
{
    const char* name;
    std::string device; // the scenario's device fields besides channels and users
    bool oem = false;
    const char* password = "1234";
    // Expected outcome.
    int rc = 0;
    int reason = 0;
    uint32_t gen = 0;
    int subModel = 1;
    const char* model = "";
    int numCam = 0;
    int authority = 0;
    int hasRights = 0;
    uint32_t fwVersion = 0;
    std::vector<Channel> channels = {};
    std::vector<std::string> logged = {}; // texts that one log line must hold
    std::vector<std::string> notLogged = {};
};

std::string scenarioOf(const LoginCase& c)
{
    return std::string(R"({"device": {)") + c.device + R"(, "channels": )" + kChannels +
           R"(, "users": [{"id": "admin", "password": "1234", "rights": 27},
                          {"id": "viewer", "password": "v", "rights": 2}]}})";
}

const Channel kNamed[] = {
    {"Gate", "PELCO-D", 1}, {"Caméra 2", "", 1}, {"Yard", "", 0}, {"Hall", "", 1}};
std::vector<Channel> named(int n)
{
    return std::vector<Channel>(kNamed, kNamed + n);
}

std::vector<LoginCase> cases()
{
    std::vector<LoginCase> v;
    LoginCase c;

    c = {};
    c.name = "Current5aa5";
    c.device = R"("protocol": "5aa5", "model": "ZR-1648", "firmware": "3.2.1.0", "oem": "ACME",
                  "name": "Front Office", "audio": 2, "audio_in": 1, "sensors": 4, "alarms": 2,
                  "textin": 3, "audio_link": [3, 2])";
    c.gen = 4, c.model = "ZR-1648", c.numCam = 4, c.authority = 27, c.fwVersion = 0x03020100;
    // This protocol passes driver names on as they are.
    c.channels = {
        {"Gate", "PELCO-D", 1}, {"Caméra 2", "NONE", 1}, {"Yard", "", 0}, {"Hall", "None", 1}};
    c.notLogged = {"\"framing\": \"55aa\""};
    v.push_back(c);

    c = {};
    c.name = "OemDvrsClampsChannels";
    c.device = R"("protocol": "dvrs", "num_cam": 40, "dvrs_ptz": true)";
    c.oem = true;
    c.gen = 0, c.model = "VESTO DVR", c.numCam = 32, c.authority = 0x18;
    c.channels = {{"CH1", "", 1}, {"CH2", "", 1}};
    v.push_back(c);

    c = {};
    c.name = "Gen1ScrambledFrom1380";
    c.device = R"("protocol": "55aa", "model": "HN-Q8", "version_text": "HNQ V#1.3.8.0")";
    c.gen = 1, c.model = "HN-Q8", c.numCam = 8, c.authority = 27, c.hasRights = 1,
    c.fwVersion = 0x01030800;
    c.channels = {{"Gate", "PELCO-D", 1}, {"Caméra 2", "", 1}, {"Yard", "", 0}};
    c.logged = {"\"login\": \"55aa\", \"command\": 8", "\"user\": \"admin\""};
    v.push_back(c);

    c = {};
    c.name = "Gen1ThreePartVersionIsPlain";
    c.device = R"("protocol": "55aa", "model": "HN-Q4", "version_text": "HNQ#1.3.7")";
    c.gen = 1, c.model = "HN-Q4", c.numCam = 4, c.authority = 0, c.hasRights = 0,
    c.fwVersion = 0x01030007;
    c.logged = {"\"login\": \"55aa\", \"command\": 2", "\"user\": \"admin\""};
    c.notLogged = {"\"command\": 7,"};
    v.push_back(c);

    c = {};
    c.name = "Gen2Variant1OldIsPlainWithClientFields";
    c.device = R"("protocol": "55aa", "model": "HN-RB4", "firmware": "1.0.0.9", "name": "Depot")";
    c.gen = 2, c.subModel = 1, c.model = "HN-RB4", c.numCam = 4, c.authority = 27,
    c.fwVersion = 0x01000009;
    c.channels = named(4);
    c.logged = {"\"command\": 2", "\"client_type\": \"watch\"", "\"client_id\": \"00001234\""};
    v.push_back(c);

    c = {};
    c.name = "Gen2Variant1FromRightsThresholdIsScrambled";
    c.device = R"("protocol": "55aa", "model": "HN-RB4", "firmware": "1.0.1.0")";
    c.gen = 2, c.subModel = 1, c.model = "HN-RB4", c.numCam = 4, c.authority = 27, c.hasRights = 1,
    c.fwVersion = 0x01000100;
    c.channels = named(4);
    c.logged = {"\"command\": 9", "\"user\": \"admin\""};
    v.push_back(c);

    c = {};
    c.name = "Gen2Variant1UpgradesToVariant3";
    c.device = R"("protocol": "55aa", "model": "HN-RB4", "firmware": "1.1.0.0")";
    c.gen = 2, c.subModel = 3, c.model = "HN-RB4", c.numCam = 4, c.authority = 27, c.hasRights = 1,
    c.fwVersion = 0x01010000;
    c.channels = named(4);
    c.logged = {"\"command\": 9"};
    v.push_back(c);

    c = {};
    c.name = "Gen2Variant2IsScrambled";
    c.device = R"("protocol": "55aa", "model": "VKM0-RB2", "firmware": "1.0.0.0")";
    c.gen = 2, c.subModel = 2, c.model = "VKM0-RB2", c.numCam = 2, c.authority = 27,
    c.hasRights = 1;
    c.fwVersion = 0x01000000;
    c.channels = named(2);
    c.logged = {"\"command\": 9"};
    v.push_back(c);

    c = {};
    c.name = "Gen3";
    c.device = R"("protocol": "55aa", "model": "ZOVR4", "firmware": "2.0.3.1", "name": "Dock")";
    c.gen = 3, c.subModel = 0, c.model = "ZOVR4", c.numCam = 4, c.authority = 27, c.hasRights = 1,
    c.fwVersion = 0x02000301;
    c.channels = named(4);
    c.logged = {"\"command\": 9"};
    v.push_back(c);

    // Refusals.
    c = {};
    c.name = "Refused5aa5EndsTheLogin";
    c.device = R"("protocol": "5aa5", "model": "ZR-0400")";
    c.password = "wrong";
    c.rc = -1, c.reason = dl_reason::LoginFailed;
    c.notLogged = {"\"framing\": \"55aa\""};
    v.push_back(c);

    c = {};
    c.name = "ConnectionsFull5aa5";
    c.device = R"("protocol": "5aa5", "model": "ZR-0400", "connections_full": true)";
    c.rc = -1, c.reason = dl_reason::ConnectionFull;
    c.notLogged = {"\"framing\": \"55aa\""};
    v.push_back(c);

    for (auto [result, reason] :
         {std::pair{2, dl_reason::LoginFailed}, std::pair{4, dl_reason::TooManyConnections},
          std::pair{5, dl_reason::NoNetworkAuthority}}) {
        c = {};
        c.name = result == 2 ? "DvrsRefused" : result == 4 ? "DvrsFull" : "DvrsNoNetwork";
        c.device = R"("protocol": "dvrs", "dvrs_result": )" + std::to_string(result);
        c.oem = true;
        c.rc = -1, c.reason = reason;
        v.push_back(c);
    }

    struct TextCase
    {
        const char* name;
        const char* text;
        int reason;
    };
    for (const TextCase& t : {TextCase{"Gen2InvalidUser", "invalid user id", 25},
                              TextCase{"Gen2InvalidPassword", "error: invalid password", 26},
                              TextCase{"Gen2NoNetwork", "No Network Authority", 27},
                              TextCase{"Gen2OtherText", "locked", 24}}) {
        c = {};
        c.name = t.name;
        c.device = std::string(R"("protocol": "55aa", "model": "ZOVR4", "firmware": "2.0.0.0",
                                  "login_text": ")") +
                   t.text + "\"";
        c.rc = -1, c.reason = t.reason;
        v.push_back(c);
    }

    c = {};
    c.name = "UnknownModel";
    c.device = R"("protocol": "55aa", "model": "XR-9000", "firmware": "1.0.0.0")";
    c.rc = -1, c.reason = dl_reason::InvalidModel;
    v.push_back(c);

    c = {};
    c.name = "ModelWithTooManyChannels";
    c.device = R"("protocol": "55aa", "model": "HN-Q40", "version_text": "#1.3.8.0")";
    c.rc = -1, c.reason = dl_reason::InvalidModel;
    v.push_back(c);

    c = {};
    c.name = "Gen1WithoutMarkIsTooOld";
    c.device = R"("protocol": "55aa", "model": "HN-Q4", "version_text": "1.3.8.0")";
    c.rc = -1, c.reason = dl_reason::TooOld;
    v.push_back(c);

    c = {};
    c.name = "Gen1BelowMinimumIsTooOld";
    c.device = R"("protocol": "55aa", "model": "HN-Q4", "version_text": "#1.1.9.9")";
    c.rc = -1, c.reason = dl_reason::TooOld;
    v.push_back(c);

    c = {};
    c.name = "DvrsAnswerBelowItsHeaderIsNoLogin";
    c.device = R"("protocol": "dvrs", "faults_on_login": true)";
    c.oem = true;
    c.rc = -1;
    c.reason = -2; // any transport reason
    v.push_back(c);
    return v;
}

class HnqRaLogin : public ::testing::TestWithParam<LoginCase>
{
};

TEST_P(HnqRaLogin, MatchesTheDeviceScript)
{
    const LoginCase& c = GetParam();
    std::string scenario = scenarioOf(c);
    if (c.device.find("faults_on_login") != std::string::npos)
        scenario.insert(scenario.size() - 1,
                        R"(, "faults": [{"command": 4097, "kind": "undersize_total"}])");
    CZubraSim sim(scenario);
    ASSERT_TRUE(sim.ok());
    SessionPtr s(hnq_ra_new(1, 0x1234));
    ASSERT_EQ(0, hnq_ra_set_login(s.get(), "127.0.0.1", sim.port(), "admin", c.password, 3));
    s->oem = c.oem ? 1 : 0;
    EXPECT_EQ(c.rc, hnq_ra_login(s.get()));
    EXPECT_EQ(0, s->busy.load());
    for (const std::string& t : c.logged)
        EXPECT_TRUE(sim.logged({t})) << t;
    for (const std::string& t : c.notLogged)
        EXPECT_FALSE(sim.logged({t})) << t;
    if (c.rc != 0) {
        if (c.reason >= 0) {
            EXPECT_EQ(c.reason, s->reason);
        } else {
            EXPECT_NE(0, s->reason);
        }
        EXPECT_EQ(0, s->logged_in.load());
        return;
    }
    EXPECT_EQ(1, s->logged_in.load());
    EXPECT_EQ(c.gen, s->gen);
    EXPECT_EQ(c.subModel, s->sub_model);
    EXPECT_STREQ(c.model, s->model);
    EXPECT_EQ(c.numCam, s->num_cam);
    EXPECT_EQ(c.authority, s->authority);
    EXPECT_EQ(c.fwVersion, s->fw_version);
    if (c.gen >= 1 && c.gen <= 3) {
        EXPECT_EQ(c.hasRights, s->has_rights);
    }
    for (size_t n = 0; n < c.channels.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_STREQ(c.channels[n].name, s->ch[n].name);
        EXPECT_STREQ(c.channels[n].ptz, s->ch[n].ptz_driver);
        EXPECT_EQ(c.channels[n].ptz[0] ? 1 : 0, s->ch[n].has_ptz);
        EXPECT_EQ(c.channels[n].enabled, s->ch[n].enabled);
    }
    for (int n = c.numCam; n < 32; ++n)
        EXPECT_EQ(0, s->ch[n].enabled) << n;
}

INSTANTIATE_TEST_SUITE_P(Devices, HnqRaLogin, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<LoginCase>& i) { return i.param.name; });

TEST(HnqRaLoginDetails, CurrentDeviceFieldsAndFraming)
{
    CZubraSim sim(std::string(R"({"device": {"protocol": "5aa5", "model": "ZR-1648",
        "firmware": "3.2.1.0", "db_version": "0x0601", "oem": "ACME", "name": "Front Office",
        "audio": 2, "audio_in": 1, "sensors": 4, "alarms": 2, "textin": 3, "audio_link": [3, 2],
        "channels": )") +
                  kChannels + "}}");
    ASSERT_TRUE(sim.ok());
    SessionPtr s(hnq_ra_new(2, 0xABCD));
    hnq_ra_set_login(s.get(), "127.0.0.1", sim.port(), "admin", "admin", 3);
    ASSERT_EQ(0, hnq_ra_login(s.get()));
    EXPECT_EQ(1, s->proto_5aa5);
    EXPECT_EQ(0x0601u, s->db_version);
    EXPECT_STREQ("ACME", s->oem_text);
    EXPECT_STREQ("Front Office", s->dvr_name);
    EXPECT_EQ(2, s->num_audio);
    EXPECT_EQ(1, s->num_audio_in);
    EXPECT_EQ(4, s->num_sensor);
    EXPECT_EQ(2, s->num_alarm);
    EXPECT_EQ(3, s->num_textin);
    EXPECT_EQ(3, s->audio_link[0]);
    EXPECT_EQ(2, s->audio_link[1]);
    EXPECT_EQ(2, s->audio_link[2]);
    EXPECT_EQ(31, s->audio_link[31]);
    EXPECT_EQ(0xBu, hnq_ra_cam_mask(s.get()));
    // The login word, session type and client id as the device saw them.
    EXPECT_TRUE(sim.logged({"\"login\": \"5aa5\"", "\"word\": 16777221", "\"type\": 2",
                            "\"client_id\": 43981", "\"user\": \"admin\""}));
    // A second login of the same session starts over and keeps the buffer.
    uint8_t* rx = s->rx;
    hnq_ra_close(s.get());
    ASSERT_EQ(0, hnq_ra_login(s.get()));
    EXPECT_EQ(rx, s->rx);
}

TEST(HnqRaLoginDetails, OlderDeviceFallsBackOnANewConnection)
{
    CZubraSim sim(std::string(R"({"device": {"protocol": "55aa", "model": "HN-RB4",
        "firmware": "1.2.0.0", "channels": )") +
                  kChannels + "}}");
    ASSERT_TRUE(sim.ok());
    SessionPtr s(hnq_ra_new(1, 7));
    hnq_ra_set_login(s.get(), "127.0.0.1", sim.port(), "admin", "admin", 3);
    ASSERT_EQ(0, hnq_ra_login(s.get()));
    EXPECT_EQ(0, s->proto_5aa5);
    // The 0x5AA5 attempt went out on connection 1; the older login on connection 2.
    EXPECT_TRUE(sim.logged({"\"conn\": 1", "\"framing\": \"5aa5\"", "\"command\": 256"}));
    EXPECT_TRUE(sim.logged({"\"conn\": 2", "\"framing\": \"55aa\"", "\"command\": 6,"}));
    EXPECT_FALSE(sim.logged({"\"conn\": 1", "\"framing\": \"55aa\""}));
}

TEST(HnqRaLoginDetails, ScrambleKeyIsAConfigurationValue)
{
    CZubraSim sim(std::string(R"({"scramble_key": "0123456789abcde", "device": {
        "protocol": "55aa", "model": "ZOVR4", "firmware": "2.0.0.0", "channels": )") +
                  kChannels + "}}");
    ASSERT_TRUE(sim.ok());
    SessionPtr s(hnq_ra_new(1, 7));
    hnq_ra_set_login(s.get(), "127.0.0.1", sim.port(), "admin", "admin", 3);
    EXPECT_EQ(-1, hnq_ra_login(s.get())); // the default text does not match this device
    hnq_ra_set_scramble_key("0123456789abcde");
    EXPECT_EQ(0, hnq_ra_login(s.get()));
    hnq_ra_set_scramble_key("short"); // refused: must be 15 bytes
    EXPECT_EQ(0, hnq_ra_login(s.get()));
    hnq_ra_set_scramble_key(dl_limits::kScrambleKeyDefault);
}

// A short answer wait for the tests of silent devices; the default comes back afterwards.
class ShortAnswerWait
{
public:
    static constexpr auto kWait = 300ms;
    ShortAnswerWait() { dl_tunables().login_answer_wait_ms = int(kWait.count()); }
    ~ShortAnswerWait() { dl_tunables().login_answer_wait_ms = dl_limits::kLoginAnswerWaitMs; }
};

struct TimedLogin
{
    int rc;
    Clock::duration took;
    bool finished; // false: the login was still waiting at the bound and was shut down
};

// Runs a login on a thread of its own, so a login that would wait for ever fails the test
// instead of hanging it: at the bound its socket is shut down under it.
TimedLogin timedLogin(hnq_ra_t* s, std::chrono::seconds bound)
{
    const auto begin = Clock::now();
    auto login = std::async(std::launch::async, [s] { return hnq_ra_login(s); });
    const bool finished = login.wait_for(bound) == std::future_status::ready;
    if (!finished)
        hnq_ra_shutdown(s);
    const int rc = login.get();
    hnq_ra_uncancel(s);
    return {rc, Clock::now() - begin, finished};
}

// The receive time-out the socket has now; 0 when reads wait without a bound.
long receiveTimeoutMs(const hnq_ra_t* s)
{
    timeval tv{};
    socklen_t len = sizeof tv;
    if (::getsockopt(s->sock, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0)
        return -1;
    return tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

TEST(HnqRaLoginDetails, ADeviceSilentOnTheNewerLoginIsReachedByTheOlderOne)
{
    ShortAnswerWait wait;
    CZubraSim sim(std::string(R"({"device": {"protocol": "55aa", "model": "ZOVR4",
        "firmware": "2.0.0.0", "silent_framings": ["5aa5"], "channels": )") +
                  kChannels + "}}");
    ASSERT_TRUE(sim.ok());
    SessionPtr s(hnq_ra_new(1, 7));
    hnq_ra_set_login(s.get(), "127.0.0.1", sim.port(), "admin", "admin", 10);
    const TimedLogin t = timedLogin(s.get(), 60s);
    ASSERT_TRUE(t.finished) << "the login waited for the silent device";
    EXPECT_EQ(0, t.rc);
    EXPECT_EQ(3u, s->gen);
    EXPECT_STREQ("Gate", s->ch[0].name);
    // The wait passed, then the normal exchange; a wide bound for a loaded machine.
    EXPECT_GE(t.took, ShortAnswerWait::kWait - 50ms);
    EXPECT_LT(t.took, 15s);
    EXPECT_TRUE(sim.logged({"\"conn\": 1", "\"framing\": \"5aa5\"", "\"command\": 256"}));
    EXPECT_TRUE(sim.logged({"\"conn\": 2", "\"login\": \"55aa\""}));
    // What follows the login (live, file transfers) waits as long as the device needs.
    EXPECT_EQ(0, receiveTimeoutMs(s.get()));
}

TEST(HnqRaLoginDetails, ADeviceSilentOnEveryFramingFailsAsUnanswered)
{
    ShortAnswerWait wait;
    for (const bool oem : {false, true}) {
        SCOPED_TRACE(oem ? "with the OEM framing" : "without the OEM framing");
        CZubraSim sim(R"({"device": {"protocol": "55aa", "model": "ZOVR4",
            "silent_framings": ["dvrs", "5aa5", "55aa"]}})");
        ASSERT_TRUE(sim.ok());
        SessionPtr s(hnq_ra_new(1, 7));
        hnq_ra_set_login(s.get(), "127.0.0.1", sim.port(), "admin", "admin", 10);
        s->oem = oem ? 1 : 0;
        const TimedLogin t = timedLogin(s.get(), 60s);
        ASSERT_TRUE(t.finished) << "the login waited for the silent device";
        EXPECT_EQ(-1, t.rc);
        EXPECT_EQ(dl_reason::Recv, s->reason);
        EXPECT_EQ(ETIMEDOUT, s->reason_num);
        EXPECT_EQ(0, s->logged_in.load());
        EXPECT_EQ(0, s->busy.load());
        EXPECT_EQ(-1, s->sock.load());
        // Every framing was tried, each waited for once.
        const int framings = oem ? 3 : 2;
        EXPECT_GE(t.took, framings * (ShortAnswerWait::kWait - 50ms));
        EXPECT_LT(t.took, 20s);
        EXPECT_TRUE(sim.logged({"\"framing\": \"55aa\"", "\"command\": 6,"}));
        EXPECT_EQ(oem, sim.logged({"\"framing\": \"dvrs\""}));
    }
}

// A DVRS result the protocol does not know is no refusal: it sets no reason, and the login goes
// on to the 0x5AA5 and 0x55AA framings; the outcome is theirs.
TEST(HnqRaLoginDetails, AnUnknownDvrsResultGoesOnToTheOtherFramings)
{
    ShortAnswerWait wait;
    const struct
    {
        const char* what;
        const char* device;
        int rc;
        int reason;
        uint32_t gen;
    } cases[] = {
        {"a recorder that speaks none of them", R"("protocol": "dvrs", "dvrs_result": 9,
             "silent_framings": ["5aa5", "55aa"])",
         -1, dl_reason::Recv, 0},
        {"a recorder that also speaks 0x5AA5", R"("protocol": "any", "model": "ZR-0400",
             "dvrs_result": 9)",
         0, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CZubraSim sim(std::string(R"({"device": {)") + c.device + R"(, "channels": )" + kChannels +
                      R"(, "users": [{"id": "admin", "password": "1234"}]}})");
        ASSERT_TRUE(sim.ok());
        SessionPtr s(hnq_ra_new(1, 7));
        hnq_ra_set_login(s.get(), "127.0.0.1", sim.port(), "admin", "1234", 10);
        s->oem = 1;
        const TimedLogin t = timedLogin(s.get(), 60s);
        ASSERT_TRUE(t.finished) << "the login waited for the silent device";
        EXPECT_EQ(c.rc, t.rc);
        EXPECT_EQ(0, s->busy.load());
        EXPECT_TRUE(sim.logged({"\"login\": \"dvrs\""}));
        EXPECT_TRUE(sim.logged({"\"framing\": \"5aa5\"", "\"command\": 256"}));
        if (c.rc != 0) {
            EXPECT_EQ(c.reason, s->reason);
            EXPECT_EQ(ETIMEDOUT, s->reason_num);
            EXPECT_TRUE(sim.logged({"\"framing\": \"55aa\"", "\"command\": 6,"}));
            EXPECT_EQ(0, s->logged_in.load());
            continue;
        }
        EXPECT_EQ(1, s->logged_in.load());
        EXPECT_EQ(c.gen, s->gen);
        EXPECT_EQ(0, s->dvrs);
        EXPECT_STREQ("Gate", s->ch[0].name);
    }
}

// A slow or failing recorder after it answered in a framing, with the probe's own wait.
struct SlowCase
{
    const char* name;
    std::string scenario;
    int timeout = 10; // the caller's connect time-out, seconds
    int rc = 0;
    int reason = 0;    // -1: any transport failure (16 to 21)
    int reasonNum = 0; // checked when not 0
    Clock::duration atLeast{};
    uint32_t gen = 0;
    bool olderFraming = false; // a 0x55AA connection is expected
};

void PrintTo(const SlowCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string slowScenario(const std::string& device, const std::string& faults = "[]")
{
    return std::string(R"({"device": {)") + device + R"(, "channels": )" + kChannels +
           R"(}, "faults": )" + faults + "}";
}

std::vector<SlowCase> slowCases()
{
    const std::string current = R"("protocol": "5aa5", "model": "ZR-0400")";
    const std::string older = R"("protocol": "55aa", "model": "ZOVR4", "firmware": "2.0.0.0")";
    std::vector<SlowCase> v;
    SlowCase c;
    // Late answers, each longer than the probe's wait, shorter than the connect time-out.
    for (const auto& [name, command] :
         {std::pair{"VersionAnswerLate", "0x0120"}, std::pair{"ChannelBlockLate", "0x0121"}}) {
        c = {};
        c.name = name;
        c.scenario =
            slowScenario(current + R"(, "answer_delays_ms": {")" + command + R"(": 4500})");
        c.atLeast = 4s, c.gen = 4;
        v.push_back(c);
    }
    for (const auto& [name, command] : {std::pair{"OlderLoginAnswerLate", "0x0002"},
                                        std::pair{"OlderChannelBlockLate", "0x1300"}}) {
        c = {};
        c.name = name;
        c.scenario = slowScenario(older + R"(, "answer_delays_ms": {")" + command + R"(": 4500})");
        c.atLeast = 4s, c.gen = 3, c.olderFraming = true;
        v.push_back(c);
    }
    // Answers that never come end at the connect time-out with this framing's reason.
    c = {};
    c.name = "VersionAnswerNeverComes";
    c.scenario = slowScenario(current, R"([{"command": "0x0120", "kind": "silence"}])");
    c.timeout = 6, c.rc = -1, c.reason = dl_reason::Recv, c.reasonNum = ETIMEDOUT;
    c.atLeast = 5500ms;
    v.push_back(c);
    c = {};
    c.name = "OlderLoginAnswerNeverComes";
    c.scenario = slowScenario(older, R"([{"command": "0x0002", "kind": "silence"}])");
    c.timeout = 6, c.rc = -1, c.reason = dl_reason::Recv, c.reasonNum = ETIMEDOUT;
    c.atLeast = 5500ms, c.olderFraming = true;
    v.push_back(c);
    // A connection closed in the middle of an answer is this device's failure too (seen by the
    // read, or by a request still being sent when the close came).
    c = {};
    c.name = "ChannelBlockCutOff";
    c.scenario = slowScenario(current, R"([{"command": "0x0121", "kind": "close_mid_packet"}])");
    c.rc = -1, c.reason = -1;
    v.push_back(c);
    // Silent from the start: the next framing after the probe's wait, as before.
    c = {};
    c.name = "SilentOnTheNewerFraming";
    c.scenario = slowScenario(older + R"(, "silent_framings": ["5aa5"])");
    c.atLeast = std::chrono::milliseconds(dl_limits::kLoginAnswerWaitMs) - 500ms;
    c.gen = 3, c.olderFraming = true;
    v.push_back(c);
    return v;
}

class HnqRaSlowLogin : public ::testing::TestWithParam<SlowCase>
{
};

TEST_P(HnqRaSlowLogin, WaitsForTheAnsweredFramingAndReportsItsFailure)
{
    const SlowCase& c = GetParam();
    ASSERT_EQ(dl_limits::kLoginAnswerWaitMs, dl_tunables().login_answer_wait_ms.load());
    CZubraSim sim(c.scenario);
    ASSERT_TRUE(sim.ok());
    SessionPtr s(hnq_ra_new(1, 7));
    hnq_ra_set_login(s.get(), "127.0.0.1", sim.port(), "admin", "admin", c.timeout);
    const TimedLogin t = timedLogin(s.get(), 90s);
    ASSERT_TRUE(t.finished) << "the login outlived the connect time-out";
    EXPECT_EQ(c.rc, t.rc);
    EXPECT_EQ(0, s->busy.load());
    // Wide bounds: the delay was waited for, and a loaded machine may add a lot to it.
    EXPECT_GE(t.took, c.atLeast);
    EXPECT_LT(t.took, c.atLeast + 40s);
    EXPECT_EQ(c.olderFraming, sim.logged({"\"framing\": \"55aa\""}));
    if (c.rc != 0) {
        if (c.reason < 0) {
            EXPECT_GE(s->reason, dl_reason::Send);
            EXPECT_LE(s->reason, dl_reason::SockRead);
        } else {
            EXPECT_EQ(c.reason, s->reason);
        }
        if (c.reasonNum != 0) {
            EXPECT_EQ(c.reasonNum, s->reason_num);
        }
        EXPECT_EQ(0, s->logged_in.load());
        EXPECT_EQ(-1, s->sock.load());
        return;
    }
    EXPECT_EQ(1, s->logged_in.load());
    EXPECT_EQ(c.gen, s->gen);
    EXPECT_STREQ("Gate", s->ch[0].name);
    EXPECT_EQ(0, receiveTimeoutMs(s.get()));
}

INSTANTIATE_TEST_SUITE_P(Recorders, HnqRaSlowLogin, ::testing::ValuesIn(slowCases()),
                         [](const ::testing::TestParamInfo<SlowCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HnqRaLoginDetails, MoreThan32ChannelsKeepTheirNames)
{
    std::string channels = "[";
    for (int n = 0; n < 40; ++n) {
        channels += std::string(n ? ", " : "") + R"({"name": "Cam )" + std::to_string(n) +
                    R"(", "ptz": "PTZ-)" + std::to_string(n) + R"(", "enabled": )" +
                    (n % 3 == 2 ? "false" : "true") + "}";
    }
    channels += "]";
    CZubraSim sim(R"({"device": {"protocol": "5aa5", "model": "ZR-6400", "num_cam": 40,
        "channels": )" +
                  channels + "}}");
    ASSERT_TRUE(sim.ok());
    SessionPtr s(hnq_ra_new(1, 7));
    hnq_ra_set_login(s.get(), "127.0.0.1", sim.port(), "admin", "admin", 10);
    ASSERT_EQ(0, hnq_ra_login(s.get()));
    EXPECT_EQ(4u, s->gen);
    EXPECT_EQ(32, s->num_cam);
    for (int n = 0; n < 32; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ("Cam " + std::to_string(n), std::string(s->ch[n].name));
        EXPECT_EQ("PTZ-" + std::to_string(n), std::string(s->ch[n].ptz_driver));
        EXPECT_EQ(1, s->ch[n].has_ptz);
        EXPECT_EQ(n % 3 == 2 ? 0 : 1, s->ch[n].enabled);
    }
}

} // namespace
