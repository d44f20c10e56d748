/*
 * Exercises CDBManager's record operations on an open file: sites and their channel rows, groups
 * and their tree, favorites with screens, maps with icons, the event log, and how passwords are
 * kept. DBManagerTest gives each test a CStorageFixture with one group already stored. Records are
 * plain structs passed by pointer, and list reads fill QVectors with heap records that the caller
 * frees through the matching delete...List helper or qDeleteAll. Results are checked both through
 * the manager's reads and, with the fixture's cli, directly in the file, so the file's real
 * contents are compared as well. One test without the fixture runs every operation on a manager
 * that was never opened.
 */
#include "StorageTestSupport.h"

#include "app/Base64.h"
#include "app/SecretProtector.h"

#include <gtest/gtest.h>

#include <functional>

using storagetest::CStorageFixture;

namespace {

class DBManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zux2test::haveProgram("sqlite3"));
        ASSERT_TRUE(f.db().isOpen());
        // Every fixture test starts with one top-level group, and its id is kept in m_group.
        m_group = f.addGroup("My Sites");
        ASSERT_GT(m_group, 0);
    }

    CStorageFixture f;
    qint64 m_group = -1;
};

// Names in the order of the site's channels vector.
QStringList channelNames(const SITE_DB_ITEM& site)
{
    QStringList names;
    for (const CHANNEL_DB_ITEM* c : site.channels)
        names << QString::fromUtf8(c->name);
    return names;
}

TEST_F(DBManagerTest, MissingChannelRowsAreMadeOnRead)
{
    // Each case stores some channel rows and then reads the site. The read must add default rows
    // named "CH 01", "CH 02" and so on for each seq from after the stored ones up to totalcamera,
    // and it never removes rows, so two stored rows with one camera still give two.
    const struct
    {
        const char* what;
        QList<int> stored; // seq of the rows already there, named "cam <seq>"
        int totalcamera;
        QStringList expected;
    } cases[] = {
        {"none stored", {}, 4, {"CH 01", "CH 02", "CH 03", "CH 04"}},
        {"two of four stored", {1, 2}, 4, {"cam 1", "cam 2", "CH 03", "CH 04"}},
        {"more stored than cameras", {1, 2}, 1, {"cam 1", "cam 2"}},
        {"no cameras", {}, 0, {}},
        {"a damaged camera count", {}, 1 << 30, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 id = f.addSite(m_group, c.what, c.totalcamera);
        ASSERT_GT(id, 0);
        for (int seq : c.stored) {
            CHANNEL_DB_ITEM channel;
            channel.siteid = static_cast<int>(id);
            channel.seq = seq;
            channel.brightness = 70;
            copyDBText(channel.name, QString("cam %1").arg(seq));
            ASSERT_GT(f.db().insertChannel(&channel), 0);
        }
        SITE_DB_ITEM site;
        ASSERT_TRUE(f.db().selectSite(id, &site));
        QStringList expected = c.expected;
        if (c.totalcamera > 1000) // made up to the limit, never to the stored count
            for (int n = 1; n <= StorageLimits::kMaxChannelsPerSite; ++n)
                expected << QString::asprintf("CH %02d", n);
        EXPECT_EQ(channelNames(site), expected);
        for (int i = 0; i < site.channels.size(); ++i) {
            const CHANNEL_DB_ITEM* ch = site.channels[i];
            EXPECT_GT(ch->id, 0);
            EXPECT_EQ(ch->seq, i + 1);
            EXPECT_EQ(ch->siteid, id);
            EXPECT_EQ(ch->kind, kDBItemChannel);
            // Rows made by the read carry 50 for each picture value and 0 for deinterlaced; stored
            // rows keep the brightness of 70 they were written with.
            if (i >= c.stored.size()) {
                EXPECT_EQ(QString("%1 %2 %3 %4 %5")
                              .arg(ch->brightness)
                              .arg(ch->contrast)
                              .arg(ch->hue)
                              .arg(ch->saturation)
                              .arg(ch->deinterlaced),
                          "50 50 50 50 0");
            } else {
                EXPECT_EQ(ch->brightness, 70);
            }
        }
        // The rows are in the file now: a second read makes none and gives the same ids.
        SITE_DB_ITEM again;
        ASSERT_TRUE(f.db().selectSite(id, &again));
        ASSERT_EQ(again.channels.size(), site.channels.size());
        for (int i = 0; i < again.channels.size(); ++i)
            EXPECT_EQ(again.channels[i]->id, site.channels[i]->id);
        // The file holds exactly the expected number of rows, so the read wrote only the missing
        // ones.
        EXPECT_EQ(f.cli(QString("select count(*) from channels where siteid=%1;").arg(id)),
                  QString::number(expected.size()));
    }
}

TEST_F(DBManagerTest, TextsRoundTripUnchanged)
{
    // Quotes, an SQL-like tail, non-ASCII text and format markers must come back byte for byte;
    // the last text is 200 characters of two UTF-8 bytes each.
    const QString texts[] = {
        "O'Brien's \"yard\"",
        "x'); drop table sites; --",
        QString::fromUtf8("Überwachung 監視カメラ ☃"),
        ":name ? %s %d \\ \t",
        QString(200, QChar(0xE9)), // longer than the field: cut at a character
    };
    int seq = 0;
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        ++seq;
        // The expected value is what copyDBText leaves in a 128-byte buffer, so the long text is
        // compared in its cut form; this holds only while the record fields cut texts the same
        // way.
        char expected[128];
        copyDBText(expected, text);

        SITE_DB_ITEM site;
        site.group_id = static_cast<int>(m_group);
        copyDBText(site.name, text);
        copyDBText(site.ip, text);
        copyDBText(site.userid, text);
        copyDBText(site.password, text);
        site.id = static_cast<int>(f.db().insertSite(&site));
        ASSERT_GT(site.id, 0);
        SITE_DB_ITEM readSite;
        ASSERT_TRUE(f.db().selectSite(site.id, &readSite));
        EXPECT_STREQ(readSite.name, expected);
        EXPECT_STREQ(readSite.userid, expected);
        EXPECT_STREQ(readSite.password, expected);
        SITE_DB_ITEM byIp;
        // The site is found again by the ip text it was stored with.
        ASSERT_TRUE(f.db().selectSiteByIp(QString::fromUtf8(expected), &byIp));
        EXPECT_EQ(byIp.id, site.id);

        GROUP_DB_ITEM group;
        copyDBText(group.name, text);
        group.parent_group_id = static_cast<int>(m_group);
        group.seq = seq;
        ASSERT_GT(f.db().insertGroup(&group), 0);

        FAVORITE_DB_ITEM fav;
        copyDBText(fav.name, text);
        const qint64 favId = f.db().insertFavorite(&fav);
        FAVORITE_DB_ITEM readFav;
        ASSERT_TRUE(f.db().selectFavorite(favId, &readFav));
        EXPECT_STREQ(readFav.name, expected);

        EMAP_DB_ITEM map;
        copyDBText(map.mapName, text);
        copyDBText(map.imagePath, text);
        const qint64 mapId = f.db().insertEmap(&map);
        // selectEmap gives the id of the stored map that matches the record, which must be the id
        // insertEmap returned.
        EXPECT_EQ(f.db().selectEmap(&map), mapId);
        CHANNELEMAP_DB_ITEM icon;
        icon.parentEmapId = static_cast<int>(mapId);
        copyDBText(icon.camName, text);
        copyDBText(icon.dev_password, text);
        ASSERT_GT(f.db().insertChannelEmap(&icon), 0);
        QVector<CHANNELEMAP_DB_ITEM*> icons;
        f.db().selectChannelEmaps(icons, mapId);
        ASSERT_EQ(icons.size(), 1);
        EXPECT_STREQ(icons[0]->camName, expected);
        EXPECT_STREQ(icons[0]->dev_password, expected);
        CDBManager::deleteChannelEmapList(icons);
    }
    QVector<GROUP_DB_ITEM*> groups;
    f.db().selectGroups(groups);
    // One group from SetUp plus one for each text.
    EXPECT_EQ(groups.size(), 1 + static_cast<int>(std::size(texts)));
    // groups[1] is the first text's group: the top-level group comes first, and the seq values 1
    // to 5 keep its children in insertion order.
    EXPECT_STREQ(groups[1]->name, "O'Brien's \"yard\"");
    CDBManager::deleteGroupList(groups);
    EXPECT_EQ(f.cli("select count(*) from sites;"), QString::number(std::size(texts)));
}

// One operation on a manager, with its failure value written as text.
struct Operation
{
    const char* what;
    // Returns the operation's result as text, so operations of every return type can be compared
    // with one failure string.
    std::function<QString(CDBManager&)> run;
    const char* failure;
};

QString n(qint64 value)
{
    return QString::number(value);
}

TEST(DBManagerUnopened, EveryOperationReportsFailure)
{
    zux2test::CTempHome home;
    SITE_DB_ITEM site;
    site.id = 1;
    GROUP_DB_ITEM group;
    group.id = 1;
    CHANNEL_DB_ITEM channel;
    channel.id = 1;
    FAVORITE_DB_ITEM fav;
    fav.id = 1;
    EMAP_DB_ITEM map;
    CHANNELEMAP_DB_ITEM icon;
    // A list read leaves what the caller had in the list and adds nothing.
    auto listSize = [](auto fill) {
        // The list starts with one record, so a size of 1 afterwards shows the call neither added
        // to nor cleared it.
        QVector<LOG_DB_ITEM*> logs{new LOG_DB_ITEM};
        fill(logs);
        const int size = logs.size();
        qDeleteAll(logs);
        return QString::number(size);
    };
    // Inserts and selectEmap fail with -1; updates, deletes and single reads fail with 0; list
    // reads leave the list as it was; and beginTransaction throws the wrapper's not-open error.
    const Operation ops[] = {
        {"insertSite", [&](CDBManager& db) { return n(db.insertSite(&site)); }, "-1"},
        {"updateSite", [&](CDBManager& db) { return n(db.updateSite(&site)); }, "0"},
        {"deleteSite", [&](CDBManager& db) { return n(db.deleteSite(&site)); }, "0"},
        {"selectSite", [&](CDBManager& db) { return n(db.selectSite(1, &site)); }, "0"},
        {"selectSiteByIp", [&](CDBManager& db) { return n(db.selectSiteByIp("a", &site)); }, "0"},
        {"insertGroup", [&](CDBManager& db) { return n(db.insertGroup(&group)); }, "-1"},
        {"updateGroup", [&](CDBManager& db) { return n(db.updateGroup(&group)); }, "0"},
        {"deleteGroup", [&](CDBManager& db) { return n(db.deleteGroup(&group)); }, "0"},
        {"insertChannel", [&](CDBManager& db) { return n(db.insertChannel(&channel)); }, "-1"},
        {"updateChannel", [&](CDBManager& db) { return n(db.updateChannel(&channel)); }, "0"},
        {"selectChannel", [&](CDBManager& db) { return n(db.selectChannel(1, &channel)); }, "0"},
        {"insertFavorite", [&](CDBManager& db) { return n(db.insertFavorite(&fav)); }, "-1"},
        {"updateFavorite", [&](CDBManager& db) { return n(db.updateFavorite(&fav)); }, "0"},
        {"deleteFavorite", [&](CDBManager& db) { return n(db.deleteFavorite(&fav)); }, "0"},
        {"selectFavorite", [&](CDBManager& db) { return n(db.selectFavorite(1, &fav)); }, "0"},
        {"insertEmap", [&](CDBManager& db) { return n(db.insertEmap(&map)); }, "-1"},
        {"updateEmap", [&](CDBManager& db) { return n(db.updateEmap(&map)); }, "0"},
        {"selectEmap", [&](CDBManager& db) { return n(db.selectEmap(&map)); }, "-1"},
        {"deleteEmap", [&](CDBManager& db) { return n(db.deleteEmap(&map)); }, "0"},
        {"insertChannelEmap", [&](CDBManager& db) { return n(db.insertChannelEmap(&icon)); }, "-1"},
        {"updateChannelEmap", [&](CDBManager& db) { return n(db.updateChannelEmap(&icon)); }, "0"},
        {"deleteChannelEmap", [&](CDBManager& db) { return n(db.deleteChannelEmap(&icon)); }, "0"},
        {"selectEvtLogs",
         [&](CDBManager& db) {
             return listSize([&](QVector<LOG_DB_ITEM*>& l) { db.selectEvtLogs(l, -1, 0); });
         },
         "1"},
        {"selectAllSites",
         [&](CDBManager& db) {
             // Both reads add to the same pre-filled list, so a size of 1 shows neither added a
             // record nor dropped the existing one.
             QVector<SITE_DB_ITEM*> list{new SITE_DB_ITEM};
             db.selectAllSites(list);
             db.selectSitesOfGroup(list, 1);
             const int size = list.size();
             CDBManager::deleteSiteList(list);
             return n(size);
         },
         "1"},
        {"selectGroups, selectFavorites, selectEmaps",
         [&](CDBManager& db) {
             QVector<GROUP_DB_ITEM*> groups;
             QVector<FAVORITE_DB_ITEM*> favs;
             QVector<EMAP_DB_ITEM*> maps;
             db.selectGroups(groups);
             db.selectFavorites(favs);
             db.selectEmaps(maps);
             return n(groups.size() + favs.size() + maps.size());
         },
         "0"},
        {"beginTransaction",
         [&](CDBManager& db) {
             try {
                 db.beginTransaction();
                 return QString("no exception");
             } catch (const CppSQLite3Exception& e) {
                 return QString::fromUtf8(e.errorMessage());
             }
         },
         "CPPSQLITE_ERROR[1000]: Database not open"},
        {"null record", [&](CDBManager& db) { return n(db.insertSite(nullptr)); }, "-1"},
    };
    // Never opened; after every operation has failed, close must still not throw.
    CDBManager never;
    for (const Operation& op : ops)
        EXPECT_EQ(op.run(never), op.failure) << op.what;
    EXPECT_NO_THROW(never.close());
}

TEST_F(DBManagerTest, UpdateOfAMissingRowIsNotSuccess)
{
    const qint64 siteId = f.addSite(m_group, "s", 1);
    SITE_DB_ITEM site;
    ASSERT_TRUE(f.db().selectSite(siteId, &site));
    GROUP_DB_ITEM group;
    group.id = static_cast<int>(m_group);
    FAVORITE_DB_ITEM fav;
    fav.id = static_cast<int>(f.db().insertFavorite(&fav));
    EMAP_DB_ITEM map;
    copyDBText(map.mapName, "m");
    map.id = static_cast<int>(f.db().insertEmap(&map));
    CHANNELEMAP_DB_ITEM icon;
    icon.parentEmapId = map.id;
    icon.id = static_cast<int>(f.db().insertChannelEmap(&icon));

    struct Update
    {
        const char* what;
        std::function<int()> run;
        std::function<void(int id)> setId;
    };
    // A reference into the site's channel list, so setId changes the very record that
    // updateChannel receives.
    CHANNEL_DB_ITEM& channel = *site.channels[0];
    // Each update first runs on a real row, where it must give 1, and then with an id no row has,
    // where it must give 0. The map is matched by name, so its miss comes from a name no map has.
    const Update updates[] = {
        {"site", [&] { return int(f.db().updateSite(&site)); }, [&](int id) { site.id = id; }},
        {"group", [&] { return int(f.db().updateGroup(&group)); }, [&](int id) { group.id = id; }},
        {"channel", [&] { return int(f.db().updateChannel(&channel)); },
         [&](int id) { channel.id = id; }},
        {"favorite", [&] { return int(f.db().updateFavorite(&fav)); },
         [&](int id) { fav.id = id; }},
        {"e-map icon", [&] { return f.db().updateChannelEmap(&icon); },
         [&](int id) { icon.id = id; }},
        {"e-map", [&] { return f.db().updateEmap(&map); },
         [&](int) { copyDBText(map.mapName, "no such map"); }},
    };
    for (const Update& u : updates) {
        SCOPED_TRACE(u.what);
        EXPECT_EQ(u.run(), 1);
        u.setId(424242);
        EXPECT_EQ(u.run(), 0);
    }
    // The failed update changed nothing: no stored map carries the record's new name.
    EXPECT_EQ(f.db().selectEmap(&map), -1);
    EXPECT_EQ(f.cli("select count(*) from sites;"), "1");
}

TEST_F(DBManagerTest, SitesGroupsAndChannelsReadBackInOrder)
{
    // child sits under My Sites with seq 1; the second top-level group has seq 5.
    const qint64 child = f.addGroup("child", static_cast<int>(m_group), 1);
    const qint64 top2 = f.addGroup("second top", 0, 5);
    // Sites a and b share an ip; a has two cameras and seq 1, b one camera and seq 2.
    f.addSite(m_group, "b", 1, 2, "10.0.0.9");
    f.addSite(m_group, "a", 2, 1, "10.0.0.9");
    f.addSite(child, "c", 1, 0);

    SITE_DB_ITEM byIp;
    ASSERT_TRUE(f.db().selectSiteByIp("10.0.0.9", &byIp));
    EXPECT_STREQ(byIp.name, "a"); // the smaller seq wins
    EXPECT_EQ(byIp.kind, kDBItemSite);
    // A miss returns false and leaves the record's fields as they were.
    EXPECT_FALSE(f.db().selectSiteByIp("10.0.0.99", &byIp));
    EXPECT_STREQ(byIp.name, "a");

    QVector<GROUP_DB_ITEM*> groups;
    f.db().selectGroups(groups);
    ASSERT_EQ(groups.size(), 3);
    // Top-level groups come first, by seq, and the child follows.
    EXPECT_EQ(groups[0]->id, m_group);
    EXPECT_EQ(groups[1]->id, top2);
    EXPECT_EQ(groups[2]->id, child);
    ASSERT_EQ(groups[0]->sites.size(), 2);
    EXPECT_STREQ(groups[0]->sites[0]->name, "a");
    EXPECT_EQ(groups[0]->sites[0]->channels.size(), 2);
    EXPECT_EQ(groups[2]->sites.size(), 1);
    CDBManager::deleteGroupList(groups);
    EXPECT_TRUE(groups.isEmpty());

    QVector<SITE_DB_ITEM*> all;
    f.db().selectAllSites(all);
    ASSERT_EQ(all.size(), 3);
    // c, with seq 0, comes first even though it was inserted last, so the order does not follow
    // id.
    EXPECT_STREQ(all[0]->name, "c");
    CDBManager::deleteSiteList(all);

    // Reading a channel refreshes its row fields and leaves the picture values alone.
    SITE_DB_ITEM site;
    ASSERT_TRUE(f.db().selectSiteByIp("10.0.0.9", &site));
    CHANNEL_DB_ITEM channel;
    // Set before the read to show that selectChannel does not overwrite the picture values.
    channel.brightness = 70;
    ASSERT_TRUE(f.db().selectChannel(site.channels[1]->id, &channel));
    EXPECT_STREQ(channel.name, "CH 02");
    EXPECT_EQ(channel.seq, 2);
    EXPECT_EQ(channel.brightness, 70);
    EXPECT_FALSE(f.db().selectChannel(999999, &channel));

    // Picture settings saved the way the video wall does it: in a transaction.
    CHANNEL_DB_ITEM* ch = site.channels[0];
    ch->hue = 12;
    ch->deinterlaced = 1;
    f.db().beginTransaction();
    ASSERT_TRUE(f.db().updateChannel(ch));
    // Rolled back, so the file keeps the default hue of 50.
    f.db().rollbackTransaction();
    EXPECT_EQ(f.cli(QString("select hue from channels where id=%1;").arg(ch->id)), "50");
    f.db().beginTransaction();
    ASSERT_TRUE(f.db().updateChannel(ch));
    f.db().commitTransaction();
    // hue 12 followed by deinterlaced 1 reads as "121".
    EXPECT_EQ(f.cli(QString("select hue||deinterlaced from channels where id=%1;").arg(ch->id)),
              "121");
}

TEST_F(DBManagerTest, DeletingAGroupLiftsItsChildGroups)
{
    // top -> middle -> (leaf1, leaf2); middle holds a site shown in a favorite and on a map.
    const qint64 top = m_group;
    const qint64 middle = f.addGroup("middle", static_cast<int>(top));
    const qint64 leaf1 = f.addGroup("leaf1", static_cast<int>(middle));
    const qint64 leaf2 = f.addGroup("leaf2", static_cast<int>(middle));
    const qint64 leafSite = f.addSite(leaf1, "leaf site", 1);
    const qint64 site = f.addSite(middle, "middle site", 2);
    SITE_DB_ITEM record;
    ASSERT_TRUE(f.db().selectSite(site, &record));
    FAVORITE_DB_ITEM fav;
    fav.screens[3].site_id = static_cast<int>(site);
    fav.screens[3].channel_id = record.channels[0]->id;
    fav.id = static_cast<int>(f.db().insertFavorite(&fav));
    EMAP_DB_ITEM map;
    map.id = static_cast<int>(f.db().insertEmap(&map));
    CHANNELEMAP_DB_ITEM icon;
    icon.parentEmapId = map.id;
    // The icon takes the site's ip but has no foreign key to the site, so it outlives the site's
    // delete.
    copyDBText(icon.dev_ip, record.ip);
    ASSERT_GT(f.db().insertChannelEmap(&icon), 0);

    GROUP_DB_ITEM group;
    group.id = static_cast<int>(middle);
    ASSERT_TRUE(f.db().deleteGroup(&group));
    // middle is gone, and leaf1 and leaf2 now hang from top; middle's site went with it while
    // leaf1's site stayed.
    EXPECT_EQ(f.cli("select name || ':' || parent_group_id from groups order by id;"),
              QString("My Sites:0\nleaf1:%1\nleaf2:%1").arg(top));
    EXPECT_EQ(f.cli("select group_concat(id) from sites;"), n(leafSite));
    EXPECT_EQ(f.cli(QString("select count(*) from channels where siteid=%1;").arg(site)), "0");
    EXPECT_EQ(f.cli("select count(*) from favorite;"), "0");
    EXPECT_EQ(f.cli("select count(*) from channel_emap;"), "1");

    // A top-level group's children become top-level groups; the tree read shows them all.
    group.id = static_cast<int>(top);
    ASSERT_TRUE(f.db().deleteGroup(&group));
    QVector<GROUP_DB_ITEM*> groups;
    f.db().selectGroups(groups);
    // Only leaf1 and leaf2 are left, both at top level; the sum of the ids checks which two they
    // are without depending on their order.
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0]->parent_group_id, 0);
    EXPECT_EQ(groups[1]->parent_group_id, 0);
    EXPECT_EQ(groups[0]->id + groups[1]->id, leaf1 + leaf2);
    CDBManager::deleteGroupList(groups);

    // Inside a caller's transaction the lift is undone with everything else.
    const qint64 parent = f.addGroup("parent");
    f.addGroup("kid", static_cast<int>(parent));
    group.id = static_cast<int>(parent);
    f.db().beginTransaction();
    ASSERT_TRUE(f.db().deleteGroup(&group));
    f.db().rollbackTransaction();
    // The rollback restored kid's parent, so the lift was part of the caller's transaction.
    EXPECT_EQ(f.cli("select parent_group_id from groups where name='kid';"), n(parent));
}

TEST_F(DBManagerTest, FavoritesKeepTheirScreens)
{
    const qint64 siteId = f.addSite(m_group, "s", 4);
    SITE_DB_ITEM site;
    ASSERT_TRUE(f.db().selectSite(siteId, &site));
    const int ch1 = site.channels[0]->id;
    const int ch2 = site.channels[1]->id;

    FAVORITE_DB_ITEM fav;
    copyDBText(fav.name, "Tour 'A'");
    fav.screenmode = 16;
    fav.duration = 30;
    // The fields are id, site, channel and screenno. screenno is given as -1 here, yet the stored
    // number comes from the array index, as the read of screen 7 below shows.
    fav.screens[0] = {0, static_cast<int>(siteId), ch1, -1};
    fav.screens[5] = {0, static_cast<int>(siteId), ch2, -1};
    fav.screens[6] = {0, static_cast<int>(siteId), 0, -1}; // no channel: not stored
    fav.id = static_cast<int>(f.db().insertFavorite(&fav));
    ASSERT_GT(fav.id, 0);
    EXPECT_EQ(f.cli("select group_concat(screenno || ':' || channel_id) from (select * from "
                    "favorite order by screenno);"),
              QString("0:%1,5:%2").arg(ch1).arg(ch2));
    // insertFavorite writes the new row ids back into the screens; screen 6, which was not stored,
    // keeps id 0.
    EXPECT_GT(fav.screens[0].id, 0);
    EXPECT_GT(fav.screens[5].id, fav.screens[0].id);
    EXPECT_EQ(fav.screens[6].id, 0);

    // Screen 5 cleared, screen 7 new, screen 0 moved to another channel.
    const int oldScreen0 = fav.screens[0].id;
    fav.screens[5].channel_id = 0;
    fav.screens[7] = {0, static_cast<int>(siteId), ch1, -1};
    fav.screens[0].channel_id = ch2;
    // The update keeps the row id of the moved screen, deletes the cleared one and inserts the new
    // one.
    ASSERT_TRUE(f.db().updateFavorite(&fav));
    EXPECT_EQ(fav.screens[0].id, oldScreen0);
    EXPECT_GT(fav.screens[7].id, 0);
    EXPECT_EQ(f.cli("select group_concat(screenno || ':' || channel_id) from (select * from "
                    "favorite order by screenno);"),
              QString("0:%1,7:%2").arg(ch2).arg(ch1));

    FAVORITE_DB_ITEM read;
    ASSERT_TRUE(f.db().selectFavorite(fav.id, &read));
    EXPECT_STREQ(read.name, "Tour 'A'");
    EXPECT_EQ(read.screenmode, 16);
    EXPECT_EQ(read.duration, 30);
    EXPECT_EQ(read.kind, kDBItemFavorite);
    EXPECT_EQ(read.screens[7].channel_id, ch1);
    EXPECT_EQ(read.screens[7].screenno, 7);
    // A screen without a row reads back with id, site and channel all 0.
    EXPECT_EQ(read.screens[5].id + read.screens[5].site_id + read.screens[5].channel_id, 0);

    FAVORITE_DB_ITEM untouched;
    copyDBText(untouched.name, "keep");
    // The lookup misses, and the record's name and screens stay as they were.
    EXPECT_FALSE(f.db().selectFavorite(777777, &untouched));
    EXPECT_STREQ(untouched.name, "keep");
    EXPECT_EQ(untouched.screens[0].site_id, -1);

    FAVORITE_DB_ITEM second;
    ASSERT_GT(f.db().insertFavorite(&second), 0);
    QVector<FAVORITE_DB_ITEM*> list;
    f.db().selectFavorites(list);
    ASSERT_EQ(list.size(), 2);
    // Every favorite read numbers all kFavoriteScreens screens by their index, whether stored or
    // not.
    for (const FAVORITE_DB_ITEM* each : list)
        for (int i = 0; i < StorageLimits::kFavoriteScreens; ++i)
            EXPECT_EQ(each->screens[i].screenno, i);
    EXPECT_EQ(list[0]->screens[0].channel_id, ch2);
    EXPECT_EQ(list[1]->screens[0].id, 0);
    // A favorite stored without screens reads back with zero id and site on every screen.
    EXPECT_EQ(list[1]->screens[0].site_id, 0);
    CDBManager::deleteFavoriteList(list);

    // The site goes, and with it the screens that show it; saving the favorite again with a
    // new site writes fresh rows instead of claiming to update vanished ones.
    ASSERT_TRUE(f.db().deleteSite(&site));
    EXPECT_EQ(f.cli("select count(*) from favorite;"), "0");
    const qint64 other = f.addSite(m_group, "other", 1);
    SITE_DB_ITEM otherSite;
    ASSERT_TRUE(f.db().selectSite(other, &otherSite));
    fav.screens[0].site_id = static_cast<int>(other);
    fav.screens[0].channel_id = otherSite.channels[0]->id;
    // Screen 7 is cleared, so only screen 0 should be written.
    fav.screens[7].channel_id = 0;
    ASSERT_TRUE(f.db().updateFavorite(&fav));
    EXPECT_EQ(f.cli("select screenno || ':' || site_id from favorite;"),
              QString("0:%1").arg(other));
}

TEST_F(DBManagerTest, EmapsAndIcons)
{
    EMAP_DB_ITEM map;
    copyDBText(map.mapName, "Ground floor");
    copyDBText(map.imagePath, "/maps/ground.png");
    map.mapIndex = 2;
    // The editor's save: update by name, insert when nothing changed, then ask for the id.
    EXPECT_EQ(f.db().updateEmap(&map), 0);
    EXPECT_EQ(f.db().selectEmap(&map), -1);
    ASSERT_GT(f.db().insertEmap(&map), 0);
    map.id = static_cast<int>(f.db().selectEmap(&map));
    ASSERT_GT(map.id, 0);
    copyDBText(map.imagePath, "/maps/new.png");
    EXPECT_EQ(f.db().updateEmap(&map), 1);

    CHANNELEMAP_DB_ITEM icon;
    icon.parentEmapId = map.id;
    icon.iconType = 1;
    icon.camAngle = 90;
    icon.xPercent = 33;
    icon.yPercent = 66;
    icon.dev_port = 9000;
    icon.dev_webport = 8080;
    icon.camIndex = 3;
    copyDBText(icon.dev_mac, "00:11:22:33:44:55");
    copyDBText(icon.dev_password, "icon secret");
    icon.id = static_cast<int>(f.db().insertChannelEmap(&icon));
    ASSERT_GT(icon.id, 0);
    // A copy inserted as a second row, so the delete below can be seen to remove only that row.
    CHANNELEMAP_DB_ITEM second = icon;
    second.id = static_cast<int>(f.db().insertChannelEmap(&second));
    icon.camFlip = 1;
    EXPECT_EQ(f.db().updateChannelEmap(&icon), 1);
    ASSERT_TRUE(f.db().deleteChannelEmap(&second));

    QVector<EMAP_DB_ITEM*> maps;
    f.db().selectEmaps(maps);
    ASSERT_EQ(maps.size(), 1);
    EXPECT_STREQ(maps[0]->imagePath, "/maps/new.png");
    EXPECT_EQ(maps[0]->mapIndex, 2);
    EXPECT_EQ(maps[0]->kind, kDBItemEmap);
    ASSERT_EQ(maps[0]->icons.size(), 1);
    const CHANNELEMAP_DB_ITEM& read = *maps[0]->icons[0];
    EXPECT_EQ(read.kind, kDBItemChannelEmap);
    EXPECT_EQ(read.id, icon.id);
    EXPECT_EQ(QString("%1 %2 %3 %4 %5 %6 %7 %8")
                  .arg(read.iconType)
                  .arg(read.camAngle)
                  .arg(read.camFlip)
                  .arg(read.xPercent)
                  .arg(read.yPercent)
                  .arg(read.dev_port)
                  .arg(read.dev_webport)
                  .arg(read.camIndex),
              "1 90 1 33 66 9000 8080 3");
    EXPECT_STREQ(read.dev_mac, "00:11:22:33:44:55");
    EXPECT_STREQ(read.dev_password, "icon secret");
    CDBManager::deleteEmapList(maps);

    ASSERT_TRUE(f.db().deleteEmap(&map));
    // Deleting the map also removes its icons through the cascade.
    EXPECT_EQ(f.cli("select count(*) from channel_emap;"), "0");
}

TEST_F(DBManagerTest, EventLogOfOneDayNewestFirstAndBounded)
{
    const qint64 site = f.addSite(m_group, "s", 0);
    // Rows around one day: one a second before it, four inside it (one of them category 1), and
    // one at the start of the next day.
    const struct
    {
        const char* when;
        int category;
    } rows[] = {
        {"2015-01-01 23:59:59", 0}, {"2015-01-02 03:04:05", 0}, {"2015-01-02 00:00:00", 0},
        {"2015-01-02 23:59:59", 0}, {"2015-01-02 12:00:00", 1}, {"2015-01-03 00:00:00", 0},
    };
    // Written straight through the connection with bound values; the one statement is reused, and
    // its parameters are bound again for each row.
    CppSQLite3Statement insert = f.db().connection().prepareStatement(
        "insert into evtlog(siteid, channel, eventtype, evttext, ip, name, evtdatetime, mac, "
        "category) values(:site, 2, 7, 'Motion', '10.0.0.1', 'front', :when, 'aa:bb', :cat);");
    for (const auto& r : rows) {
        insert.bindValue(":site", static_cast<sqlite3_int64>(site));
        insert.bindValue(":when", r.when);
        insert.bindValue(":cat", r.category);
        insert.runStatement();
    }

    auto read = [&](int day, int category) {
        QVector<LOG_DB_ITEM*> list;
        f.db().selectEvtLogs(list, day, category);
        QStringList out;
        for (const LOG_DB_ITEM* item : list) {
            // date and time are plain integers, so leading zeros vanish: 03:04:05 reads as 30405
            // and midnight as 0.
            out << QString("%1 %2").arg(item->date).arg(item->time);
            EXPECT_EQ(item->kind, kDBItemEvtLog);
            EXPECT_EQ(item->siteid, -1);
            EXPECT_EQ(item->channel, 2);
            EXPECT_EQ(item->eventtype, 7);
            EXPECT_STREQ(item->evttext, "Motion");
            EXPECT_STREQ(item->name, "front");
            EXPECT_STREQ(item->mac, "aa:bb");
        }
        qDeleteAll(list);
        return out.join(',');
    };
    // With a day, rows of that day and category come newest first, and at most limit of them. With
    // -1, all rows of the category come in insertion order, and the limit does not cut them.
    const struct
    {
        int day;
        int category;
        int limit;
        const char* expected;
    } cases[] = {
        {20150102, 0, StorageLimits::kEvtLogDayRowLimit,
         "20150102 235959,20150102 30405,20150102 0"},
        {20150102, 0, 2, "20150102 235959,20150102 30405"},
        {20150102, 1, StorageLimits::kEvtLogDayRowLimit, "20150102 120000"},
        {20150104, 0, StorageLimits::kEvtLogDayRowLimit, ""},
        {-1, 0, 1, "20150101 235959,20150102 30405,20150102 0,20150102 235959,20150103 0"},
    };
    for (const auto& c : cases) {
        f.db().setEvtLogDayRowLimit(c.limit);
        EXPECT_EQ(read(c.day, c.category), c.expected) << c.day << " " << c.limit;
    }

    // An unreadable date ends the reading; what was read before it stays.
    f.db().connection().runStatement(
        "insert into evtlog(category, evtdatetime) values(0, '2015-01-02 12:60:00');");
    f.db().setEvtLogDayRowLimit(StorageLimits::kEvtLogDayRowLimit);
    // Newest first, the 12:60 row comes right after 23:59:59, so only that one row is returned.
    // The all-days read meets it last, after five good rows, hence four commas.
    EXPECT_EQ(read(20150102, 0), "20150102 235959");
    EXPECT_EQ(read(-1, 0).count(','), 4);
}

// The password columns never hold the password or its Base64 text; older forms are read and
// replaced by the protected form on the next write.
TEST_F(DBManagerTest, PasswordsAreStoredProtected)
{
    const QString secret = QString::fromUtf8("s3cr\xc3\xa9t pass");
    const qint64 siteId = f.addSite(m_group, "s", 1, 0, "10.0.0.1", secret.toUtf8().constData());
    EMAP_DB_ITEM map;
    map.id = static_cast<int>(f.db().insertEmap(&map));
    CHANNELEMAP_DB_ITEM icon;
    icon.parentEmapId = map.id;
    copyDBText(icon.dev_password, secret);
    icon.id = static_cast<int>(f.db().insertChannelEmap(&icon));

    // Looks at the raw column values and at a dump of the whole file: each password column starts
    // with SecretProtector's marker, and the plain text and its Base64 form appear nowhere.
    auto checkStored = [&]() {
        const QString stored = f.cli("select password from sites union all select dev_password "
                                     "from channel_emap;");
        for (const QString& value : stored.split('\n')) {
            EXPECT_TRUE(value.startsWith(SecretProtector::kMarker)) << value.toStdString();
            EXPECT_FALSE(value.contains(secret));
            EXPECT_FALSE(value.contains(encodeBase64(secret)));
        }
        const QString all = f.cli(".dump");
        EXPECT_FALSE(all.contains(secret));
        EXPECT_FALSE(all.contains(encodeBase64(secret)));
    };
    checkStored();

    // Rows written by an older program.
    const QString older[] = {"older", "p@ss'word"};
    for (const QString& plain : older) {
        SCOPED_TRACE(plain.toStdString());
        f.cli(QString("update sites set password='%1'; update channel_emap set "
                      "dev_password='%2';")
                  .arg(encodeBase64(plain), QString(plain).replace("'", "''")));
        SITE_DB_ITEM site;
        ASSERT_TRUE(f.db().selectSite(siteId, &site));
        // Both older forms read back as the plain text.
        EXPECT_EQ(QString::fromUtf8(site.password), plain);
        QVector<CHANNELEMAP_DB_ITEM*> icons;
        f.db().selectChannelEmaps(icons, map.id);
        ASSERT_EQ(icons.size(), 1);
        EXPECT_EQ(QString::fromUtf8(icons[0]->dev_password), plain);

        copyDBText(site.password, secret);
        ASSERT_TRUE(f.db().updateSite(&site));
        copyDBText(icons[0]->dev_password, secret);
        EXPECT_EQ(f.db().updateChannelEmap(icons[0]), 1);
        CDBManager::deleteChannelEmapList(icons);
        // After the writes both columns hold only the protected form again.
        checkStored();
    }

    SITE_DB_ITEM site;
    ASSERT_TRUE(f.db().selectSite(siteId, &site));
    EXPECT_EQ(QString::fromUtf8(site.password), secret);
}

} // namespace
