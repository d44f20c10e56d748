#pragma once

#include "app/DragMover.h"

#include <QDialog>

#include <memory>

class QSettings;

namespace Ui {
class SplashDialog;
}

// The login dialog: checks a user name and password against the account store (acc.ini), or on
// the very first start creates the first account. The store and the name and password tables
// belong to the caller; the dialog only points to them.
class CDlgSplash : public QDialog
{
    Q_OBJECT
public:
    explicit CDlgSplash(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CDlgSplash() override;

    // Start-up filling from the store: the 8 slot names and stored passwords go into the
    // caller's tables (8 entries each), the check boxes, the user-name field and the
    // enabled-slots mask are set.
    void fillFromStore(QSettings* store, QString* names, QString* passwords);

    // The login check; the dialog closes as accepted only when it succeeds.
    void accept() override;

    bool isFirstLogin() const { return m_firstLogin; }
    int enabledMask() const { return m_enabledMask; }

    // The form's fields, for the caller and tests.
    void setUserName(const QString& name);
    void setPassword(const QString& password);
    void setRememberMe(bool on);
    void setAutoLogin(bool on);
    QString userName() const;
    QString password() const;
    bool rememberMe() const;
    bool autoLogin() const;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    bool acceptFirstLogin();
    bool acceptSlot();
    void reportFailure(const QString& text = QString());

    std::unique_ptr<Ui::SplashDialog> ui;
    bool m_firstLogin = false;
    bool m_initialPassword = false; // first-login mode with no stored password yet
    int m_enabledMask = 1;
    QString* m_names = nullptr;
    QString* m_passwords = nullptr;
    QSettings* m_store = nullptr;
    CDragMover m_drag;
};
