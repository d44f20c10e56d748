// The wall on a real X server: Xvfb on a free display, the frame shown through the xcb platform
// and the screen read back from the server with ImageMagick's import.

#include "videowall/DisplayFrame.h"

#include "WallTestSupport.h"
#include "app/Configuration.h"
#include "media/ScreenManager.h"
#include "support/TestSupport.h"
#include "support/XvfbServer.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

QString g_display;

QColor pictureColour(int cell)
{
    return QColor::fromHsv((cell * 360 / 16) % 360, 220, 90 + (cell % 4) * 40);
}

// A one-picture frame as a floating window with its own caption, drawn by the raster path.
CDisplayFrame* newFloatingFrame(CConfiguration* config, const QRect& geometry)
{
    config->useDirect2D = false;
    auto* frame = new CDisplayFrame(config);
    frame->setMode(0);
    frame->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                          Qt::FramelessWindowHint);
    frame->setGeometry(geometry);
    frame->initRender(0, 0, 1, -1, CRenderThread::KIND_DRAWING);
    return frame;
}

bool near(QRgb pixel, const QColor& colour, int tolerance = 12)
{
    return std::abs(qRed(pixel) - colour.red()) <= tolerance &&
           std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

bool isYellow(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) < 80;
}

// Whether a yellow line runs along the top edge of a rectangle (within two pixels of it).
bool yellowTopEdge(const QImage& shot, const QRect& rect)
{
    for (int dy = 0; dy <= 2; ++dy) {
        const int y = rect.top() + dy;
        if (y < 0 || y >= shot.height())
            continue;
        int yellow = 0;
        // Every fourth pixel is sampled, leaving 8 pixels out at each end so that corners and
        // neighbouring cells do not count. For a rect 320 wide, the threshold is (320-16)/4*3/4 =
        // 57 yellow samples out of about 76.
        for (int x = rect.left() + 8; x < rect.right() - 8; x += 4)
            yellow += isYellow(shot.pixel(x, y));
        if (yellow > (rect.width() - 16) / 4 * 3 / 4)
            return true;
    }
    return false;
}

// The result of one screenshot. centres means every cell's centre has its own colour. focusOnly
// means exactly the focused cell has the yellow top edge. detail collects a note for each cell
// that fails.
struct ScreenCheck
{
    bool centres = false;
    bool focusOnly = false;
    std::string detail;
};

// Both flags start true and are cleared per failing cell, so detail lists every wrong cell, not
// only the first. A screenshot smaller than the wall leaves both flags false and reads no pixels.
ScreenCheck check(const QImage& shot, int focus)
{
    ScreenCheck result;
    if (shot.width() < kWidth || shot.height() < kHeight) {
        result.detail = "screenshot too small";
        return result;
    }
    result.centres = true;
    result.focusOnly = true;
    for (int k = 0; k < 16; ++k) {
        // The same rect the wall's layout gives cell k of 16 on a 1280x720 frame. The test
        // therefore checks against the layout, not against fixed coordinates.
        const QRect rect = CScreenManager::LayoutRect(16, k, kWidth, kHeight);
        // The centre is far from the cell border and the yellow line, so only the picture colour
        // can show there.
        const QRgb centre = shot.pixel(rect.center());
        if (!near(centre, pictureColour(k))) {
            result.centres = false;
            result.detail += "cell " + std::to_string(k) + " centre " +
                             QColor(centre).name().toStdString() + " wanted " +
                             pictureColour(k).name().toStdString() + "; ";
        }
        // The comparison is with (k == focus): a missing line on the focused cell and a stray line
        // on any other cell both fail.
        if (yellowTopEdge(shot, rect) != (k == focus)) {
            result.focusOnly = false;
            result.detail += "cell " + std::to_string(k) + " focus frame wrong; ";
        }
    }
    return result;
}

} // namespace

TEST(DisplayFrameScreen, SixteenPicturesInAFourByFourGridWithTheFocusFrame)
{
    // g_display stays empty when main could not start a private server.
    if (g_display.isEmpty())
        GTEST_SKIP() << "no Xvfb";
    if (!zux2test::haveProgram("import"))
        GTEST_SKIP() << "no ImageMagick import";
    CConfiguration config;
    config.useDirect2D = false;
    // The frame is frameless and placed at the origin at full screen size, so the root window
    // screenshot lines up pixel for pixel with the layout rects.
    auto* frame = new CDisplayFrame(&config, nullptr, Qt::FramelessWindowHint);
    frame->setMode(0);
    frame->setGeometry(0, 0, kWidth, kHeight);
    frame->initRender(0, 0, 16, 0, CRenderThread::KIND_DRAWING);
    frame->show();
    // The frame is activated and then given cell 6 as focus, so the yellow focus frame is drawn on
    // cell 6.
    frame->setActive(true);
    const int focus = 6;
    frame->renderThread()->setFocus(focus);

    // Small pictures of one colour each; the cells scale them to their size.
    const int pw = 64, ph = 36;
    for (int cell = 0; cell < 16; ++cell) {
        const QColor colour = pictureColour(cell);
        // Four bytes per pixel in blue, green, red, alpha order, with alpha fully opaque. A 64x36
        // picture gives 9216 bytes.
        std::vector<unsigned char> pixels(static_cast<size_t>(pw * ph * 4));
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = static_cast<unsigned char>(colour.blue());
            pixels[i + 1] = static_cast<unsigned char>(colour.green());
            pixels[i + 2] = static_cast<unsigned char>(colour.red());
            pixels[i + 3] = 255;
        }
        SCREENPICTURE picture;
        // screen selects the cell, so cell k gets pictureColour(k).
        picture.screen = cell;
        picture.data = pixels.data();
        picture.width = pw;
        picture.height = ph;
        picture.decodedHeight = ph;
        picture.caption1 = "";
        picture.caption2 = "";
        frame->screenManager()->PutPicture(&picture);
    }

    // The temporary directory and the screenshot in it are removed when dir goes out of scope.
    QTemporaryDir dir;
    const QString file = dir.path() + "/screen.png";
    QImage shot;
    ScreenCheck result;
    // Drawing and showing take what a busy machine gives them: look again until it is right.
    walltest::waitUntil(
        [&] {
            // import with -window root grabs the whole screen of the private server. A non-zero
            // exit counts as a failed attempt, and waitUntil tries again.
            if (zux2test::runProgram("import", {"-display", g_display, "-window", "root", file}) !=
                0)
                return false;
            // Converting to RGB32 gives pixel() the same QRgb form that near() and isYellow()
            // read.
            shot = QImage(file).convertToFormat(QImage::Format_RGB32);
            result = check(shot, focus);
            return result.centres && result.focusOnly;
        },
        60000);
    // detail comes from the last attempt, the one that made waitUntil give up.
    EXPECT_TRUE(result.centres) << result.detail;
    EXPECT_TRUE(result.focusOnly) << result.detail;
    // The screenshot is kept only on failure, and only when ZUX2_KEEP_SCREENSHOT names a file.
    if (!(result.centres && result.focusOnly) && qEnvironmentVariableIsSet("ZUX2_KEEP_SCREENSHOT"))
        shot.save(qEnvironmentVariable("ZUX2_KEEP_SCREENSHOT"));
    delete frame;
}

TEST(DisplayFrameScreen, FloatingFrameDrawsItsOwnCaption)
{
    if (g_display.isEmpty())
        GTEST_SKIP() << "no Xvfb";
    if (!zux2test::haveProgram("import"))
        GTEST_SKIP() << "no ImageMagick import";
    CConfiguration config;
    // The floating frame is 640x400 at the origin, so screen coordinates equal frame coordinates
    // in the checks below.
    CDisplayFrame* frame = newFloatingFrame(&config, QRect(0, 0, 640, 400));
    frame->setWindowTitle(QStringLiteral("Live 1"));
    frame->show();
    ASSERT_TRUE(frame->hasOwnCaption());
    // The picture area is read after show(), so it already leaves room for the frame's own caption
    // strip.
    const QRect area = frame->pictureArea();
    const QColor colour = pictureColour(3);
    // The buffer is filled with 255 first, so only blue, green and red need writing; alpha stays
    // opaque.
    std::vector<unsigned char> pixels(64 * 36 * 4, 255);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = static_cast<unsigned char>(colour.blue());
        pixels[i + 1] = static_cast<unsigned char>(colour.green());
        pixels[i + 2] = static_cast<unsigned char>(colour.red());
    }
    SCREENPICTURE picture;
    picture.data = pixels.data();
    picture.width = 64;
    picture.height = 36;
    picture.decodedHeight = 36;
    picture.caption1 = "";
    picture.caption2 = "";

    QTemporaryDir dir;
    const QString file = dir.path() + "/caption.png";
    QImage shot;
    std::string detail;
    const QColor band = CCaptionBand::kFloatingBandColor;
    // The right edge used for the button rects is the frame width less the border. It must match
    // the 640 given to newFloatingFrame.
    const int right = 640 - CCaptionBand::kBorder;
    const QRect close =
        CCaptionBand::buttonImageRect(CCaptionBand::CloseButton, CCaptionBand::kBorder, right);
    const bool ok = walltest::waitUntil(
        [&] {
            // The picture is sent again on every attempt, so the check does not depend on a
            // picture that arrived before the window was shown.
            frame->screenManager()->PutPicture(&picture);
            if (zux2test::runProgram("import", {"-display", g_display, "-window", "root", file}) !=
                0)
                return false;
            shot = QImage(file).convertToFormat(QImage::Format_RGB32);
            if (shot.width() < 640 || shot.height() < 400)
                return false;
            detail.clear();
            // Tolerance 2 means the band must have almost exactly kFloatingBandColor. Point (300,
            // 3) lies above the title text, and (2, 200) lies in the left border.
            if (!near(shot.pixel(300, 3), band, 2))
                detail += "no band above the title; ";
            if (!near(shot.pixel(2, 200), band, 2))
                detail += "no left border; ";
            // The title counts as drawn if any pixel in a 60-pixel-wide strip of the title rows
            // has a grey level above 220.
            bool white = false;
            for (int y = CCaptionBand::kTitleY; y < CCaptionBand::kBandHeight; ++y)
                for (int x = CCaptionBand::kTitleX; x < CCaptionBand::kTitleX + 60; ++x)
                    white = white || qGray(shot.pixel(x, y)) > 220;
            if (!white)
                detail += "no white title; ";
            // Any pixel in the close button's rect that differs from the band by more than 6
            // counts as its icon.
            bool icon = false;
            for (int y = close.top(); y <= close.bottom(); ++y)
                for (int x = close.left(); x <= close.right(); ++x)
                    icon = icon || !near(shot.pixel(x, y), band, 6);
            if (!icon)
                detail += "no close button; ";
            if (!near(shot.pixel(area.center()), colour))
                detail += "no picture below the strip; ";
            return detail.empty();
        },
        60000);
    EXPECT_TRUE(ok) << detail;
    // Unlike the grid test, this one saves the screenshot whenever the variable is set, pass or
    // fail.
    if (qEnvironmentVariableIsSet("ZUX2_KEEP_SCREENSHOT"))
        shot.save(qEnvironmentVariable("ZUX2_KEEP_SCREENSHOT"));
    delete frame;
}

// No window manager runs on the private server: the restore must put the frame back by itself.
TEST(DisplayFrameScreen, FloatingFrameMaximisesAndRestoresWithoutAWindowManager)
{
    // This test reads geometry only and needs no import.
    if (g_display.isEmpty())
        GTEST_SKIP() << "no Xvfb";
    CConfiguration config;
    const QRect normal(40, 50, 640, 400);
    CDisplayFrame* frame = newFloatingFrame(&config, normal);
    frame->show();
    // Showing is asynchronous, so the test waits until the server reports the requested geometry
    // before toggling.
    ASSERT_TRUE(walltest::waitUntil([&] { return frame->geometry() == normal; }, 60000));
    const CaptionScreens screens = CaptionScreens::current();
    // The maximised geometry is computed by the band itself from the current screens, so the check
    // holds for any screen size.
    const CaptionMinMaxInfo bound = CCaptionBand::fillMinMaxInfo(screens);

    CCaptionBand::toggleMaximized(frame, screens);
    EXPECT_TRUE(CCaptionBand::isMaximized(frame));
    EXPECT_TRUE(walltest::waitUntil(
        [&] { return frame->geometry() == QRect(bound.maxPosition, bound.maxSize); }, 60000))
        << "maximised to " << frame->geometry().width() << "x" << frame->geometry().height();
    // The second toggle must bring back exactly the normal geometry from before the first toggle.
    CCaptionBand::toggleMaximized(frame, screens);
    EXPECT_FALSE(CCaptionBand::isMaximized(frame));
    EXPECT_TRUE(walltest::waitUntil([&] { return frame->geometry() == normal; }, 60000))
        << "restored to " << frame->geometry().x() << "," << frame->geometry().y() << " "
        << frame->geometry().width() << "x" << frame->geometry().height();
    delete frame;
}

// The private server gets a single 1280x720 screen at 24-bit depth. Its display name goes into
// g_display, and the tests run against it.
int main(int argc, char** argv)
{
    return xvfbtest::runOnPrivateXServer(
        argc, argv, QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight), &g_display);
}
