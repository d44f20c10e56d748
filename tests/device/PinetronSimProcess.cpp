/*
 * Runs the Python Pinetron simulator as a child process and talks to it only through files and its
 * stdout. The constructor passes the fixture, a request log path in a temporary folder and an
 * optional scenario file, then blocks until the child prints a "PORT n" line. If that line never
 * arrives, the port stays 0 and started() is false. requests() reparses the JSON-lines log on
 * every call, waitForRequests polls it, and the destructor kills the child if it is still running.
 */
#include "PinetronSimProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fstream>
#include <sstream>
#include <thread>

namespace zux2test {

std::string CPinetronSimProcess::fixturePath(const std::string& fixture)
{
    // ZUX2_FIXTURE_DIR is fixed at build time, so fixtures are found regardless of the working
    // directory.
    return std::string(ZUX2_FIXTURE_DIR) + "/" + fixture;
}

std::string CPinetronSimProcess::fixtureBytes(const std::string& fixture)
{
    std::ifstream in(fixturePath(fixture), std::ios::binary);
    std::ostringstream out;
    // If the file cannot be opened, nothing is inserted and the result is an empty string.
    out << in.rdbuf();
    return out.str();
}

CPinetronSimProcess::CPinetronSimProcess(const std::string& scenarioJson,
                                         const std::string& fixture)
    : m_dir(std::make_unique<QTemporaryDir>()), m_process(std::make_unique<QProcess>())
{
    QStringList args{QStringLiteral(ZUX2_PINETRON_SIM), QStringLiteral("--fixture"),
                     QString::fromStdString(fixturePath(fixture)), QStringLiteral("--log"),
                     m_dir->filePath(QStringLiteral("requests.jsonl")),
                     QStringLiteral("--exit-with-stdin")};
    if (!scenarioJson.empty()) {
        const QString path = m_dir->filePath(QStringLiteral("scenario.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(scenarioJson.c_str());
        file.close();
        args << QStringLiteral("--scenario") << path;
    }
    // Nothing of the child may hold the test runner's output open if this process dies.
    m_process->setStandardErrorFile(m_dir->filePath(QStringLiteral("stderr.txt")));
    // The simulator script is the interpreter's first argument, followed by its own options.
    m_process->start(QStringLiteral(ZUX2_PYTHON), args);
    // If the child fails to start, the constructor returns with m_port still 0.
    if (!m_process->waitForStarted(15000))
        return;
    // The loop keeps going while output arrives within 15 s or a whole line is buffered, and lines
    // other than PORT are skipped. For example, "PORT 41234" gives mid(5) = "41234", so m_port is
    // 41234.
    while (m_process->waitForReadyRead(15000) || m_process->canReadLine()) {
        if (!m_process->canReadLine())
            continue;
        const QByteArray line = m_process->readLine().trimmed();
        if (line.startsWith("PORT ")) {
            m_port = line.mid(5).toInt();
            return;
        }
    }
}

CPinetronSimProcess::~CPinetronSimProcess()
{
    // Killing is bounded by a 15 s wait, so a stuck child cannot hang the destructor indefinitely.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(15000);
    }
}

std::vector<CPinetronSimProcess::Request> CPinetronSimProcess::requests() const
{
    std::vector<Request> out;
    QFile file(m_dir->filePath(QStringLiteral("requests.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return out;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // A line without its newline may be half written, so parsing stops there. The next call
        // rereads the file from the start and picks it up once complete.
        if (!line.endsWith('\n'))
            break; // still being written
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // Only entries of kind "request" become Requests; other log entries are ignored.
        if (o.value(QStringLiteral("kind")).toString() != QStringLiteral("request"))
            continue;
        Request r;
        r.line = o.value(QStringLiteral("line")).toString().toStdString();
        for (const QJsonValue& h : o.value(QStringLiteral("headers")).toArray())
            r.headers.push_back(h.toString().toStdString());
        // A request without an auth object yields empty nonce, uri and opaque.
        const QJsonObject auth = o.value(QStringLiteral("auth")).toObject();
        r.nonce = auth.value(QStringLiteral("nonce")).toString().toStdString();
        r.uri = auth.value(QStringLiteral("uri")).toString().toStdString();
        r.opaque = auth.value(QStringLiteral("opaque")).toString().toStdString();
        out.push_back(std::move(r));
    }
    return out;
}

bool CPinetronSimProcess::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Each check rereads and reparses the whole log.
        if (requests().size() >= count)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace zux2test
