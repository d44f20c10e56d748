/*
 * Runs the login dialog over an account store owned by the caller. fillFromStore must run first:
 * it keeps pointers to the store and the caller's tables, fills them and picks first-login or slot
 * mode. In first-login mode, acceptFirstLogin checks the typed password, hashes it and writes slot
 * 0 with all rights. Otherwise acceptSlot matches an enabled slot by name and password and
 * rehashes an older-form password. Both record the slot and check-box states in the store before
 * the dialog closes.
 */
#include "app/DlgSplash.h"

#include "app/AccountPassword.h"
#include "app/AppLimits.h"
#include "app/AppPaths.h"
#include "app/Base64.h"
#include "app/MessageBox.h"
#include "app/PrivateFiles.h"
#include "ui_DlgSplash.h"

#include <QSettings>

namespace {

QString slotKey(const char* base, int n)
{
    return QString::fromLatin1(base) + QString::number(n);
}

} // namespace

// The parent argument is ignored, so the dialog is always top-level. The password field starts
// filled with the initial password, and the second password field and its label stay hidden.
CDlgSplash::CDlgSplash(QWidget*, Qt::WindowFlags flags)
    : QDialog(nullptr, flags), ui(std::make_unique<Ui::SplashDialog>())
{
    ui->setupUi(this);
    ui->splash_pw1->setText(initialAccountPassword());
    ui->label_2->hide();
    ui->splash_pw2->hide();
    QPalette pal = palette();
    pal.setBrush(backgroundRole(), QBrush(QPixmap(":/Kelvo/images/login_1.png")));
    setPalette(pal);
    setAutoFillBackground(true);
}

CDlgSplash::~CDlgSplash() = default;

void CDlgSplash::fillFromStore(QSettings* store, QString* names, QString* passwords)
{
    m_store = store;
    m_names = names;
    m_passwords = passwords;

    // LAST_USER holds the Base64 text of the slot number, in the form the accept functions write
    // it. Only the name prefill below uses it.
    char lastUser[128];
    decodeBase64(store->value("LAST_USER", "0").toString().toLatin1().constData(), lastUser,
                 sizeof lastUser);

    if (store->value("FIRST_LOGIN", true).toBool()) {
        names[0] = store->value("USER0", "admin").toString();
        // With no USER_PW0 yet, the table holds the initial password as plain text.
        // acceptFirstLogin then compares it directly instead of through checkAccountPassword.
        m_initialPassword = !store->contains("USER_PW0");
        passwords[0] =
            m_initialPassword ? initialAccountPassword() : store->value("USER_PW0").toString();
        for (int i = 1; i < AppLimits::kUserSlots; ++i) {
            names[i].clear();
            passwords[i].clear();
        }
        ui->cbAutoLogin->setChecked(true);
        m_firstLogin = true;
    } else {
        for (int i = 0; i < AppLimits::kUserSlots; ++i) {
            names[i] = store->value(slotKey("USER", i), QString()).toString();
            passwords[i] = store->value(slotKey("USER_PW", i), QString()).toString();
        }
        // With remember-me on, the name field shows the name stored for the last slot, such as key
        // USER2 for slot 2.
        if (store->value("REMEMBER_ME", false).toBool()) {
            ui->cbRememberMe->setChecked(true);
            ui->splash_admin->setText(
                store->value("USER" + QString::fromLatin1(lastUser), QString()).toString());
        }
    }
    m_enabledMask = store->value("USE_USER", 1).toInt();
}

void CDlgSplash::accept()
{
    // Before fillFromStore runs, the pointers are null and the dialog stays open.
    if (!m_store || !m_names || !m_passwords)
        return;
    if (m_firstLogin ? acceptFirstLogin() : acceptSlot())
        QDialog::accept();
}

bool CDlgSplash::acceptFirstLogin()
{
    const QString typed = ui->splash_pw1->text();
    const bool match =
        m_initialPassword ? typed == m_passwords[0] : checkAccountPassword(typed, m_passwords[0]);
    if (!match) {
        reportFailure();
        return false;
    }
    // The name becomes the user's data folder.
    const QString name = ui->splash_admin->text();
    const QString problem = AppPaths::checkUserName(name);
    if (!problem.isEmpty()) {
        reportFailure(problem);
        return false;
    }
    // Hashing comes before any write, so a failed random source leaves the store untouched and the
    // dialog open.
    const QString stored = hashAccountPassword(typed);
    if (stored.isEmpty()) {
        reportFailure();
        return false;
    }
    m_names[0] = name;
    m_passwords[0] = stored;
    m_initialPassword = false;
    PrivateFiles::makeAccountStore(m_store->fileName());
    m_store->setValue("USER0", name);
    m_store->setValue("USER_PW0", stored);
    // kAllRights (1023) sets all ten rights bits for the first account.
    m_store->setValue("USER_PERM0", AppLimits::kAllRights);
    m_store->setValue("FIRST_LOGIN", false);
    m_store->setValue("REMEMBER_ME", ui->cbRememberMe->isChecked());
    m_store->setValue("AUTO_LOGIN", ui->cbAutoLogin->isChecked());
    m_store->setValue("LAST_USER", encodeBase64("0"));
    return true;
}

bool CDlgSplash::acceptSlot()
{
    const QString name = ui->splash_admin->text();
    const QString typed = ui->splash_pw1->text();
    for (int i = 0; i < AppLimits::kUserSlots; ++i) {
        // Bit i of the mask enables slot i: mask 5 lets only slots 0 and 2 log in. The first
        // enabled slot with the typed name decides, and a wrong password there fails without
        // trying later slots.
        if (!(m_enabledMask & (1 << i)) || m_names[i] != name)
            continue;
        if (!checkAccountPassword(typed, m_passwords[i])) {
            reportFailure();
            return false;
        }
        const QString problem = AppPaths::checkUserName(name);
        if (!problem.isEmpty()) {
            reportFailure(problem);
            return false;
        }
        PrivateFiles::makeAccountStore(m_store->fileName());
        m_store->setValue("LAST_USER", encodeBase64(QString::number(i)));
        // LAST_PW is written as the plain slot number, unlike LAST_USER.
        m_store->setValue("LAST_PW", i);
        m_store->setValue("REMEMBER_ME", ui->cbRememberMe->isChecked());
        m_store->setValue("AUTO_LOGIN", ui->cbAutoLogin->isChecked());
        // A successful check against an older-form value upgrades it to the hashed form. If
        // hashing fails, the older value stays and the login still succeeds.
        if (!isHashedAccountPassword(m_passwords[i])) {
            const QString stored = hashAccountPassword(typed);
            if (!stored.isEmpty()) {
                m_passwords[i] = stored;
                m_store->setValue(slotKey("USER_PW", i), stored);
            }
        }
        return true;
    }
    // No enabled slot carries the typed name; the message is the same as for a wrong password.
    reportFailure();
    return false;
}

void CDlgSplash::reportFailure(const QString& text)
{
    showMessageBox(1, tr("Warning"),
                   text.isEmpty() ? tr("The user name or password is incorrect.") : text);
}

void CDlgSplash::setUserName(const QString& name)
{
    ui->splash_admin->setText(name);
}

void CDlgSplash::setPassword(const QString& password)
{
    ui->splash_pw1->setText(password);
}

void CDlgSplash::setRememberMe(bool on)
{
    ui->cbRememberMe->setChecked(on);
}

void CDlgSplash::setAutoLogin(bool on)
{
    ui->cbAutoLogin->setChecked(on);
}

QString CDlgSplash::userName() const
{
    return ui->splash_admin->text();
}

QString CDlgSplash::password() const
{
    return ui->splash_pw1->text();
}

bool CDlgSplash::rememberMe() const
{
    return ui->cbRememberMe->isChecked();
}

bool CDlgSplash::autoLogin() const
{
    return ui->cbAutoLogin->isChecked();
}

void CDlgSplash::mousePressEvent(QMouseEvent* e)
{
    // Each mouse event goes to m_drag first, then to QDialog's own handler.
    m_drag.press(this, e);
    QDialog::mousePressEvent(e);
}

void CDlgSplash::mouseReleaseEvent(QMouseEvent* e)
{
    m_drag.release();
    QDialog::mouseReleaseEvent(e);
}

void CDlgSplash::mouseMoveEvent(QMouseEvent* e)
{
    m_drag.move(this, e);
    QDialog::mouseMoveEvent(e);
}
