#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zux2test {

// Runs one of the simulated recorders of tests/sim (a Python program that prints "PORT <n>"
// once it listens on 127.0.0.1 and logs every request it receives as a JSON line) for the
// lifetime of the object.
//
//   CSimulatorProcess sim;
//   ASSERT_TRUE(sim.start(CSimulatorProcess::harloScript(), scenario, fixturePath("cif_25fps")));
//   ... connect to 127.0.0.1:sim.port() ...
//   sim.waitFor([](const auto& log) { return countRequests(log, "ReqStream") > 0; });
class CSimulatorProcess
{
public:
    CSimulatorProcess();
    ~CSimulatorProcess(); // stops the simulator
    CSimulatorProcess(const CSimulatorProcess&) = delete;
    CSimulatorProcess& operator=(const CSimulatorProcess&) = delete;

    // Starts the script with the scenario (merged by the simulator over its defaults) and the
    // fixture, and waits for its port. False (with the reason in error()) when it does not come
    // up within startTimeoutMs.
    bool start(const QString& script, const QJsonObject& scenario = QJsonObject(),
               const QString& fixture = QString(), const QStringList& extraArgs = QStringList(),
               int startTimeoutMs = 60000);
    // Ends the simulator (terminate, then kill). Nothing when not running.
    void stop();
    // Takes the recorder away at once (SIGKILL, no goodbye on its sockets); port() stays.
    void kill();
    // Starts the last simulator again, on the port it had, with the same log.
    bool restart(int startTimeoutMs = 60000);

    // Whether the next start passes a request log (on by default; a benchmark turns it off).
    void setLogging(bool on) { m_logging = on; }
    // The interpreter of the next start; the build's Python when empty (a peer that needs a
    // Debian package names the system's).
    void setInterpreter(const QString& program) { m_interpreter = program; }
    // The network namespace the next start runs in (through "ip netns exec"); none when empty.
    void setNetworkNamespace(const QString& name) { m_netns = name; }

    int port() const { return m_port; }
    QString error() const { return m_error; }
    QString logPath() const;
    // A file name inside the simulator's private folder (for --dump-units and the like).
    QString scratchPath(const QString& name) const;

    // Every line of the request log so far, in order.
    std::vector<QJsonObject> log() const;
    // Waits until the predicate holds for the log, or timeoutMs has passed; the last result.
    bool waitFor(const std::function<bool(const std::vector<QJsonObject>&)>& predicate,
                 int timeoutMs = 10000) const;

    static QString harloScript();
    static QString pinetronScript();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    bool m_logging = true;
    QString m_error;
    // What the last start was given, for restart.
    QString m_script;
    QJsonObject m_scenario;
    QString m_fixture;
    QStringList m_extraArgs;
    QString m_interpreter;
    QString m_netns;

    bool launch(int port, int startTimeoutMs);
};

// The H.264 fixtures the build makes ("d1_25fps", "cif_25fps").
QString fixturePath(const QString& name);
// A fixture's bytes (empty when it cannot be read).
std::string fixtureBytes(const QString& name);

// The log lines with kind "request" and, when cmd is not empty, that command name.
std::vector<QJsonObject> requests(const std::vector<QJsonObject>& log, const QString& cmd = {});
int countRequests(const std::vector<QJsonObject>& log, const QString& cmd);

// One request line the Pinetron simulator logged, with its headers in order.
struct HttpRequest
{
    std::string line;                 // "GET /path?query HTTP/1.1"
    std::vector<std::string> headers; // the Authorization value hidden
    std::string nonce;                // of the Digest answer, empty on a plain request
    std::string uri;                  // of the Digest answer
    std::string opaque;               // of the Digest answer
};
std::vector<HttpRequest> httpRequests(const std::vector<QJsonObject>& log);

// The access units the Harlo simulator streams from a fixture, as it splits them.
std::vector<QByteArray> harloAccessUnits(const QString& fixture);

} // namespace zux2test
