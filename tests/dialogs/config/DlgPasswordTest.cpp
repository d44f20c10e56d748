// The password dialog: its form and its checks of the current and the new password.

#include "dialogs/config/DlgPassword.h"
#include "app/AccountPassword.h"
#include "app/Base64.h"
#include "app/Configuration.h"
#include "app/ModalBoxes.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Every dialog in both tests is built with this same flag set and a null parent, so the form and
// the checks are observed under one window configuration.
constexpr Qt::WindowFlags kFlags = Qt::FramelessWindowHint | Qt::WindowTitleHint |
                                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// Checks the form as built: its object name, title and fixed size, every widget's rectangle, the
// label texts, and that userIndex starts at -1.
TEST(DlgPassword, FormAtItsFixedGeometry)
{
    CConfiguration config;
    CDlgPassword dialog(&config, nullptr, kFlags);
    EXPECT_EQ(dialog.objectName(), "DlgPassword");
    EXPECT_EQ(dialog.windowTitle(), "Dialog");
    EXPECT_EQ(dialog.size(), QSize(324, 146));
    EXPECT_EQ(dialog.userIndex, -1);
    // Each entry pairs a widget with its expected rectangle. The loop streams the widget's
    // objectName on failure, so a mismatch names the widget that moved.
    const struct
    {
        QWidget* w;
        QRect geometry;
    } places[] = {{dialog.label, {40, 10, 101, 20}},   {dialog.edtCurrPw, {150, 10, 161, 20}},
                  {dialog.label_2, {50, 40, 91, 20}},  {dialog.edtNewPw1, {150, 40, 161, 20}},
                  {dialog.label_3, {10, 70, 131, 20}}, {dialog.edtNewPw2, {150, 70, 161, 20}},
                  {dialog.btnOk, {150, 101, 71, 23}},  {dialog.cancelButton, {240, 101, 71, 23}}};
    for (const auto& p : places)
        EXPECT_EQ(p.w->geometry(), p.geometry) << p.w->objectName().toStdString();
    EXPECT_EQ(dialog.label->text(), "Current password");
    EXPECT_EQ(dialog.label_2->text(), "New password");
    EXPECT_EQ(dialog.label_3->text(), "Confirm new password");
    EXPECT_EQ(dialog.label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    // All three fields mask input and cap it at 20 characters. Typing the 26-letter alphabet
    // leaves only the first 20, "a" through "t".
    for (QLineEdit* field : {dialog.edtCurrPw, dialog.edtNewPw1, dialog.edtNewPw2}) {
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_EQ(field->maxLength(), 20);
        QTest::keyClicks(field, "abcdefghijklmnopqrstuvwxyz");
        EXPECT_EQ(field->text(), "abcdefghijklmnopqrst");
    }
    // Cancel closes the dialog as rejected without running any of the password checks.
    dialog.cancelButton->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(DlgPassword, ChecksInTheirOrder)
{
    // These are two stored forms of the same password "Admin-1". The cases expect either form in
    // slot 0 to accept "Admin-1" as the current password.
    const QString hashed = hashAccountPassword("Admin-1");
    const QString older = encodeBase64("Admin-1");
    // Each case sets slot 0's stored value, the user index and the three fields. It then expects
    // an accept or reject and the exact list of box texts. "Wrong current and differing new"
    // yields only the current-password message, so the current check runs first and stops there.
    // Users other than 0 are accepted with an empty current field, so only user 0's current
    // password is checked. Empty new passwords are accepted.
    const struct
    {
        const char* what;
        int user;
        QString stored; // slot 0's stored value
        const char* current;
        const char* new1;
        const char* new2;
        bool accepted;
        QStringList boxes;
    } cases[] = {
        {"right current, equal new", 0, hashed, "Admin-1", "n", "n", true, {}},
        {"older stored form", 0, older, "Admin-1", "n", "n", true, {}},
        {"wrong current and differing new",
         0,
         hashed,
         "admin-1",
         "a",
         "b",
         false,
         {"Current Password is incorrect."}},
        {"wrong current, older form",
         0,
         older,
         "Admin-2",
         "n",
         "n",
         false,
         {"Current Password is incorrect."}},
        // The Base64 text itself is not the password.
        {"stored text typed",
         0,
         older,
         "QWRtaW4tMQ==",
         "n",
         "n",
         false,
         {"Current Password is incorrect."}},
        {"new differ in case",
         0,
         hashed,
         "Admin-1",
         "Secret",
         "secret",
         false,
         {"New Password is incorrect."}},
        {"empty new", 0, hashed, "Admin-1", "", "", true, {}},
        {"empty stored, empty current", 0, QString(), "", "x", "x", true, {}},
        {"another user needs no current", 3, hashed, "", "n", "n", true, {}},
        {"another user, differing new",
         5,
         hashed,
         "",
         "n",
         "m",
         false,
         {"New Password is incorrect."}},
        {"another user, empty new", 7, hashed, "", "", "", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh configuration per case keeps one case's stored value from leaking into the next.
        CConfiguration config;
        config.userPasswords[0] = c.stored;
        CDlgPassword dialog(&config, nullptr, kFlags);
        // userIndex is set after construction, before OK is clicked, so the checks see the case's
        // user rather than the initial -1.
        dialog.userIndex = c.user;
        dialog.edtCurrPw->setText(QString::fromUtf8(c.current));
        dialog.edtNewPw1->setText(QString::fromUtf8(c.new1));
        dialog.edtNewPw2->setText(QString::fromUtf8(c.new2));
        // Created before the click, this collects the text and title of each box raised during it.
        // An empty list means no box appeared.
        CModalAnswer boxes;
        dialog.btnOk->click();
        EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(boxes.texts, c.boxes);
        // Every message raised by the checks carries the title "Warning".
        for (const QString& title : boxes.titles)
            EXPECT_EQ(title, "Warning");
        // The dialog writes nothing and keeps what was typed.
        EXPECT_EQ(config.userPasswords[0], c.stored);
        EXPECT_EQ(dialog.edtNewPw1->text(), QString::fromUtf8(c.new1));
    }
}

} // namespace
