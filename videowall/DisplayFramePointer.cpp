// Pointer, wheel, drag and drop, PTZ, event popup, relays and recording of the display frame.

#include "videowall/DisplayFrame.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QWheelEvent>

bool CDisplayFrame::ptzControl(int, int, int, int)
{
    return false;
}

void CDisplayFrame::getPTZDirection(const QPoint&, int* command, int* speed)
{
    *command = 4;
    *speed = 1;
}

void CDisplayFrame::setPTZMode(bool) {}

bool CDisplayFrame::isPTZMode()
{
    return false;
}

void CDisplayFrame::setPTZMask(int) {}

void CDisplayFrame::setEventPopup(int, int, bool) {}

void CDisplayFrame::clearEventPopup() {}

int CDisplayFrame::eventPopupLayout()
{
    return 1;
}

void CDisplayFrame::setCellEvent(int, int, bool) {}

bool CDisplayFrame::setAlarmOut(int, int, int)
{
    return false;
}

void CDisplayFrame::startRecord(std::string) {}

void CDisplayFrame::stopRecord() {}

bool CDisplayFrame::isRecording()
{
    return false;
}

void CDisplayFrame::slotShortKeyESC()
{
    if (m_renderThread->isFullScreenCancelShown())
        emit signalFullScreenCancel(this);
}

void CDisplayFrame::slotPTZTimeOut() {}

void CDisplayFrame::slotPTZWheelTimeOut() {}

int CDisplayFrame::comboSpeed() const
{
    return m_ptzSpeedCombo ? m_ptzSpeedCombo->currentIndex() : 0;
}

void CDisplayFrame::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void CDisplayFrame::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

void CDisplayFrame::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void CDisplayFrame::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->ignore();
}

void CDisplayFrame::wheelEvent(QWheelEvent* event)
{
    event->accept();
}

void CDisplayFrame::startCellDrag() {}

void CDisplayFrame::swapCells(CELLINFO*, CELLINFO*) {}

void CDisplayFrame::dragEnterEvent(QDragEnterEvent* event)
{
    event->ignore();
}

void CDisplayFrame::dragMoveEvent(QDragMoveEvent* event)
{
    event->ignore();
}

void CDisplayFrame::dropEvent(QDropEvent* event)
{
    event->ignore();
}
