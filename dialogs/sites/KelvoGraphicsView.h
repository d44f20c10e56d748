#pragma once

#include <QGraphicsView>
#include <QPoint>
#include <QString>

// The view of one e-map: shows the map's picture, takes channels dragged from the editor's site
// tree and reports clicks. Positions are those of the viewport. No state of its own.
class KelvoGraphicsView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit KelvoGraphicsView(QWidget* parent = nullptr);

    // What a dropped text names: a channel "site:channel" as (site, channel), a site "0:site"
    // or "site" as (site, -1). False when it names nothing.
    static bool parseDrop(const QString& text, int* siteId, int* channelId);

signals:
    void signalsDrop(int _siteId, int _channelId, QPoint _point);
    void signalsClicked(QPoint _point);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
