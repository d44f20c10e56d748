#pragma once

// A private X server for the tests that drive a real window, and waiting on what it shows.

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QThread>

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
    QString start()
    {
        // With -displayfd the server writes its display number once it takes clients.
        m_server.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten",
                                "tcp", "-noreset"});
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

} // namespace xvfbtest
