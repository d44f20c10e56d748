/*
 * Checks the video renderers: the aspect-fit rectangle arithmetic, which renderer kinds the
 * factory makes, the raster renderer drawing into a CImageRenderWindow, the on-screen
 * CRenderWindow, the naming rule for software OpenGL, and the screen manager's fallback from the
 * accelerated renderer. Raster tests draw, present, then read the window's frame back and compare
 * the bounds of one colour, or every pixel, against the expected picture.
 */
#include "media/VRender.h"
#include "RenderChecks.h"
#include "media/RenderWindow.h"
#include "media/ScreenLimits.h"
#include "media/ScreenManager.h"
#include "media/ImageRenderWindow.h"
#include "media/VRenderImage.h"
#include "media/VRender_D2D_Core.h"
#include "media/VRender_GDI_Core.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <memory>
#include <string>
#include <vector>

namespace {

// One FitAspectRect case: a mode, the source picture size, the destination rectangle and the
// expected fitted rectangle.
struct AspectCase
{
    const char* name;
    int mode;
    int srcWidth, srcHeight;
    int x, y, width, height;
    QRect expected;
};

TEST(VRenderTest, AspectModesGiveTheFittedRectangle)
{
    // Modes as the case names show: 0 stretches, 1 keeps the source aspect, 2 is 4:3, 3 is 16:9,
    // any other positive mode 1:1. For 4:3 into 800x400 the width is 400*4/3 = 533 and x =
    // (800-533)/2 = 133, both truncated.
    const AspectCase cases[] = {
        {"4:3 into a wide rectangle", 2, 704, 480, 0, 0, 800, 400, QRect(133, 0, 533, 400)},
        {"4:3 into a square", 2, 704, 480, 0, 0, 400, 400, QRect(0, 50, 400, 300)},
        {"16:9 into a wide rectangle", 3, 704, 480, 0, 0, 1000, 500, QRect(56, 0, 888, 500)},
        {"source aspect, too wide for the height", 1, 704, 480, 0, 0, 800, 600,
         QRect(0, 27, 800, 545)},
        {"stretch fills the rectangle", 0, 704, 480, 10, 20, 300, 100, QRect(10, 20, 300, 100)},
        {"offset is kept", 2, 352, 288, 100, 50, 800, 400, QRect(233, 50, 533, 400)},
        {"16:9 into a tall rectangle", 3, 704, 480, 0, 0, 400, 800, QRect(0, 287, 400, 225)},
        {"4:3 wider than the rectangle allows", 2, 704, 480, 0, 0, 500, 400,
         QRect(0, 12, 500, 375)},
        {"source aspect of a tall picture into a wide rectangle", 1, 480, 960, 0, 0, 600, 300,
         QRect(225, 0, 150, 300)},
        {"other positive mode is 1:1", 7, 704, 480, 0, 0, 300, 200, QRect(50, 0, 200, 200)},
    };
    for (const AspectCase& c : cases) {
        EXPECT_EQ(FitAspectRect(c.mode, c.srcWidth, c.srcHeight, c.x, c.y, c.width, c.height),
                  c.expected)
            << c.name;
    }
}

// Types 1 and 2 make a renderer; any other type fails and leaves the pointer null, which delete
// ignores.
TEST(VRenderTest, FactoryMakesOnlyTheTwoKinds)
{
    const struct
    {
        int type;
        bool ok;
    } cases[] = {{1, true}, {2, true}, {0, false}, {3, false}, {-1, false}};
    for (const auto& c : cases) {
        IVRender* render = nullptr;
        EXPECT_EQ(CreateVRender(&render, c.type), c.ok) << c.type;
        EXPECT_EQ(render != nullptr, c.ok) << c.type;
        delete render;
    }
}

// Fixture with the raster renderer on a 200x120 CImageRenderWindow; init attaches the window
// before createSurface.
class RasterRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_render.init(&m_window);
        ASSERT_TRUE(m_render.createSurface());
    }
    // Presents the back buffer and returns the window's frame.
    QImage drawn()
    {
        m_render.present();
        return m_window.frame();
    }

    CImageRenderWindow m_window{200, 120};
    VRender_GDI_Core m_render;
};

// The outline spans x 10 to 109 and y 10 to 59, so its last pixel is at (109,59) and the interior
// stays black.
TEST_F(RasterRender, RectangleOutlineCoversWidthByHeightPixels)
{
    m_render.clear(200, 120);
    m_render.drawRect(10, 10, 100, 50, 255, 0, 0);
    const QImage image = drawn();
    EXPECT_EQ(colouredBounds(image, qRgb(255, 0, 0)), QRect(10, 10, 100, 50));
    EXPECT_EQ(image.pixel(50, 30) & 0xFFFFFF, 0u) << "outline only";
    EXPECT_EQ(image.pixel(109, 59) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(RasterRender, FramesLandInTheirAspectRectangle)
{
    // A solid green picture drawn under each mode covers exactly the fitted rectangle.
    const int pw = 64, ph = 48;
    const std::vector<unsigned char> picture = solidPicture(pw, ph, 0, 255, 0);
    const unsigned char* pixels = picture.data();
    const struct
    {
        int mode;
        QRect expected;
    } cases[] = {
        {0, QRect(20, 10, 160, 80)},
        {2, QRect(47, 10, 106, 80)},
        {3, QRect(29, 10, 142, 80)},
        {1, QRect(47, 10, 106, 80)},
    };
    // The destination is 160x80 at (20,10); mode 2 gives 80*4/3 = 106 wide at x = 20+(160-106)/2 =
    // 47, mode 3 gives 142 wide at 29, and mode 1 matches mode 2 because 64x48 is itself 4:3.
    for (const auto& c : cases) {
        m_render.clear(200, 120);
        // Draws the whole 64x48 picture into the 160x80 destination under the case's mode.
        m_render.drawFrame(nullptr, 0, 0, pw, ph, pw, ph, &pixels, 20, 10, 160, 80, c.mode);
        EXPECT_EQ(colouredBounds(drawn(), qRgb(0, 255, 0)), c.expected) << c.mode;
    }
}

TEST_F(RasterRender, ZoomRegionOfAFrameIsScaledToTheDestination)
{
    // Left half red, right half blue: drawing only the right half fills the target with blue.
    const int pw = 40, ph = 20;
    std::vector<unsigned char> picture(size_t(pw) * ph * 4);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            // Pixels are stored blue, green, red, alpha: the left 20 columns have red 255, the
            // right 20 blue 255.
            unsigned char* p = &picture[(size_t(y) * pw + x) * 4];
            p[0] = x < 20 ? 0 : 255;
            p[1] = 0;
            p[2] = x < 20 ? 255 : 0;
            p[3] = 255;
        }
    const unsigned char* pixels = picture.data();
    m_render.clear(200, 120);
    // The source region starting at x 20, 20 wide and 20 high, is the right half, scaled to
    // 100x100 at the origin.
    m_render.drawFrame(nullptr, 20, 0, 20, 20, pw, ph, &pixels, 0, 0, 100, 100, 0);
    const QImage image = drawn();
    EXPECT_EQ(colouredBounds(image, qRgb(0, 0, 255)), QRect(0, 0, 100, 100));
    EXPECT_TRUE(colouredBounds(image, qRgb(255, 0, 0)).isNull());
}

TEST_F(RasterRender, PartialRedrawAfterPresentKeepsTheShownPicture)
{
    // The back buffers alternate; a cycle that does not clear must still start from what the
    // window shows, and a cycle that draws nothing must not present an older buffer.
    m_render.clear(200, 120);
    m_render.fillRect(0, 0, 0, 0);
    // The first cycle clears and draws the red square; the second draws only the blue one without
    // clearing.
    m_render.drawRect(0, 0, 50, 50, 255, 0, 0);
    m_render.present();
    m_render.drawRect(100, 0, 50, 50, 0, 0, 255);
    m_render.present();
    const int presents = m_window.presents();
    m_render.present();
    EXPECT_EQ(m_window.presents(), presents) << "nothing drawn, nothing presented";
    const QImage image = m_window.frame();
    // Both squares show, so the second cycle's buffer began from the first cycle's picture.
    EXPECT_EQ(colouredBounds(image, qRgb(255, 0, 0)), QRect(0, 0, 50, 50));
    EXPECT_EQ(colouredBounds(image, qRgb(0, 0, 255)), QRect(100, 0, 50, 50));

    // A clear starts the next cycle from black, dropping both squares.
    m_render.clear(200, 120);
    const QImage cleared = drawn();
    EXPECT_TRUE(colouredBounds(cleared, qRgb(255, 0, 0)).isNull());
    EXPECT_TRUE(colouredBounds(cleared, qRgb(0, 0, 255)).isNull());
}

TEST_F(RasterRender, TextImages)
{
    HVIMAGE text = nullptr;
    int w = -1, h = -1;
    m_render.createTextImage(&text, "", &w, &h);
    EXPECT_EQ(w, 0) << "an empty text has no width";

    m_render.setTextColor(255, 255, 0);
    // Drawn in yellow; its image must be over 20 pixels wide and at least the screen text font
    // height.
    m_render.createTextImage(&text, "[01] Gate", &w, &h);
    ASSERT_NE(text, nullptr);
    EXPECT_GT(w, 20);
    EXPECT_GE(h, ScreenLimits::kTextFontHeight);
    m_render.clear(200, 120);
    m_render.drawImageAt(text, w, h, 5, 5, w, h);
    const QImage image = drawn();
    bool yellow = false;
    // Thresholds rather than exact yellow, so any strongly yellow pixel in the box passes.
    for (int y = 5; y < 5 + h; ++y)
        for (int x = 5; x < 5 + w; ++x)
            yellow |= qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) > 200 &&
                      qBlue(image.pixel(x, y)) < 60;
    EXPECT_TRUE(yellow) << "the text is drawn in the text colour";

    // A colour change renders the same text again into a new image.
    HVIMAGE before = text;
    m_render.createTextImage(&text, "[01] Gate", &w, &h);
    // The same text in the same colour returns the same handle rather than a new one.
    EXPECT_EQ(text, before) << "unchanged text keeps its image";
    m_render.setTextColor(255, 0, 0);
    m_render.createTextImage(&text, "[01] Gate", &w, &h);
    // After the colour change the image carries the new colour, red here.
    EXPECT_EQ(text->textColour & 0xFFFFFF, 0xFF0000u);
}

// Texts and icons are copied straight into the back buffer: they must land exactly where the
// painter would put them, cut at the buffer's edges and at the clip, and a narrower width draws
// only the image's left part.
TEST_F(RasterRender, UnscaledImagesLandAsThePainterDrawsThem)
{
    HVIMAGE text = nullptr;
    int w = 0, h = 0;
    m_render.setTextColor(0, 255, 0);
    m_render.createTextImage(&text, "12/15/2024 12:00:00", &w, &h);
    ASSERT_NE(text, nullptr);
    ASSERT_GT(w, 40);
    const std::vector<unsigned char> grey = solidPicture(200, 120, 90, 90, 90);
    const unsigned char* background = grey.data();
    const struct
    {
        const char* name;
        QPoint at;
        int width; // drawn width, at most the image's
        QRect clip; // null: none
    } cases[] = {
        {"inside", {7, 9}, w, {}},
        {"left part only", {7, 9}, w / 2, {}},
        {"over the left and top edges", {-13, -5}, w, {}},
        {"over the right and bottom edges", {200 - w / 3, 120 - h / 2}, w, {}},
        {"cut by the clip", {30, 40}, w, {40, 30, 25, 60}},
        {"outside the clip", {30, 100}, w, {0, 0, 100, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected frame: the grey background with the image drawn by QPainter at the same
        // point, with the same part and clip.
        QImage expected(200, 120, QImage::Format_RGB32);
        expected.fill(qRgb(90, 90, 90));
        {
            QPainter painter(&expected);
            if (!c.clip.isNull())
                painter.setClipRect(c.clip);
            painter.drawImage(c.at, text->image, QRect(0, 0, c.width, h));
        }
        m_render.clear(200, 120);
        // Fills the whole back buffer with the grey picture, so every pixel outside the text is
        // known.
        m_render.drawFrame(nullptr, 0, 0, 200, 120, 200, 120, &background, 0, 0, 200, 120, 0);
        if (!c.clip.isNull())
            m_render.setClipRect(&c.clip);
        m_render.drawImageAt(text, c.width, h, c.at.x(), c.at.y(), c.width, h);
        // Clearing the clip keeps it from cutting later drawing.
        m_render.setClipRect(nullptr);
        const QImage image = drawn();
        ASSERT_EQ(image.size(), expected.size());
        int wrong = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 200; ++x)
                wrong += (image.pixel(x, y) & 0xFFFFFF) != (expected.pixel(x, y) & 0xFFFFFF);
        EXPECT_EQ(wrong, 0);
    }
    m_render.releaseImage(&text);
}

TEST_F(RasterRender, ImagesFitAt4By3AndOverlaysSitAtTheirEdges)
{
    const QString path = imagePath("btn_cancel_80.png");
    int w = 0, h = 0;
    HVIMAGE cancel = m_render.loadImage(path.toUtf8().constData(), 0, &w, &h);
    ASSERT_NE(cancel, nullptr) << path.toStdString();
    EXPECT_EQ(QSize(w, h), QSize(80, 24));
    int missingW = -1, missingH = -1;
    // A missing file gives a null image and a 0x0 size, and drawImageFit with no image returns 1.
    EXPECT_EQ(m_render.loadImage("/nonexistent/x.png", 0, &missingW, &missingH), nullptr);
    EXPECT_EQ(QSize(missingW, missingH), QSize(0, 0));
    EXPECT_EQ(m_render.drawImageFit(nullptr, 0, 0, 10, 10, 0, 0, -1, -1), 1);

    // The 80x24 overlay sits at the bottom right: x = 200-80 = 120, y = 120-24 = 96, so (120,96)
    // and (199,119) are its corners and (119,95) lies just outside.
    m_render.setOverlay3(&cancel, w, h);
    m_render.clear(200, 120);
    m_render.drawOverlay3();
    const QImage image = drawn();
    // The button's grey outline marks its corners: bottom right of the window.
    EXPECT_NE(image.pixel(120, 96) & 0xFFFFFF, 0u);
    EXPECT_NE(image.pixel(199, 119) & 0xFFFFFF, 0u);
    EXPECT_EQ(image.pixel(119, 95) & 0xFFFFFF, 0u);
    // releaseImage clears the caller's handle.
    m_render.releaseImage(&cancel);
    EXPECT_EQ(cancel, nullptr);
}

// Uses the on-screen widget: its size, the last presented frame and what the widget paints.
TEST(VRenderTest, RenderWindowShowsTheLastFrameAtItsSize)
{
    CRenderWindow window;
    window.resize(320, 200);
    window.show();
    int w = 0, h = 0;
    window.getWindowSize(&w, &h);
    EXPECT_EQ(QSize(w, h), QSize(320, 200));

    VRender_GDI_Core render;
    render.init(&window);
    ASSERT_TRUE(render.createSurface());
    render.clear(320, 200);
    render.drawRect(0, 0, 320, 200, 0, 255, 0);
    render.present();
    QImage shown = window.lastFrame();
    ASSERT_EQ(shown.size(), QSize(320, 200));
    // The green outline runs along the edges, so the far corner is green.
    EXPECT_EQ(shown.pixel(319, 199) & 0xFFFFFF, 0x00FF00u);
    // The widget paints the presented frame.
    const QImage grabbed = window.grab().toImage();
    EXPECT_EQ(grabbed.pixel(0, 0) & 0xFFFFFF, 0x00FF00u);
    // The centre lies inside the outline and stays black.
    EXPECT_EQ(grabbed.pixel(160, 100) & 0xFFFFFF, 0u);
}

// Names of software rasterisers count as software; hardware names, even with LLVM in them, do not,
// and neither does an empty or null name.
TEST(VRenderTest, SoftwareOpenGlIsToldFromHardware)
{
    const struct
    {
        const char* name;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Mesa DRI swrast", true},
        {"Software Rasterizer", true},
        {"Google SwiftShader", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
        {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        EXPECT_EQ(VRender_D2D_Core::IsSoftwareOpenGl(c.name), c.software);
    }
}

TEST(VRenderTest, AcceleratedRendererFallsBackWhenNoOpenGLContext)
{
    CImageRenderWindow window(320, 240);
    // Probes whether an accelerated surface can be made here and releases it, so the expectations
    // below follow the environment.
    VRender_D2D_Core probe;
    probe.init(&window);
    const bool accelerated = probe.createSurface();
    probe.releaseDevice();

    CScreenManager manager;
    // In and out: asks for the accelerated renderer and comes back false when the manager fell
    // back.
    bool direct2D = true;
    std::vector<std::string> messages;
    ASSERT_TRUE(OpenScreenManager(&manager, 64, &window, 320, 240, 0, &direct2D, 1, "",
                                  [&](const char* text, const char* caption) {
                                      messages.push_back(std::string(caption) + ": " + text);
                                  }));
    if (accelerated) {
        EXPECT_TRUE(direct2D);
        EXPECT_TRUE(messages.empty());
    } else {
        // The offscreen platform has no OpenGL: the raster renderer takes over, once.
        EXPECT_FALSE(direct2D);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "Caution: A DX9 is not detected. run GDI mode.");
        EXPECT_NE(dynamic_cast<VRender_GDI_Core*>(manager.Renderer()), nullptr);
    }
    // Either way the manager draws.
    manager.StartRender();
    manager.SetLayout(0, 0, 4);
    manager.Render();
    manager.Render();
    EXPECT_EQ(manager.GetScreenMode(), 4);
    int x, y, w, h;
    // With mode 4 on 320x240, screen 3 comes out as the bottom-right quarter, 160x120 at
    // (160,120).
    manager.GetScreenRect(3, &x, &y, &w, &h);
    EXPECT_EQ(QRect(x, y, w, h), QRect(160, 120, 160, 120));
    manager.Release();
    manager.Destroy();
}

} // namespace
