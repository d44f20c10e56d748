// The download engine against a plain socket read of the same Pinetron download, in one run. A
// loopback server inside the program serves one recorded download from memory: the device block,
// the start marker, the d1_25fps fixture's access units on 4 channels (repeated to the size asked
// for) and the end marker. Measured: the engine writing ZUX1, the engine writing MP4 (one file
// per channel), and a plain read of the same stream (same request, 64 KiB reads, discarded). The
// engine's signals reach a receiver through a running event loop. The machine's load average is
// printed before and after, since the figures only compare within one run.
//   DownloadEngineBench [MB of stream, default 300] [folder]
#include "app/LogHandler.h"
#include "app/storage/DBRecords.h"
#include "device/MediaRecords.h"
#include "device/MediaSource_Pinetron.h"
#include "device/NetworkService.h"
#include "dialogs/config/Download.h"
#include "platform/Allocator.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void putLe(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

std::vector<std::string> accessUnits(const std::string& data)
{
    // Split at each start code that begins an access unit (SPS, or a slice after a slice).
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 4 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) {
            const int type = data[i + 4] & 0x1F;
            if (type == 7 || type == 9 || ((type == 1 || type == 5) && (data[i + 5] & 0x80) &&
                                          (starts.empty() || true)))
                starts.push_back(i);
        }
    }
    std::vector<std::string> units;
    std::size_t begin = std::string::npos;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t at = starts[k];
        const int type = data[at + 4] & 0x1F;
        if (begin == std::string::npos) {
            begin = at;
            continue;
        }
        // A slice right after SPS/PPS belongs to the same unit.
        const int prevType = data[starts[k - 1] + 4] & 0x1F;
        if ((type == 1 || type == 5) && prevType == 7)
            continue;
        units.push_back(data.substr(begin, at - begin));
        begin = at;
    }
    if (begin != std::string::npos)
        units.push_back(data.substr(begin));
    return units;
}

std::string makeStream(const std::vector<std::string>& units, std::size_t targetBytes,
                       std::uint32_t start, int* seconds)
{
    std::string s;
    std::string block(1144, '\0');
    std::memcpy(&block[0], "PDVR", 4);
    block[6] = 0x04;
    block[7] = 0x78;
    block[48] = static_cast<char>(start >> 24);
    block[49] = static_cast<char>(start >> 16);
    block[50] = static_cast<char>(start >> 8);
    block[51] = static_cast<char>(start);
    s += block;
    std::string marker(56, '\0');
    std::memcpy(&marker[0], "SAFE", 4);
    putLe(marker, 4, 56);
    s += marker;
    std::size_t k = 0;
    while (s.size() < targetBytes) {
        const std::string& unit = units[k % units.size()];
        const std::uint64_t usec = k * 40000ull;
        for (int ch = 0; ch < 4; ++ch) {
            std::string h(56, '\0');
            std::memcpy(&h[0], "H264", 4);
            putLe(h, 4, static_cast<std::uint32_t>(56 + unit.size()));
            putLe(h, 16, static_cast<std::uint32_t>(ch));
            putLe(h, 20, start + static_cast<std::uint32_t>(usec / 1000000));
            putLe(h, 24, static_cast<std::uint32_t>(usec % 1000000));
            putLe(h, 52, static_cast<std::uint32_t>(unit.size()));
            s += h;
            s += unit;
        }
        ++k;
    }
    *seconds = static_cast<int>(k / 25 + 1);
    std::memcpy(&marker[0], "SEND", 4);
    s += marker;
    return s;
}

// Serves every connection: a first request gets a Digest challenge, the next one on the same
// connection (or a request marked plain) the stream; then the connection closes.
class Server
{
public:
    explicit Server(const std::string& body) : m_body(body)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Server()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    int port() const { return m_port; }

private:
    static bool readHead(int c, std::string* head)
    {
        head->clear();
        char ch;
        while (head->find("\r\n\r\n") == std::string::npos) {
            if (::recv(c, &ch, 1, 0) != 1)
                return false;
            *head += ch;
        }
        return true;
    }
    static void sendAll(int c, const char* p, std::size_t n)
    {
        while (n > 0) {
            const ssize_t w = ::send(c, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    void serve()
    {
        while (!m_stop) {
            const int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                return;
            std::string head;
            if (readHead(c, &head)) {
                if (head.find("X-Bench: plain") == std::string::npos) {
                    const std::string challenge =
                        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"DVR\", "
                        "nonce=\"0123456789abcdef\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
                    sendAll(c, challenge.data(), challenge.size());
                    if (!readHead(c, &head)) {
                        ::close(c);
                        continue;
                    }
                }
                const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: "
                                       "application/octet-stream\r\nConnection: close\r\n\r\n";
                sendAll(c, ok.data(), ok.size());
                sendAll(c, m_body.data(), m_body.size());
            }
            ::shutdown(c, SHUT_WR);
            char sink[4096];
            while (::recv(c, sink, sizeof sink, 0) > 0) {
            }
            ::close(c);
        }
    }

    const std::string& m_body;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

double plainRead(int port, std::uint64_t* bytes)
{
    const auto t0 = std::chrono::steady_clock::now();
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return 0;
    const std::string req = "GET /download.cgi?Channel=000f HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "X-Bench: plain\r\n\r\n";
    ::send(c, req.data(), req.size(), MSG_NOSIGNAL);
    std::vector<char> buf(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0)
            break;
        total += static_cast<std::uint64_t>(n);
    }
    ::close(c);
    *bytes = total;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Run
{
    double seconds = 0;
    int positions = 0;
    int states = 0;
    bool ok = false;
};

Run engineRun(int port, int fileType, const QString& target, int seconds)
{
    CDownload engine;
    engine.setSiteReader([port](int id, SITE_DB_ITEM* site) {
        site->id = id;
        site->modelgroup = 1;
        site->port = port;
        site->totalcamera = 4;
        std::strcpy(site->ip, "127.0.0.1");
        std::strcpy(site->userid, "admin");
        std::strcpy(site->password, "1234");
        return true;
    });
    Run run;
    QEventLoop loop;
    QObject receiver;
    QObject::connect(&engine, &CDownload::signalCurrentPos, &receiver, [&](int) { ++run.positions; });
    QObject::connect(&engine, &CDownload::signalCurrentState, &receiver, [&](int s) {
        ++run.states;
        if (s == 1) {
            run.ok = true;
            loop.quit();
        }
    });
    QObject::connect(&engine, &CDownload::signalDownloadError, &receiver, [&](const QString& m, bool) {
        std::fprintf(stderr, "error: %s\n", m.toUtf8().constData());
        loop.quit();
    });
    DOWNLOADPARAM p;
    p.siteId = 1;
    p.fromDate = 20150304;
    p.fromTime = 102030;
    const int end = 102030 + 0; // the range's length only scales the progress
    (void)end;
    p.toDate = 20150305;
    p.toTime = 0;
    p.channelMask = 0xF;
    p.targetPath = target;
    p.fileType = fileType;
    p.splitSize = 4294967296ll;
    (void)seconds;
    const auto t0 = std::chrono::steady_clock::now();
    engine.start(&p);
    loop.exec();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    engine.stop();
    return run;
}

// The media source alone, its records dropped: what the engine cannot be faster than.
double sourceOnly(int port)
{
    CNetworkService service;
    service.Start();
    std::mutex lock;
    std::condition_variable done;
    bool ended = false;
    OPENSOURCEPARAM p;
    p.host = "127.0.0.1";
    p.port = port;
    p.user = "admin";
    p.password = "1234";
    p.streamMode = STREAMMODE_DOWNLOAD;
    p.date = 20150304;
    p.time = 102030;
    p.endDate = 20150305;
    p.endTime = 0;
    p.channelMask = 0xF;
    p.downloadForm = 100;
    p.downloadCallback = [&](DOWNLOADDATA* d) {
        if (d->event == DOWNLOADDATA::DOWNLOADEVENT_END) {
            std::lock_guard<std::mutex> g(lock);
            ended = true;
            done.notify_all();
        }
    };
    const auto t0 = std::chrono::steady_clock::now();
    MediaSource_Pinetron source(MediaSource_Pinetron::MODE_STREAM, &service);
    source.Open(&p);
    source.Start();
    {
        std::unique_lock<std::mutex> g(lock);
        done.wait_for(g, std::chrono::minutes(10), [&] { return ended; });
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    source.Stop();
    source.Close();
    service.Stop();
    service.Join();
    return ended ? seconds : 0;
}

// The 1-, 5- and 15-minute load averages, as the kernel reports them.
std::string loadAverage()
{
    char text[128] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f))
            text[0] = 0;
        std::fclose(f);
    }
    std::string s(text);
    std::size_t blanks = 0, at = 0;
    for (; at < s.size() && blanks < 3; ++at)
        blanks += s[at] == ' ';
    return s.substr(0, blanks == 3 ? at - 1 : s.size());
}

} // namespace

int main(int argc, char** argv)
{
    Allocator::useFixedMapThreshold(); // as the program does
    QCoreApplication app(argc, argv);
    const std::size_t mb = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : 300;
    QTemporaryDir temp(argc > 2 ? QString(argv[2]) + "/dlbench-XXXXXX" : QString());
    // Without it the targets would be bare names: files in the working folder and the root.
    if (!temp.isValid()) {
        std::fprintf(stderr, "cannot make a folder in %s: %s\n",
                     argc > 2 ? argv[2] : "the temp folder", qPrintable(temp.errorString()));
        return 2;
    }
    // The program's own log handler takes the engine's messages, into a temporary folder; the
    // writer's trace lines go to the debugger output, as in the program (ZUX2_DEBUG_OUTPUT=1
    // shows what they cost when someone listens).
    QDir().mkpath(temp.filePath("log"));
    LogHandler::setFolder(temp.filePath("log"));
    LogHandler::setEcho(false);
    if (qEnvironmentVariableIsSet("BENCH_NO_LOG")) // to see what the log costs
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    else
        LogHandler::install();
    QFile fixture(QStringLiteral(ZUX2_FIXTURE_DIR "/d1_25fps.h264"));
    if (!fixture.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fixture missing: %s\n", qPrintable(fixture.fileName()));
        return 1;
    }
    const QByteArray raw = fixture.readAll();
    const std::vector<std::string> units = accessUnits(std::string(raw.constData(), raw.size()));
    int seconds = 0;
    const std::string body = makeStream(units, mb * 1000000, 1425464430, &seconds);
    Server server(body);

    const std::string loadBefore = loadAverage();
    std::uint64_t plainBytes = 0;
    double plainSeconds = plainRead(server.port(), &plainBytes);
    QDir().mkpath(temp.filePath("zux"));
    const Run zux = engineRun(server.port(), 1, temp.filePath("zux"), seconds);
    const Run mp4 = engineRun(server.port(), 0, temp.filePath("clip.mp4"), seconds);
    const double sourceSeconds = sourceOnly(server.port());
    // The plain read once more, after the engine runs, and the faster of the two kept.
    std::uint64_t again = 0;
    plainSeconds = std::min(plainSeconds, plainRead(server.port(), &again));

    const double size = body.size() / 1e6;
    const double plain = plainBytes ? plainBytes / 1e6 / plainSeconds : 0;
    const double zuxRate = zux.ok ? size / zux.seconds : 0;
    const double mp4Rate = mp4.ok ? size / mp4.seconds : 0;
    std::printf("load average %s before, %s after\n", loadBefore.c_str(), loadAverage().c_str());
    std::printf("stream %.1f MB, %zu access units in the fixture, %d s of recording\n", size,
                units.size(), seconds);
    std::printf("plain read %.1f MB/s\n", plain);
    std::printf("engine zux %.1f MB/s (%d positions, %d states)\n", zuxRate, zux.positions,
                zux.states);
    std::printf("engine mp4 %.1f MB/s (%d positions, %d states)\n", mp4Rate, mp4.positions,
                mp4.states);
    std::printf("source alone %.1f MB/s\n", sourceSeconds > 0 ? size / sourceSeconds : 0);
    std::printf("ratio zux %.3f\n", plain > 0 ? zuxRate / plain : 0);
    std::printf("ratio mp4 %.3f\n", plain > 0 ? mp4Rate / plain : 0);
    return zux.ok && mp4.ok ? 0 : 1;
}
