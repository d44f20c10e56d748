// The main window's own title bar, offscreen: the caption buttons' hit rectangles, the hover
// repaints, the buttons' actions, maximise and restore, and the swallowed system keys.

#include "KelvoViewSupport.h"

#include "mainwindow/KelvoTitleBar.h"

#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

using mainwindowtest::runEventsFor;
using mainwindowtest::runEventsUntil;
using mainwindowtest::Window;

namespace {

// The border width of the bar's frame; the hit tests, margins and masks below all measure from it.
constexpr int b = CKelvoTitleBar::kBorder;

// titleButtonAt takes the point, the border and the right edge R, and gives 0 for minimise, 1 for
// maximise, 2 for close and -1 elsewhere. The cases show minimise spanning R - 59 to R - 43,
// maximise R - 42 to R - 26 and close R - 25 to R - 9, each from b to b + 16 with both edges
// included; so R - 60, R - 8, b - 1 and b + 17 all miss.
TEST(KelvoTitleBarHit, ButtonsIncludeAllFourEdges)
{
    const int R = 1000;
    const struct
    {
        int x;
        int y;
        int button;
    } cases[] = {
        {R - 59, b, 0},       {R - 43, b + 16, 0}, {R - 60, b, -1},     {R - 59, b - 1, -1},
        {R - 59, b + 17, -1}, {R - 42, b, 1},      {R - 26, b + 16, 1}, {R - 25, b, 2},
        {R - 9, b + 16, 2},   {R - 8, b, -1},      {R - 9, b + 17, -1}, {R - 9, b - 1, -1},
        {30, 12, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CKelvoTitleBar::titleButtonAt(QPoint(c.x, c.y), b, R), c.button)
            << "(R - " << R - c.x << ", " << c.y << ")";
}

// Bare Alt, F10 and Alt combinations without Ctrl are swallowed; anything carrying Ctrl passes,
// and so do the Ctrl key itself, Alt+Insert and keys without Alt.
TEST(KelvoTitleBarKeys, SystemKeysAreSwallowedButCtrlAndInsert)
{
    const struct
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool swallowed;
    } cases[] = {
        {Qt::Key_Alt, Qt::NoModifier, true},
        {Qt::Key_Alt, Qt::AltModifier, true},
        {Qt::Key_F10, Qt::NoModifier, true},
        {Qt::Key_F4, Qt::AltModifier, true},
        {Qt::Key_Space, Qt::AltModifier, true},
        {Qt::Key_X, Qt::AltModifier | Qt::ShiftModifier, true},
        {Qt::Key_Control, Qt::AltModifier, false},
        {Qt::Key_Insert, Qt::AltModifier, false},
        {Qt::Key_Insert, Qt::ControlModifier | Qt::AltModifier, false},
        {Qt::Key_X, Qt::ControlModifier | Qt::AltModifier, false},
        {Qt::Key_X, Qt::NoModifier, false},
        {Qt::Key_Escape, Qt::NoModifier, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CKelvoTitleBar::swallowsKey(c.key, c.modifiers), c.swallowed)
            << std::hex << c.key << " " << int(c.modifiers);
}

// The view tests' screen manager, counting how often its drawing surface is made again.
class CSurfaceManager : public viewtest::CViewScreenManager
{
public:
    CSurfaceManager(std::shared_ptr<walltest::WallManagerLog> log,
                    std::shared_ptr<std::atomic<int>> resizes)
        : viewtest::CViewScreenManager(std::move(log)), m_resizes(std::move(resizes))
    {
    }
    // Counts instead of making a surface, so a test can tell how often each frame asked for one.
    void ResizeSurface() override { ++*m_resizes; }

private:
    std::shared_ptr<std::atomic<int>> m_resizes;
};

class CSurfaceRenderThread : public CRenderThread
{
public:
    CSurfaceRenderThread(std::shared_ptr<walltest::WallManagerLog> log,
                         std::shared_ptr<std::atomic<int>> resizes)
        : m_log(std::move(log)), m_resizes(std::move(resizes))
    {
        setPeriod(std::chrono::milliseconds(5));
    }
    // Only drawing screen managers are replaced; other kinds go to the base unchanged. The caller
    // gets the counting manager, while the manager the base makes alongside it is deleted at once.
    bool createScreenManager(IScreenManager** manager, QWidget* parent, int kind) override
    {
        if (kind != KIND_DRAWING)
            return CRenderThread::createScreenManager(manager, parent, kind);
        *manager = new CSurfaceManager(m_log, m_resizes);
        IScreenManager* scratch = nullptr; // keeps the base's record of the kind in step
        CRenderThread::createScreenManager(&scratch, parent, kind);
        delete scratch;
        return true;
    }

private:
    std::shared_ptr<walltest::WallManagerLog> m_log;
    std::shared_ptr<std::atomic<int>> m_resizes;
};

class KelvoTitleBar : public ::testing::Test
{
protected:
    // The factory must be set before the Window is built so every frame gets a counting render
    // thread. The lambda holds its own copies of the shared pointers, not the fixture, so the
    // counter stays alive while any thread uses it.
    void SetUp() override
    {
        auto log = managerLog;
        auto resizes = surfaceResizes;
        Kelvo::renderThreadFactory = [log, resizes] {
            return std::make_unique<CSurfaceRenderThread>(log, resizes);
        };
        window = std::make_unique<Window>();
        ASSERT_TRUE(window->started());
        w()->resize(900, 700);
        w()->move(20, 30);
        w()->show();
        QApplication::setActiveWindow(w());
        // runEventsUntil gives false when the window never becomes active, and the set-up then
        // fails.
        ASSERT_TRUE(runEventsUntil([this] { return w()->isActiveWindow(); }));
        bar = w()->findChild<CKelvoTitleBar*>();
        ASSERT_NE(bar, nullptr);
    }
    void TearDown() override
    {
        // The window goes first, while the factory still exists; clearing the factory afterwards
        // keeps later tests on the program's own render thread.
        window.reset();
        Kelvo::renderThreadFactory = nullptr;
    }
    Kelvo* w() { return window->w.get(); }
    int R() { return w()->width() - b; }
    // Press and double-click events carry the left button as held; a move carries none. sendEvent
    // delivers at once, so the effect can be checked on the next line.
    void mouse(QEvent::Type type, const QPoint& pos)
    {
        QMouseEvent e(type, pos, bar->mapToGlobal(pos), Qt::LeftButton,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(bar, &e);
    }
    void moveTo(const QPoint& pos) { mouse(QEvent::MouseMove, pos); }

    zux2test::CTempHome home;
    std::shared_ptr<walltest::WallManagerLog> managerLog =
        std::make_shared<walltest::WallManagerLog>();
    std::shared_ptr<std::atomic<int>> surfaceResizes = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<Window> window;
    CKelvoTitleBar* bar = nullptr;
};

} // namespace

TEST_F(KelvoTitleBar, TheWindowIsFramelessWithTheBandAroundItsClientArea)
{
    EXPECT_TRUE(w()->windowFlags() & Qt::FramelessWindowHint);
    // The margins keep b on the left, right and bottom and the 31-pixel band on top.
    EXPECT_EQ(w()->contentsMargins(), QMargins(b, 31, b, b));
    EXPECT_EQ(bar->geometry(), w()->rect());
    // The bar covers the whole window, but its mask is only the band and the frame, so the client
    // area under it, from (b, 31) inwards, takes no hits.
    const QRegion ring = bar->mask();
    EXPECT_TRUE(ring.contains(QPoint(R() - 9, b + 16)));
    EXPECT_TRUE(ring.contains(QPoint(2, 300)));
    EXPECT_TRUE(ring.contains(QPoint(450, w()->height() - 1)));
    EXPECT_FALSE(ring.contains(QPoint(b, 31)));
    EXPECT_FALSE(ring.contains(QPoint(450, 300)));
    // The window's children keep to the client area.
    EXPECT_GE(w()->centralWidget()->geometry().top(), 31);
    EXPECT_GE(w()->centralWidget()->geometry().left(), b);
}

TEST_F(KelvoTitleBar, TheBandIsPaintedDarkWithItsTitleAndButtons)
{
    const QImage image = w()->grab().toImage();
    EXPECT_EQ(image.pixelColor(200, 4), QColor(28, 28, 28));
    EXPECT_EQ(image.pixelColor(2, 400), QColor(28, 28, 28));
    int light = 0; // pixels of the white title
    for (int x = 30; x < 200; ++x)
        for (int y = 8; y < 26; ++y)
            light += image.pixelColor(x, y).lightness() > 150;
    EXPECT_GT(light, 20);
    // The offsets are the left edges of minimise, maximise and close, matching the hit test; each
    // 16 by 16 box must hold at least one pixel that differs from the band.
    for (int offset : {59, 42, 25}) {
        bool drawn = false;
        for (int x = R() - offset; x < R() - offset + 16; ++x)
            for (int y = b; y < b + 16; ++y)
                drawn = drawn || image.pixelColor(x, y) != QColor(28, 28, 28);
        EXPECT_TRUE(drawn) << "button at R - " << offset;
    }
}

// Repaints are counted only when the hovered button index changes. Sweeping from R - 51 to R - 17
// enters maximise at R - 42 and close at R - 25, giving 1 + 2 = 3. The vertical sweep at R - 9
// stays inside close, and R - 8 leaves it for a fourth.
TEST_F(KelvoTitleBar, HoverRepaintsOnlyWhenTheButtonChanges)
{
    EXPECT_EQ(bar->hoveredTitleButton(), -1);
    moveTo(QPoint(200, 15)); // the band, no button
    EXPECT_EQ(bar->hoverRepaints(), 0);
    moveTo(QPoint(R() - 51, b + 8));
    EXPECT_EQ(bar->hoveredTitleButton(), 0) << "the first move onto minimise tints it";
    EXPECT_EQ(bar->hoverRepaints(), 1);
    // Read while minimise is hovered, then compared at the end to show the hover tint differs from
    // the band.
    const QColor tinted = bar->grab().toImage().pixelColor(R() - 59, b);
    for (int x = R() - 51; x <= R() - 17; ++x)
        moveTo(QPoint(x, b + 8));
    EXPECT_EQ(bar->hoveredTitleButton(), 2);
    EXPECT_EQ(bar->hoverRepaints(), 3) << "minimise to close: maximise, then close";
    for (int y = b; y <= b + 16; ++y)
        moveTo(QPoint(R() - 9, y));
    EXPECT_EQ(bar->hoverRepaints(), 3) << "within close nothing repaints";
    moveTo(QPoint(R() - 8, b));
    EXPECT_EQ(bar->hoveredTitleButton(), -1);
    EXPECT_EQ(bar->hoverRepaints(), 4);
    EXPECT_NE(tinted, QColor(28, 28, 28));
}

TEST_F(KelvoTitleBar, DoubleClickOnTheBandMaximisesAndRestores)
{
    const QRect normal = w()->geometry();
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    mouse(QEvent::MouseButtonDblClick, QPoint(300, 15));
    EXPECT_TRUE(bar->isWindowMaximized());
    // The maximised rectangle runs from the origin to the work area's bottom-right corner. With a
    // work area of (0, 40, 1280, 984) it would be (0, 0, 1280, 1024).
    EXPECT_EQ(w()->geometry(), QRect(0, 0, work.x() + work.width(), work.y() + work.height()));
    mouse(QEvent::MouseButtonDblClick, QPoint(300, 15));
    EXPECT_FALSE(bar->isWindowMaximized());
    EXPECT_EQ(w()->geometry(), normal);
}

// Only presses are sent, never releases, so each button must act on the press alone.
TEST_F(KelvoTitleBar, ButtonsActOnThePress)
{
    const QRect normal = w()->geometry();
    // Right of close: nothing.
    mouse(QEvent::MouseButtonPress, QPoint(R() - 8, b));
    runEventsFor(100);
    EXPECT_EQ(w()->geometry(), normal);
    EXPECT_TRUE(w()->isVisible());
    EXPECT_FALSE(w()->isMinimized());

    mouse(QEvent::MouseButtonPress, QPoint(R() - 42, b));
    ASSERT_TRUE(runEventsUntil([this] { return bar->isWindowMaximized(); }));
    mouse(QEvent::MouseButtonPress, QPoint(R() - 42, b));
    ASSERT_TRUE(runEventsUntil([this] { return !bar->isWindowMaximized(); }));
    EXPECT_EQ(w()->geometry(), normal);

    mouse(QEvent::MouseButtonPress, QPoint(R() - 59, b));
    EXPECT_TRUE(runEventsUntil([this] { return w()->isMinimized(); }));
    // Restored so that the close press below lands on a visible window.
    w()->showNormal();

    // Close: the window goes with its settings saved.
    g_Configuration.autoShutdownMinutes = 77;
    mouse(QEvent::MouseButtonPress, QPoint(R() - 9, b + 16));
    EXPECT_TRUE(runEventsUntil([this] { return !w()->isVisible(); }));
    QSettings saved(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
    EXPECT_EQ(saved.value("AUTOSHUTDOWNMIN").toInt(), 77);
}

TEST_F(KelvoTitleBar, AltCombinationsGoNowhereWhileCtrlAltInsertStillWorks)
{
    // The shortcut must never fire, because the bar swallows Alt combinations, while
    // Ctrl+Alt+Insert still reaches the frame and turns its statistics over.
    auto* altX = new QShortcut(QKeySequence("Alt+X"), w());
    int altFired = 0;
    QObject::connect(altX, &QShortcut::activated, [&] { ++altFired; });
    CDisplayFrame* live = KelvoProbe(*w()).frames().value(0);
    const bool before = live->isShowStatistics();
    QTest::keyClick(live, Qt::Key_X, Qt::AltModifier);
    QTest::keyClick(live, Qt::Key_Alt, Qt::NoModifier);
    EXPECT_EQ(altFired, 0);
    QTest::keyClick(live, Qt::Key_Insert, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_NE(live->isShowStatistics(), before);
}

TEST_F(KelvoTitleBar, BackInFrontEveryFrameMakesItsSurfaceAgain)
{
    const auto tell = [](Qt::ApplicationState state) {
        // A direct invocation emits the signal on this thread, so the resize count can be checked
        // as soon as it returns.
        QMetaObject::invokeMethod(qApp, "applicationStateChanged", Qt::DirectConnection,
                                  Q_ARG(Qt::ApplicationState, state));
    };
    const int frames = KelvoProbe(*w()).frames().size();
    ASSERT_EQ(frames, 2);
    const int before = *surfaceResizes;
    tell(Qt::ApplicationInactive);
    EXPECT_EQ(*surfaceResizes, before);
    tell(Qt::ApplicationActive);
    // Becoming active again makes each of the two frames call ResizeSurface once, so the count
    // rises by frames, that is by 2; going inactive leaves it unchanged.
    EXPECT_EQ(*surfaceResizes, before + frames);
}
