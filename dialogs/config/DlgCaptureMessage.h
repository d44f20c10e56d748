#pragma once

#include "app/DragMover.h"
#include "ui_DlgCaptureMessage.h"

#include <QDialog>

// Asks for the one-line memo written under a captured or printed wall; the memo is leMsg's
// text once the dialog is accepted. Frameless, so it is moved by dragging its free surface.
class CDlgCaptureMessage : public QDialog, public Ui_CaptureMessageDlg
{
public:
    CDlgCaptureMessage(QWidget* parent, Qt::WindowFlags flags);

    QString memo() const { return leMsg->text(); }

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    CDragMover m_drag;
};
