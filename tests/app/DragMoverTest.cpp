/*
 * Checks that the frameless message box, timeout message and login dialog can each be dragged with
 * the mouse. A press records where the window was grabbed, each move places the window at the
 * cursor minus that offset, and a release ends the drag.
 */
#include "app/DlgSplash.h"
#include "app/KelvoMsgBox.h"
#include "app/TimeoutMsg.h"

#include <QApplication>
#include <QMouseEvent>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace {

// Builds a mouse event whose local position is mapped from the given global one and delivers it
// straight to the widget. No real cursor or window manager is involved.
void send(QWidget* w, QEvent::Type type, QPoint global, Qt::MouseButton button,
          Qt::MouseButtons buttons)
{
    QMouseEvent e(type, w->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(DragMover, FramelessWindowsMoveWhenDragged)
{
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<QWidget>()>>> windows = {
        {"KelvoMsgBox", [] { return std::make_unique<KelvoMsgBox>(); }},
        {"CTimeoutMsg",
         [] {
             auto box = std::make_unique<CTimeoutMsg>("x", CTimeoutMsg::kMessageOnly);
             // Delete-on-close is switched off so that the unique_ptr alone deletes the box.
             box->setAttribute(Qt::WA_DeleteOnClose, false);
             return box;
         }},
        {"CDlgSplash",
         [] { return std::make_unique<CDlgSplash>(nullptr, Qt::FramelessWindowHint); }},
    };
    for (const auto& [name, make] : windows) {
        SCOPED_TRACE(name);
        std::unique_ptr<QWidget> w = make();
        w->move(100, 100);
        const QPoint start = w->pos();
        const QPoint grab = start + QPoint(5, 5);
        // Any button starts a drag; moves follow the cursor minus the grab offset.
        send(w.get(), QEvent::MouseButtonPress, grab, Qt::RightButton, Qt::RightButton);
        send(w.get(), QEvent::MouseMove, grab + QPoint(30, 40), Qt::NoButton, Qt::RightButton);
        // Moving the cursor by (30, 40) from the grab point moves the window by the same amount
        // from where it started.
        EXPECT_EQ(w->pos(), start + QPoint(30, 40));
        send(w.get(), QEvent::MouseMove, grab + QPoint(-10, 5), Qt::NoButton, Qt::RightButton);
        EXPECT_EQ(w->pos(), start + QPoint(-10, 5));
        send(w.get(), QEvent::MouseButtonRelease, grab + QPoint(-10, 5), Qt::RightButton,
             Qt::NoButton);
        // After the release moves do nothing.
        send(w.get(), QEvent::MouseMove, grab + QPoint(200, 200), Qt::NoButton, Qt::NoButton);
        EXPECT_EQ(w->pos(), start + QPoint(-10, 5));
    }
}
