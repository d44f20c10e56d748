/*
 * Checks the file side of CDBManager::open: the layout a new file gets, the upgrade of a version-1
 * file to user_version 2, what a failed upgrade or an unusable file leaves behind, and the
 * per-user path from getDatabasePath. Each DBSchema test works on a file under a CTempHome and
 * reads it with the sqlite3 program through sqliteCli, so the checks see what is on disk rather
 * than what the manager reports. Managers live in inner scopes so each is destroyed before the
 * file is read again. kSchema, kAllTables and kVersion1 hold the expected current layout and an
 * old layout to upgrade, and several tests share them.
 */
#include "StorageTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

using storagetest::sqliteCli;

namespace {

// The columns of each table as the sqlite3 program reports them: name and declared type.
const struct
{
    const char* table;
    // Columns joined by '|', each given as its name, its declared type in lower case and its
    // default value where it has one, in the same form that columnsOf builds.
    const char* columns;
} kSchema[] = {
    {"groups", "id integer|name varchar(128)|parent_group_id integer|seq integer"},
    {"sites", "id integer|group_id integer|name text|ip text|port integer|webport integer|userid "
              "text|password text|model text|mac text|version text|totalcamera "
              "integer|totalrelay integer|modelgroup integer|seq integer"},
    {"channels", "id integer|siteid integer|name text|seq integer|brightness integer 50|contrast "
                 "integer 50|hue integer 50|saturation intger 50|deinterlaced integer 0"},
    {"favoriteitem", "id integer|name varchar(128)|screenmode integer|seq integer|duration "
                     "integer"},
    {"favorite", "id integer|favorite_id integer|site_id integer|channel_id integer|screenno "
                 "integer"},
    {"evtlog", "id integer|siteid integer|channel integer|eventtype integer|evttext text|ip "
               "text|name text|evtdatetime timestamp|mac text|category integer"},
    {"emap", "id integer|mapIndex integer|mapName text|imagePath text"},
    {"channel_emap",
     "id integer|parentEmapId integer|iconType integer|camName text|deviceName text|camNamePos "
     "integer|camAngle integer|camFlip integer|xPercent integer|yPercent integer|dev_ip "
     "text|dev_userId text|dev_password text|dev_mac text|dev_model text|dev_version "
     "text|dev_port integer|dev_webport integer|camIndex integer"},
};

QString columnsOf(const QString& file, const char* table)
{
    return sqliteCli(file, QString("select group_concat(name || ' ' || lower(type) || "
                                   "coalesce(' ' || dflt_value, ''), '|') from "
                                   "pragma_table_info('%1');")
                               .arg(table));
}

// Sorted table names without sqlite_sequence, the table SQLite makes by itself once an
// autoincrement table exists, so the result can be compared with kAllTables.
QString tableNames(const QString& file)
{
    return sqliteCli(file, "select group_concat(name, ',') from (select name from sqlite_master "
                           "where type='table' and name<>'sqlite_sequence' order by name);");
}

const char* const kAllTables = "channel_emap,channels,emap,evtlog,favorite,favoriteitem,groups,"
                               "sites";

// An old file with only groups, sites and channels, and with no picture columns on channels. It
// holds one site with totalcamera 3 and its three channel rows, and user_version 1 makes open take
// the upgrade path.
const char* const kVersion1 =
    "create table groups(id integer primary key autoincrement, name varchar(128), "
    "parent_group_id integer,seq integer);"
    "create table sites(id integer primary key autoincrement, group_id integer, name text, ip "
    "text, port integer, webport integer, userid text, password text, model text, mac text, "
    "version text, totalcamera integer, totalrelay integer,modelgroup integer, seq integer, "
    "FOREIGN KEY(group_id) REFERENCES groups(id) ON DELETE CASCADE );"
    "create table channels(id integer primary key autoincrement, siteid integer, name text, seq "
    "integer, FOREIGN KEY(siteid) REFERENCES sites(id) ON DELETE CASCADE );"
    "insert into groups values(1, 'My Sites', 0, 0);"
    "insert into sites(id, group_id, name, totalcamera) values(1, 1, 'old', 3);"
    "insert into channels(siteid, name, seq) values(1, 'CH 01', 1), (1, 'CH 02', 2), (1, 'CH "
    "03', 3);"
    "pragma user_version=1;";

class DBSchema : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every check in these tests reads the file through the sqlite3 program, so without it
        // nothing can be checked.
        ASSERT_TRUE(zux2test::haveProgram("sqlite3"));
        m_file = m_home.path() + "/zux2.db";
    }
    QByteArray path() const { return m_file.toUtf8(); }

    zux2test::CTempHome m_home;
    QString m_file;
};

TEST_F(DBSchema, NewFileHasVersionTwoTheTablesAndTheirCascades)
{
    {
        CDBManager db;
        db.open(path().constData());
        ASSERT_TRUE(db.isOpen());
        // Foreign keys are off per connection unless switched on, and the cascades checked in
        // these tests work only if the manager's connection has them on.
        EXPECT_EQ(db.connection().queryInteger("pragma foreign_keys;"), 1);
    }
    EXPECT_EQ(sqliteCli(m_file, "pragma user_version;"), "2");
    EXPECT_EQ(tableNames(m_file), kAllTables);
    for (const auto& t : kSchema)
        EXPECT_EQ(columnsOf(m_file, t.table), t.columns) << t.table;

    // One line per foreign key, in the form table:column>parent.column plus the on-delete action,
    // ordered by table and column so the text is stable.
    EXPECT_EQ(sqliteCli(m_file, "select m.name || ':' || f.\"from\" || '>' || f.\"table\" || '.' "
                                "|| f.\"to\" || ' ' || f.on_delete from sqlite_master m, "
                                "pragma_foreign_key_list(m.name) f where m.type='table' order "
                                "by m.name, f.\"from\";"),
              "channel_emap:parentEmapId>emap.id CASCADE\n"
              "channels:siteid>sites.id CASCADE\n"
              "evtlog:siteid>sites.id CASCADE\n"
              "favorite:favorite_id>favoriteitem.id CASCADE\n"
              "favorite:site_id>sites.id CASCADE\n"
              "sites:group_id>groups.id CASCADE");

    // Opening again changes nothing.
    const QString before = sqliteCli(m_file, "select group_concat(sql, ';') from sqlite_master;");
    {
        CDBManager db;
        db.open(path().constData());
        ASSERT_TRUE(db.isOpen());
    }
    EXPECT_EQ(sqliteCli(m_file, "select group_concat(sql, ';') from sqlite_master;"), before);
}

TEST_F(DBSchema, CascadesFollowDeletesMadeThroughTheManager)
{
    CDBManager db;
    db.open(path().constData());
    GROUP_DB_ITEM group;
    group.id = static_cast<int>(db.insertGroup(&group));
    SITE_DB_ITEM site;
    site.group_id = group.id;
    site.totalcamera = 2;
    site.id = static_cast<int>(db.insertSite(&site));
    ASSERT_TRUE(db.selectSite(site.id, &site)); // makes the two channel rows
    FAVORITE_DB_ITEM fav;
    fav.screens[0].site_id = site.id;
    fav.screens[0].channel_id = site.channels[0]->id;
    fav.id = static_cast<int>(db.insertFavorite(&fav));
    EMAP_DB_ITEM map;
    copyDBText(map.mapName, "floor");
    map.id = static_cast<int>(db.insertEmap(&map));
    CHANNELEMAP_DB_ITEM icon;
    icon.parentEmapId = map.id;
    ASSERT_GT(db.insertChannelEmap(&icon), 0);
    // Written straight through the connection because an event row tied to the site is needed; id
    // 1 is the site made above, the first one in the new file.
    ASSERT_TRUE(db.connection().runStatement(
        "insert into evtlog(siteid, category, evtdatetime) values(1, 0, '2015-01-02 03:04:05');"));

    // Counts, in order, of sites, channels, favorite, evtlog, channel_emap and favoriteitem.
    const QString counts = "select (select count(*) from sites) || ' ' || (select count(*) from "
                           "channels) || ' ' || (select count(*) from favorite) || ' ' || (select "
                           "count(*) from evtlog) || ' ' || (select count(*) from channel_emap) "
                           "|| ' ' || (select count(*) from favoriteitem);";
    EXPECT_EQ(sqliteCli(m_file, counts), "1 2 1 1 1 1");
    ASSERT_TRUE(db.deleteGroup(&group)); // sites, channels, screens, events go; icons stay
    // The group's delete reaches its site, and the site's delete reaches channels, favorite
    // screens and events; the map icon and the favorite item have no link to the site.
    EXPECT_EQ(sqliteCli(m_file, counts), "0 0 0 0 1 1");
    ASSERT_TRUE(db.deleteEmap(&map));
    ASSERT_TRUE(db.deleteFavorite(&fav));
    EXPECT_EQ(sqliteCli(m_file, counts), "0 0 0 0 0 0");
}

TEST_F(DBSchema, VersionOneFileIsUpgraded)
{
    // sqliteCli runs the whole script, so the old file exists before any manager sees it.
    sqliteCli(m_file, kVersion1);
    {
        CDBManager db;
        db.open(path().constData());
        ASSERT_TRUE(db.isOpen());
        QVector<SITE_DB_ITEM*> sites;
        db.selectAllSites(sites);
        ASSERT_EQ(sites.size(), 1);
        ASSERT_EQ(sites[0]->channels.size(), 3);
        // The channel columns added by the upgrade come back through the manager with their
        // default of 50.
        EXPECT_EQ(sites[0]->channels[1]->brightness, 50);
        CDBManager::deleteSiteList(sites);
    }
    EXPECT_EQ(sqliteCli(m_file, "pragma user_version;"), "2");
    EXPECT_EQ(sqliteCli(m_file, "select brightness, contrast, hue, saturation, deinterlaced from "
                                "channels;"),
              "50|50|50|50|0\n50|50|50|50|0\n50|50|50|50|0");
    // After the upgrade the channels table is the same as a freshly made one, defaults included.
    EXPECT_EQ(columnsOf(m_file, "channels"), kSchema[2].columns);
    EXPECT_EQ(tableNames(m_file), kAllTables);
}

TEST_F(DBSchema, NewerVersionIsLeftAloneButMissingTablesAreMade)
{
    // A file marked version 5 with an old channels table: open must keep both the version and the
    // four columns, yet still create every table that is absent.
    sqliteCli(m_file, "create table channels(id integer primary key autoincrement, siteid "
                      "integer, name text, seq integer); pragma user_version=5;");
    {
        CDBManager db;
        db.open(path().constData());
        ASSERT_TRUE(db.isOpen());
    }
    EXPECT_EQ(sqliteCli(m_file, "pragma user_version;"), "5");
    EXPECT_EQ(columnsOf(m_file, "channels"), "id integer|siteid integer|name text|seq integer");
    EXPECT_EQ(tableNames(m_file), kAllTables);
}

// Something in the way of the upgrade, and how to take it away again.
struct Obstacle
{
    const char* what;
    std::function<void(const QString& file)> put;
    std::function<void(const QString& file)> remove;
};

TEST_F(DBSchema, FailedUpgradeKeepsTheOldVersionAndIsDoneOnTheNextOpen)
{
    // A writer of another connection that holds its lock for as long as the obstacle stands.
    auto holder = std::make_shared<std::unique_ptr<CppSQLite3DB>>();
    // Each obstacle makes one step of the upgrade fail: a view with the name of a table to be
    // created, a table with the name of an index to be created, or a write lock held by another
    // connection that outlasts the busy time-out.
    const Obstacle obstacles[] = {
        {"a view where a table is to be made",
         [](const QString& f) { sqliteCli(f, "create view favorite as select 1 as x;"); },
         [](const QString& f) { sqliteCli(f, "drop view favorite;"); }},
        // Fails after the channel columns were added, so they must be taken back too.
        {"a table where a lookup index is to be made",
         [](const QString& f) { sqliteCli(f, "create table evtlog_siteid(x integer);"); },
         [](const QString& f) { sqliteCli(f, "drop table evtlog_siteid;"); }},
        {"another connection writing",
         [holder](const QString& f) {
             *holder = std::make_unique<CppSQLite3DB>();
             (*holder)->open(f.toUtf8().constData());
             (*holder)->runStatement("begin immediate transaction;");
         },
         [holder](const QString&) {
             (*holder)->runStatement("commit transaction;");
             holder->reset();
         }},
    };
    for (const Obstacle& o : obstacles) {
        SCOPED_TRACE(o.what);
        // Each round starts from a fresh version-1 file, so one obstacle's outcome cannot carry
        // into the next.
        QFile::remove(m_file);
        sqliteCli(m_file, kVersion1);
        o.put(m_file);
        {
            CDBManager db;
            // A short wait keeps the locked case quick.
            db.setBusyTimeout(std::chrono::milliseconds(20));
            db.open(path().constData());
            // After the failed upgrade the manager is closed, and its read and write report
            // failure just as an unopened manager does.
            EXPECT_FALSE(db.isOpen());
            SITE_DB_ITEM site;
            EXPECT_FALSE(db.selectSite(1, &site));
            EXPECT_EQ(db.insertSite(&site), -1);
        }
        o.remove(m_file);
        // With the obstacle gone the file must still be exactly version 1: no new channel columns
        // and the three old rows, so every upgrade step was taken back together.
        EXPECT_EQ(sqliteCli(m_file, "pragma user_version;"), "1");
        EXPECT_EQ(columnsOf(m_file, "channels"), "id integer|siteid integer|name text|seq integer");
        EXPECT_EQ(sqliteCli(m_file, "select count(*) from channels;"), "3");

        CDBManager db;
        db.open(path().constData());
        EXPECT_TRUE(db.isOpen());
        EXPECT_EQ(sqliteCli(m_file, "pragma user_version;"), "2");
        // Each channel's five values are joined without separators, so 50, 50, 50, 50 and 0 become
        // "505050500".
        EXPECT_EQ(sqliteCli(m_file, "select group_concat(brightness || contrast || hue || "
                                    "saturation || deinterlaced, ',') from channels;"),
                  "505050500,505050500,505050500");
        EXPECT_EQ(tableNames(m_file), kAllTables);
    }
}

TEST_F(DBSchema, UnusableFileLeavesAManagerThatFails)
{
    QDir().mkpath(m_home.path() + "/adir");
    // A directory, a path below folders that do not exist, and an empty path; none of them can be
    // opened as a database file.
    const QByteArray paths[] = {(m_home.path() + "/adir").toUtf8(),
                                (m_home.path() + "/no/such/folder/zux2.db").toUtf8(), ""};
    for (const QByteArray& p : paths) {
        CDBManager db;
        db.open(p.constData());
        EXPECT_FALSE(db.isOpen()) << p.constData();
        GROUP_DB_ITEM group;
        EXPECT_EQ(db.insertGroup(&group), -1);
    }
    {
        // 4096 bytes of 'z' form a file that SQLite does not accept as a database.
        QFile garbage(m_file);
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, 'z'));
    }
    CDBManager db;
    db.open(path().constData());
    EXPECT_FALSE(db.isOpen());
}

// SHA-256 of the whole file, used to show that an open left the file alone; a file that cannot be
// read gives an empty array.
QByteArray digestOf(const QString& file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// A current file with enough rows to span many pages.
void makeFullFile(const QString& file)
{
    // Removing the file first makes the manager build a current file from nothing.
    QFile::remove(file);
    {
        CDBManager db;
        db.open(file.toUtf8().constData());
        ASSERT_TRUE(db.isOpen()) << db.openError().toStdString();
    }
    // 500 groups, each with 80 hex characters of random name, spread the data over many pages, so
    // cutting the file in half leaves a damaged image rather than a small valid one.
    sqliteCli(file, "with recursive n(i) as (select 1 union all select i + 1 from n where i < 500) "
                    "insert into groups(name, parent_group_id, seq) select 'group ' || "
                    "hex(randomblob(40)), 0, i from n;");
}

TEST_F(DBSchema, OpenFailuresNameTheFileAndSqlitesCauseAndChangeNothing)
{
    const struct
    {
        const char* what;
        std::function<void(const QString& file)> damage;
        const char* cause;
    } cases[] = {
        {"cut in half", [](const QString& f) { QFile(f).resize(QFileInfo(f).size() / 2); },
         "database disk image is malformed"},
        {"not a database",
         [](const QString& f) {
             QFile file(f);
             file.open(QIODevice::WriteOnly);
             file.write(QByteArray(4096, 'z'));
         },
         "file is not a database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeFullFile(m_file);
        c.damage(m_file);
        // The digest is taken after the damage and compared after the failed open, so any write by
        // open, such as an upgrade, would change it.
        const QByteArray before = digestOf(m_file);
        CDBManager db;
        db.open(path().constData());
        EXPECT_FALSE(db.isOpen());
        // The message starts with the file path and ": ", and SQLite's own text follows.
        EXPECT_TRUE(db.openError().startsWith(m_file + ": ")) << db.openError().toStdString();
        EXPECT_TRUE(db.openError().contains(c.cause)) << db.openError().toStdString();
        EXPECT_EQ(digestOf(m_file), before) << "the damaged file was changed";
        // No rollback journal may be left beside the damaged file.
        EXPECT_FALSE(QFileInfo::exists(m_file + "-journal"));
    }

    CDBManager db;
    const QString missing = m_home.path() + "/no/such/folder/zux2.db";
    db.open(missing.toUtf8().constData());
    // For a missing folder the message also carries the system's error text in parentheses.
    EXPECT_EQ(db.openError(),
              missing + ": unable to open database file (No such file or directory)");
    db.open(path().constData()); // a good open forgets the last failure
    makeFullFile(m_file);
    // A successful open leaves openError empty.
    db.open(path().constData());
    EXPECT_TRUE(db.isOpen());
    EXPECT_TRUE(db.openError().isEmpty());
}

TEST_F(DBSchema, AFileThatCannotBeWrittenIsNotOpened)
{
    makeFullFile(m_file);
    // Read-only for owner, group and others, so the open must fail because it cannot write.
    ASSERT_TRUE(
        QFile::setPermissions(m_file, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    const QByteArray before = digestOf(m_file);
    bool opened = true;
    QString error;
    // Root is not stopped by file permissions, so only a non-root process can see the refusal
    // directly.
    if (::geteuid() != 0) {
        CDBManager db;
        db.open(path().constData());
        opened = db.isOpen();
        error = db.openError();
    } else {
        // Root may write any file: the open is made by a process that has given root up.
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "no user \"nobody\" to run the open as";
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        // Others need read and enter rights on the home folder so the child, once it runs as
        // nobody, can reach the file.
        ASSERT_TRUE(QFile::setPermissions(m_home.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                             QFile::ExeOwner | QFile::ReadOther |
                                                             QFile::ExeOther));
        // The child runs in its own process and cannot hand back a QString, so it sends its
        // openError text through this pipe.
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const QByteArray file = path();
        const int status = zux2test::runInChild([&] {
            ::close(out[0]);
            // Groups are dropped before the user id because after setuid the process may no longer
            // change its groups. Exit code 3 marks that root could not be given up, and the test
            // is skipped.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                return 3;
            CDBManager db;
            db.open(file.constData());
            const QByteArray text = db.openError().toUtf8();
            if (::write(out[1], text.constData(), size_t(text.size())) != text.size())
                return 4;
            // Exit code 1 means the open succeeded and 0 that it failed; 4 means the error text
            // was not written in full.
            return db.isOpen() ? 1 : 0;
        });
        ::close(out[1]);
        QByteArray text;
        char buf[512];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
            text.append(buf, int(n));
        ::close(out[0]);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (WEXITSTATUS(status) == 3)
            GTEST_SKIP() << "root cannot be given up here (setuid refused)";
        ASSERT_NE(WEXITSTATUS(status), 4);
        opened = WEXITSTATUS(status) == 1;
        error = QString::fromUtf8(text);
    }
    EXPECT_FALSE(opened) << "a file that cannot be written was opened";
    EXPECT_TRUE(error.startsWith(m_file + ": ")) << error.toStdString();
    EXPECT_TRUE(error.contains("cannot be written")) << error.toStdString();
    EXPECT_EQ(digestOf(m_file), before);
}

// The path is base/ZUX2/user/zux2.db in UTF-8; a user name that is empty, is "..", or holds a
// slash gives an empty path.
TEST(DBPath, FileOfTheUser)
{
    const struct
    {
        QString base;
        QString user;
        QByteArray expected;
    } cases[] = {
        {"/home/h", "admin", "/home/h/ZUX2/admin/zux2.db"},
        {"/home/h", QString::fromUtf8("Jürgen"), "/home/h/ZUX2/J\xc3\xbcrgen/zux2.db"},
        {"/home/h", "..", ""},
        {"/home/h", "a/b", ""},
        {"/home/h", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getDatabasePath(c.base, c.user), c.expected) << c.user.toStdString();
}

} // namespace
