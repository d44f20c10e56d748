#pragma once

#include "ui_DlgPassword.h"

#include <QDialog>

class CConfiguration;

// Changes the password of one user slot. Only slot 0 must give its current password; the caller
// hides that row for the other slots. Accepted means the two new fields agree (and, for slot 0,
// the current one verified); the caller then stores the new password. The dialog writes nothing.
class CDlgPassword : public QDialog, public Ui_DlgPassword
{
    Q_OBJECT
public:
    CDlgPassword(CConfiguration* configuration, QWidget* parent, Qt::WindowFlags flags);

    int userIndex = -1; // the slot being changed, set by the caller before exec

public slots:
    void checkPW();

private:
    CConfiguration* configuration; // not owned
};
