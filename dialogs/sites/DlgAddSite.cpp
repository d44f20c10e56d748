/*
 * Sets up the credential form with a masked password, a numeric port validator and a preset user
 * name and password, and keeps the dialog open while either credential is empty.
 */
#include "dialogs/sites/DlgAddSite.h"

#include "app/DevicePassword.h"
#include "app/MessageBox.h"

#include <QIntValidator>

CDlgAddSite::CDlgAddSite(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setupUi(this);
    lePassword->setEchoMode(QLineEdit::Password);
    lePort->setValidator(new QIntValidator(0, 1000000, lePort));
    leUserName->setText(tr("admin"));
    lePassword->setText(defaultDevicePassword());
}

void CDlgAddSite::accept()
{
    if (leUserName->text().isEmpty() || lePassword->text().isEmpty()) {
        showMessageBox(1, tr("Information"), tr("The user name or password filed is empty."));
        return;
    }
    QDialog::accept();
}
