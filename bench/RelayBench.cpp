// Speed of the relay: MB/s of 0x5AA5 packets of a D1 stream's frame sizes from the recorder
// (the Zubra simulator, unpaced, 16 channels) to the session's receive, over the relay's punched
// path and its proxied path, next to the same packets over loopback TCP in the same run.
// Prints the three rates and each relay path's ratio to TCP; target: at least 4 MB/s (16 D1
// channels) on each path.

#include "pelvar.h"
#include "pelvar/src/relay/p2p_client.h"
#include "pelvar/src/session/hnq_ra.h"
#include "tests/pelvar/relay/RelaySim.h"
#include "tests/pelvar/ZubraSim.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace zux2test;
using Clock = std::chrono::steady_clock;

namespace {

// Measures how fast 16-channel live packets reach a bare session. measure logs in, sends the
// 0x0301 request with the channel mask, and sums the bytes it receives for kSeconds; it then sends
// 0x0302 and disconnects. main first makes a 4-second 720x576 H.264 clip with ffmpeg and feeds it
// unpaced through the Zubra simulator. It measures plain loopback TCP, then starts one relay
// simulator per path and measures through it by device name. A setup failure exits with 1, and a
// missed 4 MB/s target on either relay path exits with 2.
constexpr int kSeconds = 5;
constexpr uint32_t kShowMask = 0xFFFF; // 16 channels

struct Rate
{
    double mbps = 0;
    long packets = 0;
    bool ok = false;
};

void putBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

Rate measure(const char* host, int port)
{
    Rate r;
    hnq_ra_t* s = hnq_ra_new(1, 1);
    hnq_ra_set_login(s, host, port, "admin", "1234", 10);
    // A failed log-in returns the default Rate, so ok is false and that path counts as missed.
    if (hnq_ra_login(s) != 0) {
        std::fprintf(stderr, "login failed: %d\n", s->reason);
        hnq_ra_delete(s);
        return r;
    }
    uint8_t watch[24] = {};
    // The request body is 24 bytes: two big-endian 32-bit words, with the rest zero.
    putBe32(watch, kShowMask);
    putBe32(watch + 4, 0xFFFFFFFF); // no audio
    hnq_ra_send(s, 0x0301, watch, sizeof watch);
    double bytes = 0;
    const auto start = Clock::now();
    // Reading stops after kSeconds or at the first failed receive, whichever comes first.
    while (Clock::now() - start < std::chrono::seconds(kSeconds)) {
        if (!hnq_ra_recv(s))
            break;
        if (s->rx_cmd != 0x0301) {
            // Replies to the watch request are left out; a data packet with a 1,000-byte payload
            // counts as 1,008 bytes.
            bytes += s->rx_len + 8.0;
            ++r.packets;
        }
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    hnq_ra_send(s, 0x0302, nullptr, 0);
    hnq_ra_disconnect(s);
    hnq_ra_delete(s);
    // secs is the real elapsed time, so a loop cut short by a failed receive still gives a true
    // rate; 25,000,000 bytes in 5 s gives 5.0 MB/s.
    r.mbps = bytes / secs / 1e6;
    r.ok = r.packets > 0;
    return r;
}

} // namespace

int main()
{
    pelvar_init();
    char dir[] = "/tmp/relay-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string clip = std::string(dir) + "/d1.h264";
    const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=720x576:rate=25 "
                            "-t 4 -c:v libx264 -g 25 -bf 0 -f h264 -y " +
                            clip;
    if (std::system(cmd.c_str()) != 0)
        return 1;
    std::string channels;
    for (int i = 0; i < 16; ++i)
        channels += std::string(i ? "," : "") + "{\"name\": \"C" + std::to_string(i) + "\"}";
    CZubraSim zubra(R"({"device": {"protocol": "5aa5", "model": "ZR-1600", "channels": [)" +
                    channels +
                    R"(], "users": [{"id": "admin", "password": "1234", "rights": 31}]},
        "live": {"fixture": ")" +
                    clip + R"(", "unpaced": true}})");
    if (!zubra.ok())
        return 1;

    const Rate tcp = measure("127.0.0.1", zubra.port());
    Rate paths[2];
    const char* names[2] = {"punched", "proxied"};
    for (int i = 0; i < 2; ++i) {
        CRelaySim relay(zubra.port(),
                        i ? std::vector<std::string>{"--punch", "63"} : std::vector<std::string>{});
        if (!relay.ok())
            return 1;
        dl_p2p_settings_t s;
        s.master_host = s.server_host = "127.0.0.1";
        s.master_port = static_cast<uint16_t>(relay.masterPort());
        s.server_port = static_cast<uint16_t>(relay.serverPort());
        dl_p2p_set_settings(s);
        // Each measurement runs inside the loop body, while its relay simulator is alive and its
        // ports are the current settings.
        paths[i] = measure("DEV1", 0);
    }
    std::printf("loopback TCP : %8.2f MB/s (%ld packets)\n", tcp.mbps, tcp.packets);
    bool met = true;
    for (int i = 0; i < 2; ++i) {
        const double ratio = tcp.mbps > 0 ? paths[i].mbps / tcp.mbps : 0;
        const bool ok = paths[i].ok && paths[i].mbps >= 4.0;
        met = met && ok;
        std::printf("relay %-7s: %8.2f MB/s (%ld packets), %.3f of TCP, target 4 MB/s %s\n",
                    names[i], paths[i].mbps, paths[i].packets, ratio, ok ? "met" : "MISSED");
    }
    return met ? 0 : 2;
}
