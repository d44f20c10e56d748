// The widget screen manager: label geometry per layout, paging, hidden labels, native windows,
// panel buttons toggled at once and their translucent pixmaps, focus by hit test.
#include "media/ScreenManagerWidget.h"

#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ScreenManagerWidgetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_manager.Init(64, nullptr, 1000, 700, 0, false, 1));
        ASSERT_TRUE(m_manager.CreateScreens(1000, 700, "tahoma.ttf"));
        m_manager.Resize(1000, 700);
    }
    QRect geometry(int index) { return m_manager.CellLabel(index)->geometry(); }
    bool shown(int index) { return m_manager.CellLabel(index)->isVisibleTo(&m_manager); }
    std::vector<int> shownCells()
    {
        std::vector<int> out;
        for (int i = 0; i < 64; ++i)
            if (shown(i))
                out.push_back(i);
        return out;
    }

    CScreenManagerWidget m_manager;
};

TEST_F(ScreenManagerWidgetTest, LabelsFollowTheLayout)
{
    struct
    {
        int first, mode;
        int index;
        QRect rect;
    } cases[] = {
        {0, 4, 0, QRect(1, 1, 498, 348)},        {0, 4, 1, QRect(501, 1, 498, 348)},
        {0, 4, 3, QRect(501, 351, 498, 348)},    {0, 1, 0, QRect(1, 1, 998, 698)},
        {16, 16, 21, QRect(251, 176, 248, 173)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " cell " << c.index);
        m_manager.SetLayout(c.first, c.first, c.mode);
        EXPECT_EQ(geometry(c.index), c.rect);
        EXPECT_EQ(shownCells().size(), size_t(c.mode));
        int x, y, w, h;
        m_manager.GetScreenRect(c.index, &x, &y, &w, &h);
        EXPECT_EQ(QRect(x, y, w, h), c.rect);
    }
    // Mode 32 shows all 32 cells and leaves the bottom-right grid position empty.
    m_manager.SetLayout(0, 0, 32);
    EXPECT_EQ(shownCells().size(), 32u);
    for (int i = 0; i < 64; ++i)
        EXPECT_FALSE(shown(i) && geometry(i).contains(1000 * 11 / 12, 700 * 11 / 12)) << i;
    // A layout running past cell 63 is refused and the old one stays.
    EXPECT_EQ(m_manager.LayoutScreens(60, 60, 9), -1);
    EXPECT_EQ(shownCells().size(), 32u);
    int x = 7, y = 7, w = 7, h = 7;
    m_manager.GetScreenRect(64, &x, &y, &w, &h);
    EXPECT_EQ(QRect(x, y, w, h), QRect(0, 0, 0, 0));
}

TEST_F(ScreenManagerWidgetTest, PagingAndModeChanges)
{
    m_manager.SetLayout(0, 0, 9);
    std::vector<int> firsts;
    for (int i = 0; i < 9; ++i) {
        m_manager.NextPage(64);
        firsts.push_back(m_manager.GetFirstScreen());
    }
    EXPECT_EQ(firsts, (std::vector<int>{9, 18, 27, 36, 45, 54, 55, 0, 9}));
    m_manager.SetLayout(0, 0, 9);
    m_manager.PreviousPage(64);
    EXPECT_EQ(m_manager.GetFirstScreen(), 55);
    EXPECT_TRUE(shown(63));

    m_manager.SetLayout(58, 0, 4);
    m_manager.SetScreenMode(9);
    EXPECT_EQ(m_manager.GetFirstScreen(), 54);
    EXPECT_EQ(m_manager.GetFocus(), 58);
    EXPECT_EQ(shownCells(), (std::vector<int>{54, 55, 56, 57, 58, 59, 60, 61, 62}));
    // Focus on 63: the page would run past the end and the screen keeps its layout.
    m_manager.SetLayout(63, 60, 4);
    m_manager.SetScreenMode(9);
    EXPECT_EQ(shownCells(), (std::vector<int>{60, 61, 62, 63}));
}

TEST_F(ScreenManagerWidgetTest, MaxScreensHidesTheRestAndWindowsStay)
{
    m_manager.SetLayout(0, 0, 64);
    m_manager.SetMaxScreens(16);
    EXPECT_EQ(m_manager.GetMaxScreens(), 16);
    for (int i = 16; i < 64; ++i) {
        EXPECT_FALSE(shown(i)) << i;
        EXPECT_EQ(geometry(i).size(), QSize(0, 0)) << i;
    }
    EXPECT_TRUE(shown(15));
    // A hidden label still has its native window for the vendor library.
    const int window = m_manager.GetScreenWindow(40);
    EXPECT_NE(window, 0);
    EXPECT_EQ(window, static_cast<int>(m_manager.CellLabel(40)->winId()));
    EXPECT_NE(m_manager.GetScreenWindow(0), window);
    EXPECT_EQ(m_manager.GetScreenWindow(64), 0);
    EXPECT_FALSE(m_manager.Init(65, nullptr, 0, 0, 0, false, 1));
    // The video wall finds the interface part of the widget by name.
    EXPECT_EQ(m_manager.qt_metacast("IScreenManager"),
              static_cast<void*>(static_cast<IScreenManager*>(&m_manager)));
}

TEST_F(ScreenManagerWidgetTest, ButtonsToggleAtOnceAndCellsTakeFocus)
{
    QTemporaryDir dir;
    QImage red(40, 20, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0, 255));
    const QString path = dir.path() + "/button.png";
    ASSERT_TRUE(red.save(path));
    const QByteArray p = path.toUtf8();
    m_manager.SetLeftButtonImages(p.constData(), p.constData());
    m_manager.SetBottomButtonImages(p.constData(), p.constData());
    m_manager.SetFullScreenCancelImage(p.constData());
    m_manager.Resize(1000, 700);
    m_manager.SetLayout(0, 0, 4);

    // The pixmap keeps the colour and takes alpha 150.
    const QImage shownButton = m_manager.LeftDownLabel()->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_EQ(shownButton.size(), QSize(40, 20));
    EXPECT_NEAR(qAlpha(shownButton.pixel(5, 5)), 150, 1);
    EXPECT_EQ(m_manager.LeftDownLabel()->pos(), QPoint(0, 340));
    EXPECT_EQ(m_manager.BottomDownLabel()->pos(), QPoint(480, 680));

    struct
    {
        int x, y;
        int result;
        int left, bottom; // button states after the hit
        int focus;
    } hits[] = {
        {10, 350, 2, 0, 1, 0},  // left button: toggled at once
        {10, 350, 2, 1, 1, 0},  // and back
        {500, 690, 3, 1, 0, 0}, // bottom button
        {700, 100, 1, 1, 0, 1}, // cell 1 takes the focus
        {499, 500, 1, 1, 0, 1}, // between cells: focus unchanged
        {300, 500, 1, 1, 0, 2}, // cell 2
    };
    for (const auto& h : hits) {
        SCOPED_TRACE(testing::Message() << h.x << "," << h.y);
        EXPECT_EQ(m_manager.HitTest(h.x, h.y), h.result);
        EXPECT_EQ(m_manager.LeftButtonState(), h.left);
        EXPECT_EQ(m_manager.BottomButtonState(), h.bottom);
        EXPECT_EQ(m_manager.LeftDownLabel()->isVisibleTo(&m_manager), h.left == 1);
        EXPECT_EQ(m_manager.LeftUpLabel()->isVisibleTo(&m_manager), h.left == 0);
        EXPECT_EQ(m_manager.BottomDownLabel()->isVisibleTo(&m_manager), h.bottom == 1);
        EXPECT_EQ(m_manager.GetFocus(), h.focus);
        EXPECT_EQ(m_manager.AppliedFocus(), h.focus);
    }

    m_manager.ShowFullScreenCancel(true);
    EXPECT_TRUE(m_manager.CancelLabel()->isVisibleTo(&m_manager));
    EXPECT_EQ(m_manager.HitTest(990, 695), 4);
    EXPECT_FALSE(m_manager.IsFullScreenCancelShown());

    // Hidden buttons of a frame without them are not hit.
    m_manager.ShowLeftButton(false);
    EXPECT_EQ(m_manager.HitTest(10, 350), 1);
    EXPECT_EQ(m_manager.LeftButtonState(), 1);
}

TEST_F(ScreenManagerWidgetTest, ShowingReplacesRendering)
{
    EXPECT_FALSE(m_manager.IsRendering());
    m_manager.StartRender();
    EXPECT_TRUE(m_manager.IsRendering());
    m_manager.StopRender();
    EXPECT_FALSE(m_manager.IsRendering());
    int w = 5, h = 5, d = 5, t = 5;
    EXPECT_EQ(m_manager.GetFocusPicture(&w, &h, &d, &t), nullptr);
    EXPECT_EQ(w + h + d + t, 0);
    // An image that cannot be loaded gives an empty label.
    m_manager.SetFullScreenCancelImage("/nonexistent.png");
    EXPECT_TRUE(m_manager.CancelLabel()->pixmap(Qt::ReturnByValue).isNull());
}

} // namespace
