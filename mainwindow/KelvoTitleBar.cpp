/*
 * Draws a frameless window's title bar and resize frame as one child widget that covers the whole
 * window, masked down to the ring outside the client area. Mouse moves set a resize cursor or tint
 * the caption button under the pointer. A press acts on a button, resizes from the border or moves
 * from the band, and prefers the platform's own move or resize, falling back to CDragMover or to
 * geometry set by hand. A filter on the window keeps geometry and mask in step and repaints on
 * title changes, and an application-wide filter swallows Alt and F10 keys meant for widgets of
 * this window.
 */
#include "mainwindow/KelvoTitleBar.h"

#include "mainwindow/Kelvo.h"
#include "videowall/DisplayFrame.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QWindow>

#include <algorithm>

CKelvoTitleBar::CKelvoTitleBar(QWidget* window) : QWidget(window), m_window(window)
{
    // Move events then arrive with no button held, so the cursor shape and the hover tint follow
    // the pointer.
    setMouseTracking(true);
    // Tells Qt that paintEvent covers what it draws, so no background is erased first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Brings the window's Resize and WindowTitleChange events to eventFilter.
    window->installEventFilter(this);
    // Key events go to whichever child has focus, never to this widget, so they are caught
    // application-wide; the destructor removes this filter again.
    qApp->installEventFilter(this);
    fitToWindow();
    // Puts the bar above the siblings that exist now; the masked-out client area leaves them
    // reachable.
    raise();
}

CKelvoTitleBar::~CKelvoTitleBar()
{
    qApp->removeEventFilter(this);
}

int CKelvoTitleBar::titleButtonAt(const QPoint& pos, int b, int right)
{
    return CCaptionBand::hitTest(pos, b, right);
}

// A corner gives two edges. For example, with size 800x600 and border 4, (2,2) gives Left|Top,
// (797,300) gives Right because 797 >= 796, and (400,300) gives none.
Qt::Edges CKelvoTitleBar::resizeEdgesAt(const QPoint& pos, const QSize& size, int border)
{
    Qt::Edges edges;
    if (pos.x() < border)
        edges |= Qt::LeftEdge;
    if (pos.x() >= size.width() - border)
        edges |= Qt::RightEdge;
    if (pos.y() < border)
        edges |= Qt::TopEdge;
    if (pos.y() >= size.height() - border)
        edges |= Qt::BottomEdge;
    return edges;
}

bool CKelvoTitleBar::swallowsKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Ctrl and Insert are tested first, so they are never swallowed. Alt and F10 are swallowed
    // even alone. Any other key is swallowed with Alt held and Ctrl not, so Alt+F4 is eaten and
    // Ctrl+Alt+X is not.
    if (key == Qt::Key_Control || key == Qt::Key_Insert)
        return false;
    if (key == Qt::Key_Alt || key == Qt::Key_F10)
        return true;
    return (modifiers & Qt::AltModifier) && !(modifiers & Qt::ControlModifier);
}

int CKelvoTitleBar::clientRight() const
{
    // With width 800 and kBorder 4 this gives 796.
    return width() - kBorder;
}

bool CKelvoTitleBar::onBand(const QPoint& pos) const
{
    // A point in the top border strip counts as a resize edge, so a press there resizes rather
    // than moves.
    return pos.y() < kBandHeight && resizeEdgesAt(pos, size(), kBorder) == Qt::Edges() &&
           titleButtonAt(pos, kBorder, clientRight()) == CCaptionBand::NoButton;
}

void CKelvoTitleBar::fitToWindow()
{
    const QRect all = m_window->rect();
    setGeometry(all);
    // For an 800x600 window, border 4 and band 30, the client rect is x 4..795 and y 30..595. The
    // mask is everything else, so clicks inside the client fall through to the window's children.
    const QRect client = all.adjusted(kBorder, kBandHeight, -kBorder, -kBorder);
    setMask(QRegion(all).subtracted(QRegion(client)));
    update();
}

void CKelvoTitleBar::paintTitleBar()
{
    m_band.setHovered(CCaptionBand::NoButton);
    update();
}

void CKelvoTitleBar::paintTitleBarHover(int button)
{
    // setHovered reports whether the button changed, so moves within one button neither repaint
    // nor count.
    if (!m_band.setHovered(button))
        return;
    ++m_hoverRepaints;
    update();
}

void CKelvoTitleBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_band.paint(painter, rect(), kBorder, clientRight(), m_window->windowTitle(),
                 m_band.hovered());
}

void CKelvoTitleBar::pressTitleButton(int button)
{
    CCaptionBand::captionButtonAction(m_window, button);
}

void CKelvoTitleBar::toggleMaximized()
{
    CCaptionBand::toggleMaximized(m_window, CaptionScreens::current());
}

void CKelvoTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    // A drag that is under way takes every move until release.
    if (m_mover.dragging()) {
        m_mover.move(m_window, event);
        return;
    }
    if (m_resizing) {
        // The delta is taken from the press point and applied to the geometry saved at the press,
        // so small errors never add up over many moves.
        const QPoint d = event->globalPos() - m_resizeStart;
        QRect g = m_resizeGeometry;
        // The left and top edges stop where the window would fall below its minimum size. For
        // example, with right 899 and minimum width 400, left can be at most 499.
        if (m_resizing & Qt::LeftEdge)
            g.setLeft(std::min(g.left() + d.x(), g.right() - m_window->minimumWidth()));
        if (m_resizing & Qt::RightEdge)
            g.setRight(g.right() + d.x());
        if (m_resizing & Qt::TopEdge)
            g.setTop(std::min(g.top() + d.y(), g.bottom() - m_window->minimumHeight()));
        if (m_resizing & Qt::BottomEdge)
            g.setBottom(g.bottom() + d.y());
        m_window->setGeometry(g);
        return;
    }
    const Qt::Edges edges = resizeEdgesAt(event->pos(), size(), kBorder);
    if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
        setCursor(Qt::SizeFDiagCursor);
    else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
        setCursor(Qt::SizeBDiagCursor);
    else if (edges & (Qt::LeftEdge | Qt::RightEdge))
        setCursor(Qt::SizeHorCursor);
    else if (edges & (Qt::TopEdge | Qt::BottomEdge))
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
    paintTitleBarHover(titleButtonAt(event->pos(), kBorder, clientRight()));
}

void CKelvoTitleBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int button = titleButtonAt(event->pos(), kBorder, clientRight());
    // Buttons are tested before edges.
    if (button != CCaptionBand::NoButton) {
        pressTitleButton(button);
        return;
    }
    QWindow* handle = m_window->windowHandle();
    const Qt::Edges edges = resizeEdgesAt(event->pos(), size(), kBorder);
    if (edges) {
        // The platform's own resize is tried first. Without a native handle, or when the platform
        // refuses, the widget resizes the window itself in mouseMoveEvent.
        if (handle && !isWindowMaximized() && handle->startSystemResize(edges))
            return;
        // A maximised window does not resize, and a press on its border does not fall through to a
        // move either.
        if (!isWindowMaximized()) {
            m_resizing = edges;
            m_resizeStart = event->globalPos();
            m_resizeGeometry = m_window->geometry();
        }
        return;
    }
    if (onBand(event->pos()) && !isWindowMaximized()) {
        if (handle && handle->startSystemMove())
            return;
        // Fallback when there is no native handle or the platform cannot move the window itself.
        m_mover.press(m_window, event);
    }
}

void CKelvoTitleBar::mouseReleaseEvent(QMouseEvent*)
{
    m_mover.release();
    // A release ends either kind of hand-driven change.
    m_resizing = Qt::Edges();
}

void CKelvoTitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && onBand(event->pos()))
        toggleMaximized();
}

void CKelvoTitleBar::leaveEvent(QEvent*)
{
    paintTitleBarHover(CCaptionBand::NoButton);
}

bool CKelvoTitleBar::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Resize:
        if (watched == m_window)
            fitToWindow();
        break;
    case QEvent::WindowTitleChange:
        if (watched == m_window)
            update();
        break;
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Widgets of other top-level windows, such as dialogs, keep their Alt keys.
        if (!widget || widget->window() != m_window)
            break;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!swallowsKey(key->key(), key->modifiers()))
            break;
        // Accepting the override keeps the key from any shortcut; the key itself then goes
        // nowhere.
        event->accept();
        // Returning true stops delivery of the event to the widget.
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// The main window's part

void Kelvo::installTitleBar()
{
    // setWindowFlags re-creates the native window and hides a visible one, so this belongs before
    // the window is first shown.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // These margins must equal the client rect that fitToWindow leaves outside its mask.
    setContentsMargins(CKelvoTitleBar::kBorder, CKelvoTitleBar::kBandHeight,
                       CKelvoTitleBar::kBorder, CKelvoTitleBar::kBorder);
    // The window is the parent and owns the bar.
    titleBar = new CKelvoTitleBar(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                // Only the switch into the active state resizes the surfaces, and only of frames
                // that have a screen manager.
                if (state != Qt::ApplicationActive)
                    return;
                for (CDisplayFrame* frame : qAsConst(frameList))
                    if (frame->screenManager())
                        frame->resizeSurface();
            });
}

// Nothing of the window's own: the title bar paints the frame, the children the rest.
void Kelvo::paintEvent(QPaintEvent*) {}
