#pragma once

#include "app/DragMover.h"

#include <QDialog>
#include <QTimer>

#include <chrono>
#include <memory>

namespace Ui {
class TimeoutMsg;
}

// A frameless box that shows a message: with the ring at a value (seconds -1), with a turning
// busy ring (seconds -2), or counting seconds down from n to 0 and then reporting a time-out.
// It deletes itself when it closes; its owner connects to the two signals before showing it.
class CTimeoutMsg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kMessageOnly = -1;
    static constexpr int kBusy = -2;

    CTimeoutMsg(const QString& message, int seconds, QWidget* parent = nullptr,
                Qt::WindowFlags flags = Qt::WindowFlags());
    ~CTimeoutMsg() override;

    // In message-only mode sets the ring's value and repaints it; otherwise does nothing.
    void setProgress(int value);

    // The tick lengths (countdown step, busy step); a running timer takes the new one at once.
    void setTickIntervals(std::chrono::milliseconds countdown, std::chrono::milliseconds busy);

    // The label text for a message and a countdown value: the last "%d" of the message becomes
    // the number; everything else, "%" included, is shown as typed.
    static QString formatMessage(const QString& message, int value);

    QString labelText() const;
    int remaining() const { return m_remaining; }

public slots:
    void reject() override;

signals:
    void signalTimeout();
    void signalCancel();

private slots:
    void slotOneSecTimer();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    std::unique_ptr<Ui::TimeoutMsg> ui;
    QTimer m_timer;
    int m_remaining;
    QString m_message;
    int m_mode;
    int m_spinStep = 10;
    std::chrono::milliseconds m_countdownTick;
    std::chrono::milliseconds m_busyTick;
    CDragMover m_drag;
};
