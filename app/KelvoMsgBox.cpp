/*
 * Passes each mouse press, move and release to a CDragMover so the frameless box follows a drag,
 * then lets QMessageBox handle the event as usual.
 */
#include "app/KelvoMsgBox.h"

KelvoMsgBox::KelvoMsgBox(QWidget* parent) : QMessageBox(parent) {}

KelvoMsgBox::~KelvoMsgBox()
{
    close();
}

void KelvoMsgBox::mousePressEvent(QMouseEvent* e)
{
    m_drag.press(this, e);
    QMessageBox::mousePressEvent(e);
}

void KelvoMsgBox::mouseReleaseEvent(QMouseEvent* e)
{
    m_drag.release();
    QMessageBox::mouseReleaseEvent(e);
}

void KelvoMsgBox::mouseMoveEvent(QMouseEvent* e)
{
    m_drag.move(this, e);
    QMessageBox::mouseMoveEvent(e);
}
