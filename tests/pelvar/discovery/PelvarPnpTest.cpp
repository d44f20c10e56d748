/*
 * Tests the discovery handle against a UDP peer on the loopback address that the test drives by
 * hand. Most tests create a handle, register Events::onNotify as its callback, aim the search at
 * the peer's port, start it, and wait for END before deleting the handle. CPeer receives the
 * request, remembers its sender, and replies with packets built by packet(). Events keeps every
 * notification code in arrival order under a mutex, so the test thread can wait on its condition
 * variable for at most kWait.
 */
#include <pelvar.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 15s; // upper bound for anything that should happen

// Notifications of one handle, in order, with a copy of every found record.
struct Events
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> codes;
    std::vector<int64_t> values;
    std::vector<pelvar_pnp_device_t> found;
    void* deleteOnStart = nullptr; // a handle the callback deletes when its search starts

    // Runs for each notification. A handle named in deleteOnStart is deleted before the lock is
    // taken, so the lock is not held during that delete. values stores 0 for FOUND, whose value is
    // a record address, and the value itself for other codes. The record behind a FOUND is copied.
    static int32_t onNotify(void* user, int32_t code, int64_t value)
    {
        auto* self = static_cast<Events*>(user);
        if (code == CB_PELVAR_PNP_START && self->deleteOnStart)
            pelvar_pnp_delete(self->deleteOnStart);
        std::lock_guard<std::mutex> g(self->lock);
        self->codes.push_back(code);
        self->values.push_back(code == CB_PELVAR_PNP_FOUND ? 0 : value);
        if (code == CB_PELVAR_PNP_FOUND)
            self->found.push_back(*reinterpret_cast<const pelvar_pnp_device_t*>(value));
        self->changed.notify_all();
        return 0;
    }
    // Searches the whole history, so a code that has already arrived returns true at once. Returns
    // false if the code has not arrived after kWait.
    bool waitFor(int code)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(
            g, kWait, [&] { return std::find(codes.begin(), codes.end(), code) != codes.end(); });
    }
};

// A recorder's side on 127.0.0.1, answering by hand.
class CPeer
{
public:
    // Binding a zeroed loopback address leaves port 0, so the system picks a free port, which
    // getsockname reads back. Socket errors are not checked.
    CPeer()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~CPeer() { ::close(m_fd); }
    int port() const { return m_port; }
    // Waits up to kWait for one datagram and records its sender in m_asker, so that answer()
    // replies to the searching handle. Returns an empty string on timeout or error, and cuts
    // datagrams at 2048 bytes.
    std::string receive()
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) != 1)
            return {};
        char buf[2048];
        socklen_t n = sizeof m_asker;
        const ssize_t got =
            ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&m_asker), &n);
        return got > 0 ? std::string(buf, got) : std::string();
    }
    // Sends to the sender recorded by the last receive(), so it must come after one.
    void answer(const std::string& bytes)
    {
        ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&m_asker),
                 sizeof m_asker);
    }

private:
    int m_fd = -1;
    int m_port = 0;
    sockaddr_in m_asker{};
};

// Lays out a header of 0x5a 0xa5, the command as 2 big-endian bytes and the claimed body length as
// 4 big-endian bytes, then appends the body. The length may disagree with the body: packet(0x0130,
// "ab", 500) claims 500 bytes but carries 2.
std::string packet(std::uint16_t command, const std::string& body, std::uint32_t length)
{
    std::string p(8, '\0');
    p[0] = '\x5a';
    p[1] = '\xa5';
    p[2] = static_cast<char>(command >> 8);
    p[3] = static_cast<char>(command);
    for (int i = 0; i < 4; ++i)
        p[4 + i] = static_cast<char>(length >> (24 - 8 * i));
    return p + body;
}

std::string packet(std::uint16_t command, const std::string& body)
{
    return packet(command, body, static_cast<std::uint32_t>(body.size()));
}

} // namespace

// One search: the request on the wire, answers that are no answer skipped, the rest reported
// with their fields cut to fit, and stop ending the search at once.
TEST(PelvarPnpTest, ReportsEveryAnswerBetweenStartAndEnd)
{
    CPeer peer;
    Events events;
    void* h = pelvar_pnp_new(0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(pelvar_set_cb(h, &Events::onNotify, &events), 0);
    ASSERT_EQ(pelvar_pnp_set_target(h, "127.0.0.1", peer.port()), 0);
    // A 15-second timeout, so within this test only stop ends the search.
    ASSERT_EQ(pelvar_pnp_set_timeout(h, static_cast<int>(std::chrono::milliseconds(kWait).count())),
              0);
    ASSERT_EQ(pelvar_pnp_start(h), 0);

    // The request is a bare header: command 0x0130 and body length 0.
    EXPECT_EQ(peer.receive(), std::string("\x5a\xa5\x01\x30\0\0\0\0", 8));
    const std::string nick(150, 'n');
    peer.answer(packet(0x0131, "ip:10.0.0.1\n"));               // another command
    peer.answer("\x5a\xa5\x01");                                // shorter than a header
    peer.answer(packet(0x0130, "port:80\nmodel:X\n"));          // no address
    peer.answer(packet(0x0130, "ip:10.0.0.2\nport:90\n", 500)); // claims more than it holds
    peer.answer(packet(0x0130, "ip:10.0.0.3\r\nport:8000\r\nnum_vin:16\r\nmodel:ZB-1600\r\n"
                               "nickname:" +
                                   nick + "\r\n"));
    {
        std::unique_lock<std::mutex> g(events.lock);
        // Waits for the two answers that carry an address. The other three must produce nothing.
        ASSERT_TRUE(events.changed.wait_for(g, kWait, [&] { return events.found.size() >= 2; }));
    }
    pelvar_pnp_stop(h);
    ASSERT_TRUE(events.waitFor(CB_PELVAR_PNP_END));
    pelvar_pnp_delete(h);

    EXPECT_EQ(events.codes, (std::vector<int>{CB_PELVAR_PNP_START, CB_PELVAR_PNP_FOUND,
                                              CB_PELVAR_PNP_FOUND, CB_PELVAR_PNP_END}));
    EXPECT_EQ(events.values.back(), 0);
    ASSERT_EQ(events.found.size(), 2u);
    EXPECT_STREQ(events.found[0].ip, "10.0.0.2");
    EXPECT_EQ(events.found[0].port, 90);
    // The answer that claims more than it holds is still reported with its address and port.
    // Having named no model, it gets "IPC".
    EXPECT_STREQ(events.found[0].model, "IPC"); // named no model
    EXPECT_STREQ(events.found[1].ip, "10.0.0.3");
    EXPECT_EQ(events.found[1].port, 8000);
    EXPECT_EQ(events.found[1].numVideoIn, 16);
    EXPECT_STREQ(events.found[1].model, "ZB-1600");
    // The 150-character nickname is cut to its first 99 characters.
    EXPECT_EQ(std::string(events.found[1].nickname), nick.substr(0, 99));
}

TEST(PelvarPnpTest, SearchEndsWhenNoAnswerComesInTime)
{
    CPeer silent;
    Events events;
    void* h = pelvar_pnp_new(0);
    ASSERT_NE(h, nullptr);
    pelvar_set_cb(h, &Events::onNotify, &events);
    pelvar_pnp_set_target(h, "127.0.0.1", silent.port());
    // After 50 ms with no answer the search ends, with nothing between START and END.
    pelvar_pnp_set_timeout(h, 50);
    ASSERT_EQ(pelvar_pnp_start(h), 0);
    EXPECT_TRUE(events.waitFor(CB_PELVAR_PNP_END));
    pelvar_pnp_delete(h);
    EXPECT_EQ(events.codes, (std::vector<int>{CB_PELVAR_PNP_START, CB_PELVAR_PNP_END}));
}

// The common callback setter takes a discovery handle too; the callback set last is the one told.
TEST(PelvarPnpTest, CommonCallbackSetterServesTheDiscoveryHandle)
{
    CPeer silent;
    Events first, last;
    void* h = pelvar_pnp_new(0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(pelvar_set_cb(h, &Events::onNotify, &first), 0);
    // The second registration replaces the first, so first must never be called.
    ASSERT_EQ(pelvar_set_cb(h, &Events::onNotify, &last), 0);
    pelvar_pnp_set_target(h, "127.0.0.1", silent.port());
    pelvar_pnp_set_timeout(h, 50);
    ASSERT_EQ(pelvar_pnp_start(h), 0);
    EXPECT_TRUE(last.waitFor(CB_PELVAR_PNP_END));
    pelvar_pnp_delete(h);
    EXPECT_EQ(last.codes, (std::vector<int>{CB_PELVAR_PNP_START, CB_PELVAR_PNP_END}));
    EXPECT_TRUE(first.codes.empty());
}

// The other common exports refuse a discovery handle, whose record is no module record, without
// reading it as one.
TEST(PelvarPnpTest, OtherCommonExportsRefuseTheDiscoveryHandle)
{
    void* h = pelvar_pnp_new(0);
    ASSERT_NE(h, nullptr);
    char buf[16] = "keep";
    int value = 1;
    struct Case
    {
        const char* name;
        int result, refused;
    };
    // Each call runs as the array is built, in order. Each must return the listed refusal value,
    // -1 or 0.
    const Case cases[] = {
        {"set_login", pelvar_set_login(h, "127.0.0.1", 1, "u", "p", 1), -1},
        {"num_cam", pelvar_num_cam(h), 0},
        {"num_audio", pelvar_num_audio(h), 0},
        {"num_sensor", pelvar_num_sensor(h), 0},
        {"num_alarm", pelvar_num_alarm(h), 0},
        {"num_textin", pelvar_num_textin(h), 0},
        {"client_id", static_cast<int>(pelvar_client_id(h)), 0},
        {"cam_valid", pelvar_cam_valid(h, 0), 0},
        {"get_cam_name", pelvar_get_cam_name(h, 0, buf, sizeof buf), -1},
        {"get_ptz_driver", pelvar_get_ptz_driver(h, 0, buf, sizeof buf), -1},
        {"get_model", pelvar_get_model(h, buf, sizeof buf), -1},
        {"get_dvr_name", pelvar_get_dvr_name(h, buf, sizeof buf), -1},
        {"get_oem", pelvar_get_oem(h, buf, sizeof buf), -1},
        {"get_reason", pelvar_get_reason(h, buf, sizeof buf), -1},
        {"connected", pelvar_connected(h), 0},
        {"get_data", pelvar_get_data(h, "dvr version", &value), -1},
        {"set_data", pelvar_set_data(h, "timesync", &value), -1},
        {"set_oem", pelvar_set_oem(h, "QOSH-VESTO"), -1},
        {"get_authority", pelvar_get_authority(h), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, c.refused) << c.name;
    // buf and value are unchanged, so no refused call wrote through its output arguments.
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(value, 1);
    pelvar_pnp_delete(h);
}

// Deleting the handle from its own notification must neither deadlock nor call back again.
TEST(PelvarPnpTest, HandleDeletedFromItsOwnCallbackGoesQuiet)
{
    CPeer peer;
    Events events;
    void* h = pelvar_pnp_new(0);
    ASSERT_NE(h, nullptr);
    // onNotify deletes h from inside its own START notification.
    events.deleteOnStart = h;
    pelvar_set_cb(h, &Events::onNotify, &events);
    pelvar_pnp_set_target(h, "127.0.0.1", peer.port());
    ASSERT_EQ(pelvar_pnp_start(h), 0);
    ASSERT_TRUE(events.waitFor(CB_PELVAR_PNP_START));
    peer.receive();
    // The answer reaches a deleted handle. 200 ms later, START must still be the only code
    // recorded.
    peer.answer(packet(0x0130, "ip:10.0.0.4\n"));
    std::this_thread::sleep_for(200ms);
    std::lock_guard<std::mutex> g(events.lock);
    EXPECT_EQ(events.codes, std::vector<int>{CB_PELVAR_PNP_START});
}

TEST(PelvarPnpTest, RefusesNullHandlesAndBadSettings)
{
    // Null handles are refused with -1, and stop and delete on null must simply return.
    EXPECT_EQ(pelvar_set_cb(nullptr, &Events::onNotify, nullptr), -1);
    EXPECT_EQ(pelvar_pnp_start(nullptr), -1);
    pelvar_pnp_stop(nullptr);
    pelvar_pnp_delete(nullptr);
    void* h = pelvar_pnp_new(7);
    ASSERT_NE(h, nullptr);
    // Each of these is refused: a target that is no IPv4 address, a port of 70000 (above 65535),
    // and a zero timeout.
    EXPECT_EQ(pelvar_pnp_set_target(h, "not-an-ip", 8000), -1);
    EXPECT_EQ(pelvar_pnp_set_target(h, "127.0.0.1", 70000), -1);
    EXPECT_EQ(pelvar_pnp_set_timeout(h, 0), -1);
    pelvar_pnp_delete(h);
}

// A device that answers twice is reported twice; the search keeps no list.
TEST(PelvarPnpTest, EveryAnswerIsReportedEvenFromTheSameDevice)
{
    CPeer peer;
    Events events;
    void* h = pelvar_pnp_new(0);
    ASSERT_NE(h, nullptr);
    pelvar_set_cb(h, &Events::onNotify, &events);
    pelvar_pnp_set_target(h, "127.0.0.1", peer.port());
    ASSERT_EQ(pelvar_pnp_start(h), 0);
    // A second start while the first search runs is refused with -1.
    EXPECT_EQ(pelvar_pnp_start(h), -1); // one search at a time
    ASSERT_FALSE(peer.receive().empty());
    const std::string answer =
        packet(0x0130, "ip:10.0.0.5 model:ZR-8 port:9000 num_vin:8 nickname: Back  Yard \n");
    peer.answer(answer);
    peer.answer(answer);
    {
        std::unique_lock<std::mutex> g(events.lock);
        ASSERT_TRUE(events.changed.wait_for(g, kWait, [&] { return events.found.size() >= 2; }));
    }
    pelvar_pnp_stop(h);
    ASSERT_TRUE(events.waitFor(CB_PELVAR_PNP_END));
    pelvar_pnp_delete(h);
    ASSERT_EQ(events.found.size(), 2u);
    for (const pelvar_pnp_device_t& d : events.found) {
        EXPECT_STREQ(d.ip, "10.0.0.5");
        EXPECT_STREQ(d.model, "ZR-8");
        EXPECT_EQ(d.port, 9000);
        EXPECT_EQ(d.numVideoIn, 8);
        EXPECT_STREQ(d.nickname, "Back  Yard ");
    }
}

// At the defaults a search with no answer ends on its own after the 5-second quiet time, and a
// new search may then start on the same handle.
TEST(PelvarPnpTest, DefaultQuietTimeEndsASearchAfterFiveSeconds)
{
    CPeer silent;
    Events events;
    void* h = pelvar_pnp_new(0);
    ASSERT_NE(h, nullptr);
    pelvar_set_cb(h, &Events::onNotify, &events);
    pelvar_pnp_set_target(h, "127.0.0.1", silent.port());
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(pelvar_pnp_start(h), 0);
    ASSERT_TRUE(events.waitFor(CB_PELVAR_PNP_END));
    const auto took = std::chrono::steady_clock::now() - begun;
    // With no timeout set, the quiet time ends the search only after about five seconds; 4500 ms
    // leaves room for timing.
    EXPECT_GE(took, 4500ms);
    EXPECT_EQ(events.codes, (std::vector<int>{CB_PELVAR_PNP_START, CB_PELVAR_PNP_END}));
    EXPECT_EQ(events.values.back(), 0);
    // Ended, the worker takes a new search.
    std::this_thread::sleep_for(100ms);
    // The ended search no longer blocks a start, unlike the -1 of a start while running. The
    // delete then ends the new search.
    EXPECT_EQ(pelvar_pnp_start(h), 0);
    pelvar_pnp_delete(h);
}

// A delete during the quiet time does not wait for it to pass.
TEST(PelvarPnpTest, DeleteDuringTheWaitReturnsAtOnce)
{
    CPeer silent;
    Events events;
    void* h = pelvar_pnp_new(0);
    ASSERT_NE(h, nullptr);
    pelvar_set_cb(h, &Events::onNotify, &events);
    pelvar_pnp_set_target(h, "127.0.0.1", silent.port());
    ASSERT_EQ(pelvar_pnp_start(h), 0);
    // The request has arrived, so the search is now inside its quiet time.
    ASSERT_FALSE(silent.receive().empty()); // the search is waiting for answers now
    const auto begun = std::chrono::steady_clock::now();
    // The delete must end the wait early instead of letting it run its course.
    pelvar_pnp_delete(h);
    // Well below the 5-second quiet time it would otherwise wait out.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 4s);
}
