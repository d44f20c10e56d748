/*
 * Drives CDlgSplash through the login flow that start-up uses. SLogin opens the account file and
 * lets the dialog fill the name and password tables from it. It then sets the fields and calls
 * accept() as the Login button would. A first start creates slot 0 with a hashed password. Later
 * starts match the name and password against the stored slots, re-store an older Base64 password
 * hashed, and write nothing when they refuse. Modal boxes are caught by CModalAnswer, and each
 * case runs in its own temporary home, so the account file starts absent.
 */
#include "app/DlgSplash.h"
#include "app/AccountPassword.h"
#include "app/AppPaths.h"
#include "app/Base64.h"
#include "app/ModalBoxes.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// An unreadable or absent file gives empty bytes rather than failing.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One start of the login: the store object and the tables that main owns, and the dialog.
struct SLogin
{
    // The store opens the account file of whatever temporary home is current, so an SLogin must be
    // created after its CTempHome.
    SLogin() : store(AppPaths::accountFile(), QSettings::IniFormat)
    {
        dialog.fillFromStore(&store, names, passwords);
    }
    // Runs the login check as the Login button does; true when the dialog accepted.
    bool login(const QString& name, const QString& password)
    {
        dialog.setUserName(name);
        dialog.setPassword(password);
        dialog.accept();
        // Flushes the dialog's writes so that a separate QSettings can read them from the file.
        store.sync();
        return dialog.result() == QDialog::Accepted;
    }
    QSettings store;
    QString names[8];
    QString passwords[8];
    CDlgSplash dialog;
};

// The refusal text shared by every wrong-name or wrong-password case.
const QString kMessage = "The user name or password is incorrect.";

} // namespace

TEST(DlgSplash, FirstLoginCreatesTheFirstAccountHashed)
{
    zux2test::CTempHome home;
    CModalAnswer answer;
    {
        SLogin l;
        EXPECT_TRUE(l.dialog.isFirstLogin());
        EXPECT_EQ(l.dialog.userName(), "admin");
        EXPECT_EQ(l.dialog.password(), initialAccountPassword());
        EXPECT_TRUE(l.dialog.autoLogin());
        ASSERT_TRUE(l.login("admin", initialAccountPassword()));
    }
    EXPECT_TRUE(answer.texts.isEmpty());

    const QByteArray file = fileBytes(AppPaths::accountFile());
    // Neither the plain nor the Base64 form of the initial password may be left in the file.
    EXPECT_FALSE(file.contains(encodeBase64(initialAccountPassword()).toLatin1()));
    EXPECT_FALSE(file.contains(initialAccountPassword().toLatin1()));
    QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
    EXPECT_EQ(acc.value("USER0").toString(), "admin");
    EXPECT_TRUE(isHashedAccountPassword(acc.value("USER_PW0").toString()));
    EXPECT_TRUE(checkAccountPassword(initialAccountPassword(), acc.value("USER_PW0").toString()));
    EXPECT_EQ(acc.value("USER_PERM0").toInt(), 1023);
    EXPECT_EQ(acc.value("FIRST_LOGIN").toString(), "false");
    // The Base64 of "0", which names slot 0 as the last user.
    EXPECT_EQ(acc.value("LAST_USER").toString(), "MA==");
    EXPECT_TRUE(acc.value("AUTO_LOGIN").toBool());
    // The first login leaves USE_USER unwritten.
    EXPECT_FALSE(acc.contains("USE_USER"));

    // The next start is in normal mode and the same password still logs in.
    SLogin next;
    EXPECT_FALSE(next.dialog.isFirstLogin());
    EXPECT_TRUE(next.login("admin", initialAccountPassword()));
}

TEST(DlgSplash, FirstLoginRefusalsWriteNothing)
{
    struct Case
    {
        QString name;
        QString password;
        QString message;
    };
    // A wrong password, an empty password, a name with ".." or a slash, and an empty name are each
    // refused with exactly one warning. The text is compared by its start only.
    const Case cases[] = {
        {"admin", "wrong", kMessage},
        {"admin", "", kMessage},
        {"../evil", initialAccountPassword(), "A user name cannot contain"},
        {"a/b", initialAccountPassword(), "A user name cannot contain"},
        {"", initialAccountPassword(), "The user name is empty."},
    };
    for (const Case& c : cases) {
        // A fresh home for each case lets the check below prove that a refusal never creates the
        // account file.
        zux2test::CTempHome home;
        CModalAnswer answer;
        SLogin l;
        EXPECT_FALSE(l.login(c.name, c.password)) << c.name.toStdString();
        ASSERT_EQ(answer.texts.size(), 1);
        EXPECT_TRUE(answer.texts[0].startsWith(c.message)) << answer.texts[0].toStdString();
        EXPECT_EQ(answer.titles[0], "Warning");
        EXPECT_FALSE(QFile::exists(AppPaths::accountFile()));
        EXPECT_EQ(l.dialog.userName(), c.name) << "fields stay as typed";
    }
}

TEST(DlgSplash, FirstLoginWithAChangedName)
{
    zux2test::CTempHome home;
    CModalAnswer answer;
    {
        SLogin l;
        // Auto-login off and remember-me on must both reach the file as chosen.
        l.dialog.setAutoLogin(false);
        l.dialog.setRememberMe(true);
        ASSERT_TRUE(l.login("operator", initialAccountPassword()));
    }
    QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
    EXPECT_EQ(acc.value("USER0").toString(), "operator");
    EXPECT_FALSE(acc.value("AUTO_LOGIN").toBool());
    EXPECT_TRUE(acc.value("REMEMBER_ME").toBool());
}

TEST(DlgSplash, NormalLoginTable)
{
    struct Case
    {
        QString name;
        QString password;
        int slot; // -1: refused
    };
    const Case cases[] = {
        {"admin", "a", 0},  {"admin", "x", -1}, {"ADMIN", "a", -1}, // names are case-sensitive
        {"bob", "b", 1},                                            // older Base64 form
        {"bob", "c", -1},                      // the lower of two equal names decides
        {"carol", "d", -1},                    // slot disabled in USE_USER
        {"dave", "", 4},                       // empty stored value: the empty password
        {"nobody", "", -1}, {"../x", "e", -1}, // a name that cannot be a folder is refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " / " + c.password.toStdString());
        zux2test::CTempHome home;
        {
            QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
            acc.setValue("FIRST_LOGIN", false);
            // All eight slots are enabled except slot 3, which holds carol.
            acc.setValue("USE_USER", 0xff & ~(1 << 3));
            // Slots 1 and 2 both hold "bob". Slot 5's name fails the user-name check, so even its
            // correct password is refused.
            const QString names[] = {"admin", "bob", "bob", "carol", "dave", "../x"};
            const QString stored[] = {hashAccountPassword("a"),
                                      encodeBase64("b"),
                                      hashAccountPassword("c"),
                                      hashAccountPassword("d"),
                                      "",
                                      hashAccountPassword("e")};
            for (int i = 0; i < 6; ++i) {
                acc.setValue(QString("USER%1").arg(i), names[i]);
                acc.setValue(QString("USER_PW%1").arg(i), stored[i]);
            }
        }
        // A snapshot taken so that a refusal can be shown to leave the file byte for byte
        // unchanged.
        const QByteArray before = fileBytes(AppPaths::accountFile());
        CModalAnswer answer;
        SLogin l;
        l.dialog.setRememberMe(true);
        const bool ok = l.login(c.name, c.password);
        EXPECT_EQ(ok, c.slot >= 0);
        if (!ok) {
            EXPECT_EQ(fileBytes(AppPaths::accountFile()), before) << "refusal writes nothing";
            EXPECT_EQ(answer.texts.size(), 1);
            continue;
        }
        EXPECT_TRUE(answer.texts.isEmpty());
        QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
        // LAST_USER holds the matched slot number in Base64, and LAST_PW holds the same number in
        // plain form.
        EXPECT_EQ(acc.value("LAST_USER").toString(), encodeBase64(QString::number(c.slot)));
        EXPECT_EQ(acc.value("LAST_PW").toInt(), c.slot);
        EXPECT_TRUE(acc.value("REMEMBER_ME").toBool());
        EXPECT_FALSE(acc.value("AUTO_LOGIN").toBool());
        const QString pw = acc.value(QString("USER_PW%1").arg(c.slot)).toString();
        EXPECT_TRUE(isHashedAccountPassword(pw)) << "an older form is re-stored hashed";
        EXPECT_TRUE(checkAccountPassword(c.password, pw));
        // The password table the dialog was given must hold the re-stored hash, not the older
        // value.
        EXPECT_EQ(l.passwords[c.slot], pw) << "main's table follows the store";
    }
}

TEST(DlgSplash, RememberedNameComesBack)
{
    zux2test::CTempHome home;
    {
        QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
        acc.setValue("FIRST_LOGIN", false);
        acc.setValue("USE_USER", 0xff);
        acc.setValue("USER3", "carol");
        acc.setValue("USER_PW3", encodeBase64("d"));
    }
    {
        SLogin l;
        l.dialog.setRememberMe(true);
        ASSERT_TRUE(l.login("carol", "d"));
    }
    // The next start brings back remember-me and the remembered name, while auto-login stays off.
    SLogin next;
    EXPECT_TRUE(next.dialog.rememberMe());
    EXPECT_EQ(next.dialog.userName(), "carol");
    EXPECT_FALSE(next.dialog.autoLogin());

    QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
    acc.setValue("LAST_USER", "!!"); // not decodable: the field is emptied
    acc.sync();
    SLogin broken;
    EXPECT_EQ(broken.dialog.userName(), "");
}

TEST(DlgSplash, FormAndImages)
{
    CDlgSplash dialog(nullptr, Qt::FramelessWindowHint);
    EXPECT_EQ(dialog.size(), QSize(800, 470));
    EXPECT_TRUE(dialog.parent() == nullptr);
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(QPixmap(":/Kelvo/images/login_1.png").isNull());
    EXPECT_FALSE(QPixmap(":/Kelvo/images/icon_exit.png").isNull());
    // Both widgets exist in the form but start hidden.
    for (const char* name : {"splash_pw2", "label_2"}) {
        auto* w = dialog.findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(w->isHidden());
    }
}

// The keyboard as a new user meets it: Return logs in from wherever the focus stands, the close
// button is never the one Return presses, and Escape still closes without writing.
TEST(DlgSplash, ReturnLogsInAndEscapeCloses)
{
    struct Case
    {
        const char* focus; // object name of the widget that has the focus
        int key;
        bool accepted;
    };
    // Return and Enter accept from any focused widget, including the cancel button, because that
    // button is neither default nor auto-default. Escape rejects.
    const Case cases[] = {
        {"splash_admin", Qt::Key_Return, true}, {"splash_pw1", Qt::Key_Return, true},
        {"splash_pw1", Qt::Key_Enter, true},    {"cbRememberMe", Qt::Key_Return, true},
        {"cancelButton", Qt::Key_Return, true}, {"splash_pw1", Qt::Key_Escape, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.focus) + " key " + std::to_string(c.key));
        zux2test::CTempHome home;
        CModalAnswer answer;
        {
            SLogin l;
            auto* ok = l.dialog.findChild<QPushButton*>("okButton");
            auto* cancel = l.dialog.findChild<QPushButton*>("cancelButton");
            ASSERT_TRUE(ok && cancel);
            l.dialog.show();
            EXPECT_TRUE(ok->isDefault());
            EXPECT_FALSE(cancel->isDefault());
            EXPECT_FALSE(cancel->autoDefault());
            auto* focus = l.dialog.findChild<QWidget*>(c.focus);
            ASSERT_NE(focus, nullptr);
            focus->setFocus();
            // Sent where the keyboard would send it: to the focused widget, which passes on what
            // it does not use.
            QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
            QApplication::sendEvent(focus, &press);
            QKeyEvent release(QEvent::KeyRelease, c.key, Qt::NoModifier);
            QApplication::sendEvent(focus, &release);
            l.store.sync();
            EXPECT_FALSE(l.dialog.isVisible());
            EXPECT_EQ(l.dialog.result(), c.accepted ? QDialog::Accepted : QDialog::Rejected);
        }
        EXPECT_TRUE(answer.texts.isEmpty()) << answer.texts.join("; ").toStdString();
        QSettings acc(AppPaths::accountFile(), QSettings::IniFormat);
        // A rejected first start writes no account file, so USER0 reads back empty.
        EXPECT_EQ(acc.value("USER0").toString(), c.accepted ? "admin" : "");
        EXPECT_EQ(acc.contains("FIRST_LOGIN"), c.accepted);
    }
}
