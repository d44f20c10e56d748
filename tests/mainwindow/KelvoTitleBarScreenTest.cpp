// The main window's own title bar on a real X server without a window manager. The test starts
// Xvfb and runs itself a second time as the host of the window (on that display, through the xcb
// platform); the host says where its tabs and menus are and what its frames show, and this side
// drives it with xdotool only, reads the window's properties with xprop and keeps a screenshot
// (ImageMagick's import) next to the test programs.

#include "KelvoWindowFixture.h"
#include "support/XvfbServer.h"

#include "support/TestSupport.h"
#include "videowall/DisplayFrame.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

using xvfbtest::CXvfb;
using xvfbtest::waitFor;

constexpr int b = 8; // the frame kept for resizing
constexpr int kBandHeight = 31;
const QColor kBand(28, 28, 28);

// ---------------------------------------------------------------------------------------------
// The host side

void say(const QString& line)
{
    std::printf("HOST %s\n", qPrintable(line));
    std::fflush(stdout);
}

QString at(const QPoint& p)
{
    return QStringLiteral("%1 %2").arg(p.x()).arg(p.y());
}

// Tells where the context menu's "Floating" entry is whenever a menu shows.
class CMenuTeller : public QObject
{
protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* menu = qobject_cast<QMenu*>(o);
        if (menu && e->type() == QEvent::Show) {
            QTimer::singleShot(200, menu, [menu] {
                for (QAction* a : menu->actions())
                    if (a->text() == QLatin1String("Floating"))
                        say("FLOATING " + at(menu->mapToGlobal(menu->actionGeometry(a).center())));
            });
        }
        return false;
    }
};

// ---------------------------------------------------------------------------------------------
// The driving side

QString run(const QString& display, const QString& program, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}

// The host's lines, read as they come.
class CHost
{
public:
    QProcess process;
    QStringList lines;

    // The last line starting with word (without it); empty when none came in time.
    QString waitFor(const QString& word, int ms = 60000, int after = 0)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            read();
            for (int i = lines.size() - 1; i >= after; --i)
                if (lines[i].startsWith(word + ' '))
                    return lines[i].mid(word.size() + 1);
            if (clock.elapsed() > ms || process.state() == QProcess::NotRunning)
                return QString();
            process.waitForReadyRead(200);
        }
    }
    void read()
    {
        while (process.canReadLine()) {
            const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
            if (line.startsWith("HOST "))
                lines << line.mid(5);
            else
                output << line;
        }
    }
    QStringList output;
};

QPoint pointOf(const QString& text)
{
    const QStringList parts = text.split(' ');
    return QPoint(parts.value(0).toInt(), parts.value(1).toInt());
}

} // namespace

// Runs only as the second process of the test below.
TEST(KelvoTitleBarScreen, Host)
{
    if (qEnvironmentVariableIsEmpty("ZUX2_TITLEBAR_HOST"))
        GTEST_SKIP() << "the host runs under the test below";
    mainwindowtest::Window window;
    Kelvo* w = window.w.get();
    ASSERT_TRUE(window.started());
    w->resize(1000, 760);
    w->move(40, 50);
    w->show();
    w->activateWindow();
    KelvoProbe probe(*w);
    auto& ui = probe.ui();
    ASSERT_TRUE(mainwindowtest::runEventsUntil([w] { return w->isActiveWindow(); }));
    CMenuTeller menus;
    qApp->installEventFilter(&menus);

    // What the driver needs to know, and the statistics flags whenever they change.
    QTabBar* bar = ui.twDisplay->tabBar();
    say("ADDTAB " + at(bar->mapToGlobal(bar->tabRect(bar->count() - 1).center())));
    say("FRAME " + at(ui.twDisplay->mapToGlobal(ui.twDisplay->rect().center())));
    QString stats;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QString now;
        for (CDisplayFrame* frame : probe.frames())
            now += frame->isShowStatistics() ? '1' : '0';
        if (now != stats)
            say("STATS " + now);
        stats = now;
    });
    watch.start(50);
    say("READY 1");

    // As in the program: the event loop ends once the last window without a parent closed.
    bool lastClosed = false;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [&] { lastClosed = true; });
    QTimer::singleShot(240000, qApp, &QCoreApplication::quit);
    QApplication::exec();
    EXPECT_FALSE(w->isVisible());
    say(QStringLiteral("CLOSED %1").arg(lastClosed ? "quit" : "stays"));
}

TEST(KelvoTitleBarScreen, TheBandButtonsKeysAndFloatingOnARealServer)
{
    for (const char* tool : {"Xvfb", "xdotool", "import", "xprop"})
        if (!zux2test::haveProgram(tool))
            GTEST_SKIP() << tool << " not installed";
    if (!qEnvironmentVariableIsEmpty("ZUX2_TITLEBAR_HOST"))
        GTEST_SKIP() << "this is the host";
    CXvfb xvfb;
    const QString display = xvfb.start();
    ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
    zux2test::CTempHome home;
    const auto xdo = [&](const QStringList& args) { return run(display, "xdotool", args); };
    const auto click = [&](const QPoint& p, int button = 1, int repeat = 1) {
        xdo({"mousemove", QString::number(p.x()), QString::number(p.y())});
        QThread::msleep(200);
        xdo({"click", "--repeat", QString::number(repeat), "--delay", "60",
             QString::number(button)});
        QThread::msleep(500);
    };

    CHost host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("DISPLAY", display);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("ZUX2_TITLEBAR_HOST", "1");
    env.remove("QT_QPA_OFFSCREEN_NO_GLX");
    host.process.setProcessEnvironment(env);
    host.process.setProcessChannelMode(QProcess::MergedChannels);
    host.process.start(QCoreApplication::applicationFilePath(),
                       {"--gtest_filter=KelvoTitleBarScreen.Host"});
    ASSERT_TRUE(host.process.waitForStarted(10000));
    ASSERT_FALSE(host.waitFor("READY", 120000).isEmpty()) << "the host did not come up:\n"
                                                          << host.output.join('\n').toStdString();
    const QPoint addTab = pointOf(host.waitFor("ADDTAB"));
    const QPoint frameCentre = pointOf(host.waitFor("FRAME"));

    const QString window =
        xdo({"search", "--onlyvisible", "--name", "^Quorvi Zux2$"}).section('\n', 0, 0);
    ASSERT_FALSE(window.isEmpty());
    const auto geometry = [&](const QString& id) {
        const QString text = xdo({"getwindowgeometry", id});
        const auto m = QRegularExpression("Position: (-?\\d+),(-?\\d+).*Geometry: (\\d+)x(\\d+)",
                                          QRegularExpression::DotMatchesEverythingOption)
                           .match(text);
        return m.hasMatch() ? QRect(m.captured(1).toInt(), m.captured(2).toInt(),
                                    m.captured(3).toInt(), m.captured(4).toInt())
                            : QRect();
    };
    const QRect normal = geometry(window);
    ASSERT_EQ(normal.size(), QSize(1000, 760));
    const int R = normal.width() - b;

    // No decoration asked of a window manager: the Motif hints carry no decorations.
    const QString hints = run(display, "xprop", {"-id", window, "_MOTIF_WM_HINTS"});
    const QStringList fields = hints.section('=', 1).split(',');
    ASSERT_GE(fields.size(), 3) << hints.toStdString();
    EXPECT_EQ(fields[2].trimmed().toInt(nullptr, 16), 0) << hints.toStdString();

    // The picture: a dark band and frame, the title in white, the three buttons.
    QThread::msleep(1000);
    const QString shot = zux2test::binaryPath("KelvoTitleBarScreenTest.png");
    run(display, "import", {"-window", "root", shot});
    const QImage image(shot);
    ASSERT_FALSE(image.isNull());
    const auto pixel = [&](int x, int y) {
        return image.pixelColor(normal.x() + x, normal.y() + y);
    };
    EXPECT_EQ(pixel(400, 3), kBand);
    EXPECT_EQ(pixel(3, 400), kBand);
    EXPECT_EQ(pixel(400, normal.height() - 3), kBand);
    int light = 0;
    for (int x = 30; x < 200; ++x)
        for (int y = 8; y < 26; ++y)
            light += pixel(x, y).lightness() > 150;
    EXPECT_GT(light, 20) << "no title";
    for (int offset : {59, 42, 25}) {
        int drawn = 0;
        for (int x = R - offset; x < R - offset + 16; ++x)
            for (int y = b; y < b + 16; ++y)
                drawn += pixel(x, y) != kBand;
        EXPECT_GT(drawn, 8) << "button at R - " << offset;
    }

    // Right of close nothing is hit.
    click(normal.topLeft() + QPoint(R - 8, b));
    EXPECT_EQ(geometry(window), normal);

    // A double click on the band fills the screen's available area; a second one restores.
    click(normal.topLeft() + QPoint(300, 15), 1, 2);
    EXPECT_TRUE(waitFor([&] { return geometry(window) == QRect(0, 0, 1280, 1024); }))
        << "maximised: " << geometry(window).width() << "x" << geometry(window).height();
    click(QPoint(300, 15), 1, 2);
    EXPECT_TRUE(waitFor([&] { return geometry(window) == normal; }));

    // Alt alone changes nothing; Ctrl+Alt+Insert turns the statistics over.
    click(frameCentre);
    const QString before = host.waitFor("STATS");
    ASSERT_EQ(before, "00");
    const int seen = host.lines.size();
    xdo({"key", "alt"});
    xdo({"key", "F10"});
    EXPECT_TRUE(host.waitFor("STATS", 1000, seen).isEmpty());
    EXPECT_EQ(geometry(window), normal);
    xdo({"key", "ctrl+alt+Insert"});
    EXPECT_EQ(host.waitFor("STATS", 10000, seen), "11");

    // A new tab floated by its context menu maps at (100, 100).
    click(addTab);
    click(frameCentre, 3);
    const QString floating = host.waitFor("FLOATING", 10000);
    ASSERT_FALSE(floating.isEmpty()) << "no context menu";
    click(pointOf(floating));
    QString live;
    ASSERT_TRUE(waitFor([&] {
        live = xdo({"search", "--onlyvisible", "--name", "^Live 1$"}).section('\n', 0, 0);
        return !live.isEmpty();
    })) << "no floating window";
    EXPECT_TRUE(waitFor([&] { return geometry(live).topLeft() == QPoint(100, 100); }))
        << geometry(live).x() << "," << geometry(live).y();

    // Close ends the program, its settings saved.
    click(normal.topLeft() + QPoint(R - 9, b + 16));
    EXPECT_EQ(host.waitFor("CLOSED", 60000), "quit") << "the program would not end";
    EXPECT_TRUE(host.process.waitForFinished(60000));
    EXPECT_EQ(host.process.exitCode(), 0) << host.output.join('\n').toStdString();
    QSettings saved(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
    EXPECT_TRUE(saved.contains("AUTOSHUTDOWNMIN")) << "settings not saved";
    EXPECT_TRUE(QFile::exists(shot));
}
