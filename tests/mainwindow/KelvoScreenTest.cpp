// The program on a real X server: a new user types the first login into the login dialog and
// gets the main window. Xvfb runs on a display it picks itself, xdotool types, and ImageMagick's
// import keeps a screenshot of the window next to the test program.

#include "support/XvfbServer.h"
#include "app/AppPaths.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using zux2test::CUmask;
using zux2test::modeOf;

namespace {

using xvfbtest::CXvfb;
using xvfbtest::waitFor;

// xdotool with the test's display; its output, trimmed.
QString xdotool(const QString& display, const QStringList& args, int* rc = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start("xdotool", args);
    p.waitForFinished(30000);
    if (rc)
        *rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}



} // namespace

TEST(KelvoScreen, ANewUserLogsInAndGetsTheMainWindow)
{
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        if (!zux2test::haveProgram(tool))
            GTEST_SKIP() << tool << " not installed";
    CXvfb xvfb;
    const QString display = xvfb.start();
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";

    zux2test::CTempHome home;
    CUmask umask(022);
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(zux2test::binaryPath(""));
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(zux2test::binaryPath("zux2"), QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
    const QString pid = QString::number(program.processId());

    // The login dialog is the program's first window. Without a window manager the keys go
    // where the pointer clicked: the name field, the password field, then the login button.
    QString dialog;
    ASSERT_TRUE(waitFor([&] {
        dialog = xdotool(display, {"search", "--onlyvisible", "--pid", pid}).section('\n', 0, 0);
        return !dialog.isEmpty();
    })) << "no login dialog";
    QThread::msleep(1000);
    const QString geometry = xdotool(display, {"getwindowgeometry", dialog});
    const QRegularExpressionMatch at =
        QRegularExpression("Position: (\\d+),(\\d+)").match(geometry);
    ASSERT_TRUE(at.hasMatch()) << geometry.toStdString();
    const int left = at.captured(1).toInt();
    const int top = at.captured(2).toInt();
    const auto clickAt = [&](int x, int y, const QString& repeat) {
        xdotool(display, {"mousemove", QString::number(left + x), QString::number(top + y), "click",
                          "--repeat", repeat, "1"});
        QThread::msleep(300);
    };
    clickAt(368, 216, "3"); // the name field, its text selected
    xdotool(display, {"type", "--delay", "40", "ops"});
    clickAt(368, 247, "1"); // the password field
    xdotool(display, {"key", "ctrl+a", "BackSpace"});
    xdotool(display, {"type", "--delay", "40", "517342"});
    clickAt(492, 232, "1"); // Login

    QString window;
    const bool shown = waitFor([&] {
        // A display whose OpenGL draws in software gets the one-time notice that the program
        // draws without it; a new user answers it with its OK button.
        const QString notice =
            xdotool(display, {"search", "--onlyvisible", "--pid", pid, "--name", "^Caution$"})
                .section('\n', 0, 0);
        if (!notice.isEmpty()) {
            const QString box = xdotool(display, {"getwindowgeometry", notice});
            const QRegularExpressionMatch place =
                QRegularExpression("Position: (\\d+),(\\d+)").match(box);
            const QRegularExpressionMatch size =
                QRegularExpression("Geometry: (\\d+)x(\\d+)").match(box);
            if (place.hasMatch() && size.hasMatch())
                xdotool(display, {"mousemove",
                                  QString::number(place.captured(1).toInt() +
                                                  size.captured(1).toInt() - 30),
                                  QString::number(place.captured(2).toInt() +
                                                  size.captured(2).toInt() - 20),
                                  "click", "1"});
        }
        window = xdotool(display, {"search", "--onlyvisible", "--name", "^Quorvi Zux2$"})
                     .section('\n', 0, 0);
        return !window.isEmpty();
    });
    const QByteArray output = program.readAll();
    ASSERT_TRUE(shown) << "no main window; program said:\n" << output.toStdString();
    QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
    EXPECT_EQ(acc.value("USER0").toString(), "ops");
    EXPECT_FALSE(acc.value("FIRST_LOGIN", true).toBool());

    // Time for the start-up box to come and go, then the picture of the window.
    QThread::msleep(2000);
    const QString shot = zux2test::binaryPath("KelvoScreenTest.png");
    QProcess import;
    QProcessEnvironment importEnv = QProcessEnvironment::systemEnvironment();
    importEnv.insert("DISPLAY", display);
    import.setProcessEnvironment(importEnv);
    import.start("import", {"-window", "root", shot});
    ASSERT_TRUE(import.waitForFinished(60000));
    QImage image(shot);
    ASSERT_FALSE(image.isNull()) << shot.toStdString();
    const QString size = xdotool(display, {"getwindowgeometry", window});
    EXPECT_TRUE(size.contains("Geometry: 1145x803")) << size.toStdString();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 16)
        for (int x = 0; x < image.width(); x += 16)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8) << "the screen is nearly blank";

    program.terminate();
    if (!program.waitForFinished(15000))
        program.kill();
    program.waitForFinished(5000);
    EXPECT_TRUE(QDir(home.dataPath() + "/ops").exists());

    // The password hash, the user's settings, the site credentials and the key are the new
    // user's alone.
    const QString data = home.dataPath();
    EXPECT_EQ(0700, modeOf(data));
    EXPECT_EQ(0700, modeOf(data + "/ops"));
    for (const QString& f :
         {data + "/acc.ini", data + "/ops/config.ini", data + "/ops/zux2.db", data + "/secret.key"})
        EXPECT_EQ(0600, modeOf(f)) << qPrintable(f) << " has mode " << std::oct << modeOf(f);
}
