#pragma once

#include "ui_DlgAddSite.h"

#include <QDialog>

// The credentials asked when a recorder found on the network is added: the caller presets name,
// address and ports, the operator gives user name and password. The caller reads the fields,
// trimmed, after Accepted.
class CDlgAddSite : public QDialog, public Ui_AddSiteDialog
{
    Q_OBJECT
public:
    explicit CDlgAddSite(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

public slots:
    // Refuses an empty user name or password (tested as typed: blanks count).
    void accept() override;
};
