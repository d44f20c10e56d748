/*
 * Takes any dragged text on the map view with a move action and a closed-hand cursor, and parses
 * it only on the drop into a site and a channel, emitting signalsDrop with the viewport position.
 * A press emits signalsClicked and skips the base view's own press handling.
 */
#include "dialogs/sites/KelvoGraphicsView.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStringList>

#include <cstdint>

namespace {

// A part read as a decimal 64-bit number, 0 when it is none.
qint64 number(const QString& part)
{
    bool ok = false;
    const qint64 value = part.toLongLong(&ok, 10);
    return ok ? value : 0;
}

// The low 32 bits, as the ids are held.
int low32(qint64 value)
{
    // Bits above 32 are dropped, e.g. 4294967297 gives 1 and 4294967295 gives -1.
    return static_cast<int>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
}

} // namespace

KelvoGraphicsView::KelvoGraphicsView(QWidget* parent) : QGraphicsView(parent)
{
    setAcceptDrops(true);
}

bool KelvoGraphicsView::parseDrop(const QString& text, int* siteId, int* channelId)
{
    const QStringList parts = text.split(':', Qt::KeepEmptyParts);
    // Traces: "12:3" gives (12, 3), "12" gives (12, -1), "0:7" or "abc:7" gives (7, -1), "12:x"
    // gives (12, 0), and "" gives false.
    const qint64 first = number(parts.value(0));
    if (first != 0) {
        *siteId = low32(first);
        *channelId = parts.size() >= 2 ? low32(number(parts[1])) : -1;
        return true;
    }
    if (parts.size() >= 2) {
        *siteId = low32(number(parts[1]));
        *channelId = -1;
        return true;
    }
    return false;
}

void KelvoGraphicsView::mousePressEvent(QMouseEvent* event)
{
    emit signalsClicked(event->pos());
}

void KelvoGraphicsView::dragEnterEvent(QDragEnterEvent* event)
{
    // Every text is taken here; what it names is looked at on the drop.
    viewport()->setCursor(Qt::ClosedHandCursor);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void KelvoGraphicsView::dragMoveEvent(QDragMoveEvent* event)
{
    viewport()->setCursor(Qt::ClosedHandCursor);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void KelvoGraphicsView::dragLeaveEvent(QDragLeaveEvent* event)
{
    viewport()->unsetCursor();
    event->accept();
}

void KelvoGraphicsView::dropEvent(QDropEvent* event)
{
    viewport()->unsetCursor();
    int siteId = 0;
    int channelId = -1;
    // A text naming nothing is left unaccepted, so the drag source sees no drop.
    if (!parseDrop(event->mimeData()->text(), &siteId, &channelId))
        return;
    event->setDropAction(Qt::MoveAction);
    event->accept();
    emit signalsDrop(siteId, channelId, event->pos());
}
