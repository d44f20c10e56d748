/*
 * Stores the program's groups, sites, channels, favorites, e-maps and event log in one SQLite file
 * through the CppSQLite3 wrapper, behind the process-wide g_DBManager. open prepares the file in
 * one transaction: it creates missing tables, adds the version-2 channel columns and builds the
 * indexes, and it leaves the connection closed with m_openError set when any step fails. Writes go
 * through runWrite and runInsert, which prepare the statement, bind it through a callback and turn
 * every exception into -1. Reads fill heap records that the caller owns and frees with the
 * deleteXList methods, and they drop errors so that rows read before a failure stay. Nested loads
 * run only after the outer cursor is done, and loading a site's channels may insert rows.
 */
#include "app/storage/DBManager.h"

#include "app/AppPaths.h"
#include "app/Base64.h"
#include "app/PackedDate.h"
#include "app/PrivateFiles.h"
#include "app/SecretProtector.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

// Constructed first and destroyed last of the process-wide objects: others may still write
// through it while they are torn down.
__attribute__((init_priority(101))) CDBManager g_DBManager;

namespace {

using Int64 = sqlite3_int64;

// Each table is created only when it is missing (see createMissingTables), so these statements
// shape new files only; an existing table keeps its columns, apart from the channel columns added
// on upgrade.
const char* const kCreateGroups = "create table groups(id integer primary key autoincrement, "
                                  "name varchar(128), parent_group_id integer,seq integer);";
const char* const kCreateSites =
    "create table sites(id integer primary key autoincrement, group_id integer, name text, ip "
    "text, port integer, \t\t\t\t\twebport integer, userid text, password text, model text, mac "
    "text, version text, totalcamera integer, totalrelay integer,modelgroup integer, seq "
    "integer, \t\t\t\t\tFOREIGN KEY(group_id) REFERENCES groups(id) ON DELETE CASCADE );";
// The picture columns here are the same ones kChannelColumns adds, so a channels table made from
// this statement already has them and the upgrade adds nothing to it.
const char* const kCreateChannels =
    "create table channels(id integer primary key autoincrement, siteid integer, name text, seq "
    "integer, brightness integer default 50, contrast integer default 50, hue integer  default "
    "50, saturation intger  default 50, deinterlaced integer  default 0, \t\t\t\t\tFOREIGN "
    "KEY(siteid) REFERENCES sites(id) ON DELETE CASCADE );";
const char* const kCreateFavoriteItem =
    "create table favoriteitem(id integer primary key autoincrement, name varchar(128), "
    "screenmode integer,seq integer,duration integer);";
const char* const kCreateFavorite =
    "create table favorite(id integer primary key autoincrement, favorite_id integer, site_id "
    "integer, channel_id integer, screenno integer, FOREIGN KEY(favorite_id) REFERENCES "
    "favoriteitem(id) ON DELETE CASCADE, FOREIGN KEY(site_id) REFERENCES sites(id) ON DELETE "
    "CASCADE);";
const char* const kCreateEvtLog =
    "create table evtlog(id integer primary key autoincrement, siteid integer, channel integer, "
    "eventtype integer, evttext text, ip text, name text, evtdatetime timestamp,mac "
    "text,category integer,\t\t\t\t\tFOREIGN KEY(siteid) REFERENCES sites(id) ON DELETE CASCADE "
    ");";
const char* const kCreateEmap = "create table emap(id integer primary key autoincrement, mapIndex "
                                "integer, mapName text, imagePath text);";
const char* const kCreateChannelEmap =
    "create table channel_emap(id integer primary key autoincrement, parentEmapId integer, "
    "iconType integer, camName text, deviceName text, camNamePos integer, \t\t\t\t\t\t\t\t\t "
    "camAngle integer, camFlip integer, xPercent integer, yPercent integer,\tdev_ip text, "
    "dev_userId text, dev_password text, dev_mac text, dev_model text, \t\t\t\t\t\t\t\t\t "
    "dev_version text, dev_port integer, dev_webport integer, camIndex integer, FOREIGN "
    "KEY(parentEmapId) REFERENCES emap(id) ON DELETE CASCADE );";

// Every table with the statement that makes it, in the order they are made (a table comes
// after the tables its foreign keys name).
struct TableStatement
{
    const char* name;
    const char* statement;
};
const TableStatement kTables[] = {
    {"groups", kCreateGroups},     {"sites", kCreateSites},
    {"channels", kCreateChannels}, {"favoriteitem", kCreateFavoriteItem},
    {"favorite", kCreateFavorite}, {"evtlog", kCreateEvtLog},
    {"emap", kCreateEmap},         {"channel_emap", kCreateChannelEmap},
};

// The picture columns that version 2 added to the channels table, with their statements.
struct AddedColumn
{
    const char* name;
    const char* statement;
};
// upgradeChannelsTable compares each name, lowercased, with the table's column names. A name that
// differs from the column its statement adds would run the ALTER again on a table that has it;
// that ALTER would fail and take the whole open with it.
const AddedColumn kChannelColumns[] = {
    {"brightness", "ALTER TABLE channels ADD COLUMN brightness integer default 50;"},
    {"contrast", "ALTER TABLE channels ADD COLUMN contrast integer default 50;"},
    {"hue", "ALTER TABLE channels ADD COLUMN  hue integer  default 50;"},
    {"saturation", "ALTER TABLE channels ADD COLUMN saturation intger  default 50;"},
    {"deinterlaced", "ALTER TABLE channels ADD COLUMN  deinterlaced integer  default 0 ;"},
};

// Lookups along the foreign keys and by day; the tables themselves are unchanged by them.
const char* const kCreateIndexes[] = {
    "create index if not exists sites_group_id on sites(group_id);",
    "create index if not exists channels_siteid on channels(siteid, seq);",
    "create index if not exists favorite_favorite_id on favorite(favorite_id, screenno);",
    "create index if not exists favorite_site_id on favorite(site_id);",
    "create index if not exists evtlog_siteid on evtlog(siteid);",
    "create index if not exists evtlog_category_time on evtlog(category, evtdatetime);",
    "create index if not exists channel_emap_parent on channel_emap(parentEmapId);",
};

// Thrown inside the manager for failures the wrapper cannot see; caught like the wrapper's.
struct StorageFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// These helpers bind by parameter name, so callers can bind the columns in any order.
void bindText(CppSQLite3Statement& statement, const char* name, const char* text)
{
    statement.bindValue(name, text);
}

void bindInt(CppSQLite3Statement& statement, const char* name, int value)
{
    statement.bindValue(name, value);
}

void bindId(CppSQLite3Statement& statement, const char* name, qint64 id)
{
    // The id is widened to sqlite3_int64 so that the 64-bit overload is chosen rather than the int
    // one.
    statement.bindValue(name, static_cast<Int64>(id));
}

// Device passwords are written in the protected form only. An empty password has nothing to
// hide and stays empty, so a missing key never blocks sites without one.
QByteArray protectPassword(const char* plain)
{
    // Null and empty give an empty array without calling SecretProtector, so no key is needed for
    // them.
    if (!plain || !*plain)
        return QByteArray();
    const QString stored = SecretProtector::protect(QString::fromUtf8(plain));
    // An empty result from protect is taken to mean that no key exists. The throw reaches
    // runWrite, which returns -1, so the row is not written with the password in clear text.
    if (stored.isEmpty())
        throw StorageFailure("no key for the protected form");
    return stored.toUtf8();
}

// Older site rows hold the Base64 text of the password.
void readSitePassword(const char* stored, char (&password)[128])
{
    const QString text = QString::fromUtf8(stored);
    // Text in the protected form is unprotected; any other text is taken to be Base64.
    if (SecretProtector::isProtected(text)) {
        QString plain;
        SecretProtector::unprotect(text, &plain);
        copyDBText(password, plain);
        return;
    }
    // The decoding goes through a local buffer the size of the record field, and copyDBText then
    // bounds the copy into the field.
    char decoded[sizeof password];
    decodeBase64(stored, decoded, sizeof decoded);
    copyDBText(password, decoded);
}

// Older icon rows hold the password itself.
void readIconPassword(const char* stored, char (&password)[128])
{
    const QString text = QString::fromUtf8(stored);
    // Text in the protected form is unprotected; any other text is copied as it stands.
    if (SecretProtector::isProtected(text)) {
        QString plain;
        SecretProtector::unprotect(text, &plain);
        copyDBText(password, plain);
        return;
    }
    copyDBText(password, stored);
}

void fillSite(const CppSQLite3Query& q, SITE_DB_ITEM* site)
{
    // Ids are 64-bit in the file and narrowed to int in the record. Columns are read by name, so
    // the column order of "select *" does not matter.
    site->id = static_cast<int>(q.int64Value("id"));
    copyDBText(site->name, q.textValue("name"));
    site->group_id = static_cast<int>(q.int64Value("group_id"));
    copyDBText(site->ip, q.textValue("ip"));
    copyDBText(site->userid, q.textValue("userid"));
    // readSitePassword gives the plain text whichever form the row holds.
    readSitePassword(q.textValue("password"), site->password);
    copyDBText(site->mac, q.textValue("mac"));
    copyDBText(site->model, q.textValue("model"));
    site->port = q.intValue("port");
    site->webport = q.intValue("webport");
    site->modelgroup = q.intValue("modelgroup");
    copyDBText(site->version, q.textValue("version"));
    site->seq = q.intValue("seq");
    site->totalcamera = q.intValue("totalcamera");
    site->totalrelay = q.intValue("totalrelay");
    site->kind = kDBItemSite;
}

void bindSiteColumns(CppSQLite3Statement& st, const SITE_DB_ITEM* site)
{
    // The password is protected before anything is bound, so a missing key throws before the
    // statement gets any value.
    const QByteArray password = protectPassword(site->password);
    bindId(st, ":group_id", site->group_id);
    bindText(st, ":name", site->name);
    bindText(st, ":ip", site->ip);
    bindInt(st, ":port", site->port);
    bindInt(st, ":webport", site->webport);
    bindText(st, ":userid", site->userid);
    bindText(st, ":password", password.constData());
    bindText(st, ":model", site->model);
    bindText(st, ":mac", site->mac);
    bindText(st, ":version", site->version);
    bindInt(st, ":totalcamera", site->totalcamera);
    bindInt(st, ":totalrelay", site->totalrelay);
    bindInt(st, ":seq", site->seq);
    bindInt(st, ":modelgroup", site->modelgroup);
}

void bindChannelColumns(CppSQLite3Statement& st, const CHANNEL_DB_ITEM* channel)
{
    bindId(st, ":siteid", channel->siteid);
    bindText(st, ":name", channel->name);
    bindInt(st, ":seq", channel->seq);
    // The picture values are bound as the record holds them, so a record left at zero stores zero
    // and not the column default of 50.
    bindInt(st, ":brightness", channel->brightness);
    bindInt(st, ":contrast", channel->contrast);
    bindInt(st, ":hue", channel->hue);
    bindInt(st, ":saturation", channel->saturation);
    bindInt(st, ":deinterlaced", channel->deinterlaced);
}

void bindIconColumns(CppSQLite3Statement& st, const CHANNELEMAP_DB_ITEM* icon)
{
    // As with sites, the protected form is made first and a missing key throws before any bind.
    const QByteArray password = protectPassword(icon->dev_password);
    bindId(st, ":parentEmapId", icon->parentEmapId);
    bindInt(st, ":iconType", icon->iconType);
    bindText(st, ":camName", icon->camName);
    bindText(st, ":deviceName", icon->deviceName);
    bindInt(st, ":camNamePos", icon->camNamePos);
    bindInt(st, ":camAngle", icon->camAngle);
    bindInt(st, ":camFlip", icon->camFlip);
    bindInt(st, ":xPercent", icon->xPercent);
    bindInt(st, ":yPercent", icon->yPercent);
    bindText(st, ":dev_ip", icon->dev_ip);
    bindText(st, ":dev_userId", icon->dev_userId);
    bindText(st, ":dev_password", password.constData());
    bindText(st, ":dev_mac", icon->dev_mac);
    bindText(st, ":dev_model", icon->dev_model);
    bindText(st, ":dev_version", icon->dev_version);
    bindInt(st, ":dev_port", icon->dev_port);
    bindInt(st, ":dev_webport", icon->dev_webport);
    bindInt(st, ":camIndex", icon->camIndex);
}

void bindFavoriteColumns(CppSQLite3Statement& st, const FAVORITE_DB_ITEM* fav)
{
    bindText(st, ":name", fav->name);
    bindInt(st, ":screenmode", fav->screenmode);
    bindInt(st, ":seq", fav->seq);
    bindInt(st, ":duration", fav->duration);
}

// insertFavorite and updateFavorite both use this statement; :no takes the screen's index, from 0
// to StorageLimits::kFavoriteScreens - 1.
const char* const kInsertFavoriteScreen =
    "insert into favorite(favorite_id, site_id, channel_id, screenno) values(:favorite_id, "
    ":site_id, :channel_id, :no);";

// The number is passed apart from screen.screenno because insertFavorite writes screenno only
// after the row is stored.
void bindScreenColumns(CppSQLite3Statement& st, qint64 favoriteId,
                       const FAVORITE_SCREEN_DB_ITEM& screen, int no)
{
    bindId(st, ":favorite_id", favoriteId);
    bindId(st, ":site_id", screen.site_id);
    bindId(st, ":channel_id", screen.channel_id);
    bindInt(st, ":no", no);
}

void bindEmapColumns(CppSQLite3Statement& st, const EMAP_DB_ITEM* map)
{
    bindInt(st, ":mapIndex", map->mapIndex);
    bindText(st, ":mapName", map->mapName);
    bindText(st, ":imagePath", map->imagePath);
}

// The favorite's own row; its screens are read apart.
void fillFavorite(const CppSQLite3Query& q, FAVORITE_DB_ITEM* fav)
{
    fav->id = static_cast<int>(q.int64Value("id"));
    copyDBText(fav->name, q.textValue("name"));
    fav->screenmode = q.intValue("screenmode");
    fav->seq = q.intValue("seq");
    fav->duration = q.intValue("duration");
    fav->kind = kDBItemFavorite;
}

// Frees every record the list points to and then empties the list, so no freed pointer stays in
// it.
template <typename T> void deleteList(QVector<T*>& list)
{
    qDeleteAll(list);
    list.clear();
}

} // namespace

QByteArray getDatabasePath(const QString& baseFolder, const QString& userName)
{
    // checkUserName returns text when it rejects a name. Such a name gives an empty path, which
    // open turns into m_openError rather than an unnamed temporary database.
    if (!AppPaths::checkUserName(userName).isEmpty())
        return QByteArray();
    // The path is baseFolder/app folder/user/database file, given as UTF-8 for the C interface.
    return (baseFolder + "/" + AppPaths::kAppFolderName + "/" + userName + "/" +
            AppPaths::kDatabaseFileName)
        .toUtf8();
}

// ---------------------------------------------------------------------------------------------
// Object, file and schema

CDBManager::CDBManager() = default;

CDBManager::~CDBManager()
{
    // close can throw, and a throw must not leave this destructor; g_DBManager runs it while the
    // process is being torn down.
    try {
        m_db.close();
    } catch (...) {
    }
}

void CDBManager::setBusyTimeout(std::chrono::milliseconds timeout)
{
    // The wait reaches the connection as a whole number of milliseconds, narrowed to int.
    m_db.setBusyWait(static_cast<int>(timeout.count()));
}

std::chrono::milliseconds CDBManager::busyTimeout() const
{
    return std::chrono::milliseconds(m_db.busyWait());
}

void CDBManager::open(const char* path)
{
    // Cleared first, so an empty m_openError after the call means that both the open and the
    // upgrade succeeded.
    m_openError.clear();
    if (!path || !*path) {
        // SQLite would make a private temporary database of an empty name.
        m_openError = QStringLiteral("no database file is named");
        return;
    }
    // Every failure is recorded as "<path>: <detail>".
    auto failed = [this, path](const char* why) {
        m_openError = QString::fromUtf8(path) + ": " + QString::fromUtf8(why);
    };
    // The site credentials live here: SQLite would make the file readable by everyone.
    PrivateFiles::makeDatabaseFile(QString::fromUtf8(path));
    try {
        m_db.open(path);
    } catch (const CppSQLite3Exception& e) {
        failed(e.errorDetail());
        return;
    } catch (...) {
        failed("unknown error");
        return;
    }
    try {
        // Foreign keys cannot be switched inside a transaction.
        m_db.runStatement("pragma foreign_keys=on;");
        // user_version is 0 in a file where no version was ever written. Files at version 0 or 1
        // get the picture columns below.
        const int version = m_db.queryInteger("pragma user_version;");
        // The whole upgrade is one transaction and the version is written last, so that an
        // upgrade that fails leaves the old version and is done again on the next open.
        m_db.runStatement("begin transaction;");
        // Tables come first, then the columns for a channels table that existed before, then the
        // indexes, which need the tables to exist.
        createMissingTables();
        upgradeChannelsTable(version);
        createIndexes();
        // Only versions 0 and 1 are raised to 2. A file at version 3, made by a newer program,
        // keeps its version, and its channel columns are left alone.
        if (version == 0 || version == 1)
            m_db.runStatement("pragma user_version=2;");
        m_db.runStatement("commit transaction;");
    } catch (const CppSQLite3Exception& e) {
        failed(e.errorDetail());
    } catch (...) {
        failed("unknown error");
    }
    if (m_openError.isEmpty())
        return;
    try {
        // After a failed step the open transaction is rolled back first, so no part of the upgrade
        // is kept; each cleanup step drops its own error.
        if (!m_db.isOutsideTransaction())
            m_db.runStatement("rollback transaction;");
    } catch (...) {
    }
    try {
        // A failed open always ends with the connection closed, so isOpen() is false and
        // m_openError says why.
        m_db.close();
    } catch (...) {
    }
}

void CDBManager::close()
{
    m_db.close();
}

void CDBManager::createMissingTables()
{
    for (const TableStatement& table : kTables) {
        // hasTable is asked once per table, so a file that lacks some tables gets only those, and
        // an existing table is never rebuilt here.
        if (!m_db.hasTable(table.name))
            m_db.runStatement(table.statement);
    }
}

void CDBManager::upgradeChannelsTable(int oldVersion)
{
    // Files at version 2 or above already have the columns.
    if (oldVersion >= 2 || !m_db.hasTable("channels"))
        return;
    QList<QByteArray> present;
    {
        CppSQLite3Query q = m_db.runQuery("pragma table_info(channels);");
        for (; !q.atEnd(); q.advance())
            present.append(QByteArray(q.textValue("name")).toLower());
    }
    // Only the columns that are missing: a table made by a newer program already has them.
    for (const AddedColumn& column : kChannelColumns) {
        if (!present.contains(QByteArray(column.name)))
            m_db.runStatement(column.statement);
    }
}

void CDBManager::createIndexes()
{
    // Every index statement says "if not exists", so this runs on each open and does not fail on a
    // file that has the indexes.
    for (const char* statement : kCreateIndexes)
        m_db.runStatement(statement);
}

// ---------------------------------------------------------------------------------------------
// One-statement writes

int CDBManager::runWrite(const char* sql, const Binder& bind)
{
    try {
        // A throw from prepare, from the binder (StorageFailure from protectPassword among them)
        // or from the run gives -1. Otherwise the result is the count of changed rows, which is 0
        // when the where clause matched nothing.
        CppSQLite3Statement st = m_db.prepareStatement(sql);
        bind(st);
        return st.runStatement();
    } catch (...) {
        return -1;
    }
}

qint64 CDBManager::runInsert(const char* sql, const Binder& bind)
{
    try {
        if (runWrite(sql, bind) < 0)
            return -1;
        // The last inserted row id belongs to the connection, so it is read right after the write,
        // before anything else can insert.
        return m_db.lastInsertedRowId();
    } catch (...) {
        return -1;
    }
}

bool CDBManager::deleteById(const char* sql, qint64 id)
{
    // The test is >= 0, so deleting an id that has no row still counts as success, unlike the
    // updates, which need more than 0.
    return runWrite(sql, [id](CppSQLite3Statement& st) { bindId(st, ":id", id); }) >= 0;
}

// ---------------------------------------------------------------------------------------------
// Sites

qint64 CDBManager::insertSite(SITE_DB_ITEM* site)
{
    if (!site)
        return -1;
    return runInsert(
        "insert into sites(group_id, name, ip, port, webport, userid, password, model, mac, "
        "version, totalcamera, totalrelay, seq, modelgroup) values(:group_id, :name, :ip, "
        ":port, :webport, :userid, :password, :model, :mac, :version, :totalcamera, "
        ":totalrelay, :seq, :modelgroup);",
        [site](CppSQLite3Statement& st) { bindSiteColumns(st, site); });
}

bool CDBManager::updateSite(SITE_DB_ITEM* site)
{
    if (!site)
        return false;
    return runWrite("update sites set group_id=:group_id, name=:name, ip=:ip, port=:port, "
                    "webport=:webport, userid=:userid, password=:password, model=:model, "
                    "mac=:mac, version=:version, totalcamera=:totalcamera, "
                    "totalrelay=:totalrelay, modelgroup=:modelgroup, seq=:seq where id=:id;",
                    [site](CppSQLite3Statement& st) {
                        bindSiteColumns(st, site);
                        // :id is bound after the shared columns because only the update statement
                        // has it.
                        bindId(st, ":id", site->id);
                    }) > 0; // a site that is gone was not saved
}

bool CDBManager::deleteSite(SITE_DB_ITEM* site)
{
    // Deleting a site cascades through the foreign keys to its channels, its favorite screens and
    // its event log rows, since open turned foreign keys on.
    return site && deleteById("delete from sites where id=:id;", site->id);
}

// Reads every row of a prepared site query into new records; the cursor is done before the
// channels are loaded, since loading may write the missing channel rows.
void CDBManager::readSites(CppSQLite3Statement& statement, QVector<SITE_DB_ITEM*>& list,
                           bool withChannels)
{
    // Records are appended after whatever the list already holds, and only the ones this call adds
    // get their channels.
    const int first = list.size();
    try {
        // A failure part way through leaves the sites already appended in the list, and the error
        // is dropped.
        for (CppSQLite3Query q = statement.runQuery(); !q.atEnd(); q.advance()) {
            auto site = std::make_unique<SITE_DB_ITEM>();
            fillSite(q, site.get());
            list.append(site.release());
        }
    } catch (...) {
    }
    statement.finalize();
    if (!withChannels)
        return;
    for (int i = first; i < list.size(); ++i) {
        SITE_DB_ITEM* site = list[i];
        // totalcamera says how many channels the site should have; any that are missing are
        // inserted while loading.
        selectChannelsOfSite(site->channels, site->id, site->totalcamera);
    }
}

// Fills the record from the first row of a prepared site query, then loads its channels once
// the cursor is done.
bool CDBManager::readOneSite(CppSQLite3Statement& statement, SITE_DB_ITEM* site)
{
    {
        // The block ends the cursor before finalize and before the channel load, which may write.
        CppSQLite3Query q = statement.runQuery();
        // When there is no row, the record is left untouched and the result is false.
        if (q.atEnd())
            return false;
        fillSite(q, site);
    }
    statement.finalize();
    // The record's old channels are freed and replaced, so reading into the same record twice does
    // not double them.
    deleteList(site->channels);
    selectChannelsOfSite(site->channels, site->id, site->totalcamera);
    return true;
}

bool CDBManager::selectSite(qint64 id, SITE_DB_ITEM* site)
{
    try {
        if (!site)
            return false;
        CppSQLite3Statement st =
            m_db.prepareStatement("select * from sites where id=:id order by seq asc;");
        bindId(st, ":id", id);
        return readOneSite(st, site);
    } catch (...) {
        return false;
    }
}

bool CDBManager::selectSiteByIp(const QString& ip, SITE_DB_ITEM* site)
{
    try {
        if (!site)
            return false;
        CppSQLite3Statement st =
            m_db.prepareStatement("select * from sites where ip=:ip order by seq asc;");
        bindText(st, ":ip", ip.toUtf8().constData());
        // When several sites share the ip, the one with the lowest seq is read.
        return readOneSite(st, site);
    } catch (...) {
        return false;
    }
}

void CDBManager::selectSitesOfGroup(QVector<SITE_DB_ITEM*>& list, qint64 groupId)
{
    try {
        CppSQLite3Statement st =
            m_db.prepareStatement("select * from sites where group_id=:group_id order by seq asc;");
        bindId(st, ":group_id", groupId);
        // Each site in the group is loaded with its channels.
        readSites(st, list);
    } catch (...) {
    }
}

void CDBManager::selectAllSites(QVector<SITE_DB_ITEM*>& list)
{
    try {
        CppSQLite3Statement st = m_db.prepareStatement("select * from sites order by seq asc;");
        readSites(st, list);
    } catch (...) {
    }
}

void CDBManager::selectAllSiteRows(QVector<SITE_DB_ITEM*>& list)
{
    try {
        CppSQLite3Statement st = m_db.prepareStatement("select * from sites order by seq asc;");
        // false skips the channel load, so this call writes no channel rows.
        readSites(st, list, false);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Groups

qint64 CDBManager::insertGroup(GROUP_DB_ITEM* group)
{
    if (!group)
        return -1;
    return runInsert("insert into groups(name, parent_group_id, seq) values(:name, :parent, :seq);",
                     [group](CppSQLite3Statement& st) {
                         bindText(st, ":name", group->name);
                         // The parent is bound as a 64-bit id.
                         bindId(st, ":parent", group->parent_group_id);
                         bindInt(st, ":seq", group->seq);
                     });
}

bool CDBManager::updateGroup(GROUP_DB_ITEM* group)
{
    if (!group)
        return false;
    // Only the name and seq change; parent_group_id is not written here.
    return runWrite("update groups set name=:name, seq=:seq where id=:id;",
                    [group](CppSQLite3Statement& st) {
                        bindText(st, ":name", group->name);
                        bindInt(st, ":seq", group->seq);
                        bindId(st, ":id", group->id);
                    }) > 0;
}

bool CDBManager::deleteGroup(GROUP_DB_ITEM* group)
{
    if (!group || !m_db.isOpen())
        return false;
    // Child groups move up to the deleted group's parent, in the same step as the delete, so
    // that none is left pointing at a group that no longer exists.
    try {
        // A savepoint rather than a transaction, so this works both on its own and inside a
        // transaction the caller opened with beginTransaction.
        m_db.runStatement("savepoint delete_group;");
    } catch (...) {
        return false;
    }
    try {
        // coalesce gives 0 when the group's own row is gone, so its children get parent 0, and
        // id<>:id keeps a group that is its own parent from being moved. Example: deleting group
        // 5, whose parent is 2, gives its children 7 and 8 the parent 2.
        CppSQLite3Statement lift = m_db.prepareStatement(
            "update groups set parent_group_id=coalesce((select parent_group_id from groups "
            "where id=:id), 0) where parent_group_id=:id and id<>:id;");
        bindId(lift, ":id", group->id);
        lift.runStatement();
        // The delete cascades through the foreign keys to the group's sites and on from them to
        // their channels, favorite screens and event log rows.
        CppSQLite3Statement remove = m_db.prepareStatement("delete from groups where id=:id;");
        bindId(remove, ":id", group->id);
        remove.runStatement();
        // Both statements are finalized before the savepoint is released.
        lift.finalize();
        remove.finalize();
        m_db.runStatement("release delete_group;");
        return true;
    } catch (...) {
        try {
            // Rolling back to the savepoint undoes the lift when the delete failed. The release
            // then drops the savepoint, so that it does not linger inside a transaction the caller
            // opened.
            m_db.runStatement("rollback to delete_group;");
            m_db.runStatement("release delete_group;");
        } catch (...) {
        }
        return false;
    }
}

void CDBManager::selectGroups(QVector<GROUP_DB_ITEM*>& list)
{
    const int first = list.size();
    try {
        // Groups come ordered by parent, then by seq within one parent.
        CppSQLite3Query q =
            m_db.runQuery("select * from groups order by parent_group_id asc, seq asc;");
        for (; !q.atEnd(); q.advance()) {
            auto group = std::make_unique<GROUP_DB_ITEM>();
            group->id = static_cast<int>(q.int64Value("id"));
            copyDBText(group->name, q.textValue("name"));
            group->parent_group_id = static_cast<int>(q.int64Value("parent_group_id"));
            group->seq = q.intValue("seq");
            group->kind = kDBItemGroup;
            list.append(group.release());
        }
    } catch (...) {
    }
    // Sites are loaded only after the group cursor is done, and each brings its channels, which
    // may insert rows.
    for (int i = first; i < list.size(); ++i)
        selectSitesOfGroup(list[i]->sites, list[i]->id);
}

// ---------------------------------------------------------------------------------------------
// Channels

qint64 CDBManager::insertChannel(CHANNEL_DB_ITEM* channel)
{
    if (!channel)
        return -1;
    return runInsert("insert into channels(siteid, name, seq, brightness, contrast, hue, "
                     "saturation, deinterlaced) values(:siteid, :name, :seq, :brightness, "
                     ":contrast, :hue, :saturation, :deinterlaced);",
                     [channel](CppSQLite3Statement& st) { bindChannelColumns(st, channel); });
}

bool CDBManager::updateChannel(CHANNEL_DB_ITEM* channel)
{
    if (!channel)
        return false;
    return runWrite("update channels set siteid=:siteid, name=:name, seq=:seq, "
                    "brightness=:brightness, contrast=:contrast, hue=:hue, "
                    "saturation=:saturation, deinterlaced=:deinterlaced where id=:id;",
                    [channel](CppSQLite3Statement& st) {
                        bindChannelColumns(st, channel);
                        bindId(st, ":id", channel->id);
                    }) > 0;
}

bool CDBManager::selectChannel(qint64 id, CHANNEL_DB_ITEM* channel)
{
    try {
        if (!channel)
            return false;
        CppSQLite3Statement st =
            m_db.prepareStatement("select * from channels where id=:id order by seq asc;");
        bindId(st, ":id", id);
        // Only id, siteid, name and seq are read from the row.
        CppSQLite3Query q = st.runQuery();
        if (q.atEnd())
            return false;
        // The picture values stay as the caller has them.
        channel->id = static_cast<int>(q.int64Value("id"));
        channel->siteid = static_cast<int>(q.int64Value("siteid"));
        copyDBText(channel->name, q.textValue("name"));
        channel->seq = q.intValue("seq");
        channel->kind = kDBItemChannel;
        return true;
    } catch (...) {
        return false;
    }
}

void CDBManager::selectChannelsOfSite(QVector<CHANNEL_DB_ITEM*>& list, qint64 siteId, int count)
{
    try {
        {
            // The statement is scoped so that its cursor is finalized before insertChannel writes
            // rows.
            CppSQLite3Statement st = m_db.prepareStatement(
                "select * from channels where siteid=:siteid order by seq asc;");
            bindId(st, ":siteid", siteId);
            for (CppSQLite3Query q = st.runQuery(); !q.atEnd(); q.advance()) {
                auto channel = std::make_unique<CHANNEL_DB_ITEM>();
                channel->id = static_cast<int>(q.int64Value("id"));
                copyDBText(channel->name, q.textValue("name"));
                channel->siteid = static_cast<int>(q.int64Value("siteid"));
                channel->seq = q.intValue("seq");
                channel->brightness = q.intValue("brightness");
                channel->contrast = q.intValue("contrast");
                channel->hue = q.intValue("hue");
                channel->saturation = q.intValue("saturation");
                channel->deinterlaced = q.intValue("deinterlaced");
                channel->kind = kDBItemChannel;
                list.append(channel.release());
            }
        }
        // A site read for the first time gets its channel rows here, numbered by position.
        // The count comes from the file: a damaged value must not make millions of rows.
        const int wanted = std::min(count, StorageLimits::kMaxChannelsPerSite);
        // Numbering goes on after the entries already in the list. With 2 rows read and a count of
        // 4, "CH 03" and "CH 04" are inserted with seq 3 and 4; a count at or below the rows read,
        // or a negative one, inserts nothing.
        for (int n = list.size() + 1; n <= wanted; ++n) {
            auto channel = std::make_unique<CHANNEL_DB_ITEM>();
            channel->siteid = static_cast<int>(siteId);
            char name[16];
            // %02d pads to at least two digits, and the 16-byte buffer holds the name for any int
            // n.
            std::snprintf(name, sizeof name, "CH %02d", n);
            copyDBText(channel->name, name);
            channel->seq = n;
            // insertChannel returns -1 on failure, and that value becomes the record's id; the
            // record is still listed.
            channel->id = static_cast<int>(insertChannel(channel.get()));
            list.append(channel.release());
        }
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Favorites

qint64 CDBManager::insertFavorite(FAVORITE_DB_ITEM* fav)
{
    try {
        if (!fav)
            return -1;
        CppSQLite3Statement st =
            m_db.prepareStatement("insert into favoriteitem(name, screenmode, seq, duration) "
                                  "values(:name, :screenmode, :seq, :duration);");
        bindFavoriteColumns(st, fav);
        st.runStatement();
        const qint64 favoriteId = m_db.lastInsertedRowId();

        CppSQLite3Statement screen = m_db.prepareStatement(kInsertFavoriteScreen);
        for (int i = 0; i < StorageLimits::kFavoriteScreens; ++i) {
            FAVORITE_SCREEN_DB_ITEM& s = fav->screens[i];
            // A screen without a positive site id and channel id gets no row.
            if (s.site_id <= 0 || s.channel_id <= 0)
                continue;
            // The one statement is bound again for each screen.
            bindScreenColumns(screen, favoriteId, s, i);
            screen.runStatement();
            // The new row id and the index are written back, so the record matches what is stored.
            s.id = static_cast<int>(m_db.lastInsertedRowId());
            s.screenno = i;
        }
        return favoriteId;
    } catch (...) {
        // A failure after the favoriteitem row was written still returns -1. Rows already written
        // stay unless a transaction the caller opened is rolled back.
        return -1;
    }
}

bool CDBManager::updateFavorite(FAVORITE_DB_ITEM* fav)
{
    try {
        if (!fav)
            return false;
        CppSQLite3Statement st = m_db.prepareStatement(
            "update favoriteitem set name=:name, screenmode=:screenmode, seq=:seq, "
            "duration=:duration where id=:id;");
        bindFavoriteColumns(st, fav);
        bindId(st, ":id", fav->id);
        if (st.runStatement() == 0)
            return false; // the favorite is gone: nothing was saved

        // Screen rows are touched only when they belong to this favorite.
        CppSQLite3Statement remove = m_db.prepareStatement(
            "delete from favorite where id=:id and favorite_id=:favorite_id;");
        CppSQLite3Statement change = m_db.prepareStatement(
            "update favorite set site_id=:site_id, channel_id=:channel_id, screenno=:no where "
            "id=:id and favorite_id=:favorite_id;");
        // All three statements are prepared once before the loop and bound again for each screen.
        CppSQLite3Statement add = m_db.prepareStatement(kInsertFavoriteScreen);
        for (int i = 0; i < StorageLimits::kFavoriteScreens; ++i) {
            FAVORITE_SCREEN_DB_ITEM& s = fav->screens[i];
            // An empty screen removes its row. With id 0 the delete matches nothing, because
            // autoincrement ids start at 1.
            if (s.site_id < 1 || s.channel_id < 1) {
                bindId(remove, ":id", s.id);
                bindId(remove, ":favorite_id", fav->id);
                remove.runStatement();
                continue;
            }
            s.screenno = i; // the screen's place is its number
            // A screen that has a row id is updated in place; one without goes straight to the
            // insert.
            if (s.id > 0) {
                bindScreenColumns(change, fav->id, s, s.screenno);
                bindId(change, ":id", s.id);
                if (change.runStatement() > 0)
                    continue;
                // The screen's row went with a deleted site: write it anew below.
            }
            bindScreenColumns(add, fav->id, s, s.screenno);
            add.runStatement();
            // The inserted row's id is kept in the record, so the next update changes that row
            // instead of adding another.
            s.id = static_cast<int>(m_db.lastInsertedRowId());
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool CDBManager::deleteFavorite(FAVORITE_DB_ITEM* fav)
{
    return fav && deleteById("delete from favoriteitem where id=:id;", fav->id);
}

// Fills the 64 screens from the favorite's rows (the first row of each screen number wins);
// a screen without a row reads ids 0 and number 0, or its own number when numberEmptyScreens.
void CDBManager::readFavoriteScreens(FAVORITE_DB_ITEM* fav, bool numberEmptyScreens)
{
    // Marks the screen numbers already filled, so a later row with the same number is skipped.
    bool filled[StorageLimits::kFavoriteScreens] = {};
    CppSQLite3Statement st =
        m_db.prepareStatement("select * from favorite where favorite_id=:id and screenno>=0 and "
                              "screenno<:screens order by screenno asc, id asc;");
    bindId(st, ":id", fav->id);
    bindInt(st, ":screens", StorageLimits::kFavoriteScreens);
    for (CppSQLite3Query q = st.runQuery(); !q.atEnd(); q.advance()) {
        const int n = q.intValue("screenno");
        if (n < 0 || n >= StorageLimits::kFavoriteScreens || filled[n])
            continue;
        FAVORITE_SCREEN_DB_ITEM& s = fav->screens[n];
        s.channel_id = static_cast<int>(q.int64Value("channel_id"));
        s.site_id = static_cast<int>(q.int64Value("site_id"));
        s.id = static_cast<int>(q.int64Value("id"));
        s.screenno = n;
        filled[n] = true;
    }
    for (int n = 0; n < StorageLimits::kFavoriteScreens; ++n) {
        // A slot with no row is reset whole, so values the caller left in it do not survive.
        if (!filled[n])
            fav->screens[n] = FAVORITE_SCREEN_DB_ITEM{0, 0, 0, numberEmptyScreens ? n : 0};
    }
}

bool CDBManager::selectFavorite(qint64 id, FAVORITE_DB_ITEM* fav)
{
    try {
        if (!fav)
            return false;
        {
            CppSQLite3Statement st =
                m_db.prepareStatement("select * from favoriteitem where id=:id order by id asc;");
            bindId(st, ":id", id);
            CppSQLite3Query q = st.runQuery();
            if (q.atEnd())
                return false;
            fillFavorite(q, fav);
        }
        // Here empty screens read number 0; selectFavorites numbers them instead.
        readFavoriteScreens(fav, false);
        return true;
    } catch (...) {
        return false;
    }
}

void CDBManager::selectFavorites(QVector<FAVORITE_DB_ITEM*>& list)
{
    const int first = list.size();
    try {
        CppSQLite3Query q = m_db.runQuery("select * from favoriteitem order by id asc;");
        for (; !q.atEnd(); q.advance()) {
            auto fav = std::make_unique<FAVORITE_DB_ITEM>();
            fillFavorite(q, fav.get());
            list.append(fav.release());
        }
    } catch (...) {
    }
    // Screens are read only after the favoriteitem cursor is done.
    for (int i = first; i < list.size(); ++i) {
        try {
            readFavoriteScreens(list[i], true);
        } catch (...) {
            // Reading stops here; the favorites read whole stay.
            for (int j = i; j < list.size(); ++j)
                delete list[j];
            // Example: with 5 favorites and a failure on the third (i = 2), the third to fifth are
            // freed and the list keeps two.
            list.resize(i);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// E-maps

qint64 CDBManager::insertEmap(EMAP_DB_ITEM* map)
{
    if (!map)
        return -1;
    return runInsert("insert into emap(mapIndex, mapName, imagePath) values(:mapIndex, :mapName, "
                     ":imagePath);",
                     [map](CppSQLite3Statement& st) { bindEmapColumns(st, map); });
}

int CDBManager::updateEmap(EMAP_DB_ITEM* map)
{
    if (!map)
        return 0;
    // The row is found by mapName, not by id, so the record's id is not used and a record whose
    // name differs from the stored one matches nothing.
    const int changed = runWrite("update emap set mapIndex=:mapIndex, mapName=:mapName, "
                                 "imagePath=:imagePath where mapName=:mapName;",
                                 [map](CppSQLite3Statement& st) { bindEmapColumns(st, map); });
    // A failure (-1) is reported as 0, so the result is the same for an error and for no matching
    // row.
    return std::max(changed, 0);
}

qint64 CDBManager::selectEmap(EMAP_DB_ITEM* map)
{
    try {
        if (!map)
            return -1;
        CppSQLite3Statement st =
            m_db.prepareStatement("select id from emap where mapName=:mapName order by id asc;");
        bindText(st, ":mapName", map->mapName);
        CppSQLite3Query q = st.runQuery();
        if (q.atEnd())
            return -1;
        // Column 0 is id, the only column selected; when several maps share the name, the lowest
        // id wins.
        return q.int64Value(0);
    } catch (...) {
        return -1;
    }
}

bool CDBManager::deleteEmap(EMAP_DB_ITEM* map)
{
    // The delete cascades to the map's icons in channel_emap.
    return map && deleteById("delete from emap where id=:id;", map->id);
}

void CDBManager::selectEmaps(QVector<EMAP_DB_ITEM*>& list)
{
    const int first = list.size();
    try {
        CppSQLite3Query q = m_db.runQuery("select * from emap order by id asc;");
        for (; !q.atEnd(); q.advance()) {
            auto map = std::make_unique<EMAP_DB_ITEM>();
            map->id = static_cast<int>(q.int64Value("id"));
            map->mapIndex = q.intValue("mapIndex");
            copyDBText(map->mapName, q.textValue("mapName"));
            copyDBText(map->imagePath, q.textValue("imagePath"));
            map->kind = kDBItemEmap;
            list.append(map.release());
        }
    } catch (...) {
    }
    // Each map's icons are loaded after the cursor is done; any icons already in the new record
    // are freed first.
    for (int i = first; i < list.size(); ++i) {
        deleteList(list[i]->icons);
        selectChannelEmaps(list[i]->icons, list[i]->id);
    }
}

qint64 CDBManager::insertChannelEmap(CHANNELEMAP_DB_ITEM* icon)
{
    if (!icon)
        return -1;
    return runInsert(
        "insert into channel_emap(parentEmapId, iconType, camName, deviceName, camNamePos, "
        "camAngle, camFlip, xPercent, yPercent, dev_ip, dev_userId, dev_password, dev_mac, "
        "dev_model, dev_version, dev_port, dev_webport, camIndex) values(:parentEmapId, "
        ":iconType, :camName, :deviceName, :camNamePos, :camAngle, :camFlip, :xPercent, "
        ":yPercent, :dev_ip, :dev_userId, :dev_password, :dev_mac, :dev_model, "
        ":dev_version, :dev_port, :dev_webport, :camIndex);",
        [icon](CppSQLite3Statement& st) { bindIconColumns(st, icon); });
}

int CDBManager::updateChannelEmap(CHANNELEMAP_DB_ITEM* icon)
{
    if (!icon)
        return 0;
    const int changed =
        runWrite("update channel_emap set parentEmapId=:parentEmapId, iconType=:iconType, "
                 "camName=:camName, deviceName=:deviceName, camNamePos=:camNamePos, "
                 "camAngle=:camAngle, camFlip=:camFlip, xPercent=:xPercent, yPercent=:yPercent, "
                 "dev_ip=:dev_ip, dev_userId=:dev_userId, dev_password=:dev_password, "
                 "dev_mac=:dev_mac, dev_model=:dev_model, dev_version=:dev_version, "
                 "dev_port=:dev_port, dev_webport=:dev_webport, camIndex=:camIndex where id=:id;",
                 [icon](CppSQLite3Statement& st) {
                     bindIconColumns(st, icon);
                     bindId(st, ":id", icon->id);
                 });
    // As in updateEmap, a failure is reported as 0.
    return std::max(changed, 0);
}

bool CDBManager::deleteChannelEmap(CHANNELEMAP_DB_ITEM* icon)
{
    return icon && deleteById("delete from channel_emap where id=:id;", icon->id);
}

void CDBManager::selectChannelEmaps(QVector<CHANNELEMAP_DB_ITEM*>& list, qint64 mapId)
{
    try {
        CppSQLite3Statement st = m_db.prepareStatement(
            "select * from channel_emap where parentEmapId=:id order by id asc;");
        bindId(st, ":id", mapId);
        for (CppSQLite3Query q = st.runQuery(); !q.atEnd(); q.advance()) {
            auto icon = std::make_unique<CHANNELEMAP_DB_ITEM>();
            icon->id = static_cast<int>(q.int64Value("id"));
            icon->kind = kDBItemChannelEmap;
            icon->parentEmapId = static_cast<int>(q.int64Value("parentEmapId"));
            icon->iconType = q.intValue("iconType");
            copyDBText(icon->camName, q.textValue("camName"));
            copyDBText(icon->deviceName, q.textValue("deviceName"));
            icon->camNamePos = q.intValue("camNamePos");
            icon->camAngle = q.intValue("camAngle");
            icon->camFlip = q.intValue("camFlip");
            icon->xPercent = q.intValue("xPercent");
            icon->yPercent = q.intValue("yPercent");
            copyDBText(icon->dev_ip, q.textValue("dev_ip"));
            copyDBText(icon->dev_userId, q.textValue("dev_userId"));
            // Icon passwords are read as protected or plain text; unlike site passwords, no Base64
            // form is expected.
            readIconPassword(q.textValue("dev_password"), icon->dev_password);
            copyDBText(icon->dev_mac, q.textValue("dev_mac"));
            copyDBText(icon->dev_model, q.textValue("dev_model"));
            copyDBText(icon->dev_version, q.textValue("dev_version"));
            icon->dev_port = q.intValue("dev_port");
            icon->dev_webport = q.intValue("dev_webport");
            icon->camIndex = q.intValue("camIndex");
            list.append(icon.release());
        }
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Event log

namespace {

// "yyyy-mm-dd hh:mm:ss" -> yyyymmdd and hhmmss; false for any other text.
bool splitEvtDateTime(const char* text, int* date, int* time)
{
    const QString s = QString::fromUtf8(text);
    // The length and the space at index 10 are checked before any parsing, so text that is only a
    // date is turned away early.
    if (s.size() != 19 || s[10] != ' ')
        return false;
    const QDate d = QDate::fromString(s.left(10), "yyyy-MM-dd");
    const QTime t = QTime::fromString(s.mid(11), "HH:mm:ss");
    if (!d.isValid() || !t.isValid())
        return false;
    *date = packDate(d);
    *time = packTime(t);
    return true;
}

} // namespace

void CDBManager::selectEvtLogs(QVector<LOG_DB_ITEM*>& list, int day, int category)
{
    try {
        CppSQLite3Statement st;
        // With -1, every row of the category is listed in id order, with no row limit.
        if (day == -1) {
            st =
                m_db.prepareStatement("select * from evtlog where category=:category order by id;");
        } else {
            char from[32];
            char to[32];
            // The day is packed as yyyymmdd. For example, 12345678 gives year 1234, month 56 and
            // day 78; the day is not validated, and an impossible one simply matches no rows.
            const int year = day / 10000;
            const int month = (day % 10000) / 100;
            const int dayOfMonth = day % 100;
            // The bounds are text in the stored format. Fixed-width, zero-padded fields make text
            // order the same as time order, so >= and <= cover the whole day.
            std::snprintf(from, sizeof from, "%04d-%02d-%02d %02d:%02d:%02d", year, month,
                          dayOfMonth, 0, 0, 0);
            std::snprintf(to, sizeof to, "%04d-%02d-%02d %02d:%02d:%02d", year, month, dayOfMonth,
                          23, 59, 59);
            st = m_db.prepareStatement(
                "select * from evtlog where category=:category and evtdatetime>=:from and "
                "evtdatetime<=:to order by evtdatetime desc limit :limit;");
            bindText(st, ":from", from);
            bindText(st, ":to", to);
            // At most m_evtLogDayRowLimit rows of the day come back, newest first.
            bindInt(st, ":limit", m_evtLogDayRowLimit);
        }
        // Both statements have :category, so it is bound once after the branch.
        bindInt(st, ":category", category);
        for (CppSQLite3Query q = st.runQuery(); !q.atEnd(); q.advance()) {
            auto item = std::make_unique<LOG_DB_ITEM>();
            item->id = static_cast<int>(q.int64Value("id"));
            copyDBText(item->name, q.textValue("name"));
            copyDBText(item->ip, q.textValue("ip"));
            copyDBText(item->mac, q.textValue("mac"));
            copyDBText(item->evttext, q.textValue("evttext"));
            item->eventtype = q.intValue("eventtype");
            item->channel = q.intValue("channel");
            item->category = q.intValue("category");
            if (!splitEvtDateTime(q.textValue("evtdatetime"), &item->date, &item->time))
                return; // an unreadable row ends the reading; it is not listed
            item->kind = kDBItemEvtLog;
            list.append(item.release());
        }
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Transactions and lists

void CDBManager::beginTransaction()
{
    // Unlike the read and write methods, these three let a CppSQLite3Exception reach the caller.
    m_db.runStatement("begin transaction;");
}

void CDBManager::commitTransaction()
{
    m_db.runStatement("commit transaction;");
}

void CDBManager::rollbackTransaction()
{
    m_db.runStatement("rollback transaction;");
}

void CDBManager::deleteGroupList(QVector<GROUP_DB_ITEM*>& list)
{
    // Each of these list functions frees the records and leaves the list empty.
    deleteList(list);
}

void CDBManager::deleteSiteList(QVector<SITE_DB_ITEM*>& list)
{
    deleteList(list);
}

void CDBManager::deleteChannelList(QVector<CHANNEL_DB_ITEM*>& list)
{
    deleteList(list);
}

void CDBManager::deleteFavoriteList(QVector<FAVORITE_DB_ITEM*>& list)
{
    deleteList(list);
}

void CDBManager::deleteEmapList(QVector<EMAP_DB_ITEM*>& list)
{
    deleteList(list);
}

void CDBManager::deleteChannelEmapList(QVector<CHANNELEMAP_DB_ITEM*>& list)
{
    deleteList(list);
}
