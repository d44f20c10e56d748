/*
 * Validates a password change: the OK button runs checkPW, which for slot 0 verifies the typed
 * current password against the configuration's stored one, then requires both new fields to agree
 * before accepting.
 */
#include "dialogs/config/DlgPassword.h"

#include "app/AccountPassword.h"
#include "app/Configuration.h"
#include "app/MessageBox.h"

CDlgPassword::CDlgPassword(CConfiguration* configuration, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), configuration(configuration)
{
    setupUi(this);
    connect(btnOk, &QPushButton::clicked, this, &CDlgPassword::checkPW);
}

// With no configuration, slot 0 never passes, so the dialog stays open.
void CDlgPassword::checkPW()
{
    // The stored value may be hashed or in the older form; both are verified, never compared.
    if (userIndex == 0 &&
        (!configuration ||
         !checkAccountPassword(edtCurrPw->text(), configuration->userPasswords[0]))) {
        showMessageBox(1, tr("Warning"), tr("Current Password is incorrect."));
        return;
    }
    if (edtNewPw1->text() != edtNewPw2->text()) {
        showMessageBox(1, tr("Warning"), tr("New Password is incorrect."));
        return;
    }
    accept();
}
