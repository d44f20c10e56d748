#pragma once

#include "app/storage/CppSQLite3.h"
#include "app/storage/DBRecords.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <chrono>
#include <functional>

// The database file of a user: <base>/ZUX2/<user>/zux2.db, as UTF-8. Empty when the user name
// is not a plain folder name.
QByteArray getDatabasePath(const QString& baseFolder, const QString& userName);

// The only access path to the database file. One object owns one connection and is used by one
// thread; other threads open their own objects on the same file and SQLite's file locking (with
// the busy time-out) serialises the writers. Data operations never throw: they report failure
// by -1, false, 0 or a shorter list. close() and the transaction operations let the wrapper's
// exception through.
class CDBManager
{
public:
    CDBManager();
    CDBManager(const CDBManager&) = delete;
    CDBManager& operator=(const CDBManager&) = delete;
    virtual ~CDBManager();

    // Opens the file for writing, switches foreign keys on, creates what is missing and brings
    // an older file up to date in one transaction. A failure (a file that cannot be written, a
    // damaged file, a full disk) leaves the manager closed, so every later operation reports
    // failure, and openError() says why; an interrupted upgrade is done again on the next open.
    void open(const char* path);
    void close();
    bool isOpen() const { return m_db.isOpen(); }
    // Why the last open failed: the file's path and SQLite's own text; empty after a success.
    QString openError() const { return m_openError; }

    // How long a statement waits for another connection's lock; applies at once and to later
    // opens.
    void setBusyTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds busyTimeout() const;
    // The most event-log rows read for one day (the operator's setting).
    void setEvtLogDayRowLimit(int rows) { m_evtLogDayRowLimit = rows; }
    int evtLogDayRowLimit() const { return m_evtLogDayRowLimit; }

    // The connection itself, for callers that run the transaction texts directly.
    CppSQLite3DB& connection() { return m_db; }

    // Sites
    qint64 insertSite(SITE_DB_ITEM* site);
    bool updateSite(SITE_DB_ITEM* site);
    bool deleteSite(SITE_DB_ITEM* site);
    bool selectSite(qint64 id, SITE_DB_ITEM* site);
    bool selectSiteByIp(const QString& ip, SITE_DB_ITEM* site);
    void selectSitesOfGroup(QVector<SITE_DB_ITEM*>& list, qint64 groupId);
    void selectAllSites(QVector<SITE_DB_ITEM*>& list);
    // The site rows alone, channels neither read nor added: for readers on other threads, which
    // must not write the channel rows of a site while its writer is still storing them.
    void selectAllSiteRows(QVector<SITE_DB_ITEM*>& list);

    // Groups
    qint64 insertGroup(GROUP_DB_ITEM* group);
    bool updateGroup(GROUP_DB_ITEM* group);
    // Removes the group and, by cascade, its sites; its child groups move up to its parent.
    bool deleteGroup(GROUP_DB_ITEM* group);
    void selectGroups(QVector<GROUP_DB_ITEM*>& list);

    // Channels
    qint64 insertChannel(CHANNEL_DB_ITEM* channel);
    bool updateChannel(CHANNEL_DB_ITEM* channel);
    bool selectChannel(qint64 id, CHANNEL_DB_ITEM* channel);
    void selectChannelsOfSite(QVector<CHANNEL_DB_ITEM*>& list, qint64 siteId, int count);

    // Favorites
    qint64 insertFavorite(FAVORITE_DB_ITEM* fav);
    bool updateFavorite(FAVORITE_DB_ITEM* fav);
    bool deleteFavorite(FAVORITE_DB_ITEM* fav);
    bool selectFavorite(qint64 id, FAVORITE_DB_ITEM* fav);
    void selectFavorites(QVector<FAVORITE_DB_ITEM*>& list);

    // E-maps and their camera icons
    qint64 insertEmap(EMAP_DB_ITEM* map);
    int updateEmap(EMAP_DB_ITEM* map);
    qint64 selectEmap(EMAP_DB_ITEM* map);
    bool deleteEmap(EMAP_DB_ITEM* map);
    void selectEmaps(QVector<EMAP_DB_ITEM*>& list);
    qint64 insertChannelEmap(CHANNELEMAP_DB_ITEM* icon);
    int updateChannelEmap(CHANNELEMAP_DB_ITEM* icon);
    bool deleteChannelEmap(CHANNELEMAP_DB_ITEM* icon);
    void selectChannelEmaps(QVector<CHANNELEMAP_DB_ITEM*>& list, qint64 mapId);

    // Event log: one day (yyyymmdd, newest first, bounded) or every row (-1) of a category.
    void selectEvtLogs(QVector<LOG_DB_ITEM*>& list, int day, int category);

    // Transactions; these throw CppSQLite3Exception on failure.
    void beginTransaction();
    void commitTransaction();
    void rollbackTransaction();

    // Delete every record of a list and empty it.
    static void deleteGroupList(QVector<GROUP_DB_ITEM*>& list);
    static void deleteSiteList(QVector<SITE_DB_ITEM*>& list);
    static void deleteChannelList(QVector<CHANNEL_DB_ITEM*>& list);
    static void deleteFavoriteList(QVector<FAVORITE_DB_ITEM*>& list);
    static void deleteEmapList(QVector<EMAP_DB_ITEM*>& list);
    static void deleteChannelEmapList(QVector<CHANNELEMAP_DB_ITEM*>& list);

private:
    void createMissingTables();
    void upgradeChannelsTable(int oldVersion);
    void createIndexes();

    // One prepared write with the values bind() binds: the rows it changed, or -1 when it
    // failed. runInsert gives the new row's id, or -1.
    using Binder = std::function<void(CppSQLite3Statement&)>;
    int runWrite(const char* sql, const Binder& bind);
    qint64 runInsert(const char* sql, const Binder& bind);
    bool deleteById(const char* sql, qint64 id);

    bool readOneSite(CppSQLite3Statement& statement, SITE_DB_ITEM* site);
    void readSites(CppSQLite3Statement& statement, QVector<SITE_DB_ITEM*>& list,
                   bool withChannels = true);
    void readFavoriteScreens(FAVORITE_DB_ITEM* fav, bool numberEmptyScreens);

    CppSQLite3DB m_db;
    QString m_openError;
    int m_evtLogDayRowLimit = StorageLimits::kEvtLogDayRowLimit;
};

// The process-wide manager: the GUI thread's connection, opened once by the main window.
// Constructed before and destroyed after every other process-wide object.
extern CDBManager g_DBManager;
