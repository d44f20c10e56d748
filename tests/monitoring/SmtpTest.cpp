// The mail sender against a real SMTP server (aiosmtpd) with a test CA, and against scripted
// loopback peers for what a real server never does.

#include "monitoring/Smtp.h"
#include "monitoring/SmtpTestServer.h"

#include "app/ModalBoxes.h"
#include "support/EventLoopWait.h"
#include "support/MessageLog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

using mainwindowtest::runEventsFor;
using mainwindowtest::runEventsUntil;
using smtptest::CSmtpServer;

// Exact status texts the sender emits; the tests compare whole status lists against them, so any
// extra or changed status fails.
const QString kSuccess = QStringLiteral("Send a message was successful.");
const QString kFailure = QStringLiteral("Failed to send message.");

// The failure with its reason, as the operator reads it.
QString failure(const QString& reason)
{
    // For example, failure("x") gives the failure text, then " : ", then x.
    return kFailure + QStringLiteral(" : ") + reason;
}

// Qt's texts of the certificate complaints the test servers cause.
const QString kUntrustedIssuer =
    QStringLiteral("The issuer certificate of a locally looked up certificate could not be found");
const QString kOtherHost =
    QStringLiteral("The host name did not match any of the valid hosts for this certificate");

// A 50 ms timer on the GUI thread; the longest pause between two of its ticks shows whether
// anything blocked the thread.
class CTicker
{
public:
    // The clock starts at construction. Each tick records the time since the previous tick and
    // restarts the clock.
    CTicker()
    {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longestGap = std::max(m_longestGap, m_clock.restart());
            ++m_ticks;
        });
        m_timer.start(50);
    }
    // Also counts the time since the last tick, so a thread that is still blocked at the end shows
    // as a long gap even though no tick followed.
    qint64 longestGap() const { return std::max(m_longestGap, m_clock.elapsed()); }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longestGap = 0;
    int m_ticks = 0;
};

// One send, watched to its end: the statuses it gave and whether the object went away.
struct Outcome
{
    QStringList statuses;
    bool deleted = false;
    qint64 elapsedMs = 0;
};

// The status connection is made before sendMessage, so a status emitted at once is not lost.
// QPointer turns null when the Smtp object deletes itself, and that ends the wait.
Outcome sendAndWait(Smtp* smtp)
{
    Outcome outcome;
    QPointer<Smtp> guard(smtp);
    QObject::connect(smtp, &Smtp::status,
                     [&outcome](const QString& text) { outcome.statuses << text; });
    QElapsedTimer clock;
    clock.start();
    smtp->sendMessage();
    // The wait's result is ignored; if the object never goes away, deleted stays false and the
    // caller's expectation on it fails.
    runEventsUntil([&] { return guard.isNull(); });
    outcome.elapsedMs = clock.elapsed();
    outcome.deleted = guard.isNull();
    // A second status after the end would show here.
    runEventsFor(200);
    return outcome;
}

// The subject is set here for every test; a case can override it afterwards with setSubject.
Smtp* makeSender(int port, Smtp::Security security, const QString& password)
{
    auto* smtp = new Smtp(CSmtpServer::kUser, password, QStringLiteral("127.0.0.1"), port,
                          QStringLiteral("zux2@example.test"), QStringLiteral("ops"),
                          QStringLiteral("example.test"), security);
    smtp->setSubject(QStringLiteral("Zux2 Status Report"));
    return smtp;
}

// Warning boxes open non-modal and outlive the send, so they are closed here before the next case
// looks at top-level boxes.
void closeModelessBoxes()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMessageBox*>(w))
            w->close();
    runEventsFor(50);
}

class SmtpTest : public ::testing::Test
{
protected:
    // The certificate set is built once per suite; a failure is remembered along with its text.
    static void SetUpTestSuite() { s_pkiOk = smtptest::makeTrustedPki(&s_pki, &s_pkiError); }
    static void TearDownTestSuite()
    {
        delete s_pki;
        s_pki = nullptr;
    }
    // Asserting in SetUp stops each test body when the PKI is missing and reports why.
    void SetUp() override { ASSERT_TRUE(s_pkiOk) << qPrintable(s_pkiError); }

    static smtptest::CTestPki* s_pki;
    static bool s_pkiOk;
    static QString s_pkiError;
};
smtptest::CTestPki* SmtpTest::s_pki = nullptr;
bool SmtpTest::s_pkiOk = false;
QString SmtpTest::s_pkiError;

TEST_F(SmtpTest, DeliversOneMailAfterAuthLoginOverEitherSecurity)
{
    const struct
    {
        const char* mode;
        Smtp::Security security;
        QStringList commands;
        QString subject;
        QString subjectLine;
    } cases[] = {
        {"tls",
         Smtp::Security::TlsFromStart,
         {"EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"},
         "Zux2 Status Report",
         "Subject: Zux2 Status Report"},
        // A line break in the subject cannot start a header of its own.
        {"starttls",
         Smtp::Security::StartTls,
         {"EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"},
         "Zux2 Status Report\r\nBcc: spy@example.test",
         "Subject: Zux2 Status ReportBcc: spy@example.test"},
    };
    // Each case builds its own server, log capture and ticker, and they are destroyed at the end
    // of the iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        CSmtpServer server;
        ASSERT_TRUE(server.start(c.mode, s_pki->serverCert, s_pki->serverKey))
            << qPrintable(server.error());
        zux2test::CMessageLog log;
        CTicker ticker;
        // The password is the server's own, so the login must succeed and the server records "ok".
        Smtp* smtp = makeSender(server.port(), c.security, CSmtpServer::kPassword);
        smtp->setSubject(c.subject);
        smtp->appendBodyLine(QStringLiteral("first"));
        // A line holding only "." would end the DATA stream, and ".x" would lose its dot, unless
        // both are dot-stuffed; the server must hand both back as written.
        smtp->appendBodyLine(QStringLiteral("."));
        smtp->appendBodyLine(QStringLiteral(".x"));
        // A non-ASCII line exercises the UTF-8 charset that the headers declare.
        smtp->appendBodyLine(QStringLiteral("Grüße"));
        const Outcome outcome = sendAndWait(smtp);

        EXPECT_EQ(outcome.statuses, QStringList{kSuccess});
        EXPECT_TRUE(outcome.deleted) << "the object ends itself after QUIT";
        // Waits until the server has logged QUIT, so the command list is complete before it is
        // compared.
        ASSERT_TRUE(server.waitFor([](const std::vector<QJsonObject>& lines) {
            for (const QJsonObject& l : lines)
                if (l.value("command").toString() == "QUIT")
                    return true;
            return false;
        }));
        // The STARTTLS case expects a second EHLO, because capabilities are asked for again after
        // the upgrade.
        EXPECT_EQ(server.commands(), c.commands);
        EXPECT_EQ(server.logins(), QStringList{"ok"});
        const QStringList mails = server.mails();
        ASSERT_EQ(mails.size(), 1);
        // The subject that holds CR LF must come out as one joined header line, so no line of the
        // mail may start with "Bcc:".
        const QStringList lines = mails.first().split(QStringLiteral("\r\n"));
        EXPECT_TRUE(lines.contains(c.subjectLine)) << qPrintable(mails.first());
        for (const QString& line : lines)
            EXPECT_FALSE(line.startsWith("Bcc:")) << qPrintable(line);
        EXPECT_TRUE(lines.contains("To: ops@example.test"));
        EXPECT_TRUE(lines.contains("MIME-Version: 1.0"));
        EXPECT_TRUE(lines.contains("Content-Type: text/plain; charset=UTF-8"));
        // The body follows the one empty line that ends the headers, byte for byte.
        const int empty = lines.indexOf(QString());
        ASSERT_GT(empty, 0);
        EXPECT_EQ(lines.mid(empty + 1, 4), (QStringList{"first", ".", ".x", "Grüße"}));

        const QString logged = log.lines().join(QLatin1Char('\n'));
        // The password must show up in the log neither as plain text nor in Base64, the form AUTH
        // LOGIN sends it in.
        EXPECT_FALSE(logged.contains(CSmtpServer::kPassword));
        EXPECT_FALSE(logged.contains(QByteArray(CSmtpServer::kPassword).toBase64()));
        // 50 ms ticks kept coming: nothing waited on the thread.
        EXPECT_LT(ticker.longestGap(), 3000) << "ticks " << ticker.ticks();
    }
}

TEST_F(SmtpTest, WrongPasswordShowsTheWarningAndFails)
{
    CSmtpServer server;
    ASSERT_TRUE(server.start("tls", s_pki->serverCert, s_pki->serverKey))
        << qPrintable(server.error());
    // Collects each message box the sender opens: its title, its text and whether it was modal.
    CModalAnswer boxes;
    Smtp* smtp = makeSender(server.port(), Smtp::Security::TlsFromStart, "not-the-password");
    smtp->appendBodyLine("body");
    const Outcome outcome = sendAndWait(smtp);

    // The server refuses the login with reply code 535, which the status carries in parentheses.
    EXPECT_EQ(outcome.statuses, QStringList{failure("The server refused the log-in (535)")});
    EXPECT_TRUE(outcome.deleted);
    ASSERT_EQ(boxes.titles, QStringList{"Qt Simple SMTP client"});
    // The box quotes the server's reply after a fixed lead-in.
    EXPECT_TRUE(boxes.texts.first().startsWith("Unexpected reply from SMTP server:\n\n535"))
        << qPrintable(boxes.texts.first());
    EXPECT_FALSE(boxes.modal.first()) << "an unattended report must not wait on a box";
    // The server saw exactly one login attempt, and no mail was accepted.
    EXPECT_EQ(server.logins(), QStringList{"refused"});
    EXPECT_TRUE(server.mails().isEmpty());
    closeModelessBoxes();
}

// A server that repeats the account in its refusal: the operator still reads the reply, but
// neither the warning, the status nor the log carries the password in any form it travelled in.
TEST_F(SmtpTest, AnAccountRepeatedByTheServerIsShownAndLoggedWithoutThePassword)
{
    const struct
    {
        const char* mode;
        Smtp::Security security;
    } cases[] = {{"tls", Smtp::Security::TlsFromStart}, {"starttls", Smtp::Security::StartTls}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        CSmtpServer server;
        ASSERT_TRUE(server.start(c.mode, s_pki->serverCert, s_pki->serverKey,
                                 CSmtpServer::Refusal::EchoesTheAccount))
            << qPrintable(server.error());
        zux2test::CMessageLog log;
        CModalAnswer boxes;
        Smtp* smtp = makeSender(server.port(), c.security, CSmtpServer::kPassword);
        smtp->appendBodyLine("body");
        const Outcome outcome = sendAndWait(smtp);

        // This first proves that the server really echoed every password form, so the empty checks
        // below show masking and not mere absence.
        ASSERT_EQ(server.refusals().size(), 1);
        EXPECT_EQ(CSmtpServer::passwordFormsIn(server.refusals().first()),
                  CSmtpServer::allPasswordForms())
            << "the server did not repeat the account: " << qPrintable(server.refusals().first());
        EXPECT_EQ(outcome.statuses, QStringList{failure("The server refused the log-in (535)")});
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_TRUE(boxes.texts.first().startsWith(
            "Unexpected reply from SMTP server:\n\n535 5.7.8 bad credentials for reporter "))
            << qPrintable(boxes.texts.first());
        // passwordFormsIn gives an empty string when the text holds none of the forms.
        EXPECT_EQ(CSmtpServer::passwordFormsIn(boxes.texts.first()), "");
        for (const QString& status : outcome.statuses)
            EXPECT_EQ(CSmtpServer::passwordFormsIn(status), "");
        const QString logged = log.lines().join('\n');
        // Masking must keep the rest of the reply, so the log still names the account.
        EXPECT_TRUE(logged.contains("bad credentials for reporter")) << "the reply is logged";
        EXPECT_EQ(CSmtpServer::passwordFormsIn(logged), "");
        closeModelessBoxes();
    }
}

TEST_F(SmtpTest, PeersThatCannotBeTrustedGetNoAccount)
{
    const struct
    {
        const char* what;
        const char* mode;
        QString cert, key;
        Smtp::Security security;
        QString status;
    } cases[] = {
        {"TLS, certificate of an untrusted CA", "tls", s_pki->rogueCert, s_pki->rogueKey,
         Smtp::Security::TlsFromStart,
         failure("The server's certificate is not trusted: " + kUntrustedIssuer)},
        {"TLS, certificate for another host", "tls", s_pki->otherHostCert, s_pki->otherHostKey,
         Smtp::Security::TlsFromStart,
         failure("The server's certificate is not trusted: " + kOtherHost)},
        {"STARTTLS, certificate of an untrusted CA", "starttls", s_pki->rogueCert, s_pki->rogueKey,
         Smtp::Security::StartTls,
         failure("The server's certificate is not trusted: " + kUntrustedIssuer)},
        {"STARTTLS, certificate for another host", "starttls", s_pki->otherHostCert,
         s_pki->otherHostKey, Smtp::Security::StartTls,
         failure("The server's certificate is not trusted: " + kOtherHost)},
        {"no STARTTLS offered", "plain", QString(), QString(), Smtp::Security::StartTls,
         failure("The server does not offer STARTTLS")},
    };
    // Four cases pair each certificate fault with both TLS modes; the last is a plain server that
    // never offers STARTTLS.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSmtpServer server;
        ASSERT_TRUE(server.start(c.mode, c.cert, c.key)) << qPrintable(server.error());
        CModalAnswer boxes;
        Smtp* smtp = makeSender(server.port(), c.security, CSmtpServer::kPassword);
        smtp->appendBodyLine("body");
        const Outcome outcome = sendAndWait(smtp);

        EXPECT_EQ(outcome.statuses, QStringList{c.status});
        EXPECT_TRUE(outcome.deleted);
        runEventsFor(300); // whatever the server logs after the client went
        // Checked after the extra wait, so AUTH that the server logs late still counts; no
        // unverified peer may receive it.
        EXPECT_FALSE(server.commands().contains("AUTH")) << qPrintable(server.commands().join(' '));
        EXPECT_TRUE(server.logins().isEmpty());
        EXPECT_TRUE(server.mails().isEmpty());
        closeModelessBoxes();
    }
}

TEST_F(SmtpTest, SilentServerFailsAfterTheShortenedTimeOut)
{
    const struct
    {
        const char* what;
        Smtp::Security security;
    } cases[] = {{"TLS handshake never answered", Smtp::Security::TlsFromStart},
                 {"greeting never comes", Smtp::Security::StartTls}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSmtpServer server;
        ASSERT_TRUE(server.start("silent")) << qPrintable(server.error());
        CTicker ticker;
        Smtp* smtp = makeSender(server.port(), c.security, CSmtpServer::kPassword);
        // All three time-outs are 4 s, so whichever phase stalls ends in about 4 s. The 3 s lower
        // bound leaves slack for timers, and the 40 s upper bound separates this from a 30 s
        // default.
        Smtp::Timeouts timeouts;
        timeouts.connect = std::chrono::milliseconds(4000);
        timeouts.handshake = std::chrono::milliseconds(4000);
        timeouts.reply = std::chrono::milliseconds(4000);
        smtp->setTimeouts(timeouts);
        const Outcome outcome = sendAndWait(smtp);

        // Both the unanswered handshake and the missing greeting report the same status.
        EXPECT_EQ(outcome.statuses, QStringList{failure("No connection or greeting in time")});
        EXPECT_TRUE(outcome.deleted);
        EXPECT_GE(outcome.elapsedMs, 3000) << "it waited for its time-out";
        EXPECT_LT(outcome.elapsedMs, 40000) << "not the 30 s default";
        // A blocking wait would stop the ticks for the whole time-out.
        EXPECT_LT(ticker.longestGap(), 3000) << "ticks " << ticker.ticks();
    }
}

// A loopback peer run by the test on the GUI thread: it says what it is told to and keeps
// everything the client sent.
class CScriptedPeer : public QObject
{
public:
    // Keeps only the most recently accepted socket, so each test expects a single client.
    CScriptedPeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_client = m_server.nextPendingConnection();
            connect(m_client, &QTcpSocket::readyRead, this,
                    [this] { m_received += m_client->readAll(); });
        });
    }
    int port() const { return m_server.serverPort(); }
    bool connected() const { return m_client != nullptr; }
    void say(const QByteArray& bytes)
    {
        // Dereferences m_client, so this may only be called once connected() is true.
        m_client->write(bytes);
        m_client->flush();
    }
    QByteArray received() const { return m_received; }
    // True once a connection is waiting or accepted, so it shows whether the client ever
    // connected, even if the newConnection handler has not run yet.
    bool hasPendingConnection() const { return m_server.hasPendingConnections() || m_client; }

private:
    QTcpServer m_server;
    QTcpSocket* m_client = nullptr;
    QByteArray m_received;
};

TEST(SmtpScriptedPeer, NextCommandWaitsForTheLastLineOfASplitReply)
{
    CScriptedPeer peer;
    Smtp* smtp = makeSender(peer.port(), Smtp::Security::StartTls, "pw");
    QPointer<Smtp> guard(smtp);
    QStringList statuses;
    QObject::connect(smtp, &Smtp::status, [&](const QString& s) { statuses << s; });
    smtp->sendMessage();
    ASSERT_TRUE(runEventsUntil([&] { return peer.connected(); }));

    // The greeting comes in three writes 300 ms apart, with the middle one cut inside a line. Only
    // a line with a space after 220, not a dash, ends a reply, so the client must stay silent
    // until "220 ready".
    peer.say("220-mail.example.test first line of the greeting\r\n");
    runEventsFor(300);
    peer.say("220-second li");
    runEventsFor(300);
    EXPECT_TRUE(peer.received().isEmpty()) << "nothing before the greeting's last line";
    peer.say("ne\r\n220 ready\r\n");
    ASSERT_TRUE(runEventsUntil([&] { return peer.received() == "EHLO localhost\r\n"; }))
        << peer.received().constData();

    // The same check for the EHLO reply: STARTTLS is split across two writes, so the client must
    // buffer the partial line before it can see the capability.
    peer.say("250-mail.example.test\r\n250-SIZE 1000\r\n");
    runEventsFor(300);
    peer.say("250-STARTT");
    runEventsFor(300);
    EXPECT_EQ(peer.received(), "EHLO localhost\r\n") << "the hello reply is not complete yet";
    peer.say("LS\r\n250 HELP\r\n");
    ASSERT_TRUE(runEventsUntil([&] { return peer.received() == "EHLO localhost\r\nSTARTTLS\r\n"; }))
        << peer.received().constData();

    // No status yet, because the exchange is still under way.
    EXPECT_TRUE(statuses.isEmpty());
    // The sender has not finished, so the test deletes it itself.
    delete smtp;
}

TEST(SmtpScriptedPeer, EndsOnceWhenThePeerDisconnectsMidExchange)
{
    CScriptedPeer peer;
    Smtp* smtp = makeSender(peer.port(), Smtp::Security::StartTls, "pw");
    QPointer<Smtp> guard(smtp);
    QStringList statuses;
    QObject::connect(smtp, &Smtp::status, [&](const QString& s) { statuses << s; });
    smtp->sendMessage();
    ASSERT_TRUE(runEventsUntil([&] { return peer.connected(); }));
    peer.say("220 ready\r\n");
    ASSERT_TRUE(runEventsUntil([&] { return !peer.received().isEmpty(); }));
    peer.say("250 mail.example.test\r\n"); // no STARTTLS on offer
    // The sender reports once and deletes itself; the 200 ms spin that follows gives any second
    // status time to appear.
    ASSERT_TRUE(runEventsUntil([&] { return guard.isNull(); }));
    runEventsFor(200);
    EXPECT_EQ(statuses, QStringList{failure("The server does not offer STARTTLS")});
    // The client sent only its hello before ending, and never reached AUTH.
    EXPECT_EQ(peer.received(), "EHLO localhost\r\n") << "no AUTH, nothing after the hello";
}

TEST(SmtpScriptedPeer, AnAddressThatCouldAddHeadersFailsBeforeConnecting)
{
    // Each sender holds CR LF, a lone LF or an angle bracket, and any of these could add a header
    // or break the address in angle brackets.
    const QString bad[] = {"a@b\r\nBcc: c@d", "a@b>", "<a@b", "a@b\nX: y"};
    for (const QString& from : bad) {
        SCOPED_TRACE(qPrintable(from));
        CScriptedPeer peer;
        auto* smtp = new Smtp("user", "pw", "127.0.0.1", peer.port(), from, "ops", "example.test",
                              Smtp::Security::StartTls);
        const Outcome outcome = sendAndWait(smtp);
        EXPECT_EQ(
            outcome.statuses,
            QStringList{failure("The sender or recipient holds a line break or an angle bracket")});
        EXPECT_TRUE(outcome.deleted);
        // The check must reject the address before a connection is even attempted, so the peer
        // never sees a client.
        EXPECT_FALSE(peer.hasPendingConnection()) << "nothing was sent";
    }
}

// What a server may repeat of the account, in the forms it travelled in or could be written
// in: the password never survives, the rest of the reply does.
TEST(SmtpServerText, ThePasswordIsMaskedInEveryFormItCanTravelIn)
{
    // The non-ASCII letter makes every Base64 form depend on the password's UTF-8 bytes in pw.
    const QByteArray pw("p+w/Ö~?x");
    const QString password = QString::fromUtf8(pw);
    const struct
    {
        const char* what;
        QString reply;
        QString shown;
    } cases[] = {
        {"plain", "535 no " + password + " here", "535 no **** here"},
        {"twice", password + "," + password, "****,****"},
        {"LOGIN answer", "535 " + QString::fromLatin1(pw.toBase64()), "535 ****"},
        {"PLAIN blob",
         "535 " + QString::fromLatin1(QByteArray("\0user\0", 6).append(pw).toBase64()), "535 ****"},
        {"PLAIN blob with an identity",
         "535 " + QString::fromLatin1(QByteArray("ops\0user\0", 9).append(pw).toBase64()),
         "535 ****"},
        {"URL alphabet", "535 " + QString::fromLatin1(pw.toBase64(QByteArray::Base64UrlEncoding)),
         "535 ****"},
        {"glued to a word", "535 auth=" + QString::fromLatin1(pw.toBase64()), "535 auth=****"},
        {"glued to letters", "535 xyz" + QString::fromLatin1(pw.toBase64()), "535 ****"},
        {"other Base64 stays", "250 dXNlcg== aGVsbG8=", "250 dXNlcg== aGVsbG8="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compared as std::string, so gtest prints both texts when they differ.
        EXPECT_EQ(Smtp::withoutSecret(c.reply, password).toStdString(), c.shown.toStdString());
    }
    EXPECT_EQ(Smtp::withoutSecret("535 a b", QString()), "535 a b") << "no password, no mask";
}

TEST(SmtpMessage, HeadersLineEndsAndDots)
{
    const struct
    {
        const char* what;
        QString body;
        QByteArray expected; // after the five headers
    } cases[] = {
        {"body without a leading empty line gets one", "Zux2 Test Mail.\r\n",
         "\r\nZux2 Test Mail.\r\n"},
        {"a leading empty line ends the headers alone", "\r\nreport\r\n", "\r\nreport\r\n"},
        {"lone LF and lone CR become CR LF", "\na\nb\rc\r\n", "\r\na\r\nb\r\nc\r\n"},
        {"every line that starts with a dot gets a second", "\n.\n.x\nx.\n..\n",
         "\r\n..\r\n..x\r\nx.\r\n...\r\n"},
    };
    // The five headers that composeMessage writes first, in this order, each ended by CR LF; each
    // case's expected bytes follow them.
    const QByteArray headers = "To: ops@example.test\r\nFrom: zux2@example.test\r\n"
                               "Subject: Zux2 Status Report\r\nMIME-Version: 1.0\r\n"
                               "Content-Type: text/plain; charset=UTF-8\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The body's line ends are normalised to CR LF, and a dot at the start of a line is
        // doubled. Example: "\n..\n" gives a blank line, then "...\r\n".
        EXPECT_EQ(Smtp::composeMessage("ops@example.test", "zux2@example.test",
                                       "Zux2 Status Report", c.body),
                  headers + c.expected);
    }
}

} // namespace
