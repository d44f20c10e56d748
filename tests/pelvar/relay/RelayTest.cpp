// Sessions reached by device identifier through the relay: the fake master, server, proxy and
// device end of tests/sim/relay in front of the Zubra simulator, all on 127.0.0.1.

#include "LiveTestKit.h"
#include "RelaySim.h"
#include "SetupTestKit.h"
#include "TestModule.h"
#include "ZubraSim.h"
#include "pelvar.h"
#include "pelvar/src/live/pelvar_live.h"
#include "pelvar/src/relay/p2p_assembler.h"
#include "pelvar/src/relay/p2p_client.h"
#include "pelvar/src/session/hnq_ra.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

using namespace zux2test;

namespace {

// Scenario for the Zubra simulator: a "5aa5" recorder with four cameras, one user whose password
// the login tests use, and a 300000-byte file generated from a seed for the download test.
const char kDevice[] = R"({"device": {"protocol": "5aa5", "model": "ZR-0800", "num_cam": 4,
    "users": [{"id": "admin", "password": "s3cret-pw", "rights": 31}]},
    "files": {"/dvr/big.bin": {"size": 300000, "seed": 5}}})";

// Standard CRC-32: reflected polynomial 0xEDB88320, register starting at all ones, result
// inverted. The recorder's reported crc and the crc fields of the simulator's log are compared
// against it.
uint32_t crcOf(const std::string& data)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// The relay's settings point at the fake servers for the lifetime of the object.
struct CRelaySettings
{
    // serverPort 0 means the simulator's own server port; a non-zero port sends the server leg
    // elsewhere, as the closed-port failure case does.
    explicit CRelaySettings(const CRelaySim& sim, const std::string& serverHost = "127.0.0.1",
                            int serverPort = 0)
    {
        dl_p2p_settings_t s;
        s.master_host = "127.0.0.1";
        s.master_port = static_cast<uint16_t>(sim.masterPort());
        s.server_host = serverHost;
        s.server_port = static_cast<uint16_t>(serverPort ? serverPort : sim.serverPort());
        dl_p2p_set_settings(s);
    }
    // Default-constructed settings are restored on destruction so no later test reaches a
    // simulator that has already exited.
    ~CRelaySettings() { dl_p2p_set_settings(dl_p2p_settings_t{}); }
};

struct CSession
{
    // Owns one session for the scope of a test; hnq_ra_delete runs when the test ends, including
    // on an ASSERT failure.
    hnq_ra_t* s = hnq_ra_new(3, 77);
    ~CSession() { hnq_ra_delete(s); }
};

// A closed UDP port on 127.0.0.1.
int closedUdpPort()
{
    // Binding to port 0 lets the kernel pick a free loopback port; reading it back and then
    // closing the socket leaves a port that nothing listens on.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

} // namespace

class RelayPath : public ::testing::TestWithParam<const char*>
{
};

TEST_P(RelayPath, LoginAndDownloadThroughTheRelay)
{
    // The "proxy" parameter passes "--punch 64" to the simulator and expects path 1 and "proxy
    // joined" in its log; "punch" expects path 0 and "device accepted".
    const bool proxied = std::string(GetParam()) == "proxy";
    CZubraSim zubra(kDevice);
    ASSERT_TRUE(zubra.ok());
    CRelaySim relay(zubra.port(), proxied ? std::vector<std::string>{"--punch", "64"}
                                          : std::vector<std::string>{});
    ASSERT_TRUE(relay.ok());
    CRelaySettings settings(relay);

    CSession c;
    hnq_ra_set_login(c.s, "DEV1", 0, "admin", "s3cret-pw", 10);
    // On failure the message carries the session's reason and the whole relay log.
    ASSERT_EQ(hnq_ra_login(c.s), 0) << c.s->reason << " " << relay.log();
    // The "5aa5" recorder must come out as generation 4 with the four cameras of kDevice.
    EXPECT_EQ(c.s->gen, 4u);
    EXPECT_EQ(c.s->num_cam, 4);
    ASSERT_NE(c.s->p2p, nullptr);
    EXPECT_EQ(c.s->p2p->path(), proxied ? 1 : 0);
    EXPECT_NE(relay.log().find(proxied ? "proxy joined" : "device accepted"), std::string::npos);

    uint32_t size = 0, crc = 0;
    // file_info gives the recorder's size and CRC; the downloaded bytes must match both, and
    // get_file must return the 300000 bytes it wrote.
    ASSERT_EQ(hnq_ra_file_info(c.s, "/dvr/big.bin", &size, &crc), 0) << c.s->reason;
    EXPECT_EQ(size, 300000u);
    const std::string dir = makeTempDir("relay-get");
    EXPECT_EQ(hnq_ra_get_file(c.s, "/dvr/big.bin", (dir + "/big.bin").c_str()), 300000);
    const std::string got = readWholeFile(dir + "/big.bin");
    EXPECT_EQ(got.size(), 300000u);
    EXPECT_EQ(crcOf(got), crc);
    EXPECT_TRUE(zubra.logged({"\"login\": \"5aa5\"", "\"user\": \"admin\""}));

    hnq_ra_disconnect(c.s);
    // After the disconnect the client reports path -1, meaning no path.
    EXPECT_EQ(c.s->p2p->path(), -1);
}

// Runs LoginAndDownloadThroughTheRelay once per path name.
INSTANTIATE_TEST_SUITE_P(Paths, RelayPath, ::testing::Values("punch", "proxy"));

// One Zubra simulator is shared, but each case starts its own relay simulator with its own
// arguments and expects the reason number listed beside them.
TEST(RelayFailures, EachReachesTheModulesReason)
{
    CZubraSim zubra(kDevice);
    ASSERT_TRUE(zubra.ok());
    struct Case
    {
        std::vector<std::string> args;
        int reason;
        bool closedServer;
    } cases[] = {
        {{"--master", "silence"}, 111, false},
        {{"--master", "1001"}, 110, false},
        {{"--master", "1002"}, 112, false},
        {{"--master", "1003"}, 113, false},
        {{"--master", "1004"}, 115, false},
        {{"--master", "1005"}, 123, false},
        {{"--master", "1006"}, 124, false},
        {{"--master", "1007"}, 112, false},
        {{"--server", "1001"}, 122, false},
        {{"--server", "1002"}, 113, false},
        {{"--server", "1008"}, 123, false},
        {{"--server", "1010"}, 124, false},
        {{}, 115, true},
        {{"--punch", "62", "--proxy", "3"}, 121, false},
        {{"--password", "OTHERPWD"}, 111, false},
    };
    for (const Case& c : cases) {
        CRelaySim relay(zubra.port(), c.args);
        ASSERT_TRUE(relay.ok());
        // Only the closedServer case points the server leg at a port with no listener; every other
        // case uses the simulator's own server.
        CRelaySettings settings(relay, "127.0.0.1", c.closedServer ? closedUdpPort() : 0);
        void* h = pelvar_setup_new(0);
        CNotifyLog notify;
        pelvar_set_cb(h, &CNotifyLog::callback, &notify);
        // The last argument 2 keeps each failing wait short, as the 20-second join wait elsewhere
        // shows it is the time-out.
        pelvar_set_login(h, "DEV1", 0, "admin", "s3cret-pw", 2);
        pelvar_setup_set_wnd(h, 1, -1, -1, 0, 0);
        ASSERT_EQ(pelvar_setup_connect(h), 0);
        // Connect returns 0 at once; the failure arrives later as a disconnect notification, and
        // the connect notification must carry a negative value.
        ASSERT_TRUE(notify.waitFor(CB_PELVAR_DISCONNECT));
        EXPECT_LT(notify.value(CB_PELVAR_CONNECT), 0);
        char buf[256] = {};
        // On mismatch the message names the case by its first two arguments, or "closed server",
        // and prints the reason text.
        EXPECT_EQ(pelvar_get_reason(h, buf, sizeof buf), c.reason)
            << (c.args.empty() ? "closed server" : c.args[0] + " " + c.args[1]) << ": " << buf;
        pelvar_setup_delete(h);
    }
}

TEST(RelayClient, LimitsOfTheClientItself)
{
    // No master host: the join fails at once; a time-out of 0 waits 20 s a phase.
    dl_p2p_set_settings(dl_p2p_settings_t{});
    CP2PClient client;
    EXPECT_EQ(client.Join("DEV1", 0), -114);
    // wait_seconds follows the last Join's time-out even when that Join failed at once.
    EXPECT_EQ(client.wait_seconds(), 20);
    EXPECT_EQ(client.Join("DEV1", 3), -114);
    EXPECT_EQ(client.wait_seconds(), 3);

    // A send without a device path: -1 and no reason.
    CP2PClient idle;
    // The same layout packet() builds below: marker 5A A5, command 0x0120 big-endian, length 0.
    const uint8_t packet[8] = {0x5A, 0xA5, 0x01, 0x20, 0, 0, 0, 0};
    EXPECT_EQ(idle.Send(packet, sizeof packet), -1);
    EXPECT_EQ(idle.reason(), 0);
    CSession c;
    // A session holding a client with no device path must fail the send the same way the bare
    // client did: -1 and reason 0.
    c.s->p2p = new CP2PClient();
    c.s->proto_5aa5 = 1;
    EXPECT_EQ(hnq_ra_send(c.s, 0x0120, nullptr, 0), -1);
    EXPECT_EQ(c.s->reason, 0);
}

TEST(RelayClient, ClientsStartedTogetherTakeDifferentPorts)
{
    CZubraSim zubra(kDevice);
    ASSERT_TRUE(zubra.ok());
    CRelaySim relay(zubra.port(), {"--master", "silence"});
    ASSERT_TRUE(relay.ok());
    CRelaySettings settings(relay);
    // Both joins run at the same time against a silent master. Each client must take its own local
    // port in 50000..65535, and a's reason must be the silent-master reason from the failure
    // table.
    CP2PClient a, b;
    std::thread ta([&] { a.Join("DEV1", 1); });
    std::thread tb([&] { b.Join("DEV1", 1); });
    ta.join();
    tb.join();
    EXPECT_EQ(a.reason(), 111);
    EXPECT_GE(a.master_local_port(), 50000);
    EXPECT_GE(b.master_local_port(), 50000);
    EXPECT_LE(a.master_local_port(), 65535);
    EXPECT_LE(b.master_local_port(), 65535);
    EXPECT_NE(a.master_local_port(), b.master_local_port());
}

TEST(RelayClient, StopAndDeleteEndAJoinOrAReceiveWithinTheirWaits)
{
    CZubraSim zubra(kDevice);
    ASSERT_TRUE(zubra.ok());
    {
        // Deleted while the join waits on a silent master for 20 s.
        CRelaySim relay(zubra.port(), {"--master", "silence"});
        ASSERT_TRUE(relay.ok());
        CRelaySettings settings(relay);
        void* h = pelvar_setup_new(0);
        CNotifyLog notify;
        pelvar_set_cb(h, &CNotifyLog::callback, &notify);
        pelvar_set_login(h, "DEV1", 0, "admin", "s3cret-pw", 20);
        pelvar_setup_set_wnd(h, 1, -1, -1, 0, 0);
        ASSERT_EQ(pelvar_setup_connect(h), 0);
        // The 300 ms pause lets the join start waiting before the delete. The delete must then end
        // it well inside the 20-second wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto start = std::chrono::steady_clock::now();
        pelvar_setup_delete(h);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        const size_t calls = notify.calls().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(notify.calls().size(), calls); // nothing after the delete
    }
    // A session waiting in a receive is woken by the shutdown of a stop.
    CRelaySim relay(zubra.port());
    ASSERT_TRUE(relay.ok());
    CRelaySettings settings(relay);
    CSession c;
    hnq_ra_set_login(c.s, "DEV1", 0, "admin", "s3cret-pw", 20);
    ASSERT_EQ(hnq_ra_login(c.s), 0);
    // got starts as a non-null value, so the final check proves the receive returned nullptr
    // rather than never returning.
    const uint8_t* got = reinterpret_cast<const uint8_t*>(1);
    std::thread waiter([&] { got = hnq_ra_recv(c.s); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    // The shutdown comes from this thread while the waiter is blocked. It must wake the receive
    // within 10 s, leaving reason 34.
    hnq_ra_shutdown(c.s);
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(c.s->reason, 34);
}

TEST(RelayClient, AChunkClaimingMoreThanItHoldsBreaksTheStream)
{
    CZubraSim zubra(kDevice);
    ASSERT_TRUE(zubra.ok());
    // "--overflow-after 0" has the simulator break a chunk's length from the start. The login
    // fails with reason 19, yet path() stays 0.
    CRelaySim relay(zubra.port(), {"--overflow-after", "0"});
    ASSERT_TRUE(relay.ok());
    CRelaySettings settings(relay);
    CSession c;
    hnq_ra_set_login(c.s, "DEV1", 0, "admin", "s3cret-pw", 10);
    EXPECT_EQ(hnq_ra_login(c.s), -1);
    ASSERT_NE(c.s->p2p, nullptr);
    EXPECT_EQ(c.s->p2p->path(), 0); // the path stood; its stream did not
    EXPECT_EQ(c.s->reason, 19);
}

TEST(RelayClient, ThePasswordIsInNoOutput)
{
    CZubraSim zubra(kDevice);
    ASSERT_TRUE(zubra.ok());
    CRelaySim relay(zubra.port(), {"--punch", "62", "--proxy", "2"});
    ASSERT_TRUE(relay.ok());
    CRelaySettings settings(relay);
    const std::string dir = makeTempDir("relay-out");
    // Flushing before and after the redirection keeps output buffered before the test out of the
    // file, and sends the session's own output into it.
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
    const int file = open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, STDOUT_FILENO);
    dup2(file, STDERR_FILENO);
    {
        CSession c;
        hnq_ra_set_login(c.s, "DEV1", 0, "admin", "s3cret-pw", 2);
        hnq_ra_login(c.s);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    close(file);
    const std::string out = readWholeFile(dir + "/out.txt");
    // The proxy failure message must appear, proving output was captured. Neither the user's
    // password nor the other fixed string may appear.
    EXPECT_NE(out.find("Proxy Peer Failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(out.find("QX4HTRNW"), std::string::npos);
}

TEST(RelayLive, FourChannelsStreamInOrderThroughTheRelay)
{
    const std::string dir = makeTempDir("relay-live");
    const std::string clip = dir + "/d1.h264";
    // Builds a 2-second, 25 fps H.264 clip with a key frame every 25 frames and no B-frames; the
    // test fails if ffmpeg is missing or fails.
    const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=720x576:rate=25 "
                            "-t 2 -c:v libx264 -g 25 -bf 0 -f h264 -y " +
                            clip;
    ASSERT_EQ(0, std::system(cmd.c_str()));
    // The simulator streams the clip at 25 fps on the four named channels, with its own user and
    // password.
    CZubraSim zubra(R"({"device": {"protocol": "5aa5", "model": "ZR-0400", "num_cam": 4,
        "channels": [{"name": "A"}, {"name": "B"}, {"name": "C"}, {"name": "D"}],
        "users": [{"id": "admin", "password": "1234", "rights": 31}]},
        "live": {"fixture": ")" +
                    clip + R"(", "fps": 25}})");
    ASSERT_TRUE(zubra.ok());
    CRelaySim relay(zubra.port());
    ASSERT_TRUE(relay.ok());
    CRelaySettings settings(relay);

    void* h = pelvar_live_new(1, 0);
    CNotifyLog notes;
    CAvLog av;
    pelvar_set_login(h, "DEV1", 0, "admin", "1234", 10);
    pelvar_set_cb(h, CNotifyLog::callback, &notes);
    pelvar_live_set_av_cb(h, CAvLog::callback, &av);
    pelvar_live_set_dec_mode(h, 1);
    pelvar_live_set_buffering(h, 0);
    ASSERT_EQ(0, pelvar_live_start(h));
    ASSERT_TRUE(notes.waitFor(CB_PELVAR_CONNECT));
    EXPECT_EQ(0, notes.value(CB_PELVAR_CONNECT));
    // Three seconds of streaming against a two-second clip.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(0, pelvar_live_stop(h));
    pelvar_live_delete(h);

    // Every frame that arrived is the recorder's, in the recorder's order, per channel.
    std::map<int, std::vector<uint32_t>> sent, got;
    // A log line with both keys adds its crc to the list of the number after "frame": . The
    // offsets 9 and 7 are the lengths of the key texts '"frame": ' and '"crc": '. For example,
    // '"frame": 2, "crc": 77' appends 77 to sent[2].
    for (const std::string& line : zubra.log()) {
        const size_t at = line.find("\"frame\": ");
        const size_t crcAt = line.find("\"crc\": ");
        if (at != std::string::npos && crcAt != std::string::npos)
            sent[std::atoi(line.c_str() + at + 9)].push_back(
                static_cast<uint32_t>(std::atoll(line.c_str() + crcAt + 7)));
    }
    for (const AvCall& c : av.calls())
        got[c.channel].push_back(crcOf(std::string(c.bytes.begin(), c.bytes.end())));
    // All four channels must have sent frames. Each channel must receive at least 25 frames and no
    // more than were sent.
    ASSERT_EQ(sent.size(), 4u);
    for (const auto& [ch, crcs] : sent) {
        SCOPED_TRACE(ch);
        const std::vector<uint32_t>& mine = got[ch];
        EXPECT_GE(mine.size(), 25u); // a second's worth at the least
        ASSERT_LE(mine.size(), crcs.size());
        // std::equal compares the received CRCs with the first mine.size() sent ones. Each
        // channel's frames must therefore be an in-order prefix of the recorder's, with none
        // skipped or swapped.
        EXPECT_TRUE(std::equal(mine.begin(), mine.end(), crcs.begin()));
    }
}

// The receive side's reassembly of the byte stream.
namespace {

// Frame layout: 5A A5, 16-bit command big-endian, 32-bit payload length big-endian, then the
// payload. packet(0x0120, "version") gives 5A A5 01 20 00 00 00 07 and 7 bytes, 15 in all.
std::string packet(uint16_t cmd, const std::string& payload)
{
    std::string p = {'\x5A', '\xA5', static_cast<char>(cmd >> 8), static_cast<char>(cmd & 0xFF)};
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int i = 3; i >= 0; --i)
        p += static_cast<char>((n >> (8 * i)) & 0xFF);
    return p + payload;
}

// Pops until pop returns anything other than Packet, copying each payload into a string. The
// ending code goes to *result.
std::vector<std::pair<uint16_t, std::string>> drain(CRelayAssembler& a, int* result)
{
    std::vector<std::pair<uint16_t, std::string>> out;
    CRelayPacket p;
    int r;
    while ((r = a.pop(&p)) == CRelayAssembler::Packet)
        out.emplace_back(p.cmd, std::string(reinterpret_cast<const char*>(p.payload), p.len));
    *result = r;
    return out;
}

} // namespace

TEST(RelayAssembler, PacketsFromAnyChunking)
{
    // The sizes are 15, 9008 and 8 bytes, a stream of 9031, with an empty payload last.
    const std::string a = packet(0x0120, "version"), b = packet(0x0202, std::string(9000, 'x')),
                      c = packet(0x0201, "");
    const std::string stream = a + b + c;
    // cut takes every value up to 40, then steps by 97. The stream is pushed in three parts: [0,
    // cut), [cut, min(second, size)) and the rest. With cut 10 and second 4086 the pushes are 10,
    // 4076 and 4945 bytes. After every push the assembler must stop at None, meaning it waits for
    // more bytes without error.
    for (size_t cut = 0; cut <= stream.size(); cut += (cut < 40 ? 1 : 97)) {
        for (size_t second : {cut, cut + 1, cut + 4076}) {
            CRelayAssembler asm1;
            std::vector<std::pair<uint16_t, std::string>> got;
            int r = 0;
            size_t at = 0;
            for (size_t bound :
                 {cut, std::max(cut, std::min(second, stream.size())), stream.size()}) {
                asm1.push(reinterpret_cast<const uint8_t*>(stream.data()) + at, bound - at);
                at = bound;
                for (auto& p : drain(asm1, &r))
                    got.push_back(p);
                ASSERT_EQ(r, CRelayAssembler::None);
            }
            ASSERT_EQ(got.size(), 3u) << cut;
            EXPECT_EQ(got[0].first, 0x0120);
            EXPECT_EQ(got[0].second, "version");
            EXPECT_EQ(got[1].second, std::string(9000, 'x'));
            EXPECT_EQ(got[2].first, 0x0201);
            EXPECT_EQ(got[2].second, "");
        }
    }
}

TEST(RelayAssembler, BadMarkersAndHugeLengthsEndTheStreamWithoutAllocating)
{
    struct Case
    {
        std::string bytes;
        int result;
        size_t before; // packets handed out first
    } cases[] = {
        {std::string("\x12\x34\x01\x20\x00\x00\x00\x00", 8), CRelayAssembler::BadMarker, 0},
        {packet(1, "ok") + std::string("\x55\xAA\x01\x20\x00\x00\x00\x00", 8),
         CRelayAssembler::BadMarker, 1},
        {std::string("\x5A\xA5\x01\x20\x7F\xFF\xFF\xF0", 8), CRelayAssembler::TooLarge, 0},
        {std::string("\x5A\xA5\x01\x20\x00\x10\x00\x01", 8), CRelayAssembler::TooLarge, 0},
        {packet(2, std::string(100, 'a')), CRelayAssembler::None, 1},
    };
    for (const Case& c : cases) {
        // The limit given here is 1 MiB (0x100000). The length 0x00100001 is one byte over it, and
        // 0x7FFFFFF0 is far over; both must give TooLarge. A 100-byte payload passes.
        CRelayAssembler a(1u << 20);
        a.push(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        int r = 0;
        EXPECT_EQ(drain(a, &r).size(), c.before);
        EXPECT_EQ(r, c.result);
        // In every case, bad or good, the assembler keeps no bytes afterwards.
        EXPECT_EQ(a.held(), 0u);
    }
}
