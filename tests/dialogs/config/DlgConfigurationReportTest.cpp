// The report tab of the configuration dialog: its fields, the server presets and the site tree
// with the check marks of the report's site list.

#include "ConfigDialogSupport.h"

#include "dialogs/config/ConfigDialogLimits.h"
#include "dialogs/config/DlgConfiguration.h"

#include <QFile>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

using configtest::CConfigFixture;
using configtest::nextTabStop;

// The frameless, title, system-menu and close hints every dialog here is built with.
constexpr Qt::WindowFlags kFlags = Qt::FramelessWindowHint | Qt::WindowTitleHint |
                                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

class DlgConfigurationReport : public ::testing::Test, protected CConfigFixture
{
protected:
    // Derives the address and MAC lists from reportSiteList before each dialog is built, because
    // the tests change reportSiteList between dialogs.
    std::unique_ptr<CDlgConfiguration> open()
    {
        config.splitReportSiteList();
        return std::make_unique<CDlgConfiguration>(&config, nullptr, kFlags);
    }
    // A top-level item by its text, or a child of it.
    static QTreeWidgetItem* item(CDlgConfiguration* d, const QString& group,
                                 const QString& child = QString())
    {
        // Searches the top-level items for the group text, returning the group itself or its first
        // direct child with the given text. If there is no match, it records a failure and returns
        // null.
        for (int t = 0; t < d->treeSite->topLevelItemCount(); ++t) {
            QTreeWidgetItem* top = d->treeSite->topLevelItem(t);
            if (top->text(0) != group)
                continue;
            if (child.isEmpty())
                return top;
            for (int i = 0; i < top->childCount(); ++i)
                if (top->child(i)->text(0) == child)
                    return top->child(i);
        }
        ADD_FAILURE() << "no item " << group.toStdString() << "/" << child.toStdString();
        return nullptr;
    }
    static bool checked(QTreeWidgetItem* item)
    {
        // A null item counts as unchecked, so a missing item simply fails the check.
        return item && item->checkState(0) == Qt::Checked;
    }
    // A click as the tree reports it: the box already toggled.
    static void click(CDlgConfiguration* d, QTreeWidgetItem* item, Qt::CheckState state)
    {
        // The state is set before the signal is emitted, because the dialog's slot reads the
        // already toggled box, as after a real click.
        item->setCheckState(0, state);
        emit d->treeSite->itemClicked(item, 0);
    }
};

TEST_F(DlgConfigurationReport, FormOfTheTab)
{
    auto dialog = open();
    EXPECT_EQ(dialog->chkReport->text(), "Send Health / Status Report E-Mail");
    EXPECT_EQ(dialog->chkGmail->text(), "Use Gmail");
    EXPECT_EQ(dialog->chkSSL->text(), "Use SSL");
    EXPECT_EQ(dialog->btnEmailTest->text(), "Test");
    EXPECT_EQ(dialog->btnDefault->text(), "Default");
    EXPECT_EQ(dialog->groupBox_61->title(), "SMTP");
    EXPECT_EQ(dialog->groupBox_7->title(), "Site List");
    EXPECT_EQ(dialog->edtPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog->edtPassword->maxLength(), 30);
    EXPECT_TRUE(dialog->EdtEmailTest->isReadOnly());
    EXPECT_EQ(dialog->EdtEmailTest->maximumHeight(), 49);
    EXPECT_EQ(dialog->cbxAuthentication->count(), 2);
    EXPECT_EQ(dialog->cbxAuthentication->itemText(0), "PLAIN");
    EXPECT_EQ(dialog->cbxAuthentication->itemText(1), "LOGIN");
    EXPECT_EQ(dialog->treeSite->columnCount(), 1);
    EXPECT_TRUE(dialog->treeSite->isHeaderHidden());
    EXPECT_EQ(dialog->gridLayout_4->itemAtPosition(0, 1)->widget(), dialog->groupBox_7);
    // The expected tab order of the report tab, from the report box down to the site tree.
    QWidget* const chain[] = {
        dialog->chkReport,         dialog->spinInterval, dialog->chkInfo,      dialog->chkSys,
        dialog->edtToName,         dialog->edtToMailAdd, dialog->edtServer,    dialog->edtPort,
        dialog->btnDefault,        dialog->chkGmail,     dialog->edtUserId,    dialog->edtPassword,
        dialog->cbxAuthentication, dialog->chkSSL,       dialog->btnEmailTest, dialog->EdtEmailTest,
        dialog->treeSite};
    // Compares consecutive pairs: 16 checks for the 17 widgets.
    for (size_t i = 0; i + 1 < std::size(chain); ++i)
        EXPECT_EQ(nextTabStop(chain[i]), chain[i + 1]) << i;
}

TEST_F(DlgConfigurationReport, SitesAreMatchedByAddressOrByMac)
{
    const qint64 a = addGroup("A", 0, 0);
    addSite(a, "one", "10.0.0.1", "00:11:22:33:44:01", 0);
    addSite(a, "two", "10.0.0.2", "00:11:22:33:44:02", 1);
    addSite(a, "three", "10.0.0.3", "00:11:22:33:44:03", 2);
    addSite(a, "bare", "10.0.0.4", "", 3);
    // Each list entry is address/MAC ended by '|'. A site is checked when either its address or
    // its MAC matches exactly, and an empty MAC never matches.
    const struct
    {
        const char* list;
        QStringList checkedSites;
    } cases[] = {
        {"", {}},
        {"10.0.0.1/00:11:22:33:44:01|", {"one"}},
        {"10.0.0.1/ff:ff:ff:ff:ff:ff|", {"one"}},    // by address
        {"192.168.9.9/00:11:22:33:44:02|", {"two"}}, // by MAC
        {"10.0.0.3/|10.0.0.2/x|", {"two", "three"}},
        {"10.0.0.9/|", {}},                  // an empty MAC matches no empty MAC
        {"10.0.0.10/00:11:22:33:44:0|", {}}, // exact only
        {"10.0.0.1|", {"one"}},
        {"10.0.0.1/00:11:22:33:44:01|10.0.0.2/00:11:22:33:44:02|10.0.0.3/x|10.0.0.4/|",
         {"one", "two", "three", "bare"}},
    };
    // Each case builds a new dialog from its own list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        config.reportSiteList = c.list;
        auto dialog = open();
        QStringList got;
        for (const char* name : {"one", "two", "three", "bare"})
            if (checked(item(dialog.get(), "A", name)))
                got << name;
        EXPECT_EQ(got, c.checkedSites);
        // A group opens checked only when all four of its sites are checked.
        EXPECT_EQ(checked(item(dialog.get(), "A")), got.size() == 4) << "the group";
    }
}

TEST_F(DlgConfigurationReport, OnlySitesDirectlyUnderATopGroupTakePart)
{
    const qint64 a = addGroup("A", 0, 0);
    addSite(a, "top", "10.0.0.1", "m1", 0);
    const qint64 sub = addGroup("Sub", a, 0);
    addSite(sub, "inner", "10.0.0.2", "m2", 0);
    addGroup("Empty", 0, 1);
    config.reportSiteList = "10.0.0.1/m1|10.0.0.2/m2|";
    auto dialog = open();
    // True once the site tree was read from the database.
    ASSERT_TRUE(dialog->siteTreeRead());
    // Only A and Empty are top-level; Sub is nested under A.
    ASSERT_EQ(dialog->treeSite->topLevelItemCount(), 2);
    QTreeWidgetItem* groupA = item(dialog.get(), "A");
    QTreeWidgetItem* subItem = item(dialog.get(), "A", "Sub");
    ASSERT_NE(subItem, nullptr);
    ASSERT_EQ(subItem->childCount(), 1);
    QTreeWidgetItem* inner = subItem->child(0);
    EXPECT_TRUE(checked(item(dialog.get(), "A", "top")));
    EXPECT_FALSE(checked(inner)) << "a site of a sub-group is not loaded";
    EXPECT_FALSE(checked(groupA)) << "its sub-group is not checked";
    // A group with no children opens checked.
    EXPECT_TRUE(checked(item(dialog.get(), "Empty"))) << "a group without children opens checked";
    EXPECT_TRUE(groupA->isExpanded());

    // A check mark inside the sub-group is not stored either.
    inner->setCheckState(0, Qt::Checked);
    // OK rebuilds the list from the direct children of the top-level groups only, so the check on
    // inner is dropped.
    dialog->accept();
    EXPECT_EQ(config.reportSiteList, "10.0.0.1/m1|");
    EXPECT_EQ(config.reportSiteAddresses, QStringList{"10.0.0.1"});
    EXPECT_EQ(config.reportSiteMacs, QStringList{"m1"});
}

// The sites are added out of order. The rebuilt list follows the tree, so A's sites come before
// B's and a1 before a2.
TEST_F(DlgConfigurationReport, OkRebuildsTheListInTreeOrder)
{
    const qint64 b = addGroup("B", 0, 1);
    const qint64 a = addGroup("A", 0, 0);
    addSite(a, "a2", "10.0.0.2", "m2", 1);
    addSite(a, "a1", "10.0.0.1", "m1", 0);
    // A site with no MAC is stored with an empty MAC part, as host.example.com/.
    addSite(b, "b1", "host.example.com", "", 0);
    // a2 is checked from the stored list, while a1 and b1 are checked below.
    config.reportSiteList = "10.0.0.2/m2|";
    auto dialog = open();
    item(dialog.get(), "A", "a1")->setCheckState(0, Qt::Checked);
    item(dialog.get(), "B", "b1")->setCheckState(0, Qt::Checked);
    dialog->accept();
    EXPECT_EQ(config.reportSiteList, "10.0.0.1/m1|10.0.0.2/m2|host.example.com/|");
    EXPECT_EQ(config.reportSiteAddresses,
              QStringList({"10.0.0.1", "10.0.0.2", "host.example.com"}));
    EXPECT_EQ(config.reportSiteMacs, QStringList({"m1", "m2", ""}));
}

TEST_F(DlgConfigurationReport, ClicksOnGroupsAndSites)
{
    const qint64 a = addGroup("A", 0, 0);
    addSite(a, "s1", "10.0.0.1", "m1", 0);
    addSite(a, "s2", "10.0.0.2", "m2", 1);
    const qint64 sub = addGroup("Sub", a, 0);
    addSite(sub, "deep", "10.0.0.3", "m3", 0);
    const qint64 b = addGroup("B", 0, 1);
    addSite(b, "other", "10.0.0.9", "m9", 0);
    auto dialog = open();
    QTreeWidgetItem* groupA = item(dialog.get(), "A");
    QTreeWidgetItem* s1 = item(dialog.get(), "A", "s1");
    QTreeWidgetItem* s2 = item(dialog.get(), "A", "s2");
    QTreeWidgetItem* deep = item(dialog.get(), "A", "Sub")->child(0);
    QTreeWidgetItem* other = item(dialog.get(), "B", "other");

    // Checking a group checks its direct sites only.
    click(dialog.get(), groupA, Qt::Checked);
    EXPECT_TRUE(checked(s1));
    EXPECT_TRUE(checked(s2));
    EXPECT_FALSE(checked(deep)) << "grandchildren are not touched";
    EXPECT_FALSE(checked(other));

    // Unchecking one site also unchecks its group.
    click(dialog.get(), s2, Qt::Unchecked);
    EXPECT_FALSE(checked(groupA)) << "unchecking a site unchecks its group";
    EXPECT_TRUE(checked(s1));

    // Rechecking the last site does not check the group again.
    click(dialog.get(), s2, Qt::Checked);
    EXPECT_FALSE(checked(groupA)) << "checking every site does not check the group";

    // Unchecking the group clears all of its direct sites.
    click(dialog.get(), groupA, Qt::Unchecked);
    EXPECT_FALSE(checked(s1));
    EXPECT_FALSE(checked(s2));

    dialog->accept();
    // With nothing checked, OK stores an empty list.
    EXPECT_EQ(config.reportSiteList, "");
}

TEST_F(DlgConfigurationReport, PortFieldAndPresets)
{
    auto dialog = open();
    // The validator: typed text stays within 0 to 65535, an empty field is port 0.
    dialog->edtPort->clear();
    // 99999 would exceed 65535, so the fifth digit is refused and "9999" stays.
    QTest::keyClicks(dialog->edtPort, "99999");
    EXPECT_EQ(dialog->edtPort->text(), "9999");
    dialog->edtPort->clear();
    // Letters are refused and the digits stay, so "x1y2" becomes "12".
    QTest::keyClicks(dialog->edtPort, "x1y2");
    EXPECT_EQ(dialog->edtPort->text(), "12");

    // Default puts back port 25.
    dialog->btnDefault->click();
    EXPECT_EQ(dialog->edtPort->text(), "25");

    dialog->edtServer->setText("mail.example.com");
    dialog->chkSSL->setChecked(false);
    // Checking Gmail sets the public host and port 465, forces SSL on and locks it, and disables
    // Default.
    dialog->chkGmail->click();
    EXPECT_EQ(dialog->edtServer->text(), ConfigDialogLimits::kPublicMailHost);
    EXPECT_EQ(dialog->edtPort->text(), "465");
    EXPECT_TRUE(dialog->chkSSL->isChecked());
    EXPECT_FALSE(dialog->chkSSL->isEnabled());
    EXPECT_FALSE(dialog->btnDefault->isEnabled());

    // Unchecking Gmail clears the server and puts back 25. SSL keeps its mark and is enabled
    // again, and so is Default.
    dialog->chkGmail->click();
    EXPECT_EQ(dialog->edtServer->text(), "");
    EXPECT_EQ(dialog->edtPort->text(), "25");
    EXPECT_TRUE(dialog->chkSSL->isChecked()) << "keeps its check mark";
    EXPECT_TRUE(dialog->chkSSL->isEnabled());
    EXPECT_TRUE(dialog->btnDefault->isEnabled());

    // An empty port field is saved as 0 and overwrites the stored 25.
    dialog->edtPort->clear();
    config.mailPort = 25;
    dialog->accept();
    EXPECT_EQ(config.mailPort, 0);
    EXPECT_FALSE(config.mailPublicProvider);
    EXPECT_TRUE(config.mailTls);
}

// A stored public provider opens with Default and SSL enabled and keeps the stored server and
// port, unlike a click on Gmail.
TEST_F(DlgConfigurationReport, AStoredPublicProviderOpensWithItsButtonsEnabled)
{
    config.mailPublicProvider = true;
    config.mailTls = true;
    config.mailServer = "smtp.example.com";
    config.mailPort = 465;
    auto dialog = open();
    EXPECT_TRUE(dialog->chkGmail->isChecked());
    EXPECT_TRUE(dialog->btnDefault->isEnabled());
    EXPECT_TRUE(dialog->chkSSL->isEnabled());
    EXPECT_EQ(dialog->edtServer->text(), "smtp.example.com");
    EXPECT_EQ(dialog->edtPort->text(), "465");
}

TEST_F(DlgConfigurationReport, AnUnreadableDatabaseKeepsTheStoredSiteList)
{
    // Each case spoils the database file in its own way before the dialog reads it.
    const struct
    {
        const char* what;
        std::function<void(const QString&)> spoil;
    } cases[] = {
        {"not a database",
         [](const QString& path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // 4096 bytes of 'x' leave a file that is not a database.
             f.write(QByteArray(4096, 'x'));
         }},
        {"a folder in its place", [](const QString& path) { QDir().mkpath(path); }},
        {"no user folder",
         [](const QString& path) { QDir(QFileInfo(path).path()).removeRecursively(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A separate fixture per case, so spoiling its files does not reach the test's own
        // fixture.
        CConfigFixture fresh;
        c.spoil(fresh.dbPath);
        fresh.config.reportSiteList = "10.0.0.1/m1|10.0.0.2/|";
        fresh.config.splitReportSiteList();
        CDlgConfiguration dialog(&fresh.config, nullptr, kFlags);
        // The read fails and the tree stays empty.
        EXPECT_FALSE(dialog.siteTreeRead());
        EXPECT_EQ(dialog.treeSite->topLevelItemCount(), 0);
        // Set again just before OK: with the tree unread, OK must leave the stored list as it is.
        fresh.config.reportSiteList = "10.0.0.1/m1|10.0.0.2/|";
        dialog.sbSeqInterval->setValue(33);
        dialog.accept();
        EXPECT_EQ(fresh.config.reportSiteList, "10.0.0.1/m1|10.0.0.2/|");
        EXPECT_EQ(fresh.config.reportSiteAddresses, QStringList({"10.0.0.1", "10.0.0.2"}));
        // The other tabs still save their values.
        EXPECT_EQ(fresh.config.sequenceInterval, 33) << "the other tabs still work";
    }
}

TEST_F(DlgConfigurationReport, TheDialogWritesNothingToTheDatabase)
{
    const qint64 a = addGroup("A", 0, 0);
    addSite(a, "one", "10.0.0.1", "m1", 0);
    // Closes the fixture's connection, so the file bytes are final before they are read.
    db().close();
    // The file's bytes before the dialog runs, or empty if the file cannot be opened.
    const QByteArray before = [&] {
        QFile f(dbPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(before.isEmpty());
    {
        auto dialog = open();
        EXPECT_TRUE(dialog->siteTreeRead());
        click(dialog.get(), item(dialog.get(), "A"), Qt::Checked);
        dialog->accept();
    }
    QFile f(dbPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file's bytes are unchanged, while the check still reached config.
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(config.reportSiteList, "10.0.0.1/m1|");
}

} // namespace
