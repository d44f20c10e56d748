// The caption strip of our frameless windows: button hit rectangles, painting with and without a
// hover tint, the hover memory, the maximise rule and the posted button actions.

#include "videowall/CaptionBand.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kLeft = CCaptionBand::kBorder;
constexpr int kWidth = 400;
// Hit tests and painting measure buttons from these client edges, not from the image edges, so
// kRight sits kLeft pixels inside kWidth.
constexpr int kRight = kWidth - kLeft; // client area's right edge

struct HitCase
{
    int x;
    int y;
    int button;
};

class CaptionHitTest : public ::testing::TestWithParam<HitCase>
{
};

TEST_P(CaptionHitTest, ButtonsIncludeBothEdges)
{
    const HitCase c = GetParam();
    EXPECT_EQ(CCaptionBand::hitTest(QPoint(c.x, c.y), kLeft, kRight), c.button)
        << "at (" << c.x << ", " << c.y << ")";
}

// The cases trace 17-pixel boxes counted back from kRight. Button 0 covers kRight-59 to kRight-43,
// button 1 covers kRight-42 to kRight-26 and button 2 covers kRight-25 to kRight-9. The columns
// kRight-60 and kRight-8 fall just outside. Rows kLeft to kLeft+16 are inside, and kLeft-1 and
// kLeft+17 are not. The last case, near the left edge, hits no button.
INSTANTIATE_TEST_SUITE_P(
    Edges, CaptionHitTest,
    ::testing::Values(HitCase{kRight - 60, kLeft, -1}, HitCase{kRight - 59, kLeft, 0},
                      HitCase{kRight - 43, kLeft + 16, 0}, HitCase{kRight - 42, kLeft, 1},
                      HitCase{kRight - 26, kLeft + 16, 1}, HitCase{kRight - 25, kLeft, 2},
                      HitCase{kRight - 9, kLeft + 16, 2}, HitCase{kRight - 8, kLeft, -1},
                      HitCase{kRight - 9, kLeft - 1, -1}, HitCase{kRight - 9, kLeft + 17, -1},
                      HitCase{kLeft + 5, kLeft + 5, -1}));

// Paints into a black RGB32 image the width of the test window and the height of the band, so
// pixels can be read back without showing a window; a hover of -1 means no button is hovered.
QImage paintBand(const CCaptionBand& band, const QString& title, int hover)
{
    QImage image(kWidth, CCaptionBand::kBandHeight, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    band.paint(painter, image.rect(), kLeft, kRight, title, hover);
    return image;
}

// The loops include right() and bottom() because QRect treats them as the last pixels inside the
// rectangle.
bool sameRect(const QImage& a, const QImage& b, const QRect& rect)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                return false;
        }
    }
    return true;
}

// Returns on the first pixel in the rect that is not exactly colour; the tests use it to prove
// something was drawn over the plain background.
bool anyPixelDiffers(const QImage& image, const QRect& rect, QRgb colour)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (image.pixel(x, y) != colour)
                return true;
        }
    }
    return false;
}

TEST(CaptionBandPaint, BackgroundIconsAndTitle)
{
    // Both band colours are checked, so the background has to come from the constructor argument
    // and not from a fixed colour.
    for (const QColor& colour : {CCaptionBand::kFloatingBandColor, CCaptionBand::kMainBandColor}) {
        const CCaptionBand band(colour);
        const QImage image = paintBand(band, QStringLiteral("Live 1"), -1);
        const QRgb background = colour.rgb();
        // Between the title and the buttons and below the buttons: the plain band.
        EXPECT_EQ(image.pixel(kRight - 70, 2), background);
        EXPECT_EQ(image.pixel(kRight - 5, CCaptionBand::kBandHeight - 2), background);
        // The 16 x 16 square at kLeft+3 is where the icon is expected.
        EXPECT_TRUE(anyPixelDiffers(image, QRect(kLeft + 3, kLeft, 16, 16), background));
        for (int button = 0; button < 3; ++button) {
            EXPECT_TRUE(anyPixelDiffers(image, CCaptionBand::buttonImageRect(button, kLeft, kRight),
                                        background))
                << "button " << button;
        }
        // White title text starting at (30, 8).
        bool white = false;
        // Any pixel brighter than grey 200 in the first 60 columns after the title origin counts
        // as the white title text.
        for (int y = CCaptionBand::kTitleY; y < CCaptionBand::kBandHeight && !white; ++y) {
            for (int x = CCaptionBand::kTitleX; x < CCaptionBand::kTitleX + 60; ++x)
                white = white || qGray(image.pixel(x, y)) > 200;
        }
        EXPECT_TRUE(white);
        // The strip left of kTitleX and above row 4 must stay the plain background, so nothing of
        // the title is drawn there.
        EXPECT_FALSE(anyPixelDiffers(image, QRect(0, 0, CCaptionBand::kTitleX, 4), background));
    }
}

// A default-constructed band is painted with no hover and then with each button hovered, and each
// result is compared with the plain image.
TEST(CaptionBandPaint, HoverTintsOnlyThatButtonFaintly)
{
    const CCaptionBand band;
    const QImage plain = paintBand(band, QString(), -1);
    for (int hover = 0; hover < 3; ++hover) {
        const QImage tinted = paintBand(band, QString(), hover);
        const QColor tint = CCaptionBand::hoverTint(hover);
        EXPECT_EQ(tint.alpha(), 10);
        for (int button = 0; button < 3; ++button) {
            const QRect rect = CCaptionBand::buttonImageRect(button, kLeft, kRight);
            if (button != hover) {
                EXPECT_TRUE(sameRect(plain, tinted, rect)) << hover << " " << button;
                continue;
            }
            EXPECT_FALSE(sameRect(plain, tinted, rect)) << hover;
            // alpha 10 of 255 over every pixel of the 16 x 16 square
            for (const QPoint p : {rect.topLeft(), rect.bottomRight(), rect.center()}) {
                const QColor before = plain.pixelColor(p);
                const QColor after = tinted.pixelColor(p);
                // This is source-over blending at alpha 10: each channel becomes (under*245 +
                // over*10)/255. For example, under 0 and over 200 gives 2000/255 = 7. The
                // tolerance of 2 allows for the painter's rounding.
                const auto blend = [](int under, int over) {
                    return (under * 245 + over * 10) / 255;
                };
                EXPECT_NEAR(after.red(), blend(before.red(), tint.red()), 2);
                EXPECT_NEAR(after.green(), blend(before.green(), tint.green()), 2);
                EXPECT_NEAR(after.blue(), blend(before.blue(), tint.blue()), 2);
            }
        }
        // Outside the buttons nothing moved.
        EXPECT_TRUE(sameRect(plain, tinted, QRect(0, 0, kRight - 60, CCaptionBand::kBandHeight)));
    }
    EXPECT_EQ(CCaptionBand::hoverTint(2).rgb(), QColor(200, 0, 50).rgb());
    EXPECT_EQ(CCaptionBand::hoverTint(0).rgb(), QColor(100, 100, 100).rgb());
}

TEST(CaptionBandHover, RepaintsOnlyWhenTheButtonChanges)
{
    CCaptionBand band;
    EXPECT_EQ(band.hovered(), -1);
    // setHovered returns true only when the hovered button actually changes, which tells the
    // caller to repaint. An index outside 0 to 2 is stored as -1, so 7 after -1 changes nothing.
    EXPECT_TRUE(band.setHovered(0)); // the first move onto a button after start
    EXPECT_FALSE(band.setHovered(0));
    EXPECT_TRUE(band.setHovered(2));
    EXPECT_FALSE(band.setHovered(2));
    EXPECT_TRUE(band.setHovered(-1));
    EXPECT_FALSE(band.setHovered(-1));
    EXPECT_FALSE(band.setHovered(7)); // not a button: none
    EXPECT_EQ(band.hovered(), -1);
}

// The screen count and pointer x given to fillMinMaxInfo, and the maximised height expected from
// them.
struct MinMaxCase
{
    int screenCount;
    int pointerX;
    int height;
};

class CaptionMinMax : public ::testing::TestWithParam<MinMaxCase>
{
};

TEST_P(CaptionMinMax, MaximisedBound)
{
    const MinMaxCase c = GetParam();
    CaptionScreens screens;
    screens.primaryGeometry = QRect(0, 0, 1920, 1080);
    screens.primaryWorkArea = QRect(0, 0, 1920, 1040); // task bar at the bottom
    screens.screenCount = c.screenCount;
    screens.pointerX = c.pointerX;
    const CaptionMinMaxInfo info = CCaptionBand::fillMinMaxInfo(screens);
    EXPECT_EQ(info.maxPosition, QPoint(0, 0));
    EXPECT_EQ(info.maxSize, QSize(1920, c.height)) << c.screenCount << " " << c.pointerX;
}

// With one screen the pointer is ignored and the height is the work area's 1040. With two screens,
// pointer x from 0 through 1920 also gives 1040. Pointer x of 1921 or -1 gives the primary
// geometry's full 1080, and so do three screens with x 3000.
INSTANTIATE_TEST_SUITE_P(Screens, CaptionMinMax,
                         ::testing::Values(MinMaxCase{1, 500, 1040}, MinMaxCase{1, -300, 1040},
                                           MinMaxCase{1, 2500, 1040}, MinMaxCase{2, 500, 1040},
                                           MinMaxCase{2, 0, 1040}, MinMaxCase{2, 1920, 1040},
                                           MinMaxCase{2, 1921, 1080}, MinMaxCase{2, -1, 1080},
                                           MinMaxCase{3, 3000, 1080}));

// Only the two rectangles are set, and the width follows the work area's 1200 instead of the
// geometry's 1280.
TEST(CaptionMinMax, TaskBarOnTheRightNarrowsTheWidth)
{
    CaptionScreens screens;
    screens.primaryGeometry = QRect(0, 0, 1280, 720);
    screens.primaryWorkArea = QRect(0, 0, 1200, 720);
    const CaptionMinMaxInfo info = CCaptionBand::fillMinMaxInfo(screens);
    EXPECT_EQ(info.maxSize, QSize(1200, 720));
}

// A frameless top-level window is shown so that its visible, minimised and maximised states can
// change; the caller owns it.
std::unique_ptr<QWidget> shownWindow()
{
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window->setGeometry(100, 100, 320, 240);
    window->show();
    return window;
}

// The close has to wait for the event loop: the window is still visible right after
// captionButtonAction and hidden only after processEvents.
TEST(CaptionButtonAction, ButtonsArePostedNotRunInline)
{
    auto window = shownWindow();
    CCaptionBand::captionButtonAction(window.get(), CCaptionBand::CloseButton);
    EXPECT_TRUE(window->isVisible()); // still inside the press that asked
    QApplication::processEvents();
    EXPECT_FALSE(window->isVisible());
}

TEST(CaptionButtonAction, MaximiseThenRestore)
{
    auto window = shownWindow();
    const QRect normal = window->geometry();
    CCaptionBand::captionButtonAction(window.get(), CCaptionBand::MaximizeButton);
    QApplication::processEvents();
    ASSERT_TRUE(window->isMaximized());
    // The maximised size is compared with the bound that fillMinMaxInfo computes for the screens
    // present now.
    const CaptionMinMaxInfo info = CCaptionBand::fillMinMaxInfo(CaptionScreens::current());
    EXPECT_EQ(window->geometry().size(), info.maxSize);
    CCaptionBand::captionButtonAction(window.get(), CCaptionBand::MaximizeButton);
    QApplication::processEvents();
    EXPECT_FALSE(window->isMaximized());
    // Maximise pressed a second time restores the exact geometry the window had before.
    EXPECT_EQ(window->geometry(), normal);
}

TEST(CaptionButtonAction, MinimiseAndAWindowGoneFirst)
{
    auto window = shownWindow();
    CCaptionBand::captionButtonAction(window.get(), CCaptionBand::MinimizeButton);
    QApplication::processEvents();
    EXPECT_TRUE(window->isMinimized());

    auto gone = shownWindow();
    CCaptionBand::captionButtonAction(gone.get(), CCaptionBand::CloseButton);
    // The window is destroyed while its close is still queued, so the posted action runs after its
    // target is gone.
    gone.reset();
    QApplication::processEvents(); // nothing left to act on, nothing happens
    CCaptionBand::captionButtonAction(nullptr, CCaptionBand::CloseButton);
    // A null window and the unknown button index 5 are both expected to do nothing, so the
    // minimised window stays visible.
    CCaptionBand::captionButtonAction(window.get(), 5);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
}

} // namespace
