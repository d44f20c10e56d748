// Add Favorite in the main window runs the real favorites editor on the window's own
// transaction: OK keeps what it wrote and the window lists it, Cancel leaves the file as it was.

#include "KelvoViewSupport.h"

#include "app/storage/StorageTestSupport.h"
#include "dialogs/sites/DlgAddFavorite.h"
#include "dialogs/sites/SiteManagerSupport.h"
#include "sitetree/SiteTree.h"

#include <gtest/gtest.h>

using namespace viewtest;
using sitetest::CModalDriver;

namespace {

// Clicks a button once the dialog's own call that shows the step has returned.
void clickLater(QAbstractButton* button)
{
    QTimer::singleShot(0, button, [button] { button->click(); });
}

QTreeWidgetItem* topItem(QTreeWidget* tree, const QString& name)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name)
            return tree->topLevelItem(i);
    return nullptr;
}

class KelvoFavoriteEditor : public CWindowTest
{
protected:
    void SetUp() override
    {
        if (!zux2test::haveProgram("sqlite3"))
            GTEST_SKIP() << "no sqlite3 program";
        CWindowTest::SetUp();
        const int group = seed->group("Depot");
        gate = seed->site(group, SiteSpec{"Gate", 1, 4});
        seed->favorite("Stored", 4);
    }
    QString dbPath() const { return QString::fromUtf8(getDatabasePath(QDir::homePath(), "admin")); }
    QString cli(const QString& sql) const { return storagetest::sqliteCli(dbPath(), sql); }

    // Runs Add Favorite; body acts on the open editor, then OK or Cancel closes it. The boxes
    // it shows are answered with OK.
    void runEditor(const std::function<void(CDlgAddFavorite&)>& body, bool ok, int boxes,
                   CModalDriver& driver)
    {
        driver.add([body, ok](QWidget* w) {
            auto* d = qobject_cast<CDlgAddFavorite*>(w);
            if (!d)
                return false;
            QTimer::singleShot(0, d, [d, body, ok] {
                body(*d);
                clickLater(ok ? d->okButton : d->cancelButton);
            });
            return true;
        });
        for (int i = 0; i < boxes; ++i)
            driver.answerBox(QMessageBox::Ok);
        probe().contextAction("actionAddFavorite")->trigger();
        EXPECT_TRUE(driver.idle());
    }

    int gate = 0;
};

TEST_F(KelvoFavoriteEditor, OkKeepsTheFavoriteAndTheWindowListsIt)
{
    open();
    CModalDriver driver;
    runEditor(
        [](CDlgAddFavorite& d) {
            QTreeWidgetItem* site = d.twSite->topLevelItem(0)->child(0);
            d.preview()->screenManager()->SetFocus(0);
            d.slotDrop(SiteTree::siteOf(site)->id, -1);
            d.click4ScreenMode();
            d.leName->setText("Entrance");
            d.clickAdd();
        },
        true, 1, driver);
    EXPECT_EQ(driver.texts, QStringList{"Add a favorite successfully."});
    EXPECT_EQ(cli("select name, screenmode from favoriteitem order by id;"),
              "Stored|4\nEntrance|4");
    EXPECT_EQ(cli("select count(*) from favorite f join favoriteitem i on i.id=f.favorite_id "
                  "where i.name='Entrance';"),
              "4");
    QTreeWidget* tree = ui().favoriteListWidget;
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    QTreeWidgetItem* entrance = topItem(tree, "Entrance");
    ASSERT_NE(entrance, nullptr);
    EXPECT_EQ(entrance->child(0)->text(0), "[01] Gate (CH 01)");
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
}

TEST_F(KelvoFavoriteEditor, CancelUndoesAddEditDeleteAndTheChannelRowsReadingMade)
{
    open();
    // The window made the site's channel rows when it read its tree: without them the editor
    // makes them anew when a drop reads the site.
    cli(QString("delete from channels where siteid=%1;").arg(gate));
    const QString before = cli(".dump");
    ASSERT_EQ(cli(QString("select count(*) from channels where siteid=%1;").arg(gate)), "0");
    CModalDriver driver;
    runEditor(
        [this](CDlgAddFavorite& d) {
            d.preview()->screenManager()->SetFocus(2);
            d.slotDrop(gate, -1); // reading the site makes its four channel rows
            d.leName->setText("Temporary");
            d.clickAdd();
            d.twFavorite->setCurrentItem(d.twFavorite->topLevelItem(0)); // "Stored"
            d.leName->setText("Renamed");
            d.clickEdit();
            d.slotRemove();
        },
        false, 4, driver);
    EXPECT_EQ(driver.texts,
              (QStringList{"Add a favorite successfully.", "update a favorite succesfully.",
                           "Do you want to remove this?", "Remove a favorite succesfully."}));
    EXPECT_EQ(cli(".dump"), before);
    QTreeWidget* tree = ui().favoriteListWidget;
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Stored");
}

} // namespace
