// Filling the site and favorite trees from records and from a real database file.
#include "sitetree/SiteTree.h"

#include "app/storage/DBManager.h"

#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

// Owns the records a test builds, the way the main window's lists do.
class Records
{
public:
    // Hands both lists to CDBManager's delete functions, so every record a test builds goes when
    // the fixture does.
    ~Records()
    {
        CDBManager::deleteGroupList(groups);
        CDBManager::deleteFavoriteList(favorites);
    }

    GROUP_DB_ITEM* group(int id, int parent, const char* name)
    {
        auto* g = new GROUP_DB_ITEM;
        g->id = id;
        g->parent_group_id = parent;
        copyDBText(g->name, name);
        groups.append(g);
        return g;
    }

    // Channel ids are id*100+i and names are 1-based. Site 7 with three channels gets ids 700, 701
    // and 702, named "Cam 1" to "Cam 3", each with siteid 7.
    static SITE_DB_ITEM* site(GROUP_DB_ITEM* g, int id, const char* name, int channels = 0)
    {
        auto* s = new SITE_DB_ITEM;
        s->id = id;
        s->group_id = g->id;
        copyDBText(s->name, name);
        for (int i = 0; i < channels; ++i) {
            auto* c = new CHANNEL_DB_ITEM;
            c->id = id * 100 + i;
            c->siteid = id;
            copyDBText(c->name, QString("Cam %1").arg(i + 1));
            s->channels.append(c);
        }
        g->sites.append(s);
        return s;
    }

    QVector<GROUP_DB_ITEM*> groups;
    QVector<FAVORITE_DB_ITEM*> favorites;
};

class SiteTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The meta types are registered before any fill, so item data can carry the record
        // pointers under their type names.
        registerDBItemMetaTypes();
        tree.setColumnCount(1);
    }

    // Every item's text, depth first, indented two spaces a level.
    QStringList outline() const
    {
        QStringList lines;
        // A std::function lets the lambda call itself. Example: "My Sites" at depth 0, "  Lobby"
        // at depth 1, "    [01] Cam 1" at depth 2.
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
            lines << QString(depth * 2, ' ') + item->text(0);
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i), depth + 1);
        };
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            walk(tree.topLevelItem(i), 0);
        return lines;
    }

    QTreeWidget tree;
    Records records;
};

// Channel rows read "[NN] name", numbered from 01 in list order. The site and channel records
// point back at their items, and channelOf maps an item back to its record.
TEST_F(SiteTreeTest, ChannelsAreNumberedAndPointBack)
{
    GROUP_DB_ITEM* g = records.group(1, 0, "My Sites");
    SITE_DB_ITEM* s = Records::site(g, 7, "Lobby", 3);
    fillSiteTree(&tree, 0, nullptr, records.groups, true, false);

    EXPECT_EQ(outline(), QStringList({"My Sites", "  Lobby", "    [01] Cam 1", "    [02] Cam 2",
                                      "    [03] Cam 3"}));
    QTreeWidgetItem* groupItem = tree.topLevelItem(0);
    QTreeWidgetItem* siteItem = groupItem->child(0);
    EXPECT_EQ(s->treeItem, siteItem);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s->channels[i]->treeItem, siteItem->child(i));
        EXPECT_EQ(SiteTree::channelOf(siteItem->child(i)), s->channels[i]);
    }
    // The item data carries the records under their registered pointer type names.
    EXPECT_STREQ(groupItem->data(0, Qt::UserRole).typeName(), "GROUP_DB_ITEM*");
    EXPECT_STREQ(siteItem->data(0, Qt::UserRole).typeName(), "SITE_DB_ITEM*");
    EXPECT_STREQ(siteItem->child(0)->data(0, Qt::UserRole).typeName(), "CHANNEL_DB_ITEM*");
    // The site item has no ItemIsDropEnabled.
    EXPECT_EQ(siteItem->flags(), Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
                                     Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    EXPECT_FALSE(groupItem->isExpanded());
}

// Under a group, its nested groups come before its own sites. Sites below the top level get no
// channel rows. Group 4 names a parent 99 that does not exist, so neither it nor "Lost site"
// appears.
TEST_F(SiteTreeTest, NestedGroupsComeFirstAndTheirSitesHaveNoChannels)
{
    GROUP_DB_ITEM* top = records.group(1, 0, "Top");
    GROUP_DB_ITEM* sub = records.group(2, 1, "Sub");
    GROUP_DB_ITEM* subsub = records.group(3, 2, "SubSub");
    GROUP_DB_ITEM* orphan = records.group(4, 99, "Orphan");
    Records::site(top, 10, "Top site", 2);
    Records::site(sub, 20, "Sub site", 4);
    Records::site(subsub, 30, "Deep site", 1);
    Records::site(orphan, 40, "Lost site", 1);
    fillSiteTree(&tree, 0, nullptr, records.groups, true, false);

    EXPECT_EQ(outline(),
              QStringList({"Top", "  Sub", "    SubSub", "      Deep site", "    Sub site",
                           "  Top site", "    [01] Cam 1", "    [02] Cam 2"}));
    // Nested levels keep an item's default flags; the top level's sites take no drops.
    QTreeWidgetItem* subSite = tree.topLevelItem(0)->child(0)->child(1);
    EXPECT_EQ(SiteTree::siteOf(subSite)->id, 20);
    // Equal to a new item's flags, so nothing was set on the nested site.
    EXPECT_EQ(subSite->flags(), QTreeWidgetItem().flags());
    EXPECT_FALSE(tree.topLevelItem(0)->child(1)->flags() & Qt::ItemIsDropEnabled);
}

// Given false, true, the fill makes no channel rows. The top group and its own site get unchecked
// boxes, while the nested group and its site get none.
TEST_F(SiteTreeTest, CheckableTreeHasUncheckedBoxesAndNoChannels)
{
    GROUP_DB_ITEM* top = records.group(1, 0, "Top");
    GROUP_DB_ITEM* sub = records.group(2, 1, "Sub");
    Records::site(top, 10, "A", 3);
    Records::site(sub, 20, "B", 3);
    fillSiteTree(&tree, 0, nullptr, records.groups, false, true);

    EXPECT_EQ(outline(), QStringList({"Top", "  Sub", "    B", "  A"}));
    QTreeWidgetItem* topItem = tree.topLevelItem(0);
    EXPECT_EQ(topItem->data(0, Qt::CheckStateRole), QVariant(Qt::Unchecked));
    EXPECT_EQ(topItem->child(1)->data(0, Qt::CheckStateRole), QVariant(Qt::Unchecked));
    // The nested level has no boxes.
    EXPECT_FALSE(topItem->child(0)->data(0, Qt::CheckStateRole).isValid());
    EXPECT_FALSE(topItem->child(0)->child(0)->data(0, Qt::CheckStateRole).isValid());
}

TEST_F(SiteTreeTest, EmptyListsGiveEmptyTrees)
{
    fillSiteTree(&tree, 0, nullptr, records.groups, true, false);
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    // The favorite fill is also given no database here.
    fillFavoriteTree(nullptr, &tree, records.favorites);
    EXPECT_EQ(tree.topLevelItemCount(), 0);
}

// Group tables from hand-edited or imported databases that used to make the fill recurse until
// the stack ran out. Each group must appear exactly once, where its parent link allows.
struct BrokenGroups
{
    const char* what;
    QVector<std::pair<int, int>> groups; // id, parent; named "G<id>" in list order
    QStringList outline;
};

// Per the table, a group under 0 sits at the top even with id 0, and so does a nested group whose
// id is 0. A group that is its own parent, or part of a cycle that no top group reaches, is left
// out. A duplicated top group appears twice, with the children under the first.
TEST_F(SiteTreeTest, SelfAndCyclicParentsFillOnce)
{
    const BrokenGroups cases[] = {
        {"group 0 under the top id 0", {{0, 0}}, {"G0"}},
        {"group 0 under 0 ahead of a real top group", {{0, 0}, {1, 0}}, {"G0", "G1"}},
        {"group 0 under 0 with a child", {{0, 0}, {5, 0}, {6, 5}}, {"G0", "G5", "  G6"}},
        {"a nested group pointing back at the top id",
         {{1, 0}, {0, 1}, {3, 0}},
         {"G1", "  G0", "G3"}},
        {"a group naming itself as its parent", {{1, 0}, {2, 2}}, {"G1"}},
        {"the same group twice", {{1, 0}, {1, 0}, {2, 1}}, {"G1", "  G2", "G1"}},
        {"a cycle out of reach of the top", {{1, 2}, {2, 1}, {3, 0}}, {"G3"}},
    };
    for (const BrokenGroups& c : cases) {
        SCOPED_TRACE(c.what);
        Records local;
        for (auto [id, parent] : c.groups)
            local.group(id, parent, QString("G%1").arg(id).toUtf8().constData());
        // The fixture's tree is shared by every case and must be emptied between them.
        tree.clear();
        fillSiteTree(&tree, 0, nullptr, local.groups, true, false);
        EXPECT_EQ(outline(), c.outline);
    }
}

// A favorite whose screens name sites and channels of a real database.
class FavoriteTreeTest : public SiteTreeTest
{
protected:
    void SetUp() override
    {
        SiteTreeTest::SetUp();
        // An ASSERT in SetUp ends the test before its body runs.
        ASSERT_TRUE(dir.isValid());
        db.open((dir.path() + "/zux2.db").toUtf8().constData());
        ASSERT_TRUE(db.isOpen()) << db.openError().toStdString();
    }

    // Each site gets a new group "G" of its own. The function returns the row id the database gave
    // the site.
    qint64 addSite(const char* name)
    {
        GROUP_DB_ITEM g;
        copyDBText(g.name, "G");
        const qint64 groupId = db.insertGroup(&g);
        SITE_DB_ITEM s;
        s.group_id = int(groupId);
        copyDBText(s.name, name);
        return db.insertSite(&s);
    }

    qint64 addChannel(qint64 siteId, const char* name)
    {
        CHANNEL_DB_ITEM c;
        c.siteid = int(siteId);
        copyDBText(c.name, name);
        return db.insertChannel(&c);
    }

    // Declared before db so that the CDBManager is destroyed before the temporary directory is
    // removed.
    QTemporaryDir dir;
    CDBManager db;
};

// Screen mode 4 shows screens 0 to 3 and hides the other 60. A shown screen reads "[NN] site
// (channel)" with names from the database. Screen 9 names a site that does not exist, so it reads
// "[10]  (Door %1)". Screens 1 and 6 show only their number, so "[07]" shows no name at all.
TEST_F(FavoriteTreeTest, ScreensPastTheCountAreHiddenAndNamedFromTheDatabase)
{
    const qint64 site = addSite("Gate 50%s");
    const qint64 cam = addChannel(site, "Door %1");
    const qint64 unnamed = addChannel(site, "");

    auto* fav = new FAVORITE_DB_ITEM;
    fav->id = 3;
    copyDBText(fav->name, "Night");
    fav->screenmode = 4;
    // Each screen number is its index, 0 to 63.
    for (int i = 0; i < StorageLimits::kFavoriteScreens; ++i)
        fav->screens[i].screenno = i;
    fav->screens[0].site_id = int(site);
    fav->screens[0].channel_id = int(cam);
    fav->screens[6].site_id = int(site);
    fav->screens[6].channel_id = int(unnamed);
    fav->screens[9].site_id = 4242; // removed since
    fav->screens[9].channel_id = int(cam);
    records.favorites.append(fav);

    fillFavoriteTree(&db, &tree, records.favorites);
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    QTreeWidgetItem* favItem = tree.topLevelItem(0);
    EXPECT_EQ(favItem->text(0), "Night");
    EXPECT_EQ(SiteTree::favoriteOf(favItem), fav);
    // One child per screen, hidden or not, each carrying the matching screen record.
    ASSERT_EQ(favItem->childCount(), 64);
    int shown = 0;
    for (int i = 0; i < 64; ++i) {
        shown += favItem->child(i)->isHidden() ? 0 : 1;
        EXPECT_EQ(SiteTree::screenOf(favItem->child(i)), &fav->screens[i]);
    }
    EXPECT_EQ(shown, 4);
    EXPECT_FALSE(favItem->child(3)->isHidden());
    EXPECT_TRUE(favItem->child(4)->isHidden());
    // Names with "%" in them are shown as they are.
    EXPECT_EQ(favItem->child(0)->text(0), "[01] Gate 50%s (Door %1)");
    EXPECT_EQ(favItem->child(1)->text(0), "[02]");
    EXPECT_EQ(favItem->child(6)->text(0), "[07]");
    EXPECT_EQ(favItem->child(9)->text(0), "[10]  (Door %1)");
    EXPECT_STREQ(favItem->child(0)->data(0, Qt::UserRole).typeName(), "FAVORITE_SCREEN_DB_ITEM*");
}

TEST_F(FavoriteTreeTest, GroupZeroFromTheDatabaseFillsWithoutRecursion)
{
    // A row id past 32 bits is cut to 0 in the record, under the top id 0.
    db.connection().runStatement(
        "insert into groups(id, name, parent_group_id, seq) values(4294967296, 'Wide', 0, 0);");
    db.connection().runStatement(
        "insert into groups(id, name, parent_group_id, seq) values(5, 'Next', 0, 1);");
    // The list is filled from the database and freed after the tree is cleared, so no item
    // outlives the record it points to.
    QVector<GROUP_DB_ITEM*> groups;
    db.selectGroups(groups);
    ASSERT_EQ(groups.size(), 2);
    // The wide row id has become 0 in the record, which is also the top id.
    EXPECT_EQ(groups[0]->id, 0);
    fillSiteTree(&tree, 0, nullptr, groups, true, false);
    EXPECT_EQ(outline(), QStringList({"Wide", "Next"}));
    tree.clear();
    CDBManager::deleteGroupList(groups);
}

} // namespace
