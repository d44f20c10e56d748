#pragma once

#include "app/DragMover.h"

#include <QMessageBox>

// The program's message box: frameless and moved by dragging.
class KelvoMsgBox : public QMessageBox
{
    Q_OBJECT
public:
    explicit KelvoMsgBox(QWidget* parent = nullptr);
    ~KelvoMsgBox() override;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    CDragMover m_drag;
};
