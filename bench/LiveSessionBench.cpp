// Speed of a live handle against a recorder on 127.0.0.1, each next to its reference in the same
// run:
// (a) frames per second reaching the av callback (decode mode 1, buffering 0) from 16 channels of
//     the D1 fixture sent as fast as they are read, next to a bare loop reading the same packets
//     off the same kind of socket; target ratio >= 0.5;
// (b) arrival-to-callback latency at 500 ms buffering, 16 channels at 25 fps (expect 500 +- 40).
//
// The recorder is in this program: it answers the login and the stream start as the protocol
// has them and then sends first-form frames stamped with the local time of day.
//
//   pelvar_live_session_bench [fixture.h264] [rounds] [a: the frame rates only]

#include "pelvar.h"
#include "pelvar/src/common/dl_common.h"
#include "pelvar/src/live/pelvar_live.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kChannels = 16;

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void putBe32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(v >> s));
}

uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Annex B stream -> access units: a unit starts at a parameter set, a delimiter or SEI after a
// slice, or at a slice whose first_mb_in_slice is 0.
std::vector<std::vector<uint8_t>> accessUnits(const std::vector<uint8_t>& data)
{
    std::vector<size_t> starts; // offsets of the start codes (the 00 before 00 00 01 included)
    for (size_t i = 0; i + 3 <= data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<std::vector<uint8_t>> units;
    std::vector<uint8_t> cur;
    bool sliceSeen = false;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : data.size();
        size_t body = starts[n] + 3;
        if (data[starts[n] + 2] == 0)
            ++body;
        if (body >= end)
            continue;
        const int type = data[body] & 0x1F;
        const bool firstSlice =
            (type == 1 || type == 5) && body + 1 < end && (data[body + 1] & 0x80);
        if (!cur.empty() && sliceSeen &&
            (type == 6 || type == 7 || type == 8 || type == 9 || firstSlice)) {
            units.push_back(std::move(cur));
            cur.clear();
            sliceSeen = false;
        }
        cur.insert(cur.end(), data.begin() + static_cast<long>(starts[n]),
                   data.begin() + static_cast<long>(end));
        sliceSeen = sliceSeen || type == 1 || type == 5;
    }
    if (!cur.empty())
        units.push_back(std::move(cur));
    return units;
}

bool isKey(const std::vector<uint8_t>& unit)
{
    for (size_t i = 0; i + 3 < unit.size(); ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5)
            return true;
    return false;
}

bool readExact(int fd, void* buf, size_t n)
{
    auto* p = static_cast<uint8_t*>(buf);
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A recorder for one connection: answers the login and the stream start, then streams every
// access unit on 16 channels, `rounds` times (paced at fps when fps > 0, else as fast as the
// socket takes them), from startDelayMs after the start. Frame times are the local time of day
// at the send (wallStamps), or the stream's own: the time of the first frame plus 40 ms a frame,
// as a recorder stamps a 25 fps camera. Records the send time of each frame time.
class CBenchRecorder
{
public:
    CBenchRecorder(const std::vector<std::vector<uint8_t>>& units, int rounds, double fps,
                   bool wallStamps = true, int startDelayMs = 0)
        : m_units(units), m_rounds(rounds), m_fps(fps), m_wallStamps(wallStamps),
          m_startDelayMs(startDelayMs)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 4) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            std::perror("listen");
            std::exit(1);
        }
        m_port = ntohs(a.sin_port);
        m_server = std::thread([this] { serve(); });
    }
    ~CBenchRecorder()
    {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        if (m_conn >= 0)
            ::shutdown(m_conn, SHUT_RDWR);
        if (m_server.joinable())
            m_server.join();
        if (m_streamer.joinable())
            m_streamer.join();
        if (m_conn >= 0)
            ::close(m_conn);
    }

    int port() const { return m_port; }
    int64_t framesSent() const { return m_sent.load(); }
    bool finished() const { return m_finished.load(); }
    Clock::time_point firstSend() const { return m_firstSend; }
    // Send times by frame time (ms of the day), paced mode only.
    std::map<int32_t, Clock::time_point> sendTimes()
    {
        std::lock_guard<std::mutex> l(m_timesLock);
        return m_sendTimes;
    }

private:
    void serve()
    {
        // The login may try another framing on a first connection: each connection is served
        // in turn until the one that starts the stream ends.
        while (!m_stop) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            m_conn = fd;
            serveConnection(fd);
            if (m_streamer.joinable())
                return;
        }
    }

    void answer(int fd, uint16_t cmd, const std::vector<uint8_t>& payload)
    {
        std::vector<uint8_t> head{0x5A, 0xA5, static_cast<uint8_t>(cmd >> 8),
                                  static_cast<uint8_t>(cmd)};
        putBe32(head, static_cast<uint32_t>(payload.size()));
        iovec iov[2] = {{head.data(), head.size()},
                        {const_cast<uint8_t*>(payload.data()), payload.size()}};
        std::lock_guard<std::mutex> l(m_sendLock);
        sendAll(fd, iov, payload.empty() ? 1 : 2);
    }

    static bool sendAll(int fd, iovec* iov, int n)
    {
        while (n > 0) {
            msghdr m{};
            m.msg_iov = iov;
            m.msg_iovlen = static_cast<size_t>(n);
            ssize_t r = ::sendmsg(fd, &m, MSG_NOSIGNAL);
            if (r < 0)
                return false;
            while (n > 0 && static_cast<size_t>(r) >= iov->iov_len) {
                r -= static_cast<ssize_t>(iov->iov_len);
                ++iov;
                --n;
            }
            if (n > 0) {
                iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + r;
                iov->iov_len -= static_cast<size_t>(r);
            }
        }
        return true;
    }

    void serveConnection(int fd)
    {
        uint8_t head[8];
        std::vector<uint8_t> payload;
        while (readExact(fd, head, sizeof head)) {
            if (head[0] != 0x5A || head[1] != 0xA5)
                return; // another framing: close, the client tries the next
            const uint16_t cmd = static_cast<uint16_t>(head[2] << 8 | head[3]);
            payload.resize(be32(head + 4));
            if (!readExact(fd, payload.data(), payload.size()))
                return;
            std::vector<uint8_t> out;
            switch (cmd) {
            case 0x0100: // login: accepted, every right
                for (uint32_t w : {0u, 0u, 31u})
                    putBe32(out, w);
                break;
            case 0x0120: // version, then model, maker and name lengths and texts
                for (uint32_t w : {0x02000000u, 0u, 0x0600u})
                    putBe32(out, w);
                out.insert(out.end(), {5, 0, 5});
                out.insert(out.end(), {'B', 'E', 'N', 'C', 'H', 'B', 'E', 'N', 'C', 'H'});
                break;
            case 0x0121: // channels, none disabled, no names or drivers
                for (uint32_t w : {uint32_t(kChannels), 0u, 0u})
                    putBe32(out, w);
                out.insert(out.end(), 2 * kChannels, 0);
                break;
            case 0x0122:
                out.assign(12, 0);
                out[1] = 1;
                break;
            case 0x0123:
                for (uint32_t w : {0u, 7000u, 7001u, 7002u})
                    putBe32(out, w);
                break;
            case 0x0306: // stream kind 0, G.711 audio, 25 fps rates, 704 x 480
                for (uint32_t w : {0u, 0u, 0x40000000u, 8000u})
                    putBe32(out, w);
                for (int i = 0; i < 60; ++i)
                    putBe32(out, 25000);
                out.resize(512, 0);
                out[256] = 704 >> 8;
                out[257] = 704 & 0xFF;
                out[384] = 480 >> 8;
                out[385] = 480 & 0xFF;
                break;
            case 0x0301:
                putBe32(out, 0);
                answer(fd, cmd, out);
                if (!m_streamer.joinable())
                    m_streamer = std::thread([this, fd] { stream(fd); });
                continue;
            case 0x0305: { // a 36-byte report: nothing lost, no events
                putBe32(out, 20261214);
                putBe32(out, static_cast<uint32_t>(dl_time_of_day_ms()));
                out.resize(36, 0);
                break;
            }
            case 0x0302:
                m_stopStream = true;
                break;
            case 0x0127:
                break;
            default:
                continue; // nothing to say
            }
            answer(fd, cmd, out);
        }
    }

    void stream(int fd)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_startDelayMs));
        const auto t0 = Clock::now();
        m_firstSend = t0;
        const uint32_t firstStamp = static_cast<uint32_t>(dl_time_of_day_ms());
        uint8_t head[16];
        int64_t tick = 0;
        for (int r = 0; r < m_rounds && !m_stopStream && !m_stop; ++r) {
            for (const std::vector<uint8_t>& unit : m_units) {
                if (m_stopStream || m_stop)
                    break;
                if (m_fps > 0) {
                    std::this_thread::sleep_until(
                        t0 + std::chrono::microseconds(static_cast<int64_t>(tick * 1e6 / m_fps)));
                }
                const uint32_t t = m_wallStamps ? static_cast<uint32_t>(dl_time_of_day_ms())
                                                : firstStamp + static_cast<uint32_t>(tick * 40);
                ++tick;
                const uint32_t length = static_cast<uint32_t>(unit.size() + 8);
                const bool key = isKey(unit);
                if (m_fps > 0) {
                    std::lock_guard<std::mutex> l(m_timesLock);
                    m_sendTimes.emplace(static_cast<int32_t>(t), Clock::now());
                }
                for (int ch = 0; ch < kChannels; ++ch) {
                    const uint16_t cmd = static_cast<uint16_t>(0x0320 + ch);
                    const uint8_t h[16] = {0x5A,
                                           0xA5,
                                           static_cast<uint8_t>(cmd >> 8),
                                           static_cast<uint8_t>(cmd),
                                           static_cast<uint8_t>(length >> 24),
                                           static_cast<uint8_t>(length >> 16),
                                           static_cast<uint8_t>(length >> 8),
                                           static_cast<uint8_t>(length),
                                           static_cast<uint8_t>(t >> 24),
                                           static_cast<uint8_t>(t >> 16),
                                           static_cast<uint8_t>(t >> 8),
                                           static_cast<uint8_t>(t),
                                           static_cast<uint8_t>(key ? 1 : 0),
                                           0,
                                           0,
                                           0};
                    std::memcpy(head, h, sizeof head);
                    iovec iov[2] = {{head, sizeof head},
                                    {const_cast<uint8_t*>(unit.data()), unit.size()}};
                    std::lock_guard<std::mutex> l(m_sendLock);
                    if (!sendAll(fd, iov, 2)) {
                        m_finished = true;
                        return;
                    }
                    ++m_sent;
                }
            }
        }
        m_finished = true;
    }

    const std::vector<std::vector<uint8_t>>& m_units;
    const int m_rounds;
    const double m_fps;
    const bool m_wallStamps;
    const int m_startDelayMs;
    int m_listen = -1;
    std::atomic<int> m_conn{-1};
    int m_port = 0;
    std::thread m_server;
    std::thread m_streamer; // started by the server thread, joined by the destructor
    std::mutex m_sendLock;  // answers and frames share the socket
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_stopStream{false};
    std::atomic<int64_t> m_sent{0};
    std::atomic<bool> m_finished{false};
    Clock::time_point m_firstSend;
    std::mutex m_timesLock; // guards m_sendTimes (streamer writes, bench reads)
    std::map<int32_t, Clock::time_point> m_sendTimes;
};

// Frames per second of a bare loop: connect, start the stream, read every packet into a buffer.
double bareLoop(const std::vector<std::vector<uint8_t>>& units, int rounds, int64_t* frames)
{
    CBenchRecorder rec(units, rounds, 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(rec.port()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        std::exit(1);
    }
    const uint8_t start[8 + 24] = {0x5A, 0xA5, 0x03, 0x01, 0, 0, 0, 24, 0xFF, 0xFF, 0xFF, 0xFF};
    ::send(fd, start, sizeof start, MSG_NOSIGNAL);
    const int64_t want = static_cast<int64_t>(units.size()) * rounds * kChannels;
    std::vector<uint8_t> buf;
    uint8_t head[8];
    int64_t got = 0;
    Clock::time_point first{};
    while (got < want && readExact(fd, head, sizeof head)) {
        const uint16_t cmd = static_cast<uint16_t>(head[2] << 8 | head[3]);
        buf.resize(be32(head + 4));
        if (!readExact(fd, buf.data(), buf.size()))
            break;
        if (cmd >= 0x0320 && cmd < 0x0340) {
            if (got == 0)
                first = rec.firstSend();
            ++got;
        }
    }
    const double secs = secondsSince(first);
    ::close(fd);
    *frames = got;
    return got / secs;
}

struct Delivered
{
    std::atomic<int64_t> count{0};
    std::atomic<int64_t> lastNs{0}; // steady clock of the latest callback
    std::mutex m;                   // guards the latency samples
    std::vector<std::pair<int32_t, Clock::time_point>> arrivals;
    bool keepTimes = false;
};

void onFrame(void* user, int, const pelvar_time_t* time, const pelvar_picture_t*,
             const pelvar_frame_t* frame, const pelvar_audio_t*)
{
    auto* d = static_cast<Delivered*>(user);
    if (!frame)
        return;
    if (d->keepTimes) {
        const int32_t t =
            ((time->hour * 60 + time->minute) * 60 + time->second) * 1000 + time->millisecond;
        std::lock_guard<std::mutex> l(d->m);
        d->arrivals.emplace_back(t, Clock::now());
    }
    d->lastNs.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    d->count.fetch_add(1, std::memory_order_relaxed);
}

void* startHandle(int port, Delivered& d, int buffering)
{
    void* h = pelvar_live_new(1, 0);
    pelvar_set_login(h, "127.0.0.1", port, "admin", "1234", 5);
    pelvar_live_set_av_cb(h, onFrame, &d);
    pelvar_live_set_dec_mode(h, 1);
    pelvar_live_set_buffering(h, buffering);
    if (pelvar_live_start(h) != 0) {
        std::fprintf(stderr, "start failed\n");
        std::exit(1);
    }
    return h;
}

// Waits until every frame came, or none came for `quietSeconds` after the sender finished; the
// time of the last callback. Looks rarely, so that the waiting costs the handle nothing.
Clock::time_point waitDrained(const CBenchRecorder& rec, Delivered& d, int64_t want,
                              double quietSeconds)
{
    int64_t seen = -1;
    Clock::time_point lastChange = Clock::now();
    while (d.count.load() < want) {
        const int64_t n = d.count.load();
        if (n != seen) {
            seen = n;
            lastChange = Clock::now();
        } else if (rec.finished() && secondsSince(lastChange) > quietSeconds) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Clock::time_point(Clock::duration(d.lastNs.load()));
}

double liveLoop(const std::vector<std::vector<uint8_t>>& units, int rounds, bool wallStamps,
                int64_t* frames)
{
    CBenchRecorder rec(units, rounds, 0, wallStamps);
    Delivered d;
    void* h = startHandle(rec.port(), d, 0);
    const int64_t want = static_cast<int64_t>(units.size()) * rounds * kChannels;
    const Clock::time_point last = waitDrained(rec, d, want, 2.0);
    const double secs = std::chrono::duration<double>(last - rec.firstSend()).count();
    pelvar_live_stop(h);
    pelvar_live_delete(h);
    *frames = d.count.load();
    return *frames / secs;
}

void latency(const std::vector<std::vector<uint8_t>>& units, double seconds, int startDelayMs)
{
    const int rounds = std::max(1, static_cast<int>(seconds * 25 / units.size() + 0.5));
    CBenchRecorder rec(units, rounds, 25.0, true, startDelayMs);
    Delivered d;
    d.keepTimes = true;
    void* h = startHandle(rec.port(), d, 500);
    const int64_t want = static_cast<int64_t>(units.size()) * rounds * kChannels;
    waitDrained(rec, d, want, 2.0);
    pelvar_live_stop(h);
    pelvar_live_delete(h);
    const auto sent = rec.sendTimes();
    std::vector<double> ms;
    for (const auto& [t, at] : d.arrivals) {
        const auto it = sent.find(t);
        if (it != sent.end())
            ms.push_back(std::chrono::duration<double, std::milli>(at - it->second).count());
    }
    if (ms.empty()) {
        std::printf("latency: no frames\n");
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&ms](double q) { return ms[static_cast<size_t>(q * (ms.size() - 1))]; };
    std::printf("(b) arrival-to-callback latency at 500 ms buffering, first frame %d ms after the "
                "start, %zu frames of %lld sent:\n"
                "    min %.1f  p5 %.1f  median %.1f  p95 %.1f  max %.1f ms  (expect 500 +- 40)\n",
                startDelayMs, ms.size(), static_cast<long long>(rec.framesSent()), ms.front(),
                at(0.05), at(0.5), at(0.95), ms.back());
}

} // namespace

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : ZUX2_FIXTURE_DIR "/d1_25fps.h264";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> clip{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    const auto units = accessUnits(clip);
    if (units.empty()) {
        std::fprintf(stderr, "no access units in %s\n", path.c_str());
        return 1;
    }
    size_t bytes = 0;
    for (const auto& u : units)
        bytes += u.size();
    std::printf("fixture %s: %zu frames, %.1f KiB a frame on average; %d channels x %d rounds\n",
                path.c_str(), units.size(), bytes / 1024.0 / units.size(), kChannels, rounds);

    int64_t bareFrames = 0, liveFrames = 0, lateFrames = 0;
    const double bare = bareLoop(units, rounds, &bareFrames);
    const double live = liveLoop(units, rounds, false, &liveFrames);
    const double late = liveLoop(units, rounds, true, &lateFrames);
    const double ratio = live / bare;
    std::printf(
        "(a) bare socket loop   %10.0f frames/s (%lld frames)\n"
        "    av callback        %10.0f frames/s (%lld frames), the stream's frame times\n"
        "    ratio %.2f (target >= 0.5): %s\n"
        "    av callback        %10.0f frames/s (%lld frames), stamped at the send: every\n"
        "                       frame is late and first waits 1 ms for the other channels;\n"
        "                       ratio %.2f\n",
        bare, static_cast<long long>(bareFrames), live, static_cast<long long>(liveFrames), ratio,
        ratio >= 0.5 ? "met" : "MISSED", late, static_cast<long long>(lateFrames), late / bare);
    // The frames sent at once after the start wait in the socket while the session thread starts
    // the decode threads; their presentation is anchored at the first frame read.
    if (argc > 3 && std::string(argv[3]) == "a")
        return 0;
    latency(units, 8.0, 0);
    latency(units, 8.0, 500);
    return 0;
}
