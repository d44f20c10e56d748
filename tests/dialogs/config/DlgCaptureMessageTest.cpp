// The capture memo dialog: its form, its answers and dragging the frameless window.

#include "dialogs/config/DlgCaptureMessage.h"

#include <QApplication>
#include <QBoxLayout>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Every dialog in these tests gets these flags; the form test then checks only that the frameless
// hint is kept.
constexpr Qt::WindowFlags kFlags = Qt::FramelessWindowHint | Qt::WindowTitleHint |
                                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

TEST(DlgCaptureMessage, FormAsTheCommandsExpectIt)
{
    CDlgCaptureMessage dialog(nullptr, kFlags);
    EXPECT_EQ(dialog.objectName(), "CaptureMessageDlg");
    EXPECT_EQ(dialog.windowTitle(), "Screen Capture");
    EXPECT_EQ(dialog.size(), QSize(590, 42));
    EXPECT_EQ(dialog.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(dialog.label->text(), "Memo");
    EXPECT_EQ(dialog.okButton->text(), "OK");
    EXPECT_EQ(dialog.cancelButton->text(), "Cancel");
    EXPECT_EQ(dialog.okButton->minimumWidth(), 75);
    EXPECT_EQ(dialog.cancelButton->minimumWidth(), 75);
    EXPECT_TRUE(dialog.leMsg->text().isEmpty());
    const QBoxLayout* row = dialog.horizontalLayout;
    // Exactly four items with no spacers, so the stretch indexes below line up with the label, the
    // memo field and the two buttons.
    ASSERT_EQ(row->count(), 4);
    EXPECT_EQ(row->itemAt(0)->widget(), dialog.label);
    EXPECT_EQ(row->itemAt(1)->widget(), dialog.leMsg);
    EXPECT_EQ(row->itemAt(2)->widget(), dialog.okButton);
    EXPECT_EQ(row->itemAt(3)->widget(), dialog.cancelButton);
    // With stretch factors of 10, 70, 10 and 10, the memo field gets 70 of every 100 units of
    // spare width.
    const int stretch[] = {10, 70, 10, 10};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(row->stretch(i), stretch[i]);
}

TEST(DlgCaptureMessage, OkKeepsTheMemoCancelRejects)
{
    // Runs once accepting and once rejecting, each time with a fresh dialog, so the typed text
    // never carries over from the last pass.
    for (const bool ok : {true, false}) {
        CDlgCaptureMessage dialog(nullptr, kFlags);
        // The zero-delay shot runs inside exec()'s event loop, after the dialog is shown, so the
        // typing and the click reach the live modal dialog.
        QTimer::singleShot(0, &dialog, [&] {
            QTest::keyClicks(dialog.leMsg, "Loading bay");
            (ok ? dialog.okButton : dialog.cancelButton)->click();
        });
        EXPECT_EQ(dialog.exec(), ok ? QDialog::Accepted : QDialog::Rejected);
        // The memo is checked after both answers, so the typed text stays readable after Cancel
        // too.
        EXPECT_EQ(dialog.memo(), "Loading bay");
    }
}

TEST(DlgCaptureMessage, DraggingMovesTheWindow)
{
    CDlgCaptureMessage dialog(nullptr, kFlags);
    dialog.move(100, 100);
    dialog.show();
    const QPoint grip(3, 3); // the dialog's own margin, not a child widget
    const QPoint start = dialog.mapToGlobal(grip);
    QMouseEvent press(QEvent::MouseButtonPress, grip, start, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
    // The event's position is relative to the dialog, and its global position moves by the same
    // offset; during a drag the held button is given as the buttons state, not as the event's own
    // button.
    QMouseEvent move(QEvent::MouseMove, grip + QPoint(40, 25), start + QPoint(40, 25), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    // Dragging by (40, 25) from (100, 100) puts the window at (140, 125).
    EXPECT_EQ(dialog.pos(), QPoint(140, 125));
    QMouseEvent release(QEvent::MouseButtonRelease, grip, start + QPoint(40, 25), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &release);
    QMouseEvent after(QEvent::MouseMove, grip, start + QPoint(90, 90), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&dialog, &after);
    EXPECT_EQ(dialog.pos(), QPoint(140, 125)); // released: no longer dragged
}

} // namespace
