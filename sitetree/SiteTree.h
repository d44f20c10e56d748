#pragma once

// Filling the site and favorite trees from the database records, and reading them back. Every item
// holds a pointer to its record in column 0 under Qt::UserRole; the items do not own the records:
// the caller's lists do, and a list is only freed together with a clear and refill of its tree.

#include "app/storage/DBRecords.h"

#include <QString>
#include <QVector>

class CDBManager;
class QToolBox;
class QTreeWidget;
class QTreeWidgetItem;

// Places the groups whose parent is parentGroupId under parentItem (at the top of tree when
// parentItem is null), each followed by its nested groups and then its sites. Nested levels are
// filled without channels and without check boxes. Each group is placed at most once, so a group
// that names itself or an ancestor as its parent cannot make the fill run away.
void fillSiteTree(QTreeWidget* tree, int parentGroupId, QTreeWidgetItem* parentItem,
                  const QVector<GROUP_DB_ITEM*>& groups, bool showChannels, bool checkable);
void addSiteItems(QTreeWidgetItem* groupItem, const QVector<SITE_DB_ITEM*>& sites,
                  bool showChannels, bool checkable);
void addChannelItems(QTreeWidgetItem* siteItem, const QVector<CHANNEL_DB_ITEM*>& channels);

// One top-level item per favorite with its 64 screens; the screens past the favorite's screen
// count are there but hidden. Site and channel names are read through db.
void fillFavoriteTree(CDBManager* db, QTreeWidget* tree,
                      const QVector<FAVORITE_DB_ITEM*>& favorites);
void addFavoriteScreenItems(CDBManager* db, QTreeWidgetItem* favoriteItem,
                            FAVORITE_DB_ITEM* favorite);

namespace SiteTree {

// The record an item holds, judged by its stored type; null when the item holds another kind.
GROUP_DB_ITEM* groupOf(const QTreeWidgetItem* item);
SITE_DB_ITEM* siteOf(const QTreeWidgetItem* item);
CHANNEL_DB_ITEM* channelOf(const QTreeWidgetItem* item);
FAVORITE_DB_ITEM* favoriteOf(const QTreeWidgetItem* item);
FAVORITE_SCREEN_DB_ITEM* screenOf(const QTreeWidgetItem* item);

// The first site with that id, groups and their sites scanned in order.
SITE_DB_ITEM* findSite(const QVector<GROUP_DB_ITEM*>& groups, int siteId);
FAVORITE_DB_ITEM* findFavorite(const QVector<FAVORITE_DB_ITEM*>& favorites, int favoriteId);
// The name of channel number channelIndex (from 0) of that site; empty when the site or the
// channel is absent.
QString channelName(const QVector<GROUP_DB_ITEM*>& groups, int siteId, int channelIndex);

// The site record of the site tree's current item; null for a group, a channel or no item.
SITE_DB_ITEM* selectedSite(const QTreeWidget* siteTree);
// False unless deviceList shows the site page; then the current site's connectable flag.
bool selectedSiteConnectable(const QToolBox* deviceList, const QTreeWidget* siteTree);
// -1 unless deviceList shows the site page; then the current site's model group.
int selectedSiteModelGroup(const QToolBox* deviceList, const QTreeWidget* siteTree);
// Makes the first site of the first group that has one the current item.
void selectFirstSite(QTreeWidget* siteTree);

// The record of the site tree's current item: a group or a site, never both; both null for a
// channel or no current item.
struct TreeRecord
{
    GROUP_DB_ITEM* group = nullptr;
    SITE_DB_ITEM* site = nullptr;
    // The kind of the record (kDBItemGroup, kDBItemSite), -1 when there is none.
    int kind() const { return group ? group->kind : site ? site->kind : -1; }
};
TreeRecord selectedTreeRecord(const QTreeWidget* siteTree);

} // namespace SiteTree
