/*
 * Calls showMessageBox while a CModalAnswer records each QMessageBox that is shown and presses a
 * chosen button on modal ones. The fixture runs each test in a temporary working folder whose
 * css/style.css has two pieces split by a marker. The tests check the result for each box type,
 * what the box receives (title, text unchanged, only the first style piece, frameless, modal or
 * not), and that a modeless box outlives the call and deletes itself when closed.
 */
#include "app/MessageBox.h"
#include "app/KelvoMsgBox.h"
#include "app/ModalBoxes.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

// Runs the test in a working folder whose css/style.css has two pieces.
class MessageBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Saves the current folder for TearDown before switching into the temporary one.
        m_oldDir = QDir::currentPath();
        QDir(m_dir.path()).mkpath("css");
        QFile f(m_dir.path() + "/css/style.css");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("QMessageBox { color: #123456; }/***Splash***/QLabel { color: red; }");
        f.close();
        QDir::setCurrent(m_dir.path());
    }
    void TearDown() override { QDir::setCurrent(m_oldDir); }

    QTemporaryDir m_dir;
    QString m_oldDir;
};

} // namespace

TEST_F(MessageBoxTest, TypesAndResults)
{
    struct Case
    {
        int type;
        QMessageBox::StandardButton press;
        int result;
    };
    // 1024 and 65536 are the values of QMessageBox::Ok and QMessageBox::No, so the result is the
    // pressed button.
    const Case cases[] = {
        {1, QMessageBox::Ok, 1024},
        {2, QMessageBox::Ok, 1024},
        {2, QMessageBox::No, 65536},
    };
    for (const Case& c : cases) {
        CModalAnswer answer(c.press);
        // "%s %n" must come through as written, with no formatting applied to the text.
        EXPECT_EQ(showMessageBox(c.type, "Warning", "Text %s %n"), c.result) << c.type;
        ASSERT_EQ(answer.texts.size(), 1);
        EXPECT_EQ(answer.titles[0], "Warning");
        EXPECT_EQ(answer.texts[0], "Text %s %n");
        EXPECT_EQ(answer.styleSheets[0], "QMessageBox { color: #123456; }");
        EXPECT_EQ(answer.flags[0] & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
        EXPECT_GE(answer.widths[0], 320);
        EXPECT_TRUE(answer.modal[0]);
    }
    EXPECT_TRUE(qApp->topLevelWidgets().isEmpty() ||
                !std::any_of(qApp->topLevelWidgets().begin(), qApp->topLevelWidgets().end(),
                             [](QWidget* w) { return qobject_cast<QMessageBox*>(w); }))
        << "boxes of types 1 and 2 are gone when the call returns";
}

TEST_F(MessageBoxTest, EnterPressesOk)
{
    // A zero-delay timer fires once the modal box runs its own event loop, so Return reaches the
    // visible box.
    QTimer::singleShot(0, [] {
        for (QWidget* w : qApp->topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(showMessageBox(2, "Info.", "Sure?"), 1024);
}

TEST_F(MessageBoxTest, ModelessBoxStaysOpenAndDeletesItselfOnClose)
{
    CModalAnswer answer;
    // Type -1 returns 0 at once and leaves the box open. CModalAnswer records it but presses
    // nothing, because it is not modal.
    EXPECT_EQ(showMessageBox(-1, "Information", "Note"), 0);
    ASSERT_EQ(answer.texts.size(), 1);
    EXPECT_FALSE(answer.modal[0]);
    QPointer<KelvoMsgBox> box;
    for (QWidget* w : qApp->topLevelWidgets())
        if (auto* b = qobject_cast<KelvoMsgBox*>(w); b && b->isVisible())
            box = b;
    ASSERT_TRUE(box);
    box->close();
    // Deferred deletes run only from an event loop, so they are flushed here before the QPointer
    // is checked for null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull());
}

TEST_F(MessageBoxTest, OtherTypesShowNothing)
{
    CModalAnswer answer;
    // Each of these types returns 0, and no box is shown.
    for (int type : {0, 3, -2, 100})
        EXPECT_EQ(showMessageBox(type, "Error", "x"), 0);
    EXPECT_TRUE(answer.texts.isEmpty());
}

TEST_F(MessageBoxTest, MissingStyleSheetLeavesTheBoxUnstyled)
{
    QFile::remove(m_dir.path() + "/css/style.css");
    CModalAnswer answer;
    showMessageBox(1, "Error", "x");
    ASSERT_EQ(answer.styleSheets.size(), 1);
    // Without the style file the box gets an empty style sheet.
    EXPECT_EQ(answer.styleSheets[0], "");
}
