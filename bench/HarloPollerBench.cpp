// GUI-thread cost of the Harlo status pollers: 200 pollers run one full chain of seven pages each
// against a loopback responder on its own thread. Prints GUI-thread CPU per chain and the longest
// event-loop stall, next to the same GETs made through one shared QNetworkAccessManager in the
// same run, and the ratio (target: within 2x).
#include "app/storage/DBRecords.h"
#include "monitoring/DeviceStatus_QUORVI.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kPollers = 200;

// CPU time of the calling thread only, so the responder thread's work is not counted.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Answers every status page of a Harlo recorder, one request per connection.
class Responder : public QTcpServer
{
public:
    // Each accepted socket answers on readyRead and deletes itself once disconnected.
    Responder()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [s] { answer(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }

private:
    static void answer(QTcpSocket* s)
    {
        // A request can arrive over several readyRead calls. The bytes gather in the socket's
        // "head" property until the blank line that ends the headers arrives.
        QByteArray head = s->property("head").toByteArray() + s->readAll();
        if (!head.contains("\r\n\r\n")) {
            s->setProperty("head", head);
            return;
        }
        // The second space-separated word of the request line is the path.
        const QByteArray path = head.split(' ').value(1);
        QByteArray body;
        // Any other page echoes what follows the first '&' with "=5":
        // "/status.cgi?sid=1&status.relay" gives "status.relay=5".
        if (path.startsWith("/login.cgi"))
            body = "GRANT&sid=1&level=admin\r\n";
        else if (path.startsWith("/config.cgi"))
            for (int c = 0; c < 16; ++c)
                body += "cam.ch" + QByteArray::number(c) + ".name=CAM " + QByteArray::number(c) +
                        "\r\ncam.ch" + QByteArray::number(c) + ".active=1\r\n";
        else if (path.startsWith("/discover.cgi"))
            body = "swver=2.3.4\r\nhwver=B1\r\nispal=1\r\n";
        else
            body = path.mid(path.indexOf('&') + 1) + "=5\r\n";
        // Content-Length and Connection: close mark where the body ends; the socket then closes,
        // so each connection carries one request.
        s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                 QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
    }
};

// Longest gap between ticks of a 2 ms timer on the GUI thread, beyond its period.
class StallMeter : public QObject
{
public:
    StallMeter()
    {
        // Keeps the largest interval between ticks, in nanoseconds.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last);
            m_last = now;
        });
        // A precise timer keeps the measured gaps close to the 2 ms period when the loop is idle.
        m_timer.setTimerType(Qt::PreciseTimer);
    }
    void start()
    {
        m_worst = 0;
        m_clock.start();
        // Reset right after the clock starts, so the first gap is measured from start().
        m_last = 0;
        m_timer.start(2);
    }
    double stopMs()
    {
        m_timer.stop();
        // Subtracts the 2,000,000 ns period and clamps at zero: a worst gap of 7.5 ms reports 5.5
        // ms.
        return std::max<qint64>(0, m_worst - 2000000) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

void runUntil(const std::function<bool()>& done)
{
    // Waits up to 50 ms per pass for events and checks done after each pass.
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

struct Result
{
    double cpuPerChainMs;
    double stallMs;
    double wallMs;
};

Result runPollers(int port)
{
    std::vector<std::unique_ptr<SITE_DB_ITEM>> sites;
    // Declared after sites, so the pollers are destroyed first, while the sites they were given
    // still exist.
    std::vector<std::unique_ptr<DeviceStatus_QUORVI>> pollers;
    PollerTiming timing;
    timing.harloRefreshPeriod = std::chrono::hours(1); // one chain each
    for (int i = 0; i < kPollers; ++i) {
        auto site = std::make_unique<SITE_DB_ITEM>();
        site->id = i;
        copyDBText(site->ip, "127.0.0.1");
        copyDBText(site->userid, "admin");
        copyDBText(site->password, "1234");
        site->port = port;
        // Sixteen channel records per site, pointing the poller at the loopback responder.
        for (int c = 0; c < 16; ++c)
            site->channels.append(new CHANNEL_DB_ITEM);
        auto poller = std::make_unique<DeviceStatus_QUORVI>(timing);
        poller->init(nullptr, site.get());
        sites.push_back(std::move(site));
        pollers.push_back(std::move(poller));
    }
    StallMeter stall;
    stall.start();
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = threadCpuMs();
    for (auto& p : pollers)
        p->start();
    // The run ends when every poller reports a pending retry. With the hour-long refresh period,
    // that marks the end of one chain each.
    runUntil([&] {
        return std::all_of(pollers.begin(), pollers.end(),
                           [](const auto& p) { return p->isRetryPending(); });
    });
    const double cpu = threadCpuMs() - cpu0;
    const double wallMs = wall.elapsed();
    for (auto& p : pollers)
        p->stop();
    // Frees the objects queued by deleteLater now, so they do not pile up across rounds.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // CPU per chain: the GUI thread's total divided by the 200 pollers.
    return {cpu / kPollers, stall.stopMs(), wallMs};
}

Result runSharedManager(int port)
{
    QNetworkAccessManager manager;
    // The same seven pages a chain fetches, in order.
    const char* paths[] = {"/login.cgi?username=YWRtaW4=&password=MTIzNA==",
                           "/config.cgi?sid=1&get&cam.ch0.name&cam.ch0.active",
                           "/status.cgi?sid=1&status.systime",
                           "/status.cgi?sid=1&status.relay",
                           "/discover.cgi?ENOTH",
                           "/status.cgi?sid=1&status.poweron",
                           "/status.cgi?sid=1&status.lastupdate"};
    int finished = 0;
    // Runs one chain step by step. Each reply's finished handler requests the next page, and step
    // 7 counts the chain as done. All 200 chains are started at once, so their requests
    // interleave.
    std::function<void(int, int)> next = [&](int chain, int step) {
        if (step == 7) {
            ++finished;
            return;
        }
        QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1%2").arg(port).arg(paths[step])));
        QNetworkReply* reply = manager.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply, chain, step] {
            // Reads and splits the body, so this side also pays for handling each reply.
            const QList<QByteArray> lines = reply->readAll().split('\n');
            Q_UNUSED(lines);
            // deleteLater, because the reply is still emitting finished when this runs.
            reply->deleteLater();
            next(chain, step + 1);
        });
    };
    StallMeter stall;
    stall.start();
    QElapsedTimer wall;
    wall.start();
    const double cpu0 = threadCpuMs();
    for (int i = 0; i < kPollers; ++i)
        next(i, 0);
    runUntil([&] { return finished == kPollers; });
    const double cpu = threadCpuMs() - cpu0;
    const double wallMs = wall.elapsed();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return {cpu / kPollers, stall.stopMs(), wallMs};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QThread responderThread;
    Responder* responder = new Responder;
    // Port 0 lets the system pick a free port, read back before the move.
    responder->listen(QHostAddress::LocalHost, 0);
    const int port = responder->serverPort();
    // After the move, the responder's sockets are served on responderThread, away from the
    // GUI-thread CPU being measured.
    responder->moveToThread(&responderThread);
    responderThread.start();

    constexpr int kRounds = 3;
    std::vector<Result> ours, shared;
    for (int r = 0; r < kRounds; ++r) {
        ours.push_back(runPollers(port));
        shared.push_back(runSharedManager(port));
    }
    // Takes v by copy and sorts it by one field. With three rounds, the middle result is the
    // median, and each field is ranked on its own.
    auto median = [](std::vector<Result> v, double Result::*field) {
        std::sort(v.begin(), v.end(),
                  [field](const Result& a, const Result& b) { return a.*field < b.*field; });
        return v[v.size() / 2].*field;
    };
    const double oursCpu = median(ours, &Result::cpuPerChainMs);
    const double sharedCpu = median(shared, &Result::cpuPerChainMs);
    std::printf("%d chains of 7 pages, median of %d rounds\n", kPollers, kRounds);
    std::printf("%-28s %14s %16s %12s\n", "", "GUI CPU/chain", "longest stall", "wall");
    std::printf("%-28s %11.3f ms %13.1f ms %9.0f ms\n", "Harlo pollers", oursCpu,
                median(ours, &Result::stallMs), median(ours, &Result::wallMs));
    std::printf("%-28s %11.3f ms %13.1f ms %9.0f ms\n", "one shared QNetworkAccessManager",
                sharedCpu, median(shared, &Result::stallMs), median(shared, &Result::wallMs));
    // For example, 0.9 ms against 0.5 ms gives 1.80, which is reported as met.
    const double ratio = oursCpu / sharedCpu;
    std::printf("ratio (pollers / shared): %.2f  target <= 2.00: %s\n", ratio,
                ratio <= 2.0 ? "met" : "MISSED");

    // The responder lives on responderThread, so its deletion is queued there instead of being
    // done on this thread.
    QMetaObject::invokeMethod(responder, "deleteLater");
    responderThread.quit();
    responderThread.wait();
    return 0;
}
