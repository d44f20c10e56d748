// The configuration dialog and the about box as the main window's commands open them through the
// window's own dialog factory.

#include "KelvoWindowFixture.h"

#include "dialogs/config/ConfigDialogSupport.h"
#include "dialogs/config/DlgAbout.h"
#include "dialogs/config/DlgConfiguration.h"

#include <QSettings>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using configtest::CModalDialogAnswer;
using mainwindowtest::runEventsUntil;
using mainwindowtest::Window;

// The window starts with SEQUENCE_INTERVAL 10 and REPORT_SERVER set, so the dialog must show those
// values before the test changes them. Pressing OK must then write both the user's settings file
// for "admin" and the account file.
TEST(KelvoConfiguration, OkSavesBothSettingsFiles)
{
    zux2test::CTempHome home;
    Window window({{"SEQUENCE_INTERVAL", 10}, {"REPORT_SERVER", "old.example.com"}});
    KelvoProbe probe(*window.w);
    ASSERT_TRUE(window.started());

    // These are filled inside the callback, while the dialog is still open, because OK closes it.
    bool frameless = false;
    CModalDialogAnswer<CDlgConfiguration> answer([&](CDlgConfiguration* dialog) {
        frameless = dialog->windowFlags().testFlag(Qt::FramelessWindowHint);
        EXPECT_EQ(dialog->sbSeqInterval->value(), 10);
        EXPECT_EQ(dialog->edtServer->text(), "old.example.com");
        dialog->sbSeqInterval->setValue(42);
        dialog->edtServer->setText("mail.example.com");
        dialog->findChild<QLineEdit*>("edtUser1")->setText("guest");
        dialog->findChild<QCheckBox*>("chkUser1")->setChecked(true);
        dialog->findChild<QCheckBox*>("chkPer1_7")->setChecked(true);
        dialog->okButton->click();
    });
    // Triggering the command is what opens the dialog. The assertion on answer.answered below
    // proves that the callback really ran, so the expectations inside it were checked.
    probe.ui().actionConfiguration->trigger();
    ASSERT_TRUE(answer.answered);
    EXPECT_TRUE(frameless);
    // The files are read only once the probe reports no wait box, so the save that OK started has
    // run its course.
    EXPECT_TRUE(runEventsUntil([&] { return !probe.waitBox(); }));

    QSettings user(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
    EXPECT_EQ(user.value("SEQUENCE_INTERVAL").toInt(), 42);
    EXPECT_EQ(user.value("REPORT_SERVER").toString(), "mail.example.com");
    QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
    EXPECT_EQ(acc.value("USER1").toString(), "guest");
    EXPECT_EQ(acc.value("USER_PERM1").toInt(), 0x80);
    // Only the low two bits of USE_USER are checked, so other bits in that value may differ.
    EXPECT_EQ(acc.value("USE_USER").toInt() & 0x03, 0x03);
}

// Shows the box through the About command, then checks its title, version text, frameless flag and
// parent.
TEST(KelvoConfiguration, AboutOpensTheRealBox)
{
    zux2test::CTempHome home;
    Window window;
    KelvoProbe probe(*window.w);
    ASSERT_TRUE(window.started());
    QString title, text;
    bool frameless = false;
    QWidget* parent = nullptr;
    CModalDialogAnswer<CDlgAbout> answer([&](CDlgAbout* about) {
        title = about->windowTitle();
        text = about->teContent->toPlainText();
        frameless = about->windowFlags().testFlag(Qt::FramelessWindowHint);
        // The parent is captured so the test can prove the dialog is parented to the main window
        // itself.
        parent = about->parentWidget();
        about->okButton->click();
    });
    probe.ui().actionAbout->trigger();
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(title, "QUORVI ZUX2");
    EXPECT_TRUE(text.contains("Version 1.6.0.7"));
    EXPECT_TRUE(frameless);
    EXPECT_EQ(parent, window.w.get());
}

} // namespace
