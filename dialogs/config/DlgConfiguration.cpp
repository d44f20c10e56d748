/*
 * Edits the program's configuration in a tabbed frameless dialog. The constructor copies the
 * CConfiguration fields into the widgets and loads the site tree from the current user's database;
 * accept writes every field back before closing, so Cancel leaves the form's edits unsaved. The
 * account buttons are the exception: deleting a user or setting a password writes into the
 * configuration at once. The report tab turns the checked sites of the tree into the stored site
 * list, and the e-mail test sends a mail using the form's values as they stand.
 */
#include "dialogs/config/DlgConfiguration.h"

#include "app/AccountPassword.h"
#include "app/Configuration.h"
#include "app/MessageBox.h"
#include "app/storage/DBManager.h"
#include "dialogs/config/DlgPassword.h"
#include "sitetree/SiteTree.h"
#include "monitoring/Smtp.h"
#include "monitoring/StatusReport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QIntValidator>
#include <QTreeWidgetItem>

namespace {

// The flags of the password dialog opened from the account tab.
constexpr Qt::WindowFlags kFramelessDialog = Qt::FramelessWindowHint | Qt::WindowTitleHint |
                                             Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

bool isChecked(const QAbstractButton* button)
{
    return button->isChecked();
}

// The number a port field holds; 0 when it holds none.
int portOf(const QLineEdit* field)
{
    // Example: "25" gives 25; "" or "abc" gives 0, which is what writeReport stores for such a
    // field.
    bool ok = false;
    const int port = field->text().toInt(&ok, 10);
    return ok ? port : 0;
}

// The site list entry of a site: address "/" MAC "|".
QString reportEntry(const SITE_DB_ITEM& site)
{
    return QString::fromUtf8(site.ip) + QLatin1Char('/') + QString::fromUtf8(site.mac) +
           QLatin1Char('|');
}

// QIntValidator lets a number above its top stand as intermediate text while it has no more
// digits than the top; a port field refuses it as it is typed.
class CPortValidator : public QIntValidator
{
public:
    using QIntValidator::QIntValidator;
    State validate(QString& input, int& pos) const override
    {
        const State state = QIntValidator::validate(input, pos);
        bool ok = false;
        // Example with top 65535: "70000" has five digits, so the base calls it Intermediate, and
        // it is refused here; "" stays Intermediate because toLongLong fails on it.
        if (state == Intermediate && input.toLongLong(&ok) > top() && ok)
            return Invalid;
        return state;
    }
};

// Only items made with a check box take part in the report's check marks; the nested levels of
// the tree have none.
bool hasCheckBox(const QTreeWidgetItem* item)
{
    // An item has check-state data only once a check state has been set on it.
    return item->data(0, Qt::CheckStateRole).isValid();
}

} // namespace

CDlgConfiguration::CDlgConfiguration(CConfiguration* configuration, QWidget* parent,
                                     Qt::WindowFlags flags)
    : QDialog(parent, flags), configuration(configuration)
{
    setupUi(this);

    connect(pbExportPath, &QPushButton::clicked, this, &CDlgConfiguration::slotExportPath);
    connect(gr_btnPw, &QButtonGroup::idClicked, this, &CDlgConfiguration::onPWbutton);
    connect(gr_btnDel, &QButtonGroup::idClicked, this, &CDlgConfiguration::onDELbutton);
    connect(btnDefault, &QPushButton::clicked, this, &CDlgConfiguration::onRptDefault);
    connect(chkGmail, &QCheckBox::clicked, this, &CDlgConfiguration::onRptGmail);
    connect(btnEmailTest, &QPushButton::clicked, this, &CDlgConfiguration::onEmailTest);
    connect(treeSite, &QTreeWidget::itemClicked, this, &CDlgConfiguration::onTreeCheck);
    connect(cbUseNotification, &QCheckBox::stateChanged, this,
            &CDlgConfiguration::slotUseNotification);

    // Opens on the first tab, whichever tab was current when the form was designed.
    twConfig->setCurrentIndex(0);
    currentUser = configuration->currentUser;

    // The validator is parented to the dialog, which deletes it.
    edtPort->setValidator(new CPortValidator(0, ConfigDialogLimits::kMailPortMax, this));

    const CConfiguration& c = *configuration;
    leExportPath->setText(c.capturePath);
    cbStretch->setCurrentIndex(c.aspectMode);
    // The combo's first entry is period 1: period 3 selects index 2, and accept adds the 1 back.
    cbStoreInterval->setCurrentIndex(c.eventStorePeriod - 1);
    (c.multiSites ? rbMultiSite : rbSingleSite)->setChecked(true);
    sbSeqInterval->setValue(c.sequenceInterval);
    cbReconnect->setChecked(c.reconnect);
    sbReconnectInterval->setValue(c.reconnectInterval);
    cbSiteList->setChecked(c.refreshCamInfo);
    cbStatusView->setChecked(c.refreshStatus);
    cbSystemView->setChecked(c.refreshSystem);
    cbLiveEventView->setChecked(c.refreshLiveEvent);
    chkAutoLogin->setChecked(c.autoLogin);
    (c.useDirect2D ? rbUseDX : rbUseGDI)->setChecked(true);
    // The transfer speed box always opens unchecked; accept stores whatever it shows at that
    // point.
    cbTxSpeed->setChecked(false);

    // The widget pointers must be looked up before fillAccounts and writeAccounts use them.
    findAccountWidgets();
    fillAccounts();

    loadSiteTree();
    fillReport();
    // Runs after loadSiteTree, because it marks the stored sites in the tree that call built.
    checkReportSites();

    cbNotifyBuzzer->setChecked(c.alarmBuzzer);
    cbUseNotifyPopup->setChecked(c.alarmPopup);
    sbNotifyDuration->setValue(c.alarmPopupSeconds);
    const struct
    {
        QRadioButton* button;
        int value;
    } colours[] = {{rbFontColorWhite, 1}, {rbFontColorYellow, 2}, {rbFontColorRed, 4},
                   {rbFontColorGreen, 8}, {rbFontColorBlue, 16},  {rbFontColorBlack, 32}};
    // A stored colour that matches none of the entries leaves all six buttons unchecked.
    for (const auto& colour : colours)
        if (colour.value == c.fontColor)
            colour.button->setChecked(true);
    // One bit per box, 0x01 through 0x10, the same bits accept writes back; other bits of the
    // stored value are not shown, and accept drops them.
    cbOSDCamNum->setChecked(c.osd & 0x01);
    cbOSDCamName->setChecked(c.osd & 0x02);
    cbOSDSiteName->setChecked(c.osd & 0x04);
    cbOSDEvent->setChecked(c.osd & 0x08);
    cbOSDDateTime->setChecked(c.osd & 0x10);
    cbScreenSaverOn->setChecked(c.screenSaver);
    cbAutoShoutDown->setChecked(c.autoShutdown);
    sbAudioShutDown->setValue(c.autoShutdownMinutes);
    cbStreamNum->setCurrentIndex(c.streamNumber);
    (c.layout == 0 ? rbLayoutBasic : rbLayoutAdvanced)->setChecked(true);
    chkBSL->setChecked(c.backgroundStreamingLimit);
    chkAutoConnection->setChecked(c.autoConnection);
    chkZux2Logging->setChecked(c.logToFile);
    sbMaxStatusViewCount->setValue(c.statusEventViewMax);

    // The store interval is kept but not offered.
    cbStoreInterval->hide();
    label_3->hide();
    label_4->hide();

    cbUseNotification->setCheckState(c.useNotification ? Qt::Checked : Qt::Unchecked);
    // setCheckState above emits stateChanged only on a change, so the widgets are set here for the
    // unchanged case too.
    enableNotificationWidgets(c.useNotification);
}

CDlgConfiguration::~CDlgConfiguration()
{
    // The items point into the records: they go first.
    treeSite->clear();
    CDBManager::deleteGroupList(siteGroups);
}

void CDlgConfiguration::accept()
{
    CConfiguration& c = *configuration;
    c.capturePath = leExportPath->text();
    c.aspectMode = cbStretch->currentIndex();
    c.eventStorePeriod = cbStoreInterval->currentIndex() + 1;
    c.multiSites = isChecked(rbMultiSite);
    c.sequenceInterval = sbSeqInterval->value();
    c.reconnect = isChecked(cbReconnect);
    c.reconnectInterval = sbReconnectInterval->value();
    c.refreshLiveEvent = isChecked(cbLiveEventView);
    c.refreshSystem = isChecked(cbSystemView);
    c.refreshStatus = isChecked(cbStatusView);
    c.refreshCamInfo = isChecked(cbSiteList);
    c.autoLogin = isChecked(chkAutoLogin);

    writeAccounts();
    writeReport();

    c.useDirect2D = isChecked(rbUseDX);
    c.showSpeedTx = isChecked(cbTxSpeed);
    c.alarmBuzzer = isChecked(cbNotifyBuzzer);
    c.alarmPopup = isChecked(cbUseNotifyPopup);
    c.alarmPopupSeconds = sbNotifyDuration->value();
    const struct
    {
        QRadioButton* button;
        int value;
    } colours[] = {{rbFontColorWhite, 1}, {rbFontColorYellow, 2}, {rbFontColorRed, 4},
                   {rbFontColorGreen, 8}, {rbFontColorBlue, 16},  {rbFontColorBlack, 32}};
    // With no colour button checked, the stored colour stays as it was.
    for (const auto& colour : colours)
        if (colour.button->isChecked())
            c.fontColor = colour.value;
    int osd = 0;
    if (isChecked(cbOSDCamNum))
        osd |= 0x01;
    if (isChecked(cbOSDCamName))
        osd |= 0x02;
    if (isChecked(cbOSDSiteName))
        osd |= 0x04;
    if (isChecked(cbOSDEvent))
        osd |= 0x08;
    if (isChecked(cbOSDDateTime))
        osd |= 0x10;
    c.osd = osd;
    c.screenSaver = isChecked(cbScreenSaverOn);
    c.autoShutdown = isChecked(cbAutoShoutDown);
    c.autoShutdownMinutes = sbAudioShutDown->value();
    c.streamNumber = cbStreamNum->currentIndex();
    // Any layout other than basic is stored as 1.
    c.layout = isChecked(rbLayoutBasic) ? 0 : 1;
    c.backgroundStreamingLimit = isChecked(chkBSL);
    c.autoConnection = isChecked(chkAutoConnection);
    c.logToFile = isChecked(chkZux2Logging);
    c.statusEventViewMax = sbMaxStatusViewCount->value();
    // A partially checked box counts as off.
    c.useNotification = cbUseNotification->checkState() == Qt::Checked;

    QDialog::accept();
}

// ---------------------------------------------------------------------------------------------
// General and alarm tabs

void CDlgConfiguration::slotExportPath()
{
    // Starts at the stored folder, not at one chosen earlier in this dialog and not yet saved.
    QFileDialog chooser(this, tr("Path"), configuration->capturePath);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // On cancel the path field keeps its text.
    if (chooser.exec() != QDialog::Accepted)
        return;
    // value(0) gives an empty path when nothing was selected.
    leExportPath->setText(chooser.selectedFiles().value(0));
}

void CDlgConfiguration::slotUseNotification(int _state)
{
    // Only the fully checked state enables the widgets.
    enableNotificationWidgets(_state == Qt::Checked);
}

void CDlgConfiguration::enableNotificationWidgets(bool enable)
{
    for (QWidget* w :
         {static_cast<QWidget*>(cbNotifyBuzzer), static_cast<QWidget*>(cbUseNotifyPopup),
          static_cast<QWidget*>(sbNotifyDuration), static_cast<QWidget*>(label_29),
          static_cast<QWidget*>(label_30)})
        w->setEnabled(enable);
}

// ---------------------------------------------------------------------------------------------
// Account tab

void CDlgConfiguration::findAccountWidgets()
{
    for (int u = 0; u < kUsers; ++u) {
        // Looked up by the form's names chkUser<u>, edtUser<u> and chkPer<u>_<i>; findChild gives
        // a null pointer for a name it does not find.
        m_useBoxes[u] = findChild<QCheckBox*>(QStringLiteral("chkUser%1").arg(u));
        m_nameFields[u] = findChild<QLineEdit*>(QStringLiteral("edtUser%1").arg(u));
        for (int i = 0; i < kRights; ++i)
            m_rightBoxes[u][i] = findChild<QCheckBox*>(QStringLiteral("chkPer%1_%2").arg(u).arg(i));
    }
}

void CDlgConfiguration::fillAccounts()
{
    const CConfiguration& c = *configuration;
    for (int u = 0; u < kUsers; ++u)
        m_nameFields[u]->setText(c.userNames[u]);
    for (int u = 0; u < kUsers; ++u) {
        // Bit i of a user's rights checks box i; example: rights 5 checks boxes 0 and 2.
        for (int i = 0; i < kRights; ++i)
            m_rightBoxes[u][i]->setChecked(c.userRights[u] & (1 << i));
        // Bit u of useUser drives user u's enable box.
        m_useBoxes[u]->setChecked(c.useUser & (1 << u));
    }
}

void CDlgConfiguration::writeAccounts()
{
    CConfiguration& c = *configuration;
    for (int u = 0; u < kUsers; ++u)
        c.userNames[u] = m_nameFields[u]->text();
    for (int u = 0; u < kUsers; ++u) {
        int rights = 0;
        for (int i = 0; i < kRights; ++i)
            if (m_rightBoxes[u][i]->isChecked())
                rights |= 1 << i;
        // The mask drops any bit outside those of kUserRightsMask.
        c.userRights[u] = rights & ConfigDialogLimits::kUserRightsMask;
    }
    // The first user stays enabled whatever the form shows.
    int use = 1;
    // Example: with boxes 1 and 2 checked the stored value is 0b111, that is 7, even though box 0
    // is unchecked.
    for (int u = 0; u < kUsers; ++u)
        if (m_useBoxes[u]->isChecked())
            use |= 1 << u;
    c.useUser = use;
}

void CDlgConfiguration::onPWbutton(int _id)
{
    // QButtonGroup numbers automatically added buttons -2, -3 and so on: id -2 is user 0 and -3 is
    // user 1; any other id is ignored.
    const int user = -2 - _id;
    if (user < 0 || user >= kUsers)
        return;
    CDlgPassword dialog(configuration, this, kFramelessDialog);
    dialog.userIndex = user;
    // Only the first user must give the current password.
    if (user >= 1) {
        dialog.edtCurrPw->hide();
        dialog.label->hide();
    }
    // A cancelled password dialog changes nothing.
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Only the hash goes into the configuration; an empty hash means no hash could be made.
    const QString stored = hashAccountPassword(dialog.edtNewPw1->text());
    if (stored.isEmpty()) {
        showMessageBox(1, tr("Error"), tr("The password could not be stored; it is unchanged."));
        return;
    }
    // Written at once, so the new password stays even if this dialog is later cancelled.
    configuration->userPasswords[user] = stored;
}

void CDlgConfiguration::onDELbutton(int _id)
{
    const int user = -2 - _id;
    if (user < 0 || user >= kUsers)
        return;
    // The configuration is cleared at once, not at accept, so Cancel does not bring the user back.
    CConfiguration& c = *configuration;
    c.userNames[user].clear();
    c.userPasswords[user].clear();
    c.userRights[user] = 0;
    c.useUser &= ~(1 << user);
    m_nameFields[user]->clear();
    m_useBoxes[user]->setChecked(false);
    for (QCheckBox* box : m_rightBoxes[user])
        box->setChecked(false);
}

// ---------------------------------------------------------------------------------------------
// Report tab

void CDlgConfiguration::loadSiteTree()
{
    treeSite->setColumnCount(1);
    const QByteArray path = getDatabasePath(QDir::homePath(), configuration->currentUserName());
    // An empty path leaves the tree empty.
    if (path.isEmpty())
        return;
    CDBManager db;
    db.open(path.constData());
    // A database that does not open leaves the tree empty; the warning gives the reason.
    if (!db.isOpen()) {
        qWarning("Configuration: the site list cannot be read: %s", qPrintable(db.openError()));
        return;
    }
    try {
        // Read inside a transaction that is never committed: this connection writes nothing.
        db.beginTransaction();
        db.selectGroups(siteGroups);
        // A failed read only shortens the list; the row count tells it from an empty table.
        const int rows = db.connection().queryInteger("select count(*) from groups;");
        db.rollbackTransaction();
        // Example: a table of 12 groups of which 11 were read marks the tree as unread, and
        // writeReport then keeps the stored site list.
        m_siteTreeRead = rows == siteGroups.size();
    } catch (const CppSQLite3Exception& e) {
        qWarning("Configuration: the site list cannot be read: %s", e.errorMessage());
        m_siteTreeRead = false;
    }
    // A failure to close is ignored, since the records are already in memory.
    try {
        db.close();
    } catch (const CppSQLite3Exception&) {
    }
    if (!m_siteTreeRead) {
        // A partial list is thrown away so the tree never shows only some of the groups.
        CDBManager::deleteGroupList(siteGroups);
        return;
    }
    fillSiteTree(treeSite, 0, nullptr, siteGroups, false, true);
    // Every group is shown expanded.
    for (int t = 0; t < treeSite->topLevelItemCount(); ++t)
        treeSite->topLevelItem(t)->setExpanded(true);
}

void CDlgConfiguration::fillReport()
{
    const CConfiguration& c = *configuration;
    chkReport->setChecked(c.reportSendMail);
    spinInterval->setValue(c.reportInterval);
    chkInfo->setChecked(c.reportInformation);
    chkSys->setChecked(c.reportSystem);
    edtServer->setText(c.mailServer);
    edtPort->setText(QString::number(c.mailPort));
    chkGmail->setChecked(c.mailPublicProvider);
    edtUserId->setText(c.mailUser);
    edtPassword->setText(c.mailPassword);
    cbxAuthentication->setCurrentIndex(c.mailAuthentication);
    chkSSL->setChecked(c.mailTls);
    edtToName->setText(c.mailToName);
    edtToMailAdd->setText(c.mailToAddress);
}

void CDlgConfiguration::checkReportSites()
{
    // The stored list is split before isSelected compares sites against it.
    configuration->splitReportSiteList();
    for (int t = 0; t < treeSite->topLevelItemCount(); ++t) {
        QTreeWidgetItem* group = treeSite->topLevelItem(t);
        bool allChecked = true;
        for (int i = 0; i < group->childCount(); ++i) {
            QTreeWidgetItem* child = group->child(i);
            const SITE_DB_ITEM* site = SiteTree::siteOf(child);
            // The same match as the report's: by address or by MAC, an empty one matches nothing.
            if (site && statusreport::isSelected(*site, *configuration))
                child->setCheckState(0, Qt::Checked);
            if (child->checkState(0) != Qt::Checked)
                allChecked = false;
        }
        // A group with no children counts as all checked and is checked too; this pass only adds
        // checks and never removes one.
        if (allChecked)
            group->setCheckState(0, Qt::Checked);
    }
}

void CDlgConfiguration::writeReport()
{
    CConfiguration& c = *configuration;
    c.reportSendMail = isChecked(chkReport);
    c.reportInterval = spinInterval->value();
    c.reportInformation = isChecked(chkInfo);
    c.reportSystem = isChecked(chkSys);
    c.mailServer = edtServer->text();
    c.mailPort = portOf(edtPort);
    c.mailPublicProvider = isChecked(chkGmail);
    c.mailUser = edtUserId->text();
    c.mailPassword = edtPassword->text();
    c.mailAuthentication = cbxAuthentication->currentIndex();
    c.mailTls = isChecked(chkSSL);
    c.mailToName = edtToName->text();
    c.mailToAddress = edtToMailAdd->text();

    // Without a tree there is nothing to rebuild the list from: the stored one stays.
    if (m_siteTreeRead) {
        QString list;
        for (int t = 0; t < treeSite->topLevelItemCount(); ++t) {
            const QTreeWidgetItem* group = treeSite->topLevelItem(t);
            for (int i = 0; i < group->childCount(); ++i) {
                const QTreeWidgetItem* child = group->child(i);
                const SITE_DB_ITEM* site = SiteTree::siteOf(child);
                // Only checked sites are listed; the group's own box plays no part.
                if (site && child->checkState(0) == Qt::Checked)
                    list += reportEntry(*site);
            }
        }
        c.reportSiteList = list;
    }
    // Runs whether the list was rebuilt or kept.
    c.splitReportSiteList();
}

void CDlgConfiguration::onRptDefault()
{
    edtPort->setText(QString::number(ConfigDialogLimits::kDefaultMailPort));
}

void CDlgConfiguration::onRptGmail()
{
    // Checked: the public host, its port 465 and TLS are forced, and the two controls that could
    // change them are disabled.
    if (chkGmail->isChecked()) {
        edtServer->setText(QLatin1String(ConfigDialogLimits::kPublicMailHost));
        edtPort->setText(QString::number(ConfigDialogLimits::kPublicMailPort));
        chkSSL->setChecked(true);
        btnDefault->setEnabled(false);
        chkSSL->setEnabled(false);
    } else {
        // Unchecked: the server field is emptied and the plain port 25 returns; the TLS box keeps
        // its state but can be changed again.
        edtServer->clear();
        edtPort->setText(QString::number(ConfigDialogLimits::kDefaultMailPort));
        btnDefault->setEnabled(true);
        chkSSL->setEnabled(true);
    }
}

void CDlgConfiguration::onEmailTest()
{
    EdtEmailTest->clear();
    EdtEmailTest->appendPlainText(tr("E-mail test..."));
    // The form's values as they stand, with the same choice of TLS as the report itself.
    auto* smtp =
        new Smtp(edtUserId->text(), edtPassword->text(), edtServer->text(), portOf(edtPort),
                 edtUserId->text(), edtToName->text(), edtToMailAdd->text(),
                 isChecked(chkSSL) ? Smtp::Security::TlsFromStart : Smtp::Security::StartTls);
    // The client ends itself; as a child it also ends with the dialog, so no answer can arrive
    // after the dialog has gone.
    smtp->setParent(this);
    // The user id serves as both login and sender address; each status line the client emits is
    // appended to the test box.
    connect(smtp, &Smtp::status, this, &CDlgConfiguration::testMailSent);
    smtp->setSubject(tr("Zux2 Test Report"));
    smtp->appendBodyLine(tr("Zux2 Test Mail."));
    smtp->sendMessage();
}

void CDlgConfiguration::testMailSent(QString _str)
{
    // Status texts are translated in this dialog's context, so their translations must sit under
    // CDlgConfiguration.
    EdtEmailTest->appendPlainText(
        QCoreApplication::translate("CDlgConfiguration", _str.toUtf8().constData()));
}

void CDlgConfiguration::onTreeCheck(QTreeWidgetItem* _item, int)
{
    if (!_item)
        return;
    // A group click copies its state to each child that has a box; a partially checked group
    // counts as unchecked.
    if (_item->childCount() > 0) {
        const Qt::CheckState state =
            _item->checkState(0) == Qt::Checked ? Qt::Checked : Qt::Unchecked;
        for (int i = 0; i < _item->childCount(); ++i)
            if (hasCheckBox(_item->child(i)))
                _item->child(i)->setCheckState(0, state);
    } else if (_item->checkState(0) == Qt::Unchecked && _item->parent() &&
               hasCheckBox(_item->parent())) {
        // Unchecking a site unchecks its group; checking one never checks the group, even when
        // every sibling is checked.
        _item->parent()->setCheckState(0, Qt::Unchecked);
    }
}

// ---------------------------------------------------------------------------------------------
// Dragging the frameless window; the base handlers are left out on purpose.

void CDlgConfiguration::mousePressEvent(QMouseEvent* e)
{
    m_drag.press(this, e);
}

void CDlgConfiguration::mouseMoveEvent(QMouseEvent* e)
{
    m_drag.move(this, e);
}

void CDlgConfiguration::mouseReleaseEvent(QMouseEvent*)
{
    m_drag.release();
}
