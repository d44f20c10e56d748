#include "device/HTTPSocketMD5Block.h"
#include "device/HttpLimits.h"

#include "ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using zux2test::CScriptedHttpServer;
using zux2test::ServerAction;

namespace {

const std::string kOk = "HTTP/1.1 200 OK\r\n";

// For example, withLength("x") gives "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"; extra
// headers go before the length.
std::string withLength(const std::string& body, const std::string& extra = "")
{
    return kOk + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct Outcome
{
    bool ok = false;
    std::vector<std::string> lines;
    std::string error;
};

Outcome fetch(int port, const std::string& path = "/info.cgi", const std::string& user = "",
              const std::string& password = "", std::chrono::milliseconds step = 3s,
              const std::atomic<bool>* cancel = nullptr)
{
    // Each call makes a fresh client, so no connection or error carries over between fetches.
    CHTTPSocketMD5Block client(0);
    client.SetStepTimeout(step);
    Outcome out;
    out.ok = client.Request("127.0.0.1", port, path, &out.lines, user, password, cancel);
    out.error = client.LastError();
    return out;
}

} // namespace

// Replies the client must take apart, each served whole by the scripted server.
TEST(HTTPSocketMD5BlockTest, ReadsReplyBodies)
{
    // 20000 bytes with no line break, so the whole body must come back as one line.
    const std::string big(20000, 'x');
    // In the second chunked case, chunk sizes 3, 4 and 2 carry "abc", "de\r\n" and "f\n", so the
    // body "abcde\r\nf\n" yields two lines. In the first case, hex 1a is 26, which is 24 letters
    // plus CR LF.
    const struct
    {
        const char* name;
        std::vector<std::string> pieces;
        bool closeAfter;
        std::vector<std::string> expected;
    } cases[] = {
        {"chunked with an extension; nothing after the last chunk is needed",
         {kOk + "Transfer-Encoding: chunked\r\n\r\n",
          "1a;name=value\r\nabcdefghijklmnopqrstuvwx\r\n\r\n", "0\r\n"},
         false,
         {"abcdefghijklmnopqrstuvwx"}},
        {"chunked, a line running over three chunks and split CR LF",
         {kOk + "transfer-encoding: Chunked\r\n\r\n", "3\r\nab", "c\r\n4\r\nde\r", "\n\r\n",
          "2\r\nf\n\r\n0\r\n\r\n"},
         false,
         {"abcde", "f"}},
        {"Content-Length without a closing empty line ends with the body",
         {withLength("first=1\r\nsecond=2")},
         false,
         {"first=1", "second=2"}},
        {"Content-Length body in pieces, LF line ends and an empty line inside",
         {kOk + "Content-Length: 9\r\n\r\n", "a\n\nb", "\r\nc\r\n"},
         false,
         {"a", "", "b", "c"}},
        {"a header block larger than one read",
         {kOk + "X-Fill: " + std::string(6000, 'h') + "\r\nContent-Length: 2\r\n\r\nok"},
         false,
         {"ok"}},
        {"no length: the body ends with an empty line",
         {kOk + "\r\nv=1\r\nw=2\r\n\r\n"},
         false,
         {"v=1", "w=2"}},
        {"no length: the body ends when the server closes",
         {kOk + "\r\nv=1\r\nlast"},
         true,
         {"v=1", "last"}},
        {"a body larger than the response buffer", {withLength(big)}, false, {big}},
        {"empty body", {withLength("")}, false, {}},
    };
    // Each case gets a new server that sends the pieces as listed, so CR LF pairs and chunk
    // headers can arrive split.
    for (const auto& c : cases) {
        CScriptedHttpServer server([&](const std::string&, int) {
            return ServerAction{c.pieces, c.closeAfter, !c.closeAfter};
        });
        const Outcome out = fetch(server.port());
        EXPECT_TRUE(out.ok) << c.name << ": " << out.error;
        EXPECT_EQ(out.lines, c.expected) << c.name;
    }
}

// Each of these must fail, within its step time-out, and leave the caller's lines alone.
TEST(HTTPSocketMD5BlockTest, FailsOnBrokenReplies)
{
    // One byte over the body cap, so the declared length alone must trigger the refusal.
    const std::string overBody = std::to_string(httplimits::kMaxBodyBytes + 1);
    // In the CR LF case, a chunk of size 2 is followed by "cd" instead of CR LF. Chunk size
    // 0x200000 (2097152) is expected to be refused as too large.
    const struct
    {
        const char* name;
        std::vector<std::string> pieces;
        bool closeAfter;
        const char* error; // part of the reason
    } cases[] = {
        {"cut off mid-body", {kOk + "Content-Length: 100\r\n\r\nonly some"}, true, "cut off"},
        {"cut off inside a chunk",
         {kOk + "Transfer-Encoding: chunked\r\n\r\n10\r\nabc"},
         true,
         "cut off"},
        {"cut off before the last chunk",
         {kOk + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"},
         true,
         "cut off"},
        {"server stalls before answering", {}, false, "timed out"},
        {"server stalls mid-body", {kOk + "Content-Length: 50\r\n\r\nabc"}, false, "timed out"},
        {"server stalls inside the head", {"HTTP/1.1 200 OK\r\nContent-"}, false, "timed out"},
        {"no length, no empty line, connection held", {kOk + "\r\nv=1\r\n"}, false, "timed out"},
        {"head over the response buffer",
         {kOk + "X-Fill: " + std::string(httplimits::kResponseBufferCap, 'h') + "\r\n\r\n"},
         false,
         "too large"},
        {"declared body over the cap",
         {kOk + "Content-Length: " + overBody + "\r\n\r\n"},
         false,
         "too large"},
        {"chunk over the cap",
         {kOk + "Transfer-Encoding: chunked\r\n\r\n" + "200000\r\n"},
         false,
         "too large"},
        {"bad chunk size", {kOk + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"}, false, "chunk size"},
        {"chunk data not followed by CR LF",
         {kOk + "Transfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n0\r\n\r\n"},
         false,
         "CR LF"},
        {"not HTTP", {"SSH-2.0-x\r\n\r\n"}, false, "status line"},
        {"bad status code", {"HTTP/1.1 2x0 OK\r\n\r\n"}, false, "status code"},
        {"bad Content-Length", {kOk + "Content-Length: -5\r\n\r\n"}, false, "Content-Length"},
        {"server closes without a word", {}, true, "closed"},
    };
    for (const auto& c : cases) {
        CScriptedHttpServer server([&](const std::string&, int) {
            return ServerAction{c.pieces, c.closeAfter, !c.closeAfter};
        });
        CHTTPSocketMD5Block client(0);
        // The 300 ms step keeps the stalling cases short.
        client.SetStepTimeout(300ms);
        // The pre-filled line shows that a failed Request leaves the caller's vector untouched.
        std::vector<std::string> lines{"kept"};
        EXPECT_FALSE(client.Request("127.0.0.1", server.port(), "/x", &lines, "", "", nullptr))
            << c.name;
        EXPECT_EQ(lines, std::vector<std::string>{"kept"}) << c.name;
        // Only a fragment of the reason is matched, so the wording around it can change.
        EXPECT_NE(client.LastError().find(c.error), std::string::npos)
            << c.name << ": " << client.LastError();
    }
}

// Error statuses fail after one request: no retry, no credentials offered.
TEST(HTTPSocketMD5BlockTest, ErrorStatusesFailWithoutRetry)
{
    // Includes a 401 with no challenge and one that offers only Basic. Neither may lead to a
    // second request or to an Authorization header.
    for (const char* status :
         {"HTTP/1.1 404 Not Found\r\n", "HTTP/1.1 301 Moved\r\nLocation: /y\r\n",
          "HTTP/1.1 500 Oops\r\n", "HTTP/1.1 401 Unauthorized\r\n",
          "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"}) {
        CScriptedHttpServer server([&](const std::string&, int) {
            return ServerAction{{std::string(status) + "Content-Length: 0\r\n\r\n"}, false, false};
        });
        const Outcome out = fetch(server.port(), "/x", "user", "secret", 300ms);
        EXPECT_FALSE(out.ok) << status;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << status;
        EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
    }
}

TEST(HTTPSocketMD5BlockTest, RequestText)
{
    CScriptedHttpServer server([](const std::string&, int) {
        return ServerAction{{withLength("x")}, false, false};
    });
    ASSERT_TRUE(fetch(server.port(), "/cgi-bin/a.cgi?x=1&y=%20").ok);
    ASSERT_EQ(server.requests().size(), 1u);
    // The path goes out byte for byte, percent escape included, and Host carries the port.
    EXPECT_EQ(server.requests()[0], "GET /cgi-bin/a.cgi?x=1&y=%20 HTTP/1.1\r\nHost: 127.0.0.1:" +
                                        std::to_string(server.port()) +
                                        "\r\nAccept: */*\r\nConnection: Keep-Alive\r\n\r\n");
}

// Values that would break the request line or a header are refused before any traffic.
TEST(HTTPSocketMD5BlockTest, RefusesUnsafeRequestsWithoutTraffic)
{
    CScriptedHttpServer server([](const std::string&, int) {
        return ServerAction{{withLength("x")}, false, false};
    });
    const struct
    {
        // Each case puts CR LF into the path, host or user, a space into the path, a path without
        // a leading slash, or leaves the host or path empty.
        std::string host, path, user;
    } cases[] = {
        {"127.0.0.1", "/a\r\nX-Injected: 1", ""},
        {"127.0.0.1", "/a b", ""},
        {"127.0.0.1", "noslash", ""},
        {"127.0.0.1", "", ""},
        {"127.0.0.1\r\nX: 1", "/a", ""},
        {"", "/a", ""},
        {"127.0.0.1", "/a", "bob\r\nX-Injected: 1"},
    };
    for (const auto& c : cases) {
        CHTTPSocketMD5Block client(0);
        std::vector<std::string> lines;
        EXPECT_FALSE(client.Request(c.host, server.port(), c.path, &lines, c.user, "p", nullptr));
    }
    CHTTPSocketMD5Block client(0);
    std::vector<std::string> lines;
    // Ports 0 and 70000 lie outside 1 to 65535, and a null output vector is refused too.
    EXPECT_FALSE(client.Request("127.0.0.1", 0, "/a", &lines, "", "", nullptr));
    EXPECT_FALSE(client.Request("127.0.0.1", 70000, "/a", &lines, "", "", nullptr));
    EXPECT_FALSE(client.Request("127.0.0.1", server.port(), "/a", nullptr, "", "", nullptr));
    // Zero connections proves that every refusal happened before connecting.
    EXPECT_EQ(server.connections(), 0);
}

TEST(HTTPSocketMD5BlockTest, ConnectionFailures)
{
    EXPECT_FALSE(fetch(CScriptedHttpServer::closedPort()).ok);
    CHTTPSocketMD5Block client(0);
    std::vector<std::string> lines;
    // The .invalid top-level domain is reserved and never resolves, so the failure must come from
    // name resolution.
    EXPECT_FALSE(client.Request("no-such-host.invalid", 80, "/", &lines, "", "", nullptr));
    EXPECT_NE(client.LastError().find("resolve"), std::string::npos) << client.LastError();
}

TEST(HTTPSocketMD5BlockTest, CancelAndStop)
{
    // The server never answers and holds the connection, so only the flag, Stop or the step
    // time-out can end the request.
    CScriptedHttpServer server([](const std::string&, int) {
        return ServerAction{{}, false, true};
    });

    // Already cancelled: no connection at all.
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(fetch(server.port(), "/x", "", "", 60s, &cancel).ok);
    EXPECT_EQ(server.connections(), 0);

    // Cancelled from another thread while the server stalls; the step time-out is far away, so
    // only the flag can end the wait.
    cancel = false;
    // The flag is set only after the server has the request, so the cancel lands while the client
    // waits for the reply, not before it connects.
    std::thread canceller([&] {
        while (server.requests().empty())
            std::this_thread::sleep_for(5ms);
        cancel = true;
    });
    const Outcome cancelled = fetch(server.port(), "/x", "", "", 60s, &cancel);
    canceller.join();
    EXPECT_FALSE(cancelled.ok);
    EXPECT_NE(cancelled.error.find("cancelled"), std::string::npos) << cancelled.error;

    // Stop from another thread.
    CHTTPSocketMD5Block client(0);
    client.SetStepTimeout(60s);
    // Counting the earlier requests first lets the stopper wait for this request rather than the
    // cancelled one.
    const size_t before = server.requests().size();
    std::thread stopper([&] {
        while (server.requests().size() == before)
            std::this_thread::sleep_for(5ms);
        client.Stop();
    });
    std::vector<std::string> lines;
    EXPECT_FALSE(client.Request("127.0.0.1", server.port(), "/x", &lines, "", "", nullptr));
    stopper.join();

    // The client is usable again after a stop.
    CScriptedHttpServer good([](const std::string&, int) {
        return ServerAction{{withLength("again")}, false, false};
    });
    // The same client, after Stop, must connect to a second server and succeed.
    EXPECT_TRUE(client.Request("127.0.0.1", good.port(), "/x", &lines, "", "", nullptr))
        << client.LastError();
    EXPECT_EQ(lines, std::vector<std::string>{"again"});
}

// A Digest exchange with a scripted server: the 401 body is skipped exactly, the answer goes on
// the same connection and echoes the opaque value; a server that closes after the 401 gets the
// answer on a new connection.
TEST(HTTPSocketMD5BlockTest, AnswersDigestChallengeOnce)
{
    // The challenge offers two qop values and a nonce containing '=' characters, which must be
    // echoed whole inside the quotes.
    const std::string challenge =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"qop-zone\", "
        "nonce=\"abc=def=\", opaque=\"xyz\", qop=\"auth,auth-int\"\r\n";
    // Runs once with the 401 body framed by Content-Length 15, the length of "<html>no</html>", on
    // a kept connection, and once with the server closing after it.
    for (bool closeAfter401 : {false, true}) {
        CScriptedHttpServer server([&](const std::string& head, int) {
            if (head.find("Authorization:") == std::string::npos) {
                if (closeAfter401)
                    return ServerAction{
                        {challenge + "Connection: close\r\n\r\n<html>no</html>"}, true, false};
                return ServerAction{
                    {challenge + "Content-Length: 15\r\n\r\n<html>no</html>"}, false, false};
            }
            return ServerAction{{withLength("granted\r\n")}, false, false};
        });
        const Outcome out = fetch(server.port(), "/ptz.cgi?mode=post", "admin", "pw");
        EXPECT_TRUE(out.ok) << out.error;
        EXPECT_EQ(out.lines, std::vector<std::string>{"granted"});
        const auto requests = server.requests();
        // Exactly two requests are expected, the bare one and the answer; the connection count
        // shows whether the answer reused the socket.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(server.connections(), closeAfter401 ? 2 : 1);
        const std::string& auth = requests[1];
        // The answer must pick qop auth from the offered list and count the nonce's first use as
        // nc=00000001.
        for (const char* part :
             {"username=\"admin\"", "realm=\"qop-zone\"", "nonce=\"abc=def=\"", "opaque=\"xyz\"",
              "qop=\"auth\"", "uri=\"/ptz.cgi?mode=post\"", "nc=00000001"})
            EXPECT_NE(auth.find(part), std::string::npos) << part << " in " << auth;
        // Digest sends a hash, so the plain password must not appear anywhere in the request head.
        EXPECT_EQ(auth.find("pw"), std::string::npos) << "password sent";
    }

    // A second 401 is a refused login, not another round.
    CScriptedHttpServer refusing([&](const std::string&, int) {
        return ServerAction{{challenge + "Content-Length: 0\r\n\r\n"}, false, false};
    });
    const Outcome refused = fetch(refusing.port(), "/x", "admin", "wrong");
    EXPECT_FALSE(refused.ok);
    // Two requests mean the client answered the first 401 and gave up at the second.
    EXPECT_EQ(refusing.requests().size(), 2u);
}
