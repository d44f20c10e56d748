// The tree widget's drags and the lookups over the site list.
#include "sitetree/KelvoTreeWidget.h"
#include "sitetree/SiteTree.h"

#include "app/storage/DBManager.h"

#include <QApplication>
#include <QDrag>
#include <QMetaMethod>
#include <QMimeData>
#include <QMouseEvent>
#include <QToolBox>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Sees the drags instead of running them: there is no pointer to end them here.
class RecordingTree : public KelvoTreeWidget
{
public:
    // Mime text of each drag in the order the drags began; an empty list means no drag was
    // started.
    QStringList texts;
    QSize pixmapSize;
    QPoint hotSpot;

protected:
    // Reads the drag's text, picture size and hot spot without running it. The drag is then
    // deleted through the event loop.
    void runDrag(QDrag* drag) override
    {
        texts << drag->mimeData()->text();
        pixmapSize = drag->pixmap().size();
        hotSpot = drag->hotSpot();
        drag->deleteLater();
    }
};

// Owns the group and favorite records a test builds and hands both lists to CDBManager's delete
// functions when it goes. The constructor first registers the record meta types that the tree
// items carry as data.
struct Records
{
    Records() { registerDBItemMetaTypes(); }
    ~Records()
    {
        CDBManager::deleteGroupList(groups);
        CDBManager::deleteFavoriteList(favorites);
    }

    // Parent 0 puts the group at the top level. The name is "Group <id>".
    GROUP_DB_ITEM* group(int id, int parent = 0)
    {
        auto* g = new GROUP_DB_ITEM;
        g->id = id;
        g->parent_group_id = parent;
        copyDBText(g->name, QString("Group %1").arg(id));
        groups.append(g);
        return g;
    }

    // A site with channels whose ids are given; their site id is siteOfChannels.
    static SITE_DB_ITEM* site(GROUP_DB_ITEM* g, int id, QVector<int> channelIds = {},
                              int siteOfChannels = -1)
    {
        auto* s = new SITE_DB_ITEM;
        s->id = id;
        copyDBText(s->name, QString("Site %1").arg(id));
        for (int cid : channelIds) {
            auto* c = new CHANNEL_DB_ITEM;
            c->id = cid;
            // A negative siteOfChannels gives each channel its own site's id. Any other value lets
            // the channel name a different site, as channel 13 names site 99 while it sits under
            // site 9.
            c->siteid = siteOfChannels < 0 ? id : siteOfChannels;
            copyDBText(c->name, QString("Cam %1").arg(cid));
            s->channels.append(c);
        }
        g->sites.append(s);
        return s;
    }

    QVector<GROUP_DB_ITEM*> groups;
    QVector<FAVORITE_DB_ITEM*> favorites;
};

// The site tree of the examples: group 1 with site 7 (channel 12) and site 8 (no channels),
// site 9 whose channel 13 names site 99; the favorite tree: favorite 3 with its screens.
class TreeWidgetTest : public ::testing::Test
{
protected:
    // Favorite 3 has screen mode 4. Favorite 4 is left at its defaults; the drag table strips its
    // screen items before asking for a drag text.
    void SetUp() override
    {
        GROUP_DB_ITEM* g = records.group(1);
        Records::site(g, 7, {12});
        Records::site(g, 8);
        Records::site(g, 9, {13}, 99);
        auto* fav = new FAVORITE_DB_ITEM;
        fav->id = 3;
        fav->screenmode = 4;
        records.favorites.append(fav);
        auto* empty = new FAVORITE_DB_ITEM;
        empty->id = 4;
        records.favorites.append(empty);
    }

    // Works because group 1 has no nested groups, so its children are its sites in list order: 0
    // is site 7, 1 is site 8 and 2 is site 9.
    QTreeWidgetItem* siteItem(QTreeWidget& tree, int index)
    {
        return tree.topLevelItem(0)->child(index);
    }

    void fillSites(QTreeWidget& tree)
    {
        tree.setColumnCount(1);
        // The same arguments the site fill tests use to get channel items and no check boxes.
        fillSiteTree(&tree, 0, nullptr, records.groups, true, false);
    }

    Records records;
};

struct DragCase
{
    int mode;
    // Picks which item of the filled tree the case asks about.
    const char* item; // "group", "site7", "site8", "channel12", "channel13", "favorite",
                      // "screen", "emptyfavorite"
    const char* text; // "" for no drag
};

// Per the table, a site drags as "0:<site>" in modes 0, 2 and 3. A channel drags as
// "2:<site>:<channel>" in mode 0 and as "<site>:<channel>" in modes 2 and 3. A favorite drags as
// "1:<id>". Groups, screens and favorites without screens give an empty text. Channel 13 shows
// where the site comes from: mode 2 gives "9:13" from its parent item, while modes 3 and 0 give 99
// from the channel record.
TEST_F(TreeWidgetTest, DragTexts)
{
    const DragCase cases[] = {
        {0, "site7", "0:7"},
        {0, "channel12", "2:7:12"},
        {0, "group", ""},
        {2, "site7", "0:7"},
        {2, "channel12", "7:12"},
        {2, "group", ""},
        {3, "site7", "0:7"},
        {3, "channel12", "7:12"},
        {3, "group", ""},
        // A site without channels is a site, not a channel.
        {0, "site8", "0:8"},
        {2, "site8", "0:8"},
        // The favorites editor names the site of the parent item, the others the channel's own.
        {2, "channel13", "9:13"},
        {3, "channel13", "99:13"},
        {0, "channel13", "2:99:13"},
        {1, "favorite", "1:3"},
        {1, "screen", ""},
        {1, "emptyfavorite", ""},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + c.item);
        // A fresh widget per case, so no mode, fill or current item carries over to the next case.
        KelvoTreeWidget tree;
        tree.treeMode = c.mode;
        QTreeWidgetItem* item = nullptr;
        const QString which = c.item;
        if (c.mode == KelvoTreeWidget::kModeFavorites) {
            // The favorites tree is filled without a database, so the screens get no site or
            // channel names.
            fillFavoriteTree(nullptr, &tree, records.favorites);
            if (which == "favorite")
                item = tree.topLevelItem(0);
            else if (which == "screen")
                item = tree.topLevelItem(0)->child(0);
            else {
                item = tree.topLevelItem(1);
                // Takes and deletes favorite 4's screen items, so it is a favorite with no
                // screens.
                qDeleteAll(item->takeChildren());
            }
        } else {
            fillSites(tree);
            if (which == "group")
                item = tree.topLevelItem(0);
            else if (which == "site7")
                item = siteItem(tree, 0);
            else if (which == "site8")
                item = siteItem(tree, 1);
            else if (which == "channel12")
                item = siteItem(tree, 0)->child(0);
            else
                item = siteItem(tree, 2)->child(0);
        }
        ASSERT_NE(item, nullptr);
        // dragText is asked directly; no pointer events are involved.
        EXPECT_EQ(tree.dragText(item), QString(c.text));
    }
}

// Presses, moves and releases on the tree's viewport, as the pointer would.
class Pointer
{
public:
    // Events go to the viewport because the view receives its mouse input there. sendEvent
    // delivers each event before returning.
    explicit Pointer(QTreeWidget& tree) : m_viewport(tree.viewport()) {}

    void press(QPoint at)
    {
        QMouseEvent e(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_viewport, &e);
    }
    void move(QPoint to, Qt::MouseButtons held = Qt::LeftButton)
    {
        // A move reports no button of its own; held gives the buttons down, and NoButton makes a
        // plain hover.
        QMouseEvent e(QEvent::MouseMove, to, Qt::NoButton, held, Qt::NoModifier);
        QApplication::sendEvent(m_viewport, &e);
    }
    void release(QPoint at)
    {
        QMouseEvent e(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(m_viewport, &e);
    }

private:
    QWidget* m_viewport;
};

// The tree is sized, fully expanded and shown, so visualItemRect gives real rows for the channels
// under their sites.
class TreeDragTest : public TreeWidgetTest
{
protected:
    void SetUp() override
    {
        TreeWidgetTest::SetUp();
        fillSites(tree);
        tree.resize(300, 300);
        tree.expandAll();
        tree.show();
    }

    QPoint centre(QTreeWidgetItem* item) { return tree.visualItemRect(item).center(); }

    RecordingTree tree;
};

// A press records pressPoint and makes the pressed item current. A 1-pixel move is within the drag
// distance, and a long move without the left button held starts nothing. The drag starts only on a
// move two pixels past startDragDistance with the button held, and its text is site 7's "0:7".
TEST_F(TreeDragTest, AMoveShorterThanTheDragDistanceStartsNothing)
{
    QTreeWidgetItem* site = siteItem(tree, 0);
    const QPoint at = centre(site);
    Pointer pointer(tree);
    pointer.press(at);
    EXPECT_EQ(tree.pressPoint, at);
    EXPECT_EQ(tree.currentItem(), site);
    pointer.move(at + QPoint(1, 0));
    EXPECT_TRUE(tree.texts.isEmpty());
    // Far enough, but without the left button held: nothing either.
    const int far = QApplication::startDragDistance() + 2;
    pointer.move(at + QPoint(far, 0), Qt::NoButton);
    EXPECT_TRUE(tree.texts.isEmpty());
    pointer.move(at + QPoint(0, far));
    EXPECT_EQ(tree.texts, QStringList({"0:7"}));
}

// The drag takes the current item, not the item under the press. The press lands on site 7, but
// the channel is made current before the move, so "2:7:12" is dragged. The picture is the size of
// the channel's row, with the hot spot at its centre, width/2 and height/2.
TEST_F(TreeDragTest, TheCurrentItemIsDraggedWithItsRowAsPicture)
{
    QTreeWidgetItem* site = siteItem(tree, 0);
    QTreeWidgetItem* channel = site->child(0);
    const QPoint at = centre(site);
    Pointer pointer(tree);
    pointer.press(at);
    tree.setCurrentItem(channel);
    pointer.move(at + QPoint(QApplication::startDragDistance() + 2, 0));
    EXPECT_EQ(tree.texts, QStringList({"2:7:12"}));
    EXPECT_EQ(tree.dragItem, channel);
    const QRect row = tree.visualItemRect(channel);
    EXPECT_EQ(tree.pixmapSize, row.size());
    EXPECT_EQ(tree.hotSpot, QPoint(row.width() / 2, row.height() / 2));
}

// A group has an empty drag text, so the long move starts nothing. The release still sets the
// cursor back to an arrow.
TEST_F(TreeDragTest, AGroupStartsNoDragAndReleaseRestoresTheArrow)
{
    QTreeWidgetItem* group = tree.topLevelItem(0);
    const QPoint at = centre(group);
    Pointer pointer(tree);
    pointer.press(at);
    pointer.move(at + QPoint(0, QApplication::startDragDistance() + 5));
    EXPECT_TRUE(tree.texts.isEmpty());
    // The cursor is changed first so that the release's reset can be seen.
    tree.setCursor(Qt::WaitCursor);
    pointer.release(at);
    EXPECT_EQ(tree.cursor().shape(), Qt::ArrowCursor);
}

// With MultiSelection, a's selection is not cleared by the view's own click handling. Its loss
// when b becomes current comes from the widget.
TEST_F(TreeWidgetTest, TheCurrentItemIsSelectedAndThePreviousNot)
{
    KelvoTreeWidget tree;
    fillSites(tree);
    tree.setSelectionMode(QAbstractItemView::MultiSelection);
    QTreeWidgetItem* a = siteItem(tree, 0);
    QTreeWidgetItem* b = siteItem(tree, 1);
    tree.setCurrentItem(a);
    EXPECT_TRUE(a->isSelected());
    tree.setCurrentItem(b);
    EXPECT_TRUE(b->isSelected());
    EXPECT_FALSE(a->isSelected());
}

// findSite walks groups in list order, so site 7 in the later group 2 is never returned.
// channelName takes a site id and a channel index. Index 0 of site 7 is "Cam 12". Index 1 is past
// its one channel and gives "", as do index -1 and an unknown site.
TEST_F(TreeWidgetTest, FindSiteTakesTheEarlierGroup)
{
    GROUP_DB_ITEM* second = records.group(2);
    SITE_DB_ITEM* again = Records::site(second, 7);
    SITE_DB_ITEM* first = records.groups[0]->sites[0];
    ASSERT_NE(first, again);
    EXPECT_EQ(SiteTree::findSite(records.groups, 7), first);
    EXPECT_EQ(SiteTree::findSite(records.groups, 1234), nullptr);
    EXPECT_EQ(SiteTree::findFavorite(records.favorites, 4), records.favorites[1]);
    EXPECT_EQ(SiteTree::findFavorite(records.favorites, 5), nullptr);
    EXPECT_EQ(SiteTree::channelName(records.groups, 7, 0), "Cam 12");
    EXPECT_EQ(SiteTree::channelName(records.groups, 7, 1), "");
    EXPECT_EQ(SiteTree::channelName(records.groups, 7, -1), "");
    EXPECT_EQ(SiteTree::channelName(records.groups, 1234, 0), "");
}

// Group 1 has no sites, and nested group 3 comes ahead of group 2's sites. Both are skipped, so
// site 21 becomes current. An empty tree is left with no current item.
TEST_F(TreeWidgetTest, SelectFirstSiteSkipsGroupsWithoutSites)
{
    Records local;
    local.group(1); // no sites
    GROUP_DB_ITEM* nested = local.group(2);
    local.group(3, 2); // a nested group ahead of the sites
    Records::site(nested, 21);
    Records::site(nested, 22);
    KelvoTreeWidget tree;
    fillSiteTree(&tree, 0, nullptr, local.groups, true, false);
    SiteTree::selectFirstSite(&tree);
    ASSERT_NE(tree.currentItem(), nullptr);
    EXPECT_EQ(SiteTree::siteOf(tree.currentItem())->id, 21);

    KelvoTreeWidget empty;
    SiteTree::selectFirstSite(&empty);
    EXPECT_EQ(empty.currentItem(), nullptr);
}

TEST_F(TreeWidgetTest, SelectedRecordsAreJudgedByTheirType)
{
    KelvoTreeWidget tree;
    fillSites(tree);
    // The site questions also look at the tool box: page 0 is the site page, page 1 the favorite
    // page.
    QToolBox box;
    box.addItem(new QWidget, "Site");
    box.addItem(new QWidget, "Favorite");
    SITE_DB_ITEM* site7 = records.groups[0]->sites[0];
    // Set here so that the true results come from the record itself.
    site7->connectable = true;
    site7->modelgroup = 1;

    // With nothing current there is no site, the site is not connectable and the record kind is
    // -1.
    EXPECT_EQ(SiteTree::selectedSite(&tree), nullptr);
    EXPECT_FALSE(SiteTree::selectedSiteConnectable(&box, &tree));
    EXPECT_EQ(SiteTree::selectedTreeRecord(&tree).kind(), -1);

    tree.setCurrentItem(tree.topLevelItem(0));
    EXPECT_EQ(SiteTree::selectedSite(&tree), nullptr);
    EXPECT_EQ(SiteTree::selectedTreeRecord(&tree).group, records.groups[0]);
    EXPECT_EQ(SiteTree::selectedTreeRecord(&tree).kind(), kDBItemGroup);

    tree.setCurrentItem(siteItem(tree, 0));
    EXPECT_EQ(SiteTree::selectedSite(&tree), site7);
    EXPECT_TRUE(SiteTree::selectedSiteConnectable(&box, &tree));
    EXPECT_EQ(SiteTree::selectedSiteModelGroup(&box, &tree), 1);
    EXPECT_EQ(SiteTree::selectedTreeRecord(&tree).site, site7);
    EXPECT_EQ(SiteTree::selectedTreeRecord(&tree).kind(), kDBItemSite);
    box.setCurrentIndex(1);
    // On the favorite page, even a connectable site counts as not connectable and has model group
    // -1.
    EXPECT_FALSE(SiteTree::selectedSiteConnectable(&box, &tree));
    EXPECT_EQ(SiteTree::selectedSiteModelGroup(&box, &tree), -1);
    box.setCurrentIndex(0);

    // A site without channels is a leaf, and still a site.
    tree.setCurrentItem(siteItem(tree, 1));
    EXPECT_EQ(SiteTree::selectedSite(&tree), records.groups[0]->sites[1]);
    EXPECT_EQ(SiteTree::selectedTreeRecord(&tree).kind(), kDBItemSite);

    tree.setCurrentItem(siteItem(tree, 0)->child(0));
    EXPECT_EQ(SiteTree::selectedSite(&tree), nullptr);
    EXPECT_EQ(SiteTree::selectedSiteModelGroup(&box, &tree), -1);
    // A channel is neither a site nor a known record kind.
    EXPECT_EQ(SiteTree::selectedTreeRecord(&tree).kind(), -1);
}

} // namespace

namespace {

// The form and the dialogs find the class by its meta-object: one slot of its own, no signals.
TEST(KelvoTreeWidgetMeta, OneSlotNoSignals)
{
    const QMetaObject& meta = KelvoTreeWidget::staticMetaObject;
    EXPECT_STREQ(meta.className(), "KelvoTreeWidget");
    EXPECT_EQ(meta.superClass(), &QTreeWidget::staticMetaObject);
    // methodCount minus methodOffset counts only the methods the class declares itself. It is
    // asserted because the next line reads that method.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 1);
    const QMetaMethod slot = meta.method(meta.methodOffset());
    EXPECT_EQ(slot.methodType(), QMetaMethod::Slot);
    EXPECT_EQ(slot.methodSignature(), "slotItemChanged(QTreeWidgetItem*,QTreeWidgetItem*)");
    KelvoTreeWidget tree;
    // A new widget starts with no press point, the sites mode and no drag item.
    EXPECT_EQ(tree.pressPoint, QPoint(0, 0));
    EXPECT_EQ(tree.treeMode, KelvoTreeWidget::kModeSites);
    EXPECT_EQ(tree.dragItem, nullptr);
}

} // namespace
