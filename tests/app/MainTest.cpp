#include "app/AccountPassword.h"
#include "app/Base64.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Starts the program with HOME in the temporary folder, without a display.
void startProgram(QProcess& p, const zux2test::CTempHome& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(zux2test::binaryPath(""));
    p.start(zux2test::binaryPath("zux2"), QStringList());
}

// Starts the program and stops it once the log file of the day holds the main window's start
// banner (or gives up after 15 s).
QByteArray runUntilStarted(const zux2test::CTempHome& home, bool* started)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    startProgram(p, home);
    *started = false;
    QByteArray log;
    if (!p.waitForStarted(10000))
        return log;
    for (int i = 0; i < 150 && !*started; ++i) {
        if (p.waitForFinished(100))
            break;
        const QStringList files = QDir(home.dataPath() + "/log").entryList({"*_ZUX2_log.txt"});
        if (!files.isEmpty()) {
            QFile f(home.dataPath() + "/log/" + files[0]);
            if (f.open(QIODevice::ReadOnly))
                log = f.readAll();
            *started = log.contains("User: ");
        }
    }
    p.kill();
    p.waitForFinished(5000);
    return log;
}

// The permission bits of a path; -1 when it does not exist.
int modeOf(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

TEST(Main, AutomaticLoginSkipsTheDialogAndStartsTheMainWindow)
{
    zux2test::CTempHome home;
    {
        QSettings acc(home.dataPath() + "/acc.ini", QSettings::IniFormat);
        acc.setValue("FIRST_LOGIN", false);
        acc.setValue("AUTO_LOGIN", true);
        acc.setValue("LAST_USER", encodeBase64("2"));
        acc.setValue("USE_USER", 5);
        acc.setValue("USER2", "night");
        acc.setValue("USER_PW2", hashAccountPassword("pw"));
        // Offscreen has no accelerated renderer; asking for it would stop at a message box.
        QSettings night(home.dataPath() + "/night/config.ini", QSettings::IniFormat);
        night.setValue("USEDX", false);
    }
    bool started = false;
    const QByteArray log = runUntilStarted(home, &started);
    ASSERT_TRUE(started) << log.toStdString();
    EXPECT_TRUE(log.contains("] Debug: User: night (")) << log.toStdString();
    EXPECT_TRUE(QDir(home.dataPath() + "/night").exists());
    EXPECT_TRUE(QDir(home.dataPath() + "/dump").exists());
    QSettings acc(home.dataPath() + "/acc.ini", QSettings::IniFormat);
    EXPECT_EQ(acc.value("LAST_USER").toString(), encodeBase64("2"));
}

TEST(Main, LoggingOffInTheStartupFileWritesNoLog)
{
    zux2test::CTempHome home;
    {
        QSettings acc(home.dataPath() + "/acc.ini", QSettings::IniFormat);
        acc.setValue("FIRST_LOGIN", false);
        acc.setValue("AUTO_LOGIN", true);
        acc.setValue("LAST_USER", encodeBase64("0"));
        acc.setValue("USER0", "admin");
        QSettings admin(home.dataPath() + "/admin/config.ini", QSettings::IniFormat);
        admin.setValue("ZUX2LOGGING", false);
        admin.setValue("USEDX", false);
    }
    QProcess p;
    startProgram(p, home);
    ASSERT_TRUE(p.waitForStarted(10000));
    // The main window creates the log folder; after that no file may appear in it.
    for (int i = 0; i < 150 && !QDir(home.dataPath() + "/log").exists(); ++i)
        p.waitForFinished(100);
    p.waitForFinished(500);
    p.kill();
    p.waitForFinished(5000);
    ASSERT_TRUE(QDir(home.dataPath() + "/log").exists());
    EXPECT_TRUE(QDir(home.dataPath() + "/log").entryList(QDir::Files).isEmpty());
}

// A fresh machine gets the login dialog: the program waits in it and nothing of the main
// window (its folders, the log, the account store) appears until someone logs in.
TEST(Main, FreshHomeWaitsAtTheLoginDialog)
{
    zux2test::CTempHome home;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    startProgram(p, home);
    ASSERT_TRUE(p.waitForStarted(10000));
    const bool ended = p.waitForFinished(2000);
    const QByteArray output = p.readAll();
    p.kill();
    p.waitForFinished(5000);
    EXPECT_FALSE(ended) << "exit code " << p.exitCode() << ": " << output.toStdString();
    EXPECT_FALSE(QDir(home.dataPath() + "/admin").exists());
    EXPECT_FALSE(QDir(home.dataPath() + "/log").exists());
    EXPECT_FALSE(QFile::exists(home.dataPath() + "/acc.ini"));
}

// A home from a run that left the secrets open to others (folders 0755, files 0644): the next
// start leaves none of them with a group or other bit, and what they hold as it was.
TEST(Main, SecretsLeftOpenByAnEarlierRunAreTightenedAtStart)
{
    const mode_t oldMask = ::umask(022);
    zux2test::CTempHome home;
    const QString data = home.dataPath();
    {
        QSettings acc(data + "/acc.ini", QSettings::IniFormat);
        acc.setValue("FIRST_LOGIN", false);
        acc.setValue("AUTO_LOGIN", true);
        acc.setValue("LAST_USER", encodeBase64("1"));
        acc.setValue("USE_USER", 3);
        acc.setValue("USER0", "admin");
        acc.setValue("USER1", "night");
        acc.setValue("USER_PW1", hashAccountPassword("pw"));
        for (const char* user : {"admin", "night"}) {
            QSettings settings(data + "/" + user + "/config.ini", QSettings::IniFormat);
            settings.setValue("USEDX", false);
            settings.setValue("REPORT_SERVER", "mail.example.test");
        }
    }
    QFile old(data + "/admin/zux2.db");
    ASSERT_TRUE(old.open(QIODevice::WriteOnly)); // an empty database from an earlier run
    old.close();
    const QStringList files = {data + "/acc.ini", data + "/admin/config.ini",
                               data + "/admin/zux2.db", data + "/night/config.ini"};
    const QStringList folders = {data, data + "/admin", data + "/night"};
    for (const QString& f : files)
        ::chmod(QFile::encodeName(f).constData(), 0644);
    for (const QString& f : folders)
        ::chmod(QFile::encodeName(f).constData(), 0755);

    bool started = false;
    const QByteArray log = runUntilStarted(home, &started);
    ::umask(oldMask);
    ASSERT_TRUE(started) << log.toStdString();

    // The logged-in user's database is made and the key file with it.
    for (const QString& f : files + QStringList{data + "/night/zux2.db", data + "/secret.key"}) {
        const int mode = modeOf(f);
        ASSERT_NE(-1, mode) << qPrintable(f);
        EXPECT_EQ(0, mode & 077) << qPrintable(f) << " has mode " << std::oct << mode;
    }
    for (const QString& f : folders)
        EXPECT_EQ(0700, modeOf(f)) << qPrintable(f);
    QSettings acc(data + "/acc.ini", QSettings::IniFormat);
    EXPECT_EQ(acc.value("USER1").toString(), "night");
    QSettings admin(data + "/admin/config.ini", QSettings::IniFormat);
    EXPECT_EQ(admin.value("REPORT_SERVER").toString(), "mail.example.test");
}
