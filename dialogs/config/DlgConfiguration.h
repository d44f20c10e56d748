#pragma once

#include "app/AppLimits.h"
#include "app/DragMover.h"
#include "app/storage/DBRecords.h"
#include "dialogs/config/ConfigDialogLimits.h"
#include "ui_DlgConfiguration.h"

#include <QDialog>
#include <QVector>

#include <array>

class CConfiguration;
class QCheckBox;
class QLineEdit;
class QTreeWidgetItem;

// The program's settings dialog: general, display, application and alarm options, the e-mail
// status report with its site list and test mail, and the eight user slots. It reads from and
// writes to the configuration object only; OK writes every value back, the opener saves the
// files. Password changes and user removals reach the object at once, so Cancel keeps them.
class CDlgConfiguration : public QDialog, public Ui_DlgConfig
{
    Q_OBJECT
public:
    CDlgConfiguration(CConfiguration* configuration, QWidget* parent, Qt::WindowFlags flags);
    ~CDlgConfiguration() override;

    void accept() override;

    // False when the site tree could not be read from the database: OK then keeps the stored
    // report site list instead of writing the empty tree's.
    bool siteTreeRead() const { return m_siteTreeRead; }

public slots:
    // The slots keep this order: their meta-object indexes are part of the dialog's interface.
    void slotExportPath();
    void onPWbutton(int _id);
    void onDELbutton(int _id);
    void onRptDefault();
    void onRptGmail();
    void onEmailTest();
    void onTreeCheck(QTreeWidgetItem* _item, int _col);
    void testMailSent(QString _str);
    void slotUseNotification(int _state);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    static constexpr int kUsers = AppLimits::kUserSlots;
    static constexpr int kRights = ConfigDialogLimits::kUserRightBits;

    void findAccountWidgets();
    void fillAccounts();
    void writeAccounts();
    void loadSiteTree();
    void fillReport();
    void checkReportSites();
    void writeReport();
    void enableNotificationWidgets(bool enable);

    CConfiguration* configuration; // not owned
    CDragMover m_drag;
    int currentUser = 0; // the logged-in slot; every user who may open the dialog sees every tab
    QVector<GROUP_DB_ITEM*> siteGroups; // behind treeSite's items; freed by the destructor
    bool m_siteTreeRead = false;

    // The account rows, by user and right.
    std::array<QCheckBox*, kUsers> m_useBoxes{};
    std::array<QLineEdit*, kUsers> m_nameFields{};
    std::array<std::array<QCheckBox*, kRights>, kUsers> m_rightBoxes{};
};
