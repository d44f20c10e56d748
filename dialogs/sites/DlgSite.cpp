/*
 * Implements the site manager, where groups and their sites are edited in treeWidgetDB and
 * recorders found by discovery are listed in treeWidgetDiscovery. Each tree item carries a pointer
 * to its GROUP_DB_ITEM or SITE_DB_ITEM in its UserRole data, so the records in groupList and the
 * tree change together, and only after the database write has succeeded; a refused write puts the
 * record back. Writes that must stand together go through CSavepoint, a named SQLite savepoint
 * that is rolled back on destruction unless it was committed. Field edits set a pending-edit mark,
 * pbEdit's enabled state, and slotEdit stores that edit when the selection moves, when a site is
 * moved or when the dialog is accepted.
 */
#include "dialogs/sites/DlgSite.h"

#include "app/MessageBox.h"
#include "app/storage/DBManager.h"
#include "app/storage/StorageLimits.h"
#include "dialogs/sites/DlgAddGroup.h"
#include "dialogs/sites/DlgAddSiteFind.h"
#include "dialogs/sites/ModelGroupChooser.h"
#include "dialogs/sites/SiteDialogLimits.h"
#include "sitetree/SiteTree.h"

#include <pelvar.h>

#include <QDebug>
#include <QIntValidator>
#include <QMessageBox>
#include <QMouseEvent>
#include <QShowEvent>
#include <QTreeWidgetItem>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

const char* const kFolderIcon = ":/Kelvo/images/icon_folder.png";
const char* const kSiteIcon = ":/Kelvo/images/icon_site.png";

// The frameless flags the nested dialogs are opened with.
const Qt::WindowFlags kNestedFlags = Qt::FramelessWindowHint | Qt::WindowTitleHint |
                                     Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// Gives the title of the message boxes here, translated in CDlgSite's context so that it shares
// the dialog's translations.
QString info()
{
    return CDlgSite::tr("Information");
}

// The stored columns of a site, so that a refused write can put the record back as the
// database still holds it.
struct StoredSite
{
    // Copies every byte of each text array, the terminator and any trailing bytes included, so
    // restore gives back the exact arrays. The id, the channel list and the tree item are not
    // kept, and restore leaves them as they are.
    explicit StoredSite(const SITE_DB_ITEM& s)
        : groupId(s.group_id), port(s.port), webport(s.webport), totalcamera(s.totalcamera),
          totalrelay(s.totalrelay), seq(s.seq), modelgroup(s.modelgroup)
    {
        std::copy(std::begin(s.name), std::end(s.name), name);
        std::copy(std::begin(s.ip), std::end(s.ip), ip);
        std::copy(std::begin(s.userid), std::end(s.userid), userid);
        std::copy(std::begin(s.password), std::end(s.password), password);
        std::copy(std::begin(s.mac), std::end(s.mac), mac);
        std::copy(std::begin(s.model), std::end(s.model), model);
        std::copy(std::begin(s.version), std::end(s.version), version);
    }
    void restore(SITE_DB_ITEM& s) const
    {
        s.group_id = groupId;
        s.port = port;
        s.webport = webport;
        s.totalcamera = totalcamera;
        s.totalrelay = totalrelay;
        s.seq = seq;
        s.modelgroup = modelgroup;
        std::copy(std::begin(name), std::end(name), s.name);
        std::copy(std::begin(ip), std::end(ip), s.ip);
        std::copy(std::begin(userid), std::end(userid), s.userid);
        std::copy(std::begin(password), std::end(password), s.password);
        std::copy(std::begin(mac), std::end(mac), s.mac);
        std::copy(std::begin(model), std::end(model), s.model);
        std::copy(std::begin(version), std::end(version), s.version);
    }

    int groupId, port, webport, totalcamera, totalrelay, seq, modelgroup;
    char name[sizeof SITE_DB_ITEM::name];
    char ip[sizeof SITE_DB_ITEM::ip];
    char userid[sizeof SITE_DB_ITEM::userid];
    char password[sizeof SITE_DB_ITEM::password];
    char mac[sizeof SITE_DB_ITEM::mac];
    char model[sizeof SITE_DB_ITEM::model];
    char version[sizeof SITE_DB_ITEM::version];
};

// Several writes that stand or fall together inside the opener's transaction: a savepoint that
// is released by commit() and rolled back otherwise.
class CSavepoint
{
public:
    // A savepoint that cannot be set leaves m_open false: ok() then says no, callers skip their
    // writes, and commit and the destructor do nothing.
    explicit CSavepoint(CDBManager* db) : m_db(db)
    {
        try {
            m_db->connection().runStatement("savepoint site_dialog;");
            m_open = true;
        } catch (const CppSQLite3Exception& e) {
            qWarning("The site manager's savepoint could not be set: %s", e.errorMessage());
        }
    }
    // Without a commit, ROLLBACK TO undoes every write made since the savepoint. RELEASE then
    // removes the savepoint, which SQLite keeps after a rollback to it. The outer transaction
    // stays open.
    ~CSavepoint()
    {
        if (!m_open)
            return;
        try {
            m_db->connection().runStatement("rollback to site_dialog;");
            m_db->connection().runStatement("release site_dialog;");
        } catch (const CppSQLite3Exception& e) {
            qWarning("The site manager's savepoint could not be rolled back: %s", e.errorMessage());
        }
    }
    CSavepoint(const CSavepoint&) = delete;
    CSavepoint& operator=(const CSavepoint&) = delete;

    bool ok() const { return m_open; }
    // False when the writes could not be kept.
    bool commit()
    {
        if (!m_open)
            return false;
        try {
            m_db->connection().runStatement("release site_dialog;");
            m_open = false;
            return true;
        } catch (const CppSQLite3Exception& e) {
            qWarning("The site manager's savepoint could not be released: %s", e.errorMessage());
            return false;
        }
    }

private:
    CDBManager* m_db;
    bool m_open = false;
};

// Climbs through the parents to the top-level item, so a site item yields its group item; null
// stays null.
QTreeWidgetItem* topLevelOf(QTreeWidgetItem* item)
{
    while (item && item->parent())
        item = item->parent();
    return item;
}

} // namespace

// Both family combos are filled before the groups are read. The tree itself is filled only on the
// first show.
CDlgSite::CDlgSite(CDBManager* db, QWidget* parent, Qt::WindowFlags flags,
                   CDiscoveryThread::DiscoveryMaker maker)
    : QDialog(parent, flags), m_db(db), discovery(std::move(maker))
{
    qDebug("CDlgSite()  >>>>>>>>> start.");
    setupUi(this);
    qDebug("CDlgSite()  >>>>>>>>> setupUi.");

    fillModelGroupChooser(cbDiscoveryCatergory);
    fillModelGroupChooser(cbModelGroup);

    // Without a manager the group list stays empty and the tree shows no groups.
    if (m_db)
        m_db->selectGroups(groupList);

    lePassword->setEchoMode(QLineEdit::Password);
    // Ports are limited to 0..kSitePortMax while they are typed. An empty port is caught by
    // checkSiteFields, but an empty web port is not checked there and is stored as 0 by toInt.
    lePort->setValidator(new QIntValidator(0, SiteDialogLimits::kSitePortMax, this));
    leWebPort->setValidator(new QIntValidator(0, SiteDialogLimits::kSitePortMax, this));
    // The record keeps 127 bytes of the address: a longer one would not be stored as typed.
    leIP->setMaxLength(SiteDialogLimits::kSiteTextBytes);
    // Device texts are shown as they are, never as rich text.
    for (QLabel* value : {lbModelValue, lbMacValue, lbCameraValue, lbVersionValue})
        value->setTextFormat(Qt::PlainText);

    connect(pbNewFolder, &QPushButton::clicked, this, &CDlgSite::slotAddGroup);
    connect(pbEditFolder, &QPushButton::clicked, this, &CDlgSite::slotEditGroup);
    connect(pbAdd, &QPushButton::clicked, this, &CDlgSite::slotAdd);
    // qOverload picks the slot without parameters, which edits the current item.
    connect(pbEdit, &QPushButton::clicked, this, qOverload<>(&CDlgSite::slotEdit));
    connect(pbUP, &QPushButton::clicked, this, &CDlgSite::slotUp);
    connect(pbDown, &QPushButton::clicked, this, &CDlgSite::slotDown);
    connect(pbDelete, &QPushButton::clicked, this, &CDlgSite::slotRemove);
    connect(treeWidgetDB, &QTreeWidget::currentItemChanged, this, &CDlgSite::slotTreeItemSelected);
    connect(&discovery, &CDiscoveryThread::sigRecv, this, &CDlgSite::slotRecvDiscovery);
    connect(pbDiscoveryRefresh, &QPushButton::clicked, this, &CDlgSite::slotDiscoveryRefresh);
    connect(pbAddFromDiscovery, &QPushButton::clicked, this, &CDlgSite::slotAddSitrFromDiscovery);
    // The signal is emitted on another thread, so this automatic connection runs the slot queued
    // on the dialog's thread.
    connect(this, &CDlgSite::sigRecvMZubra, this, &CDlgSite::slotRecvMZubra);
    // Any change to a site field, the name included (next line), sets the pending-edit mark.
    for (QLineEdit* field : {leIP, lePort, leWebPort, leUserID, lePassword})
        connect(field, &QLineEdit::textChanged, this, &CDlgSite::textChangedSlot);
    connect(leName, &QLineEdit::textChanged, this, &CDlgSite::textChangedSlot2);
    connect(cbModelGroup, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CDlgSite::handleSelectionChanged);

    // Starts with empty, disabled fields. pbEdit is never shown: its enabled state only serves as
    // the pending-edit mark.
    showSite(nullptr);
    pbEdit->setEnabled(false);
    pbEdit->hide();
    qDebug("CDlgSite()  >>>>>>>>> end.");
}

CDlgSite::~CDlgSite()
{
    // A Zubra log-in still running must not notify a destroyed dialog.
    if (zubraProbeHandle) {
        pelvar_live_stop(zubraProbeHandle);
        pelvar_live_delete(zubraProbeHandle);
        zubraProbeHandle = nullptr;
    }
    discovery.release();
    // Emptying the tree changes its current item: nothing may be stored or shown any more.
    disconnect(treeWidgetDB, nullptr, this, nullptr);
    // The items point into the records: the tree goes first.
    treeWidgetDB->clear();
    CDBManager::deleteGroupList(groupList);
    treeWidgetDiscovery->clear();
    // listedDevices are freed only after treeWidgetDiscovery has been cleared, because its items
    // hold pointers into them.
    clearDiscoveredList();
}

void CDlgSite::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // A later show (the window restored) must not add the groups or start the searches again.
    if (!m_filled) {
        m_filled = true;
        treeWidgetDB->setColumnCount(1);
        fillSiteTree(treeWidgetDB, 0, nullptr, groupList, false, false);
        // Making the first group current runs slotTreeItemSelected, which shows empty fields for a
        // group.
        if (QTreeWidgetItem* first = treeWidgetDB->topLevelItem(0))
            treeWidgetDB->setCurrentItem(first);
        treeWidgetDB->expandToDepth(0);
        // Discovery starts with the family selected in cbDiscoveryCatergory.
        discovery.initialize(cbDiscoveryCatergory->currentData().toInt());
    }
    e->accept();
    qDebug("DlgSite::showEvent >>>>> end.");
}

void CDlgSite::mousePressEvent(QMouseEvent* e)
{
    m_drag.press(this, e);
}

void CDlgSite::mouseMoveEvent(QMouseEvent* e)
{
    m_drag.move(this, e);
}

void CDlgSite::mouseReleaseEvent(QMouseEvent*)
{
    m_drag.release();
}

// The mark is set by every field change and cleared by showSite, clearEditPending and accept.
bool CDlgSite::editPending() const
{
    return pbEdit->isEnabled();
}

void CDlgSite::clearEditPending()
{
    pbEdit->setEnabled(false);
}

void CDlgSite::setSiteFieldsEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{leIP, lePort, leWebPort, leUserID, lePassword,
                                                      cbModelGroup})
        w->setEnabled(enabled);
    for (QLabel* title :
         {lbTitleModelGroup, lbTitleWebPort, lbTitleIP, lbTitlePort, lbTitleUserName,
          lbTitlePassword, lbTitleName, lbTitleModel, lbTitleMAC, lbTitleCamera, lbTitleVersion})
        title->setEnabled(enabled);
    gbInfo->setEnabled(enabled);
    leName->setEnabled(enabled);
}

// For none, the group button is enabled again so the selected group can be renamed. For a site, it
// is disabled, since renaming applies to groups only.
void CDlgSite::showSite(const SITE_DB_ITEM* site)
{
    if (!site) {
        for (QLineEdit* field : {leName, leIP, lePort, leWebPort, leUserID, lePassword})
            field->clear();
        cbModelGroup->setCurrentIndex(0);
        for (QLabel* value : {lbModelValue, lbMacValue, lbCameraValue, lbVersionValue})
            value->clear();
        setSiteFieldsEnabled(false);
        clearEditPending();
        pbEditFolder->setEnabled(true);
        return;
    }
    setSiteFieldsEnabled(true);
    // The record's text arrays are read as UTF-8 and must be terminated.
    leName->setText(QString::fromUtf8(site->name));
    leIP->setText(QString::fromUtf8(site->ip));
    lePort->setText(QString::number(site->port));
    leWebPort->setText(QString::number(site->webport));
    leUserID->setText(QString::fromUtf8(site->userid));
    lePassword->setText(QString::fromUtf8(site->password));
    lbModelValue->setText(QString::fromUtf8(site->model));
    lbMacValue->setText(QString::fromUtf8(site->mac));
    lbCameraValue->setText(QString::number(site->totalcamera));
    lbVersionValue->setText(QString::fromUtf8(site->version));
    // The combo's entries carry the family number plus one, so modelgroup 0 is looked up as 1. A
    // family without an entry leaves the combo at its earlier index.
    const int entry = cbModelGroup->findData(site->modelgroup + 1);
    if (entry >= 0)
        cbModelGroup->setCurrentIndex(entry);
    // This is cleared after the index is set, because that change may run handleSelectionChanged,
    // which would mark the family as picked.
    m_modelGroupChosen = false;
    pbEditFolder->setEnabled(false);
    // After the filling, whose change signals set the mark.
    clearEditPending();
}

// A pending edit is stored on previous, the item it was typed for, before current's record
// replaces the fields. When current is a group, slotEdit drops the edit, because it tests the
// tree's current item.
void CDlgSite::slotTreeItemSelected(QTreeWidgetItem* current, QTreeWidgetItem* previous)
{
    if (editPending())
        slotEdit(previous);
    if (!current || !current->parent()) {
        showSite(nullptr);
        return;
    }
    const SITE_DB_ITEM* site = SiteTree::siteOf(current);
    // A child item without a site record leaves the fields as they were.
    if (!site)
        return;
    showSite(site);
}

void CDlgSite::textChangedSlot(const QString&)
{
    pbEdit->setEnabled(true);
}

void CDlgSite::textChangedSlot2(const QString&)
{
    pbEdit->setEnabled(true);
}

// Unlike the text slots, this also records that the family was picked, so slotEdit will store the
// combo's family.
void CDlgSite::handleSelectionChanged(int)
{
    pbEdit->setEnabled(true);
    m_modelGroupChosen = true;
}

// Checks the fields in order and reports only the first empty one; text of spaces only counts as
// empty. The web port is not required.
bool CDlgSite::checkSiteFields()
{
    const std::pair<QLineEdit*, const char*> checks[] = {
        {leName, QT_TR_NOOP("The site name field is empty.")},
        {leIP, QT_TR_NOOP("The site ip field is empty.")},
        {lePort, QT_TR_NOOP("The site port field is empty.")},
        {leUserID, QT_TR_NOOP("The user name field is empty.")},
        {lePassword, QT_TR_NOOP("The user password field is empty.")},
    };
    for (const auto& check : checks) {
        if (check.first->text().trimmed().isEmpty()) {
            // tr translates at run time the texts that QT_TR_NOOP marked above.
            showMessageBox(1, info(), tr(check.second));
            return false;
        }
    }
    return true;
}

void CDlgSite::slotEdit()
{
    slotEdit(nullptr);
}

// Writes the fields into the item's record and then to the database; on refusal the StoredSite
// copy puts the record back. When the fields fail the check, the mark stays set, so the edit is
// tried again at the next trigger.
void CDlgSite::slotEdit(QTreeWidgetItem* item)
{
    if (!checkSiteFields())
        return;
    if (!item)
        item = treeWidgetDB->currentItem();
    if (!item)
        return;
    QTreeWidgetItem* current = treeWidgetDB->currentItem();
    if (current && !current->parent())
        return; // a group was selected: the pending edit is dropped
    SITE_DB_ITEM* site = SiteTree::siteOf(item);
    if (!site)
        return;

    const StoredSite before(*site);
    // Texts are trimmed before copyDBText puts them into the record's fixed arrays.
    copyDBText(site->name, leName->text().trimmed());
    copyDBText(site->ip, leIP->text().trimmed());
    copyDBText(site->userid, leUserID->text().trimmed());
    copyDBText(site->password, lePassword->text().trimmed());
    // A port that is not a number becomes 0 through toInt.
    site->port = lePort->text().trimmed().toInt();
    site->webport = leWebPort->text().trimmed().toInt();
    // The device values come from the labels, so they are written back as shown.
    copyDBText(site->model, lbModelValue->text().trimmed());
    copyDBText(site->mac, lbMacValue->text().trimmed());
    copyDBText(site->version, lbVersionValue->text().trimmed());
    site->totalcamera = lbCameraValue->text().trimmed().toInt();
    // A family without an entry (TVT) keeps its own until the operator picks another.
    if (m_modelGroupChosen || cbModelGroup->findData(site->modelgroup + 1) >= 0)
        site->modelgroup = modelGroupOfEntry(cbModelGroup->currentData().toInt());

    // Without a manager the edit counts as refused.
    if (!m_db || !m_db->updateSite(site)) {
        before.restore(*site);
        qWarning("Site %d could not be stored", site->id);
        showMessageBox(1, info(), tr("The site could not be stored."));
        // The fields show the site again as it is stored.
        if (item == current)
            showSite(site);
        return;
    }
    // The tree label follows the stored name; after a refusal it keeps the old one.
    item->setText(0, QString::fromUtf8(site->name));
}

void CDlgSite::accept()
{
    // A pending edit is stored before the dialog closes.
    if (editPending())
        slotEdit();
    clearEditPending(); // a failed edit has been reported; closing must not store it later
    QDialog::accept();
}

// The new group goes last: its seq is one more than that of the last top-level group, so a last
// seq of 4 gives 5.
void CDlgSite::slotAddGroup()
{
    CDlgAddGroup dlg(&groupList, this, kNestedFlags);
    if (dlg.exec() != QDialog::Accepted)
        return;
    const QString text = dlg.leName->text();
    int seq = 0;
    // With no groups, topLevelItem(-1) gives null and seq stays 0.
    if (QTreeWidgetItem* last = treeWidgetDB->topLevelItem(treeWidgetDB->topLevelItemCount() - 1))
        if (const GROUP_DB_ITEM* lastGroup = SiteTree::groupOf(last))
            seq = lastGroup->seq + 1;

    auto group = std::make_unique<GROUP_DB_ITEM>();
    group->id = -1;
    group->parent_group_id = 0;
    copyDBText(group->name, text.trimmed());
    group->seq = seq;
    // The record stays in its unique_ptr until it is stored, so a refused insert frees it and adds
    // no item.
    const qint64 id = m_db ? m_db->insertGroup(group.get()) : -1;
    if (id < 0) {
        qWarning("A group could not be stored");
        showMessageBox(1, info(), tr("The group could not be stored."));
        return;
    }
    group->id = static_cast<int>(id);
    auto* item = new QTreeWidgetItem(treeWidgetDB);
    item->setText(0, text);
    item->setIcon(0, QIcon(kFolderIcon));
    // The item holds the raw pointer, and groupList takes ownership right after.
    item->setData(0, Qt::UserRole, QVariant::fromValue(group.get()));
    groupList.append(group.release());
}

// Renames only top-level items. The operator confirms twice: once in the name dialog, then in the
// question box.
void CDlgSite::slotEditGroup()
{
    QTreeWidgetItem* item = treeWidgetDB->currentItem();
    if (!item || item->parent())
        return;
    GROUP_DB_ITEM* group = SiteTree::groupOf(item);
    if (!group)
        return;
    CDlgAddGroup dlg(&groupList, this, kNestedFlags);
    dlg.leName->setText(QString::fromUtf8(group->name));
    if (dlg.exec() != QDialog::Accepted)
        return;
    if (showMessageBox(2, info(), tr("Do you want to edit this?")) != QMessageBox::Ok)
        return;
    const QString text = dlg.leName->text();
    // The whole old name is kept so that a refused update can put it back.
    char oldName[sizeof group->name];
    std::copy(std::begin(group->name), std::end(group->name), oldName);
    copyDBText(group->name, text.trimmed());
    if (!m_db || !m_db->updateGroup(group)) {
        std::copy(std::begin(oldName), std::end(oldName), group->name);
        qWarning("Group %d could not be renamed", group->id);
        showMessageBox(1, info(), tr("The group could not be stored."));
        return;
    }
    item->setText(0, text);
}

QTreeWidgetItem* CDlgSite::chosenGroupItem()
{
    QTreeWidgetItem* top = topLevelOf(treeWidgetDB->currentItem());
    if (!top || !top->data(0, Qt::UserRole).isValid())
        return nullptr;
    if (!SiteTree::groupOf(top)) {
        showMessageBox(1, info(), tr("First, select a group."));
        return nullptr;
    }
    return top;
}

// seq is the group item's child count, so a group holding three sites gives the new one seq 3.
SITE_DB_ITEM* CDlgSite::addSiteUnder(QTreeWidgetItem* groupItem, std::unique_ptr<SITE_DB_ITEM> site,
                                     int channelCount)
{
    GROUP_DB_ITEM* group = SiteTree::groupOf(groupItem);
    if (!group || !site)
        return nullptr;
    site->id = -1;
    site->group_id = group->id;
    site->seq = groupItem->childCount();
    // A device's camera count must not ask for any number of rows.
    channelCount = std::clamp(channelCount, 0, StorageLimits::kMaxChannelsPerSite);

    // The site and its channels are stored together or not at all.
    CSavepoint savepoint(m_db);
    // When the savepoint fails, nothing is written and the add is reported as failed.
    const qint64 id = savepoint.ok() ? m_db->insertSite(site.get()) : -1;
    bool stored = id >= 0;
    if (stored)
        site->id = static_cast<int>(id);
    std::vector<std::unique_ptr<CHANNEL_DB_ITEM>> channels;
    // Channels are named CH 01, CH 02 and so on, with seq 0, 1 and so on. The first refused insert
    // stops the loop, and the savepoint then undoes the site row as well.
    for (int i = 0; stored && i < channelCount; ++i) {
        auto channel = std::make_unique<CHANNEL_DB_ITEM>();
        channel->id = -1;
        copyDBText(channel->name, QString::asprintf("CH %02d", i + 1));
        channel->seq = i;
        channel->siteid = site->id;
        const qint64 channelId = m_db->insertChannel(channel.get());
        if (channelId < 0) {
            stored = false;
            break;
        }
        channel->id = static_cast<int>(channelId);
        channels.push_back(std::move(channel));
    }
    // The channel records stay in the local vector until the commit succeeds, so on failure they
    // are freed together with the site by their unique_ptrs.
    if (!stored || !savepoint.commit()) {
        qWarning("A site of group %d could not be stored", group->id);
        showMessageBox(1, info(), tr("The site could not be added."));
        return nullptr;
    }
    for (auto& channel : channels)
        site->channels.append(channel.release());

    auto* item = new QTreeWidgetItem(groupItem);
    item->setText(0, QString::fromUtf8(site->name));
    item->setIcon(0, QIcon(kSiteIcon));
    item->setData(0, Qt::UserRole, QVariant::fromValue(site.get()));
    // treeItem links the record back to its item.
    site->treeItem = item;
    SITE_DB_ITEM* added = site.release();
    group->sites.append(added);
    showMessageBox(1, info(), tr("Site added successfully."));
    return added;
}

void CDlgSite::slotAdd()
{
    // Nothing happens without a current item or when chosenGroupItem finds no group.
    if (!treeWidgetDB->currentItem())
        return;
    QTreeWidgetItem* groupItem = chosenGroupItem();
    if (!groupItem)
        return;
    CDlgAddSiteFind dlg(this, kNestedFlags);
    if (dlg.exec() != QDialog::Accepted)
        return;

    auto site = std::make_unique<SITE_DB_ITEM>();
    copyDBText(site->name, dlg.leName->text().trimmed());
    copyDBText(site->ip, dlg.leIP->text().trimmed());
    site->port = dlg.lePort->text().trimmed().toInt();
    copyDBText(site->userid, dlg.leUserID->text().trimmed());
    copyDBText(site->password, dlg.lePassword->text().trimmed());
    site->webport = dlg.leWebPort->text().trimmed().toInt();
    copyDBText(site->model, dlg.lbModelValue->text().trimmed());
    copyDBText(site->mac, dlg.lbMacValue->text().trimmed());
    copyDBText(site->version, dlg.lbVersionValue->text().trimmed());
    site->totalcamera = dlg.lbCameraValue->text().trimmed().toInt();
    site->modelgroup = modelGroupOfEntry(dlg.cbModelGroup->currentData().toInt());
    // A relayCount of 0 from the find dialog stores kDefaultRelays.
    site->totalrelay = dlg.relayCount != 0 ? dlg.relayCount : SiteDialogLimits::kDefaultRelays;

    // A recorder that did not say how many cameras it has gets its family's usual number of
    // channels; the row keeps 0.
    int channels = site->totalcamera;
    if (channels == 0)
        channels = SiteDialogLimits::defaultCameraCount(site->modelgroup);
    SITE_DB_ITEM* added = addSiteUnder(groupItem, std::move(site), channels);
    // Only the in-memory record takes the channel count: with 0 cameras and a family default of 4,
    // it shows 4 while the row keeps 0.
    if (added)
        added->totalcamera = channels;
}

void CDlgSite::slotRemove()
{
    QTreeWidgetItem* item = treeWidgetDB->currentItem();
    if (!item)
        return;
    // The last remaining group cannot be removed; a site can be removed from any group.
    if (!item->parent() && treeWidgetDB->topLevelItemCount() == 1) {
        showMessageBox(1, info(), tr("Can't you remove a last group."));
        return;
    }
    if (showMessageBox(2, info(), tr("Do you want to remove this?")) != QMessageBox::Ok)
        return;
    // What is pending belongs to what goes away.
    clearEditPending();
    if (!item->parent()) {
        GROUP_DB_ITEM* group = SiteTree::groupOf(item);
        if (!group)
            return;
        // The record and its item are removed only after the database has deleted the group.
        if (!m_db || !m_db->deleteGroup(group)) {
            qWarning("Group %d could not be removed", group->id);
            showMessageBox(1, info(), tr("The group could not be removed."));
            return;
        }
        // The group item and its site items are detached and deleted before the group record is
        // freed.
        delete treeWidgetDB->takeTopLevelItem(treeWidgetDB->indexOfTopLevelItem(item));
        // The pointer is taken out of groupList before the delete, so the list holds no dangling
        // pointer.
        groupList.removeAll(group);
        delete group;
        return;
    }
    SITE_DB_ITEM* site = SiteTree::siteOf(item);
    if (!site)
        return;
    if (!m_db || !m_db->deleteSite(site)) {
        qWarning("Site %d could not be removed", site->id);
        showMessageBox(1, info(), tr("The site could not be removed."));
        return;
    }
    QTreeWidgetItem* groupItem = item->parent();
    // The same order holds for a site: item first, then the pointer in its group's list, then the
    // record.
    delete groupItem->takeChild(groupItem->indexOfChild(item));
    if (GROUP_DB_ITEM* group = SiteTree::groupOf(groupItem))
        group->sites.removeAll(site);
    delete site;
}

void CDlgSite::slotUp()
{
    moveCurrent(true);
}

void CDlgSite::slotDown()
{
    moveCurrent(false);
}

void CDlgSite::moveCurrent(bool up)
{
    QTreeWidgetItem* item = treeWidgetDB->currentItem();
    if (!item)
        return;
    // Top-level items move among the groups; site items move within their group or across groups.
    if (!item->parent())
        moveGroup(up);
    else
        moveSite(up);
}

// Swaps seq with the neighbour in the direction of the move and stores both inside one savepoint;
// the item moves only after the commit. Moving up groups with seq 2 and 1 gives them 1 and 2.
void CDlgSite::moveGroup(bool up)
{
    QTreeWidgetItem* item = treeWidgetDB->currentItem();
    const int row = treeWidgetDB->indexOfTopLevelItem(item);
    const int to = up ? row - 1 : row + 1;
    // At either end there is no neighbour, so nothing moves.
    if (row < 0 || to < 0 || to >= treeWidgetDB->topLevelItemCount())
        return;
    GROUP_DB_ITEM* moved = SiteTree::groupOf(item);
    GROUP_DB_ITEM* passed = SiteTree::groupOf(treeWidgetDB->topLevelItem(to));
    if (!moved || !passed)
        return;

    std::swap(moved->seq, passed->seq);
    CSavepoint savepoint(m_db);
    if (!savepoint.ok() || !m_db->updateGroup(moved) || !m_db->updateGroup(passed) ||
        !savepoint.commit()) {
        std::swap(moved->seq, passed->seq);
        qWarning("Groups %d and %d could not be reordered", moved->id, passed->id);
        showMessageBox(1, info(), tr("The group could not be moved."));
        return;
    }
    // Taking the item out loses its expanded state and the selection, so both are put back.
    const bool expanded = item->isExpanded();
    treeWidgetDB->takeTopLevelItem(row);
    treeWidgetDB->insertTopLevelItem(to, item);
    item->setExpanded(expanded);
    treeWidgetDB->setCurrentItem(item);
    treeWidgetDB->viewport()->update();
}

// A site swaps with its neighbour inside its group. From the first or last place it moves instead
// to the group before or after: it goes last when moving up and first when moving down.
void CDlgSite::moveSite(bool up)
{
    QTreeWidgetItem* item = treeWidgetDB->currentItem();
    QTreeWidgetItem* groupItem = item ? item->parent() : nullptr;
    SITE_DB_ITEM* site = SiteTree::siteOf(item);
    GROUP_DB_ITEM* group = SiteTree::groupOf(groupItem);
    if (!site || !group)
        return;
    // An edit pending on the site goes with it.
    if (editPending())
        slotEdit(item);
    clearEditPending();

    const int c = groupItem->indexOfChild(item);
    const int last = groupItem->childCount() - 1;
    if ((up && c > 0) || (!up && c < last)) {
        const int to = up ? c - 1 : c + 1;
        QTreeWidgetItem* passedItem = groupItem->child(to);
        SITE_DB_ITEM* passed = SiteTree::siteOf(passedItem);
        if (!passed)
            return;
        const int movedSeq = site->seq, passedSeq = passed->seq;
        // The new seqs are the tree positions, not the old values swapped: a site at row 2 moving
        // up gets 1 and its neighbour gets 2.
        site->seq = to;
        passed->seq = c;
        CSavepoint savepoint(m_db);
        if (!savepoint.ok() || !m_db->updateSite(site) || !m_db->updateSite(passed) ||
            !savepoint.commit()) {
            site->seq = movedSeq;
            passed->seq = passedSeq;
            qWarning("Sites %d and %d could not be reordered", site->id, passed->id);
            showMessageBox(1, info(), tr("The site could not be moved."));
            return;
        }
        // The list order is swapped to follow the children.
        const int from = group->sites.indexOf(site), other = group->sites.indexOf(passed);
        if (from >= 0 && other >= 0)
            group->sites.swapItemsAt(from, other);
        groupItem->takeChild(c);
        groupItem->insertChild(to, item);
        treeWidgetDB->setCurrentItem(item);
        return;
    }

    const int groupRow = treeWidgetDB->indexOfTopLevelItem(groupItem);
    const int targetRow = up ? groupRow - 1 : groupRow + 1;
    if (targetRow < 0 || targetRow >= treeWidgetDB->topLevelItemCount())
        return;
    QTreeWidgetItem* targetItem = treeWidgetDB->topLevelItem(targetRow);
    GROUP_DB_ITEM* target = SiteTree::groupOf(targetItem);
    if (!target)
        return;

    // Every seq this move changes, so that a refused write can put all of them back.
    std::vector<std::pair<SITE_DB_ITEM*, int>> seqs;
    for (SITE_DB_ITEM* s : group->sites)
        seqs.emplace_back(s, s->seq);
    for (SITE_DB_ITEM* s : target->sites)
        seqs.emplace_back(s, s->seq);
    const int oldGroupId = site->group_id;
    const int oldIndex = group->sites.indexOf(site);

    CSavepoint savepoint(m_db);
    bool ok = savepoint.ok();
    site->group_id = target->id;
    if (up) {
        // Moving up, the site goes last in the group before, with seq equal to that group's child
        // count, so 3 when it holds three sites. The other sites of both groups keep their seq.
        site->seq = targetItem->childCount();
        ok = ok && m_db->updateSite(site);
        group->sites.removeAll(site);
        target->sites.append(site);
    } else {
        // Moving down, the site goes first in the next group with seq 0, and both lists are then
        // renumbered from 0, each changed seq being stored.
        site->seq = 0;
        ok = ok && m_db->updateSite(site);
        group->sites.removeAll(site);
        target->sites.prepend(site);
        ok = ok && renumberSites(group->sites) && renumberSites(target->sites);
    }
    // On failure the site goes back to its old index in the list, and its group id and every
    // recorded seq are restored; the savepoint's destructor undoes the rows.
    if (!ok || !savepoint.commit()) {
        target->sites.removeAll(site);
        group->sites.insert(std::clamp(oldIndex, 0, group->sites.size()), site);
        site->group_id = oldGroupId;
        for (const auto& [s, seq] : seqs)
            s->seq = seq;
        qWarning("Site %d could not be moved to group %d", site->id, target->id);
        showMessageBox(1, info(), tr("The site could not be moved."));
        return;
    }
    groupItem->takeChild(c);
    if (up)
        targetItem->addChild(item);
    else
        targetItem->insertChild(0, item);
    targetItem->setExpanded(true);
    treeWidgetDB->setCurrentItem(item);
}

// Carries on after a refused write, so every seq in memory matches its index; the result is false
// if any write was refused. A seq that is already right is not written again.
bool CDlgSite::renumberSites(QVector<SITE_DB_ITEM*>& sites)
{
    bool ok = true;
    for (int i = 0; i < sites.size(); ++i) {
        if (sites[i]->seq == i)
            continue;
        sites[i]->seq = i;
        ok = (m_db && m_db->updateSite(sites[i])) && ok;
    }
    return ok;
}

// Holds listMutex while it takes the found records. A unique_ptr owns each record at once, so one
// whose address is already listed is freed. foundList is emptied at the end, so no record is taken
// twice.
void CDlgSite::slotRecvDiscovery()
{
    std::lock_guard<std::mutex> lock(discovery.listMutex);
    for (LPFINDSTREAM record : discovery.foundList) {
        std::unique_ptr<FINDSTREAM> found(record);
        const bool listed = std::any_of(listedDevices.begin(), listedDevices.end(),
                                        [&](const std::unique_ptr<FINDSTREAM>& d) {
                                            // Devices are matched by address only, so a second
                                            // answer from the same IP is dropped even under
                                            // another name.
                                            return std::strcmp(d->ip, found->ip) == 0;
                                        });
        if (listed)
            continue;
        auto* item = new QTreeWidgetItem(treeWidgetDiscovery);
        item->setText(0, QString::fromUtf8(found->name));
        item->setIcon(0, QIcon(kSiteIcon));
        item->setData(0, Qt::UserRole, QVariant::fromValue(found.get()));
        // Three disabled child rows show the address, MAC and version under the device's name.
        const QString children[] = {QString::asprintf("IP:%s", found->ip),
                                    QString::asprintf("MAC:%s", found->mac),
                                    QString::asprintf("Ver.:%s", found->version)};
        for (const QString& text : children) {
            auto* child = new QTreeWidgetItem(item);
            child->setText(0, text);
            child->setDisabled(true);
        }
        listedDevices.push_back(std::move(found));
    }
    discovery.foundList.clear();
}

// Clears the tree before freeing listedDevices, because its items point into them, then starts
// discovery again with the selected family.
void CDlgSite::slotDiscoveryRefresh()
{
    treeWidgetDiscovery->clear();
    clearDiscoveredList();
    discovery.release();
    discovery.initialize(cbDiscoveryCatergory->currentData().toInt());
}

void CDlgSite::clearDiscoveredList()
{
    listedDevices.clear();
}
