// The main window's style sheet on a real X server: tool-bar buttons and menu entries drawn by the
// xcb platform on an Xvfb of the test's own, the pointer moved by xdotool and the screen read
// back with ImageMagick's import. Greyed-out entries must look greyed out, and a hovered or
// checked button must stay readable.

#include "app/StyleSheet.h"
#include "support/TestSupport.h"
#include "support/XvfbServer.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Filled through main's call to runOnPrivateXServer; the test skips itself when it stays empty.
QString g_display;

// Grabs the whole root window of that display with ImageMagick's import into a PNG named after the
// shot, then loads it. It returns a null image when import exits non-zero.
QImage shoot(const char* name)
{
    const QString path = zux2test::binaryPath(QStringLiteral("StyleScreenTest-%1.png").arg(name));
    // Removing the file first keeps an earlier run's PNG from being read back in place of this
    // shot.
    QFile::remove(path);
    if (zux2test::runProgram("import", {"-display", g_display, "-window", "root", path}) != 0)
        return QImage();
    // Every shot gets the same pixel format, so colours taken from different shots compare
    // directly.
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// xdotool runs through env so that it moves the pointer on the private display, not on the display
// of the test's own environment.
void pointerTo(const QPoint& at)
{
    zux2test::runProgram("env", {"DISPLAY=" + g_display, "xdotool", "mousemove",
                                 QString::number(at.x()), QString::number(at.y())});
    QTest::qWait(800); // the hover reaches the widget and is drawn
}

// How an area looks: its most common colour (the background) and the colour farthest from that
// in brightness (the text).
struct Look
{
    QRgb background = 0;
    QRgb ink = 0;
    int contrast() const { return std::abs(qGray(ink) - qGray(background)); }
};

// Counts each pixel colour of the area, and the colour with the most pixels becomes the
// background. Ink is then replaced whenever a colour's grey lies farther from the background's
// grey than the current ink's does. For example, with a background of grey 40 and other colours of
// grey 200 and 230, ink ends at 230 and contrast is 190.
Look lookOf(const QImage& image, const QRect& area)
{
    // Trimming three pixels from each side keeps borders and neighbours out of the count, and the
    // intersection keeps every read inside the image.
    const QRect inner = area.adjusted(3, 3, -3, -3) & image.rect();
    QHash<QRgb, int> counts;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            ++counts[image.pixel(x, y)];
    Look look;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            look.background = it.key();
        }
    // Ink starts at the background, so an area of one colour has contrast 0.
    look.ink = look.background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (std::abs(qGray(it.key()) - qGray(look.background)) > look.contrast())
            look.ink = it.key();
    return look;
}

// The shot is of the root window, so screen coordinates are also the shot's pixel coordinates.
QRect onScreen(const QWidget* w, const QRect& local)
{
    return QRect(w->mapToGlobal(local.topLeft()), local.size());
}

} // namespace

TEST(StyleScreen, GreyedOutHoveredAndCheckedEntriesAreToldApart)
{
    if (g_display.isEmpty())
        GTEST_SKIP() << "no Xvfb";
    if (!zux2test::haveProgram("import") || !zux2test::haveProgram("xdotool"))
        GTEST_SKIP() << "no ImageMagick import or xdotool";
    const QString sheet = StyleSheet::filePiece(0, zux2test::sourcePath("resources/css/style.css"));
    ASSERT_FALSE(sheet.isEmpty());

    QMainWindow window;
    window.setStyleSheet(sheet);
    QToolBar* bar = window.addToolBar(QStringLiteral("main"));
    QAction* live = bar->addAction(QStringLiteral("Live"));
    live->setCheckable(true);
    live->setChecked(true);
    QAction* configuration = bar->addAction(QStringLiteral("Configuration"));
    QAction* previous = bar->addAction(QStringLiteral("Previous Group"));
    previous->setEnabled(false);
    window.setCentralWidget(new QWidget);
    // A window at the origin, 640 by 300, holds the pointer's rest point (600, 280) inside it.
    window.setGeometry(0, 0, 640, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The extra wait lets the styled contents be drawn after the first exposure.
    QTest::qWait(500);
    const auto buttonArea = [&](QAction* action) {
        QWidget* button = bar->widgetForAction(action);
        return onScreen(button, button->rect());
    };

    pointerTo(QPoint(600, 280)); // away from every button
    const QImage still = shoot("still");
    ASSERT_FALSE(still.isNull());
    const Look enabled = lookOf(still, buttonArea(configuration));
    const Look greyed = lookOf(still, buttonArea(previous));
    const Look checked = lookOf(still, buttonArea(live));
    // An ink difference of more than 40 grey levels is the bar for looking greyed out.
    EXPECT_GT(std::abs(qGray(enabled.ink) - qGray(greyed.ink)), 40)
        << "a greyed-out button looks like an active one";
    EXPECT_GT(checked.contrast(), 100) << "the checked button is hard to read";

    // Hovering the enabled button must change its background, keep that background dark and keep
    // its text readable.
    pointerTo(buttonArea(configuration).center());
    const QImage hovering = shoot("hover");
    ASSERT_FALSE(hovering.isNull());
    const Look hovered = lookOf(hovering, buttonArea(configuration));
    EXPECT_NE(hovered.background, enabled.background) << "the hover does not show";
    EXPECT_GT(hovered.contrast(), 100) << "the hovered button is hard to read";
    EXPECT_LT(qGray(hovered.background), 128) << "light behind light text";

    QMenu menu(&window);
    QAction* update = menu.addAction(QStringLiteral("Update"));
    update->setEnabled(false);
    QAction* capture = menu.addAction(QStringLiteral("Capture"));
    // The pointer leaves the bar first, so that no button keeps a hover while the menu is shot.
    pointerTo(QPoint(600, 280));
    menu.popup(QPoint(300, 120));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    QTest::qWait(500);
    const QImage menuShot = shoot("menu");
    ASSERT_FALSE(menuShot.isNull());
    // actionGeometry is relative to the menu, so each entry is mapped to screen pixels before it
    // is measured.
    const Look active = lookOf(menuShot, onScreen(&menu, menu.actionGeometry(capture)));
    const Look inactive = lookOf(menuShot, onScreen(&menu, menu.actionGeometry(update)));
    EXPECT_GT(std::abs(qGray(active.ink) - qGray(inactive.ink)), 40)
        << "a greyed-out menu entry looks like an active one";
    menu.close();
}

int main(int argc, char** argv)
{
    // Runs the tests against a private X server with 800x600x24 as its screen and stores its
    // display name in g_display.
    return xvfbtest::runOnPrivateXServer(argc, argv, QStringLiteral("800x600x24"), &g_display);
}
