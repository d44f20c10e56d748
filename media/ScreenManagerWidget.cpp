/*
 * Lays out one black child label per cell in the rectangles CScreenManager::LayoutRect gives, each
 * inset by a pixel, and paints only the background and the frames around them. The paging calls
 * (SetLayout, SetScreenMode, PreviousPage, NextPage) update m_first, m_focus and m_mode and then
 * call LayoutScreens, which records the applied first, focus and mode; Resize and the focus
 * repaints work from those applied values. Each panel button is an up label and a down label
 * stacked at one spot, and placeButtons shows one of them by state. No label exists until
 * CreateScreens runs.
 */
#include "media/ScreenManagerWidget.h"

#include "media/ScreenManager.h"

#include <QImage>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>

#include <algorithm>

namespace {

constexpr int kButtonAlpha = 150; // translucency of the panel buttons

} // namespace

CScreenManagerWidget::CScreenManagerWidget(QWidget* parent) : QWidget(parent)
{
    // paintEvent fills the whole rectangle black, so Qt need not clear the background before each
    // paint.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NativeWindow);
}

// The labels are children and go with the widget.
CScreenManagerWidget::~CScreenManagerWidget() = default;

bool CScreenManagerWidget::Init(int maxScreens, IRenderWindow* window, int, int, int plainMode,
                                bool, int bottomButtonState)
{
    // Only a count at or below the current m_maxScreens is accepted, so Init can lower the cell
    // count but never raise it. The width, height and direct2D arguments are ignored.
    if (maxScreens > m_maxScreens)
        return false;
    m_maxScreens = maxScreens;
    m_window = window;
    m_plainMode = plainMode;
    // Any other value keeps the previous state, which starts at 1 (the down label shown).
    if (bottomButtonState == 0 || bottomButtonState == 1)
        m_bottomButtonState = static_cast<unsigned char>(bottomButtonState);
    return true;
}

bool CScreenManagerWidget::CreateScreens(int width, int height, const char*)
{
    // Labels are created once and reused on later calls. Each is parked hidden at the origin until
    // LayoutScreens gives it a place.
    for (int i = 0; i < m_maxScreens; ++i) {
        if (!m_cellLabels[i]) {
            m_cellLabels[i] = new QLabel(this);
            m_cellLabels[i]->setStyleSheet("background-color: rgb(0,0,0);");
        }
        m_cellLabels[i]->move(0, 0);
        m_cellLabels[i]->hide();
        m_cellLabels[i]->resize(width, height);
    }
    QLabel** buttons[] = {&m_leftUpLabel, &m_leftDownLabel, &m_bottomUpLabel, &m_bottomDownLabel,
                          &m_cancelLabel};
    // placeButtons checks only m_leftUpLabel, so it relies on all five button labels being created
    // together here.
    for (QLabel** button : buttons) {
        if (!*button)
            *button = new QLabel(this);
    }
    // Buttons are placed before the repaint because their positions depend on the widget's current
    // size.
    placeButtons();
    repaint();
    return true;
}

int CScreenManagerWidget::LayoutScreens(int first, int focus, int mode)
{
    // The size is read here on every layout, so Resize only needs to resize the widget and lay out
    // again.
    m_width = width();
    m_height = height();
    // A refused layout returns before anything changes, so the applied values and the labels keep
    // the previous layout.
    if (first + mode > ScreenLimits::kMaxScreenCells)
        return -1;
    m_appliedFirst = first;
    m_appliedFocus = focus;
    // Every label is hidden and shrunk first, so a cell that was visible in the previous page does
    // not stay on screen.
    for (int i = 0; i < m_maxScreens; ++i) {
        if (QLabel* label = m_cellLabels[i]) {
            label->hide();
            label->move(0, 0);
            label->resize(0, 0);
        }
    }
    for (int k = 0; k < mode; ++k) {
        const QRect r = CScreenManager::LayoutRect(mode, k, m_width, m_height);
        QLabel* label = first + k < m_maxScreens ? m_cellLabels[first + k] : nullptr;
        // A position the mode does not have gives an empty rectangle. A cell at or beyond
        // m_maxScreens has no label. Both are skipped and leave a black gap.
        if (r.isEmpty() || !label)
            continue;
        // The 1-pixel inset leaves room for the frame paintEvent draws outside each label: a
        // rectangle at 0,0 of 320x240 puts the label at 1,1 with size 318x238.
        label->move(r.x() + 1, r.y() + 1);
        label->resize(r.width() - 2, r.height() - 2);
        label->show();
    }
    m_appliedMode = mode;
    repaint();
    return 0;
}

void CScreenManagerWidget::SetLayout(int focus, int first, int mode)
{
    m_first = first;
    m_focus = focus;
    m_mode = mode;
    LayoutScreens(m_first, m_focus, m_mode);
}

void CScreenManagerWidget::SetScreenMode(int newMode)
{
    // Choosing the mode already in use pages forward first, so the page is then derived from the
    // focus NextPage may have moved.
    if (newMode == m_mode)
        NextPage(m_maxScreens);
    // The page is aligned to a multiple of the mode and contains the focus: focus 5 in mode 4
    // gives first 4. Mode 0 gives first 0.
    int first = newMode > 0 ? newMode * (m_focus / newMode) : 0;
    if (first >= m_maxScreens)
        first = 0;
    m_first = first;
    if (m_focus < first || m_focus >= first + newMode)
        m_focus = first;
    m_mode = newMode;
    LayoutScreens(m_first, m_focus, m_mode);
}

void CScreenManagerWidget::PreviousPage(int total)
{
    // -1 means all cells. When everything fits on one page there is nothing to move to.
    const int n = total == -1 ? m_maxScreens : total;
    if (n == m_mode)
        return;
    // From the first page this wraps to the last one. Otherwise it steps back one page and is
    // clamped at 0: n 16 and mode 4 take first 0 to 12, and first 6 to 2.
    int first = m_first == 0 ? n - m_mode : m_first - m_mode;
    first = std::max(0, first);
    m_first = first;
    if (m_focus < first || m_focus >= first + m_mode)
        m_focus = first;
    LayoutScreens(m_first, m_focus, m_mode);
}

void CScreenManagerWidget::NextPage(int total)
{
    const int n = total == -1 ? m_maxScreens : total;
    if (n == m_mode)
        return;
    int first = m_first;
    // A page that ends exactly at n wraps to 0. Otherwise it steps forward, and a page that would
    // run past n is pulled back to end at n. For n 10 and mode 4, first goes 0, then 4, then 6 (8
    // is pulled back), then 0.
    if (first + m_mode == n) {
        first = 0;
    } else {
        first += m_mode;
        if (first + m_mode >= n)
            first = n - m_mode;
    }
    // When mode exceeds n, n - mode is negative, so this clamps it to 0.
    first = std::max(0, first);
    m_first = first;
    if (m_focus < first || m_focus >= first + m_mode)
        m_focus = first;
    LayoutScreens(m_first, m_focus, m_mode);
}

void CScreenManagerWidget::SetFocus(int index)
{
    const int old = m_appliedFocus;
    m_focus = index;
    m_appliedFocus = index;
    // Only the old and the new focus rings are repainted, not the whole widget. An index without a
    // label adds nothing to the region.
    repaintFocusRings(old, index);
}

void CScreenManagerWidget::repaintFocusRings(int oldFocus, int newFocus)
{
    QRegion region;
    for (int index : {oldFocus, newFocus}) {
        QLabel* label = CellLabel(index);
        if (!label)
            continue;
        const QRect inner = label->geometry();
        // Growing the label's rectangle by one pixel and subtracting the rectangle leaves just the
        // 1-pixel ring where paintEvent draws the frame.
        region += QRegion(inner.adjusted(-1, -1, 1, 1)) - QRegion(inner);
    }
    if (!region.isEmpty())
        repaint(region);
}

int CScreenManagerWidget::HitTest(int x, int y)
{
    const int W = width();
    const int H = height();
    // Buttons are tested before cells, in the order left, bottom, cancel, and the first hit wins.
    // The hit area uses the up label's size because both labels of a pair share one spot. The <=
    // comparisons make it one pixel wider and taller than the label.
    if (m_showLeftButton && m_leftUpLabel) {
        const int lw = m_leftUpLabel->width();
        const int lh = m_leftUpLabel->height();
        const int top = (H - lh) / 2;
        if (x >= 0 && x <= lw && y >= top && y <= top + lh) {
            m_leftButtonState = m_leftButtonState ? 0 : 1;
            repaint();
            // After the state is toggled, placeButtons swaps which label of the pair is visible.
            placeButtons();
            return 2;
        }
    }
    if (m_showBottomButton && m_bottomUpLabel) {
        const int bw = m_bottomUpLabel->width();
        const int bh = m_bottomUpLabel->height();
        const int left = (W - bw) / 2;
        if (y >= H - bh && y <= H && x >= left && x <= left + bw) {
            m_bottomButtonState = m_bottomButtonState ? 0 : 1;
            repaint();
            placeButtons();
            return 3;
        }
    }
    if (m_fullScreenCancelShown && m_cancelLabel) {
        const int cw = m_cancelLabel->width();
        const int ch = m_cancelLabel->height();
        if (x >= W - cw && x <= W && y >= H - ch && y <= H) {
            m_fullScreenCancelShown = false;
            return 4;
        }
    }
    // The labels do not cover their 1-pixel frames, so a click on a frame or a gap changes no
    // focus. The rings are still repainted and 1 is still returned.
    for (int i = 0; i < m_maxScreens; ++i) {
        QLabel* label = m_cellLabels[i];
        if (label && label->isVisibleTo(this) && label->geometry().contains(x, y)) {
            m_focus = i;
            break;
        }
    }
    const int old = m_appliedFocus;
    m_appliedFocus = m_focus;
    repaintFocusRings(old, m_focus);
    return 1;
}

void CScreenManagerWidget::Resize(int width, int height)
{
    move(0, 0);
    resize(width, height);
    // The layout is redone from the applied values rather than m_first, m_focus and m_mode.
    LayoutScreens(m_appliedFirst, m_appliedFocus, m_appliedMode);
    repaint();
    // The buttons are anchored to the widget's edges, so they move after every resize.
    placeButtons();
}

void CScreenManagerWidget::SetLeftButtonImages(const char* up, const char* down)
{
    setTranslucentPixmap(m_leftUpLabel, up);
    setTranslucentPixmap(m_leftDownLabel, down);
}

void CScreenManagerWidget::SetBottomButtonImages(const char* up, const char* down)
{
    setTranslucentPixmap(m_bottomUpLabel, up);
    setTranslucentPixmap(m_bottomDownLabel, down);
}

void CScreenManagerWidget::SetFullScreenCancelImage(const char* path)
{
    setTranslucentPixmap(m_cancelLabel, path);
}

void CScreenManagerWidget::ShowFullScreenCancel(bool show)
{
    m_fullScreenCancelShown = show;
    placeButtons();
}

const unsigned char* CScreenManagerWidget::GetFocusPicture(int* width, int* height, int* date,
                                                           int* time)
{
    // The vendor library keeps the pictures, so there is none to hand out: every output given is
    // zeroed and null is returned.
    for (int* out : {width, height, date, time}) {
        if (out)
            *out = 0;
    }
    return nullptr;
}

void CScreenManagerWidget::SetMaxScreens(int count)
{
    // Labels at and above the new count are hidden, but no relayout happens and no missing label
    // below it is created. LayoutScreens skips cells that have no label.
    m_maxScreens = std::clamp(count, 0, static_cast<int>(ScreenLimits::kMaxScreenCells));
    for (int i = m_maxScreens; i < ScreenLimits::kMaxScreenCells; ++i) {
        if (QLabel* label = m_cellLabels[i]) {
            label->move(0, 0);
            label->resize(0, 0);
            label->hide();
        }
    }
}

void CScreenManagerWidget::GetScreenRect(int index, int* x, int* y, int* width, int* height)
{
    QRect r;
    if (QLabel* label = CellLabel(index))
        r = label->geometry();
    // An index with no label reports 0,0 and a size of 0 by 0, the same as a label that the last
    // layout hid.
    if (x)
        *x = r.x();
    if (y)
        *y = r.y();
    if (width)
        *width = r.isValid() ? r.width() : 0;
    if (height)
        *height = r.isValid() ? r.height() : 0;
}

int CScreenManagerWidget::GetScreenWindow(int index)
{
    QLabel* label = CellLabel(index);
    // winId() gives the label a native window if it has none yet.
    return label ? static_cast<int>(label->winId()) : 0;
}

QLabel* CScreenManagerWidget::CellLabel(int index) const
{
    // The bound is kMaxScreenCells, not m_maxScreens, so a label hidden by SetMaxScreens is still
    // returned.
    if (index < 0 || index >= ScreenLimits::kMaxScreenCells)
        return nullptr;
    return m_cellLabels[index];
}

void CScreenManagerWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(Qt::darkGray);
    // Each visible label gets a dark gray frame one pixel outside its geometry, which is the ring
    // repaintFocusRings invalidates.
    for (QLabel* label : m_cellLabels) {
        if (!label || !label->isVisibleTo(this))
            continue;
        const QRect g = label->geometry();
        painter.drawRect(
            QRect(QPoint(g.left() - 1, g.top() - 1), QPoint(g.right() + 1, g.bottom() + 1)));
    }
    // The focus frame is drawn after the gray frames, so yellow covers gray where they overlap.
    if (QLabel* focused = CellLabel(m_appliedFocus)) {
        const QRect g = focused->geometry();
        painter.setPen(Qt::yellow);
        painter.drawRect(QRect(QPoint(g.left() - 1, g.top() - 1), QPoint(g.right(), g.bottom())));
    }
}

void CScreenManagerWidget::placeButtons()
{
    // Before CreateScreens there are no labels to place.
    if (!m_leftUpLabel)
        return;
    const int W = width();
    const int H = height();
    const int lh = m_leftUpLabel->height();
    m_leftUpLabel->move(0, (H - lh) / 2);
    m_leftDownLabel->move(0, (H - lh) / 2);
    // State 1 shows the down label and 0 shows the up label. Both labels of a pair sit at the up
    // label's position and size, centred on their edge.
    m_leftDownLabel->setVisible(m_leftButtonState == 1);
    m_leftUpLabel->setVisible(m_leftButtonState == 0);
    const int bw = m_bottomUpLabel->width();
    const int bh = m_bottomUpLabel->height();
    m_bottomUpLabel->move((W - bw) / 2, H - bh);
    m_bottomDownLabel->move((W - bw) / 2, H - bh);
    m_bottomDownLabel->setVisible(m_bottomButtonState == 1);
    m_bottomUpLabel->setVisible(m_bottomButtonState == 0);
    m_cancelLabel->move(W - m_cancelLabel->width(), H - m_cancelLabel->height());
    m_cancelLabel->setVisible(m_fullScreenCancelShown);
}

void CScreenManagerWidget::setTranslucentPixmap(QLabel* label, const char* path)
{
    if (!label)
        return;
    // A null path is treated as empty. A path that fails to load clears the pixmap and leaves the
    // label's size unchanged.
    const QImage image(QString::fromUtf8(path ? path : ""));
    if (image.isNull()) {
        label->setPixmap(QPixmap());
        return;
    }
    QPixmap pixmap(image.size());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // Source copies the image's pixels and alpha unchanged. DestinationIn then multiplies each
    // alpha by 150/255, so an opaque pixel ends about 59% opaque and a transparent one stays
    // transparent.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, image);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    painter.fillRect(pixmap.rect(), QColor(0, 0, 0, kButtonAlpha));
    painter.end();
    label->setPixmap(pixmap);
    // The label takes the image's size, which placeButtons and HitTest then use for placement and
    // hit areas.
    label->resize(pixmap.size());
}
