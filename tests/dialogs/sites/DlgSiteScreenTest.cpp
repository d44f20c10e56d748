// The site manager on a real X server: two groups with their sites beside three found recorders,
// shown through the xcb platform on an Xvfb of its own; ImageMagick's import keeps the screen as
// DlgSiteScreenTest.png in the build folder.

#include "SiteManagerSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

std::unique_ptr<QProcess> g_xvfb;
QString g_display;

// Starts Xvfb on a display it picks itself; false when it cannot.
bool startXvfb()
{
    g_xvfb = std::make_unique<QProcess>();
    // With -displayfd the server writes its display number once it takes clients.
    g_xvfb->start(
        "Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
    if (!g_xvfb->waitForStarted(10000))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (!g_xvfb->canReadLine() && clock.elapsed() < 60000)
        g_xvfb->waitForReadyRead(500);
    const QString number = QString::fromLatin1(g_xvfb->readLine()).trimmed();
    if (number.isEmpty())
        return false;
    g_display = ":" + number;
    return true;
}

void stopXvfb()
{
    if (g_xvfb && g_xvfb->state() != QProcess::NotRunning) {
        g_xvfb->terminate();
        if (!g_xvfb->waitForFinished(10000))
            g_xvfb->kill();
        g_xvfb->waitForFinished(5000);
    }
    g_xvfb.reset();
}

FINDSTREAM* found(const char* ip, const char* name, const char* mac, const char* version)
{
    auto* r = new FINDSTREAM;
    std::strncpy(r->ip, ip, sizeof r->ip - 1);
    std::strncpy(r->name, name, sizeof r->name - 1);
    std::strncpy(r->mac, mac, sizeof r->mac - 1);
    std::strncpy(r->version, version, sizeof r->version - 1);
    return r;
}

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
            discovery.foundList << found("192.0.2.10", "Harlo DVR16", "00:1a:2b:3c:4d:5e", "2.3.4")
                                << found("192.0.2.11", "birch", "00:1a:2b:3c:4d:5f", "1.0.7")
                                << found("192.0.2.12", "Alder HD", "", "2.1.a.3");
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
    ::testing::InitGoogleTest(&argc, argv);
    if (startXvfb()) {
        qputenv("DISPLAY", g_display.toUtf8());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    int result = 1;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    stopXvfb();
    return result;
}
