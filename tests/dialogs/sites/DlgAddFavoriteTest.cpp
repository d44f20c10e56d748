// The favorites editor, offscreen, on a temporary database inside the opener's transaction, with
// its real preview wall: composing by drops and swaps, adding, editing, removing, the checks and
// the failures the database reports. A drag with the pointer is in DlgAddFavoriteDragTest.

#include "dialogs/sites/DlgAddFavorite.h"
#include "app/ModalBoxes.h"
#include "dialogs/sites/SiteManagerSupport.h"
#include "sitetree/SiteTree.h"
#include "media/Screen.h"
#include "media/ScreenManager.h"
#include "videowall/DisplayFrame.h"
#include "videowall/WallTestSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

using sitetest::CSiteDatabase;

namespace {

// Exercises the favorites editor offscreen against a temporary database that Seeded fills with one
// group of four sites, each test opening the dialog through Editor the way the opener does: its
// own CDBManager, a transaction begun before the dialog is built, and a commit or rollback only
// after the dialog is destroyed. Tests compose the preview by setting the focus and calling
// slotDrop or slotExchange, store with the Add, Edit and Remove entry points, then compare cells,
// captions and tree items with rows read back through the sqlite3 program. Message boxes are
// answered by a CModalAnswer alive in the same scope, whose recorded texts are checked in order.
// Triggers added to the schema make the database refuse writes, so the failure paths can be
// checked against an unchanged dump.
const Qt::WindowFlags kFlags = Qt::FramelessWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// The sites every test has: their ids, and the database with "My Sites" (group 1).
struct Seeded
{
    // Builds the seed once per test through its own CDBManager, which is closed again before any
    // Editor opens the file.
    Seeded()
    {
        CDBManager db;
        db.open(base.path().toUtf8().constData());
        // Read before any site is inserted, because site() files each one under this group.
        group = base.cli("select id from groups where name='My Sites';").toInt();
        lobby = site(db, "Lobby", 16, 1); // Pinetron
        dock = site(db, "Dock", 4, 2);    // Hikvision
        yard = site(db, "Yard", 4, 0);    // Harlo
        fresh = site(db, "Fresh", 4, 1);  // its channel rows are made when it is first read
        // Reading makes the channel rows of all but the fresh site now.
        for (int id : {lobby, dock, yard}) {
            SITE_DB_ITEM s;
            db.selectSite(id, &s);
        }
        db.close();
    }
    // Inserts one site with the given camera count and model group under group and returns the new
    // row id narrowed to int.
    int site(CDBManager& db, const char* name, int cameras, int modelGroup)
    {
        SITE_DB_ITEM s;
        s.group_id = group;
        copyDBText(s.name, name);
        copyDBText(s.ip, "10.1.0.1");
        s.totalcamera = cameras;
        s.modelgroup = modelGroup;
        return static_cast<int>(db.insertSite(&s));
    }
    // The row id of channel n (from 1) of a site.
    int channel(int siteId, int n) const
    {
        // Gives 0 when no such row exists, since an empty answer converts to 0.
        return base
            .cli(QString("select id from channels where siteid=%1 and seq=%2;").arg(siteId).arg(n))
            .toInt();
    }
    QString cli(const QString& sql) const { return base.cli(sql); }

    // As a member it is constructed before the constructor body runs, so the body can already open
    // its file.
    CSiteDatabase base;
    int group = 0, lobby = 0, dock = 0, yard = 0, fresh = 0;
};

// The opener's road without the modal run: a manager of its own, "begin transaction;", the
// dialog; closing commits or rolls back. Boxes are answered by whatever CModalAnswer is alive.
class Editor
{
public:
    // The transaction is begun before the dialog is built, so everything the dialog reads and
    // writes happens inside it.
    explicit Editor(const QString& path)
    {
        db.open(path.toUtf8().constData());
        EXPECT_TRUE(db.isOpen());
        db.beginTransaction();
        dlg = std::make_unique<CDlgAddFavorite>(&db, nullptr, kFlags);
    }
    // Rolls back whatever a test left uncommitted; once close has run it does nothing more.
    ~Editor() { close(false); }
    void close(bool commit)
    {
        if (!dlg)
            return;
        // The dialog goes first, so its preview and render thread are gone before the transaction
        // ends and the file closes.
        dlg.reset();
        if (commit)
            db.commitTransaction();
        else
            db.rollbackTransaction();
        db.close();
    }

    IScreenManager* manager() { return dlg->preview()->screenManager(); }
    void focus(int cell) { manager()->SetFocus(cell); }
    // Returns a non-empty marker in place of a caption when the manager is not the concrete one or
    // the cell does not exist, so captions() lists it instead of hiding it.
    QString caption(int cell)
    {
        auto* real = dynamic_cast<CScreenManager*>(manager());
        if (!real)
            return "<no screen manager>";
        auto screen = real->Cell(cell);
        return screen ? QString::fromStdString(screen->ScreenText()) : "<no cell>";
    }
    // "site:channel site/channel" of every cell that holds an id above 0 or a name.
    std::map<int, QString> composed()
    {
        std::map<int, QString> out;
        for (int i = 0; i < 64; ++i) {
            const FAVORITE_CELL& c = dlg->cell(i);
            if (c.siteId > 0 || c.channelId > 0 || !c.siteName.isEmpty() ||
                !c.channelName.isEmpty())
                out[i] = QString("%1:%2 %3/%4")
                             .arg(c.siteId)
                             .arg(c.channelId)
                             .arg(c.siteName, c.channelName);
        }
        return out;
    }
    std::map<int, QString> captions()
    {
        std::map<int, QString> out;
        // Only non-empty captions are kept, so an empty preview gives an empty map.
        for (int i = 0; i < 64; ++i)
            if (!caption(i).isEmpty())
                out[i] = caption(i);
        return out;
    }
    // Returns the first top-level item with that text, or nullptr; with two favorites of one name
    // the earlier one wins.
    QTreeWidgetItem* favoriteItem(const QString& name)
    {
        for (int i = 0; i < dlg->twFavorite->topLevelItemCount(); ++i)
            if (dlg->twFavorite->topLevelItem(i)->text(0) == name)
                return dlg->twFavorite->topLevelItem(i);
        return nullptr;
    }
    // The texts of a favorite item's shown children.
    QStringList shownScreens(QTreeWidgetItem* item)
    {
        QStringList out;
        // A null item yields an empty list because the loop condition tests it first.
        for (int i = 0; item && i < item->childCount(); ++i)
            if (!item->child(i)->isHidden())
                out << item->child(i)->text(0);
        return out;
    }
    // The stored favorite takes the layout and cells as they stand when Add is pressed.
    void add(const QString& name)
    {
        dlg->leName->setText(name);
        dlg->clickAdd();
    }

    CDBManager db;
    std::unique_ptr<CDlgAddFavorite> dlg;
};

class FavoriteEditor : public ::testing::Test
{
protected:
    // Seeded has already run by now, as a fixture member built before SetUp; this only skips the
    // test body when the sqlite3 program is missing.
    void SetUp() override
    {
        if (!zux2test::haveProgram("sqlite3"))
            GTEST_SKIP() << "no sqlite3 program";
    }
    QString path() const { return seeded.base.path(); }
    QString cli(const QString& sql) const { return seeded.cli(sql); }
    // Lists a favorite's screen rows as space-separated screenno=site/channel in screen order, for
    // example "0=3/17 1=3/18".
    QString screensOf(const QString& name) const
    {
        return cli(QString("select group_concat(screenno || '=' || site_id || '/' || channel_id, "
                           "' ') from (select f.screenno, f.site_id, f.channel_id from favorite f "
                           "join favoriteitem i on i.id=f.favorite_id where i.name='%1' order by "
                           "f.screenno);")
                       .arg(name));
    }
    // Expected text for count Lobby channels from channel 1 on consecutive screens:
    // lobbyScreens(0, 2) gives "0=L/c1 1=L/c2" with L the Lobby id and c1, c2 its first two
    // channel rows.
    QString lobbyScreens(int from, int count) const
    {
        QStringList parts;
        for (int i = 0; i < count; ++i)
            parts << QString("%1=%2/%3")
                         .arg(from + i)
                         .arg(seeded.lobby)
                         .arg(seeded.channel(seeded.lobby, i + 1));
        return parts.join(' ');
    }

    Seeded seeded;
};

// Checks the form's fixed look (object name, title, size, font, flags, flat icon-only layout
// buttons, minimum button widths, group titles, hidden headers, tree mode) before the state of a
// new editor and its site tree.
TEST_F(FavoriteEditor, FormAndANewEditor)
{
    Editor e(path());
    CDlgAddFavorite& d = *e.dlg;
    EXPECT_EQ(d.objectName(), "FavoriteDialog");
    EXPECT_EQ(d.windowTitle(), "Favorite Group Setup");
    EXPECT_EQ(d.size(), QSize(1174, 508));
    EXPECT_EQ(d.font().family(), "Tahoma");
    EXPECT_EQ(d.font().pointSize(), 10);
    EXPECT_EQ(d.windowFlags() & kFlags, kFlags);
    const std::vector<std::pair<QPushButton*, int>> layouts = {
        {d.pb1screen, 1},   {d.pb4Screen, 4},   {d.pb8Screen, 8},   {d.pb9Screen, 9},
        {d.pb10Screen, 10}, {d.pb13Screen, 13}, {d.pb16Screen, 16}, {d.pb25Screen, 25},
        {d.pb30Screen, 30}, {d.pb32Screen, 32}, {d.pb36Screen, 36}, {d.pb49Screen, 49},
        {d.pb64Screen, 64}};
    for (const auto& [button, cells] : layouts) {
        EXPECT_TRUE(button->isFlat()) << cells;
        EXPECT_TRUE(button->text().isEmpty()) << cells;
        EXPECT_FALSE(button->icon().isNull()) << cells;
    }
    for (QPushButton* b : {d.pbAdd, d.pbDelete, d.pbEdit, d.pbClear, d.pbClearAll})
        EXPECT_EQ(b->minimumWidth(), 75) << b->objectName().toStdString();
    EXPECT_EQ(d.groupBox->title(), "Site List");
    EXPECT_EQ(d.groupBox_2->title(), "Favorite Group List");
    EXPECT_EQ(d.groupBox_3->title(), "Favorite Group");
    EXPECT_TRUE(d.twFavorite->isHeaderHidden());
    EXPECT_TRUE(d.twSite->isHeaderHidden());
    EXPECT_EQ(d.twSite->treeMode, KelvoTreeWidget::kModeFavoriteEditor);

    // A new editor: 32 empty cells, Edit and Delete off, the hidden duration at 3.
    EXPECT_TRUE(d.preview()->renderThread()->isRunning());
    ASSERT_NE(dynamic_cast<CScreenManager*>(e.manager()), nullptr);
    EXPECT_EQ(e.manager()->GetScreenMode(), 32);
    EXPECT_EQ(d.preview()->getMode(), 2);
    EXPECT_TRUE(e.composed().empty());
    EXPECT_TRUE(e.captions().empty());
    EXPECT_FALSE(d.pbEdit->isEnabled());
    EXPECT_FALSE(d.pbDelete->isEnabled());
    EXPECT_EQ(d.sbDuration->value(), 3);
    EXPECT_EQ(d.sbDuration->minimum(), 3);
    EXPECT_EQ(d.sbDuration->maximum(), 60);
    EXPECT_FALSE(d.cbSeq->isChecked());
    for (QWidget* hidden :
         std::initializer_list<QWidget*>{d.cbSeq, d.label_2, d.sbDuration, d.label_3})
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();

    // The site tree: the group, its sites, their channels.
    ASSERT_EQ(d.twSite->topLevelItemCount(), 1);
    QTreeWidgetItem* group = d.twSite->topLevelItem(0);
    EXPECT_EQ(group->text(0), "My Sites");
    // All four seeded sites are listed, Fresh included.
    ASSERT_EQ(group->childCount(), 4);
    EXPECT_EQ(group->child(0)->text(0), "Lobby");
    EXPECT_EQ(group->child(0)->childCount(), 16);
    EXPECT_EQ(group->child(0)->child(0)->text(0), "[01] CH 01");
}

// Each case starts a new editor in the 64-cell layout and replays drops, where a channel of -1
// drops the whole site from the focused cell on; the expected maps are exactly what composed() and
// captions() must report.
TEST_F(FavoriteEditor, Drops)
{
    const Seeded& s = seeded;
    const int lobby1 = s.channel(s.lobby, 1);
    const int dock2 = s.channel(s.dock, 2);
    const int yard3 = s.channel(s.yard, 3);
    struct Drop
    {
        int focus;
        int site;
        int channel;
    };
    struct Case
    {
        const char* what;
        std::vector<Drop> drops;
        std::map<int, QString> cells;
        std::map<int, QString> captions;
    };
    auto cell = [](int site, int channel, const char* siteName, const char* channelName) {
        return QString("%1:%2 %3/%4").arg(site).arg(channel).arg(siteName, channelName);
    };
    // Expected cell of Lobby's channel n, named with two digits: lobby(4) gives the cell for "CH
    // 04".
    auto lobby = [&](int n) {
        return cell(s.lobby, s.channel(s.lobby, n), "Lobby",
                    qPrintable(QString::asprintf("CH %02d", n)));
    };
    // Traced: in the first case the site's channels start at cell 60 and stop after 63, the last
    // cell; in the second, whatever the Lobby drops filled is cleared when the Dock channel of
    // model group 2 arrives, leaving it alone on 9, while model groups 0 and 1 sit side by side.
    // An unknown channel keeps the site's name with channel -1, and an unknown site and channel
    // keep only the site id and give no caption.
    const std::vector<Case> cases = {
        {"a 16-channel site on cell 60 fills 60-63",
         {{60, s.lobby, -1}},
         {{60, lobby(1)}, {61, lobby(2)}, {62, lobby(3)}, {63, lobby(4)}},
         {{60, "Lobby(CH 01)"}, {61, "Lobby(CH 02)"}, {62, "Lobby(CH 03)"}, {63, "Lobby(CH 04)"}}},
        {"a Hikvision channel beside a Pinetron cell empties all cells first",
         {{5, s.lobby, lobby1}, {40, s.lobby, -1}, {9, s.dock, dock2}},
         {{9, cell(s.dock, dock2, "Dock", "CH 02")}},
         {{9, "Dock(CH 02)"}}},
        {"a Pinetron site beside a Hikvision cell empties all cells first",
         {{0, s.dock, dock2}, {2, s.lobby, lobby1}},
         {{2, lobby(1)}},
         {{2, "Lobby(CH 01)"}}},
        {"Harlo and Pinetron share a favorite",
         {{0, s.lobby, lobby1}, {1, s.yard, yard3}},
         {{0, lobby(1)}, {1, cell(s.yard, yard3, "Yard", "CH 03")}},
         {{0, "Lobby(CH 01)"}, {1, "Yard(CH 03)"}}},
        {"a drop overwrites what the cell held",
         {{0, s.lobby, lobby1}, {0, s.yard, yard3}},
         {{0, cell(s.yard, yard3, "Yard", "CH 03")}},
         {{0, "Yard(CH 03)"}}},
        {"a whole site without a row places nothing", {{3, 9999, -1}}, {}, {}},
        {"a channel that no longer exists",
         {{3, s.lobby, 9999}},
         {{3, cell(s.lobby, -1, "Lobby", "")}},
         {{3, "Lobby()"}}},
        {"neither site nor channel exists", {{3, 9999, 9998}}, {{3, cell(9999, -1, "", "")}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Any box raised would be recorded in texts; none of these drops may raise one.
        CModalAnswer boxes;
        Editor e(path());
        e.dlg->click64ScreenMode();
        for (const Drop& d : c.drops) {
            e.focus(d.focus);
            e.dlg->slotDrop(d.site, d.channel);
        }
        EXPECT_EQ(e.composed(), c.cells);
        EXPECT_EQ(e.captions(), c.captions);
        EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('|').toStdString();
    }
}

// Stores a favorite Front from a 16-channel site composed in the 16-cell layout and saved in the
// 4-cell layout, edits it twice, renames and removes it, checking each time that the rows of the
// favorite Other are never touched.
TEST_F(FavoriteEditor, ComposeAddAndEdit)
{
    // Another favorite, which no Add, Edit or Delete below may touch.
    {
        CModalAnswer boxes;
        Editor e(path());
        e.focus(0);
        // In the default 32-cell layout the four-channel Yard fills cells 0 to 3, which are the
        // four rows counted below.
        e.dlg->slotDrop(seeded.yard, -1);
        e.add("Other");
        e.close(true);
    }
    // Taken while Other's rows are the only ones, so later comparisons show them unchanged.
    const QString otherBefore = cli("select * from favorite order by id;");
    ASSERT_EQ(cli("select count(*) from favorite;"), "4");

    int frontId = 0;
    {
        CModalAnswer boxes;
        Editor e(path());
        e.dlg->click16ScreenMode();
        e.focus(0);
        e.dlg->slotDrop(seeded.lobby, -1);
        // Switching to 4 cells keeps all 16 composed cells, and Add then stores all of them with
        // screen mode 4.
        e.dlg->click4ScreenMode();
        EXPECT_EQ(e.manager()->GetScreenMode(), 4);
        EXPECT_EQ(e.composed().size(), 16u) << "a layout change keeps the cells";
        e.add("Front");
        EXPECT_EQ(boxes.texts, QStringList{"Add a favorite successfully."});
        EXPECT_EQ(boxes.titles, QStringList{"Information"});
        QTreeWidgetItem* item = e.favoriteItem("Front");
        ASSERT_NE(item, nullptr);
        // The item has a child for each of the 64 screens, but only the four inside the layout are
        // shown.
        EXPECT_EQ(item->childCount(), 64);
        EXPECT_EQ(e.shownScreens(item), (QStringList{"[01] Lobby (CH 01)", "[02] Lobby (CH 02)",
                                                     "[03] Lobby (CH 03)", "[04] Lobby (CH 04)"}));
        EXPECT_NE(e.dlg->twFavorite->currentItem(), item) << "the new item is not made current";
        EXPECT_EQ(e.dlg->leName->text(), "Front") << "the fields keep their contents";
        EXPECT_EQ(e.composed().size(), 16u);
        e.close(true);
    }
    frontId = cli("select id from favoriteitem where name='Front';").toInt();
    EXPECT_EQ(cli(QString("select name, screenmode, seq, duration from favoriteitem where id=%1;")
                      .arg(frontId)),
              "Front|4|0|3");
    EXPECT_EQ(screensOf("Front"), lobbyScreens(0, 16)) << "cells beyond the layout are stored";
    // Comma-joined ids of the rows for screens 0, 1 and 3, which the later Edits must update
    // rather than replace.
    const QString keptSql = QString("select group_concat(id) from (select id from favorite where "
                                    "favorite_id=%1 and screenno in (0,1,3) order by screenno);")
                                .arg(frontId);
    const QString keptRows = cli(keptSql);

    {
        CModalAnswer boxes;
        Editor e(path());
        QTreeWidgetItem* item = e.favoriteItem("Front");
        ASSERT_NE(item, nullptr);
        e.dlg->twFavorite->setCurrentItem(item);
        EXPECT_TRUE(e.dlg->pbEdit->isEnabled());
        EXPECT_TRUE(e.dlg->pbDelete->isEnabled());
        EXPECT_EQ(e.manager()->GetScreenMode(), 4);
        EXPECT_EQ(e.composed().size(), 16u) << "loading fills all 64 cells";
        EXPECT_EQ(e.caption(15), "Lobby(CH 16)");
        // Edit in the 4-cell layout keeps screens 0 to 3 only, so the twelve other stored rows are
        // deleted.
        e.dlg->clickEdit();
        EXPECT_EQ(boxes.texts, QStringList{"update a favorite succesfully."});
        EXPECT_EQ(e.shownScreens(item).size(), 4);
        // Screens outside the layout were emptied and have no row any more.
        const FAVORITE_DB_ITEM* record = SiteTree::favoriteOf(item);
        ASSERT_NE(record, nullptr);
        for (int i = 4; i < 64; ++i) {
            EXPECT_EQ(record->screens[i].site_id, -1) << i;
            EXPECT_EQ(record->screens[i].id, 0) << i;
        }
        // Emptying screen 2 deletes its row; filling it again in a later Edit stores it anew.
        e.focus(2);
        e.dlg->slotClear();
        e.dlg->clickEdit();
        EXPECT_EQ(record->screens[2].id, 0);
        e.dlg->slotDrop(seeded.lobby, seeded.channel(seeded.lobby, 9));
        e.dlg->clickEdit();
        // Screen 2 gets a new row id above 0, while screens 0, 1 and 3 keep theirs, as keptSql
        // checks after closing.
        EXPECT_GT(record->screens[2].id, 0);
        EXPECT_EQ(e.shownScreens(item)[2], "[03] Lobby (CH 09)");
        e.close(true);
    }
    EXPECT_EQ(cli(QString("select count(*) from favoriteitem where id=%1 and name='Front';")
                      .arg(frontId)),
              "1")
        << "Edit keeps the row id";
    EXPECT_EQ(screensOf("Front"), QString("0=%1/%2 1=%1/%3 2=%1/%4 3=%1/%5")
                                      .arg(seeded.lobby)
                                      .arg(seeded.channel(seeded.lobby, 1))
                                      .arg(seeded.channel(seeded.lobby, 2))
                                      .arg(seeded.channel(seeded.lobby, 9))
                                      .arg(seeded.channel(seeded.lobby, 4)));
    EXPECT_EQ(cli(keptSql), keptRows) << "rows updated in place";
    EXPECT_EQ(cli("select * from favorite where favorite_id!=" + QString::number(frontId) +
                  " order by id;"),
              otherBefore);

    // Editing and then deleting touches that favorite's rows only.
    {
        CModalAnswer boxes;
        Editor e(path());
        e.dlg->twFavorite->setCurrentItem(e.favoriteItem("Front"));
        // Renaming and then removing in one editor must still leave Other's rows as they were.
        e.dlg->leName->setText("Front 2");
        e.dlg->clickEdit();
        e.dlg->slotRemove();
        EXPECT_EQ(boxes.texts,
                  (QStringList{"update a favorite succesfully.", "Do you want to remove this?",
                               "Remove a favorite succesfully."}));
        e.close(true);
    }
    EXPECT_EQ(cli("select name from favoriteitem;"), "Other");
    EXPECT_EQ(cli("select * from favorite order by id;"), otherBefore);
}

// Adds one name per case to a database holding only Old and checks the box and the stored names: a
// blank name and a 128-byte name are refused, while 127 bytes, a duplicate name and a padded name,
// stored trimmed, are accepted.
TEST_F(FavoriteEditor, NameChecks)
{
    // Each U+00E9 takes two bytes of UTF-8, so 63 of them plus one ASCII letter make 127, and
    // appending "b" goes one byte past it.
    const QString longest = QString(63, QChar(0xE9)) + "a"; // 127 bytes of UTF-8
    struct Case
    {
        const char* what;
        QString name;
        QStringList boxes;
        QString stored; // names of favoriteitem afterwards, in order
    };
    const std::vector<Case> cases = {
        {"blank", "   ", {"The favorite name field is empty."}, "Old"},
        {"one byte too long", longest + "b", {"The favorite name is too long."}, "Old"},
        {"the longest name", longest, {"Add a favorite successfully."}, "Old\n" + longest},
        {"a name that exists", "Old", {"Add a favorite successfully."}, "Old\nOld"},
        {"trimmed", "  New  ", {"Add a favorite successfully."}, "Old\nNew"},
    };
    {
        CModalAnswer boxes;
        Editor e(path());
        e.add("Old");
        e.close(true);
    }
    // Before and after each case only Old remains, as the first favorite stored with id 1, because
    // rows with higher ids are deleted after each check.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            CModalAnswer boxes;
            Editor e(path());
            e.add(c.name);
            EXPECT_EQ(boxes.texts, c.boxes);
            e.close(true);
        }
        EXPECT_EQ(cli("select name from favoriteitem order by id;"), c.stored);
        // Back to the one favorite for the next case.
        storagetest::sqliteCli(path(), "delete from favoriteitem where id>1;");
    }
    // Edit checks the name the same way and then stores nothing.
    const QString before = cli(".dump");
    // A blank name and a 128-byte name each raise exactly one box on Edit, and the dump taken
    // before shows that nothing was written.
    for (const QString& bad : {QString("  "), longest + "b"}) {
        CModalAnswer boxes;
        Editor e(path());
        e.dlg->twFavorite->setCurrentItem(e.favoriteItem("Old"));
        e.dlg->leName->setText(bad);
        e.dlg->clickEdit();
        EXPECT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(e.favoriteItem("Old") != nullptr, true);
        e.close(true);
    }
    EXPECT_EQ(cli(".dump"), before);
}

// With every cell empty, Add stores the favorite row with the 32-cell mode and no screen rows,
// while the tree still gives it 32 shown children labelled only by number.
TEST_F(FavoriteEditor, AddWithEveryCellEmptyStoresTheFavoriteAlone)
{
    CModalAnswer boxes;
    Editor e(path());
    e.add("Bare");
    QTreeWidgetItem* item = e.favoriteItem("Bare");
    ASSERT_NE(item, nullptr);
    QStringList bare;
    for (int i = 1; i <= 32; ++i)
        bare << QString::asprintf("[%02d]", i);
    EXPECT_EQ(e.shownScreens(item), bare);
    e.close(true);
    EXPECT_EQ(cli("select name, screenmode from favoriteitem;"), "Bare|32");
    EXPECT_EQ(cli("select count(*) from favorite;"), "0");
}

// Edit and Remove with no current item, and again with a screen row current, each answer with the
// same box and leave the dump as it was.
TEST_F(FavoriteEditor, EditAndDeleteNeedAFavorite)
{
    {
        CModalAnswer boxes;
        Editor e(path());
        e.add("Only");
        e.close(true);
    }
    const QString before = cli(".dump");
    CModalAnswer boxes;
    Editor e(path());
    e.dlg->leName->setText("Changed");
    // No current item, then a screen row.
    e.dlg->clickEdit();
    e.dlg->slotRemove();
    e.dlg->twFavorite->setCurrentItem(e.favoriteItem("Only")->child(0));
    e.dlg->clickEdit();
    e.dlg->slotRemove();
    EXPECT_EQ(boxes.texts, (QStringList{"First, select a favorite.", "First, select a favorite.",
                                        "First, select a favorite.", "First, select a favorite."}));
    e.close(true);
    EXPECT_EQ(cli(".dump"), before);
}

// Swaps cells through slotExchange and through the preview's signal, then empties them with the
// Clear buttons.
TEST_F(FavoriteEditor, ExchangingCells)
{
    CModalAnswer boxes;
    Editor e(path());
    const int lobby3 = seeded.channel(seeded.lobby, 3);
    const int yard1 = seeded.channel(seeded.yard, 1);
    e.focus(2);
    e.dlg->slotDrop(seeded.lobby, lobby3);
    e.focus(5);
    e.dlg->slotDrop(seeded.yard, yard1);
    const auto composed = e.composed();
    const auto captions = e.captions();
    // An index outside 0 to 63 on either side makes slotExchange leave every cell and caption as
    // it was.
    for (auto [src, dst] : {std::pair<int, int>{64, 2}, {-1, 5}, {2, 64}, {5, -1}}) {
        e.dlg->slotExchange(src, dst);
        EXPECT_EQ(e.composed(), composed) << src << "," << dst;
        EXPECT_EQ(e.captions(), captions) << src << "," << dst;
    }
    // Through the preview's signal, as its own cell drop reports it.
    emit e.dlg->preview()->signalsExchange(2, 5);
    // After the swap cell 2 holds the Yard channel and cell 5 the Lobby channel, and their
    // captions show the channel name alone, unlike the site(channel) captions a drop gives.
    EXPECT_EQ(e.composed(), (std::map<int, QString>{
                                {2, QString("%1:%2 Yard/CH 01").arg(seeded.yard).arg(yard1)},
                                {5, QString("%1:%2 Lobby/CH 03").arg(seeded.lobby).arg(lobby3)}}));
    EXPECT_EQ(e.captions(), (std::map<int, QString>{{2, "CH 01"}, {5, "CH 03"}}));
    // Clear empties the focused cell, Clear All every cell.
    e.focus(2);
    e.dlg->pbClear->click();
    EXPECT_EQ(e.captions(), (std::map<int, QString>{{5, "CH 03"}}));
    EXPECT_EQ(e.composed().count(2), 0u);
    e.dlg->pbClearAll->click();
    EXPECT_TRUE(e.composed().empty());
    EXPECT_TRUE(e.captions().empty());
    EXPECT_TRUE(boxes.texts.isEmpty());
}

// Selecting a favorite replaces the whole preview with it, layout and focus 0 included, while
// selecting one of its screen rows disables Edit and Delete and leaves the preview as loaded.
TEST_F(FavoriteEditor, SelectingLoadsAndScreenRowsKeepThePreview)
{
    {
        CModalAnswer boxes;
        Editor e(path());
        e.dlg->click9ScreenMode();
        e.focus(1);
        e.dlg->slotDrop(seeded.yard, seeded.channel(seeded.yard, 2));
        e.add("Nine");
        e.close(true);
    }
    // Rows no cell has a number for, written by some other program: loading skips them.
    const int id = cli("select id from favoriteitem;").toInt();
    // Screen numbers 70 and -1 lie outside the 64 cells.
    cli(QString("insert into favorite(favorite_id, site_id, channel_id, screenno) values "
                "(%1, %2, %3, 70), (%1, %2, %3, -1);")
            .arg(id)
            .arg(seeded.lobby)
            .arg(seeded.channel(seeded.lobby, 1)));
    CModalAnswer boxes;
    Editor e(path());
    e.dlg->click16ScreenMode();
    e.focus(7);
    e.dlg->slotDrop(seeded.lobby, seeded.channel(seeded.lobby, 5));
    e.dlg->twFavorite->setCurrentItem(e.favoriteItem("Nine"));
    EXPECT_EQ(e.dlg->leName->text(), "Nine");
    EXPECT_EQ(e.manager()->GetScreenMode(), 9);
    EXPECT_EQ(e.manager()->GetFocus(), 0);
    const auto loaded = e.composed();
    EXPECT_EQ(
        loaded,
        (std::map<int, QString>{
            {1, QString("%1:%2 Yard/CH 02").arg(seeded.yard).arg(seeded.channel(seeded.yard, 2))}}))
        << "all 64 cells overwritten, cell 7 included";
    // Empty cells loaded from a favorite hold siteId 0, unlike the -1 of a new editor, and
    // composed() skips both.
    for (int i = 0; i < 64; ++i) {
        if (i != 1) {
            EXPECT_EQ(e.dlg->cell(i).siteId, 0) << i;
        }
    }

    e.dlg->twFavorite->setCurrentItem(e.favoriteItem("Nine")->child(1));
    EXPECT_FALSE(e.dlg->pbEdit->isEnabled());
    EXPECT_FALSE(e.dlg->pbDelete->isEnabled());
    EXPECT_EQ(e.composed(), loaded);
    EXPECT_EQ(e.manager()->GetScreenMode(), 9);
    EXPECT_EQ(e.caption(1), "Yard(CH 02)");
    EXPECT_TRUE(boxes.texts.isEmpty());
}

// Stores First and Second, each with one Yard channel in cell 0, then checks that answering No
// removes nothing, and that answering Yes removes the favorite, loads the one left and, once none
// is left, empties the preview.
TEST_F(FavoriteEditor, Removing)
{
    {
        CModalAnswer boxes;
        Editor e(path());
        e.focus(0);
        e.dlg->slotDrop(seeded.yard, seeded.channel(seeded.yard, 1));
        e.add("First");
        // The focus is still on cell 0, so this drop replaces channel 1 there before Second is
        // stored.
        e.dlg->slotDrop(seeded.yard, seeded.channel(seeded.yard, 2));
        e.add("Second");
        e.close(true);
    }
    const QString before = cli(".dump");
    {
        // No: nothing changes and no further box.
        CModalAnswer no(QMessageBox::No);
        Editor e(path());
        e.dlg->twFavorite->setCurrentItem(e.favoriteItem("First"));
        e.dlg->slotRemove();
        EXPECT_EQ(no.texts, QStringList{"Do you want to remove this?"});
        EXPECT_EQ(no.titles, QStringList{"Information"});
        EXPECT_EQ(e.dlg->twFavorite->topLevelItemCount(), 2);
        EXPECT_EQ(e.composed().size(), 1u);
        e.close(true);
    }
    EXPECT_EQ(cli(".dump"), before);
    {
        CModalAnswer boxes;
        Editor e(path());
        e.dlg->twFavorite->setCurrentItem(e.favoriteItem("Second"));
        e.dlg->slotRemove();
        // The other favorite became current and was loaded.
        ASSERT_EQ(e.dlg->twFavorite->topLevelItemCount(), 1);
        EXPECT_EQ(e.dlg->twFavorite->currentItem(), e.favoriteItem("First"));
        EXPECT_EQ(e.dlg->leName->text(), "First");
        EXPECT_EQ(e.caption(0), "Yard(CH 01)");
        // Removing takes the tree item away but leaves its record in favoriteRecords.
        EXPECT_EQ(e.dlg->favoriteRecords().size(), 2) << "records stay until the dialog goes";
        // Removing the last empties the preview.
        e.dlg->slotRemove();
        EXPECT_EQ(e.dlg->twFavorite->topLevelItemCount(), 0);
        EXPECT_TRUE(e.composed().empty());
        EXPECT_TRUE(e.captions().empty());
        EXPECT_FALSE(e.dlg->pbEdit->isEnabled());
        EXPECT_FALSE(e.dlg->pbDelete->isEnabled());
        EXPECT_EQ(boxes.texts,
                  (QStringList{"Do you want to remove this?", "Remove a favorite succesfully.",
                               "Do you want to remove this?", "Remove a favorite succesfully."}));
        e.close(true);
    }
    EXPECT_EQ(cli("select count(*) from favoriteitem;"), "0");
    EXPECT_EQ(cli("select count(*) from favorite;"), "0");
}

// Triggers make the database refuse: the editor says so and never claims success.
TEST_F(FavoriteEditor, RefusedWrites)
{
    {
        CModalAnswer boxes;
        Editor e(path());
        e.focus(0);
        e.dlg->slotDrop(seeded.yard, seeded.channel(seeded.yard, 1));
        e.add("Kept");
        e.close(true);
    }
    struct Case
    {
        const char* what;
        const char* trigger;
    };
    // Each case installs three triggers that abort with 'no', and all three are dropped again
    // after the case, so the names t1 to t3 can be reused.
    const std::vector<Case> cases = {
        {"favoriteitem refused",
         "create trigger t1 before insert on favoriteitem begin select raise(abort, 'no'); end;"
         "create trigger t2 before update on favoriteitem begin select raise(abort, 'no'); end;"
         "create trigger t3 before delete on favoriteitem begin select raise(abort, 'no'); end;"},
        // The favorite's own row goes in, its screens do not: nothing of it may stay.
        {"screen rows refused",
         "create trigger t1 before insert on favorite begin select raise(abort, 'no'); end;"
         "create trigger t2 before update on favorite begin select raise(abort, 'no'); end;"
         "create trigger t3 before delete on favoriteitem begin select raise(abort, 'no'); end;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cli(c.trigger);
        // Taken after the triggers are in place, so the final dump matches it only if the editor
        // left every table as it was.
        const QString before = cli(".dump");
        {
            CModalAnswer boxes;
            Editor e(path());
            e.focus(1);
            e.dlg->slotDrop(seeded.yard, seeded.channel(seeded.yard, 2));
            // The add fails, so the tree keeps only Kept and no record is added.
            e.add("New");
            EXPECT_EQ(e.dlg->twFavorite->topLevelItemCount(), 1);
            EXPECT_EQ(e.dlg->favoriteRecords().size(), 1);

            QTreeWidgetItem* kept = e.favoriteItem("Kept");
            e.dlg->twFavorite->setCurrentItem(kept);
            e.focus(1);
            e.dlg->slotDrop(seeded.yard, seeded.channel(seeded.yard, 3));
            e.dlg->leName->setText("Renamed");
            e.dlg->clickEdit();
            // A failed Edit leaves the item's text, its record's name and its screen 1, still
            // empty at site 0, as they were.
            EXPECT_EQ(kept->text(0), "Kept");
            EXPECT_EQ(QString::fromUtf8(SiteTree::favoriteOf(kept)->name), "Kept");
            EXPECT_EQ(SiteTree::favoriteOf(kept)->screens[1].site_id, 0);
            EXPECT_EQ(e.shownScreens(kept).at(1), "[02]");

            e.dlg->slotRemove();
            EXPECT_EQ(e.dlg->twFavorite->topLevelItemCount(), 1);
            EXPECT_EQ(boxes.texts,
                      (QStringList{"Add a favorite failed.", "Update a favorite failed.",
                                   "Do you want to remove this?", "Remove a favorite failed."}));
            e.close(true);
        }
        EXPECT_EQ(cli(".dump"), before);
        cli("drop trigger t1; drop trigger t2; drop trigger t3;");
    }
}

// Counts the process's threads after two warm-up editors, then opens one whose render thread is
// running and checks that closing it brings the count back to at most the earlier one.
TEST_F(FavoriteEditor, ClosingLeavesNoPreviewThread)
{
    // A first editor lets Qt start whatever threads of its own it keeps.
    for (int warm = 0; warm < 2; ++warm) {
        Editor e(path());
        e.dlg->show();
        QTest::qWait(50);
    }
    const int before = walltest::threadCount();
    {
        CModalAnswer boxes;
        Editor e(path());
        e.dlg->show();
        e.focus(0);
        e.dlg->slotDrop(seeded.lobby, -1);
        e.dlg->click16ScreenMode();
        QTest::qWait(100);
        EXPECT_TRUE(e.dlg->preview()->renderThread()->isRunning());
        // Rolls back and destroys the dialog, which must stop its render thread.
        e.close(false);
    }
    EXPECT_TRUE(walltest::waitUntil([&] { return walltest::threadCount() <= before; }))
        << walltest::threadCount() << " threads, " << before << " before";
}

// A right-button press followed by a move drags the frameless window by the same offset, and once
// the button is released further moves leave it where it is.
TEST_F(FavoriteEditor, DraggingTheWindow)
{
    Editor e(path());
    CDlgAddFavorite& d = *e.dlg;
    d.move(100, 100);
    const QPoint start = d.pos();
    const QPoint press = start + QPoint(3, 3);
    // The local position stays (3,3) throughout; only the global position changes, by (40,25)
    // during the drag and by (90,90) after the release.
    QMouseEvent down(QEvent::MouseButtonPress, QPoint(3, 3), press, Qt::RightButton,
                     Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &down);
    QMouseEvent move(QEvent::MouseMove, QPoint(3, 3), press + QPoint(40, 25), Qt::NoButton,
                     Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &move);
    EXPECT_EQ(d.pos(), start + QPoint(40, 25));
    QMouseEvent up(QEvent::MouseButtonRelease, QPoint(3, 3), press + QPoint(40, 25),
                   Qt::RightButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &up);
    QMouseEvent after(QEvent::MouseMove, QPoint(3, 3), press + QPoint(90, 90), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&d, &after);
    EXPECT_EQ(d.pos(), start + QPoint(40, 25));
}

} // namespace
