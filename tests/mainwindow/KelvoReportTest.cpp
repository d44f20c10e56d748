// The main window's periodic duties and site-list file: the automatic shut-down with its
// count-down, the status report sent through a real SMTP server, and the site list exported and
// imported through the window with the file dialogs answered by the test.

#include "KelvoWindowFixture.h"

#include "app/LogHandler.h"
#include "app/ModalBoxes.h"
#include "mainwindow/SiteListFile.h"
#include "monitoring/SmtpTestServer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using mainwindowtest::runEventsFor;
using mainwindowtest::runEventsUntil;
using mainwindowtest::Window;

// The count-down boxes the window shows now.
QList<CTimeoutMsg*> shutdownBoxes(Kelvo& w)
{
    QList<CTimeoutMsg*> out;
    // Only visible boxes count, so a box that was rejected but not yet deleted is not counted
    // again. The label prefix keeps other timeout boxes out of the list.
    for (CTimeoutMsg* box : w.findChildren<CTimeoutMsg*>())
        if (box->isVisible() && box->labelText().startsWith("Auto shutdown"))
            out << box;
    return out;
}

// Finds the last "after " and reads the number that follows it once "sec." is removed. For "Auto
// shutdown, Shutting down...after 7sec." the text after the 6 characters of "after " is "7sec.",
// which gives 7. Text without "after " gives -1, and any other unreadable remainder gives 0 from
// toInt.
int countdownValue(const QString& text)
{
    // "Auto shutdown, Shutting down...after 7sec."
    const int at = text.lastIndexOf("after ");
    return at < 0 ? -1 : text.mid(at + 6).remove("sec.").toInt();
}

TEST(KelvoReport, ShutdownCountsDownFromTenAndClosesWithTheSettingsSaved)
{
    zux2test::CTempHome home;
    Window window({{"ENABLEAUTOSHUTDOWN", true}, {"AUTOSHUTDOWNMIN", 0}});
    KelvoProbe probe(*window.w);
    ASSERT_TRUE(window.started());
    window.w->show();
    // A period of 0 minutes is raised to one minute, which is 60000 ms at the normal minute
    // length.
    EXPECT_EQ(probe.shutdownTimer().interval(), 60000) << "0 minutes arms one";

    // Shrinks the window's minute to 400 ms. It takes effect only when the timers are armed again,
    // so the one-minute shut-down period becomes 1 × 400 ms.
    probe.setPeriodMinuteMs(400);
    probe.armPeriodicTimers();
    EXPECT_EQ(probe.shutdownTimer().interval(), 400);

    // Cancelled: the window stays, and the next period brings the box again.
    ASSERT_TRUE(runEventsUntil([&] { return shutdownBoxes(*window.w).size() == 1; }));
    CTimeoutMsg* first = shutdownBoxes(*window.w).first();
    EXPECT_EQ(first->labelText(), "Auto shutdown, Shutting down...after 10sec.");
    // 1000 ms is two and a half 400 ms periods. Any box the window raised during them would show
    // up here as a second visible box.
    runEventsFor(1000); // periods pass while the box is up: no second box on top of it
    EXPECT_EQ(shutdownBoxes(*window.w).size(), 1);
    QPointer<CTimeoutMsg> cancelled(first);
    // Pressed from the event loop, as a click is: the box's deferred delete needs one.
    QMetaObject::invokeMethod(first, "reject", Qt::QueuedConnection);
    // The QPointer turns null once the box is deleted, which proves the deferred delete ran.
    ASSERT_TRUE(runEventsUntil([&] { return cancelled.isNull(); }));
    EXPECT_TRUE(window.w->isVisible());
    // The timer survives the cancel, so the count-down box comes back on the following period.
    EXPECT_TRUE(probe.shutdownTimer().isActive());

    ASSERT_TRUE(runEventsUntil([&] { return shutdownBoxes(*window.w).size() == 1; }));
    QPointer<CTimeoutMsg> box(shutdownBoxes(*window.w).first());
    // The count-down starts again at 10 and does not carry on from where the cancelled box
    // stopped.
    EXPECT_EQ(countdownValue(box->labelText()), 10);

    // A setting changed while the program runs must be in the file after the close.
    g_Configuration.sequenceInterval = 37;
    // Both tick intervals are set to 150 ms, so the ten steps pass in a fraction of the real ten
    // seconds and the wait below stays short.
    box->setTickIntervals(std::chrono::milliseconds(150), std::chrono::milliseconds(150));
    QList<int> seen;
    // Notes each new value while the box still exists. The QPointer guard is needed because
    // closing the window deletes the box before the loop sees the window hidden.
    ASSERT_TRUE(runEventsUntil([&] {
        if (box) {
            const int value = countdownValue(box->labelText());
            if (seen.isEmpty() || seen.last() != value)
                seen << value;
        }
        return !window.w->isVisible();
    })) << "the window closes at the end of the count-down";
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.first(), 10);
    // Polling can miss a step, so only a falling order is required, not every value from 10 down.
    for (int i = 1; i < seen.size(); ++i)
        EXPECT_LT(seen[i], seen[i - 1]);
    EXPECT_FALSE(probe.shutdownTimer().isActive());
    QSettings saved(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
    EXPECT_EQ(saved.value("SEQUENCE_INTERVAL").toInt(), 37);
}

TEST(KelvoReport, PeriodsBelowOneMinuteArmOne)
{
    const struct
    {
        int reportMinutes, shutdownMinutes, reportInterval, shutdownInterval;
    } cases[] = {{0, 0, 250, 250}, {-5, 3, 250, 750}, {2, -1, 500, 250}};
    for (const auto& c : cases) {
        zux2test::CTempHome home;
        Window window({{"REPORT_SENDMAIL", true},
                       {"REPORT_INTERVAL", c.reportMinutes},
                       {"ENABLEAUTOSHUTDOWN", true},
                       {"AUTOSHUTDOWNMIN", c.shutdownMinutes}});
        KelvoProbe probe(*window.w);
        probe.setPeriodMinuteMs(250);
        probe.armPeriodicTimers();
        EXPECT_EQ(probe.statusReportTimer().interval(), c.reportInterval) << c.reportMinutes;
        EXPECT_EQ(probe.shutdownTimer().interval(), c.shutdownInterval) << c.shutdownMinutes;
        EXPECT_TRUE(probe.statusReportTimer().isActive());
        EXPECT_TRUE(probe.shutdownTimer().isActive());
        // Switched off again: both stop.
        g_Configuration.reportSendMail = false;
        g_Configuration.autoShutdown = false;
        probe.armPeriodicTimers();
        EXPECT_FALSE(probe.statusReportTimer().isActive());
        EXPECT_FALSE(probe.shutdownTimer().isActive());
    }
}

// Stores groups into the user's database before the window opens it. Sites point at closed
// loopback ports: the pollers the window starts reach nothing outside this machine.
void seedDatabase(const QVector<GROUP_DB_ITEM*>& groups)
{
    QDir().mkpath(AppPaths::userFolder("admin"));
    CDBManager db;
    db.open(getDatabasePath(QDir::homePath(), "admin").constData());
    // A failed ASSERT here returns from this helper only, and the test that called it goes on.
    ASSERT_TRUE(db.isOpen());
    ASSERT_TRUE(sitelistfile::store(db, groups, 0));
    db.close();
}

// The caller owns the new site and its channels. CSeedList frees them through deleteGroupList. The
// non-ASCII password is checked again after the import to show it survived the round trip.
SITE_DB_ITEM* loopbackSite(const char* name, const char* ip, const char* mac,
                           std::initializer_list<const char*> channels)
{
    auto* site = new SITE_DB_ITEM;
    copyDBText(site->name, name);
    copyDBText(site->ip, ip);
    copyDBText(site->mac, mac);
    copyDBText(site->userid, "admin");
    copyDBText(site->password, "pw ö");
    site->port = 9;
    site->webport = 9;
    site->modelgroup = 0;
    site->totalcamera = int(channels.size());
    for (const char* c : channels) {
        auto* channel = new CHANNEL_DB_ITEM;
        copyDBText(channel->name, c);
        channel->brightness = 100;
        site->channels.append(channel);
    }
    return site;
}

// Owns two groups. "Nord – Ü" holds Depot with two channels and Yard with one, and "Süd" holds
// Gate with none. That makes 2 groups, 3 sites and 3 channels.
struct CSeedList
{
    CSeedList()
    {
        auto* a = new GROUP_DB_ITEM;
        copyDBText(a->name, "Nord – Ü");
        a->sites << loopbackSite("Depot", "127.0.0.1", "00:11:22:33:44:55", {"Tor", "Hof"})
                 << loopbackSite("Yard", "127.0.0.2", "00:11:22:33:44:66", {"Zaun"});
        auto* b = new GROUP_DB_ITEM;
        copyDBText(b->name, "Süd");
        b->sites << loopbackSite("Gate", "127.0.0.3", "00:11:22:33:44:77", {});
        groups << a << b;
    }
    ~CSeedList() { CDBManager::deleteGroupList(groups); }
    QVector<GROUP_DB_ITEM*> groups;
};

// Runs the sqlite3 command-line program on the user's database. sqlite3 separates columns with "|"
// and rows with newlines. A non-zero exit returns "error: " plus the output, so any comparison
// fails with the reason visible.
QString sql(const QString& query)
{
    QByteArray out;
    const QString db = QString::fromUtf8(getDatabasePath(QDir::homePath(), "admin"));
    if (zux2test::runProgram("sqlite3", {db, query}, &out) != 0)
        return "error: " + QString::fromUtf8(out);
    return QString::fromUtf8(out).trimmed();
}

// Gives "groups|sites|channels" in one row, for example "1|0|0".
QString rowCounts()
{
    return sql("select (select count(*) from groups), (select count(*) from sites), "
               "(select count(*) from channels);");
}

TEST(KelvoReport, StatusReportGoesOutThroughTheConfiguredServer)
{
    smtptest::CTestPki pki;
    QString error;
    ASSERT_TRUE(pki.make(&error)) << qPrintable(error);
    pki.trust();
    smtptest::CSmtpServer server;
    ASSERT_TRUE(server.start("starttls", pki.serverCert, pki.serverKey))
        << qPrintable(server.error());

    zux2test::CTempHome home;
    CSeedList seed;
    mainwindowtest::writeSettings({});
    seedDatabase(seed.groups);
    // The report list names Yard by its IP and Depot by its MAC. The mail below holds both sites,
    // and Gate, which is not in the list, is left out.
    Window window({{"REPORT_SITE_LIST", "127.0.0.2/|/00:11:22:33:44:55|"},
                   {"REPORT_INFORMATION", false},
                   {"REPORT_SYSTEM", true},
                   {"REPORT_SERVER", "127.0.0.1"},
                   {"REPORT_PORT", server.port()},
                   {"REPORT_SSL", false},
                   {"REPORT_USERID", smtptest::CSmtpServer::kUser},
                   {"REPORT_TONAME", "ops"},
                   {"REPORT_TOADD", "example.test"}});
    ASSERT_TRUE(window.started());
    g_Configuration.mailPassword = smtptest::CSmtpServer::kPassword;

    // Calls the timer's slot directly, so the test does not wait for a report period.
    ASSERT_TRUE(QMetaObject::invokeMethod(window.w.get(), "slotStatusReportTimer"));
    // The exchange runs from this thread's event loop: the wait must keep it turning.
    ASSERT_TRUE(runEventsUntil([&] { return !server.mails().isEmpty(); }));
    const QStringList mails = server.mails();
    ASSERT_EQ(mails.size(), 1);
    const QString mail = mails.first();
    // The first empty line ends the mail's headers.
    const int body = mail.indexOf("\r\n\r\n");
    ASSERT_GT(body, 0);
    EXPECT_TRUE(mail.left(body).split("\r\n").contains("Subject: Zux2 Status Report"));
    const QString rule(52, '_');
    // The report's own leading empty line ends the headers; sites in list order.
    EXPECT_EQ(mail.mid(body + 2),
              "\r\n[Site Name : Depot]\r\n- Network\r\nIP Address : 127.0.0.1\r\nPort : 9\r\n"
              "WebPort : 9\r\n\r\n- System\r\nRecord : Off\r\n" +
                  rule +
                  "\r\n\r\n[Site Name : Yard]\r\n- Network\r\nIP Address : 127.0.0.2\r\n"
                  "Port : 9\r\nWebPort : 9\r\n\r\n- System\r\nRecord : Off\r\n" +
                  rule + "\r\n\r\n\r\n"); // the body line's own end, then the data's end
    // The connection is plain (REPORT_SSL off), so it is upgraded by STARTTLS, greeted again with
    // EHLO and only then authenticated.
    EXPECT_EQ(server.commands().mid(0, 4), (QStringList{"EHLO", "STARTTLS", "EHLO", "AUTH"}));
}

// The program's log file in a folder of the test's while it lives.
class CLogFile
{
public:
    // Sends the program's log output into the folder while this object lives. The destructor
    // restores the previous handler and the echo in the reverse order. Copying is deleted so the
    // previous handler is restored only once.
    explicit CLogFile(const QString& folder)
    {
        LogHandler::setFolder(folder);
        LogHandler::setEcho(false);
        m_previous = qInstallMessageHandler(LogHandler::messageHandler);
    }
    ~CLogFile()
    {
        qInstallMessageHandler(m_previous);
        LogHandler::setFolder(QString());
        LogHandler::setEcho(true);
    }
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

private:
    QtMessageHandler m_previous = nullptr;
};

// The unattended report against a server that repeats the account in its refusal: the
// program's log file says the report failed, and neither it nor the warning left on the screen
// holds the password in any form.
TEST(KelvoReport, AReportRefusedWithTheAccountRepeatedLogsNoPassword)
{
    smtptest::CTestPki pki;
    QString error;
    ASSERT_TRUE(pki.make(&error)) << qPrintable(error);
    pki.trust();
    smtptest::CSmtpServer server;
    ASSERT_TRUE(server.start("starttls", pki.serverCert, pki.serverKey,
                             smtptest::CSmtpServer::Refusal::EchoesTheAccount))
        << qPrintable(server.error());

    zux2test::CTempHome home;
    QTemporaryDir logFolder;
    ASSERT_TRUE(logFolder.isValid());
    // Declared outside the scope below, so the box texts can still be read after the window is
    // gone.
    CModalAnswer boxes;
    {
        // The log file is declared before the window and so outlives it. Messages logged while the
        // window is torn down still reach the folder.
        CLogFile logFile(logFolder.path());
        Window window({{"REPORT_SERVER", "127.0.0.1"},
                       {"REPORT_PORT", server.port()},
                       {"REPORT_SSL", false},
                       {"REPORT_USERID", smtptest::CSmtpServer::kUser},
                       {"REPORT_TONAME", "ops"},
                       {"REPORT_TOADD", "example.test"}});
        ASSERT_TRUE(window.started());
        g_Configuration.mailPassword = smtptest::CSmtpServer::kPassword;
        ASSERT_TRUE(QMetaObject::invokeMethod(window.w.get(), "slotStatusReportTimer"));
        // Waits for the first box and lets the exchange settle. Message boxes left open as
        // top-level windows are then closed, so none outlives the window.
        ASSERT_TRUE(runEventsUntil([&] { return !boxes.texts.isEmpty(); }));
        runEventsFor(200);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w))
                w->close();
    }

    ASSERT_EQ(server.refusals().size(), 1);
    // The server's refusal holds every password form, which shows that the checks below on the log
    // and the boxes would notice a leak.
    EXPECT_EQ(smtptest::CSmtpServer::passwordFormsIn(server.refusals().first()),
              smtptest::CSmtpServer::allPasswordForms())
        << "the server did not repeat the account: " << qPrintable(server.refusals().first());
    QString logged;
    for (const QFileInfo& file : QDir(logFolder.path()).entryInfoList(QDir::Files)) {
        QFile f(file.filePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        logged += QString::fromLocal8Bit(f.readAll());
    }
    EXPECT_TRUE(logged.contains(
        "Status report: Failed to send message. : The server refused the log-in (535)"))
        << qPrintable(logged);
    // An empty result means no form of the password was found.
    EXPECT_EQ(smtptest::CSmtpServer::passwordFormsIn(logged), "");
    EXPECT_EQ(smtptest::CSmtpServer::passwordFormsIn(boxes.texts.join('\n')), "");
}

// Runs a slot of the window whose modal boxes the answerer presses.
void invoke(Kelvo& w, const char* slot)
{
    // A failed ASSERT returns from this helper only.
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, slot));
}

TEST(KelvoReport, ExportThenImportIntoAnotherInstallation)
{
    QTemporaryDir files;
    const QString path = files.filePath("sites.xml");
    {
        zux2test::CTempHome home;
        CSeedList seed;
        mainwindowtest::writeSettings({});
        seedDatabase(seed.groups);
        Window window;
        KelvoProbe probe(*window.w);
        ASSERT_TRUE(window.started());
        CModalAnswer boxes;

        // An empty path stands for a save dialog that was cancelled.
        probe.setSiteListFileAnswer([](bool save) {
            EXPECT_TRUE(save);
            return QString();
        });
        invoke(*window.w, "slotExportSiteList");
        EXPECT_TRUE(boxes.texts.isEmpty()) << "a cancelled save says nothing";

        probe.setSiteListFileAnswer([&](bool save) {
            EXPECT_TRUE(save);
            return path;
        });
        // With the umask at 0, the process mask cannot take away any permissions. A mode of 0600
        // therefore comes from the export itself.
        const mode_t old = umask(0);
        invoke(*window.w, "slotExportSiteList");
        umask(old);
        EXPECT_EQ(boxes.texts, QStringList{"File exported successfully."});
        EXPECT_EQ(boxes.titles, QStringList{"Information"});
        struct stat st = {};
        ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // A file that cannot be written shows no success.
        probe.setSiteListFileAnswer([&](bool) { return files.filePath("no/such/folder.xml"); });
        invoke(*window.w, "slotExportSiteList");
        // The count stays at the earlier success box, so the failed write added no box at all.
        EXPECT_EQ(boxes.texts.size(), 1);
    }

    zux2test::CTempHome home;
    Window window;
    KelvoProbe probe(*window.w);
    ASSERT_TRUE(window.started());
    const QString before = rowCounts();
    // The new installation holds only its first group, with no sites or channels.
    EXPECT_EQ(before, "1|0|0") << "a new installation holds its first group only";
    CModalAnswer boxes;

    probe.setSiteListFileAnswer([](bool save) {
        EXPECT_FALSE(save);
        return QString();
    });
    invoke(*window.w, "slotImportSiteList");
    // A cancelled open is reported as a failed import and leaves the database unchanged.
    EXPECT_EQ(boxes.texts, QStringList{"Import a file failed."});
    EXPECT_EQ(rowCounts(), before);

    probe.setSiteListFileAnswer([&](bool) { return path; });
    invoke(*window.w, "slotImportSiteList");
    // The success box arrives from the event loop, so the test waits for it.
    ASSERT_TRUE(runEventsUntil([&] { return boxes.texts.size() == 2; }));
    EXPECT_EQ(boxes.texts.last(), "File imported successfully.");
    ASSERT_TRUE(runEventsUntil([&] { return !probe.waitBox(); })) << "the wait box is closed";
    EXPECT_FALSE(probe.afterImportTimer().isActive());
    // The first group plus the 2 imported groups make 3, with the 3 seeded sites and 3 channels.
    EXPECT_EQ(rowCounts(), "3|3|3");
    EXPECT_EQ(sql("select name, parent_group_id from groups order by id;"),
              "My Sites|0\nNord – Ü|0\nSüd|0");
    EXPECT_EQ(sql("select group_concat(brightness) from channels;"), "99,99,99");

    // The window's list and tree were rebuilt from the database.
    ASSERT_EQ(probe.groups().size(), 3);
    EXPECT_EQ(probe.groups()[1]->sites.size(), 2);
    EXPECT_STREQ(probe.groups()[1]->sites[0]->password, "pw ö");
    QTreeWidget* tree = probe.ui().siteListWidget;
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(1)->childCount(), 2);

    // The same file again: the list doubles.
    invoke(*window.w, "slotImportSiteList");
    ASSERT_TRUE(runEventsUntil([&] { return boxes.texts.size() == 3; }));
    EXPECT_EQ(boxes.texts.last(), "File imported successfully.");
    // The second import adds 2 groups, 3 sites and 3 channels again: 3 + 2 = 5 groups, 3 + 3 = 6
    // sites and 3 + 3 = 6 channels.
    EXPECT_EQ(rowCounts(), "5|6|6");
    // Lets the wait box close before the window is destroyed. The result is not checked.
    runEventsUntil([&] { return !probe.waitBox(); });
}

TEST(KelvoReport, HostileFilesChangeNothing)
{
    zux2test::CTempHome home;
    CSeedList seed;
    mainwindowtest::writeSettings({});
    seedDatabase(seed.groups);
    Window window;
    KelvoProbe probe(*window.w);
    ASSERT_TRUE(window.started());
    const QString before = rowCounts();
    QTemporaryDir files;
    const QString secret = files.filePath("secret.txt");
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<folder name=\"stolen\"/>");
    }
    // Each entity l1 to l9 repeats the one before it ten times, so &l9; would expand to 10^9
    // copies of "ha".
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE siteinfo [<!ENTITY l0 \"ha\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \"" +
                  QByteArray("&l" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    laughs += "]><siteinfo><folder name=\"&l9;\"/></siteinfo>";
    const struct
    {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"nested entities", laughs},
        {"external entity", "<!DOCTYPE siteinfo [<!ENTITY x SYSTEM \"" + QFile::encodeName(secret) +
                                "\">]><siteinfo>&x;<folder name=\"F\"/></siteinfo>"},
        {"5,000-character name",
         "<siteinfo><folder name=\"" + QByteArray(5000, 'n') + "\"/></siteinfo>"},
        {"malformed", "<siteinfo><folder name=\"F\"><unit name=\"U\"></folder></siteinfo>"},
        {"20 MB attribute",
         "<siteinfo><folder name=\"" + QByteArray(20 << 20, 'A') + "\"/></siteinfo>"},
    };
    CModalAnswer boxes;
    // Every case is written to the same path, and Truncate removes the previous case's bytes.
    probe.setSiteListFileAnswer([&](bool) { return files.filePath("hostile.xml"); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile f(files.filePath("hostile.xml"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(c.bytes), c.bytes.size());
        f.close();
        boxes.texts.clear();
        QElapsedTimer clock;
        clock.start();
        invoke(*window.w, "slotImportSiteList");
        // Each file must be refused within ten seconds, including the nested entities and the 20
        // MiB (20 << 20 bytes) attribute.
        EXPECT_LT(clock.elapsed(), 10000);
        EXPECT_EQ(boxes.texts, QStringList{"Import a file failed."});
        EXPECT_FALSE(probe.afterImportTimer().isActive());
        EXPECT_FALSE(probe.waitBox());
        EXPECT_EQ(rowCounts(), before);
    }
    // The window's own list still holds only the two seeded groups.
    EXPECT_EQ(probe.groups().size(), 2);
}

} // namespace
