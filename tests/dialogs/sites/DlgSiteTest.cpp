// The site manager on a temporary database, opened the way the main window opens it: its own
// connection inside one transaction, nested dialogs and boxes answered through the active modal
// widget, the database read back with the sqlite3 program.
#include "SiteManagerSupport.h"

#include "dialogs/sites/DlgAddGroup.h"
#include "dialogs/sites/DlgAddSiteFind.h"
#include "dialogs/sites/SiteDialogLimits.h"
#include "sitetree/SiteTree.h"

#include <pelvar.h>

#include <QIntValidator>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using sitetest::CModalDriver;
using sitetest::CSiteDatabase;
using sitetest::outline;
using sitetest::runSiteManager;

// Each test gets a fresh temporary database and a fresh modal driver, because gtest builds a new
// fixture object per test. pelvar_init runs once for the suite, before any dialog is built. SetUp
// skips the test when no sqlite3 program is on the path, since the results are read back with it.
class SiteManager : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { pelvar_init(); }
    void SetUp() override
    {
        if (!zux2test::haveProgram("sqlite3"))
            GTEST_SKIP() << "no sqlite3 program";
    }

    CSiteDatabase db;
    CModalDriver driver;
};

// Finds a tree item by "Group" or "Group/Site" and looks only two levels deep. If two groups share
// a name and the site is missing from the first, the search goes on to the next group. A miss adds
// a non-fatal failure and returns nullptr.
QTreeWidgetItem* itemAt(CDlgSite& d, const QString& path)
{
    const QStringList parts = path.split('/');
    for (int i = 0; i < d.treeWidgetDB->topLevelItemCount(); ++i) {
        QTreeWidgetItem* group = d.treeWidgetDB->topLevelItem(i);
        if (group->text(0) != parts[0])
            continue;
        if (parts.size() == 1)
            return group;
        for (int j = 0; j < group->childCount(); ++j)
            if (group->child(j)->text(0) == parts[1])
                return group->child(j);
    }
    ADD_FAILURE() << "no item " << path.toStdString();
    return nullptr;
}

// A failed lookup passes nullptr, which leaves the tree with no current item rather than stopping
// the test.
void select(CDlgSite& d, const QString& path)
{
    d.treeWidgetDB->setCurrentItem(itemAt(d, path));
}

// The add-site dialog filled by hand and accepted, as after a find that found this recorder.
void answerAddSite(CModalDriver& driver, const QString& entry, const QString& name,
                   const QString& cameras, int relays = 0)
{
    // The answer is queued and used by the next CDlgAddSiteFind to open, so it must be set up
    // before the click that opens the dialog. okButton is enabled by hand because no real find
    // runs.
    driver.answerDialog<CDlgAddSiteFind>(
        [=](CDlgAddSiteFind* a) {
            a->cbModelGroup->setCurrentIndex(a->cbModelGroup->findText(entry));
            a->leName->setText(name);
            a->leIP->setText(" 10.2.0.9 ");
            a->lePort->setText("9000");
            a->leUserID->setText("admin");
            a->lePassword->setText("secret");
            a->leWebPort->setText("80");
            a->lbModelValue->setText("MX-1");
            a->lbMacValue->setText("00:11:22:33:44:55");
            a->lbCameraValue->setText(cameras);
            a->lbVersionValue->setText("1.2.3");
            // The tests expect a relay count of 0 to be stored as 4 and any other count, such as
            // 2, to be kept.
            a->relayCount = relays;
            a->okButton->setEnabled(true);
        },
        "okButton");
}

// The order of the fields matches the expected lists below: name, IP, port, web port, user,
// password, then the model, MAC, camera and version labels.
QStringList siteFieldTexts(const CDlgSite& d)
{
    return {d.leName->text(),        d.leIP->text(),       d.lePort->text(),
            d.leWebPort->text(),     d.leUserID->text(),   d.lePassword->text(),
            d.lbModelValue->text(),  d.lbMacValue->text(), d.lbCameraValue->text(),
            d.lbVersionValue->text()};
}

// Ten empty strings, one for each field of siteFieldTexts, as shown when no site is selected.
const QStringList kEmptyFields = {"", "", "", "", "", "", "", "", "", ""};

TEST_F(SiteManager, FormAsTheOperatorSeesIt)
{
    CDBManager manager;
    manager.open(db.path().toUtf8().constData());
    // The dialog is built but never shown or run, and noDiscovery keeps it from searching, so only
    // the state the constructor leaves is checked.
    CDlgSite d(&manager, nullptr, Qt::WindowFlags(), sitetest::noDiscovery());
    EXPECT_EQ(d.objectName(), "Dialog");
    EXPECT_EQ(d.size(), QSize(865, 549));
    EXPECT_EQ(d.font().family(), "Tahoma");
    EXPECT_EQ(d.font().pointSize(), 10);
    EXPECT_EQ(d.pbAddFromDiscovery->text(), ">>");
    // Both choosers must hold the same entries, and the item data must follow the same order,
    // which is not the order of the entries.
    for (QComboBox* chooser : {d.cbDiscoveryCatergory, d.cbModelGroup}) {
        QStringList entries;
        QList<int> data;
        for (int i = 0; i < chooser->count(); ++i) {
            entries << chooser->itemText(i);
            data << chooser->itemData(i).toInt();
        }
        EXPECT_EQ(entries, (QStringList{"All", "Alder-HD Series", "Alder Series",
                                        "Birch / Krell2 Series", "Cedar Series"}));
        EXPECT_EQ(data, (QList<int>{0, 5, 1, 2, 3}));
    }
    for (QLineEdit* port : {d.lePort, d.leWebPort}) {
        auto* v = qobject_cast<const QIntValidator*>(port->validator());
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->bottom(), 0);
        EXPECT_EQ(v->top(), 1000000);
    }
    EXPECT_EQ(d.lePort->maxLength(), 5);
    EXPECT_EQ(d.leIP->maxLength(), 127);
    EXPECT_EQ(d.leUserID->maxLength(), 40);
    EXPECT_EQ(d.lePassword->maxLength(), 40);
    EXPECT_EQ(d.lePassword->echoMode(), QLineEdit::Password);
    for (QLabel* value : {d.lbModelValue, d.lbMacValue, d.lbCameraValue, d.lbVersionValue})
        EXPECT_EQ(value->textFormat(), Qt::PlainText);
    EXPECT_TRUE(d.pbEdit->isHidden());
    EXPECT_FALSE(d.pbEdit->isEnabled());
    EXPECT_FALSE(d.gbInfo->isEnabled());
    EXPECT_FALSE(d.cbModelGroup->isEnabled());
    // The database tree fills only when the dialog is shown, so a dialog that was never shown has
    // no groups.
    EXPECT_EQ(d.treeWidgetDB->topLevelItemCount(), 0) << "filled on showing only";
}

TEST_F(SiteManager, OpeningMakesTheFirstGroupCurrentAndSearchesThreeFamilies)
{
    db.addSite(1, "Gate", 0);
    // noDiscovery records each family the dialog asks to search. The list is sorted afterwards
    // because the order of the requests is not fixed.
    std::vector<int> asked;
    runSiteManager(
        db.path(),
        [&](CDlgSite& d) {
            ASSERT_NE(d.treeWidgetDB->currentItem(), nullptr);
            EXPECT_EQ(d.treeWidgetDB->currentItem()->text(0), "My Sites");
            EXPECT_TRUE(d.treeWidgetDB->currentItem()->isExpanded());
            EXPECT_EQ(siteFieldTexts(d), kEmptyFields);
            for (QWidget* w : std::initializer_list<QWidget*>{
                     d.leName, d.leIP, d.lePort, d.leWebPort, d.leUserID, d.lePassword,
                     d.cbModelGroup, d.gbInfo, d.lbTitleIP, d.lbTitleVersion})
                EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
            EXPECT_EQ(d.cbModelGroup->currentText(), "All");
            EXPECT_TRUE(d.pbEditFolder->isEnabled());
            EXPECT_TRUE(d.pbEdit->isHidden());
            // The window restored: nothing is added twice, no search started again.
            d.hide();
            d.show();
            EXPECT_EQ(outline(d.treeWidgetDB), (QStringList{"My Sites", "  Gate"}));
        },
        sitetest::noDiscovery(&asked));
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<int>{0, 1, 4}));
}

TEST_F(SiteManager, SelectingASiteShowsItsFields)
{
    // As the expectations show, the fourth argument of addSite is the stored model group and the
    // fifth is the port. Gate gets port 9100, and the others keep 9000.
    db.addSite(1, "Gate", 0, 0, 9100);
    db.addSite(1, "Yard", 1, 3);
    db.addSite(1, "Pine", 2, 1);
    runSiteManager(db.path(), [&](CDlgSite& d) {
        // Pine is selected first so that the chooser moves off "All". This makes the later checks
        // of Gate and Yard meaningful.
        select(d, "My Sites/Pine");
        EXPECT_EQ(d.cbModelGroup->currentText(), "Birch / Krell2 Series");
        select(d, "My Sites/Gate");
        EXPECT_EQ(siteFieldTexts(d), (QStringList{"Gate", "10.1.0.1", "9100", "80", "admin", "1234",
                                                  "M1", "", "4", ""}));
        EXPECT_EQ(d.cbModelGroup->currentText(), "Alder Series");
        EXPECT_TRUE(d.gbInfo->isEnabled());
        EXPECT_TRUE(d.leIP->isEnabled());
        EXPECT_FALSE(d.pbEditFolder->isEnabled());
        EXPECT_FALSE(d.pbEdit->isEnabled()) << "the filling leaves no pending edit";
        // TVT has no entry: the chooser stays where it was.
        select(d, "My Sites/Yard");
        EXPECT_EQ(d.cbModelGroup->currentText(), "Alder Series");
        select(d, "My Sites");
        EXPECT_EQ(siteFieldTexts(d), kEmptyFields);
        EXPECT_FALSE(d.leName->isEnabled());
    });
    // No message box of any kind appeared while the selection moved.
    EXPECT_TRUE(driver.texts.isEmpty()) << driver.texts.join("|").toStdString();
}

// --- adding sites ------------------------------------------------------------------------------

TEST_F(SiteManager, AddWithNoCameraCountMakesTheFamilysChannels)
{
    // modelGroup is the value stored for the chosen entry, and channels is the number of channel
    // rows the add makes when the camera count is "0".
    struct Case
    {
        const char* entry;
        int modelGroup;
        int channels;
    };
    const Case cases[] = {{"Alder Series", 0, 32},
                          {"Birch / Krell2 Series", 1, 16},
                          {"Cedar Series", 2, 16},
                          {"Alder-HD Series", 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // Each case gets its own database, so New always takes seq 2 after One and Two.
        CSiteDatabase fresh;
        fresh.addSite(1, "One", 0);
        fresh.addSite(1, "Two", 1);
        CModalDriver answers;
        // The name "  New  " is stored trimmed, and the camera count "0" makes the add fall back
        // to the family's channel count.
        answerAddSite(answers, c.entry, "  New  ", "0");
        answers.answerBox(QMessageBox::Ok);
        const int result = runSiteManager(fresh.path(), [&](CDlgSite& d) {
            d.pbAdd->click();
            EXPECT_EQ(outline(d.treeWidgetDB),
                      (QStringList{"My Sites", "  One", "  Two", "  New"}));
            EXPECT_EQ(d.treeWidgetDB->currentItem()->text(0), "My Sites") << "current unchanged";
            d.pushButtonOK->click();
        });
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_EQ(answers.texts, QStringList{"Site added successfully."});
        EXPECT_EQ(answers.titles, QStringList{"Information"});
        EXPECT_EQ(fresh.cli("select name, ip, totalcamera, totalrelay, seq, modelgroup, group_id "
                            "from sites where name='New';"),
                  QString("New|10.2.0.9|0|4|2|%1|1").arg(c.modelGroup));
        // For the first case this gives 32 rows, from "CH 01|0" to "CH 32|31". The name starts
        // counting at 1 and the seq starts at 0.
        QStringList expected;
        for (int i = 0; i < c.channels; ++i)
            expected << QString::asprintf("CH %02d|%d", i + 1, i);
        EXPECT_EQ(fresh.cli("select c.name, c.seq from channels c join sites s on s.id=c.siteid "
                            "where s.name='New' order by c.seq;"),
                  expected.join('\n'));
    }
}

TEST_F(SiteManager, AddKeepsTheReportedCountsAndCapsTheChannelRows)
{
    // Two adds are queued in the order the two clicks will use them, each followed by its success
    // box.
    answerAddSite(driver, "Alder Series", "Four", "4", 2);
    driver.answerBox(QMessageBox::Ok);
    answerAddSite(driver, "Alder Series", "Huge", "100000");
    driver.answerBox(QMessageBox::Ok);
    runSiteManager(db.path(), [&](CDlgSite& d) {
        d.pbAdd->click();
        d.pbAdd->click();
        d.pushButtonOK->click();
    });
    // Huge keeps its reported 100000 cameras, but its channel rows stop at
    // StorageLimits::kMaxChannelsPerSite. Four's 4 cameras make exactly 4 rows.
    EXPECT_EQ(db.cli("select name, totalcamera, totalrelay, (select count(*) from channels c "
                     "where c.siteid=s.id) from sites s order by seq;"),
              QString("Four|4|2|4\nHuge|100000|4|%1").arg(StorageLimits::kMaxChannelsPerSite));
}

TEST_F(SiteManager, AddNeedsAGroupAndACompletedAddDialog)
{
    // Only one answer is queued. It is used by the first click, where a site is current, and
    // idle() later shows that no second dialog was opened.
    db.addSite(1, "Gate", 0);
    // Cancelled add dialog: nothing.
    driver.answerDialog<CDlgAddSiteFind>(nullptr, "cancelButton");
    runSiteManager(db.path(), [&](CDlgSite& d) {
        select(d, "My Sites/Gate");
        d.pbAdd->click(); // the group is the site's own
        d.treeWidgetDB->setCurrentItem(nullptr);
        d.pbAdd->click(); // no current item: nothing opens
        d.pushButtonOK->click();
    });
    EXPECT_TRUE(driver.idle());
    EXPECT_TRUE(driver.texts.isEmpty());
    EXPECT_EQ(db.cli("select count(*) from sites;"), "1");
}

TEST_F(SiteManager, AVeryLongNameIsCutAtACharacterBoundary)
{
    // 200 ASCII characters are cut to 127 bytes, which is 127 characters. 200 'é' characters, at
    // two bytes each, are cut to 63 characters, which is 126 bytes, because a 64th character would
    // reach 128 bytes and it cannot be split.
    const QString ascii(200, QChar('n'));
    const QString wide(200, QChar(0x00e9)); // two bytes each
    answerAddSite(driver, "Alder Series", ascii, "1");
    driver.answerBox(QMessageBox::Ok);
    answerAddSite(driver, "Alder Series", wide, "1");
    driver.answerBox(QMessageBox::Ok);
    QStringList shown;
    runSiteManager(db.path(), [&](CDlgSite& d) {
        d.pbAdd->click();
        d.pbAdd->click();
        shown = outline(d.treeWidgetDB);
        d.pushButtonOK->click();
    });
    // length of the blob counts bytes and length of the text counts characters, so this shows both
    // the byte cap and that no character is split.
    EXPECT_EQ(db.cli("select length(cast(name as blob)), length(name) from sites order by seq;"),
              "127|127\n126|63");
    EXPECT_EQ(db.cli("select name from sites order by seq;"),
              ascii.left(127) + "\n" + wide.left(63));
    EXPECT_EQ(shown, (QStringList{"My Sites", "  " + ascii.left(127), "  " + wide.left(63)}))
        << "the tree shows what is stored";
}

// --- one transaction ---------------------------------------------------------------------------

// Adds a group and a site, edits a port, moves a site across groups and deletes one.
void changeEverything(CModalDriver& driver, CDlgSite& d)
{
    // Each answer is queued just before the click it serves, because the driver uses answers in
    // the order they were queued.
    driver.answerDialog<CDlgAddGroup>([](CDlgAddGroup* g) { g->leName->setText("Depot"); },
                                      "okButton");
    d.pbNewFolder->click();
    answerAddSite(driver, "Alder Series", "Dock", "2");
    driver.answerBox(QMessageBox::Ok);
    d.pbAdd->click();
    select(d, "My Sites/A1");
    d.lePort->setText("9555");
    // Moving the selection away from A1 is what writes the pending port into A1.
    select(d, "My Sites/A2"); // stores the port into A1
    select(d, "My Sites/Dock");
    // Dock is the last site of My Sites, so moving it down takes it to the top of the next group,
    // B.
    d.pbDown->click(); // Dock goes to the top of B
    select(d, "B/B1");
    driver.answerBox(QMessageBox::Ok);
    d.pbDelete->click();
}

TEST_F(SiteManager, CancelKeepsNoneOfTheChangesAndOkKeepsAll)
{
    db.addSite(1, "A1", 0);
    db.addSite(1, "A2", 1);
    db.addSite(db.addGroup("B", 0), "B1", 0);
    // The dump is taken through a separate connection, so during the dialog it sees only what has
    // been committed.
    const QString before = db.dump();
    const int cancelled = runSiteManager(db.path(), [&](CDlgSite& d) {
        changeEverything(driver, d);
        EXPECT_EQ(db.dump(), before) << "others see only what is committed";
        d.pushButtonCancel->click();
    });
    // The same driver serves both runs. changeEverything queues a new set of answers each time,
    // and unexpected collects any box or dialog that had no queued answer.
    EXPECT_EQ(cancelled, QDialog::Rejected);
    EXPECT_EQ(db.dump(), before);
    EXPECT_TRUE(driver.unexpected.isEmpty()) << driver.unexpected.join("|").toStdString();

    const int accepted = runSiteManager(db.path(), [&](CDlgSite& d) {
        changeEverything(driver, d);
        d.pushButtonOK->click();
    });
    EXPECT_EQ(accepted, QDialog::Accepted);
    // After OK, A1 keeps port 9555 and Dock takes seq 0 in B. B1 is gone, and the new group Depot
    // follows B with seq 1. It has no sites, so the left join gives its site columns empty.
    EXPECT_EQ(db.cli("select g.name, g.seq, s.name, s.seq, s.port from groups g left join sites s "
                     "on s.group_id=g.id order by g.seq, s.seq;"),
              "My Sites|-1|A1|0|9555\nMy Sites|-1|A2|1|9000\nB|0|Dock|0|9000\nDepot|1|||");
    EXPECT_EQ(db.cli("select count(*) from channels c join sites s on s.id=c.siteid "
                     "where s.name='Dock';"),
              "2");
}

// --- moves -------------------------------------------------------------------------------------

TEST_F(SiteManager, MovesWithinAndAcrossGroups)
{
    struct Case
    {
        const char* name;
        const char* selected;
        bool up;
        QStringList tree; // after the move
        const char* rows; // group, seq, site, seq after OK
        const char* current;
    };
    // In the stored rows the first group has seq -1 and the next has 0. In "up on a group", B
    // takes -1 and My Sites takes 0, so the top position always reads -1.
    const QStringList start = {"My Sites", "  a0", "  a1", "  a2", "B", "  b0", "  b1"};
    const char* const unchanged = "My Sites|-1|a0|0\nMy Sites|-1|a1|1\nMy Sites|-1|a2|2\n"
                                  "B|0|b0|0\nB|0|b1|1";
    // The last four cases are moves past the ends. The tree and the rows stay as they started, and
    // the moved item stays current.
    const Case cases[] = {
        {"down from the last site",
         "My Sites/a2",
         false,
         {"My Sites", "  a0", "  a1", "B", "  a2", "  b0", "  b1"},
         "My Sites|-1|a0|0\nMy Sites|-1|a1|1\nB|0|a2|0\nB|0|b0|1\nB|0|b1|2",
         "a2"},
        {"up from the first site",
         "B/b0",
         true,
         {"My Sites", "  a0", "  a1", "  a2", "  b0", "B", "  b1"},
         "My Sites|-1|a0|0\nMy Sites|-1|a1|1\nMy Sites|-1|a2|2\nMy Sites|-1|b0|3\nB|0|b1|1",
         "b0"},
        {"down within a group",
         "My Sites/a0",
         false,
         {"My Sites", "  a1", "  a0", "  a2", "B", "  b0", "  b1"},
         "My Sites|-1|a1|0\nMy Sites|-1|a0|1\nMy Sites|-1|a2|2\nB|0|b0|0\nB|0|b1|1",
         "a0"},
        {"up on a group",
         "B",
         true,
         {"B", "  b0", "  b1", "My Sites", "  a0", "  a1", "  a2"},
         "B|-1|b0|0\nB|-1|b1|1\nMy Sites|0|a0|0\nMy Sites|0|a1|1\nMy Sites|0|a2|2",
         "B"},
        {"up on the first group", "My Sites", true, start, unchanged, "My Sites"},
        {"down on the last group", "B", false, start, unchanged, "B"},
        {"up on the first site of the first group", "My Sites/a0", true, start, unchanged, "a0"},
        {"down on the last site of the last group", "B/b1", false, start, unchanged, "b1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database per case keeps every move starting from the same two groups and five
        // sites.
        CSiteDatabase fresh;
        for (int i = 0; i < 3; ++i)
            fresh.addSite(1, QString("a%1").arg(i).toUtf8().constData(), i);
        const qint64 b = fresh.addGroup("B", 0);
        fresh.addSite(b, "b0", 0);
        fresh.addSite(b, "b1", 1);
        runSiteManager(fresh.path(), [&](CDlgSite& d) {
            select(d, c.selected);
            (c.up ? d.pbUP : d.pbDown)->click();
            EXPECT_EQ(outline(d.treeWidgetDB), c.tree);
            ASSERT_NE(d.treeWidgetDB->currentItem(), nullptr);
            EXPECT_EQ(d.treeWidgetDB->currentItem()->text(0), c.current);
            d.pushButtonOK->click();
        });
        // An inner join is used here: every group in these cases keeps at least one site, so no
        // group row drops out.
        EXPECT_EQ(fresh.cli("select g.name, g.seq, s.name, s.seq from groups g join sites s on "
                            "s.group_id=g.id order by g.seq, s.seq;"),
                  c.rows);
    }
}

// --- pending edits -----------------------------------------------------------------------------

TEST_F(SiteManager, PendingEditsAreStoredIntoTheSiteLeftOrDropped)
{
    struct Case
    {
        const char* name;
        // Each edit is made while Gate is shown. Then either another item is selected, or OK is
        // pressed at once when then is null.
        std::function<void(CDlgSite&)> edit; // on Gate, shown
        const char* then;                    // selected afterwards; null: OK at once
        const char* gate;                    // Gate's row after OK
    };
    // A pending edit is kept when another site is selected or OK is pressed. It is dropped when a
    // group is selected, which leaves port 9000. "All" is stored as model group -1, and the name
    // is stored trimmed.
    const Case cases[] = {
        {"port, another site", [](CDlgSite& d) { d.lePort->setText("9555"); }, "My Sites/Yard",
         "Gate|9555|0"},
        {"port, a group", [](CDlgSite& d) { d.lePort->setText("9555"); }, "My Sites",
         "Gate|9000|0"},
        {"port, OK", [](CDlgSite& d) { d.lePort->setText("9555"); }, nullptr, "Gate|9555|0"},
        {"All", [](CDlgSite& d) { d.cbModelGroup->setCurrentIndex(0); }, nullptr, "Gate|9000|-1"},
        {"name", [](CDlgSite& d) { d.leName->setText("  Front  "); }, "My Sites/Yard",
         "Front|9000|0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSiteDatabase fresh;
        fresh.addSite(1, "Gate", 0);
        fresh.addSite(1, "Yard", 1);
        // Nothing is queued for this driver, so any message box would show up in its texts.
        CModalDriver answers;
        runSiteManager(fresh.path(), [&](CDlgSite& d) {
            select(d, "My Sites/Gate");
            c.edit(d);
            // pbEdit is enabled only while an edit is pending, and changing the selection clears
            // it.
            EXPECT_TRUE(d.pbEdit->isEnabled());
            if (c.then) {
                select(d, c.then);
                EXPECT_FALSE(d.pbEdit->isEnabled());
            }
            d.pushButtonOK->click();
        });
        EXPECT_TRUE(answers.texts.isEmpty()) << answers.texts.join("|").toStdString();
        EXPECT_EQ(fresh.cli("select name, port, modelgroup from sites where seq=0;"), c.gate);
    }
}

TEST_F(SiteManager, AnEmptyNameIsReportedAndNothingStored)
{
    db.addSite(1, "Gate", 0);
    db.addSite(1, "Yard", 1);
    // One OK is queued for the empty-name box, which appears when the selection leaves Gate.
    driver.answerBox(QMessageBox::Ok);
    runSiteManager(db.path(), [&](CDlgSite& d) {
        select(d, "My Sites/Gate");
        d.lePort->setText("9555");
        d.leName->setText("   ");
        select(d, "My Sites/Yard");
        EXPECT_EQ(d.treeWidgetDB->currentItem()->text(0), "Yard") << "the selection moves";
        EXPECT_EQ(d.leName->text(), "Yard");
        // The selection still moves, but the site held by Gate's tree item keeps its old name, and
        // the port edit made together with the blank name is not stored either.
        EXPECT_STREQ(SiteTree::siteOf(itemAt(d, "My Sites/Gate"))->name, "Gate");
        d.pushButtonOK->click();
    });
    EXPECT_EQ(driver.texts, QStringList{"The site name field is empty."});
    EXPECT_EQ(db.cli("select name, port from sites order by seq;"), "Gate|9000\nYard|9000");
}

TEST_F(SiteManager, FieldChecksInOrder)
{
    struct Case
    {
        // A pointer to a QLineEdit member of CDlgSite, so each case blanks a different field of
        // the same dialog.
        QLineEdit* CDlgSite::*field;
        const char* message;
    };
    const Case cases[] = {
        {&CDlgSite::leName, "The site name field is empty."},
        {&CDlgSite::leIP, "The site ip field is empty."},
        {&CDlgSite::lePort, "The site port field is empty."},
        {&CDlgSite::leUserID, "The user name field is empty."},
        {&CDlgSite::lePassword, "The user password field is empty."},
    };
    // Every case uses the same database. The last check proves that none of the five failed checks
    // stored anything.
    db.addSite(1, "Gate", 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CModalDriver answers;
        answers.answerBox(QMessageBox::Ok);
        const int result = runSiteManager(db.path(), [&](CDlgSite& d) {
            select(d, "My Sites/Gate");
            (d.*c.field)->setText(" ");
            d.pushButtonOK->click(); // the check fails, the dialog still closes
        });
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_EQ(answers.texts, QStringList{c.message});
    }
    EXPECT_EQ(db.cli("select name, ip, port, userid from sites;"), "Gate|10.1.0.1|9000|admin");
}

TEST_F(SiteManager, ATvtSiteKeepsItsFamilyUnlessTheOperatorPicksOne)
{
    // Both sites are stored with model group 3, which has no chooser entry.
    db.addSite(1, "Tvt", 0, 3);
    db.addSite(1, "Tvt2", 1, 3);
    runSiteManager(db.path(), [&](CDlgSite& d) {
        select(d, "My Sites/Tvt");
        d.lePort->setText("9555");
        select(d, "My Sites/Tvt2");
        d.cbModelGroup->setCurrentIndex(d.cbModelGroup->findText("Cedar Series"));
        d.pushButtonOK->click();
    });
    // An edit that does not touch the chooser keeps model group 3. Picking "Cedar Series" stores
    // that family instead.
    EXPECT_EQ(db.cli("select name, port, modelgroup from sites order by seq;"),
              "Tvt|9555|3\nTvt2|9000|2");
}

// --- groups ------------------------------------------------------------------------------------

TEST_F(SiteManager, NewGroupFollowsTheLastAndIsStoredTrimmed)
{
    // The first add is accepted with a padded name. The second is cancelled and must add nothing.
    driver.answerDialog<CDlgAddGroup>([](CDlgAddGroup* g) { g->leName->setText(" Yard "); },
                                      "okButton");
    driver.answerDialog<CDlgAddGroup>([](CDlgAddGroup* g) { g->leName->setText("Dock"); },
                                      "cancelButton");
    runSiteManager(db.path(), [&](CDlgSite& d) {
        d.pbNewFolder->click();
        d.pbNewFolder->click();
        // The tree shows the name as typed, with spaces, while the database stores it trimmed. The
        // new group follows My Sites with seq 0, and the current item does not move to it.
        EXPECT_EQ(outline(d.treeWidgetDB), (QStringList{"My Sites", " Yard "}));
        EXPECT_EQ(d.treeWidgetDB->currentItem()->text(0), "My Sites");
        d.pushButtonOK->click();
    });
    EXPECT_EQ(db.cli("select name, seq, parent_group_id from groups order by seq;"),
              "My Sites|-1|0\nYard|0|0");
}

TEST_F(SiteManager, RenamingAsksFirst)
{
    // The database is shared by both cases, so No must come first. The dialog check on its name
    // depends on Depot still being unchanged.
    db.addGroup("Depot", 0);
    struct Case
    {
        QMessageBox::StandardButton answer;
        const char* tree;
        const char* stored;
    };
    // Depot is the second top-level item, after My Sites. Answering No keeps the old name in both
    // the tree and the database. Answering Ok shows " Store " in the tree but stores "Store".
    for (const Case& c :
         {Case{QMessageBox::No, "Depot", "Depot"}, Case{QMessageBox::Ok, " Store ", "Store"}}) {
        CModalDriver answers;
        answers.answerDialog<CDlgAddGroup>(
            [](CDlgAddGroup* g) {
                EXPECT_EQ(g->leName->text(), "Depot");
                g->leName->setText(" Store ");
            },
            "okButton");
        answers.answerBox(c.answer);
        runSiteManager(db.path(), [&](CDlgSite& d) {
            select(d, "Depot");
            d.pbEditFolder->click();
            EXPECT_EQ(d.treeWidgetDB->topLevelItem(1)->text(0), c.tree);
            d.pushButtonOK->click();
        });
        EXPECT_EQ(answers.texts, QStringList{"Do you want to edit this?"});
        EXPECT_EQ(db.cli("select name from groups where seq=0;"), c.stored);
        if (c.answer == QMessageBox::Ok)
            break;
    }
}

TEST_F(SiteManager, TheLastGroupCannotBeRemoved)
{
    // On opening, the first and only group is current, so the delete refers to it and is refused
    // with a message.
    runSiteManager(db.path(), [&](CDlgSite& d) {
        d.pbDelete->click();
        d.pushButtonOK->click();
    });
    EXPECT_EQ(driver.texts, QStringList{"Can't you remove a last group."});
    EXPECT_EQ(db.cli("select name from groups;"), "My Sites");
}

TEST_F(SiteManager, RemovingAGroupTakesItsSitesAndChannels)
{
    // Dock is given two channel rows directly, so the test can show that deleting its group also
    // removes them.
    const qint64 depot = db.addGroup("Depot", 0);
    const qint64 site = db.addSite(depot, "Dock", 0);
    db.addSite(1, "Gate", 0);
    db.cli(QString("insert into channels(siteid, name, seq) values(%1, 'CH 01', 0), "
                   "(%1, 'CH 02', 1);")
               .arg(site));
    {
        // The No answer lives in its own block, so its texts are checked apart from the later run.
        CModalDriver no;
        no.answerBox(QMessageBox::No);
        runSiteManager(db.path(), [&](CDlgSite& d) {
            select(d, "Depot");
            d.pbDelete->click();
            d.pushButtonOK->click();
        });
        EXPECT_EQ(no.texts, QStringList{"Do you want to remove this?"});
    }
    EXPECT_EQ(db.cli("select count(*) from groups;"), "2");

    // Two confirmations are queued: one to delete the group Depot, then one to delete the site
    // Gate.
    driver.answerBox(QMessageBox::Ok);
    driver.answerBox(QMessageBox::Ok);
    runSiteManager(db.path(), [&](CDlgSite& d) {
        select(d, "Depot");
        d.pbDelete->click();
        select(d, "My Sites/Gate");
        d.pbDelete->click();
        EXPECT_EQ(outline(d.treeWidgetDB), QStringList{"My Sites"});
        d.pushButtonOK->click();
    });
    EXPECT_EQ(driver.texts,
              (QStringList{"Do you want to remove this?", "Do you want to remove this?"}));
    // Only My Sites is left, with no sites and no channels at all.
    EXPECT_EQ(db.cli("select (select count(*) from groups), (select count(*) from sites), "
                     "(select count(*) from channels);"),
              "1|0|0");
}

// --- refused writes ----------------------------------------------------------------------------

TEST_F(SiteManager, ARefusedWriteIsReportedAndTheTreeFollowsTheDatabase)
{
    struct Case
    {
        const char* name;
        const char* trigger;
        std::function<void(CModalDriver&, CDlgSite&)> act;
        QStringList texts;
        QStringList tree;
    };
    // Every case must leave the tree as it was seeded, because each refused write is undone in the
    // tree as well as in the database.
    const QStringList seeded = {"My Sites", "  Gate"};
    const Case cases[] = {
        {"site insert",
         "before insert on sites",
         [](CModalDriver& a, CDlgSite& d) {
             answerAddSite(a, "Alder Series", "New", "0");
             d.pbAdd->click();
         },
         {"The site could not be added."},
         seeded},
        {"channel insert",
         "before insert on channels",
         [](CModalDriver& a, CDlgSite& d) {
             answerAddSite(a, "Alder Series", "New", "0");
             d.pbAdd->click();
         },
         {"The site could not be added."},
         seeded},
        {"group insert",
         "before insert on groups",
         [](CModalDriver& a, CDlgSite& d) {
             a.answerDialog<CDlgAddGroup>([](CDlgAddGroup* g) { g->leName->setText("Depot"); },
                                          "okButton");
             d.pbNewFolder->click();
         },
         {"The group could not be stored."},
         seeded},
        {"site update",
         "before update on sites",
         [](CModalDriver&, CDlgSite& d) {
             // slotEdit is called directly to store the pending name. When the write is refused,
             // the fields return to the stored name and no edit is left pending.
             select(d, "My Sites/Gate");
             d.leName->setText("Front");
             d.slotEdit();
             EXPECT_EQ(d.leName->text(), "Gate") << "the fields show what is stored";
             EXPECT_FALSE(d.pbEdit->isEnabled());
         },
         {"The site could not be stored."},
         seeded},
        {"site delete",
         "before delete on sites",
         [](CModalDriver& a, CDlgSite& d) {
             select(d, "My Sites/Gate");
             a.answerBox(QMessageBox::Ok);
             d.pbDelete->click();
         },
         {"Do you want to remove this?", "The site could not be removed."},
         seeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSiteDatabase fresh;
        fresh.addSite(1, "Gate", 0);
        // The trigger aborts the statement it names, so only that one kind of write fails in each
        // case.
        fresh.cli(QString("create trigger refuse %1 begin select raise(abort, 'refused'); end;")
                      .arg(c.trigger));
        // The failure message is not expected by a step: the driver answers it with OK.
        CModalDriver answers;
        runSiteManager(fresh.path(), [&](CDlgSite& d) {
            c.act(answers, d);
            EXPECT_EQ(outline(d.treeWidgetDB), c.tree);
            d.pushButtonOK->click();
        });
        EXPECT_EQ(answers.texts, c.texts);
        // No channel row may be left pointing at a site that was not stored. In the channel insert
        // case, the site row must not be left behind either, which the next check confirms.
        EXPECT_EQ(fresh.cli("select count(*) from channels where siteid=-1 or siteid not in "
                            "(select id from sites);"),
                  "0");
        EXPECT_EQ(fresh.cli("select group_concat(name) from sites;"), "Gate");
        EXPECT_EQ(fresh.cli("select count(*) from groups;"), "1");
    }
}

// --- discovery, fed directly -------------------------------------------------------------------

TEST_F(SiteManager, FoundRecordersAreListedOncePerAddress)
{
    runSiteManager(db.path(), [&](CDlgSite& d) {
        // Records are put straight into foundList under listMutex, the same lock used by the code
        // that drains it. slotRecvDiscovery is then called by hand instead of waiting for a
        // search.
        CDiscoveryThread& disc = d.discoveryThread();
        {
            std::lock_guard<std::mutex> g(disc.listMutex);
            // The second record repeats the first address and is not listed. The third has markup
            // in its name, which is shown as plain text.
            disc.foundList << sitetest::foundRecord("10.0.0.7", "Front", "00:1a:2b:3c:4d:5e",
                                                    "2.3.4")
                           << sitetest::foundRecord("10.0.0.7", "Again", "", "")
                           << sitetest::foundRecord("10.0.0.70", "<b>Wide</b>", "", "9");
        }
        d.slotRecvDiscovery();
        {
            std::lock_guard<std::mutex> g(disc.listMutex);
            disc.foundList << sitetest::foundRecord("10.0.0.7 ", "Blank", "", "");
            EXPECT_TRUE(disc.foundList.size() == 1);
        }
        d.slotRecvDiscovery();
        {
            std::lock_guard<std::mutex> g(disc.listMutex);
            EXPECT_TRUE(disc.foundList.isEmpty());
        }
        EXPECT_EQ(outline(d.treeWidgetDiscovery),
                  (QStringList{"Front", "  IP:10.0.0.7", "  MAC:00:1a:2b:3c:4d:5e", "  Ver.:2.3.4",
                               "<b>Wide</b>", "  IP:10.0.0.70", "  MAC:", "  Ver.:9", "Blank",
                               "  IP:10.0.0.7 ", "  MAC:", "  Ver.:"}));
        // Found items start collapsed, their detail rows are not enabled, and each top-level item
        // holds the record it came from under Qt::UserRole.
        QTreeWidgetItem* first = d.treeWidgetDiscovery->topLevelItem(0);
        EXPECT_FALSE(first->isExpanded());
        EXPECT_FALSE(first->child(0)->flags() & Qt::ItemIsEnabled);
        auto* record = first->data(0, Qt::UserRole).value<FINDSTREAM*>();
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->name, "Front");
        d.pushButtonCancel->click();
    });
}

} // namespace
