/*
 * Tests CTimeoutMsg, a box that shows a message with a counter and counts down one step per tick.
 * When the count reaches zero it emits signalTimeout and deletes itself; clicking its cancel
 * button emits signalCancel and deletes it the same way. Most tests push both timers out to an
 * hour with setTickIntervals and drive ticks by calling slotOneSecTimer by name, so nothing waits
 * on the clock; one test uses 5 ms ticks to run the real timer. Deletion is observed through
 * QPointer after posted deferred deletes are flushed. The kMessageOnly and kBusy modes drive the
 * CircleProgressBar ring instead of a countdown.
 */
#include "app/TimeoutMsg.h"
#include "app/CircleProgressBar.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

#include <chrono>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// One tick as the box's timer would give it, without waiting for the clock.
void tick(CTimeoutMsg* box)
{
    // invokeMethod returns false if no invokable slotOneSecTimer exists, and the assertion reports
    // that.
    ASSERT_TRUE(QMetaObject::invokeMethod(box, "slotOneSecTimer"));
}

void flushDeletes()
{
    // deleteLater only posts a DeferredDelete event; sending those events here deletes the box
    // without running an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

TEST(TimeoutMsg, MessageFormattingShowsTextAsTyped)
{
    struct Case
    {
        QString message;
        int value;
        QString label;
    };
    // Only the last %d is replaced by the value, and every other % sequence stays as typed. For
    // "%%d" with 5, the trailing "%d" becomes 5 and the leading % stays, giving "%5".
    const Case cases[] = {
        {"Finding ... %d", 40, "Finding ... 40"},
        {"Auto shutdown, Shutting down...after %dsec.", 10,
         "Auto shutdown, Shutting down...after 10sec."},
        {"Please, Wait...", 0, "Please, Wait..."},
        {"Site %s %n %x 100% ... %d", 3, "Site %s %n %x 100% ... 3"},
        {"Site %d ... %d", 2, "Site %d ... 2"}, // a name typed with %d stays as typed
        {"%%d", 5, "%5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CTimeoutMsg::formatMessage(c.message, c.value), c.label)
            << c.message.toStdString();
}

TEST(TimeoutMsg, CountdownOfThreeTimesOutOnce)
{
    // QPointer turns null once the box is deleted, which is how the test sees the self-deletion.
    QPointer<CTimeoutMsg> box = new CTimeoutMsg("Wait %s %d", 3);
    box->setTickIntervals(1h, 1h); // the test drives the ticks
    QSignalSpy timeout(box.data(), &CTimeoutMsg::signalTimeout);
    QSignalSpy cancel(box.data(), &CTimeoutMsg::signalCancel);
    box->show();
    // The starting count already shows when the box opens, and the %s stays literal.
    EXPECT_EQ(box->labelText(), "Wait %s 3");
    // In countdown mode the ring stays hidden and the cancel button is shown.
    EXPECT_TRUE(box->findChild<CircleProgressBar*>("timeCircle")->isHidden());
    EXPECT_FALSE(box->findChild<QPushButton*>("cancelButton")->isHidden());
    tick(box);
    EXPECT_EQ(box->labelText(), "Wait %s 2");
    tick(box);
    EXPECT_EQ(box->labelText(), "Wait %s 1");
    // The count goes 3, 2, 1, and the time-out fires only on the third tick, when the count would
    // reach zero.
    EXPECT_EQ(timeout.count(), 0);
    tick(box);
    EXPECT_EQ(timeout.count(), 1);
    flushDeletes();
    EXPECT_TRUE(box.isNull()) << "closed and deleted at the time-out";
    EXPECT_EQ(cancel.count(), 0);
}

TEST(TimeoutMsg, RealTimerCountsDown)
{
    QPointer<CTimeoutMsg> box = new CTimeoutMsg("%d", 2);
    box->setTickIntervals(5ms, 5ms);
    QSignalSpy timeout(box.data(), &CTimeoutMsg::signalTimeout);
    QSignalSpy destroyed(box.data(), &QObject::destroyed);
    box->show();
    // wait runs the event loop, so the real 5 ms timers fire and the deferred delete is processed;
    // 15 seconds is only an upper limit.
    ASSERT_TRUE(destroyed.wait(15000));
    EXPECT_EQ(timeout.count(), 1);
}

TEST(TimeoutMsg, CancelEmitsOnlyCancel)
{
    QPointer<CTimeoutMsg> box = new CTimeoutMsg("Please, Wait... %d", 3);
    box->setTickIntervals(1h, 1h);
    QSignalSpy timeout(box.data(), &CTimeoutMsg::signalTimeout);
    QSignalSpy cancel(box.data(), &CTimeoutMsg::signalCancel);
    box->show();
    tick(box);
    // The cancel comes after one tick, while the count is still above zero.
    box->findChild<QPushButton*>("cancelButton")->click();
    EXPECT_EQ(cancel.count(), 1);
    flushDeletes();
    EXPECT_TRUE(box.isNull());
    // After a cancel, no time-out is emitted.
    EXPECT_EQ(timeout.count(), 0);
}

TEST(TimeoutMsg, ReceiverMayDeleteTheBoxInItsSignal)
{
    QPointer<CTimeoutMsg> box = new CTimeoutMsg("%d", 1);
    box->setTickIntervals(1h, 1h);
    // The receiver deletes the box synchronously, while its own signal is still being emitted.
    QObject::connect(box.data(), &CTimeoutMsg::signalTimeout, [&box] { delete box.data(); });
    tick(box);
    // No deferred-delete flush is needed here because the delete already happened inside the
    // signal.
    EXPECT_TRUE(box.isNull());
}

TEST(TimeoutMsg, CountdownFromZeroNeverTimesOut)
{
    // A count of 0 means no countdown, so repeated ticks never emit signalTimeout. The box is
    // never shown and is deleted by hand.
    auto* box = new CTimeoutMsg("Please, Wait...", 0);
    box->setTickIntervals(1h, 1h);
    QSignalSpy timeout(box, &CTimeoutMsg::signalTimeout);
    for (int i = 0; i < 5; ++i)
        tick(box);
    EXPECT_EQ(timeout.count(), 0);
    delete box;
}

TEST(TimeoutMsg, MessageOnlyAndBusyModes)
{
    {
        // In message-only mode, cancel is hidden and the ring shows a hollow ring with its text,
        // starting at 90 degrees with value 24; setProgress then sets the ring value directly.
        auto* box = new CTimeoutMsg("Please, Wait...", CTimeoutMsg::kMessageOnly);
        auto* ring = box->findChild<CircleProgressBar*>("timeCircle");
        EXPECT_EQ(box->labelText(), "Please, Wait...");
        EXPECT_TRUE(box->findChild<QPushButton*>("cancelButton")->isHidden());
        EXPECT_FALSE(ring->isHidden());
        EXPECT_EQ(ring->value(), 24);
        EXPECT_TRUE(ring->isTextVisible());
        EXPECT_TRUE(ring->isHollow());
        EXPECT_EQ(ring->startAngle(), 90.0);
        box->setProgress(70);
        EXPECT_EQ(ring->value(), 70);
        delete box;
    }
    {
        auto* box = new CTimeoutMsg("Please, Wait...", CTimeoutMsg::kBusy);
        box->setTickIntervals(1h, 1h);
        auto* ring = box->findChild<CircleProgressBar*>("timeCircle");
        EXPECT_FALSE(ring->isTextVisible());
        EXPECT_FALSE(box->findChild<QPushButton*>("cancelButton")->isHidden());
        box->setProgress(70); // not in this mode
        // In busy mode, setProgress leaves the ring alone.
        EXPECT_NE(ring->value(), 70);
        // One turn per ten steps, clockwise from 360 degrees, 72-degree arc.
        const double angles[] = {360, 324, 288, 252, 216, 180, 144, 108, 72, 36, 360};
        // Each tick moves the start angle down by 36 degrees while the value stays 20. After 36
        // the next tick gives 360, not 0.
        for (double a : angles) {
            tick(box);
            EXPECT_EQ(ring->startAngle(), a);
            EXPECT_EQ(ring->value(), 20);
        }
        // Ticks in busy mode do not change the label.
        EXPECT_EQ(box->labelText(), "Please, Wait...");
        delete box;
    }
}
