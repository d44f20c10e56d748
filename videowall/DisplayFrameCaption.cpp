// The caption strip of a frame shown as a window of its own: painting, hover, the three buttons,
// moving and resizing by the strip and borders, and the pointer events of the picture below it.

#include "videowall/DisplayFrame.h"

#include "media/RenderWindow.h"

#include <QContextMenuEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWheelEvent>
#include <QWindow>

namespace {

// The same border width feeds pictureArea, edgesAt, paintCaption and captionHitTest, so the inset
// picture, the painted border, the button row and the resize grips line up.
constexpr int kBorder = CCaptionBand::kBorder;

// The window edges a press at pos grabs for resizing; none on the caption strip itself.
Qt::Edges edgesAt(const QRect& rect, const QPoint& pos)
{
    // Edges combine at corners: a press in the bottom-left corner sets both LeftEdge and
    // BottomEdge, which startSystemResize takes as a diagonal resize.
    Qt::Edges edges;
    if (pos.x() < kBorder)
        edges |= Qt::LeftEdge;
    if (pos.x() >= rect.width() - kBorder)
        edges |= Qt::RightEdge;
    if (pos.y() >= rect.height() - kBorder)
        edges |= Qt::BottomEdge;
    // Only the upper half of the border height counts as the top edge, so presses a little lower
    // on the strip move the window instead of resizing it.
    if (pos.y() < kBorder / 2)
        edges |= Qt::TopEdge;
    return edges;
}

} // namespace

bool CDisplayFrame::hasOwnCaption() const
{
    // The creators' customised title hints, made frameless because the strip is ours.
    const Qt::WindowFlags wanted =
        Qt::FramelessWindowHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    // All three hints must be set and the frame must be a top-level window; once a frame is put
    // back into a parent this turns false and pictureArea becomes the whole rect.
    return isWindow() && (windowFlags() & wanted) == wanted;
}

// With its own caption the picture sits below the strip and inside the side and bottom borders,
// for example a 640×480 window with a border of 4 and a strip of 24 gives QRect(4, 24, 632, 452);
// width and height are clamped at zero for windows smaller than the frame.
QRect CDisplayFrame::pictureArea() const
{
    if (!hasOwnCaption())
        return rect();
    const int w = std::max(0, width() - 2 * kBorder);
    const int h = std::max(0, height() - CCaptionBand::kBandHeight - kBorder);
    return QRect(kBorder, CCaptionBand::kBandHeight, w, h);
}

QImage CDisplayFrame::grabPicture()
{
    const QRect area = pictureArea();
    QImage picture;
    // The renderer's last frame is preferred except when the render thread draws through widgets;
    // a null frame falls back to grabbing the shown area.
    if (m_renderThread->screenManagerKind() != CRenderThread::KIND_WIDGET)
        picture = m_renderWindow->lastFrame();
    if (picture.isNull())
        picture = grab(area).toImage(); // the cell windows as shown
    // QImage::scaled ignores the aspect ratio by default, so a non-null result always has exactly
    // the area's size.
    if (!picture.isNull() && picture.size() != area.size())
        picture = picture.scaled(area.size());
    return picture;
}

void CDisplayFrame::paintCaption(QPainter& painter, int hover)
{
    // Only the strip and the borders: the picture is the renderer's.
    const QRegion outside = QRegion(rect()) - QRegion(pictureArea());
    // With the picture clipped out, the full-rect fill below only reaches the strip and the
    // borders.
    painter.setClipRegion(outside);
    const int right = width() - kBorder;
    painter.fillRect(rect(), m_caption.background());
    // The band's content runs between x = kBorder and right, the same span captionHitTest uses.
    m_caption.paint(painter, QRect(0, 0, width(), CCaptionBand::kBandHeight), kBorder, right,
                    windowTitle(), hover);
}

int CDisplayFrame::captionHitTest(const QPoint& pos) const
{
    // Gives a caption button id, or CCaptionBand::NoButton where no button is.
    return CCaptionBand::hitTest(pos, kBorder, width() - kBorder);
}

void CDisplayFrame::captionButtonAction(int button)
{
    CCaptionBand::captionButtonAction(this, button);
}

CaptionMinMaxInfo CDisplayFrame::fillMinMaxInfo(const CaptionScreens& screens)
{
    return CCaptionBand::fillMinMaxInfo(screens);
}

bool CDisplayFrame::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::WindowTitleChange:
        // Both event kinds repaint the strip because it shows the window title; only a parent
        // change re-places the render window and switches mouse tracking.
        if (event->type() == QEvent::ParentChange) {
            placeRenderWindow();
            // Hover over the caption buttons needs moves without a button held.
            setMouseTracking(hasOwnCaption());
        }
        if (hasOwnCaption())
            update(0, 0, width(), CCaptionBand::kBandHeight);
        break;
    default:
        break;
    }
    // For a captioned frame captionEvent sees each event first; when it returns false, as for
    // Paint and Leave, the normal QWidget handling still runs.
    if (hasOwnCaption() && captionEvent(event))
        return true;
    return QWidget::event(event);
}

// Caption events of a frame with its own caption; true when handled here.
bool CDisplayFrame::captionEvent(QEvent* event)
{
    const QRect area = pictureArea();
    switch (event->type()) {
    case QEvent::Paint: {
        QPainter painter(this);
        paintCaption(painter, m_caption.hovered());
        return false; // the picture is drawn by its own window
    }
    case QEvent::Leave:
        if (m_caption.setHovered(CCaptionBand::NoButton))
            update(0, 0, width(), CCaptionBand::kBandHeight);
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Whether a press began in the picture is kept for the rest of the gesture, so a drag
        // started in the picture stays with it across the strip, and one started on the strip
        // never reaches it.
        const bool inPicture = area.contains(e->pos());
        if (event->type() == QEvent::MouseButtonPress)
            m_pointerInPicture = inPicture;
        // A release no longer lists its own button in buttons(), so it is counted as held
        // explicitly.
        const bool held =
            e->buttons() != Qt::NoButton || event->type() == QEvent::MouseButtonRelease;
        // For example a press in the picture followed by a move over the strip with the button
        // down is still forwarded, because held and m_pointerInPicture are both true.
        if (inPicture || (held && m_pointerInPicture)) {
            if (m_caption.setHovered(CCaptionBand::NoButton))
                update(0, 0, width(), CCaptionBand::kBandHeight);
            // The picture never saw moves without a button before the caption's tracking.
            if (!held && event->type() == QEvent::MouseMove) {
                event->accept();
                return true;
            }
            return forwardToPicture(event);
        }
        // Past this point the event belongs to the strip or the borders.
        const int button = captionHitTest(e->pos());
        if (event->type() == QEvent::MouseMove) {
            if (m_caption.setHovered(button))
                update(0, 0, width(), CCaptionBand::kBandHeight);
        } else if (event->type() == QEvent::MouseButtonPress && e->button() == Qt::LeftButton) {
            if (button != CCaptionBand::NoButton) {
                captionButtonAction(button);
            } else if (QWindow* window = windowHandle()) {
                // Border presses resize and strip presses move the window; a maximized frame does
                // neither, and without a native window handle nothing starts.
                const Qt::Edges edges = edgesAt(rect(), e->pos());
                if (edges && !CCaptionBand::isMaximized(this))
                    window->startSystemResize(edges);
                else if (!CCaptionBand::isMaximized(this))
                    window->startSystemMove();
            }
        } else if (event->type() == QEvent::MouseButtonDblClick && e->button() == Qt::LeftButton &&
                   button == CCaptionBand::NoButton && e->pos().y() < CCaptionBand::kBandHeight) {
            // Only double-clicks on empty parts of the strip toggle; those on the side and bottom
            // borders below it are ignored.
            CCaptionBand::toggleMaximized(this, CaptionScreens::current());
        }
        // Strip and border pointer events are consumed so the base handlers never see them in
        // frame coordinates.
        event->accept();
        return true;
    }
    case QEvent::Wheel: {
        auto* e = static_cast<QWheelEvent*>(event);
        // Wheel turns over the strip or borders are swallowed.
        if (!area.contains(e->position().toPoint())) {
            event->accept();
            return true;
        }
        return forwardToPicture(event);
    }
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        // Drag and drop events are forwarded wherever they land, shifted into picture coordinates.
        return forwardToPicture(event);
    default:
        return false;
    }
}

// Hands a pointer event to the frame's own handlers in picture coordinates, which are the
// coordinates of the cells.
bool CDisplayFrame::forwardToPicture(QEvent* event)
{
    const QPoint offset = pictureArea().topLeft();
    // A zero offset means frame and picture coordinates match, so returning false lets event()
    // pass the original to QWidget::event.
    if (offset.isNull())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Only the local position shifts: a press at (10, 30) with an offset of (4, 24) arrives at
        // (6, 6), while window and screen positions stay as they were.
        QMouseEvent moved(e->type(), e->localPos() - offset, e->windowPos(), e->screenPos(),
                          e->button(), e->buttons(), e->modifiers(), e->source());
        moved.setTimestamp(e->timestamp());
        // Acceptance starts cleared so the handler's verdict can be read back and copied onto the
        // original event.
        moved.setAccepted(false);
        // QWidget::event is called directly rather than event(), so the copy does not pass through
        // captionEvent again.
        const bool done = QWidget::event(&moved);
        event->setAccepted(moved.isAccepted());
        return done;
    }
    case QEvent::Wheel: {
        auto* e = static_cast<QWheelEvent*>(event);
        QWheelEvent moved(e->position() - offset, e->globalPosition(), e->pixelDelta(),
                          e->angleDelta(), e->buttons(), e->modifiers(), e->phase(), e->inverted(),
                          e->source());
        moved.setAccepted(false);
        const bool done = QWidget::event(&moved);
        event->setAccepted(moved.isAccepted());
        return done;
    }
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // A drag-enter event is a drag-move event of another type.
        auto* e = static_cast<QDragMoveEvent*>(event);
        QDragMoveEvent moved(e->pos() - offset, e->possibleActions(), e->mimeData(),
                             e->mouseButtons(), e->keyboardModifiers(), e->type());
        moved.setAccepted(false);
        const bool done = QWidget::event(&moved);
        // Drop action and acceptance are copied back so the drag source learns what the handler
        // decided.
        e->setDropAction(moved.dropAction());
        e->setAccepted(moved.isAccepted());
        return done;
    }
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        QDropEvent moved(e->posF() - offset, e->possibleActions(), e->mimeData(), e->mouseButtons(),
                         e->keyboardModifiers());
        moved.setAccepted(false);
        const bool done = QWidget::event(&moved);
        e->setDropAction(moved.dropAction());
        e->setAccepted(moved.isAccepted());
        return done;
    }
    default:
        return false;
    }
}
