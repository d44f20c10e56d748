#pragma once

#include "app/DragMover.h"
#include "app/storage/DBRecords.h"
#include "device/DiscoveryThread.h"
#include "device/FindStream.h"
#include "ui_DlgSite.h"

#include <QDialog>
#include <QVector>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CDBManager;
class QTreeWidgetItem;

// The site manager: the stored groups with their sites beside the recorders that discovery
// finds on the local network. Every change is written at once through the given manager, inside
// the opener's transaction: the opener commits after Accepted and rolls back after Rejected.
class CDlgSite : public QDialog, public Ui_Dialog
{
    Q_OBJECT
public:
    // db: the opener's manager with its transaction open; not owned, outlives the dialog.
    // maker: how the discovery makes a family's search (CreateDiscovery when empty).
    CDlgSite(CDBManager* db, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags(),
             CDiscoveryThread::DiscoveryMaker maker = {});
    ~CDlgSite() override;

    // The running discovery, for tests that watch or feed it.
    CDiscoveryThread& discoveryThread() { return discovery; }

signals:
    // Emitted on the device access library's thread when a Zubra-family log-in has ended.
    void sigRecvMZubra();

public slots:
    void accept() override;
    void slotTreeItemSelected(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void textChangedSlot(const QString& text);
    void textChangedSlot2(const QString& text);
    void handleSelectionChanged(int index);
    void slotEdit(QTreeWidgetItem* item);
    void slotEdit();
    void slotAddGroup();
    void slotEditGroup();
    void slotAdd();
    void slotRemove();
    void slotUp();
    void slotDown();
    void slotRecvDiscovery();
    void slotDiscoveryRefresh();
    // Adding the current found recorder (DlgSiteDiscoveryAdd.cpp).
    void slotAddSitrFromDiscovery();
    void slotRecvMZubra();

protected:
    void showEvent(QShowEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    bool checkSiteFields();
    void moveCurrent(bool up);
    void moveGroup(bool up);
    void moveSite(bool up);
    // Gives each site its place in the list as seq, storing those that change; false when a
    // write was refused.
    bool renumberSites(QVector<SITE_DB_ITEM*>& sites);
    void clearDiscoveredList();

    // The group item a new site goes under: the current item's top-level item. Null when there
    // is none or it carries nothing; null after "First, select a group." when it is no group.
    QTreeWidgetItem* chosenGroupItem();
    // Stores a new site of the group item's group with channelCount channel rows (capped at the
    // storage's limit), adds its item and says "Site added successfully.". The site's id, group
    // and seq are set here. A site the database refuses gets no rows, no item and a failure
    // message; null then, else the record, now owned by the group's list.
    SITE_DB_ITEM* addSiteUnder(QTreeWidgetItem* groupItem, std::unique_ptr<SITE_DB_ITEM> site,
                               int channelCount);
    // Shows a site's record in the site fields, or empties and disables them for none.
    void showSite(const SITE_DB_ITEM* site);
    void setSiteFieldsEnabled(bool enabled);
    bool editPending() const;
    void clearEditPending();

    // Zubra-family add from discovery: runs on the device access library's thread.
    static int32_t pelvarNotifyCallback(void* user, int32_t code, int64_t value);
    void onPelvarConnect(int result);

    CDBManager* m_db;                  // the opener's; every read and write goes through it
    QVector<GROUP_DB_ITEM*> groupList; // owned; the tree items point into it
    CDiscoveryThread discovery;
    // The found recorders shown in treeWidgetDiscovery, one per address; their items point
    // into it. GUI thread only.
    std::vector<std::unique_ptr<FINDSTREAM>> listedDevices;
    CDragMover m_drag;     // offset (-1, -1 until the first press) and pressed flag
    bool m_filled = false; // the tree is filled and discovery started on the first show only
    bool m_modelGroupChosen = false; // the operator picked a family since the site was shown

    // State of a Zubra-family add from discovery.
    void* zubraProbeHandle = nullptr;
    FINDSTREAM zubraProbeResult;
    FINDSTREAM zubraPendingDevice;
    std::string zubraPendingPassword; // the whole confirmed password (the record's field is short)

    // Adding a found recorder (DlgSiteDiscoveryAdd.cpp). One Zubra-family log-in at a time.
    void startZubraAdd(const FINDSTREAM& device, const QString& name, const QString& user,
                       const QString& password, int webPort);
    // Stops and frees the handle (waiting for the library's thread) and wipes the pending data.
    void endZubraAdd();
    // Guards zubraProbeResult: written on the library's thread, read by slotRecvMZubra.
    std::mutex zubraResultMutex;
    std::string zubraPendingName; // as confirmed; the record's name field would cut it
    std::string zubraPendingUser;
};

Q_DECLARE_METATYPE(FINDSTREAM*)
