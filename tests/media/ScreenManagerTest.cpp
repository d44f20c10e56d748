/*
 * Drives the screen manager through the raster renderer's offscreen window and checks its layout
 * table, paging, focus, hit testing, picture routing, digital zoom, drawn frames and use from
 * several threads at once. Each fixture test opens a manager with Init, CreateScreens, optional
 * wall images and StartRender. It then makes calls such as SetLayout or PutPicture and uses tick
 * so the render side applies them and draws one frame. Geometry and focus are read back through
 * GetScreenRect, Cell and GetFocus, and pixels come from the window's frame. TearDown releases and
 * destroys the manager after every test.
 */
#include "media/ScreenManager.h"
#include "RenderChecks.h"
#include "media/ImageRenderWindow.h"
#include "media/VRender_GDI_Core.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QString>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

// A manager on the raster renderer with the program's images, as the render thread sets it up.
class ManagerTest : public ::testing::Test
{
protected:
    // The window is built first because Init takes its pointer, and rendering is started last, so
    // a test's first tick already draws.
    void open(int width, int height, bool loadImages = true)
    {
        m_window = std::make_unique<CImageRenderWindow>(width, height);
        ASSERT_TRUE(m_manager.Init(64, m_window.get(), width, height, 0, false, 1));
        ASSERT_TRUE(m_manager.CreateScreens(width, height, "tahoma.ttf"));
        if (loadImages) {
            // Tests that probe the panel buttons or check drawn frames open with the images; the
            // pure geometry tests skip loading them.
            loadWallImages(m_manager);
        }
        m_manager.StartRender();
    }
    void TearDown() override
    {
        // Release comes before Destroy, the same order OffscreenWallFrames uses between its cases.
        m_manager.Release();
        m_manager.Destroy();
    }
    // One work tick for what is pending, then one drawing tick.
    QImage tick()
    {
        // Render is called until no queued work is left, then once more to draw, so the returned
        // frame includes every change made before tick.
        while (m_manager.PendingWork() != 0)
            m_manager.Render();
        m_manager.Render();
        return m_window->frame();
    }
    QRect rectOf(int index)
    {
        int x, y, w, h;
        m_manager.GetScreenRect(index, &x, &y, &w, &h);
        return QRect(x, y, w, h);
    }
    std::vector<int> visibleCells()
    {
        std::vector<int> cells;
        // Cells are scanned in index order, so the result is sorted and can be compared with a
        // plain list.
        for (int i = 0; i < 64; ++i)
            if (m_manager.Cell(i)->IsVisible())
                cells.push_back(i);
        return cells;
    }

    std::unique_ptr<CImageRenderWindow> m_window;
    CScreenManager m_manager;
};

// The data pointer refers into the caller's vector, which must stay alive while the picture is
// used; decodedHeight equals height, a picture that was not line-doubled.
SCREENPICTURE pictureFor(int screen, const std::vector<unsigned char>& data, int width, int height)
{
    SCREENPICTURE p;
    p.screen = screen;
    p.data = data.data();
    p.width = width;
    p.height = height;
    p.decodedHeight = height;
    p.date = 20240101;
    p.time = 101010;
    p.caption1 = "Cam";
    p.caption2 = "";
    return p;
}

TEST_F(ManagerTest, ModesLayOutCellsOnAnOddWindow)
{
    // An odd size shows how integer division leaves spare pixels at the right and bottom: mode 4
    // gives 1001 / 2 = 500 by 703 / 2 = 351, so the last column ends at 1000.
    open(1001, 703, false);
    const struct
    {
        int mode;
        int cell;
        QRect rect;
    } cases[] = {
        {1, 0, QRect(0, 0, 1001, 703)},      {4, 0, QRect(0, 0, 500, 351)},
        {4, 3, QRect(500, 351, 500, 351)},   {8, 0, QRect(0, 0, 750, 525)},
        {8, 1, QRect(750, 0, 250, 175)},     {8, 3, QRect(750, 350, 250, 175)},
        {8, 4, QRect(0, 525, 250, 175)},     {8, 7, QRect(750, 525, 250, 175)},
        {9, 4, QRect(333, 234, 333, 234)},   {9, 8, QRect(666, 468, 333, 234)},
        {10, 0, QRect(0, 0, 500, 350)},      {10, 1, QRect(500, 0, 500, 350)},
        {10, 5, QRect(750, 350, 250, 175)},  {10, 6, QRect(0, 525, 250, 175)},
        {10, 9, QRect(750, 525, 250, 175)},  {13, 3, QRect(750, 0, 250, 175)},
        {13, 4, QRect(0, 175, 250, 175)},    {13, 5, QRect(250, 175, 500, 350)},
        {13, 6, QRect(750, 175, 250, 175)},  {13, 7, QRect(0, 350, 250, 175)},
        {13, 8, QRect(750, 350, 250, 175)},  {13, 9, QRect(0, 525, 250, 175)},
        {13, 12, QRect(750, 525, 250, 175)}, {16, 15, QRect(750, 525, 250, 175)},
        {25, 6, QRect(200, 140, 200, 140)},  {25, 24, QRect(800, 560, 200, 140)},
        {30, 6, QRect(0, 140, 166, 140)},    {30, 29, QRect(830, 560, 166, 140)},
        {32, 0, QRect(0, 0, 332, 234)},      {32, 1, QRect(332, 0, 166, 117)},
        {32, 4, QRect(830, 0, 166, 117)},    {32, 5, QRect(332, 117, 166, 117)},
        {32, 8, QRect(830, 117, 166, 117)},  {32, 9, QRect(0, 234, 166, 117)},
        {32, 26, QRect(830, 468, 166, 117)}, {32, 27, QRect(0, 585, 166, 117)},
        {32, 31, QRect(664, 585, 166, 117)}, {36, 35, QRect(830, 585, 166, 117)},
        {49, 48, QRect(858, 600, 143, 100)}, {64, 0, QRect(0, 0, 125, 87)},
        {64, 63, QRect(875, 609, 125, 87)},
    };
    // Mode 8 works in quarters of 250 x 175 (1001 / 4, 703 / 4): cell 0 spans three of them each
    // way, and the other seven line the right and bottom edges. Mode 13 puts a 500 x 350 cell at
    // (250, 175) inside a ring of quarter cells. Mode 32 uses sixths of 166 x 117 with a 2 x 2
    // cell 0, so cell 31 ends at 830 and the last grid position stays empty.
    for (const auto& c : cases) {
        m_manager.SetLayout(0, 0, c.mode);
        // tick lets the render side apply the layout before the rectangle and visibility are read.
        tick();
        EXPECT_EQ(rectOf(c.cell), c.rect) << "mode " << c.mode << " cell " << c.cell;
        // Each mode number is also its count of visible cells.
        EXPECT_EQ(int(visibleCells().size()), c.mode) << "mode " << c.mode;
    }
    // A mode the table does not know shows no cell.
    m_manager.SetLayout(0, 0, 7);
    tick();
    EXPECT_TRUE(visibleCells().empty());
    // Even cell 0 reports an all-zero rectangle under the unknown mode, the same as the
    // out-of-range indexes 64 and -1.
    EXPECT_EQ(rectOf(0), QRect(0, 0, 0, 0));
    EXPECT_EQ(rectOf(64), QRect(0, 0, 0, 0));
    EXPECT_EQ(rectOf(-1), QRect(0, 0, 0, 0));
}

TEST_F(ManagerTest, PagingAcross64Cells)
{
    open(640, 480, false);
    m_manager.SetLayout(0, 0, 9);
    tick();
    std::vector<int> firsts;
    for (int i = 0; i < 9; ++i) {
        // In mode 9 each NextPage adds 9 until a page would run past cell 63; that page is moved
        // back to start at 55 (64 - 9), and the step after it wraps to 0.
        m_manager.NextPage(64);
        firsts.push_back(m_manager.GetFirstScreen());
    }
    EXPECT_EQ(firsts, (std::vector<int>{9, 18, 27, 36, 45, 54, 55, 0, 9}));

    m_manager.SetLayout(0, 0, 9);
    // Going back from the first page lands on the last full page, 55, and the focus moves onto it.
    m_manager.PreviousPage(64);
    EXPECT_EQ(m_manager.GetFirstScreen(), 55);
    EXPECT_EQ(m_manager.GetFocus(), 55) << "focus follows onto the page";
    tick();
    EXPECT_EQ(visibleCells(), (std::vector<int>{55, 56, 57, 58, 59, 60, 61, 62, 63}));
    // An argument of -1 pages the same way: from 55 it wraps to 0, and two steps back give 55 and
    // then 46 (55 - 9).
    m_manager.NextPage(-1);
    EXPECT_EQ(m_manager.GetFirstScreen(), 0);
    m_manager.PreviousPage(-1);
    m_manager.PreviousPage(-1);
    EXPECT_EQ(m_manager.GetFirstScreen(), 46);

    // Nothing to page when the mode shows every cell.
    m_manager.SetLayout(5, 0, 64);
    m_manager.NextPage(64);
    EXPECT_EQ(m_manager.GetFirstScreen(), 0);
    // The focus given to SetLayout, 5, is kept, as there is no page to move it to.
    EXPECT_EQ(m_manager.GetFocus(), 5);
}

TEST_F(ManagerTest, ModeChangeClampsFocusToItsPage)
{
    open(640, 480, false);
    const struct
    {
        int focus;
        int mode;
        int first;
        int focusAfter;
    } cases[] = {
        {58, 9, 54, 58}, {58, 16, 48, 58}, {5, 4, 4, 5}, {63, 1, 63, 63}, {17, 64, 0, 17},
    };
    // The new first cell is the focus rounded down to a multiple of the mode: 58 in mode 9 gives
    // 58 - 58 % 9 = 54, in mode 16 gives 48, and 17 in mode 64 gives 0; in every case here the
    // focus itself stays.
    for (const auto& c : cases) {
        m_manager.SetLayout(c.focus, 0, 4);
        tick();
        m_manager.SetScreenMode(c.mode);
        tick();
        EXPECT_EQ(m_manager.GetFirstScreen(), c.first) << c.focus << " " << c.mode;
        EXPECT_EQ(m_manager.GetFocus(), c.focusAfter);
        EXPECT_TRUE(m_manager.Cell(c.focusAfter)->IsVisible());
        EXPECT_TRUE(m_manager.Cell(c.focusAfter)->HasFocusMark());
    }

    // Focus on cell 63 in mode 9: the page would start at 63 and run past the last cell, so
    // the layout is refused and the screen keeps the previous one.
    m_manager.SetLayout(63, 60, 4);
    tick();
    m_manager.SetScreenMode(9);
    tick();
    // The four cells of the earlier mode-4 page, 60 to 63, are still the ones shown.
    EXPECT_EQ(visibleCells(), (std::vector<int>{60, 61, 62, 63}));

    // Choosing the current mode again pages forward.
    m_manager.SetLayout(2, 0, 4);
    tick();
    m_manager.SetScreenMode(4);
    // No tick runs first: the paging done by SetScreenMode shows at once, the first cell moving
    // from 0 to 4 and the focus from 2 to that first cell.
    EXPECT_EQ(m_manager.GetFirstScreen(), 4);
    EXPECT_EQ(m_manager.GetFocus(), 4);
}

TEST_F(ManagerTest, HitTestButtonsAndCells)
{
    open(800, 600);
    m_manager.SetLayout(0, 0, 4);
    m_manager.ShowFullScreenCancel(true);
    tick();
    // The left button is expected to start in state 1 once the wall images are loaded and a frame
    // is drawn.
    ASSERT_EQ(m_manager.LeftButtonState(), 1);

    // Left button (14 x 64, left edge, centred): toggles on the next tick.
    EXPECT_EQ(m_manager.HitTest(3, 300), 2);
    EXPECT_EQ(m_manager.LeftButtonState(), 1);
    tick();
    EXPECT_EQ(m_manager.LeftButtonState(), 0);
    EXPECT_EQ(m_manager.HitTest(3, 300), 2);
    tick();
    EXPECT_EQ(m_manager.LeftButtonState(), 1);

    // Bottom button (64 x 14, bottom centre).
    EXPECT_EQ(m_manager.HitTest(400, 595), 3);
    tick();
    EXPECT_EQ(m_manager.BottomButtonState(), 0);

    // Leave-full-screen button: hidden at once; the same point is then a cell.
    EXPECT_EQ(m_manager.HitTest(790, 590), 4);
    EXPECT_FALSE(m_manager.IsFullScreenCancelShown());
    EXPECT_EQ(m_manager.HitTest(790, 590), 1);
    // (790, 590) lies in cell 3 of the 2 x 2 layout of 400 x 300 cells, so the click also moves
    // the focus there.
    EXPECT_EQ(m_manager.GetFocus(), 3);

    EXPECT_EQ(m_manager.HitTest(450, 100), 1);
    EXPECT_EQ(m_manager.GetFocus(), 1);
    // The focus mark follows on the tick: cell 1 gains it and cell 3 loses it.
    tick();
    EXPECT_TRUE(m_manager.Cell(1)->HasFocusMark());
    EXPECT_FALSE(m_manager.Cell(3)->HasFocusMark());

    // A point in no cell keeps the focus.
    m_manager.SetLayout(1, 0, 9); // 266 x 200 cells: columns end at 798
    tick();
    // x 799 is past the last column, so the hit still returns 1 but no cell takes the focus.
    EXPECT_EQ(m_manager.HitTest(799, 100), 1);
    EXPECT_EQ(m_manager.GetFocus(), 1);

    CScreenManager empty;
    // A manager that was never initialised has nothing to hit and returns -1.
    EXPECT_EQ(empty.HitTest(1, 1), -1);
}

// A click belongs to the cell whose rectangle holds it, last row and column included; the
// focus moved by SetFocus takes its mark along at once.
TEST_F(ManagerTest, FocusFollowsClicksAndSetFocus)
{
    open(640, 480, false);
    m_manager.SetLayout(0, 0, 4); // cells of 320 x 240
    tick();
    const struct
    {
        int x, y;
        int focus;
    } clicks[] = {{319, 239, 0}, {320, 0, 1},   {639, 239, 1}, {1, 240, 2},
                  {320, 240, 3}, {639, 479, 3}, {0, 0, 0}};
    // Points on both sides of each 320 / 240 boundary check that x 319 is still cell 0 while 320
    // starts cell 1, and that the far corner (639, 479) belongs to cell 3.
    for (const auto& c : clicks) {
        EXPECT_EQ(m_manager.HitTest(c.x, c.y), 1);
        EXPECT_EQ(m_manager.GetFocus(), c.focus) << c.x << "," << c.y;
    }

    m_manager.SetFocus(3);
    EXPECT_EQ(m_manager.GetFocus(), 3);
    EXPECT_FALSE(m_manager.Cell(0)->HasFocusMark());
    EXPECT_TRUE(m_manager.Cell(3)->HasFocusMark());
    const QImage frame = tick();
    // (320, 360) is the left edge of cell 3 half way down, where its frame is drawn; yellow is the
    // focus frame, grey 0x808080 a plain one.
    EXPECT_EQ(frame.pixel(320, 360) & 0xFFFFFF, 0xFFFF00u) << "cell 3 has the focus frame";
    EXPECT_EQ(frame.pixel(0, 120) & 0xFFFFFF, 0x808080u) << "cell 0 lost it";

    // A window resized after SetFocus keeps the mark where the focus is now.
    m_manager.SetFocus(1);
    // Resize follows SetFocus with no tick between; after the tick the mark must be on cell 1, not
    // on cell 3 where it was last drawn.
    m_manager.Resize(640, 480);
    tick();
    EXPECT_EQ(m_manager.GetFocus(), 1);
    EXPECT_TRUE(m_manager.Cell(1)->HasFocusMark());
    EXPECT_FALSE(m_manager.Cell(3)->HasFocusMark());
}

// The number of cells can be lowered by a new Init, never raised above what the manager has.
TEST(ScreenManagerCountTest, InitNeverRaisesTheCellCount)
{
    CImageRenderWindow window(320, 240);
    CScreenManager manager;
    ASSERT_TRUE(manager.Init(16, &window, 320, 240, 0, false, 1));
    // 17 is more than the 16 cells made by the first Init, so the call fails and the count stays
    // 16; 8 is accepted, and CreateScreens then makes cells 0 to 7 only, leaving cell 8 null.
    EXPECT_FALSE(manager.Init(17, &window, 320, 240, 0, false, 1));
    EXPECT_EQ(manager.GetMaxScreens(), 16);
    ASSERT_TRUE(manager.Init(8, &window, 320, 240, 0, false, 1));
    ASSERT_TRUE(manager.CreateScreens(320, 240, ""));
    EXPECT_NE(manager.Cell(7), nullptr);
    EXPECT_EQ(manager.Cell(8), nullptr);
    manager.Release();
    manager.Destroy();
}

TEST_F(ManagerTest, ClearingAndRenderingSwitch)
{
    open(640, 480, false);
    m_manager.SetLayout(0, 0, 64);
    tick();
    // The same blue picture goes to cells 39 to 41, so clearing 40 can be seen against both
    // neighbours.
    const auto data = solidPicture(16, 16, 0, 0, 255);
    for (int i : {39, 40, 41}) {
        SCREENPICTURE p = pictureFor(i, data, 16, 16);
        m_manager.PutPicture(&p);
    }
    m_manager.ClearScreen(-1);
    m_manager.ClearScreen(64);
    EXPECT_EQ(m_manager.PendingWork(), 0u) << "bad indexes record no work";
    m_manager.ClearScreen(40);
    tick();
    std::vector<unsigned char> copy;
    int w, h, date, time;
    EXPECT_TRUE(m_manager.Cell(39)->GetPicture(&copy, &w, &h, &date, &time));
    EXPECT_FALSE(m_manager.Cell(40)->GetPicture(&copy, &w, &h, &date, &time));
    EXPECT_TRUE(m_manager.Cell(41)->GetPicture(&copy, &w, &h, &date, &time));

    // No tick runs between SetScreenText and the check, and cell 5's text is expected still to be
    // empty at that point.
    m_manager.SetScreenText(5, "Connect failed");
    m_manager.SetScreenText(-1, "ignored");
    EXPECT_EQ(m_manager.Cell(5)->ScreenText(), "");

    // Pictures for cells that do not exist or lie outside the count are ignored.
    m_manager.SetMaxScreens(16);
    SCREENPICTURE p = pictureFor(20, data, 16, 16);
    m_manager.PutPicture(&p);
    p.screen = -3;
    m_manager.PutPicture(&p);
    EXPECT_FALSE(m_manager.Cell(20)->GetPicture(&copy, &w, &h, &date, &time));
    m_manager.SetMaxScreens(64);

    m_manager.StopRender();
    const int presents = m_window->presents();
    // While stopped, Render neither draws nor presents, so the present count is unchanged across
    // both calls; the ClearAllScreens made meanwhile still takes effect, as cell 39 has no picture
    // after the tick that follows StartRender.
    m_manager.Render();
    m_manager.ClearAllScreens();
    m_manager.Render();
    EXPECT_EQ(m_window->presents(), presents) << "no drawing and no present while stopped";
    m_manager.StartRender();
    tick();
    EXPECT_FALSE(m_manager.Cell(39)->GetPicture(&copy, &w, &h, &date, &time));
}

TEST_F(ManagerTest, FocusPictureIsACopy)
{
    open(640, 480, false);
    m_manager.SetLayout(2, 0, 4);
    tick();
    int w, h, date, time;
    // Cell 2 has the focus but no picture yet, so the result is null and the width is set to 0.
    EXPECT_EQ(m_manager.GetFocusPicture(&w, &h, &date, &time), nullptr);
    EXPECT_EQ(w, 0);
    const auto data = solidPicture(4, 2, 10, 20, 30);
    SCREENPICTURE p = pictureFor(2, data, 4, 2);
    m_manager.PutPicture(&p);
    const unsigned char* copy = m_manager.GetFocusPicture(&w, &h, &date, &time);
    ASSERT_NE(copy, nullptr);
    // The returned buffer is a separate copy: its address differs from the source while its 4 x 2
    // x 4 = 32 bytes are equal, and date and time come from the picture header.
    EXPECT_NE(copy, data.data());
    EXPECT_EQ(std::vector<unsigned char>(copy, copy + 4 * 2 * 4), data);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(date, 20240101);
    EXPECT_EQ(time, 101010);
}

TEST_F(ManagerTest, ZoomOverviewDragFollowsTheMouse)
{
    open(800, 600, false);
    m_manager.SetLayout(0, 0, 4); // cell 0 = (0, 0, 400, 300), overview (300, 0, 100, 75)
    tick();
    const auto data = solidPicture(800, 600, 0, 0, 0);
    SCREENPICTURE p = pictureFor(0, data, 800, 600);
    m_manager.PutPicture(&p);

    // Before SetDigitalZoom every press is refused, even one on the overview.
    EXPECT_FALSE(m_manager.ZoomMouseDown(350, 30)) << "digital zoom is off";
    m_manager.SetDigitalZoom(true);
    EXPECT_TRUE(m_manager.IsDigitalZoom());
    EXPECT_TRUE(m_manager.IsZoomMap());
    EXPECT_FALSE(m_manager.ZoomMouseDown(100, 100)) << "not on the overview";
    // (300, 0) is the overview's top-left corner; pressing there starts a drag but leaves the
    // origin at (0, 0) until the mouse moves.
    EXPECT_TRUE(m_manager.ZoomMouseDown(300, 0));
    int x0, y0;
    m_manager.Cell(0)->ZoomOrigin(&x0, &y0);
    EXPECT_EQ(QPoint(x0, y0), QPoint(0, 0));
    m_manager.ZoomMouseMove(350, 37); // centre of the overview
    int x1, y1;
    m_manager.Cell(0)->ZoomOrigin(&x1, &y1);
    EXPECT_GT(x1, 0);
    EXPECT_GT(y1, 0);
    m_manager.ZoomMouseUp(350, 37);
    m_manager.ZoomMouseMove(300, 0);
    int x2, y2;
    m_manager.Cell(0)->ZoomOrigin(&x2, &y2);
    EXPECT_EQ(QPoint(x2, y2), QPoint(x1, y1)) << "no drag after the button is up";

    // The wheel on the overview reports the hit; elsewhere it only zooms.
    EXPECT_TRUE(m_manager.ZoomWheel(350, 37, -1));
    EXPECT_FALSE(m_manager.ZoomWheel(100, 100, -1));
    // Both -1 steps count, on the overview or off it, taking the factor from its default of 2 to
    // 4.
    EXPECT_EQ(m_manager.Cell(0)->ZoomFactor(), 4.0f);
    m_manager.SetDigitalZoomAt(false, 0);
    // With the zoom turned off for cell 0, a wheel on the overview is no longer reported as a hit.
    EXPECT_FALSE(m_manager.ZoomWheel(350, 37, -1));
}

// Renders a wall offscreen, checks the pixels that matter and saves the frame for review.
TEST_F(ManagerTest, OffscreenWallFrames)
{
    const struct
    {
        int mode;
        int width;
        int height;
        int focus;
        int alarm;
        std::vector<int> withPicture;
        const char* file;
    } cases[] = {
        {4, 800, 600, 1, 2, {0, 1}, "screen-wall-4.png"},
        {16, 1024, 768, 5, 10, {0, 5, 6, 15}, "screen-wall-16.png"},
    };
    // The frames are written under ZUX2_BINARY_DIR in a test-output folder, made first with
    // mkpath.
    const QString outDir = QString::fromUtf8(ZUX2_BINARY_DIR) + "/test-output";
    QDir().mkpath(outDir);
    for (const auto& c : cases) {
        open(c.width, c.height);
        m_manager.ShowStatistics(true);
        m_manager.SetLayout(c.focus, 0, c.mode);
        m_manager.SetAlarmFrame(c.alarm, true);
        tick();
        std::vector<std::vector<unsigned char>> pictures;
        for (int i : c.withPicture) {
            // Each picture colour follows from its cell index, so cell 5 gives (40 + 50, 160, 200
            // - 50) = (90, 160, 150) and the centre pixel shows which picture a cell holds.
            pictures.push_back(solidPicture(704, 480, 40 + 50 * (i % 4), 160, 200 - 10 * i));
            SCREENPICTURE p = pictureFor(i, pictures.back(), 704, 480);
            // The 0x40000000 status, which the cell tests show as the PTZ icon, is set only on the
            // focused cell.
            p.status = 0x10 | 0x1 | (i == c.focus ? 0x40000000 : 0);
            p.fps = 25;
            p.bitrate = 2048000;
            m_manager.PutPicture(&p);
        }
        const QImage frame = tick();
        ASSERT_EQ(frame.size(), QSize(c.width, c.height));
        EXPECT_TRUE(frame.save(outDir + "/" + c.file)) << c.file;

        for (int i = 0; i < c.mode; ++i) {
            const QRect r = rectOf(i);
            // The pixel is on each cell's left edge half way down, where the frame line runs;
            // focus wins over alarm, which wins over grey.
            const QRgb edge = frame.pixel(r.left(), r.top() + r.height() / 2) & 0xFFFFFF;
            const QRgb expected = i == c.focus ? 0xFFFF00 : i == c.alarm ? 0xFF0000 : 0x808080;
            EXPECT_EQ(edge, expected) << c.file << " cell " << i;
            const QRgb middle = frame.pixel(r.center()) & 0xFFFFFF;
            const bool hasPicture =
                std::find(c.withPicture.begin(), c.withPicture.end(), i) != c.withPicture.end();
            if (hasPicture) {
                const QRgb colour = qRgb(40 + 50 * (i % 4), 160, 200 - 10 * i) & 0xFFFFFF;
                EXPECT_EQ(middle, colour) << c.file << " cell " << i;
            } else {
                // Empty cells show the blank image: dark, never a picture colour.
                EXPECT_LT(qGreen(middle), 100) << c.file << " cell " << i;
                EXPECT_EQ(frame.pixel(r.center().x(), r.top() + 10) & 0xFFFFFF, 0u)
                    << "black above the blank image";
            }
        }
        // Letterboxing the pictures (4:3 into wider cells) must leave black bars, not what
        // an earlier frame had there.
        m_manager.SetAspectMode(3);
        tick();
        m_manager.SetAspectMode(2);
        const QImage boxed = tick();
        for (int i : c.withPicture) {
            const QRect r = rectOf(i);
            const QRect target =
                FitAspectRect(2, 704, 480, r.x(), r.y() + 20, r.width(), r.height() - 40);
            ASSERT_GT(target.left(), r.left() + 2) << c.file << " cell " << i;
            EXPECT_EQ(boxed.pixel(r.left() + 1, r.center().y()) & 0xFFFFFF, 0u)
                << c.file << " cell " << i;
            EXPECT_EQ(boxed.pixel(target.left() - 1, r.center().y()) & 0xFFFFFF, 0u);
            EXPECT_NE(boxed.pixel(target.left() + 1, r.center().y()) & 0xFFFFFF, 0u);
        }
        m_manager.SetAspectMode(0);

        // Overlays: the left and bottom panel buttons are drawn.
        EXPECT_NE(frame.pixel(0, c.height / 2) & 0xFFFFFF, 0u);
        EXPECT_NE(frame.pixel(c.width / 2, c.height - 2) & 0xFFFFFF, 0u);
        m_manager.Release();
        m_manager.Destroy();
        // The count is set back to 64 before the next case opens the manager again.
        m_manager.SetMaxScreens(64);
    }
}

// Decode threads put pictures while the render thread ticks and the GUI thread changes the
// layout and the cells' options. Run under ThreadSanitizer to check the locking.
TEST_F(ManagerTest, PicturesFromManyThreadsWhileRenderingAndLayingOut)
{
    open(640, 480);
    m_manager.SetLayout(0, 0, 16);
    std::atomic<bool> stop{false};
    std::atomic<int> ticks{0};
    std::vector<std::thread> decoders;
    // Eight decoders each send pictures to random cells with varying brightness, deinterlace and
    // status; stop is only set after they are joined, so each one sends all 4000.
    for (int t = 0; t < 8; ++t) {
        decoders.emplace_back([&, t] {
            const auto data = solidPicture(176, 120, 20 * t, 100, 200);
            std::mt19937 random{unsigned(t)};
            int pictures = 0;
            while (!stop && pictures < 4000) {
                SCREENPICTURE p = pictureFor(int(random() % 64), data, 176, 120);
                p.brightness = t % 2 ? 55 : 50;
                p.deinterlace = t % 3 == 0;
                p.status = int(random());
                m_manager.PutPicture(&p);
                ++pictures;
                std::this_thread::yield();
            }
        });
    }
    // The renderer ticks until stop, overlapping the decoders for their whole run, and counts its
    // ticks for the final check.
    std::thread renderer([&] {
        while (!stop) {
            m_manager.Render();
            ++ticks;
            std::this_thread::yield();
        }
    });
    const int modes[] = {1, 4, 8, 9, 10, 13, 16, 25, 30, 32, 36, 49, 64};
    // Over 300 rounds the GUI thread cycles six kinds of call while stepping through the 13 modes,
    // and reads the focus picture every round; the sizes given to Resize run from 600 x 400 to 639
    // x 429.
    for (int round = 0; round < 300; ++round) {
        const int mode = modes[round % 13];
        switch (round % 6) {
        case 0:
            m_manager.SetScreenMode(mode);
            break;
        case 1:
            m_manager.NextPage(64);
            break;
        case 2:
            m_manager.HitTest(round * 7 % 640, round * 3 % 480);
            break;
        case 3:
            m_manager.SetDigitalZoom(true);
            m_manager.ZoomWheel(round % 640, round % 480, round % 2 ? 1 : -1);
            break;
        case 4:
            m_manager.ClearScreen(round % 64);
            break;
        case 5:
            m_manager.SetAspectMode(round % 4);
            m_manager.SetFontColor(round % 2 ? 2 : 1);
            m_window->setSize(600 + round % 40, 400 + round % 30);
            m_manager.Resize(600 + round % 40, 400 + round % 30);
            break;
        }
        int w, h, date, time;
        m_manager.GetFocusPicture(&w, &h, &date, &time);
        std::this_thread::yield();
    }
    for (auto& d : decoders)
        d.join();
    stop = true;
    renderer.join();
    // Only a tick count is asserted here; the run itself must finish without a crash or a hang.
    EXPECT_GT(ticks.load(), 0);
}

} // namespace
