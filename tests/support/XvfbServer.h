#pragma once

// A private X server for the tests that drive a real window, and waiting on what it shows.

#include "support/MemoryPeak.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace xvfbtest {

class CXvfb
{
public:
    ~CXvfb()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(10000))
                m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
    // The display, e.g. ":3"; empty when the server did not come up.
    QString start(const QString& screen = QStringLiteral("1280x1024x24"))
    {
        // With -displayfd the server writes its display number once it takes clients.
        m_server.start("Xvfb",
                       {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
        if (!m_server.waitForStarted(10000))
            return QString();
        QElapsedTimer clock;
        clock.start();
        while (!m_server.canReadLine() && clock.elapsed() < 60000)
            m_server.waitForReadyRead(500);
        const QString number = QString::fromLatin1(m_server.readLine()).trimmed();
        return number.isEmpty() ? QString() : ":" + number;
    }

private:
    QProcess m_server;
};

inline bool waitFor(const std::function<bool()>& pred, int ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(100);
    }
    return true;
}

// The main of a screen test: its tests run on a private X server of the given size (WxHxDepth),
// or offscreen when none comes up; display gets the server's name, empty offscreen.
inline int runOnPrivateXServer(int argc, char** argv, const QString& screen, QString* display)
{
    ::testing::InitGoogleTest(&argc, argv);
    zux2test::failOnMemoryPeak();
    CXvfb server;
    *display = server.start(screen);
    if (!display->isEmpty()) {
        qputenv("DISPLAY", display->toUtf8());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace xvfbtest
