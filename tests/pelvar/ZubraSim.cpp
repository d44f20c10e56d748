/*
 * Runs the simulated recorder as a child Python process for one test and supplies small helpers
 * for reading its log. The constructor makes a private temporary directory, writes the scenario
 * there, starts the interpreter with its stdout on a pipe, and reads that pipe until the first
 * newline or the start deadline to learn the port. The destructor sends SIGTERM, reaps the child
 * and removes the two files and the directory. log() rereads the request file on every call, so
 * logged() sees whatever the simulator has written by then.
 */
#include "ZubraSim.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zux2test {

namespace {
// One budget for the whole wait for the port line, shared by all reads, not a per-read timeout.
constexpr int kStartWaitMs = 60000;
}

CZubraSim::CZubraSim(const std::string& scenarioJson)
{
    // mkdtemp rewrites the X's in place; on failure m_dir stays empty, so the destructor touches
    // no files and ok() stays false because m_port is still 0.
    char dirTemplate[] = "/tmp/zubrasim-XXXXXX";
    if (!mkdtemp(dirTemplate))
        return;
    m_dir = dirTemplate;
    const std::string scenario = m_dir + "/scenario.json";
    // The temporary stream is flushed and closed at the end of this statement, so the scenario is
    // complete before the child starts.
    std::ofstream(scenario) << scenarioJson;

    int out[2];
    if (pipe(out) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end and the child drops the read end, so the
    // parent holds the only reader.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string log = m_dir + "/requests.jsonl";
    // Port 0 leaves the choice of port to the simulator, which reports the port it chose on
    // stdout.
    std::vector<std::string> args = {ZUX2_PYTHON3, ZUBRA_SIM_SCRIPT, "--port", "0",
                                     "--scenario", scenario,         "--log",  log};
    // argv points into the strings of args, which must stay alive until posix_spawn returns.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, ZUX2_PYTHON3, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end so that read returns 0 once the child's stdout closes,
    // instead of blocking.
    close(out[1]);
    if (rc != 0) {
        m_pid = -1;
        close(out[0]);
        return;
    }
    // The first line is "PORT <n>".
    std::string line;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    // Each poll waits only for the time left, e.g. after 59.5 s it waits at most 500 ms; a
    // timeout, a poll error or end of file ends the loop with whatever was read.
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[64];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    // A prefix test; any other first line leaves m_port 0, and the still-running child is stopped
    // by the destructor.
    if (line.rfind("PORT ", 0) == 0)
        m_port = std::atoi(line.c_str() + 5);
}

CZubraSim::~CZubraSim()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        // Blocking until the child exits reaps it, so no zombie outlives the object.
        waitpid(m_pid, &status, 0);
    }
    if (!m_dir.empty()) {
        std::remove((m_dir + "/scenario.json").c_str());
        std::remove((m_dir + "/requests.jsonl").c_str());
        // rmdir succeeds only on an empty directory; only the two known files are removed first.
        rmdir(m_dir.c_str());
    }
}

std::vector<std::string> CZubraSim::log() const
{
    std::vector<std::string> lines;
    std::ifstream in(m_dir + "/requests.jsonl");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every text must occur on one and the same line; an empty list matches any line, so it yields
// true once the log has a line.
bool CZubraSim::logged(const std::vector<std::string>& texts) const
{
    for (const std::string& line : log()) {
        bool all = true;
        for (const std::string& t : texts)
            all = all && line.find(t) != std::string::npos;
        if (all)
            return true;
    }
    return false;
}

// For "a" and "b" this gives "health": {"first_recorded": "a", "last_recorded": "b"}; the
// arguments are inserted without escaping.
std::string zubraHealthJson(const std::string& firstRecorded, const std::string& lastRecorded)
{
    return R"("health": {"first_recorded": ")" + firstRecorded + R"(", "last_recorded": ")" +
           lastRecorded + "\"}";
}

// Binding to port 0 lets the kernel pick a free port, getsockname reads which one it was, and
// closing the socket leaves that port with no listener; the result is 0 if bind or getsockname
// fails.
int closedLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// The key must be followed by exactly a colon and one space; atoll stops at the first non-digit,
// so "12," gives 12, and a quoted string value gives 0.
long long logNumber(const std::string& line, const std::string& key)
{
    const std::string k = "\"" + key + "\": ";
    const size_t at = line.find(k);
    if (at == std::string::npos)
        return -1;
    const char* v = line.c_str() + at + k.size();
    if (!std::strncmp(v, "true", 4))
        return 1;
    if (!std::strncmp(v, "false", 5))
        return 0;
    return std::atoll(v);
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, an all-ones start value and a final
// inversion; the nine bytes "123456789" give 0xCBF43926.
uint32_t zlibCrc32(const uint8_t* data, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

} // namespace zux2test
