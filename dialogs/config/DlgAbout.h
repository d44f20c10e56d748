#pragma once

#include "app/DragMover.h"
#include "ui_DlgAbout.h"

#include <QDialog>

// The about box: the program's name and version and the contact lines. Frameless, so it is moved
// by dragging its free surface.
class CDlgAbout : public QDialog, public Ui_DlgAbout
{
    Q_OBJECT
public:
    explicit CDlgAbout(QWidget* parent);

    // The rich text the box shows.
    static QString contentHtml();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    CDragMover m_drag;
};
