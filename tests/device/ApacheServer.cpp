/*
 * Starts a private Apache httpd for device tests. start() writes a configuration, an
 * htdigest-style password file and the pages into a temporary folder, then launches apache2 in the
 * foreground and polls its loopback port until it accepts a connection. It returns an empty string
 * on success and otherwise a reason the caller can skip on. A TLS side with Basic login, and a
 * digest-protected CGI folder, are appended to the same configuration when their modules are
 * present. log, logged and countLogged read the access log so tests can count requests per path;
 * the destructor stops the process.
 */
#include "ApacheServer.h"

#include "ScriptedHttpServer.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

namespace zux2test {

namespace {

// All modules are both checked for and loaded from this single folder.
const char kModules[] = "/usr/lib/apache2/modules";

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // True only when the file opens and every byte is written.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

bool haveModule(const char* name)
{
    return QFile::exists(QString(kModules) + "/" + name);
}

} // namespace

CApacheServer::CApacheServer(const Options& options) : m_options(options) {}

CApacheServer::~CApacheServer()
{
    // Asks for a clean stop first, kills only after 10 s, then waits briefly so the process is
    // reaped.
    if (m_process.state() == QProcess::Running) {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QString CApacheServer::start()
{
    // Prefers apache2 found on the search path, otherwise falls back to the fixed sbin location.
    const QString binary = haveProgram("apache2") ? "apache2" : "/usr/sbin/apache2";
    if (!QFile::exists(binary) && !haveProgram("apache2"))
        return "apache2 is not installed";
    if (!haveModule("mod_auth_digest.so"))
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
    const QByteArray user = m_options.user.toUtf8();
    const QByteArray realm = m_options.realm.toUtf8();
    // The digest file line is user:realm:MD5(user:realm:password) in hex, so changing the realm or
    // user also changes this hash.
    const QByteArray ha1 =
        QCryptographicHash::hash(user + ":" + realm + ":" + m_options.password.toUtf8(),
                                 QCryptographicHash::Md5)
            .toHex();
    m_port = CScriptedHttpServer::closedPort();
    // Listens on loopback only. The access log format writes the user, the request line and the
    // status, which lets logged() find a path between spaces. Only htdocs/secret needs digest
    // login; open.txt is served without it.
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
                           "LogFormat \"%u %r %>s\" plain\n"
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
                       .arg(m_options.realm);
    // tlsConfig returns an empty string when TLS is not available, so nothing is added and no TLS
    // port is set.
    conf += tlsConfig(root);
    if (!m_options.cgiFolder.isEmpty()) {
        const QString cgi = cgiConfig(root);
        // Unlike TLS, a CGI folder was asked for, so failing to set it up stops the start.
        if (cgi.isEmpty())
            return "mod_cgid or mod_alias is not installed, or the CGI folder cannot be copied";
        conf += cgi;
    }
    // httpd refuses to serve requests as root, so when run as root the worker user and group are
    // named here.
    if (getuid() == 0)
        conf += "User daemon\nGroup daemon\n";
    // The digest file holds a single entry, for the configured user in the configured realm.
    if (!writeFile(root + "/httpd.conf", conf.toUtf8()) ||
        !writeFile(root + "/digest.pw", user + ":" + realm + ":" + ha1 + "\n") ||
        !writeFile(root + "/htdocs/secret/page.txt", m_options.securePage) ||
        !writeFile(root + "/htdocs/open.txt", "open\n"))
        return "cannot write the server files";

    // Merging the output channels lets the failure message below include everything the server
    // printed.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // -DFOREGROUND keeps httpd as this QProcess's own child, so its state can be watched and it
    // can be terminated.
    m_process.start(binary, {"-f", root + "/httpd.conf", "-DFOREGROUND"});
    if (!m_process.waitForStarted(5000))
        return "apache2 does not start";
    // Stops early if the process has exited, since the port will then never open.
    for (int i = 0; i < 100; ++i) { // up to 5 s for the port to open
        QTcpSocket probe;
        probe.connectToHost("127.0.0.1", quint16(m_port));
        if (probe.waitForConnected(50))
            return QString();
        if (m_process.state() != QProcess::Running)
            break;
        QThread::msleep(50);
    }
    // The reason combines the server's console output with its error log.
    return "apache2 did not come up: " + QString::fromUtf8(m_process.readAll()) + log("error");
}

QString CApacheServer::log(const char* name) const
{
    // A missing or unreadable log gives an empty string rather than an error.
    QFile file(m_dir.path() + "/logs/" + name + ".log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList CApacheServer::logged(const QString& path) const
{
    QStringList lines;
    // The spaces around the path matter: " /open.txt " does not match a line for "/open.txt?qt=6",
    // so paths that differ only by query are counted apart.
    for (const QString& line : log("access").split('\n'))
        if (line.contains(" " + path + " "))
            lines << line;
    return lines;
}

// Polls up to 40 times at 50 ms (about 2 s), because the access log line can appear after the
// client already has its answer. Polling stops once the count reaches expected, and a larger count
// is returned as it is, so extra requests still show up.
int CApacheServer::countLogged(const QString& path, int expected) const
{
    int count = 0;
    for (int i = 0; i < 40 && (count = int(logged(path).size())) < expected; ++i)
        QThread::msleep(50);
    return count;
}

// Returns an empty string on any failure. Otherwise it loads the CGI and alias modules and maps
// any "/name.cgi" made of letters and underscores to answer.cgi, with the same digest login as the
// secret folder.
QString CApacheServer::cgiConfig(const QString& root)
{
    if (!haveModule("mod_cgid.so") || !haveModule("mod_alias.so"))
        return QString();
    const QDir from(m_options.cgiFolder);
    const QString to = root + "/cgi-bin";
    if (!from.exists() || !QDir(root).mkpath("cgi-bin"))
        return QString();
    for (const QString& name : from.entryList(QDir::Files)) {
        const QString target = to + "/" + name;
        if (!QFile::copy(from.filePath(name), target))
            return QString();
        // Every copied script is set readable and executable by everyone, so the server can run it
        // whichever user its workers use.
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                          QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                          QFileDevice::ExeOther);
    }
    return QString("LoadModule cgid_module %2/mod_cgid.so\n"
                   "LoadModule alias_module %2/mod_alias.so\n"
                   "ScriptSock \"%1/cgid.sock\"\n"
                   "ScriptAliasMatch \"^/([A-Za-z_]+\\.cgi)$\" \"%1/cgi-bin/answer.cgi\"\n"
                   "<Directory \"%1/cgi-bin\">\n"
                   "  AuthType Digest\n"
                   "  AuthName \"%3\"\n"
                   "  AuthDigestProvider file\n"
                   "  AuthUserFile \"%1/digest.pw\"\n"
                   "  Require valid-user\n"
                   "</Directory>\n")
        .arg(root)
        .arg(kModules)
        .arg(m_options.realm);
}

// A TLS side with a fresh self-signed certificate and a page behind Basic login, when mod_ssl
// and openssl are there; otherwise nothing.
QString CApacheServer::tlsConfig(const QString& root)
{
    // Needs mod_ssl, mod_auth_basic, the openssl program and TLS support in Qt; if any is missing,
    // no TLS side is configured.
    if (!haveModule("mod_ssl.so") || !haveModule("mod_auth_basic.so") || !haveProgram("openssl") ||
        !QSslSocket::supportsSsl())
        return QString();
    QByteArray out;
    if (runProgram("openssl",
                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-keyout",
                    root + "/key.pem", "-out", root + "/cert.pem", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"},
                   &out) != 0)
        return QString();
    // The Basic password file uses the {SHA} form: the base64 of the SHA-1 of the password.
    const QByteArray sha1 =
        QCryptographicHash::hash(m_options.password.toUtf8(), QCryptographicHash::Sha1).toBase64();
    QDir(root).mkpath("htdocs/basic");
    if (!writeFile(root + "/basic.pw", m_options.user.toUtf8() + ":{SHA}" + sha1 + "\n") ||
        !writeFile(root + "/htdocs/basic/page.txt", m_options.securePage))
        return QString();
    // Other-read is added to the key so the server can read it even if openssl made it readable by
    // its owner only.
    QFile::setPermissions(root + "/key.pem",
                          QFile::permissions(root + "/key.pem") | QFileDevice::ReadOther);
    m_tlsPort = CScriptedHttpServer::closedPort();
    // The TLS virtual host gets its own port. The digest rule on the secret folder still applies
    // there, so both login kinds are reachable over TLS.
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

} // namespace zux2test
