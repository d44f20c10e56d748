// The favorites editor on a private X server: a channel dragged with the pointer (xdotool) from
// the site tree onto a preview cell goes through Qt's own drag and the preview's drop path into
// that cell. (The offscreen platform runs no drags.)

#include "SiteManagerSupport.h"
#include "dialogs/sites/DlgAddFavorite.h"
#include "media/Screen.h"
#include "media/ScreenManager.h"
#include "support/XvfbServer.h"
#include "videowall/DisplayFrame.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives the favorites editor on a private X server so that a real pointer drag, scripted with
// xdotool, carries channel 2 of a four-camera site from the site tree onto cell 5 of the preview,
// then checks that cell's ids, names and caption. main starts the server and fills g_display with
// its name; while it stays empty the test skips. The editor works inside a transaction that is
// rolled back once the dialog is gone.
QString g_display;

const Qt::WindowFlags kFlags = Qt::FramelessWindowHint | Qt::WindowTitleHint |
                               Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// Pumps the event loop in 50 ms steps until done returns true, and gives up with false once more
// than ms milliseconds have passed; the render thread's layout and the drop only arrive while
// events run.
bool waitEvents(const std::function<bool()>& done, int ms = 60000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(50);
    }
    return true;
}

} // namespace

TEST(DlgAddFavoriteDrag, AChannelDraggedOntoACell)
{
    if (g_display.isEmpty())
        GTEST_SKIP() << "no Xvfb";
    if (!zux2test::haveProgram("xdotool") || !zux2test::haveProgram("sqlite3"))
        GTEST_SKIP() << "no xdotool or sqlite3";
    sitetest::CSiteDatabase db;
    const qint64 yard = db.addSite(1, "Yard", 0); // four cameras
    {
        CDBManager reader; // makes the site's channel rows
        reader.open(db.path().toUtf8().constData());
        SITE_DB_ITEM site;
        ASSERT_TRUE(reader.selectSite(yard, &site));
    }
    const QString channelId =
        db.cli(QString("select id from channels where siteid=%1 and seq=2;").arg(yard));

    QString composed, caption;
    CDBManager manager;
    manager.open(db.path().toUtf8().constData());
    manager.beginTransaction();
    {
        CDlgAddFavorite d(&manager, nullptr, kFlags);
        // At the origin of the 1280x1024 screen, so both global points of the drag fall on the
        // screen.
        d.move(0, 0);
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        d.twSite->expandAll();
        QTreeWidgetItem* channel = d.twSite->topLevelItem(0)->child(0)->child(1);
        ASSERT_EQ(channel->text(0), "[02] CH 02");
        const QPoint from =
            d.twSite->viewport()->mapToGlobal(d.twSite->visualItemRect(channel).center());

        // The middle of cell 5 of the 32-cell layout once the render thread has laid it out.
        IScreenManager* screens = d.preview()->screenManager();
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_TRUE(waitEvents([&] {
            screens->GetScreenRect(5, &x, &y, &w, &h);
            // Both must be positive before the rectangle is taken as laid out.
            return w > 0 && x > 0;
        }));
        // The rectangle is relative to the picture area, so its top-left is added before mapping
        // to screen coordinates.
        const QPoint to = d.preview()->mapToGlobal(d.preview()->pictureArea().topLeft() +
                                                   QPoint(x + w / 2, y + h / 2));

        auto at = [](const QPoint& p) {
            return QStringList{QString::number(p.x()), QString::number(p.y())};
        };
        QStringList args = QStringList{"mousemove"} + at(from) + QStringList{"mousedown", "1"};
        // Four steps, each a fifth of the way and 0.2 s apart, so Qt sees the pointer travel with
        // the button down; from (100,200) to (600,300), step 1 lands at (200,220).
        for (int step = 1; step <= 4; ++step)
            args << "sleep"
                 << "0.2"
                 << "mousemove" << at(from + (to - from) * step / 5);
        // A last move one pixel past the target gives the preview a move event over cell 5 before
        // the button is released there.
        args << "sleep"
             << "0.3"
             << "mousemove" << at(to) << "sleep"
             << "0.3"
             << "mousemove" << at(to + QPoint(1, 1)) << "sleep"
             << "0.3"
             << "mouseup"
             << "1";
        QProcess pointer;
        pointer.start("xdotool", args);
        ASSERT_TRUE(pointer.waitForStarted(10000));
        // Qt's drag loop runs inside the tree's move handler while xdotool steers the pointer.
        ASSERT_TRUE(waitEvents([&] { return pointer.state() == QProcess::NotRunning; }));
        EXPECT_EQ(pointer.exitCode(), 0) << pointer.readAllStandardError().toStdString();
        // The drop can still be queued when xdotool exits; a timeout here is not reported, because
        // the checks on cell 5 below show it.
        waitEvents([&] { return d.cell(5).channelId > 0; }, 10000);

        const FAVORITE_CELL& cell = d.cell(5);
        composed = QString("%1:%2 %3/%4")
                       .arg(cell.siteId)
                       .arg(cell.channelId)
                       .arg(cell.siteName, cell.channelName);
        // When the manager is not a CScreenManager the caption stays empty and the last check
        // fails.
        if (auto* real = dynamic_cast<CScreenManager*>(screens))
            caption = QString::fromStdString(real->Cell(5)->ScreenText());
        // Every other cell must keep siteId -1, so the drop filled one cell only.
        for (int i = 0; i < 64; ++i) {
            if (i != 5) {
                EXPECT_EQ(d.cell(i).siteId, -1) << i;
            }
        }
    }
    // The dialog left scope first, so it is gone before the transaction is rolled back.
    manager.rollbackTransaction();
    manager.close();
    EXPECT_EQ(composed, QString("%1:%2 Yard/CH 02").arg(yard).arg(channelId));
    EXPECT_EQ(caption, "Yard(CH 02)");
}

int main(int argc, char** argv)
{
    return xvfbtest::runOnPrivateXServer(argc, argv, QStringLiteral("1280x1024x24"), &g_display);
}
