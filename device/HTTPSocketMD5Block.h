#pragma once

#include "device/DigestAuth.h"
#include "device/HttpLimits.h"
#include "device/HttpReplyHead.h"
#include "device/IHTTPSocketBlock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <utility>

// The blocking client with Digest authentication. Each object has its own io_context, which
// runs only inside Request on the calling thread. Not for use by two threads at once (Stop
// excepted).
class CHTTPSocketMD5Block : public IHTTPSOCKETBLOCK
{
public:
    explicit CHTTPSocketMD5Block(int unused = 0);
    ~CHTTPSocketMD5Block() override;
    CHTTPSocketMD5Block(const CHTTPSocketMD5Block&) = delete;
    CHTTPSocketMD5Block& operator=(const CHTTPSocketMD5Block&) = delete;

    void Init() override;
    bool Request(const std::string& host, int port, const std::string& path,
                 std::vector<std::string>* lines, std::string user, std::string password,
                 const std::atomic<bool>* cancel) override;
    void Stop() override;

    // Time-out of each resolve, connect, send and receive step.
    void SetStepTimeout(std::chrono::milliseconds timeout) { m_stepTimeout = timeout; }
    // Why the last Request failed (empty after success). Never holds credentials.
    const std::string& LastError() const { return m_lastError; }
    // The challenge of the last 401 answered.
    const DigestChallenge& Challenge() const { return m_challenge; }

private:
    struct StepState;

    bool fail(const std::string& why);
    bool interrupted() const;
    void abortIo();
    void armDeadline();
    void disarmDeadline();
    bool runStep(const std::shared_ptr<StepState>& state);
    bool stepFailed(const std::shared_ptr<StepState>& state, const char* what);

    bool connect(const std::string& host, int port);
    bool send(const std::string& text);
    bool readSome(); // one read into m_in under the current deadline; false on error or EOF
    bool receiveHead(HttpReplyHead* head);
    bool receiveBody(const HttpReplyHead& head, std::string* body);
    bool receiveCounted(std::size_t count, std::string* body);
    bool receiveChunked(std::string* body);
    std::string requestText(const std::string& authorization) const;

    boost::asio::io_context m_io;
    boost::asio::ip::tcp::resolver m_resolver;
    boost::asio::ip::tcp::socket m_socket;
    boost::asio::steady_timer m_deadline;
    std::shared_ptr<int> m_deadlineToken; // identifies the armed deadline; null when none
    bool m_timedOut = false;
    bool m_eof = false;

    std::chrono::milliseconds m_stepTimeout;
    std::string m_in; // received bytes not yet taken; capped by the response buffer limit
    std::array<char, httplimits::kReadChunk> m_readBuffer{};
    std::string m_lastError;
    DigestChallenge m_challenge;
    std::string m_hostField; // "host:port" of the current request
    std::string m_path;

    const std::atomic<bool>* m_cancel = nullptr; // the caller's flag, valid during Request
    std::atomic<bool> m_stopped{false};          // written by Stop (any thread), read by Request
};
