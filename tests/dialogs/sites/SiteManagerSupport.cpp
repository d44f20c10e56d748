/*
 * Helpers for the site manager tests. sqliteCli runs the sqlite3 program on a file. CSiteDatabase
 * seeds a temporary database, and runSiteManager runs the site dialog modally inside a
 * transaction. noDiscovery gives a maker that makes nothing, and outline flattens a tree into
 * indented texts. Each database helper opens a CDBManager of its own on the file rather than
 * sharing one.
 */
#include "SiteManagerSupport.h"

#include <QDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <mutex>

namespace sitetest {

QString sqliteCli(const QString& file, const QString& sql)
{
    QByteArray out;
    const int rc = zux2test::runProgram("sqlite3", {"-batch", file, sql}, &out, 20000);
    EXPECT_EQ(rc, 0) << "sqlite3 failed on: " << sql.toStdString() << "\n" << out.toStdString();
    QString text = QString::fromUtf8(out);
    // Trailing line breaks are removed, so a one-row query compares as a plain string.
    while (text.endsWith('\n'))
        text.chop(1);
    return text;
}

CSiteDatabase::CSiteDatabase()
{
    const QString folder = m_home.dataPath() + "/tester";
    QDir().mkpath(folder);
    m_path = folder + "/zux2.db";
    CDBManager db;
    db.open(m_path.toUtf8().constData());
    EXPECT_TRUE(db.isOpen()) << db.openError().toStdString();
    addGroup("My Sites", -1);
}

qint64 CSiteDatabase::addGroup(const char* name, int seq)
{
    CDBManager db;
    db.open(m_path.toUtf8().constData());
    GROUP_DB_ITEM group;
    copyDBText(group.name, name);
    group.seq = seq;
    return db.insertGroup(&group);
}

qint64 CSiteDatabase::addSite(qint64 groupId, const char* name, int seq, int modelGroup, int port)
{
    CDBManager db;
    db.open(m_path.toUtf8().constData());
    SITE_DB_ITEM site;
    // The row id is narrowed to the struct's int field.
    site.group_id = static_cast<int>(groupId);
    copyDBText(site.name, name);
    copyDBText(site.ip, "10.1.0.1");
    copyDBText(site.userid, "admin");
    copyDBText(site.password, "1234");
    copyDBText(site.model, "M1");
    site.port = port;
    site.webport = 80;
    site.totalcamera = 4;
    site.seq = seq;
    site.modelgroup = modelGroup;
    return db.insertSite(&site);
}

int runSiteManager(const QString& path, const std::function<void(CDlgSite&)>& body,
                   CDiscoveryThread::DiscoveryMaker maker)
{
    CDBManager db;
    db.open(path.toUtf8().constData());
    EXPECT_TRUE(db.isOpen());
    // Whatever the dialog writes stays in this transaction until its result decides between commit
    // and rollback.
    db.beginTransaction();
    int result = -1;
    {
        CDlgSite dlg(&db, nullptr,
                     Qt::FramelessWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint,
                     maker ? std::move(maker) : noDiscovery());
        // With a zero-delay timer, body runs only once exec has started its event loop. It can
        // then drive the dialog as a user would.
        QTimer::singleShot(0, &dlg, [&] {
            body(dlg);
            // A body that did not close the dialog cancels it.
            if (dlg.isVisible())
                dlg.reject();
        });
        result = dlg.exec();
    }
    if (result == QDialog::Accepted)
        db.commitTransaction();
    else
        db.rollbackTransaction();
    db.close();
    return result;
}

CDiscoveryThread::DiscoveryMaker noDiscovery(std::vector<int>* asked)
{
    // The mutex sits behind a shared_ptr so every copy of the maker locks the same one. The
    // families may be asked for from several threads.
    auto lock = std::make_shared<std::mutex>();
    return [asked, lock](IDiscovery** d, int family) {
        *d = nullptr;
        if (asked) {
            std::lock_guard<std::mutex> g(*lock);
            asked->push_back(family);
        }
        return false;
    };
}

QStringList outline(const QTreeWidget* tree)
{
    QStringList lines;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* top = tree->topLevelItem(i);
        lines << top->text(0);
        // Only two levels are listed; grandchildren are left out.
        for (int j = 0; j < top->childCount(); ++j)
            lines << "  " + top->child(j)->text(0);
    }
    return lines;
}

} // namespace sitetest
