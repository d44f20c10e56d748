// The wall keeps one back buffer between ticks and redraws only cells that changed. These tests
// catch a stale cell: after partial ticks the window must show exactly what a tick that draws
// everything shows, and only the changed cells may be presented as changed.
#include "media/ImageRenderWindow.h"
#include "media/RenderWindow.h"
#include "media/ScreenManager.h"
#include "media/VRender_GDI_Core.h"
#include "RenderChecks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kPictureWidth = 176;
constexpr int kPictureHeight = 120;

// A picture whose pixels depend on its seed everywhere (no two seeds alike in any pixel).
std::vector<unsigned char> patternPicture(int seed)
{
    std::vector<unsigned char> data(size_t(kPictureWidth) * kPictureHeight * 4);
    for (int y = 0; y < kPictureHeight; ++y)
        for (int x = 0; x < kPictureWidth; ++x) {
            unsigned char* p = &data[(size_t(y) * kPictureWidth + x) * 4];
            p[0] = (unsigned char)(x * 3 + seed * 40);
            p[1] = (unsigned char)(y * 2 + seed * 70);
            p[2] = (unsigned char)((x ^ y) + seed * 90);
            p[3] = 255;
        }
    return data;
}

// A manager on the raster renderer with the program's images, ticked by hand.
class WallRedrawTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_manager.Init(64, &m_window, kWidth, kHeight, 0, false, 1));
        ASSERT_TRUE(m_manager.CreateScreens(kWidth, kHeight, "tahoma.ttf"));
        loadWallImages(m_manager);
        m_manager.ShowStatistics(true);
        m_manager.SetLayout(0, 0, 4);
        m_manager.StartRender();
        for (int i = 0; i < 4; ++i)
            put(i, i, 120000);
        tick();
        m_window.takeChanged();
    }
    void TearDown() override
    {
        m_manager.Release();
        m_manager.Destroy();
    }
    void put(int screen, int seed, int time, int status = 0x11, float bitrate = 2048000,
             const char* caption1 = "Gate")
    {
        m_pictures.push_back(patternPicture(seed));
        SCREENPICTURE p;
        p.screen = screen;
        p.data = m_pictures.back().data();
        p.width = kPictureWidth;
        p.height = kPictureHeight;
        p.decodedHeight = kPictureHeight;
        p.date = 20241215;
        p.time = time;
        p.caption1 = caption1;
        p.caption2 = "Lobby";
        p.status = status;
        p.fps = 25;
        p.bitrate = bitrate;
        m_manager.PutPicture(&p);
    }
    // Work ticks until nothing is pending, then one drawing tick; the frame shown.
    QImage tick()
    {
        while (m_manager.PendingWork() != 0)
            m_manager.Render();
        m_manager.Render();
        return m_window.frame();
    }
    // What a tick that draws everything shows for the same state: a resize to the same size
    // makes the back buffer anew.
    QImage drawnWhole()
    {
        m_manager.Resize(kWidth, kHeight);
        const QImage whole = tick();
        m_window.takeChanged();
        return whole;
    }
    QRect cellRect(int index)
    {
        int x, y, w, h;
        m_manager.GetScreenRect(index, &x, &y, &w, &h);
        return QRect(x, y, w, h);
    }

    CImageRenderWindow m_window{kWidth, kHeight};
    CScreenManager m_manager;
    std::vector<std::vector<unsigned char>> m_pictures;
};

// Pixels that differ between two frames, as their bounding rectangle (null when equal).
QRect differing(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return QRect(QPoint(0, 0), a.size().expandedTo(b.size()));
    QRect bounds;
    for (int y = 0; y < a.height(); ++y) {
        const auto* la = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* lb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if ((la[x] & 0xFFFFFF) != (lb[x] & 0xFFFFFF))
                bounds |= QRect(x, y, 1, 1);
    }
    return bounds;
}

TEST_F(WallRedrawTest, ACellWhosePictureChangesBesideAStillOneIsRedrawnAloneAndRight)
{
    const QImage before = m_window.frame();
    const QRect still = cellRect(1);
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE(round);
        put(0, 10 + round, 120000);
        const QImage shown = tick();
        // Only cell 0 was presented as changed, and its neighbour kept its pixels.
        EXPECT_EQ(m_window.takeChanged(), QRegion(cellRect(0)));
        EXPECT_EQ(differing(shown.copy(still), before.copy(still)), QRect());
        EXPECT_TRUE(differing(shown, before).intersects(cellRect(0)));
    }
    const QImage partial = m_window.frame();
    EXPECT_EQ(differing(partial, drawnWhole()), QRect());
}

// Work arriving before every tick (a window being resized) must not keep new
// pictures from the screen: each tick applies the work and draws.
TEST_F(WallRedrawTest, WorkBeforeEveryTickStillShowsNewPictures)
{
    const std::uint64_t drawn = m_manager.Cell(0)->DrawnPictures();
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        put(0, 20 + round, 120000);
        m_manager.Resize(kWidth, kHeight);
        ASSERT_NE(m_manager.PendingWork(), 0u);
        m_manager.Render(); // one tick only, with work pending
        const QImage shown = m_window.frame();
        EXPECT_EQ(differing(shown, drawnWhole()), QRect());
        EXPECT_EQ(m_manager.Cell(0)->DrawnPictures(), drawn + std::uint64_t(round));
    }
}

TEST_F(WallRedrawTest, ATickWithNothingNewPresentsNothing)
{
    const int presents = m_window.presents();
    tick();
    tick();
    EXPECT_EQ(m_window.presents(), presents);
    EXPECT_TRUE(m_window.takeChanged().isEmpty());
}

// Changes made after a few partial ticks: the frame then equals a whole redraw, and the region
// presented as changed covers every pixel that changed.
TEST_F(WallRedrawTest, EveryKindOfChangeShowsWhatAWholeRedrawShows)
{
    const struct
    {
        const char* name;
        std::function<void(WallRedrawTest&)> change;
    } cases[] = {
        {"new picture", [](WallRedrawTest& t) { t.put(2, 50, 120000); }},
        {"date text alone", [](WallRedrawTest& t) { t.put(1, 1, 120001); }},
        {"statistics alone", [](WallRedrawTest& t) { t.put(3, 3, 120000, 0x11, 4096000); }},
        {"status icons", [](WallRedrawTest& t) { t.put(2, 2, 120000, 0x11 | 0x4 | 0x1); }},
        {"status bits not drawn", [](WallRedrawTest& t) { t.put(2, 2, 120000, 0x11 | 0x8000); }},
        {"caption text", [](WallRedrawTest& t) { t.m_manager.SetScreenText(1, "Link lost"); }},
        {"camera name", [](WallRedrawTest& t) { t.put(2, 2, 120000, 0x11, 2048000, "Yard"); }},
        {"focus", [](WallRedrawTest& t) { t.m_manager.SetFocus(3); }},
        {"alarm frame", [](WallRedrawTest& t) { t.m_manager.SetAlarmFrame(2, true); }},
        {"record mark", [](WallRedrawTest& t) { t.m_manager.SetRecordMark(0, true); }},
        {"video loss", [](WallRedrawTest& t) { t.m_manager.SetVideoLoss(1, true); }},
        {"digital zoom", [](WallRedrawTest& t) { t.m_manager.SetDigitalZoom(true); }},
        {"PTZ cross-hair", [](WallRedrawTest& t) { t.m_manager.SetPTZMode(3, true); }},
        {"aspect", [](WallRedrawTest& t) { t.m_manager.SetAspectMode(2); }},
        {"text colour", [](WallRedrawTest& t) { t.m_manager.SetFontColor(2); }},
        {"on-screen flags", [](WallRedrawTest& t) { t.m_manager.SetOSDFlags(0x1 | 0x10); }},
        {"statistics off", [](WallRedrawTest& t) { t.m_manager.ShowStatistics(false); }},
        {"layout", [](WallRedrawTest& t) { t.m_manager.SetLayout(0, 0, 9); }},
        {"next page", [](WallRedrawTest& t) { t.m_manager.NextPage(16); }},
        {"cleared cell", [](WallRedrawTest& t) { t.m_manager.ClearScreen(1); }},
        {"fewer cells allowed", [](WallRedrawTest& t) { t.m_manager.SetMaxScreens(2); }},
        {"bottom button hidden", [](WallRedrawTest& t) { t.m_manager.ShowBottomButton(false); }},
        {"cancel button shown", [](WallRedrawTest& t) { t.m_manager.ShowFullScreenCancel(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A few partial ticks first, with pictures coming into some cells.
        for (int round = 0; round < 3; ++round) {
            put(round % 2, 20 + round, 120000);
            tick();
        }
        m_window.takeChanged();
        const QImage before = m_window.frame();
        c.change(*this);
        // The next picture of a cell shows a change of its texts or icons.
        tick();
        const QImage partial = m_window.frame();
        const QRegion presented = m_window.takeChanged();
        const QRect changed = differing(partial, before);
        if (!changed.isNull()) {
            EXPECT_TRUE(presented.boundingRect().contains(changed))
                << "changed pixels outside the presented region";
        }
        EXPECT_EQ(differing(partial, drawnWhole()), QRect()) << "stale pixels";
        // Back to the start for the next case.
        m_manager.SetMaxScreens(64);
        m_manager.SetLayout(0, 0, 4);
        m_manager.SetFocus(0);
        m_manager.SetDigitalZoom(false);
        m_manager.SetPTZMode(-1, false);
        m_manager.SetAspectMode(0);
        m_manager.SetFontColor(1);
        m_manager.SetOSDFlags(0xFFFFFF);
        m_manager.ShowStatistics(true);
        m_manager.ShowBottomButton(true);
        m_manager.ShowFullScreenCancel(false);
        for (int i = 0; i < 4; ++i) {
            m_manager.SetScreenText(i, "");
            m_manager.SetAlarmFrame(i, false);
            m_manager.SetRecordMark(i, false);
            m_manager.SetVideoLoss(i, false);
            put(i, i, 120000);
        }
        tick();
        m_window.takeChanged();
    }
}

// New pictures under whatever lies over them (cross-hairs, the zoom overview, a centred text, a
// stretched or fitted picture): only the pictures are drawn again, and the result is the same
// as drawing everything.
TEST_F(WallRedrawTest, NewPicturesUnderOverlaysShowWhatAWholeRedrawShows)
{
    m_manager.SetFocus(0);
    m_manager.SetDigitalZoom(true);
    m_manager.SetPTZMode(1, true);
    m_manager.SetScreenText(2, "Recording paused by the operator for this camera");
    m_manager.SetAlarmFrame(3, true);
    for (const int aspect : {0, 2}) {
        SCOPED_TRACE(aspect);
        m_manager.SetAspectMode(aspect);
        tick();
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            for (int i = 0; i < 4; ++i)
                put(i, 60 + round * 4 + i, 120000);
            const QImage partial = tick();
            EXPECT_EQ(m_window.takeChanged().boundingRect(), QRect(0, 0, kWidth, kHeight));
            EXPECT_EQ(differing(partial, drawnWhole()), QRect()) << "stale pixels";
        }
    }
}

// A cell whose date or statistics changed is drawn light too: only what lay under the old and
// the new text is painted again, so a text that became narrower or stopped fitting must leave
// nothing behind, in a stretched picture and beside a fitted one (black margins).
TEST_F(WallRedrawTest, ChangedDatesAndStatisticsShowWhatAWholeRedrawShows)
{
    const struct
    {
        const char* name;
        std::function<void(WallRedrawTest&)> change;
    } cases[] = {
        {"date", [](WallRedrawTest& t) { t.put(1, 1, 120002); }},
        {"statistics wider", [](WallRedrawTest& t) { t.put(3, 3, 120000, 0x11, 409600000); }},
        {"statistics narrower",
         [](WallRedrawTest& t) {
             t.put(3, 3, 120000, 0x11, 409600000);
             t.tick();
             t.put(3, 4, 120000, 0x11, 1024);
         }},
        {"statistics too wide to show",
         [](WallRedrawTest& t) { t.put(2, 2, 120000, 0x11, 4.0e15f); }},
        {"statistics shown again",
         [](WallRedrawTest& t) {
             t.put(2, 2, 120000, 0x11, 4.0e15f);
             t.tick();
             t.put(2, 5, 120000, 0x11, 2048000);
         }},
        {"date and statistics in every cell",
         [](WallRedrawTest& t) {
             for (int i = 0; i < 4; ++i)
                 t.put(i, 7 + i, 235959, 0x11, 1024.0f * float(1 + 999 * i));
         }},
    };
    for (const int aspect : {0, 2}) {
        m_manager.SetAspectMode(aspect);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (aspect ? ", fitted" : ", stretched"));
            for (int i = 0; i < 4; ++i)
                put(i, i, 120000);
            tick();
            m_window.takeChanged();
            const QImage before = m_window.frame();
            c.change(*this);
            const QImage partial = tick();
            const QRegion presented = m_window.takeChanged();
            const QRect changed = differing(partial, before);
            EXPECT_FALSE(changed.isNull());
            EXPECT_TRUE(presented.boundingRect().contains(changed))
                << "changed pixels outside the presented region";
            EXPECT_EQ(differing(partial, drawnWhole()), QRect()) << "stale pixels";
        }
    }
}

// Texts are told apart by counting their changes: each kind of change must show the new text,
// also when the next tick draws the whole cell.
TEST_F(WallRedrawTest, ChangedTextsAreShownAfterPartialTicks)
{
    put(2, 2, 120000, 0x11, 2048000, "Yard");
    tick();
    EXPECT_EQ(m_manager.Cell(2)->CaptionText(), "[03] Yard - Lobby");
    const QImage renamed = m_window.frame();
    m_manager.SetRecordMark(2, true);
    tick();
    EXPECT_EQ(m_manager.Cell(2)->CaptionText(), "[03] Yard - Lobby [R]");
    m_manager.SetRecordMark(2, false);
    put(2, 2, 120000, 0x11, 2048000, "Yard");
    tick();
    EXPECT_EQ(differing(m_window.frame(), renamed), QRect());
    m_manager.ClearScreen(2);
    tick();
    EXPECT_EQ(m_manager.Cell(2)->CaptionText(), "[03]");
    EXPECT_EQ(m_manager.Cell(2)->DateText(), "");
    put(2, 3, 130000, 0x11, 2048000, "Yard");
    tick();
    EXPECT_EQ(m_manager.Cell(2)->CaptionText(), "[03] Yard - Lobby");
    EXPECT_EQ(m_manager.Cell(2)->DateText(), "12/15/2024 13:00:00");
    EXPECT_EQ(differing(m_window.frame(), drawnWhole()), QRect());
}

// A text wider than its cell, drawn again over each new picture, is cut at the cell's edge as
// in a whole redraw: its neighbours keep their pixels.
TEST_F(WallRedrawTest, ATextWiderThanItsCellStaysInsideItOverNewPictures)
{
    m_manager.SetScreenText(0, "Recording paused by the operator for this camera until the "
                               "maintenance of the gate is finished");
    tick();
    m_window.takeChanged();
    const QImage before = m_window.frame();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        put(0, 80 + round, 120000);
        const QImage partial = tick();
        EXPECT_EQ(m_window.takeChanged(), QRegion(cellRect(0)));
        EXPECT_TRUE(cellRect(0).contains(differing(partial, before)));
        EXPECT_EQ(differing(partial, drawnWhole()), QRect()) << "stale pixels";
    }
}

TEST_F(WallRedrawTest, AResizeAfterPartialTicksDrawsTheWholeNewBuffer)
{
    for (int round = 0; round < 3; ++round) {
        put(0, 30 + round, 120000);
        tick();
    }
    m_window.setSize(480, 270);
    m_manager.Resize(480, 270);
    const QImage shown = tick();
    ASSERT_EQ(shown.size(), QSize(480, 270));
    EXPECT_EQ(m_window.takeChanged(), QRegion(0, 0, 480, 270));
    // Every cell at its new place: cell 3 is the bottom right quarter.
    EXPECT_EQ(cellRect(3), QRect(240, 135, 240, 135));
    put(3, 40, 120000);
    const QImage partial = tick();
    m_manager.Resize(480, 270);
    EXPECT_EQ(differing(partial, tick()), QRect());
}

// The renderer draws into the buffer the window holds: ticks neither copy nor replace it.
TEST_F(WallRedrawTest, TicksDrawIntoTheSharedBufferWithoutCopyingIt)
{
    class CBufferWindow : public CImageRenderWindow
    {
    public:
        CBufferWindow() : CImageRenderWindow(kWidth, kHeight) {}
        void presentFrame(const std::shared_ptr<CFrameBuffer>& frame,
                          const QRegion& changed) override
        {
            {
                std::lock_guard<std::mutex> guard(frame->lock);
                buffers.push_back(frame.get());
                pixels.push_back(frame->image.constBits());
            }
            CImageRenderWindow::presentFrame(frame, changed);
        }
        std::vector<const CFrameBuffer*> buffers;
        std::vector<const uchar*> pixels;
    };
    CBufferWindow window;
    CScreenManager manager;
    ASSERT_TRUE(manager.Init(64, &window, kWidth, kHeight, 0, false, 1));
    ASSERT_TRUE(manager.CreateScreens(kWidth, kHeight, "tahoma.ttf"));
    manager.SetLayout(0, 0, 4);
    manager.StartRender();
    for (int round = 0; round < 5; ++round) {
        const std::vector<unsigned char> picture = patternPicture(round);
        SCREENPICTURE p;
        p.screen = round % 4;
        p.data = picture.data();
        p.width = kPictureWidth;
        p.height = kPictureHeight;
        p.decodedHeight = kPictureHeight;
        manager.PutPicture(&p);
        while (manager.PendingWork() != 0)
            manager.Render();
        manager.Render();
        // The window looks at the buffer between ticks, as a paint would.
        EXPECT_FALSE(window.frame().isNull());
    }
    ASSERT_EQ(window.buffers.size(), 5u);
    for (size_t i = 1; i < window.buffers.size(); ++i) {
        EXPECT_EQ(window.buffers[i], window.buffers[0]);
        EXPECT_EQ(window.pixels[i], window.pixels[0]) << "the image was detached at tick " << i;
    }
    manager.Release();
    manager.Destroy();
}

// The program's window: a present repaints the changed region, and an expose repaints from the
// buffer as it is now.
TEST(WallRedrawWindowTest, TheWindowPaintsTheChangedAndExposedRegionsFromTheBuffer)
{
    class CPaintedWindow : public CRenderWindow
    {
    public:
        QRegion painted;

    protected:
        void paintEvent(QPaintEvent* event) override
        {
            painted += event->region();
            CRenderWindow::paintEvent(event);
        }
    };
    CPaintedWindow window;
    window.resize(320, 200);
    window.show();
    VRender_GDI_Core render;
    render.init(&window);
    ASSERT_TRUE(render.createSurface());
    render.clear(320, 200);
    render.present();
    for (int i = 0; i < 20 && window.painted.isEmpty(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    window.painted = QRegion();

    // A green square drawn and presented as the only change.
    render.lockBackBuffer();
    render.setClipRect(nullptr);
    const std::vector<unsigned char> green = solidPicture(40, 30, 0, 255, 0);
    const unsigned char* pixels = green.data();
    render.drawFrame(nullptr, 0, 0, 40, 30, 40, 30, &pixels, 100, 50, 40, 30, 0);
    render.presentRegion(QRegion(100, 50, 40, 30));
    for (int i = 0; i < 20 && window.painted.isEmpty(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(window.painted.boundingRect(), QRect(100, 50, 40, 30))
        << "only the changed region is repainted";

    // An expose of the whole window paints the buffer as it is now.
    const QImage exposed = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(exposed.size(), QSize(320, 200));
    EXPECT_EQ(colouredBounds(exposed, qRgb(0, 255, 0)), QRect(100, 50, 40, 30));
    EXPECT_EQ(differing(exposed, window.lastFrame()), QRect());
}

} // namespace
