/*
 * Helpers for monitoring tests. They include a slot recorder that writes each status call as text
 * and can report which slots fired for one site, and an owner of in-memory site records. There are
 * also loops that pump the Qt event queue until a condition holds or for a fixed time, a finder
 * for a free loopback port, and a scoped capture of Qt log output into a shared list.
 */
#include "MonitoringTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QTcpServer>
#include <QThread>

namespace zux2test {

void StatusReceiver::note(const QString& call)
{
    // The call is recorded before onCall runs, so the hook already sees it in calls.
    calls << call;
    if (onCall)
        onCall(call);
}

// Each call is split at its first '('. It belongs to siteId only when the rest is exactly "(id)"
// or starts with "(id,". Example: ChannelInfo(1), Connected(1,true) and Relay(12) give
// {ChannelInfo, Connected} for id 1, sorted and without duplicates.
QStringList StatusReceiver::slotNames(int siteId) const
{
    QStringList names;
    const QString suffix = QString("(%1").arg(siteId);
    for (const QString& call : calls) {
        const int open = call.indexOf('(');
        const QString rest = call.mid(open);
        if (rest == suffix + ")" || rest.startsWith(suffix + ","))
            if (!names.contains(call.left(open)))
                names << call.left(open);
    }
    names.sort();
    return names;
}

QList<GROUP_DB_ITEM*> TestSites::list() const
{
    QList<GROUP_DB_ITEM*> out;
    for (const auto& g : groups)
        out << g.get();
    return out;
}

// Creates the first group on demand and appends each site to the last group. Sites get a fixed
// loopback address and login, and channels numbered 0 to channels - 1.
SITE_DB_ITEM* TestSites::add(int id, const char* name, int modelGroup, int port, int channels)
{
    if (groups.empty())
        groups.push_back(std::make_unique<GROUP_DB_ITEM>());
    auto* site = new SITE_DB_ITEM;
    site->id = id;
    copyDBText(site->name, name);
    copyDBText(site->ip, "127.0.0.1");
    copyDBText(site->userid, "admin");
    copyDBText(site->password, "1234");
    site->port = port;
    site->modelgroup = modelGroup;
    for (int c = 0; c < channels; ++c) {
        auto* ch = new CHANNEL_DB_ITEM;
        ch->siteid = id;
        ch->seq = c;
        site->channels.append(ch);
    }
    groups.back()->sites.append(site);
    return site;
}

bool waitUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Each round processes events for up to 20 ms and then sleeps 2 ms. On time-out, pred is
    // checked once more, so a condition met during the last round still counts.
    while (!pred()) {
        if (clock.elapsed() > timeoutMs)
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // Unlike waitUntil, this always runs the full time, and one long event can overshoot it.
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
}

int unusedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // The server closes on return, so nothing listens on the port, although another socket could
    // claim it before use. The result is 0 if listen failed.
    return server.serverPort();
}

namespace {
// Qt may call the handler from any thread, so both the handler and LogCapture reach g_log only
// under this mutex.
QMutex g_logLock;
QStringList g_log;
QtMessageHandler g_previous = nullptr;

void capture(QtMsgType, const QMessageLogContext&, const QString& text)
{
    QMutexLocker lock(&g_logLock);
    // Only the text is kept; the message type and context are dropped.
    g_log << text;
}
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker lock(&g_logLock);
    g_log.clear();
    // The previous handler is kept so that the destructor can put it back.
    g_previous = qInstallMessageHandler(capture);
}

LogCapture::~LogCapture()
{
    // Lines stay in g_log after this; the next capture clears them.
    qInstallMessageHandler(g_previous);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_logLock);
    return g_log;
}

} // namespace zux2test
