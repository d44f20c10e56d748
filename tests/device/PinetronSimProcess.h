#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace zux2test {

// The simulated Pinetron recorder (tests/sim/pinetron/pinetron_sim.py) as a child process on
// 127.0.0.1, with its request log in a temporary folder. Ends the process in its destructor.
class CPinetronSimProcess
{
public:
    struct Request
    {
        std::string line;                 // "GET /path?query HTTP/1.1"
        std::vector<std::string> headers; // in order; the Authorization value hidden
        std::string nonce;                // of the Digest answer, empty on a plain request
        std::string uri;                  // of the Digest answer
        std::string opaque;               // of the Digest answer
    };

    // scenarioJson: a JSON object merged over the simulator's defaults ("" for none).
    explicit CPinetronSimProcess(const std::string& scenarioJson = std::string(),
                                 const std::string& fixture = "cif_25fps.h264");
    ~CPinetronSimProcess();
    CPinetronSimProcess(const CPinetronSimProcess&) = delete;
    CPinetronSimProcess& operator=(const CPinetronSimProcess&) = delete;

    bool started() const { return m_port > 0; }
    int port() const { return m_port; }

    // The requests logged so far, in arrival order.
    std::vector<Request> requests() const;
    // Waits (bounded) until at least count requests are logged.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(15)) const;

    // The fixture's bytes.
    static std::string fixtureBytes(const std::string& fixture = "cif_25fps.h264");
    static std::string fixturePath(const std::string& fixture);

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
};

} // namespace zux2test
