/*
 * Performs one blocking HTTP GET, with a single Digest retry, on top of asynchronous Boost.Asio
 * operations. Each step (resolve, connect, write, read) is started asynchronously and then driven
 * by runStep, which pumps the io_context in short slices until the step's handler marks its
 * StepState done. A per-step deadline timer and the Stop and cancel flags abort a step by closing
 * the socket, so the pending operation completes with an error. Bytes received beyond what a step
 * needs wait in m_in for the next step.
 */
#include "device/HTTPSocketMD5Block.h"

#include "device/HttpLimits.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <new>

namespace asio = boost::asio;
using boost::system::error_code;

// Both the completion handler and runStep hold it by shared_ptr, so the handler always writes into
// live memory.
struct CHTTPSocketMD5Block::StepState
{
    bool done = false;
    error_code ec;
    std::size_t bytes = 0;
};

namespace {

// The cast through unsigned char keeps tolower defined for bytes above 127.
std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Host and path go into the request line, where a space would split it and a control byte could
// end it.
bool hasSpaceOrControl(const std::string& text)
{
    return !IsSafeHeaderText(text) || text.find(' ') != std::string::npos;
}

} // namespace

CHTTPSocketMD5Block::CHTTPSocketMD5Block(int)
    : m_resolver(m_io), m_socket(m_io), m_deadline(m_io), m_stepTimeout(httplimits::kStepTimeout)
{
    Init();
}

CHTTPSocketMD5Block::~CHTTPSocketMD5Block()
{
    error_code ignored;
    m_socket.close(ignored);
    m_deadline.cancel();
}

void CHTTPSocketMD5Block::Init()
{
    m_deadlineToken.reset();
}

// The posted handler runs on whichever thread is pumping m_io, so the sockets are closed on the
// thread that uses them.
void CHTTPSocketMD5Block::Stop()
{
    m_stopped = true;
    // Wakes a waiting step at once; the step loop sees the flag and ends the request.
    asio::post(m_io, [this] {
        if (m_stopped)
            abortIo();
    });
}

bool CHTTPSocketMD5Block::fail(const std::string& why)
{
    m_lastError = why;
    std::cout << "Error: " << why << "\n";
    return false;
}

bool CHTTPSocketMD5Block::interrupted() const
{
    return m_stopped || (m_cancel && m_cancel->load());
}

void CHTTPSocketMD5Block::abortIo()
{
    error_code ignored;
    m_resolver.cancel();
    m_socket.close(ignored);
}

void CHTTPSocketMD5Block::armDeadline()
{
    // Each arming makes a new token. A timer callback whose token is no longer current belongs to
    // an earlier step and is ignored, even if it fired before cancel reached it.
    auto token = std::make_shared<int>(0);
    m_deadlineToken = token;
    m_timedOut = false;
    m_deadline.expires_after(m_stepTimeout);
    m_deadline.async_wait([this, token](const error_code& ec) {
        if (ec || m_deadlineToken != token)
            return;
        // This flag lets stepFailed report a timeout instead of the closed socket's own error.
        m_timedOut = true;
        abortIo();
    });
}

void CHTTPSocketMD5Block::disarmDeadline()
{
    m_deadlineToken.reset();
    m_deadline.cancel();
}

bool CHTTPSocketMD5Block::runStep(const std::shared_ptr<StepState>& state)
{
    // At most one handler runs per kCancelCheckInterval slice, so Stop and cancel are noticed
    // between slices even while nothing completes.
    while (!state->done) {
        if (interrupted())
            abortIo(); // the pending operation then completes with an error
        m_io.run_one_for(httplimits::kCancelCheckInterval);
        // run_one_for leaves the context stopped once it runs out of work, and a stopped context
        // must be restarted before it runs again.
        if (m_io.stopped())
            m_io.restart();
    }
    return !state->ec;
}

bool CHTTPSocketMD5Block::stepFailed(const std::shared_ptr<StepState>& state, const char* what)
{
    // Both cancel and timeout show up as an aborted operation, so they are checked before the
    // socket's error; cancel takes precedence over timeout.
    if (interrupted())
        return fail(std::string(what) + ": cancelled");
    if (m_timedOut)
        return fail(std::string(what) + ": timed out");
    return fail(std::string(what) + ": " + state->ec.message());
}

bool CHTTPSocketMD5Block::connect(const std::string& host, int port)
{
    // A new connection drops the buffered bytes and the end-of-stream mark of the previous one.
    abortIo(); // the previous connection, if any
    m_in.clear();
    m_eof = false;

    armDeadline();
    auto resolved = std::make_shared<StepState>();
    // The results are shared so the resolve handler can fill them and the connect step can read
    // them afterwards.
    auto results = std::make_shared<asio::ip::tcp::resolver::results_type>();
    m_resolver.async_resolve(
        host, std::to_string(port),
        asio::ip::tcp::resolver::address_configured | asio::ip::tcp::resolver::numeric_service,
        [resolved, results](const error_code& ec, asio::ip::tcp::resolver::results_type r) {
            resolved->ec = ec;
            *results = std::move(r);
            resolved->done = true;
        });
    if (!runStep(resolved)) {
        disarmDeadline();
        return stepFailed(resolved, "resolve");
    }

    armDeadline();
    auto connected = std::make_shared<StepState>();
    asio::async_connect(m_socket, *results,
                        [connected](const error_code& ec, const asio::ip::tcp::endpoint&) {
                            connected->ec = ec;
                            connected->done = true;
                        });
    // A closed socket or a raised cancel flag counts as failure even when the handler reported no
    // error.
    const bool ok = runStep(connected) && m_socket.is_open() && !interrupted();
    disarmDeadline();
    if (!ok)
        return stepFailed(connected, "connect");
    error_code ignored;
    m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    return true;
}

bool CHTTPSocketMD5Block::send(const std::string& text)
{
    armDeadline();
    auto sent = std::make_shared<StepState>();
    // The write handler keeps the shared copy alive, because async_write reads the buffer until it
    // completes.
    auto keep = std::make_shared<std::string>(text);
    asio::async_write(m_socket, asio::buffer(*keep), [sent, keep](const error_code& ec, size_t) {
        sent->ec = ec;
        sent->done = true;
    });
    const bool ok = runStep(sent) && !interrupted();
    disarmDeadline();
    return ok || stepFailed(sent, "send");
}

bool CHTTPSocketMD5Block::readSome()
{
    auto got = std::make_shared<StepState>();
    m_socket.async_read_some(asio::buffer(m_readBuffer), [got](const error_code& ec, size_t n) {
        got->ec = ec;
        got->bytes = n;
        got->done = true;
    });
    // The step's result is not used directly: bytes that arrived together with an error are kept.
    // End of stream only sets m_eof, so each caller decides whether a close is acceptable at that
    // point.
    runStep(got);
    if (got->bytes > 0)
        m_in.append(m_readBuffer.data(), got->bytes);
    if (got->ec == asio::error::eof)
        m_eof = true;
    if (interrupted() || (got->ec && got->bytes == 0)) {
        if (!m_eof)
            stepFailed(got, "receive");
        return false;
    }
    return true;
}

bool CHTTPSocketMD5Block::receiveHead(HttpReplyHead* head)
{
    armDeadline();
    size_t end;
    // The buffer cap stops a peer that never sends the blank line ending the head.
    while ((end = FindHttpHeadEnd(m_in)) == std::string::npos) {
        if (m_in.size() >= httplimits::kResponseBufferCap) {
            disarmDeadline();
            return fail("receive: reply head too large");
        }
        if (!readSome()) {
            disarmDeadline();
            return m_eof ? fail("receive: connection closed before the reply head") : false;
        }
    }
    disarmDeadline();
    if (end > httplimits::kResponseBufferCap)
        return fail("receive: reply head too large");

    const std::string block = m_in.substr(0, end);
    // Bytes after the head stay in m_in as the start of the body.
    m_in.erase(0, end);
    std::string error;
    if (!ParseHttpReplyHead(block, head, &error))
        return fail("invalid reply: " + error);
    return true;
}

bool CHTTPSocketMD5Block::receiveCounted(std::size_t count, std::string* body)
{
    armDeadline();
    while (true) {
        // Buffered bytes are used first and more is read only for the rest; for example, count 10
        // with 4 buffered appends 4 and waits for 6.
        const size_t take = std::min(count, m_in.size());
        body->append(m_in, 0, take);
        m_in.erase(0, take);
        count -= take;
        if (count == 0)
            break;
        if (!readSome()) {
            disarmDeadline();
            return m_eof ? fail("receive: reply cut off") : false;
        }
    }
    disarmDeadline();
    return true;
}

bool CHTTPSocketMD5Block::receiveChunked(std::string* body)
{
    while (true) {
        // Size line: hex digits, an optional extension after ";".
        armDeadline();
        size_t lf;
        while ((lf = m_in.find('\n')) == std::string::npos) {
            if (m_in.size() >= httplimits::kResponseBufferCap) {
                disarmDeadline();
                return fail("receive: chunk size line too long");
            }
            if (!readSome()) {
                disarmDeadline();
                return m_eof ? fail("receive: reply cut off") : false;
            }
        }
        disarmDeadline();
        const std::string line = m_in.substr(0, lf);
        m_in.erase(0, lf + 1);
        size_t size = 0;
        if (!ParseChunkSizeLine(line, &size))
            return fail("receive: bad chunk size line");
        // A zero-size chunk ends the body; any trailers after it stay unread in m_in.
        if (size == 0)
            return true; // trailers, if any, are not needed
        // Written as a subtraction so that size plus the body size cannot overflow.
        if (size > httplimits::kMaxBodyBytes - body->size())
            return fail("receive: reply body too large");
        std::string data;
        // The chunk's data and its closing CR LF are read together; for example, size 5 reads 7
        // bytes and checks bytes 5 and 6.
        if (!receiveCounted(size + 2, &data))
            return false;
        if (data.compare(size, 2, "\r\n") != 0)
            return fail("receive: chunk not ended by CR LF");
        body->append(data, 0, size);
    }
}

bool CHTTPSocketMD5Block::receiveBody(const HttpReplyHead& head, std::string* body)
{
    // Chunked encoding takes precedence over Content-Length when both are present.
    if (lowered(head.header("Transfer-Encoding")).find("chunked") != std::string::npos)
        return receiveChunked(body);

    const std::string lengthText = head.header("content-length");
    if (!lengthText.empty()) {
        size_t length = 0;
        if (!ParseContentLength(lengthText, &length))
            return fail("invalid reply: bad Content-Length");
        if (length > httplimits::kMaxBodyBytes)
            return fail("receive: reply body too large");
        return receiveCounted(length, body);
    }

    // No length given: the body ends with an empty line or when the server closes.
    armDeadline();
    // Without framing, the body ends at the first blank line, or at the peer's close, in which
    // case everything received counts.
    size_t end;
    while ((end = m_in.find("\r\n\r\n")) == std::string::npos) {
        if (m_in.size() > httplimits::kMaxBodyBytes) {
            disarmDeadline();
            return fail("receive: reply body too large");
        }
        if (!readSome()) {
            disarmDeadline();
            if (!m_eof)
                return false;
            *body = std::move(m_in);
            m_in.clear();
            return true;
        }
    }
    disarmDeadline();
    // Only the first CR LF of the blank line stays; for example, "a\r\nb\r\n\r\nrest" gives the
    // body "a\r\nb\r\n" and leaves "rest" in m_in.
    body->assign(m_in, 0, end + 2);
    m_in.erase(0, end + 4);
    return true;
}

std::string CHTTPSocketMD5Block::requestText(const std::string& authorization) const
{
    std::string text = "GET " + m_path + " HTTP/1.1\r\n";
    text += "Host: " + m_hostField + "\r\n";
    text += "Accept: */*\r\n";
    text += "Connection: Keep-Alive\r\n";
    // A bare CR LF ends an unauthenticated request; the Authorization text carries its own closing
    // empty line.
    text += authorization.empty() ? std::string("\r\n") : authorization;
    return text;
}

bool CHTTPSocketMD5Block::Request(const std::string& host, int port, const std::string& path,
                                  std::vector<std::string>* lines, std::string user,
                                  std::string password, const std::atomic<bool>* cancel)
{
    m_cancel = cancel;
    m_lastError.clear();
    // Runs on every return: it drops the cancel pointer, clears the Stop flag so the next Request
    // can run, and overwrites the password copy's bytes.
    struct Cleanup
    {
        CHTTPSocketMD5Block* self;
        std::string* password;
        ~Cleanup()
        {
            self->m_cancel = nullptr;
            self->m_stopped = false;
            std::fill(password->begin(), password->end(), '\0');
        }
    } cleanup{this, &password};

    if (interrupted()) {
        m_lastError = "cancelled";
        return false;
    }
    // Host and path are checked before they enter the request line; the user name is checked
    // because it goes into the Authorization header.
    if (!lines || host.empty() || hasSpaceOrControl(host) || port <= 0 || port > 65535 ||
        path.empty() || path[0] != '/' || hasSpaceOrControl(path) || !IsSafeHeaderText(user))
        return fail("invalid request");

    m_io.restart();
    m_path = path;
    // A host with a colon and no brackets is taken as IPv6 and bracketed for the Host field, so
    // "fe80::1" on port 80 gives "[fe80::1]:80". The brackets are stripped again for the resolver.
    const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    m_hostField = (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    std::string resolveHost = host;
    if (resolveHost.size() > 2 && resolveHost.front() == '[' && resolveHost.back() == ']')
        resolveHost = resolveHost.substr(1, resolveHost.size() - 2);

    if (!connect(resolveHost, port) || !send(requestText(std::string())))
        return false;
    HttpReplyHead head;
    if (!receiveHead(&head))
        return false;

    if (head.status == 401) {
        DigestChallenge challenge;
        bool found = false;
        // The first WWW-Authenticate header that parses as a Digest challenge is used; other
        // schemes are skipped.
        for (const auto& h : head.headers)
            if (lowered(h.first) == "www-authenticate" &&
                ParseDigestChallenge(h.second, &challenge)) {
                found = true;
                break;
            }
        if (!found)
            return fail("login refused: no Digest challenge");
        m_challenge = challenge;

        // The retry goes on the same connection when the 401 body can be skipped exactly.
        const std::string connection = lowered(head.header("connection"));
        // The 401 body is skipped on the same connection only when it is framed and the server
        // keeps the connection; HTTP/1.0 also needs an explicit keep-alive. Otherwise, or when
        // skipping fails, a fresh connection is made.
        const bool framed =
            !head.header("content-length").empty() || !head.header("Transfer-Encoding").empty();
        const bool keep = framed && connection.find("close") == std::string::npos &&
                          (!head.http10 || connection.find("keep-alive") != std::string::npos);
        std::string skipped;
        if (!keep || !receiveBody(head, &skipped)) {
            if (interrupted())
                return fail("cancelled");
            if (!connect(resolveHost, port))
                return false;
        }
        // An error recorded while skipping the 401 body is cleared, since the retry can still
        // succeed.
        m_lastError.clear();

        const std::string cnonce = MakeDigestCnonce();
        const std::string response =
            ComputeDigestResponse(user, password, m_path, m_challenge, cnonce);
        if (!send(requestText(
                FormatDigestAuthorization(user, m_path, m_challenge, cnonce, response))))
            return false;
        if (!receiveHead(&head))
            return false;
        // There is one retry only, so a second 401 ends the request.
        if (head.status == 401)
            return fail("login refused");
    }
    if (head.status != 200)
        return fail("HTTP status " + std::to_string(head.status));

    std::string body;
    if (!receiveBody(head, &body))
        return false;
    // A cancel raised during the last read fails the request even though the body is complete.
    if (interrupted())
        return fail("cancelled");
    AppendBodyLines(body, lines);
    return true;
}

bool CreateHTTPSocketBlock(IHTTPSOCKETBLOCK** socket)
{
    if (socket)
        *socket = new (std::nothrow) CHTTPSocketMD5Block(0);
    return true;
}

bool ReleaseHTTPSocketBlock(IHTTPSOCKETBLOCK** socket)
{
    if (socket && *socket)
        delete *socket;
    return true;
}
