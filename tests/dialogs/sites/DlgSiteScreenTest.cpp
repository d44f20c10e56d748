// The site manager on a real X server: two groups with their sites beside three found recorders,
// shown through the xcb platform on an Xvfb of its own; ImageMagick's import keeps the screen as
// DlgSiteScreenTest.png in the build folder.

#include "SiteManagerSupport.h"
#include "support/XvfbServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

QString g_display;

// How many different colours a part of the picture holds: a drawn dialog has many, an empty
// screen one.
int colours(const QImage& image, const QRect& area)
{
    QSet<QRgb> seen;
    for (int y = area.top(); y <= area.bottom(); y += 3)
        for (int x = area.left(); x <= area.right(); x += 3)
            seen.insert(image.pixel(x, y));
    return seen.size();
}

} // namespace

TEST(DlgSiteScreen, TwoGroupsTheirSitesAndThreeFoundRecorders)
{
    if (g_display.isEmpty())
        GTEST_SKIP() << "no Xvfb";
    if (!zux2test::haveProgram("import") || !zux2test::haveProgram("sqlite3"))
        GTEST_SKIP() << "no ImageMagick import or sqlite3";
    sitetest::CSiteDatabase db;
    db.addSite(1, "Gate", 0);
    db.addSite(1, "Front Door", 1, 1);
    const qint64 depot = db.addGroup("Depot", 0);
    db.addSite(depot, "Loading Bay", 0, 2);
    db.addSite(depot, "Yard", 1, 4);

    const QString shot = zux2test::binaryPath("DlgSiteScreenTest.png");
    QFile::remove(shot);
    QImage image;
    QRect area;
    sitetest::runSiteManager(db.path(), [&](CDlgSite& d) {
        d.move(20, 20);
        CDiscoveryThread& discovery = d.discoveryThread();
        {
            std::lock_guard<std::mutex> lock(discovery.listMutex);
            discovery.foundList << sitetest::foundRecord("192.0.2.10", "Harlo DVR16",
                                                         "00:1a:2b:3c:4d:5e", "2.3.4")
                                << sitetest::foundRecord("192.0.2.11", "birch", "00:1a:2b:3c:4d:5f",
                                                         "1.0.7")
                                << sitetest::foundRecord("192.0.2.12", "Alder HD", "", "2.1.a.3");
        }
        d.slotRecvDiscovery();
        d.treeWidgetDiscovery->expandAll();
        d.treeWidgetDB->setCurrentItem(d.treeWidgetDB->topLevelItem(0)->child(0));
        area = d.frameGeometry();
        QElapsedTimer clock;
        clock.start();
        // Drawing takes what a busy machine gives it: look again until the dialog is there.
        while (clock.elapsed() < 60000) {
            QTest::qWait(300);
            if (zux2test::runProgram("import", {"-display", g_display, "-window", "root", shot}) !=
                0)
                continue;
            image = QImage(shot).convertToFormat(QImage::Format_RGB32);
            if (!image.isNull() && image.rect().contains(area) && colours(image, area) > 8)
                break;
        }
        d.pushButtonCancel->click();
    });
    ASSERT_FALSE(image.isNull()) << "no screenshot";
    ASSERT_TRUE(image.rect().contains(area));
    EXPECT_GT(colours(image, area), 8) << "the dialog was not drawn; see " << shot.toStdString();
    EXPECT_LE(colours(image, QRect(900, 700, 100, 50)), 2) << "the rest of the screen is empty";
}

int main(int argc, char** argv)
{
    return xvfbtest::runOnPrivateXServer(argc, argv, QStringLiteral("1024x768x24"), &g_display);
}
