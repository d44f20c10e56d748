// The about box: its form, its text with only neutral contact data, and dragging.

#include "dialogs/config/DlgAbout.h"

#include <QApplication>
#include <QPixmap>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Checks the fixed form and the content: both the shown plain text and the HTML from
// contentHtml(), the built-in picture, and that every link and every word shaped like a domain
// points to example.com.
TEST(DlgAbout, FormAndText)
{
    CDlgAbout dialog(nullptr);
    EXPECT_EQ(dialog.objectName(), "DlgAbout");
    EXPECT_EQ(dialog.windowTitle(), "QUORVI ZUX2");
    EXPECT_EQ(dialog.size(), QSize(400, 300));
    EXPECT_EQ(dialog.font().family(), "Verdana");
    EXPECT_EQ(dialog.font().pointSize(), 10);
    for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowTitleHint,
                                Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint})
        EXPECT_TRUE(dialog.windowFlags().testFlag(flag)) << flag;
    EXPECT_TRUE(dialog.teContent->isReadOnly());
    EXPECT_EQ(dialog.okButton->text(), "OK");
    EXPECT_EQ(dialog.horizontalLayout->spacing(), 6);

    const QString plain = dialog.teContent->toPlainText();
    EXPECT_TRUE(plain.contains("QUORVI ZUX2"));
    EXPECT_TRUE(plain.contains("Version 1.6.0.7"));
    const QString html = CDlgAbout::contentHtml();
    EXPECT_TRUE(html.startsWith("<img src=':/Kelvo/images/app_24.png'>"));
    EXPECT_TRUE(html.contains("<center><font size='5'>QUORVI ZUX2</font></center><br>"));
    EXPECT_TRUE(html.contains("<b>Version 1.6.0.7</b><br>"));
    EXPECT_TRUE(html.endsWith("<br>"));
    // A ":/" path loads only from resources compiled into the program, so a null pixmap means the
    // picture is missing from them.
    EXPECT_FALSE(QPixmap(":/Kelvo/images/app_24.png").isNull()) << "the picture is built in";
    // The shown document holds the picture too.
    EXPECT_TRUE(dialog.teContent->toHtml().contains(":/Kelvo/images/app_24.png"));

    // Every link goes to the reserved example domain; there are the web address and four mails.
    const QRegularExpression href("href='([^']*)'");
    QStringList links;
    for (auto it = href.globalMatch(html); it.hasNext();)
        links << it.next().captured(1);
    // ASSERT ends the test on a wrong count, so links.first() and mid(1) below never run on a list
    // of the wrong size; the HTML is printed to show what was found.
    ASSERT_EQ(links.size(), 5) << html.toStdString();
    EXPECT_EQ(links.first(), "https://www.example.com");
    for (const QString& link : links.mid(1)) {
        EXPECT_TRUE(link.startsWith("mailto:")) << link.toStdString();
        EXPECT_TRUE(link.endsWith("@example.com")) << link.toStdString();
    }
    const QRegularExpression anyDomain("[A-Za-z0-9-]+\\.(com|net|org|co|de|kr|jp|io)\\b");
    for (auto it = anyDomain.globalMatch(plain); it.hasNext();)
        EXPECT_EQ(it.next().captured(0), "example.com");
}

TEST(DlgAbout, OkClosesIt)
{
    CDlgAbout dialog(nullptr);
    // A zero-delay single shot runs once exec() has started its event loop, so the click reaches
    // the running modal dialog and exec returns Accepted.
    QTimer::singleShot(0, &dialog, [&] { dialog.okButton->click(); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
}

TEST(DlgAbout, DraggingMovesTheWindow)
{
    CDlgAbout dialog(nullptr);
    dialog.move(100, 100);
    dialog.show();
    const QPoint grip(2, 2);
    // The grip point must hit no child widget, so the mouse events go to the dialog's own
    // handlers.
    ASSERT_EQ(dialog.childAt(grip), nullptr);
    const QPoint start = dialog.mapToGlobal(grip);
    QMouseEvent press(QEvent::MouseButtonPress, grip, start, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&dialog, &press);
    QMouseEvent move(QEvent::MouseMove, grip + QPoint(-20, 35), start + QPoint(-20, 35),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &move);
    // The move of (-20, 35) from (100, 100) puts the window at (80, 135).
    EXPECT_EQ(dialog.pos(), QPoint(80, 135));
    QMouseEvent release(QEvent::MouseButtonRelease, grip, start + QPoint(-20, 35), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &release);
    QMouseEvent after(QEvent::MouseMove, grip, start + QPoint(60, 60), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(&dialog, &after);
    // After the release, the move by (60, 60) with no button held leaves the window where it was.
    EXPECT_EQ(dialog.pos(), QPoint(80, 135));
}

} // namespace
