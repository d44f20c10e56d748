// The credentials dialog of an add from discovery: defaults, read-only fields and the check of
// accept, with the shown boxes recorded.
#include "app/ModalBoxes.h"

#include "app/DevicePassword.h"
#include "dialogs/sites/DlgAddSite.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QValidator>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Exercises CDlgAddSite through its widgets: its default texts and length limits, the accept check
// on user name and password, the read-only address and port fields with the port's validator, and
// that a mouse drag leaves it in place. Each accept attempt runs with a CModalAnswer in scope,
// which records the text and title of each notice box shown. kEmpty is the text that every refusal
// must show.
const char* const kEmpty = "The user name or password filed is empty.";

TEST(DlgAddSite, FormAndDefaults)
{
    CDlgAddSite dlg;
    EXPECT_EQ(dlg.objectName(), "AddSiteDialog");
    EXPECT_EQ(dlg.windowTitle(), "Dialog");
    EXPECT_EQ(dlg.size(), QSize(260, 240));
    EXPECT_EQ(dlg.leUserName->text(), "admin");
    EXPECT_EQ(dlg.lePassword->text(), defaultDevicePassword());
    EXPECT_EQ(dlg.lePassword->echoMode(), QLineEdit::Password);
    const std::vector<std::pair<QLineEdit*, int>> limits = {
        {dlg.leSiteName, 128}, {dlg.leUserName, 40}, {dlg.lePassword, 40}, {dlg.leIP, 128}};
    // maxLength is read directly here, unlike the other dialog tests, which type past the limit.
    for (const auto& [edit, limit] : limits)
        EXPECT_EQ(edit->maxLength(), limit) << edit->objectName().toStdString();
}

TEST(DlgAddSite, AcceptRefusesAnEmptyUserNameOrPasswordOnly)
{
    struct Case
    {
        const char* user;
        const char* password;
        bool accepted;
    };
    // Only truly empty fields are refused. Whitespace-only values, such as three spaces for the
    // password or two for the user, are accepted, so the check does not trim.
    const std::vector<Case> cases = {
        {"admin", "", false},   {"", "517342", false}, {"", "", false},
        {"admin", "   ", true}, {"  ", "x", true},     {"admin", "secret", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("user '") + c.user + "' password '" + c.password + "'");
        CModalAnswer answer;
        CDlgAddSite dlg;
        dlg.leUserName->setText(c.user);
        dlg.lePassword->setText(c.password);
        dlg.show();
        dlg.okButton->click();
        // An accepted case shows no notice, ends with result Accepted and hides the dialog. A
        // refused case shows one Information notice and the dialog stays open.
        if (c.accepted) {
            EXPECT_TRUE(answer.texts.isEmpty());
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_FALSE(dlg.isVisible());
        } else {
            EXPECT_EQ(answer.texts, QStringList{kEmpty});
            EXPECT_EQ(answer.titles, QStringList{"Information"});
            EXPECT_NE(dlg.result(), QDialog::Accepted);
            EXPECT_TRUE(dlg.isVisible());
        }
    }
}

TEST(DlgAddSite, AddressAndPortCannotBeEditedAndThePortTakesOnlyItsRange)
{
    CDlgAddSite dlg;
    dlg.leIP->setText("10.0.0.5");
    dlg.lePort->setText("9000");
    dlg.show();
    // setText from code worked above, but typed digits and Backspace must leave each field's text
    // unchanged.
    for (QLineEdit* edit : {dlg.leIP, dlg.lePort}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        EXPECT_TRUE(edit->isReadOnly());
        const QString before = edit->text();
        edit->setFocus();
        QTest::keyClicks(edit, "123");
        QTest::keyClick(edit, Qt::Key_Backspace);
        EXPECT_EQ(edit->text(), before);
    }
    const QValidator* validator = dlg.lePort->validator();
    ASSERT_NE(validator, nullptr);
    struct Case
    {
        const char* text;
        bool acceptable;
    };
    // The validator accepts both bounds, 0 and 1000000, and rejects one past the top, letters, a
    // trailing letter and a minus sign. Anything short of Acceptable, including Intermediate,
    // counts as false here.
    for (const Case& c : std::vector<Case>{{"0", true},
                                           {"7000", true},
                                           {"1000000", true},
                                           {"1000001", false},
                                           {"abc", false},
                                           {"12a", false},
                                           {"-1", false}}) {
        QString text = c.text;
        // validate takes the cursor position by reference, and 0 is enough for a whole-text check.
        int pos = 0;
        EXPECT_EQ(validator->validate(text, pos) == QValidator::Acceptable, c.acceptable) << c.text;
    }
}

TEST(DlgAddSite, DraggingDoesNotMoveIt)
{
    // This is the same press and move that shifts the other dialogs, but this dialog must stay
    // where it is.
    CDlgAddSite dlg(nullptr, Qt::FramelessWindowHint);
    dlg.move(100, 100);
    const QPoint start = dlg.pos();
    const QPoint grab = start + QPoint(7, 9);
    for (auto [type, button, buttons] :
         std::vector<std::tuple<QEvent::Type, Qt::MouseButton, Qt::MouseButtons>>{
             {QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton},
             {QEvent::MouseMove, Qt::NoButton, Qt::LeftButton}}) {
        // The press happens at the grab point and the move is 40 by 25 with the left button held.
        // No release is sent, because the position is checked right after the move.
        const QPoint at = type == QEvent::MouseMove ? grab + QPoint(40, 25) : grab;
        QMouseEvent e(type, dlg.mapFromGlobal(at), at, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &e);
    }
    EXPECT_EQ(dlg.pos(), start);
}

} // namespace
