// The program itself on an X server of its own, driven with xdotool as a new user would: a fresh
// home, the login dialog, a click into the password field and Return.

#include "support/TestSupport.h"
#include "support/XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// The password field's middle, in the login dialog's own coordinates (its form is fixed).
constexpr int kPasswordX = 368;
constexpr int kPasswordY = 247;

int xdotool(const QString& display, const QStringList& args, QByteArray* out = nullptr)
{
    return zux2test::runProgram("env", QStringList{"DISPLAY=" + display, "xdotool"} + args, out);
}

} // namespace

TEST(MainScreen, ReturnInTheLoginDialogLogsIn)
{
    if (!zux2test::haveProgram("Xvfb") || !zux2test::haveProgram("xdotool"))
        GTEST_SKIP() << "no Xvfb or xdotool";
    xvfbtest::CXvfb server;
    const QString display = server.start(QStringLiteral("1024x768x24"));
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not come up";

    zux2test::CTempHome home;
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(zux2test::binaryPath(""));
    program.start(zux2test::binaryPath("zux2"), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));

    // The dialog's window, once it is mapped.
    QByteArray found;
    const bool shown = xvfbtest::waitFor([&] {
        found.clear();
        return xdotool(display, {"search", "--onlyvisible", "--name", "slpash"}, &found) == 0 &&
               !found.trimmed().isEmpty();
    });
    ASSERT_TRUE(shown) << "no login dialog: " << program.readAll().toStdString();
    const QString window = QString::fromLatin1(found.trimmed().split('\n').first());

    // Without a window manager the keyboard follows the pointer: it rests on the dialog.
    EXPECT_EQ(xdotool(display, {"mousemove", "--window", window, QString::number(kPasswordX),
                                QString::number(kPasswordY), "click", "1"}),
              0);
    EXPECT_EQ(xdotool(display, {"key", "Return"}), 0);

    const QString acc = home.dataPath() + "/acc.ini";
    const bool loggedIn = xvfbtest::waitFor([&] {
        if (program.waitForFinished(10)) // a program that ended cannot log in any more
            return true;
        QSettings store(acc, QSettings::IniFormat);
        return QFile::exists(acc) && store.value("FIRST_LOGIN", true).toBool() == false;
    });
    const bool running = program.state() == QProcess::Running;
    program.kill();
    program.waitForFinished(10000);
    const std::string output = program.readAll().toStdString();
    ASSERT_TRUE(loggedIn) << output;
    EXPECT_TRUE(running) << "the program ended with code " << program.exitCode() << ": " << output;
    ASSERT_TRUE(QFile::exists(acc)) << output;
    QSettings store(acc, QSettings::IniFormat);
    EXPECT_EQ(store.value("USER0").toString(), "admin");
    EXPECT_FALSE(store.value("FIRST_LOGIN", true).toBool());
}
