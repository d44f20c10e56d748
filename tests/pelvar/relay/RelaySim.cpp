/*
 * Runs the relay simulator program as a child process for the lifetime of the object, with its
 * standard input and output on pipes. The constructor spawns it, then reads the master and server
 * ports from its first output line. The destructor closes the child's input and waits for it to
 * exit, killing it if needed. log() reads back the file the child was told to log to.
 */
#include "RelaySim.h"

#include "SetupTestKit.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

namespace zux2test {

CRelaySim::CRelaySim(int zubraPort, const std::vector<std::string>& extra)
{
    const std::string dir = makeTempDir("relaysim");
    m_log = dir + "/relay.log";
    int in[2], out[2];
    // If either pipe fails, no child is started and both ports stay 0, so ok() reports false.
    if (pipe(in) != 0 || pipe(out) != 0)
        return;
    std::vector<std::string> args = {RELAY_SIM_PROGRAM, "--zubra-port", std::to_string(zubraPort),
                                     "--log", m_log};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive until posix_spawn has copied
    // them.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child closes the parent's write end of its input pipe, so once the parent closes m_stdin
    // no writer is left and the child reads end-of-file.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int rc = posix_spawn(&m_pid, RELAY_SIM_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copies of the child's ends; a write end of the output pipe left open
    // here would keep readFirstLine from seeing end-of-file if the child died.
    close(in[0]);
    close(out[1]);
    m_stdin = in[1];
    if (rc != 0) {
        m_pid = -1;
        close(out[0]);
        return;
    }
    // This blocks until the child writes its first line. For "PORTS 5000 5001", sscanf sets
    // m_master to 5000 and m_server to 5001; a line of any other shape leaves them 0 and ok()
    // false.
    const std::string line = readFirstLine(out[0]);
    std::sscanf(line.c_str(), "PORTS %d %d", &m_master, &m_server);
}

CRelaySim::~CRelaySim()
{
    if (m_stdin >= 0)
        close(m_stdin); // the servers end with their input
    if (m_pid > 0) {
        // 100 polls of 50 ms give the child about five seconds to exit on its own before SIGKILL;
        // the blocking waitpid then reaps it.
        for (int i = 0; i < 100; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                return;
            usleep(50000);
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string CRelaySim::log() const
{
    return readWholeFile(m_log);
}

} // namespace zux2test
