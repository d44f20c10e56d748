#pragma once

// The download dialog's tests: a temporary home whose database the process-wide manager opens,
// sites written into it, a loopback server that takes connections and never answers (so a range
// query stays pending), a spy in place of the engine's start, and waits on the event loop.

#include "app/storage/DBManager.h"
#include "app/storage/DBRecords.h"
#include "dialogs/config/DlgDownload.h"
#include "pelvar/include/pelvar.h"
#include "support/EventLoopWait.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

// Texts in failure messages as text.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace dlgtest {

inline const Qt::WindowFlags kFlags = Qt::FramelessWindowHint | Qt::WindowTitleHint |
                                      Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// Runs the event loop until the predicate holds or timeoutMs passed; the last result.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    return mainwindowtest::runEventsUntil(done, timeoutMs);
}

// Runs the event loop for about ms.
inline void spin(int ms)
{
    mainwindowtest::runEventsFor(ms);
}

// Takes connections on 127.0.0.1 and keeps them open. Mute, it never writes a byte; otherwise
// it starts an HTTP reply and then sends one body byte every second without ever finishing it,
// so that an HTTP client's idle time-out does not end the wait either.
class CSilentServer
{
public:
    explicit CSilentServer(bool mute = false)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, mute] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                m_sockets.push_back(s);
                if (!mute)
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                             "Content-Length: 1000000\r\n\r\n");
            }
        });
        if (!mute) {
            QObject::connect(&m_trickle, &QTimer::timeout, [this] {
                for (QTcpSocket* s : m_sockets)
                    if (s->state() == QAbstractSocket::ConnectedState)
                        s->write("a");
            });
            m_trickle.start(1000);
        }
    }
    int port() const { return m_server.serverPort(); }
    int connections() const { return int(m_sockets.size()); }

private:
    QTcpServer m_server;
    QTimer m_trickle;
    std::vector<QTcpSocket*> m_sockets; // children of the server
};

struct SiteSpec
{
    int modelGroup = 0;
    int cameras = 16;
    int port = 9;
    const char* user = "admin";
    const char* password = "1234";
    const char* ip = "127.0.0.1";
};

class CDownloadHome
{
public:
    CDownloadHome()
    {
        pelvar_init();
        const QString folder = m_home.dataPath() + "/admin";
        QDir().mkpath(folder);
        m_path = folder + "/zux2.db";
        g_DBManager.open(m_path.toUtf8().constData());
        GROUP_DB_ITEM group;
        copyDBText(group.name, "Depot");
        m_group = int(g_DBManager.insertGroup(&group));
    }
    ~CDownloadHome() { g_DBManager.close(); }

    int addSite(const SiteSpec& spec)
    {
        SITE_DB_ITEM site;
        site.group_id = m_group;
        copyDBText(site.name, "Depot");
        copyDBText(site.ip, spec.ip);
        copyDBText(site.userid, spec.user);
        copyDBText(site.password, spec.password);
        site.port = spec.port;
        site.totalcamera = spec.cameras;
        site.modelgroup = spec.modelGroup;
        const int id = int(g_DBManager.insertSite(&site));
        EXPECT_GT(id, 0);
        return id;
    }
    QString home() const { return m_home.path(); }

private:
    zux2test::CTempHome m_home;
    QString m_path;
    int m_group = 0;
};

// The dialog with its engine's start replaced by a recorder of the requests.
struct CSpiedDialog
{
    explicit CSpiedDialog(int siteId) : dialog(new CDlgDownload(siteId, nullptr, kFlags))
    {
        dialog->setEngineStart([this](DOWNLOADPARAM* p) { sent.push_back(*p); });
    }
    // Makes the chooser hand back path (true) the next time the target is chosen.
    void choose(const QString& path)
    {
        dialog->setPathChooser([path](QFileDialog&, QString* out) {
            *out = path;
            return true;
        });
        dialog->pbPath->click();
    }
    void check(std::initializer_list<int> channels)
    {
        for (int c : channels)
            dialog->btnChannelGroup->buttons().at(c - 1)->click();
    }
    std::unique_ptr<CDlgDownload> dialog;
    std::vector<DOWNLOADPARAM> sent;
};

} // namespace dlgtest
