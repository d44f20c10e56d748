/*
 * Builds a throwaway certificate set with the openssl command-line tool, and runs a Python SMTP
 * server as a simulator process whose JSON log the tests read back. CTestPki::make writes two CAs
 * and three leaf certificates into a temporary folder that m_dir owns, so the stored paths last
 * only as long as the CTestPki. trust() adds the test CA to Qt's default SSL configuration and is
 * only useful after make succeeded. CSmtpServer::start hands the server a scenario naming the
 * mode, the certificate files, the account and the refusal style. The accessors filter the
 * server's log lines by key.
 */
#include "monitoring/SmtpTestServer.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace smtptest {

namespace {

// Each "@" in an argument becomes the folder plus a slash, so "@server.key" turns into
// "<dir>/server.key". Only exit status 0 counts as success. On failure, a non-null error gets the
// whole command line and the program's output, decoded with the local 8-bit encoding.
bool openssl(const QStringList& args, const QString& dir, QString* error)
{
    QByteArray out;
    QStringList full = args;
    for (QString& a : full)
        a.replace(QLatin1String("@"), dir + QLatin1Char('/'));
    if (zux2test::runProgram(QStringLiteral("openssl"), full, &out) == 0)
        return true;
    if (error)
        *error = "openssl " + full.join(' ') + ": " + QString::fromLocal8Bit(out);
    return false;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // True only when the file opens and every byte is written; a short write counts as failure.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Each req call generates a fresh unencrypted (-nodes) P-256 key along with its request.
const QStringList kEcKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

bool makeCa(const QString& name, const QString& dir, QString* error)
{
    // Self-signed CA valid for 3 days: writes name.key and name.pem, with critical CA constraints
    // and key usage limited to signing certificates and CRLs.
    return openssl(QStringList{"req", "-x509"} + kEcKey +
                       QStringList{"-keyout", "@" + name + ".key", "-out", "@" + name + ".pem",
                                   "-days", "3", "-subj", "/CN=" + name, "-addext",
                                   "basicConstraints=critical,CA:TRUE", "-addext",
                                   "keyUsage=critical,keyCertSign,cRLSign"},
                   dir, error);
}

bool makeLeaf(const QString& name, const QString& ca, const QString& host, const QString& altNames,
              const QString& dir, QString* error)
{
    // The extension file holds the SAN and server-only usage that x509 -req applies through
    // -extfile. It already has a full path, so it needs no "@".
    const QString ext = dir + "/" + name + ".ext";
    if (!writeFile(ext, ("subjectAltName=" + altNames +
                         "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                            .toUtf8()))
        return false;
    // Runs in order, stopping at the first failure: req -new makes the key and a CSR with CN=host,
    // then x509 -req signs it with the CA's key. -CAcreateserial creates the CA's serial file on
    // first use.
    return openssl(QStringList{"req", "-new"} + kEcKey +
                       QStringList{"-keyout", "@" + name + ".key", "-out", "@" + name + ".csr",
                                   "-subj", "/CN=" + host},
                   dir, error) &&
           openssl({"x509", "-req", "-in", "@" + name + ".csr", "-CA", "@" + ca + ".pem", "-CAkey",
                    "@" + ca + ".key", "-CAcreateserial", "-out", "@" + name + ".pem", "-days", "3",
                    "-extfile", ext},
                   dir, error);
}

// The password as an echoing server repeats it: plain, in Base64 (the AUTH LOGIN answer) and
// inside the Base64 AUTH PLAIN blob.
QStringList passwordForms()
{
    const QByteArray password(CSmtpServer::kPassword);
    // AUTH PLAIN sends NUL, user, NUL, password as one blob, so its Base64 differs from the Base64
    // of the password alone.
    const QByteArray blob = QByteArray(1, '\0') + CSmtpServer::kUser + '\0' + password;
    return {QString::fromUtf8(password), QString::fromLatin1(password.toBase64()),
            QString::fromLatin1(blob.toBase64())};
}

} // namespace

// The CTestPki is allocated even when make fails, so the caller owns *pki in both cases. Trust is
// added only on success, so a failed set-up leaves the default configuration unchanged.
bool makeTrustedPki(CTestPki** pki, QString* error)
{
    *pki = new CTestPki;
    const bool ok = (*pki)->make(error);
    if (ok)
        (*pki)->trust();
    return ok;
}

bool CTestPki::make(QString* error)
{
    // Each call makes a new folder, and replacing m_dir removes the previous one. The paths are
    // set only after all five certificates succeed.
    m_dir = std::make_unique<QTemporaryDir>();
    const QString dir = m_dir->path();
    // Both CAs come first because each leaf is signed with its CA's key. The || chain stops at the
    // first failure, leaving that step's reason in error.
    if (!makeCa("testca", dir, error) || !makeCa("rogueca", dir, error) ||
        !makeLeaf("server", "testca", "127.0.0.1", "IP:127.0.0.1", dir, error) ||
        !makeLeaf("otherhost", "testca", "mail.invalid", "DNS:mail.invalid", dir, error) ||
        !makeLeaf("rogue", "rogueca", "127.0.0.1", "IP:127.0.0.1", dir, error))
        return false;
    caFile = dir + "/testca.pem";
    serverCert = dir + "/server.pem";
    serverKey = dir + "/server.key";
    otherHostCert = dir + "/otherhost.pem";
    otherHostKey = dir + "/otherhost.key";
    rogueCert = dir + "/rogue.pem";
    rogueKey = dir + "/rogue.key";
    return true;
}

void CTestPki::trust() const
{
    // Copies the process-wide default configuration, appends the test CA to its CA list and stores
    // it back. A second call appends the CA again.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> cas = configuration.caCertificates();
    cas += QSslCertificate::fromPath(caFile);
    configuration.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

bool CSmtpServer::start(const QString& mode, const QString& cert, const QString& key,
                        Refusal refusal)
{
    m_process.setInterpreter(QStringLiteral(ZUX2_SYSTEM_PYTHON));
    QJsonObject scenario{{"mode", mode},
                         {"cert", cert},
                         {"key", key},
                         {"user", kUser},
                         {"password", kPassword},
                         {"echo_refusal", refusal == Refusal::EchoesTheAccount}};
    // echo_refusal is true only for Refusal::EchoesTheAccount; the interpreter is set before start
    // so the script runs under it.
    return m_process.start(zux2test::sourcePath("tests/sim/smtp/smtp_server.py"), scenario);
}

std::string CSmtpServer::passwordFormsIn(const QString& text)
{
    QStringList out;
    // Forms are checked in the fixed order plain, Base64, blob, and the result follows that order,
    // not their order in the text. A text holding only the Base64 password yields just that one
    // form.
    for (const QString& form : passwordForms())
        if (text.contains(form))
            out << form;
    return out.join(' ').toStdString();
}

std::string CSmtpServer::allPasswordForms()
{
    return passwordForms().join(' ').toStdString();
}

QStringList CSmtpServer::commands() const
{
    QStringList out;
    // Each accessor fetches the whole log again and skips lines without its key.
    for (const QJsonObject& line : log())
        if (line.contains("command"))
            out << line.value("command").toString();
    return out;
}

QStringList CSmtpServer::mails() const
{
    QStringList out;
    for (const QJsonObject& line : log())
        if (line.contains("mail"))
            out << line.value("mail").toObject().value("data").toString();
    return out;
}

QStringList CSmtpServer::logins() const
{
    QStringList out;
    for (const QJsonObject& line : log())
        if (line.contains("auth"))
            out << line.value("auth").toString();
    return out;
}

QStringList CSmtpServer::refusals() const
{
    QStringList out;
    for (const QJsonObject& line : log())
        if (line.contains("refusal"))
            out << line.value("refusal").toString();
    return out;
}

} // namespace smtptest
