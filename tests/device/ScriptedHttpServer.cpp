#include "ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace zux2test {

CScriptedHttpServer::CScriptedHttpServer(Handler handler) : m_handler(std::move(handler))
{
    if (pipe(m_wake) != 0)
        throw std::runtime_error("pipe");
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_listen, 8) != 0)
        throw std::runtime_error("listen");
    socklen_t len = sizeof addr;
    // The address was bound with port 0, so the kernel chose a free port; getsockname reads that
    // port back for port().
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { run(); });
}

CScriptedHttpServer::~CScriptedHttpServer()
{
    // The byte is never read, so the pipe's read end stays readable and every current and later
    // waitReadable returns false, both in run and in each worker.
    char c = 'x';
    (void)!write(m_wake[1], &c, 1);
    // Joining run() also joins every worker, so no thread still uses m_listen or the pipe when
    // they are closed below.
    m_thread.join();
    close(m_listen);
    close(m_wake[0]);
    close(m_wake[1]);
}

std::vector<std::string> CScriptedHttpServer::requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

int CScriptedHttpServer::closedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // The port was free when bound, and after close nothing listens on it, so a connect to it is
    // refused.
    close(fd); // bound but never listening, then released
    return ntohs(addr.sin_port);
}

bool CScriptedHttpServer::waitReadable(int fd)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    while (true) {
        if (poll(fds, 2, -1) < 0)
            return false;
        // Checked before the client socket, so stopping wins even when data is also waiting.
        if (fds[1].revents)
            return false;
        if (fds[0].revents)
            return true;
    }
}

void CScriptedHttpServer::run()
{
    while (waitReadable(m_listen)) {
        const int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            continue;
        ++m_connections;
        m_workers.emplace_back([this, fd] {
            serve(fd);
            close(fd);
        });
    }
    for (std::thread& worker : m_workers)
        worker.join();
}

// Serves one connection; false when the server is stopping.
bool CScriptedHttpServer::serve(int fd)
{
    std::string buffer;
    while (true) {
        size_t end;
        // Reads until the buffer holds a whole head; bytes after the blank line stay in the buffer
        // and become the start of the next head on this connection.
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!waitReadable(fd))
                return false;
            char data[4096];
            const ssize_t n = recv(fd, data, sizeof data, 0);
            if (n <= 0)
                return true; // the client went away
            buffer.append(data, size_t(n));
        }
        const std::string head = buffer.substr(0, end + 4);
        buffer.erase(0, end + 4);
        int index;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_requests.push_back(head);
            // The index counts heads over all connections and is taken under the same lock as the
            // push, so two workers never get the same index.
            index = int(m_requests.size()) - 1;
        }
        const ServerAction action = m_handler(head, index);
        for (const std::string& piece : action.pieces) {
            // Compares addresses, so only the first element skips the pause, even when a later
            // piece has the same text.
            if (action.pieceGapMs > 0 && &piece != &action.pieces.front())
                std::this_thread::sleep_for(std::chrono::milliseconds(action.pieceGapMs));
            size_t sent = 0;
            while (sent < piece.size()) {
                const ssize_t n = send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
                // A failed send means the peer is gone, and that ends this connection the same way
                // as a client leaving, not as a stop.
                if (n <= 0)
                    return true;
                sent += size_t(n);
            }
        }
        if (action.stall) {
            // Hold the connection, reading and dropping, until the client leaves or we stop.
            while (waitReadable(fd)) {
                char data[4096];
                if (recv(fd, data, sizeof data, 0) <= 0)
                    return true;
            }
            // Reached only when waitReadable saw the stop pipe.
            return false;
        }
        if (action.close)
            return true;
    }
}

} // namespace zux2test
