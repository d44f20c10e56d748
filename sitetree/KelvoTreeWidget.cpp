#include "sitetree/KelvoTreeWidget.h"

#include "sitetree/SiteTree.h"

#include <QApplication>
#include <QDrag>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>

KelvoTreeWidget::KelvoTreeWidget(QWidget* parent) : QTreeWidget(parent)
{
    connect(this, &QTreeWidget::currentItemChanged, this, &KelvoTreeWidget::slotItemChanged);
}

void KelvoTreeWidget::slotItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    if (current)
        current->setSelected(true);
    if (previous)
        previous->setSelected(false);
}

QString KelvoTreeWidget::dragText(const QTreeWidgetItem* item) const
{
    if (!item)
        return QString();
    // Judged by the record the item holds, never by its place in the tree: a site without
    // channels is a leaf and must not be read as a channel.
    if (treeMode == kModeFavorites) {
        const FAVORITE_DB_ITEM* favorite = SiteTree::favoriteOf(item);
        if (!favorite || item->childCount() == 0)
            return QString();
        return QString::asprintf("1:%d", favorite->id);
    }
    if (const SITE_DB_ITEM* site = SiteTree::siteOf(item))
        return QString::asprintf("0:%d", site->id);
    const CHANNEL_DB_ITEM* channel = SiteTree::channelOf(item);
    if (!channel)
        return QString(); // a group, or an item without a record
    switch (treeMode) {
    case kModeSites:
        return QString::asprintf("2:%d:%d", channel->siteid, channel->id);
    case kModeFavoriteEditor: {
        const SITE_DB_ITEM* parentSite = SiteTree::siteOf(item->parent());
        if (!parentSite)
            return QString();
        return QString::asprintf("%d:%d", parentSite->id, channel->id);
    }
    case kModeEmapEditor:
        return QString::asprintf("%d:%d", channel->siteid, channel->id);
    default:
        return QString();
    }
}

void KelvoTreeWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressPoint = event->pos();
    QTreeWidget::mousePressEvent(event);
}

void KelvoTreeWidget::mouseReleaseEvent(QMouseEvent* event)
{
    QTreeWidget::mouseReleaseEvent(event);
    setCursor(Qt::ArrowCursor);
}

void KelvoTreeWidget::mouseMoveEvent(QMouseEvent* event)
{
    // The view's own drag and rubber-band handling stays off: drags start here only.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    if ((event->pos() - pressPoint).manhattanLength() < QApplication::startDragDistance())
        return;
    dragItem = currentItem();
    if (!dragItem)
        return;
    beginItemDrag();
}

void KelvoTreeWidget::dropEvent(QDropEvent*)
{
    // Nothing is ever dropped onto these trees.
}

void KelvoTreeWidget::beginItemDrag()
{
    const QString text = dragText(dragItem);
    if (text.isEmpty()) {
        if (treeMode == kModeFavorites && dragItem->childCount() == 0)
            setCursor(Qt::ArrowCursor);
        return;
    }
    auto* mime = new QMimeData;
    mime->setText(text);
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);

    // The row as the tree paints it, the pointer at its centre.
    const QRect rect = visualItemRect(dragItem);
    if (!rect.isEmpty()) {
        QImage image(rect.size(), QImage::Format_RGB888);
        image.fill(palette().color(QPalette::Base));
        viewport()->render(&image, QPoint(), QRegion(rect),
                           QWidget::DrawWindowBackground | QWidget::DrawChildren);
        drag->setPixmap(QPixmap::fromImage(image));
        drag->setHotSpot(QPoint(image.width() / 2, image.height() / 2));
    }
    runDrag(drag);
}

void KelvoTreeWidget::runDrag(QDrag* drag)
{
    drag->exec(Qt::CopyAction);
}
