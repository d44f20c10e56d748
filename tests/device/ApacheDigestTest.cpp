// Both HTTP clients against a real Apache httpd with mod_auth_digest, started on 127.0.0.1 for
// this test with its own configuration in a temporary folder.
#include "device/HTTPSocketMD5Block.h"
#include "device/HTTPSource.h"

#include "ScriptedHttpServer.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const char kModules[] = "/usr/lib/apache2/modules";
const char kRealm[] = "qop-zone, A=1"; // mentions qop and holds "," and "="
const char kUser[] = "operator";
const char kPassword[] = "p@ss \"word\"";
const char kPage[] = "first line\r\nsecond=2\r\n";

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

class CApache
{
public:
    // Empty when the server runs; otherwise why it could not be started.
    QString start()
    {
        const QString binary = zux2test::haveProgram("apache2") ? "apache2" : "/usr/sbin/apache2";
        if (!QFile::exists(binary) && !zux2test::haveProgram("apache2"))
            return "apache2 is not installed";
        if (!QFile::exists(QString(kModules) + "/mod_auth_digest.so"))
            return "mod_auth_digest is not installed";
        if (!m_dir.isValid())
            return "no temporary folder";
        const QString root = m_dir.path();
        // The server's worker user must be able to read the pages.
        QFile::setPermissions(root, QFile::permissions(root) | QFileDevice::ReadOther |
                                        QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                        QFileDevice::ExeGroup);
        QDir(root).mkpath("htdocs/secret");
        QDir(root).mkpath("logs");
        const QByteArray ha1 =
            QCryptographicHash::hash(QByteArray(kUser) + ":" + kRealm + ":" + kPassword,
                                     QCryptographicHash::Md5)
                .toHex();
        m_port = zux2test::CScriptedHttpServer::closedPort();
        const QString tls = tlsConfig(root);
        QString conf = QString("ServerRoot \"%1\"\n"
                               "DefaultRuntimeDir \"%1\"\n"
                               "PidFile \"%1/httpd.pid\"\n"
                               "ErrorLog \"%1/logs/error.log\"\n"
                               "LogLevel info\n"
                               "Listen 127.0.0.1:%2\n"
                               "ServerName 127.0.0.1\n"
                               "LoadModule mpm_event_module %3/mod_mpm_event.so\n"
                               "LoadModule authz_core_module %3/mod_authz_core.so\n"
                               "LoadModule authn_core_module %3/mod_authn_core.so\n"
                               "LoadModule authn_file_module %3/mod_authn_file.so\n"
                               "LoadModule authz_user_module %3/mod_authz_user.so\n"
                               "LoadModule auth_digest_module %3/mod_auth_digest.so\n"
                               "LogFormat \"%r %>s\" plain\n"
                               "CustomLog \"%1/logs/access.log\" plain\n"
                               "DocumentRoot \"%1/htdocs\"\n"
                               "<Directory \"%1/htdocs/secret\">\n"
                               "  AuthType Digest\n"
                               "  AuthName \"%4\"\n"
                               "  AuthDigestProvider file\n"
                               "  AuthUserFile \"%1/digest.pw\"\n"
                               "  Require valid-user\n"
                               "</Directory>\n")
                           .arg(root)
                           .arg(m_port)
                           .arg(kModules)
                           .arg(kRealm);
        conf += tls;
        if (getuid() == 0)
            conf += "User daemon\nGroup daemon\n";
        if (!writeFile(root + "/httpd.conf", conf.toUtf8()) ||
            !writeFile(root + "/digest.pw", QByteArray(kUser) + ":" + kRealm + ":" + ha1 + "\n") ||
            !writeFile(root + "/htdocs/secret/page.txt", kPage) ||
            !writeFile(root + "/htdocs/open.txt", "open\n"))
            return "cannot write the server files";

        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(binary, {"-f", root + "/httpd.conf", "-DFOREGROUND"});
        if (!m_process.waitForStarted(5000))
            return "apache2 does not start";
        for (int i = 0; i < 100; ++i) { // up to 5 s for the port to open
            QTcpSocket probe;
            probe.connectToHost("127.0.0.1", quint16(m_port));
            if (probe.waitForConnected(50))
                return QString();
            if (m_process.state() != QProcess::Running)
                break;
            QThread::msleep(50);
        }
        return "apache2 did not come up: " + QString::fromUtf8(m_process.readAll()) + log("error");
    }

    ~CApache()
    {
        if (m_process.state() == QProcess::Running) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; } // 0 when the server has no TLS side
    QString certificate() const { return m_dir.path() + "/cert.pem"; }

    QString log(const char* name) const
    {
        QFile file(m_dir.path() + "/logs/" + name + ".log");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Requests the server logged for a path, in order: "GET <path> HTTP/1.1 <status>".
    QStringList logged(const QString& path) const
    {
        QStringList lines;
        for (const QString& line : log("access").split('\n'))
            if (line.contains(" " + path + " "))
                lines << line;
        return lines;
    }

    // The server logs a request after it has answered it: give the log a moment to catch up.
    int countLogged(const QString& path, int expected) const
    {
        int count = 0;
        for (int i = 0; i < 40 && (count = int(logged(path).size())) < expected; ++i)
            QThread::msleep(50);
        return count;
    }

private:
    // A TLS side with a fresh self-signed certificate and a page behind Basic login, when
    // mod_ssl and openssl are there; otherwise nothing.
    QString tlsConfig(const QString& root)
    {
        if (!QFile::exists(QString(kModules) + "/mod_ssl.so") ||
            !QFile::exists(QString(kModules) + "/mod_auth_basic.so") ||
            !zux2test::haveProgram("openssl") || !QSslSocket::supportsSsl())
            return QString();
        QByteArray out;
        if (zux2test::runProgram("openssl",
                                 {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                                  "-keyout", root + "/key.pem", "-out", root + "/cert.pem", "-subj",
                                  "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                                 &out) != 0)
            return QString();
        const QByteArray sha1 =
            QCryptographicHash::hash(kPassword, QCryptographicHash::Sha1).toBase64();
        QDir(root).mkpath("htdocs/basic");
        if (!writeFile(root + "/basic.pw", QByteArray(kUser) + ":{SHA}" + sha1 + "\n") ||
            !writeFile(root + "/htdocs/basic/page.txt", kPage))
            return QString();
        QFile::setPermissions(root + "/key.pem",
                              QFile::permissions(root + "/key.pem") | QFileDevice::ReadOther);
        m_tlsPort = zux2test::CScriptedHttpServer::closedPort();
        return QString("LoadModule ssl_module %2/mod_ssl.so\n"
                       "LoadModule auth_basic_module %2/mod_auth_basic.so\n"
                       "Listen 127.0.0.1:%3\n"
                       "<VirtualHost 127.0.0.1:%3>\n"
                       "  SSLEngine on\n"
                       "  SSLCertificateFile \"%1/cert.pem\"\n"
                       "  SSLCertificateKeyFile \"%1/key.pem\"\n"
                       "</VirtualHost>\n"
                       "<Directory \"%1/htdocs/basic\">\n"
                       "  AuthType Basic\n"
                       "  AuthName \"basic\"\n"
                       "  AuthBasicProvider file\n"
                       "  AuthUserFile \"%1/basic.pw\"\n"
                       "  Require valid-user\n"
                       "</Directory>\n")
            .arg(root)
            .arg(kModules)
            .arg(m_tlsPort);
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    int m_tlsPort = 0;
};

struct QtOutcome
{
    int calls = 0;
    HTTPERRORCODE code = HTTP_FAILURE;
    std::vector<std::string> lines;
};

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
            loop.quit();
        },
        user, password));
    guard.start(30000);
    loop.exec();
    return out;
}

class ApacheDigestTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_apache = new CApache;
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
    static CApache* s_apache;
    static QString s_reason;
};

CApache* ApacheDigestTest::s_apache = nullptr;
QString ApacheDigestTest::s_reason;

} // namespace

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
        CHTTPSocketMD5Block client(0);
        std::vector<std::string> lines;
        EXPECT_EQ(client.Request("127.0.0.1", s_apache->port(), c.path, &lines, kUser, c.password,
                                 nullptr),
                  c.ok)
            << c.path << ": " << client.LastError();
        EXPECT_EQ(lines, c.lines) << c.path;
        EXPECT_EQ(s_apache->countLogged(c.path, c.requests), c.requests)
            << c.path << "\n"
            << s_apache->log("access").toStdString();
    }
    EXPECT_FALSE(s_apache->log("error").contains("unknown algorithm"));
}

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
        EXPECT_EQ(out.calls, 1) << c.path;
        EXPECT_EQ(out.code, c.code) << c.path;
        if (c.code == HTTP_FAILURE) {
            EXPECT_TRUE(out.lines.empty()) << c.path;
        } else {
            ASSERT_GE(out.lines.size(), c.body.size()) << c.path;
            EXPECT_EQ(std::vector<std::string>(out.lines.end() - c.body.size(), out.lines.end()),
                      c.body)
                << c.path;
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
    EXPECT_EQ(plain.code, HTTP_FAILURE);
    EXPECT_EQ(s_apache->countLogged("/basic/page.txt?plain=1", 1), 1);

    if (s_apache->tlsPort() == 0)
        GTEST_SKIP() << "no TLS side (mod_ssl, openssl or Qt TLS support missing)";
    const std::string https = "https://127.0.0.1";

    // The self-signed certificate is not trusted yet: the request fails, nothing is ignored.
    const QtOutcome untrusted = fetchQt(2, s_apache->tlsPort(), "/open.txt?tls=0", "", "", https);
    EXPECT_EQ(untrusted.calls, 1);
    EXPECT_EQ(untrusted.code, HTTP_FAILURE);

    const QSslConfiguration saved = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = saved;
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
        const QtOutcome out = fetchQt(2, s_apache->tlsPort(), c.path, kUser, c.password, https);
        EXPECT_EQ(out.code, c.code) << c.path;
        if (c.code == HTTP_SUCCESS) {
            ASSERT_GE(out.lines.size(), 2u);
            EXPECT_EQ(out.lines.back(), "second=2") << c.path;
        }
        EXPECT_EQ(s_apache->countLogged(c.path, c.requests), c.requests) << c.path;
    }
    QSslConfiguration::setDefaultConfiguration(saved);
}
