#pragma once

#include <QPoint>
#include <QString>
#include <QTreeWidget>

class QDrag;

// The tree of the site and favorite lists, also used by the favorites and e-map editors. It starts
// its drags itself: the drag carries a short text that the video wall and the editors read, and
// what that text says depends on the tree's mode and on the record the dragged item holds.
class KelvoTreeWidget : public QTreeWidget
{
    Q_OBJECT
public:
    // What a tree is used for; the owner sets it right after construction and never changes it.
    enum TreeMode {
        kModeSites = 0,     // the main window's site tree
        kModeFavorites = 1, // the main window's favorite tree
        kModeFavoriteEditor = 2,
        kModeEmapEditor = 3,
    };

    explicit KelvoTreeWidget(QWidget* parent = nullptr);

    // The text a drag of this item carries in this tree's mode; empty when the item starts none.
    QString dragText(const QTreeWidgetItem* item) const;

    QPoint pressPoint;                   // where the left button last went down
    int treeMode = kModeSites;           // one of TreeMode
    QTreeWidgetItem* dragItem = nullptr; // the item whose drag is being started

public slots:
    void slotItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // Runs a prepared drag until it ends; a test replaces it to see the drag without a pointer.
    virtual void runDrag(QDrag* drag);

private:
    void beginItemDrag();
};
