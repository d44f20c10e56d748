#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zux2test {

// What the server does with one request.
struct ServerAction
{
    std::vector<std::string> pieces; // sent one after another, each with its own send
    bool close = false;              // close the connection after the pieces
    bool stall = false; // after the pieces, keep the connection open and say nothing more
    int pieceGapMs = 0; // pause before each piece after the first, so the client reads them apart
};

// A loopback HTTP server on its own thread, scripted by the test: each request head (up to its
// empty line) is recorded, in arrival order over all connections, and answered by the handler.
// Stops in its destructor.
class CScriptedHttpServer
{
public:
    using Handler = std::function<ServerAction(const std::string& head, int index)>;

    explicit CScriptedHttpServer(Handler handler);
    ~CScriptedHttpServer();
    CScriptedHttpServer(const CScriptedHttpServer&) = delete;
    CScriptedHttpServer& operator=(const CScriptedHttpServer&) = delete;

    int port() const { return m_port; }
    std::vector<std::string> requests() const; // heads received so far
    int connections() const { return m_connections; }

    // A port on 127.0.0.1 where nothing listens.
    static int closedPort();

private:
    void run();
    bool serve(int fd);
    bool waitReadable(int fd); // false when stopping

    Handler m_handler;
    int m_listen = -1;
    int m_wake[2] = {-1, -1}; // pipe that ends every wait when the server stops
    int m_port = 0;
    std::atomic<int> m_connections{0};
    mutable std::mutex m_lock; // guards m_requests (server thread writes, test reads)
    std::vector<std::string> m_requests;
    std::vector<std::thread> m_workers; // one per connection; touched by the server thread only
    std::thread m_thread;
};

} // namespace zux2test
