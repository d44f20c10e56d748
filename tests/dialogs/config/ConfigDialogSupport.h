#pragma once

// The configuration dialog's tests: a temporary home with the logged-in user's database, a
// configuration object of their own, and answers for the modal dialogs the code under test runs.

#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace configtest {

// The user "admin" in slot 0 with every right, a home of its own and that user's database file.
class CConfigFixture
{
public:
    CConfigFixture()
    {
        config.userNames[0] = QStringLiteral("admin");
        config.userRights[0] = 1023;
        config.currentUser = 0;
        config.capturePath = home.path();
        dbPath = QString::fromUtf8(getDatabasePath(home.path(), QStringLiteral("admin")));
        QDir().mkpath(QFileInfo(dbPath).path());
    }
    ~CConfigFixture()
    {
        if (m_db)
            m_db->close();
    }

    CDBManager& db()
    {
        if (!m_db) {
            m_db = std::make_unique<CDBManager>();
            m_db->open(dbPath.toUtf8().constData());
        }
        return *m_db;
    }
    qint64 addGroup(const char* name, qint64 parent = 0, int seq = 0)
    {
        GROUP_DB_ITEM group;
        copyDBText(group.name, name);
        group.parent_group_id = static_cast<int>(parent);
        group.seq = seq;
        return db().insertGroup(&group);
    }
    qint64 addSite(qint64 group, const char* name, const char* ip, const char* mac, int seq = 0)
    {
        SITE_DB_ITEM site;
        site.group_id = static_cast<int>(group);
        copyDBText(site.name, name);
        copyDBText(site.ip, ip);
        copyDBText(site.mac, mac);
        site.seq = seq;
        site.port = 9000;
        return db().insertSite(&site);
    }

    zux2test::CTempHome home;
    CConfiguration config;
    QString dbPath;

private:
    std::unique_ptr<CDBManager> m_db;
};

// The widget that Tab moves to from w: the next one in the focus chain that takes Tab focus,
// passing over w's own parts (a spin box's line edit, a text box's viewport).
inline QWidget* nextTabStop(QWidget* w)
{
    for (QWidget* next = w->nextInFocusChain(); next && next != w; next = next->nextInFocusChain())
        if ((next->focusPolicy() & Qt::TabFocus) && !w->isAncestorOf(next))
            return next;
    return nullptr;
}

// Calls answer with the next modal dialog of type T once it is shown (polled from the event loop
// the code under test runs); answered says whether it came.
template <typename T> class CModalDialogAnswer
{
public:
    explicit CModalDialogAnswer(std::function<void(T*)> answer) : m_answer(std::move(answer))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            T* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            m_timer.stop();
            answered = true;
            m_answer(dialog);
        });
        m_timer.start();
    }

    bool answered = false;

private:
    std::function<void(T*)> m_answer;
    QTimer m_timer;
};

} // namespace configtest
