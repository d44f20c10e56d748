// The test mail of the configuration dialog against the real SMTP server with the test CA: it
// goes with the form's unsaved values and the form's choice of TLS, the dialog stays responsive,
// and neither the configuration nor any log line gets the password.

#include "ConfigDialogSupport.h"

#include "app/ModalBoxes.h"
#include "dialogs/config/DlgConfiguration.h"
#include "monitoring/Smtp.h"
#include "monitoring/SmtpTestServer.h"
#include "support/EventLoopWait.h"
#include "support/MessageLog.h"

#include <QApplication>
#include <QMessageBox>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

using configtest::CConfigFixture;
using mainwindowtest::runEventsFor;
using mainwindowtest::runEventsUntil;
using smtptest::CSmtpServer;

// The frameless, title, system-menu and close hints every dialog here is built with.
constexpr Qt::WindowFlags kFlags = Qt::FramelessWindowHint | Qt::WindowTitleHint |
                                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// Counts the ticks of a 50 ms timer on the GUI thread.
class CTicker
{
public:
    // Connects the timer before starting it. ticks only rises while the GUI event loop runs, so
    // its count shows whether the loop kept turning.
    CTicker()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++ticks; });
        m_timer.start(50);
    }
    int ticks = 0;

private:
    QTimer m_timer;
};

// A port on 127.0.0.1 where nobody listens.
int closedPort()
{
    // Listening on port 0 makes the system pick a free port, and closing at once leaves that port
    // with no listener. If listening fails, port 1 is used instead.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 1;
    const int port = probe.serverPort();
    probe.close();
    return port;
}

QStringList boxLines(const CDlgConfiguration& dialog)
{
    return dialog.EdtEmailTest->toPlainText().split('\n');
}

class DlgConfigurationMail : public ::testing::Test, protected CConfigFixture
{
protected:
    // The certificates are built once for the whole suite. A failure is kept and asserted in every
    // SetUp, so each test reports the same error.
    static void SetUpTestSuite() { s_pkiOk = smtptest::makeTrustedPki(&s_pki, &s_pkiError); }
    static void TearDownTestSuite()
    {
        delete s_pki;
        s_pki = nullptr;
    }
    // Fails the test before its body runs when the certificates could not be made.
    void SetUp() override
    {
        ASSERT_TRUE(s_pkiOk) << qPrintable(s_pkiError);
        // What the configuration holds: none of it may reach the test mail or change.
        config.mailServer = "stored.example.com";
        config.mailPort = 2525;
        config.mailUser = "stored-user";
        config.mailPassword = "stored-pw";
        config.mailToName = "stored";
        config.mailToAddress = "example.org";
        config.mailTls = false;
    }
    // The form filled with the server's values, unsaved.
    static void fill(CDlgConfiguration& dialog, int port, bool ssl)
    {
        // Only the form's widgets are set and config is left alone, so a mail that reaches the
        // test server proves the form's values were used.
        dialog.edtServer->setText("127.0.0.1");
        dialog.edtPort->setText(QString::number(port));
        dialog.edtUserId->setText(CSmtpServer::kUser);
        dialog.edtPassword->setText(CSmtpServer::kPassword);
        dialog.edtToName->setText("ops");
        dialog.edtToMailAdd->setText("example.com");
        // Checked means direct TLS and unchecked means STARTTLS, as the case tables pair them.
        dialog.chkSSL->setChecked(ssl);
    }
    // Compares config with the values SetUp stored; neither the test mail nor a rejected dialog
    // may change them.
    void expectConfigurationUnchanged()
    {
        EXPECT_EQ(config.mailServer, "stored.example.com");
        EXPECT_EQ(config.mailPort, 2525);
        EXPECT_EQ(config.mailUser, "stored-user");
        EXPECT_EQ(config.mailPassword, "stored-pw");
        EXPECT_EQ(config.mailToName, "stored");
        EXPECT_EQ(config.mailToAddress, "example.org");
        EXPECT_FALSE(config.mailTls);
    }

    // Shared by every test in the suite and freed in TearDownTestSuite.
    static smtptest::CTestPki* s_pki;
    static bool s_pkiOk;
    static QString s_pkiError;
};
smtptest::CTestPki* DlgConfigurationMail::s_pki = nullptr;
bool DlgConfigurationMail::s_pkiOk = false;
QString DlgConfigurationMail::s_pkiError;

TEST_F(DlgConfigurationMail, TheTestMailGoesWithTheFormsValuesAndItsTlsChoice)
{
    const struct
    {
        const char* mode;
        bool ssl;
        QStringList commands;
    } cases[] = {
        {"tls", true, {"EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"}},
        {"starttls", false, {"EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL", "RCPT", "DATA", "QUIT"}},
    };
    // Each case gets its own server, log and dialog, so its commands, mails and log lines come
    // only from that case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        CSmtpServer server;
        ASSERT_TRUE(server.start(c.mode, s_pki->serverCert, s_pki->serverKey))
            << qPrintable(server.error());
        // Captures the log lines written during the case, so the password can be searched for in
        // them.
        zux2test::CMessageLog log;
        CDlgConfiguration dialog(&config, nullptr, kFlags);
        fill(dialog, server.port(), c.ssl);
        // The click returns with only the first status line; the sending finishes later, inside
        // the event loop.
        dialog.btnEmailTest->click();
        EXPECT_EQ(boxLines(dialog), QStringList{"E-mail test..."});
        // Waits up to 60 seconds for the outcome line.
        ASSERT_TRUE(runEventsUntil([&] { return boxLines(dialog).size() >= 2; }, 60000));
        runEventsFor(200); // a second status would show here
        EXPECT_EQ(boxLines(dialog),
                  QStringList({"E-mail test...", "Send a message was successful."}));

        // Waiting for QUIT makes sure the session has ended before its command list is compared.
        ASSERT_TRUE(server.waitFor([](const std::vector<QJsonObject>& lines) {
            for (const QJsonObject& l : lines)
                if (l.value("command").toString() == "QUIT")
                    return true;
            return false;
        }));
        // In the STARTTLS case EHLO appears twice, once before and once after the upgrade. In the
        // direct TLS case it appears once.
        EXPECT_EQ(server.commands(), c.commands);
        // Exactly one successful log-in, made with the form's account rather than stored-user.
        EXPECT_EQ(server.logins(), QStringList{"ok"});
        const QStringList mails = server.mails();
        ASSERT_EQ(mails.size(), 1);
        const QStringList lines = mails.first().split("\r\n");
        EXPECT_TRUE(lines.contains("Subject: Zux2 Test Report")) << qPrintable(mails.first());
        EXPECT_TRUE(lines.contains("To: ops@example.com")) << qPrintable(mails.first());
        EXPECT_TRUE(lines.contains(QString("From: ") + CSmtpServer::kUser));
        // The first empty line separates the headers from the body, and the line after it is the
        // body's first line.
        const int empty = lines.indexOf(QString());
        ASSERT_GT(empty, 0);
        EXPECT_EQ(lines.value(empty + 1), "Zux2 Test Mail.");

        const QString logged = log.lines().join('\n');
        EXPECT_FALSE(logged.contains(CSmtpServer::kPassword));
        // The password is also searched for in Base64, the form SMTP authentication carries it in.
        EXPECT_FALSE(logged.contains(QByteArray(CSmtpServer::kPassword).toBase64()));
        EXPECT_FALSE(dialog.EdtEmailTest->toPlainText().contains(CSmtpServer::kPassword));

        // Rejecting discards the form, so config must still hold what SetUp stored.
        dialog.reject();
        expectConfigurationUnchanged();
    }
}

// Each failure says why under "E-mail test...", as the capture failures do, and never with the
// password in it.
TEST_F(DlgConfigurationMail, AFailedTestMailSaysWhy)
{
    // Each case gives the server mode (nullptr: no server and a closed port), the certificate, the
    // TLS choice, the password typed, the expected status line and whether a warning box is
    // expected.
    const struct
    {
        const char* what;
        const char* mode; // nullptr: nobody listens on the port
        QString cert, key;
        bool ssl;
        const char* password;
        QString line;
        bool box; // the warning box with the server's reply
    } cases[] = {
        {"wrong port", nullptr, QString(), QString(), true, CSmtpServer::kPassword,
         "Failed to send message. : Connection refused", false},
        {"no STARTTLS offered", "plain", QString(), QString(), false, CSmtpServer::kPassword,
         "Failed to send message. : The server does not offer STARTTLS", false},
        {"certificate of an untrusted CA", "tls", s_pki->rogueCert, s_pki->rogueKey, true,
         CSmtpServer::kPassword,
         "Failed to send message. : The server's certificate is not trusted: The issuer "
         "certificate of a locally looked up certificate could not be found",
         false},
        {"wrong password", "tls", s_pki->serverCert, s_pki->serverKey, true, "not-the-password",
         "Failed to send message. : The server refused the log-in (535)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSmtpServer server;
        // The server is started only when a mode is given; otherwise closedPort supplies a port
        // where nobody answers.
        if (c.mode) {
            ASSERT_TRUE(server.start(c.mode, c.cert, c.key)) << qPrintable(server.error());
        }
        CModalAnswer boxes;
        CDlgConfiguration dialog(&config, nullptr, kFlags);
        fill(dialog, c.mode ? server.port() : closedPort(), c.ssl);
        // Overrides the password that fill typed, so the wrong-password case sends a different
        // one.
        dialog.edtPassword->setText(c.password);
        dialog.btnEmailTest->click();
        ASSERT_TRUE(runEventsUntil([&] { return boxLines(dialog).size() >= 2; }, 60000));
        runEventsFor(200);
        EXPECT_EQ(boxLines(dialog).join('\n').toStdString(),
                  QStringList({"E-mail test...", c.line}).join('\n').toStdString());
        EXPECT_FALSE(dialog.EdtEmailTest->toPlainText().contains(c.password));
        EXPECT_FALSE(
            dialog.EdtEmailTest->toPlainText().contains(QByteArray(c.password).toBase64()));
        // Only the wrong-password case is expected to raise a box.
        EXPECT_EQ(c.box, !boxes.texts.isEmpty()) << qPrintable(boxes.texts.join('|'));
        // Closes any message box still open, so the next case starts without one.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w))
                w->close();
        dialog.reject();
        expectConfigurationUnchanged();
    }
}

// A server that repeats the account in its refusal: the status under "E-mail test...", the
// warning and the log show the refusal without the password in any of its forms.
TEST_F(DlgConfigurationMail, AnAccountRepeatedByTheServerNeverShowsThePassword)
{
    const struct
    {
        const char* mode;
        bool ssl;
    } cases[] = {{"tls", true}, {"starttls", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        CSmtpServer server;
        // EchoesTheAccount makes the server's refusal repeat the account it received.
        ASSERT_TRUE(server.start(c.mode, s_pki->serverCert, s_pki->serverKey,
                                 CSmtpServer::Refusal::EchoesTheAccount))
            << qPrintable(server.error());
        zux2test::CMessageLog log;
        CModalAnswer boxes;
        CDlgConfiguration dialog(&config, nullptr, kFlags);
        fill(dialog, server.port(), c.ssl);
        dialog.btnEmailTest->click();
        ASSERT_TRUE(runEventsUntil([&] { return boxLines(dialog).size() >= 2; }, 60000));
        runEventsFor(200);

        // The refusal must contain every password form; only then do the empty results below show
        // that the dialog removed them.
        ASSERT_EQ(server.refusals().size(), 1);
        EXPECT_EQ(CSmtpServer::passwordFormsIn(server.refusals().first()),
                  CSmtpServer::allPasswordForms())
            << "the server did not repeat the account: " << qPrintable(server.refusals().first());
        EXPECT_EQ(boxLines(dialog),
                  QStringList({"E-mail test...",
                               "Failed to send message. : The server refused the log-in (535)"}));
        // An empty result means no password form was found in the text.
        EXPECT_EQ(CSmtpServer::passwordFormsIn(dialog.EdtEmailTest->toPlainText()), "");
        EXPECT_EQ(CSmtpServer::passwordFormsIn(boxes.texts.join('\n')), "");
        EXPECT_EQ(CSmtpServer::passwordFormsIn(log.lines().join('\n')), "");
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w))
                w->close();
        dialog.reject();
        expectConfigurationUnchanged();
    }
}

TEST_F(DlgConfigurationMail, TheDialogStaysResponsiveWhileTheServerIsSilent)
{
    CSmtpServer server;
    // The silent server accepts the connection but never sends a greeting.
    ASSERT_TRUE(server.start("silent")) << qPrintable(server.error());
    auto dialog = std::make_unique<CDlgConfiguration>(&config, nullptr, kFlags);
    fill(*dialog, server.port(), true);
    // Started before the click, so its ticks count only while the client is waiting.
    CTicker ticker;
    dialog->btnEmailTest->click();
    // The greeting never comes: the client waits on its own, the GUI thread keeps turning.
    ASSERT_TRUE(runEventsUntil([&] { return ticker.ticks >= 5; }, 60000));
    // Still only the first line: no outcome has arrived.
    EXPECT_EQ(boxLines(*dialog), QStringList{"E-mail test..."});
    // Another tab's value is changed and accepted while the send is still pending, and it is
    // stored.
    dialog->sbSeqInterval->setValue(44);
    dialog->accept();
    EXPECT_EQ(config.sequenceInterval, 44);
    // Closing the dialog ends its waiting client with it.
    QPointer<QObject> client = dialog->findChild<Smtp*>();
    ASSERT_FALSE(client.isNull());
    // Deleting the dialog deletes the waiting client with it.
    dialog.reset();
    EXPECT_TRUE(client.isNull());
    // Lets the events still pending run before the server goes out of scope.
    runEventsFor(200);
}

} // namespace
