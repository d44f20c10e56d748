// The account tab of the configuration dialog: the user grid, removing a user and changing a
// password, both of which reach the configuration at once.

#include "ConfigDialogSupport.h"

#include "app/AccountPassword.h"
#include "app/AppPaths.h"
#include "app/Base64.h"
#include "app/ModalBoxes.h"
#include "dialogs/config/DlgConfiguration.h"
#include "dialogs/config/DlgPassword.h"

#include <QSettings>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

using configtest::CConfigFixture;
using configtest::CModalDialogAnswer;

// The frameless, title, system-menu and close hints every test passes when it builds the dialog.
constexpr Qt::WindowFlags kFlags = Qt::FramelessWindowHint | Qt::WindowTitleHint |
                                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// The ten rights headers expected in row 0 of the grid. Entry i sits in column i + 2, is named
// label_(19 + i), and lines up with the boxes chkPer<u>_i of each user row.
const char* const kHeaders[] = {"Site",       "Favorite", "Play back", "Status View", "System View",
                                "Event View", "PTZ",      "Config",    "Setup Menu",  "Update"};

// Combines the gtest fixture with CConfigFixture, whose config object the dialog edits directly,
// so the tests read the results straight from config.
class DlgConfigurationAccount : public ::testing::Test, protected CConfigFixture
{
protected:
    // Builds a fresh dialog on the fixture's config with no parent; the unique_ptr deletes it when
    // the test ends.
    std::unique_ptr<CDlgConfiguration> open()
    {
        return std::make_unique<CDlgConfiguration>(&config, nullptr, kFlags);
    }
    // Looks up a named child and records a non-fatal failure that names the object when it is
    // missing. It returns whatever findChild found, so the test goes on to its remaining checks.
    template <typename T> static T* child(QWidget* dialog, const QString& name)
    {
        T* w = dialog->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
};

// The grid has 14 columns. The user name column (1) stretches 45 and column 12 stretches 20. Row 0
// holds the headers and rows 1 to 8 hold users 0 to 7.
TEST_F(DlgConfigurationAccount, GridOfEightUsersWithTheFirstLocked)
{
    auto dialog = open();
    QGridLayout* grid = dialog->gridLayout_2;
    EXPECT_EQ(grid->columnCount(), 14);
    EXPECT_EQ(grid->columnStretch(1), 45);
    EXPECT_EQ(grid->columnStretch(12), 20);
    EXPECT_EQ(qobject_cast<QLabel*>(grid->itemAtPosition(0, 0)->widget())->text(), "Use");
    EXPECT_EQ(qobject_cast<QLabel*>(grid->itemAtPosition(0, 1)->widget())->text(), "User Name");
    // Header i maps to column i + 2. For example, i = 0 gives column 2, "Site", label_19, and i =
    // 9 gives column 11, "Update", label_28.
    for (int i = 0; i < 10; ++i) {
        auto* header = qobject_cast<QLabel*>(grid->itemAtPosition(0, i + 2)->widget());
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->text(), kHeaders[i]);
        EXPECT_EQ(header->objectName(), QString("label_%1").arg(19 + i));
        EXPECT_TRUE(header->wordWrap());
    }
    // Row u + 1 belongs to user u. Only user 0 is locked: its use box, name, rights and Delete are
    // disabled, yet its Password button stays enabled.
    for (int u = 0; u < 8; ++u) {
        SCOPED_TRACE(u);
        const bool locked = u == 0;
        EXPECT_EQ(grid->itemAtPosition(u + 1, 0)->widget(),
                  child<QCheckBox>(dialog.get(), QString("chkUser%1").arg(u)));
        auto* name = child<QLineEdit>(dialog.get(), QString("edtUser%1").arg(u));
        EXPECT_EQ(grid->itemAtPosition(u + 1, 1)->widget(), name);
        EXPECT_EQ(name->maxLength(), 30);
        EXPECT_EQ(name->isEnabled(), !locked);
        EXPECT_EQ(dialog->findChild<QCheckBox*>(QString("chkUser%1").arg(u))->isEnabled(), !locked);
        for (int i = 0; i < 10; ++i) {
            auto* right = child<QCheckBox>(dialog.get(), QString("chkPer%1_%2").arg(u).arg(i));
            EXPECT_EQ(grid->itemAtPosition(u + 1, i + 2)->widget(), right);
            EXPECT_EQ(right->isEnabled(), !locked);
        }
        auto* pw = child<QToolButton>(dialog.get(), QString("tbUser%1_PW").arg(u));
        auto* del = child<QToolButton>(dialog.get(), QString("tbUser%1_DEL").arg(u));
        EXPECT_EQ(pw->text(), "Password");
        EXPECT_EQ(del->text(), "Delete");
        EXPECT_TRUE(pw->isEnabled());
        EXPECT_EQ(del->isEnabled(), !locked);
        // The groups number their buttons from -2 in user order.
        EXPECT_EQ(dialog->gr_btnPw->id(pw), -2 - u);
        // Qt's automatic ids start at -2 and count down as buttons are added, so user 3's buttons
        // carry id -5 in all three groups.
        EXPECT_EQ(dialog->gr_btnDel->id(del), -2 - u);
        EXPECT_EQ(
            dialog->buttonGroup_2->id(dialog->findChild<QCheckBox*>(QString("chkUser%1").arg(u))),
            -2 - u);
    }
    // Each user row has its own non-exclusive rights group, from buttonGroup_3 for user 0 to
    // buttonGroup_10 for user 7. Each group holds its ten boxes in column order.
    const QButtonGroup* rights[] = {dialog->buttonGroup_3, dialog->buttonGroup_4,
                                    dialog->buttonGroup_5, dialog->buttonGroup_6,
                                    dialog->buttonGroup_7, dialog->buttonGroup_8,
                                    dialog->buttonGroup_9, dialog->buttonGroup_10};
    for (int u = 0; u < 8; ++u) {
        EXPECT_FALSE(rights[u]->exclusive());
        ASSERT_EQ(rights[u]->buttons().size(), 10);
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(rights[u]->buttons()[i]->objectName(), QString("chkPer%1_%2").arg(u).arg(i));
    }
    // The use boxes of all eight users share buttonGroup_2, which is non-exclusive, so several
    // users can be in use at the same time.
    EXPECT_FALSE(dialog->buttonGroup_2->exclusive());
}

TEST_F(DlgConfigurationAccount, DeleteEmptiesTheSlotAtOnceAndCancelKeepsIt)
{
    for (int u = 1; u < 8; ++u) {
        config.userNames[u] = QString("user%1").arg(u);
        config.userPasswords[u] = hashAccountPassword(QString("pw%1").arg(u));
        config.userRights[u] = 0x155;
    }
    // useUser holds one bit per user, with bit u for user u; 0xFF marks all eight as in use.
    config.useUser = 0xFF;
    auto dialog = open();
    // Delete writes to config at once, with no OK needed, and clears the row's widgets to match.
    child<QToolButton>(dialog.get(), "tbUser3_DEL")->click();
    EXPECT_EQ(config.userNames[3], "");
    EXPECT_EQ(config.userPasswords[3], "");
    EXPECT_EQ(config.userRights[3], 0);
    // Clearing bit 3 (0x08) from 0xFF leaves 0xF7, and every other user's bit stays set.
    EXPECT_EQ(config.useUser, 0xF7);
    EXPECT_EQ(child<QLineEdit>(dialog.get(), "edtUser3")->text(), "");
    EXPECT_FALSE(child<QCheckBox>(dialog.get(), "chkUser3")->isChecked());
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(child<QCheckBox>(dialog.get(), QString("chkPer3_%1").arg(i))->isChecked());
    // The neighbours are untouched.
    EXPECT_EQ(config.userNames[2], "user2");
    EXPECT_EQ(config.userNames[4], "user4");
    EXPECT_EQ(config.userRights[4], 0x155);
    EXPECT_TRUE(child<QCheckBox>(dialog.get(), "chkPer4_0")->isChecked());

    // Cancel rejects the dialog but cannot bring the user back, because the deletion has already
    // reached config.
    dialog->cancelButton->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(config.userNames[3], "");
    EXPECT_EQ(config.userRights[3], 0);
    EXPECT_EQ(config.useUser & 0x08, 0);
}

TEST_F(DlgConfigurationAccount, PasswordButtonAsksForTheCurrentPasswordOnlyOfTheFirstUser)
{
    auto dialog = open();
    for (int u = 0; u < 8; ++u) {
        SCOPED_TRACE(u);
        int index = -1;
        bool currentShown = false, captionShown = false;
        QString title;
        // The answer runs its lambda on the password dialog while that dialog is modal, and
        // answered shows whether it ran. Cancelling from inside lets the click return.
        CModalDialogAnswer<CDlgPassword> answer([&](CDlgPassword* pw) {
            index = pw->userIndex;
            currentShown = pw->edtCurrPw->isVisible();
            captionShown = pw->label->isVisible();
            title = pw->windowTitle();
            EXPECT_TRUE(pw->windowFlags().testFlag(Qt::FramelessWindowHint));
            EXPECT_EQ(pw->parentWidget(), dialog.get());
            pw->cancelButton->click();
        });
        // Kept so the check after Cancel can show the stored password is untouched.
        const QString before = config.userPasswords[u];
        child<QToolButton>(dialog.get(), QString("tbUser%1_PW").arg(u))->click();
        EXPECT_TRUE(answer.answered);
        EXPECT_EQ(index, u);
        // Only user 0 is asked for its current password, so only its current-password field and
        // caption are visible.
        EXPECT_EQ(currentShown, u == 0);
        EXPECT_EQ(captionShown, u == 0);
        EXPECT_EQ(title, "Dialog");
        // Cancelled: nothing changed.
        EXPECT_EQ(config.userPasswords[u], before);
    }
}

TEST_F(DlgConfigurationAccount, ANewPasswordIsStoredHashedAtOnceAndSavedWithoutItsBase64)
{
    config.userNames[2] = "clerk";
    // The old password is stored in the older Base64 form, so the new value must replace it with a
    // hash.
    config.userPasswords[2] = encodeBase64("old-one");
    auto dialog = open();
    CModalDialogAnswer<CDlgPassword> answer([](CDlgPassword* pw) {
        QTest::keyClicks(pw->edtNewPw1, "N3w-Secret");
        QTest::keyClicks(pw->edtNewPw2, "N3w-Secret");
        // Both new-password fields get the same text before OK.
        pw->btnOk->click();
    });
    child<QToolButton>(dialog.get(), "tbUser2_PW")->click();
    ASSERT_TRUE(answer.answered);
    EXPECT_TRUE(isHashedAccountPassword(config.userPasswords[2]));
    EXPECT_TRUE(checkAccountPassword("N3w-Secret", config.userPasswords[2]));
    EXPECT_FALSE(checkAccountPassword("old-one", config.userPasswords[2]));

    // Rejecting the configuration dialog keeps the hash, because the password dialog already wrote
    // it to config.
    dialog->reject();
    EXPECT_TRUE(checkAccountPassword("N3w-Secret", config.userPasswords[2])) << "kept by Cancel";

    // The inner scope destroys the QSettings object, which flushes the file before it is read back
    // as raw text.
    QDir().mkpath(AppPaths::dataFolder());
    {
        QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
        config.saveAccounts(acc);
    }
    QFile file(AppPaths::accountFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The hashed value must appear under USER_PW2 with its pbkdf2-sha256 prefix, quoted or
    // unquoted.
    EXPECT_TRUE(text.contains("USER_PW2=\"$pbkdf2-sha256$") ||
                text.contains("USER_PW2=$pbkdf2-sha256$"))
        << text.toStdString();
    // Neither the plain new password nor its Base64 form may appear anywhere in the file.
    EXPECT_FALSE(text.contains(QByteArray("N3w-Secret").toBase64()));
    EXPECT_FALSE(text.contains("N3w-Secret"));
}

TEST_F(DlgConfigurationAccount, TheFirstUserChangesItsPasswordWithTheCurrentOne)
{
    // User 0's stored password comes in two forms, a hash and the older Base64 encoding. The
    // current-password check must accept either one.
    const struct
    {
        const char* what;
        QString stored;
    } forms[] = {{"hashed", hashAccountPassword("admin-pw")},
                 {"older Base64", encodeBase64("admin-pw")}};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.what);
        config.userPasswords[0] = form.stored;
        auto dialog = open();
        // Collects the texts of the message boxes; only the refused first attempt may raise one.
        CModalAnswer boxes;
        // First a wrong current password (refused, the dialog stays), then the right one.
        CModalDialogAnswer<CDlgPassword> answer([](CDlgPassword* pw) {
            QTest::keyClicks(pw->edtCurrPw, "wrong");
            QTest::keyClicks(pw->edtNewPw1, "next-pw");
            QTest::keyClicks(pw->edtNewPw2, "next-pw");
            pw->btnOk->click();
            // A refused OK leaves the password dialog open, so the right password can be tried in
            // the same modal run.
            EXPECT_TRUE(pw->isVisible());
            pw->edtCurrPw->setText("admin-pw");
            pw->btnOk->click();
        });
        child<QToolButton>(dialog.get(), "tbUser0_PW")->click();
        ASSERT_TRUE(answer.answered);
        EXPECT_EQ(boxes.texts, QStringList{"Current Password is incorrect."});
        // Whatever form was stored before, a successful change always leaves a hash.
        EXPECT_TRUE(isHashedAccountPassword(config.userPasswords[0]));
        EXPECT_TRUE(checkAccountPassword("next-pw", config.userPasswords[0]));
    }
}

TEST_F(DlgConfigurationAccount, AnEmptyNewPasswordIsAccepted)
{
    config.userNames[6] = "kiosk";
    config.userPasswords[6] = hashAccountPassword("was-set");
    auto dialog = open();
    // OK with all fields left empty sets the password to the empty string.
    CModalDialogAnswer<CDlgPassword> answer([](CDlgPassword* pw) { pw->btnOk->click(); });
    child<QToolButton>(dialog.get(), "tbUser6_PW")->click();
    ASSERT_TRUE(answer.answered);
    // The stored hash now verifies the empty password and no longer the old one.
    EXPECT_TRUE(checkAccountPassword("", config.userPasswords[6]));
    EXPECT_FALSE(checkAccountPassword("was-set", config.userPasswords[6]));
}

} // namespace
