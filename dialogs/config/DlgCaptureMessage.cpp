/*
 * A frameless dialog holding one memo line; each mouse handler first moves the window through the
 * drag helper, then passes the event to the base dialog handler.
 */
#include "dialogs/config/DlgCaptureMessage.h"

CDlgCaptureMessage::CDlgCaptureMessage(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setupUi(this);
}

void CDlgCaptureMessage::mousePressEvent(QMouseEvent* e)
{
    m_drag.press(this, e);
    QDialog::mousePressEvent(e);
}

void CDlgCaptureMessage::mouseMoveEvent(QMouseEvent* e)
{
    m_drag.move(this, e);
    QDialog::mouseMoveEvent(e);
}

void CDlgCaptureMessage::mouseReleaseEvent(QMouseEvent* e)
{
    m_drag.release();
    QDialog::mouseReleaseEvent(e);
}
