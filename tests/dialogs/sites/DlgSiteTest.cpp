#include "dialogs/sites/DlgSite.h"

#include "app/storage/DBManager.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

TEST(DlgSiteTest, FormHasTheNamedWidgets)
{
    zux2test::CTempHome home;
    CDBManager db;
    db.open(QDir(home.path()).filePath("zux2.db").toUtf8().constData());
    ASSERT_TRUE(db.isOpen());
    CDlgSite dlg(&db, nullptr, Qt::WindowFlags(), [](IDiscovery**, int) { return false; });
    EXPECT_EQ(dlg.objectName(), "Dialog");
    EXPECT_EQ(dlg.size(), QSize(865, 549));
    EXPECT_NE(dlg.findChild<QTreeWidget*>("treeWidgetDB"), nullptr);
    EXPECT_NE(dlg.findChild<QTreeWidget*>("treeWidgetDiscovery"), nullptr);
    EXPECT_FALSE(dlg.pbEdit->isVisible());
}

} // namespace
