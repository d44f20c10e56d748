/*
 * Drives HTTPSource against local scripted servers and checks what its callback receives, one
 * callback per request. It covers the line list per mode, failure with no lines for error
 * statuses, cut bodies, stalls and refused connections, and no credentials sent to a Basic
 * challenge over plain HTTP. It also covers failure over HTTPS to a server that does not speak
 * TLS, silence after Abort or destruction, chaining a request from inside a callback, synchronous
 * refusal of malformed requests, percent decoding and the factory. Each test spins its own
 * QEventLoop through runUntil or settle, because the source reports asynchronously. fetch pairs
 * Request with that wait, and recorder copies each callback's results into a Reply.
 */
#include "device/HTTPSource.h"

#include "ScriptedHttpServer.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using zux2test::CScriptedHttpServer;
using zux2test::ServerAction;

namespace {

// What a recorder callback saw: calls counts invocations so a test can demand exactly one, and
// code starts at HTTP_FAILURE.
struct Reply
{
    int calls = 0;
    HTTPERRORCODE code = HTTP_FAILURE;
    std::vector<std::string> lines;
};

// Runs the event loop until done() holds or 20 s pass.
void runUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer check;
    // Polls done() every 5 ms because the condition is a plain variable written by the callback,
    // not a signal the loop could wait on.
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // A single-shot guard ends the loop after 20 s, so a callback that never comes fails the
    // assertions instead of hanging the run.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start(5);
    guard.start(20000);
    // Checks first so an already-true condition returns at once without entering the loop.
    if (!done())
        loop.exec();
}

// Lets queued events run for a while, so that a stray callback would show.
void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The returned callback writes through the raw pointer, so the Reply must outlive every callback
// the source can still make; the tests wait for it, or abort and destroy the source, before the
// Reply goes out of scope.
HttpReplyCallback recorder(Reply* reply)
{
    return [reply](std::vector<std::string>* lines, HTTPERRORCODE code) {
        ++reply->calls;
        reply->code = code;
        // Copies the vector so the Reply keeps its own lines whatever the source later does with
        // its buffer.
        reply->lines = *lines;
    };
}

// The EXPECT on Request's result does not stop the wait, so a refused request sits out the full 20
// s guard and returns a Reply with calls 0.
Reply fetch(HTTPSource* source, int port, const std::string& path, const std::string& user = "",
            const std::string& password = "", const std::string& host = "127.0.0.1")
{
    Reply reply;
    EXPECT_TRUE(source->Request(host, port, path, recorder(&reply), user, password));
    runUntil([&] { return reply.calls > 0; });
    return reply;
}

bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::vector<std::string> tail(const std::vector<std::string>& lines, size_t n)
{
    // With five lines and n = 3 this returns lines three to five; with fewer than n lines it
    // returns them all. The body is the end of the vector, which is why the cases compare this
    // tail.
    return n > lines.size() ? lines : std::vector<std::string>(lines.end() - n, lines.end());
}

// Content-Length 23 counts the whole body LinesPerMode sends: "v=%41%2" is 7 bytes and
// "\r\nw=x+y\r\nlast%3d" is 16.
const std::string kEncoded = "HTTP/1.1 200 OK\r\nX-Info: a%20b%zz%4\r\nContent-Length: 23\r\n\r\n";

} // namespace

TEST(HTTPSourceTest, LinesPerMode)
{
    CScriptedHttpServer server([](const std::string&, int) {
        // The body comes in pieces split inside its lines, so the source has to join data across
        // reads before splitting it into lines.
        return ServerAction{{kEncoded, "v=%41%2", "\r\nw=x+y\r\nlast%3d"}, false, false};
    });
    // Mode 1 percent-decodes header values and body lines, and mode 2 passes them raw. In both
    // modes '+' stays '+', and broken escapes such as %zz, a trailing %2 or %4 pass through
    // unchanged.
    const struct
    {
        int mode;
        const char* header;
        std::vector<std::string> body;
    } cases[] = {
        {1, "a b%zz%4", {"v=A%2", "w=x+y", "last="}},
        {2, "a%20b%zz%4", {"v=%41%2", "w=x+y", "last%3d"}},
    };
    for (const auto& c : cases) {
        HTTPSource source(c.mode);
        for (const char* host : {"127.0.0.1", "http://127.0.0.1"}) {
            const Reply reply = fetch(&source, server.port(), "/a.cgi?x=%20", "", "", host);
            EXPECT_EQ(reply.calls, 1);
            EXPECT_EQ(reply.code, HTTP_SUCCESS) << c.mode;
            EXPECT_TRUE(contains(reply.lines, c.header)) << c.mode;
            // The Content-Length value shows up as its own line, so the list holds header values
            // and not only the body.
            EXPECT_TRUE(contains(reply.lines, "23")) << "header values come first";
            EXPECT_EQ(tail(reply.lines, 3), c.body) << c.mode;
        }
    }
    // Every request head the server saw starts with the path exactly as given: the %20 in the
    // query is neither decoded nor re-encoded.
    for (const std::string& head : server.requests())
        EXPECT_EQ(head.rfind("GET /a.cgi?x=%20 HTTP/1.1\r\n", 0), 0u) << head;
}

// One object, two requests: the second reply holds only its own lines.
TEST(HTTPSourceTest, SecondRequestHoldsOnlyItsOwnLines)
{
    CScriptedHttpServer server([](const std::string& head, int) {
        const std::string body = head.find("/one") != std::string::npos ? "one\r\n" : "two\r\n";
        return ServerAction{{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" + body}, false, false};
    });
    HTTPSource source(2);
    const Reply first = fetch(&source, server.port(), "/one");
    const Reply second = fetch(&source, server.port(), "/two");
    EXPECT_TRUE(contains(first.lines, "one"));
    EXPECT_TRUE(contains(second.lines, "two"));
    // This would fail if the source kept lines from the previous reply in its buffer.
    EXPECT_FALSE(contains(second.lines, "one"));
    EXPECT_EQ(second.calls, 1);
}

TEST(HTTPSourceTest, FailuresGiveCodeOneWithoutLines)
{
    const struct
    {
        const char* name;
        std::string reply;
    } cases[] = {
        {"redirect", "HTTP/1.1 301 Moved\r\nLocation: /elsewhere\r\nContent-Length: 3\r\n\r\nabc"},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc"},
        {"server error", "HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"},
        {"cut off", "HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\nabc"},
    };
    // Each case gets a fresh server and source so the request count is per case. A redirect must
    // not be followed, and a body cut short (Content-Length 30, 3 bytes sent) must fail rather
    // than deliver partial lines.
    for (const auto& c : cases) {
        CScriptedHttpServer server([&](const std::string&, int) {
            return ServerAction{{c.reply}, true, false};
        });
        HTTPSource source(1);
        const Reply reply = fetch(&source, server.port(), "/x");
        EXPECT_EQ(reply.calls, 1) << c.name;
        EXPECT_EQ(reply.code, HTTP_FAILURE) << c.name;
        EXPECT_TRUE(reply.lines.empty()) << c.name;
        EXPECT_EQ(server.requests().size(), 1u) << c.name << ": redirect followed or retried";
    }

    // A server that accepts and then says nothing.
    CScriptedHttpServer stalled([](const std::string&, int) {
        return ServerAction{{}, false, true};
    });
    HTTPSource quiet(1);
    // Shortens the transfer timeout so the silent server fails within 200 ms, well inside
    // runUntil's 20 s guard.
    quiet.SetTransferTimeout(std::chrono::milliseconds(200));
    const Reply timedOut = fetch(&quiet, stalled.port(), "/x");
    EXPECT_EQ(timedOut.calls, 1);
    EXPECT_EQ(timedOut.code, HTTP_FAILURE);

    HTTPSource source(1);
    // closedPort gives a port with nothing listening, so the connection is refused and the request
    // must end in HTTP_FAILURE.
    const Reply refused = fetch(&source, CScriptedHttpServer::closedPort(), "/x");
    EXPECT_EQ(refused.code, HTTP_FAILURE);
}

// A Basic challenge over plain HTTP is never answered: the password would travel readable.
TEST(HTTPSourceTest, NoPasswordInTheClear)
{
    CScriptedHttpServer server([](const std::string&, int) {
        return ServerAction{{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                             "Content-Length: 0\r\n\r\n"},
                            false,
                            false};
    });
    HTTPSource source(2);
    const Reply reply = fetch(&source, server.port(), "/x", "admin", "secret");
    EXPECT_EQ(reply.code, HTTP_FAILURE);
    // Checks every head the server received, so a second request carrying credentials after the
    // 401 would show here.
    for (const std::string& head : server.requests())
        EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
}

// Over HTTPS, a server that does not speak TLS fails the request; nothing is ignored.
TEST(HTTPSourceTest, TlsFailureIsAFailure)
{
    // A raw QTcpServer answering plain HTTP to whatever arrives, so the source's TLS handshake
    // meets bytes that are not TLS.
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost));
    QObject::connect(&plain, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = plain.nextPendingConnection();
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        socket->disconnectFromHost();
    });
    HTTPSource source(2);
    const Reply reply =
        fetch(&source, plain.serverPort(), "/x", "admin", "secret", "https://127.0.0.1");
    EXPECT_EQ(reply.calls, 1);
    EXPECT_EQ(reply.code, HTTP_FAILURE);
}

TEST(HTTPSourceTest, NoCallbackAfterAbort)
{
    // Abort right after the request, and abort while the body is arriving.
    for (bool waitForData : {false, true}) {
        CScriptedHttpServer server([](const std::string&, int) {
            return ServerAction{
                {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial\r\n"}, false, true};
        });
        auto source = std::make_unique<HTTPSource>(2);
        Reply reply;
        ASSERT_TRUE(source->Request("127.0.0.1", server.port(), "/x", recorder(&reply), "", ""));
        if (waitForData) {
            // Waits until the server has seen the request head, then lets the partial body arrive
            // before aborting.
            runUntil([&] { return !server.requests().empty(); });
            settle(100);
        }
        source->Abort();
        source->Close();
        settle(100);
        EXPECT_EQ(reply.calls, 0);
        // Destroying the source with events possibly still queued must not run the callback
        // either.
        source.reset();
        settle(50);
        EXPECT_EQ(reply.calls, 0);
    }
}

// A callback may start the next request on the same object.
TEST(HTTPSourceTest, CallbackMayChainARequest)
{
    CScriptedHttpServer server([](const std::string& head, int) {
        const std::string body = head.find("/one") != std::string::npos ? "one\r\n" : "two\r\n";
        return ServerAction{{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" + body}, false, false};
    });
    HTTPSource source(1);
    Reply second;
    int firstCalls = 0;
    ASSERT_TRUE(source.Request(
        "127.0.0.1", server.port(), "/one",
        [&](std::vector<std::string>* lines, HTTPERRORCODE code) {
            ++firstCalls;
            EXPECT_EQ(code, HTTP_SUCCESS);
            EXPECT_TRUE(contains(*lines, "one"));
            // Starts the next request from inside the first one's callback; the source must accept
            // this re-entrant call and keep the first reply's lines out of the second.
            source.Request("127.0.0.1", server.port(), "/two", recorder(&second), "", "");
        },
        "", ""));
    runUntil([&] { return second.calls > 0; });
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(second.code, HTTP_SUCCESS);
    EXPECT_TRUE(contains(second.lines, "two"));
    EXPECT_FALSE(contains(second.lines, "one"));
}

TEST(HTTPSourceTest, RefusesRequestsThatCannotBeBuilt)
{
    HTTPSource source(1);
    Reply reply;
    const struct
    {
        std::string host;
        int port;
        std::string path;
    } cases[] = {{"127.0.0.1", 80, "x"},
                 {"127.0.0.1", 0, "/x"},
                 {"", 80, "/x"},
                 {"127.0.0.1", 80, "/x\r\nX-A: 1"},
                 {"user@127.0.0.1", 80, "/x"},
                 {"127.0.0.1/evil", 80, "/x"},
                 {"127.0.0.1\r\nX: 1", 80, "/x"},
                 {"127.0.0.1", 65536, "/x"}};
    // Each case must be refused synchronously with false: a relative path, port 0 or 65536, an
    // empty host, CR/LF in the path or host, user info in the host, or a path in the host.
    for (const auto& c : cases)
        EXPECT_FALSE(source.Request(c.host, c.port, c.path, recorder(&reply), "", ""))
            << c.host << " " << c.path;
    // Gives any queued callback time to fire; a refused request must never call back.
    settle(20);
    EXPECT_EQ(reply.calls, 0);
}

TEST(HTTPSourceTest, PercentDecoding)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"a%20b", "a b"}, {"%41%62", "Ab"}, {"100%", "100%"}, {"%zz", "%zz"},
        {"%4", "%4"},     {"+", "+"},       {"%2f%2F", "//"}, {"", ""},
    };
    // Both %2f and %2F decode to '/', so hex digits are case-insensitive, and '+' is not turned
    // into a space.
    for (const auto& c : cases)
        EXPECT_EQ(HTTPSource::percentDecode(c.in), c.out) << c.in;
    // Built with an explicit length because %00 decodes to a NUL byte, which a C string would end
    // at.
    EXPECT_EQ(HTTPSource::percentDecode("%00x"), std::string("\0x", 2));
}

TEST(HTTPSourceTest, Factory)
{
    IHTTPSOCKET* socket = nullptr;
    // Mode 3 is refused, and the out pointer is left null.
    EXPECT_FALSE(CreateHTTPSocket(&socket, 3));
    EXPECT_EQ(socket, nullptr);
    for (int mode : {1, 2}) {
        ASSERT_TRUE(CreateHTTPSocket(&socket, mode));
        ASSERT_NE(socket, nullptr);
        auto* source = dynamic_cast<HTTPSource*>(socket);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->mode(), mode);
        // The object must also be reachable through Qt's interface cast, as well as through the
        // C++ dynamic_cast above.
        EXPECT_EQ(qobject_cast<IHTTPSOCKET*>(static_cast<QObject*>(source)), socket);
        EXPECT_EQ(source->qt_metacast("HTTPSource"), static_cast<void*>(source));
        EXPECT_TRUE(ReleaseHTTPSocket(&socket));
    }
    socket = nullptr;
    // Releasing a null socket pointer still reports success.
    EXPECT_TRUE(ReleaseHTTPSocket(&socket));
}
