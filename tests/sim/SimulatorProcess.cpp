/*
 * Starts a simulator script as a child process in its own temporary folder, takes its port from
 * the first "PORT n" line on standard output, and reads back the JSON-lines request log it writes
 * into that folder. start stores its arguments and hands launch port 0. restart kills the child
 * and calls launch again with the stored arguments and the last port, so the folder, and with it
 * the log path, carries over. stop and the destructor end the child and clear the port. The free
 * functions filter the log, turn request lines into HttpRequest records, locate fixtures, and pull
 * Harlo access units out of a run that only dumps them.
 */
#include "sim/SimulatorProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

namespace zux2test {

CSimulatorProcess::CSimulatorProcess() = default;

CSimulatorProcess::~CSimulatorProcess()
{
    stop();
}

QString CSimulatorProcess::harloScript()
{
    return QStringLiteral(ZUX2_SIM_DIR "/harlo/harlo_sim.py");
}

QString CSimulatorProcess::pinetronScript()
{
    return QStringLiteral(ZUX2_SIM_DIR "/pinetron/pinetron_sim.py");
}

QString CSimulatorProcess::logPath() const
{
    return scratchPath("requests.jsonl");
}

// Empty until a start has created the folder. log() then finds no file to open and returns an
// empty list.
QString CSimulatorProcess::scratchPath(const QString& name) const
{
    return m_dir ? m_dir->filePath(name) : QString();
}

bool CSimulatorProcess::start(const QString& script, const QJsonObject& scenario,
                              const QString& fixture, const QStringList& extraArgs,
                              int startTimeoutMs)
{
    // Any earlier child is ended first. A fresh QTemporaryDir replaces the old one, which removes
    // it by default, so a new start never sees an earlier run's log or scenario file.
    stop();
    m_dir = std::make_unique<QTemporaryDir>();
    if (!m_dir->isValid()) {
        m_error = "no temporary folder";
        return false;
    }
    m_script = script;
    m_scenario = scenario;
    m_fixture = fixture;
    m_extraArgs = extraArgs;
    // Port 0 is passed as --port; the port actually used comes back in the PORT line that launch
    // waits for.
    return launch(0, startTimeoutMs);
}

void CSimulatorProcess::kill()
{
    // Unlike stop, m_port is left untouched so restart can reuse it. The wait lets the child end
    // before its QProcess is destroyed.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(30000);
    }
    m_process.reset();
}

bool CSimulatorProcess::restart(int startTimeoutMs)
{
    // A launch that failed has already called stop, which set m_port to 0, so restarting after a
    // failed start reports "nothing to restart".
    const int port = m_port;
    kill();
    if (!m_dir || m_script.isEmpty() || port <= 0) {
        m_error = "nothing to restart";
        return false;
    }
    return launch(port, startTimeoutMs);
}

bool CSimulatorProcess::launch(int port, int startTimeoutMs)
{
    m_error.clear();
    const QString& script = m_script;
    const QJsonObject& scenario = m_scenario;
    const QString& fixture = m_fixture;
    const QStringList& extraArgs = m_extraArgs;
    // The log path lies inside m_dir, so a restart hands the simulator the same log file it had
    // before.
    QStringList args{script, "--port", QString::number(port)};
    if (m_logging)
        args << "--log" << logPath();
    if (!scenario.isEmpty()) {
        QFile f(scratchPath("scenario.json"));
        // The scenario file is rewritten on every launch, restarts included, from the scenario
        // stored by start.
        if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(scenario).toJson()) < 0) {
            m_error = "cannot write the scenario";
            return false;
        }
        args << "--scenario" << f.fileName();
    }
    if (!fixture.isEmpty())
        args << "--fixture" << fixture;
    args << extraArgs;

    m_process = std::make_unique<QProcess>();
    // A file, not a pipe: a chatty simulator can never block on it, and nothing of the child
    // holds the test runner's output open.
    m_process->setStandardErrorFile(scratchPath("stderr.txt"));
    m_process->setReadChannel(QProcess::StandardOutput);
    // With a namespace the started program is ip, and the interpreter and script arguments follow
    // "netns exec <name>".
    const QString program = m_interpreter.isEmpty() ? QStringLiteral(ZUX2_PYTHON) : m_interpreter;
    if (m_netns.isEmpty())
        m_process->start(program, args);
    else
        m_process->start("ip", QStringList{"netns", "exec", m_netns, program} + args);
    // waitForStarted only covers creating the process. Readiness is the PORT line read below,
    // within a fresh deadline of the same length.
    if (!m_process->waitForStarted(startTimeoutMs)) {
        m_error = "cannot start " + script;
        stop();
        return false;
    }
    // Lines before the PORT line are read and dropped. Example: "PORT 40123" sets m_port to 40123
    // and returns true; "PORT abc" parses as 0 and returns false.
    QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired()) {
        while (m_process->canReadLine()) {
            const QByteArray line = m_process->readLine().trimmed();
            if (line.startsWith("PORT ")) {
                m_port = line.mid(5).toInt();
                return m_port > 0;
            }
        }
        // This is checked after draining the output, so a PORT line printed just before exiting is
        // still taken. The stderr file then supplies the reason.
        if (m_process->state() != QProcess::Running) {
            QFile err(scratchPath("stderr.txt"));
            m_error =
                "simulator ended: " +
                (err.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(err.readAll()) : QString());
            stop();
            return false;
        }
        // The wait is at least 1 ms, so the expired value 0 and Qt's "forever" value -1 never
        // reach waitForReadyRead.
        m_process->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    m_error = "simulator gave no port";
    stop();
    return false;
}

void CSimulatorProcess::stop()
{
    if (m_process) {
        // terminate comes first; kill follows if the child has not ended after 3 s.
        if (m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(3000)) {
                m_process->kill();
                m_process->waitForFinished(3000);
            }
        }
        m_process.reset();
    }
    // Cleared even when nothing ran, so port() reads 0 after any stop or failed launch.
    m_port = 0;
}

std::vector<QJsonObject> CSimulatorProcess::log() const
{
    std::vector<QJsonObject> out;
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // Each call reads the whole file again and returns every complete line from the start.
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject()) // a line still being written is skipped until it is whole
            out.push_back(doc.object());
    }
    return out;
}

bool CSimulatorProcess::waitFor(
    const std::function<bool(const std::vector<QJsonObject>&)>& predicate, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Every poll rereads and reparses the entire log file.
        if (predicate(log()))
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20); // the simulator is another process: its log is all we can watch
    }
}

QString fixturePath(const QString& name)
{
    // Example: "cif_25fps" gives ZUX2_FIXTURE_DIR/cif_25fps.h264.
    return QStringLiteral(ZUX2_FIXTURE_DIR "/") + name + ".h264";
}

std::string fixtureBytes(const QString& name)
{
    QFile f(fixturePath(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll().toStdString();
}

// Only request lines are converted. nonce, uri and opaque stay empty when a line has no auth
// object.
std::vector<HttpRequest> httpRequests(const std::vector<QJsonObject>& log)
{
    std::vector<HttpRequest> out;
    for (const QJsonObject& o : requests(log)) {
        HttpRequest r;
        r.line = o.value("line").toString().toStdString();
        for (const QJsonValue& h : o.value("headers").toArray())
            r.headers.push_back(h.toString().toStdString());
        const QJsonObject auth = o.value("auth").toObject();
        r.nonce = auth.value("nonce").toString().toStdString();
        r.uri = auth.value("uri").toString().toStdString();
        r.opaque = auth.value("opaque").toString().toStdString();
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<QJsonObject> requests(const std::vector<QJsonObject>& log, const QString& cmd)
{
    std::vector<QJsonObject> out;
    for (const QJsonObject& o : log) {
        // With an empty cmd, every request line is kept whatever its command.
        if (o.value("kind").toString() == "request" &&
            (cmd.isEmpty() || o.value("cmd").toString() == cmd))
            out.push_back(o);
    }
    return out;
}

int countRequests(const std::vector<QJsonObject>& log, const QString& cmd)
{
    return static_cast<int>(requests(log, cmd).size());
}

std::vector<QByteArray> harloAccessUnits(const QString& fixture)
{
    std::vector<QByteArray> units;
    // A throwaway simulator with no scenario, whose temporary directory lives only for this call.
    // A failed start yields an empty list.
    CSimulatorProcess sim;
    QTemporaryDir dir;
    const QString dump = dir.filePath("units.txt");
    if (!sim.start(CSimulatorProcess::harloScript(), QJsonObject(), fixture,
                   QStringList{"--dump-units", dump}))
        return units;
    sim.stop(); // the units are written before the port is announced
    QFile f(dump);
    if (!f.open(QIODevice::ReadOnly))
        return units;
    // Each non-blank line is hex text that decodes into one access unit, kept in file order.
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.trimmed().isEmpty())
            units.push_back(QByteArray::fromHex(line.trimmed()));
    }
    return units;
}

} // namespace zux2test
