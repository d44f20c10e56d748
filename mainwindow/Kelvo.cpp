#include "mainwindow/Kelvo.h"

#include "app/AppPaths.h"
#include "app/Configuration.h"
#include "app/MessageBox.h"
#include "app/SecretProtector.h"
#include "app/storage/DBManager.h"
#include "app/Version.h"

#include <QCloseEvent>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTimer>

Kelvo::Kelvo(QWidget*) : QMainWindow(nullptr)
{
    loadSettings();
    createFolders();
    // Made (or repaired) now, so a damaged key is told at start-up rather than at the first save.
    if (!SecretProtector::prepareKey())
        qCritical("The key for stored passwords cannot be had: %s",
                  qPrintable(SecretProtector::keyFile()));
    openDatabase();
    setWindowTitle(QStringLiteral("ZUX2"));
    setCentralWidget(new QWidget(this));
    resize(1280, 800);
    // The title bar has no system buttons, so the window offers its own way out.
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* exit = file->addAction(tr("E&xit"), this, &QWidget::close);
    exit->setShortcut(QKeySequence::Quit);

    qDebug("==================================================");
    qDebug("ZUX2 %s started", AppVersion::kText);
    qDebug("User: %s", qPrintable(g_Configuration.currentUserName()));
    QTimer::singleShot(0, this, &Kelvo::reportStartupProblems);
}

Kelvo::~Kelvo() = default;

void Kelvo::loadSettings()
{
    QSettings accounts(AppPaths::accountFile(), QSettings::IniFormat);
    g_Configuration.loadAccounts(accounts);

    const QString name = g_Configuration.currentUserName();
    const QString problem = AppPaths::checkUserName(name);
    m_userFolderOk = problem.isEmpty();
    if (!m_userFolderOk) {
        // Such a name never passes the login; a hand-edited store could still hold one.
        qCritical("The current user's settings are not used: %s", qPrintable(problem));
        return;
    }
    QSettings settings(AppPaths::userSettingsFile(name), QSettings::IniFormat);
    g_Configuration.loadUserSettings(settings);
}

void Kelvo::createFolders()
{
    QDir dir;
    if (m_userFolderOk)
        dir.mkpath(AppPaths::userFolder(g_Configuration.currentUserName()));
    dir.mkpath(AppPaths::dumpFolder());
    dir.mkpath(AppPaths::emapFolder());
    dir.mkpath(AppPaths::logFolder());
}

void Kelvo::openDatabase()
{
    if (!m_userFolderOk)
        return;
    const QByteArray path = getDatabasePath(QDir::homePath(), g_Configuration.currentUserName());
    g_DBManager.open(path.constData());
    if (!g_DBManager.isOpen()) {
        m_databaseError = g_DBManager.openError();
        qCritical("The database could not be opened: %s", qPrintable(m_databaseError));
        return;
    }
    // A first start has no group: every site needs one to live in.
    QVector<GROUP_DB_ITEM*> groups;
    g_DBManager.selectGroups(groups);
    if (groups.isEmpty()) {
        GROUP_DB_ITEM group;
        copyDBText(group.name, QStringLiteral("My Sites"));
        group.parent_group_id = 0;
        group.seq = -1;
        if (g_DBManager.insertGroup(&group) < 0)
            qCritical("The first group could not be stored");
    }
    CDBManager::deleteGroupList(groups);
}

void Kelvo::reportStartupProblems()
{
    const QString notice = SecretProtector::takeNotice();
    if (!notice.isEmpty())
        showMessageBox(1, tr("Warning"), notice);
    if (m_databaseError.isEmpty())
        return;
    // Sites, favorites and events all live in the database: nothing could be kept without it.
    showMessageBox(1, tr("Error"),
                   tr("The database could not be opened:\n%1\n\nThe program will close.")
                       .arg(m_databaseError));
    close();
}

void Kelvo::saveSettings()
{
    if (m_userFolderOk) {
        QSettings settings(AppPaths::userSettingsFile(g_Configuration.currentUserName()),
                           QSettings::IniFormat);
        g_Configuration.saveUserSettings(settings);
    }
    QSettings accounts(AppPaths::accountFile(), QSettings::IniFormat);
    g_Configuration.saveAccounts(accounts);
}

void Kelvo::closeEvent(QCloseEvent* e)
{
    saveSettings();
    QMainWindow::closeEvent(e);
}
