// Both HTTP clients against a real Apache httpd with mod_auth_digest, started on 127.0.0.1 for
// this test with its own configuration in a temporary folder.
#include "device/HTTPSocketMD5Block.h"
#include "device/HTTPSource.h"

#include "ApacheServer.h"

#include <QEventLoop>
#include <QSslConfiguration>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const char kRealm[] = "qop-zone, A=1"; // mentions qop and holds "," and "="
const char kUser[] = "operator";
// The password holds '@', a space and double quotes, so the client must carry it through hashing
// or encoding unchanged.
const char kPassword[] = "p@ss \"word\"";
// The page ends its lines with CRLF and contains '=', so the expected lines show the client
// splitting on line ends without keeping the CR.
const char kPage[] = "first line\r\nsecond=2\r\n";

// Collects what the callback reported. calls shows whether it came zero, one or more times.
// headerLines stays -1 when no callback arrives.
struct QtOutcome
{
    int calls = 0;
    HTTPERRORCODE code = HTTP_FAILURE;
    std::vector<std::string> lines;
    int headerLines = -1; // header values leading lines
};

// Runs one HTTPSource request and spins a local event loop until the callback quits it or a 30 s
// guard fires. On a timeout, calls stays 0 and code stays HTTP_FAILURE.
QtOutcome fetchQt(int mode, int port, const std::string& path, const std::string& user,
                  const std::string& password, const std::string& host = "127.0.0.1")
{
    QtOutcome out;
    HTTPSource source(mode);
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    EXPECT_TRUE(source.Request(
        host, port, path,
        [&](std::vector<std::string>* lines, HTTPERRORCODE code) {
            ++out.calls;
            out.code = code;
            out.lines = *lines;
            // The header line count is read inside the callback, while source is still alive and
            // holds this response.
            out.headerLines = source.HeaderLineCount();
            loop.quit();
        },
        user, password));
    // The guard bounds the wait, so a callback that never comes fails the test instead of hanging
    // it.
    guard.start(30000);
    loop.exec();
    return out;
}

class ApacheDigestTest : public ::testing::Test
{
protected:
    // A single server serves the whole suite. A non-empty start reason is kept so that every test
    // skips rather than fails on a machine without Apache.
    static void SetUpTestSuite()
    {
        s_apache = new zux2test::CApacheServer({kRealm, kUser, kPassword, kPage, QString()});
        s_reason = s_apache->start();
    }
    static void TearDownTestSuite()
    {
        delete s_apache;
        s_apache = nullptr;
    }
    void SetUp() override
    {
        if (!s_reason.isEmpty())
            GTEST_SKIP() << s_reason.toStdString();
    }
    static zux2test::CApacheServer* s_apache;
    static QString s_reason;
};

zux2test::CApacheServer* ApacheDigestTest::s_apache = nullptr;
QString ApacheDigestTest::s_reason;

} // namespace

// The requests column reads 2 when the server first challenges and then gets the logged-in retry,
// and 1 when no login happens. A path that is missing only after login still shows both requests.
TEST_F(ApacheDigestTest, BlockingClient)
{
    const struct
    {
        const char* path;
        const char* password;
        bool ok;
        std::vector<std::string> lines;
        int requests; // what the server logged for this path
    } cases[] = {
        {"/secret/page.txt", kPassword, true, {"first line", "second=2"}, 2},
        {"/secret/page.txt?channel=1&cmd=a%20b", kPassword, true, {"first line", "second=2"}, 2},
        {"/secret/page.txt?wrong=1", "not the password", false, {}, 2},
        {"/secret/missing.txt", kPassword, false, {}, 2}, // 401, then 404 after the login
        {"/open.txt", "", true, {"open"}, 1},
        {"/missing.txt", kPassword, false, {}, 1}, // 404 at once: no retry
    };
    for (const auto& c : cases) {
        // A fresh client per case means no login state carries over from one path to the next.
        CHTTPSocketMD5Block client(0);
        std::vector<std::string> lines;
        EXPECT_EQ(client.Request("127.0.0.1", s_apache->port(), c.path, &lines, kUser, c.password,
                                 nullptr),
                  c.ok)
            << c.path << ": " << client.LastError();
        EXPECT_EQ(lines, c.lines) << c.path;
        // countLogged waits for the log to catch up, so a request that was never made shows up as
        // a lower count.
        EXPECT_EQ(s_apache->countLogged(c.path, c.requests), c.requests)
            << c.path << "\n"
            << s_apache->log("access").toStdString();
    }
    // The server's error log must not reject the algorithm named in the client's login header.
    EXPECT_FALSE(s_apache->log("error").contains("unknown algorithm"));
}

// Each case uses its own query string, so its lines in the access log can be counted apart from
// the others.
TEST_F(ApacheDigestTest, QtClient)
{
    const struct
    {
        int mode;
        const char* path;
        const char* password;
        HTTPERRORCODE code;
        std::vector<std::string> body; // the last lines, after the header values
    } cases[] = {
        {2, "/secret/page.txt?qt=1", kPassword, HTTP_SUCCESS, {"first line", "second=2"}},
        {2, "/secret/page.txt?qt=2", "wrong", HTTP_FAILURE, {}},
        {1, "/secret/page.txt?qt=3", kPassword, HTTP_FAILURE, {}}, // mode 1 never logs in
        {2, "/secret/none.txt?qt=4", kPassword, HTTP_FAILURE, {}},
        {1, "/missing.txt?qt=5", "", HTTP_FAILURE, {}},
        {1, "/open.txt?qt=6", "", HTTP_SUCCESS, {"open"}},
    };
    for (const auto& c : cases) {
        const QtOutcome out = fetchQt(c.mode, s_apache->port(), c.path, kUser, c.password);
        // Exactly one callback per request, whether it succeeds or fails.
        EXPECT_EQ(out.calls, 1) << c.path;
        EXPECT_EQ(out.code, c.code) << c.path;
        if (c.code == HTTP_FAILURE) {
            EXPECT_TRUE(out.lines.empty()) << c.path;
        } else {
            // Only the tail of the lines is compared, because the header values come before the
            // body.
            ASSERT_GE(out.lines.size(), c.body.size()) << c.path;
            EXPECT_EQ(std::vector<std::string>(out.lines.end() - c.body.size(), out.lines.end()),
                      c.body)
                << c.path;
            // The server sends header fields; the client tells where its body begins.
            EXPECT_GT(out.headerLines, 0) << c.path;
            // The body must be exactly the lines after the header count, with nothing extra.
            EXPECT_EQ(out.lines.size() - size_t(out.headerLines), c.body.size()) << c.path;
        }
    }
    // No more than one login attempt per request.
    EXPECT_EQ(s_apache->countLogged("/secret/page.txt?qt=2", 2), 2);
}

// Basic login goes out only over TLS, and only to a server whose certificate is trusted.
TEST_F(ApacheDigestTest, QtClientBasicLogin)
{
    // Over plain HTTP the Basic page is never answered with the password.
    const QtOutcome plain =
        fetchQt(2, s_apache->port(), "/basic/page.txt?plain=1", kUser, kPassword);
    // A single logged request for this page shows that no second request carrying the password
    // followed the Basic challenge.
    EXPECT_EQ(plain.code, HTTP_FAILURE);
    EXPECT_EQ(s_apache->countLogged("/basic/page.txt?plain=1", 1), 1);

    // The plain-HTTP check above runs before this skip, so it holds even on machines without a TLS
    // side.
    if (s_apache->tlsPort() == 0)
        GTEST_SKIP() << "no TLS side (mod_ssl, openssl or Qt TLS support missing)";
    // The scheme is passed as part of the host argument to make the client use TLS.
    const std::string https = "https://127.0.0.1";

    // The self-signed certificate is not trusted yet: the request fails, nothing is ignored.
    const QtOutcome untrusted = fetchQt(2, s_apache->tlsPort(), "/open.txt?tls=0", "", "", https);
    // One callback with a failure shows the certificate error ended the request rather than being
    // passed over.
    EXPECT_EQ(untrusted.calls, 1);
    EXPECT_EQ(untrusted.code, HTTP_FAILURE);

    // The process-wide default is saved so it can be put back, since later requests in the same
    // process would otherwise trust this certificate too.
    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
    // setCaCertificates replaces the list, so only the server's own self-signed certificate is
    // trusted here.
    trusting.setCaCertificates(QSslCertificate::fromPath(s_apache->certificate()));
    QSslConfiguration::setDefaultConfiguration(trusting);

    const struct
    {
        const char* path;
        const char* password;
        HTTPERRORCODE code;
        int requests;
    } cases[] = {
        {"/basic/page.txt?tls=1", kPassword, HTTP_SUCCESS, 2},
        {"/basic/page.txt?tls=2", "wrong", HTTP_FAILURE, 2}, // one answer, no loop
        {"/secret/page.txt?tls=3", kPassword, HTTP_SUCCESS, 2},
    };
    for (const auto& c : cases) {
        // The same https host is used for Basic pages and the digest page, so both login kinds are
        // checked over TLS.
        const QtOutcome out = fetchQt(2, s_apache->tlsPort(), c.path, kUser, c.password, https);
        EXPECT_EQ(out.code, c.code) << c.path;
        if (c.code == HTTP_SUCCESS) {
            ASSERT_GE(out.lines.size(), 2u);
            EXPECT_EQ(out.lines.back(), "second=2") << c.path;
        }
        EXPECT_EQ(s_apache->countLogged(c.path, c.requests), c.requests) << c.path;
    }
    // Puts back the default TLS configuration that was saved before the trusted certificate was
    // installed.
    QSslConfiguration::setDefaultConfiguration(saved);
}
