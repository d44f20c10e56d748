#pragma once

#include "sim/SimulatorProcess.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace smtptest {

// Certificates made by openssl at test time in a folder of their own: a test CA, a server
// certificate for 127.0.0.1 from it, one for another host name from it, and one for 127.0.0.1
// from a second CA that nobody trusts.
class CTestPki
{
public:
    // False with the reason when openssl failed.
    bool make(QString* error);
    // Adds the test CA to the process's default SSL configuration, as an operator would add a
    // company CA to the system's store.
    void trust() const;

    QString caFile;
    QString serverCert, serverKey;       // 127.0.0.1, signed by the test CA
    QString otherHostCert, otherHostKey; // mail.invalid, signed by the test CA
    QString rogueCert, rogueKey;         // 127.0.0.1, signed by an untrusted CA

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// For a test suite's set-up: a new test CA in *pki, trusted by the process when it could be made.
// False with the reason when it could not.
bool makeTrustedPki(CTestPki** pki, QString* error);

// The real SMTP server (aiosmtpd, tests/sim/smtp/smtp_server.py) under the system's Python.
class CSmtpServer
{
public:
    static constexpr const char* kUser = "reporter";
    static constexpr const char* kPassword = "s3cret-Pass";

    enum class Refusal {
        Plain,            // the server's own "535 5.7.8 Authentication credentials invalid"
        EchoesTheAccount, // every log-in refused with the account it was sent repeated in the
                          // reply: plain, the password in Base64 and the Base64 AUTH PLAIN blob
    };

    // mode: "tls", "starttls", "plain" or "silent"; cert and key for the first two.
    bool start(const QString& mode, const QString& cert = QString(), const QString& key = QString(),
               Refusal refusal = Refusal::Plain);

    // Which of the forms of kPassword an echoing server repeats the text holds (plain, Base64,
    // Base64 AUTH PLAIN blob), joined by blanks; empty when none. None may reach a status, a box
    // or a log.
    static std::string passwordFormsIn(const QString& text);
    // The same for a text that holds them all.
    static std::string allPasswordForms();
    int port() const { return m_process.port(); }
    QString error() const { return m_process.error(); }

    std::vector<QJsonObject> log() const { return m_process.log(); }
    // The commands the server was given, in order ("EHLO", "STARTTLS", "AUTH", ...).
    QStringList commands() const;
    // The stored text of each accepted message.
    QStringList mails() const;
    // Log-in results ("ok" or "refused").
    QStringList logins() const;
    // The replies of an echoing server's refusals, as sent.
    QStringList refusals() const;
    // Waits until pred holds for the log (or a generous bound passed).
    bool waitFor(const std::function<bool(const std::vector<QJsonObject>&)>& pred) const
    {
        return m_process.waitFor(pred, 30000);
    }

private:
    zux2test::CSimulatorProcess m_process;
};

} // namespace smtptest
