#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace zux2test {

// A real Apache httpd on 127.0.0.1 for one test program, with its own configuration in a
// temporary folder: "/secret/" behind mod_auth_digest, "/open.txt" without login and, when
// mod_ssl and openssl are there, a TLS side with "/basic/" behind Basic login. With a CGI folder
// every "/<name>.cgi" runs its script "answer.cgi" (next to its fixture files) through mod_cgid,
// behind the same Digest login. The access log gives "<user> <request line> <status>", the user
// "-" when none logged in.
class CApacheServer
{
public:
    struct Options
    {
        QString realm;
        QString user;
        QString password;
        QByteArray securePage; // the body of "/secret/page.txt"
        QString cgiFolder;     // copied whole; empty: no CGI
    };

    explicit CApacheServer(const Options& options);
    ~CApacheServer();
    CApacheServer(const CApacheServer&) = delete;
    CApacheServer& operator=(const CApacheServer&) = delete;

    // Empty when the server runs; otherwise why it could not be started (a reason to skip).
    QString start();

    int port() const { return m_port; }
    int tlsPort() const { return m_tlsPort; } // 0 when the server has no TLS side
    QString certificate() const { return m_dir.path() + "/cert.pem"; }

    // The text of logs/<name>.log.
    QString log(const char* name) const;
    // Lines of the access log that hold " <path> " (the path as requested, query included).
    QStringList logged(const QString& path) const;
    // The server logs a request after it has answered it: waits a while for the log to hold
    // expected lines of the path; the number it holds.
    int countLogged(const QString& path, int expected) const;

private:
    QString tlsConfig(const QString& root);
    QString cgiConfig(const QString& root);

    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    int m_tlsPort = 0;
};

} // namespace zux2test
