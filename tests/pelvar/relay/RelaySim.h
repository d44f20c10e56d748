#pragma once

// Runs the relay's far ends (tests/sim/relay) for the lifetime of the object, bridged to a
// Zubra simulator's port.

#include <string>
#include <sys/types.h>
#include <vector>

namespace zux2test {

class CRelaySim
{
public:
    // args: further options, e.g. {"--punch", "62"} (see tests/sim/relay/README.md).
    CRelaySim(int zubraPort, const std::vector<std::string>& args = {});
    ~CRelaySim();
    CRelaySim(const CRelaySim&) = delete;
    CRelaySim& operator=(const CRelaySim&) = delete;

    bool ok() const { return m_master > 0; }
    int masterPort() const { return m_master; }
    int serverPort() const { return m_server; }
    std::string log() const;

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_master = 0, m_server = 0;
    std::string m_log;
};

} // namespace zux2test
