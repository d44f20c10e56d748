// The e-map editor on a real X server: a map picture with three camera icons (one turned a
// quarter), a link, the selected icon's properties and a live window of the Harlo simulator,
// shown through the xcb platform on an Xvfb of its own; ImageMagick's import keeps the screen as
// EmapScreenTest.png in the build folder.

#include "EmapSupport.h"
#include "sim/SimulatorProcess.h"
#include "support/XvfbServer.h"
#include "videowall/DisplayFrame.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QPainter>
#include <QSet>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

using namespace emaptest;

namespace {

// Display name of the private X server, written by runOnPrivateXServer in main; while it stays
// empty the test skips instead of failing.
QString g_display;

// Counts the distinct pixel values in an area, sampling every third pixel along each axis, as a
// cheap sign that something was drawn: a flat fill gives 1, and a 30 x 30 area yields 10 x 10 =
// 100 samples, so at most 100 colours.
int colours(const QImage& image, const QRect& area)
{
    QSet<QRgb> seen;
    // Window frames may reach past the screen, so the area is clipped to the image to keep pixel()
    // in range; an area wholly outside clips to an empty rectangle, neither loop runs, and the
    // count is 0.
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); y += 3)
        for (int x = inside.left(); x <= inside.right(); x += 3)
            seen.insert(image.pixel(x, y));
    return seen.size();
}

// A floor plan: rooms, doors and a corridor.
QString drawPlan(const QString& path)
{
    // An 800 x 560 plan: an outer wall, a corridor between y 260 and y 320, and room walls at x
    // 220, 420 and 600 above and below it.
    QImage plan(800, 560, QImage::Format_RGB32);
    plan.fill(QColor(245, 242, 232));
    QPainter p(&plan);
    p.setPen(QPen(QColor(60, 60, 70), 6));
    p.drawRect(20, 20, 760, 520);
    p.drawLine(20, 260, 780, 260);
    p.drawLine(20, 320, 780, 320);
    for (int x : {220, 420, 600}) {
        p.drawLine(x, 20, x, 260);
        p.drawLine(x, 320, x, 540);
    }
    // Doorways are cut by redrawing 50-pixel pieces of both corridor walls in the background
    // colour, 8 pixels wide so they cover the 6-pixel walls.
    p.setPen(QPen(QColor(245, 242, 232), 8));
    for (int x : {120, 320, 510, 690}) {
        p.drawLine(x - 25, 260, x + 25, 260);
        p.drawLine(x - 25, 320, x + 25, 320);
    }
    p.setPen(QColor(90, 90, 110));
    p.setFont(QFont("DejaVu Sans", 18));
    p.drawText(QRect(20, 20, 200, 240), Qt::AlignCenter, "Store");
    p.drawText(QRect(220, 20, 200, 240), Qt::AlignCenter, "Office");
    p.drawText(QRect(20, 260, 760, 60), Qt::AlignCenter, "Corridor");
    p.drawText(QRect(420, 320, 180, 220), Qt::AlignCenter, "Loading");
    p.end();
    // The PNG format follows from the suffix; the path is returned so the caller can hand it
    // straight to the picture chooser.
    plan.save(path);
    return path;
}

} // namespace

TEST(EmapScreen, AMapWithCamerasALinkItsPropertiesAndALiveWindow)
{
    if (g_display.isEmpty())
        GTEST_SKIP() << "no Xvfb";
    if (!zux2test::haveProgram("import"))
        GTEST_SKIP() << "no ImageMagick import";
    // The simulator serves the fixture video; if it cannot start, its error text is printed with
    // the failed assertion.
    zux2test::CSimulatorProcess sim;
    ASSERT_TRUE(sim.start(zux2test::CSimulatorProcess::harloScript(), QJsonObject(),
                          zux2test::fixturePath("cif_25fps")))
        << sim.error().toStdString();
    CEmapHome home;
    const qint64 group = home.addGroup("Plant");
    const qint64 site = home.addSite(group, "Depot Harlo", "127.0.0.1", 4, sim.port());
    const QString plan = drawPlan(home.home() + "/plan.png");

    const QString shot = zux2test::binaryPath("EmapScreenTest.png");
    QFile::remove(shot);
    CDlgEmap d(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint, &home.db);
    // 1170 x 843 fits on the 1280 x 1024 screen given to main's X server.
    d.setGeometry(10, 10, 1170, 843);
    d.show();
    // The wait lets the window map and lay out, so the view sizes read below are the real ones
    // used for the drop positions.
    QTest::qWait(500);
    d.siteListWidget->expandAll();
    d.slotEditMap();
    // The chooser answers with the plan's path at once, so no file dialog opens.
    d.setImageChooser([plan](QWidget*, QString* path, bool* refused) {
        *path = plan;
        *refused = false;
        return true;
    });
    d.slotOpenImage();
    KelvoGraphicsView* view = d.currentView();
    ASSERT_TRUE(view);
    // Drop points are fractions of the view's current size; for a 600-pixel-wide view, 12 percent
    // is x 72.
    const int w = view->width();
    const int h = view->height();
    d.slotDrop(static_cast<int>(site), home.channelId(site, 0), QPoint(w * 12 / 100, h * 15 / 100));
    d.slotDrop(static_cast<int>(site), home.channelId(site, 1), QPoint(w * 55 / 100, h * 20 / 100));
    d.slotDrop(static_cast<int>(site), home.channelId(site, 2), QPoint(w * 60 / 100, h * 75 / 100));
    d.slotGotoMap();
    // With gotoMap active, the click places a link at 8 and 50 percent; with the three cameras
    // that makes the four icons checked next.
    d.slotImageViewClicked(QPoint(w * 8 / 100, h * 50 / 100));
    ASSERT_EQ(d.iconButtons().size(), 4);
    // Only a press is sent, at (3, 3) in the icon: in view mode a left press opens a live window.
    auto pressIcon = [](KelvoEmapButton* b) {
        QMouseEvent press(QEvent::MouseButtonPress, QPoint(3, 3), b->mapToGlobal(QPoint(3, 3)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(b, &press);
    };
    // Pressing the second icon selects it, so the angle spin turns that camera a quarter.
    pressIcon(d.iconButtons()[1]);
    d.angleSpin()->setValue(90);
    d.slotSaveMap();
    // One row for each of the four icons, the link included.
    EXPECT_EQ(home.cli("select count(*) from channel_emap"), "4");
    // View mode: the first camera opens its live window and shows its properties.
    d.slotViewMap();
    KelvoEmapButton* first = d.iconButtons()[0];
    pressIcon(first);
    ASSERT_EQ(first->popups().size(), 1);
    CDisplayFrame* live = first->popups()[0];
    // Puts the live window at a fixed place on the 1280 x 1024 screen, so its frame geometry is
    // known for the screenshot check.
    live->move(820, 560);
    // Polls for up to 120000 ms until the frame's own picture has more than 20 sampled colours,
    // i.e. video has been decoded rather than an empty frame shown.
    ASSERT_TRUE(xvfbtest::waitFor(
        [&] {
            QApplication::processEvents();
            const QImage picture = live->grabPicture();
            return !picture.isNull() && colours(picture, picture.rect()) > 20;
        },
        120000))
        << "no video in the live window";

    QImage image;
    const QRect editorArea = d.frameGeometry();
    // Both areas are read before the loop; the live area is later shrunk by 10 pixels at the sides
    // and bottom and 40 at the top, which drops the border and caption so only the picture counts.
    const QRect liveArea = live->frameGeometry();
    QElapsedTimer clock;
    clock.start();
    // Takes a root-window screenshot every 300 ms for up to a minute; a failed import is retried,
    // and the loop ends once both the editor and the live picture show enough colours.
    while (clock.elapsed() < 60000) {
        QTest::qWait(300);
        if (zux2test::runProgram("import", {"-display", g_display, "-window", "root", shot}) != 0)
            continue;
        image = QImage(shot).convertToFormat(QImage::Format_RGB32);
        if (!image.isNull() && colours(image, editorArea) > 30 &&
            colours(image, liveArea.adjusted(10, 40, -10, -10)) > 20)
            break;
    }
    // The checks are repeated after the loop so a timeout reports which part was blank and where
    // the screenshot lies.
    ASSERT_FALSE(image.isNull()) << "no screenshot";
    EXPECT_GT(colours(image, editorArea), 30) << "the editor was not drawn; see "
                                              << shot.toStdString();
    EXPECT_GT(colours(image, liveArea.adjusted(10, 40, -10, -10)), 20)
        << "no video in the live window; see " << shot.toStdString();
}

int main(int argc, char** argv)
{
    // Starts a private 1280 x 1024, 24-bit X server, writes its display name into g_display and
    // runs the tests on it.
    return xvfbtest::runOnPrivateXServer(argc, argv, QStringLiteral("1280x1024x24"), &g_display);
}
