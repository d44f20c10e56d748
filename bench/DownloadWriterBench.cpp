// The ZUX1 writer against plain appends of the same bytes, in one run. A download of 16
// channels at 25 frames a second with 20 KB frames: each frame is a 56-byte header record and
// its payload, and the engine's writeDuration follows every record. The trace lines go to the
// debugger output, as in the program (ZUX2_DEBUG_OUTPUT=1 shows what they cost when someone
// listens); the log handler writes into a temporary log folder.
//   DownloadWriterBench [seconds of recording, default 20] [folder]
#include "app/LogHandler.h"
#include "dialogs/config/PinetronDownload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Record
{
    std::vector<unsigned char> bytes;
    int channel;
    int kind;
    int seconds; // since the start
};

void putLe(unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::vector<Record> makeDownload(int seconds)
{
    const std::uint32_t start = 1425464430;
    std::vector<Record> out;
    std::vector<unsigned char> block(1144);
    std::memcpy(block.data(), "PDVR", 4);
    block[6] = 0x04;
    block[7] = 0x78; // length 1144, big-endian
    out.push_back({block, -1, 4, 0});
    std::vector<unsigned char> payload(20 * 1024);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<unsigned char>(i * 37);
    for (int s = 0; s < seconds; ++s) {
        for (int f = 0; f < 25; ++f) {
            for (int ch = 0; ch < 16; ++ch) {
                std::vector<unsigned char> h(56);
                std::memcpy(h.data(), "H264", 4);
                putLe(h.data() + 4, 56 + payload.size());
                putLe(h.data() + 12, f == 0 ? 0u : 2u << 1);
                putLe(h.data() + 16, static_cast<std::uint32_t>(ch));
                putLe(h.data() + 20, start + static_cast<std::uint32_t>(s));
                putLe(h.data() + 24, static_cast<std::uint32_t>(f * 40000));
                putLe(h.data() + 52, static_cast<std::uint32_t>(payload.size()));
                out.push_back({h, ch, 9, s});
                out.push_back({payload, ch, 1, s});
            }
        }
    }
    return out;
}

double mbPerSecond(std::uint64_t bytes, double seconds)
{
    return seconds > 0 ? bytes / 1e6 / seconds : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QTemporaryDir temp(argc > 2 ? QString(argv[2]) + "/zuxbench-XXXXXX" : QString());
    QDir().mkpath(temp.filePath("log")); // else every log line fails to open its file
    LogHandler::setFolder(temp.filePath("log"));
    LogHandler::setEcho(false); // the file only: a terminal would measure itself
    if (!qEnvironmentVariableIsSet("BENCH_NO_LOG"))
        LogHandler::install();
    else
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});

    const std::vector<Record> records = makeDownload(seconds);
    std::uint64_t bytes = 0;
    for (const Record& r : records)
        bytes += r.bytes.size();

    using Clock = std::chrono::steady_clock;
    double zuxSeconds = 1e9, plainSeconds = 1e9;
    // Three rounds each, the fastest kept: the machine is shared.
    for (int round = 0; round < 3; ++round) {
        {
            const auto t0 = Clock::now();
            CPinetronDownload w;
            if (!w.open(temp.filePath("bench.zux"))) {
                std::fprintf(stderr, "cannot open the ZUX1 file\n");
                return 1;
            }
            for (const Record& r : records) {
                if (w.writeData(r.bytes.data(), static_cast<int>(r.bytes.size()), r.channel,
                                r.kind) < 0) {
                    std::fprintf(stderr, "write failed\n");
                    return 1;
                }
                w.writeDuration(r.seconds);
            }
            w.close();
            zuxSeconds = std::min(zuxSeconds, std::chrono::duration<double>(Clock::now() - t0).count());
        }
        {
            const auto t0 = Clock::now();
            QFile f(temp.filePath("plain.bin"));
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return 1;
            for (const Record& r : records)
                if (f.write(reinterpret_cast<const char*>(r.bytes.data()),
                            static_cast<qint64>(r.bytes.size())) !=
                    static_cast<qint64>(r.bytes.size()))
                    return 1;
            f.close();
            plainSeconds =
                std::min(plainSeconds, std::chrono::duration<double>(Clock::now() - t0).count());
        }
        QFile::remove(temp.filePath("bench.zux"));
        QFile::remove(temp.filePath("plain.bin"));
    }
    const double zux = mbPerSecond(bytes, zuxSeconds);
    const double plain = mbPerSecond(bytes, plainSeconds);
    std::printf("records %zu, %.1f MB\n", records.size(), bytes / 1e6);
    std::printf("zux1 writer %.1f MB/s\n", zux);
    std::printf("plain append %.1f MB/s\n", plain);
    std::printf("ratio %.2f\n", plain > 0 ? zux / plain : 0);
    return 0;
}
