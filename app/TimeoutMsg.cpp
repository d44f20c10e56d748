/*
 * A frameless dialog whose mode is fixed by the seconds argument: -1 shows the message beside a
 * ring that the owner moves with setProgress, -2 turns the ring on the busy tick, and any other
 * value counts down on the countdown tick. One timer drives both moving modes through
 * slotOneSecTimer. A finished countdown emits signalTimeout and accepts; reject stops the timer
 * and emits signalCancel. After each signal the box checks that it still exists before it closes
 * itself.
 */
#include "app/TimeoutMsg.h"

#include "app/AppLimits.h"
#include "ui_TimeoutMsg.h"

#include <QPointer>

CTimeoutMsg::CTimeoutMsg(const QString& message, int seconds, QWidget* parent, Qt::WindowFlags)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TimeoutMsg>()), m_remaining(seconds), m_message(message),
      m_mode(seconds), m_countdownTick(AppLimits::kCountdownTick), m_busyTick(AppLimits::kBusyTick)
{
    ui->setupUi(this);
    // The box frees itself once closed, so the owner must not keep a plain pointer to it
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    connect(&m_timer, &QTimer::timeout, this, &CTimeoutMsg::slotOneSecTimer);

    if (m_mode == kMessageOnly || m_mode == kBusy) {
        ui->lbMsg->setText(m_message);
        ui->timeCircle->setHollow();
        ui->timeCircle->setStartAngle(90);
        if (m_mode == kMessageOnly) {
            ui->timeCircle->setValue(24);
            ui->cancelButton->hide();
        } else {
            ui->timeCircle->setTextVisible(false);
            m_timer.start(m_busyTick);
        }
    } else {
        // For example, "Closing in %d s" with 5 shows "Closing in 5 s", then 4, 3 and so on at
        // each tick.
        ui->lbMsg->setText(formatMessage(m_message, m_remaining));
        ui->timeCircle->hide();
        m_timer.start(m_countdownTick);
    }
}

CTimeoutMsg::~CTimeoutMsg() = default;

QString CTimeoutMsg::formatMessage(const QString& message, int value)
{
    const int at = message.lastIndexOf(QLatin1String("%d"));
    if (at < 0)
        return message;
    QString text = message;
    // Only the last "%d" is replaced: "%d of %d" with 3 gives "%d of 3".
    text.replace(at, 2, QString::number(value));
    return text;
}

QString CTimeoutMsg::labelText() const
{
    return ui->lbMsg->text();
}

void CTimeoutMsg::setProgress(int value)
{
    if (m_mode != kMessageOnly)
        return;
    ui->timeCircle->setValue(value);
    ui->timeCircle->repaint();
}

void CTimeoutMsg::setTickIntervals(std::chrono::milliseconds countdown,
                                   std::chrono::milliseconds busy)
{
    m_countdownTick = countdown;
    m_busyTick = busy;
    // A running timer is restarted with the new interval, so the tick in progress also starts
    // over.
    if (m_timer.isActive())
        m_timer.start(m_mode == kBusy ? m_busyTick : m_countdownTick);
}

void CTimeoutMsg::slotOneSecTimer()
{
    if (m_mode == kBusy) {
        // m_spinStep runs 10, 9 … 1 and then back to 10, so the start angle steps through 360, 324
        // … 36 degrees.
        ui->timeCircle->setStartAngle(m_spinStep * 36.0);
        ui->timeCircle->setValue(20);
        ui->timeCircle->repaint();
        if (--m_spinStep == 0)
            m_spinStep = 10;
        return;
    }
    --m_remaining;
    ui->lbMsg->setText(formatMessage(m_message, m_remaining));
    if (m_remaining == 0) {
        m_timer.stop();
        QPointer<CTimeoutMsg> self(this); // a receiver may delete the box
        emit signalTimeout();
        // Done rather than close: a close event would reject and report a cancel as well.
        if (self)
            done(QDialog::Accepted);
    }
}

void CTimeoutMsg::reject()
{
    m_timer.stop();
    QPointer<CTimeoutMsg> self(this); // a receiver may delete the box
    emit signalCancel();
    if (self)
        QDialog::reject();
}

void CTimeoutMsg::mousePressEvent(QMouseEvent* e)
{
    m_drag.press(this, e);
    QDialog::mousePressEvent(e);
}

void CTimeoutMsg::mouseReleaseEvent(QMouseEvent* e)
{
    m_drag.release();
    QDialog::mouseReleaseEvent(e);
}

void CTimeoutMsg::mouseMoveEvent(QMouseEvent* e)
{
    m_drag.move(this, e);
    QDialog::mouseMoveEvent(e);
}
