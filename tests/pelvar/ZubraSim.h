#pragma once

// Runs the simulated Zubra recorder (tests/sim/zubra) on 127.0.0.1 with a free port for the
// lifetime of the object.

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zux2test {

class CZubraSim
{
public:
    // scenarioJson: the scenario text (see tests/sim/zubra/README.md).
    explicit CZubraSim(const std::string& scenarioJson);
    ~CZubraSim();
    CZubraSim(const CZubraSim&) = delete;
    CZubraSim& operator=(const CZubraSim&) = delete;

    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    // The request log so far, one JSON object a line.
    std::vector<std::string> log() const;
    // True when some log line contains every one of the given texts.
    bool logged(const std::vector<std::string>& texts) const;

private:
    std::string m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};

// The scenario member that makes the simulator answer health requests with these first and last
// recorded times ("yyyy/MM/dd hh:mm:ss", the recorder's clock fields):
// "health": {"first_recorded": "...", "last_recorded": "..."}.
std::string zubraHealthJson(const std::string& firstRecorded, const std::string& lastRecorded);

// A port on 127.0.0.1 where nothing listens (bound, then closed).
int closedLoopbackPort();

// The number after "key": in a JSON log line (true 1, false 0); -1 when absent.
long long logNumber(const std::string& line, const std::string& key);
// CRC-32 as the simulator's log has it (zlib's).
uint32_t zlibCrc32(const uint8_t* data, size_t n);

} // namespace zux2test
