/*
 * Builds the site and favorite trees from the database record lists and reads the records back
 * from tree items. fillSiteTree walks the group list recursively through fillGroups, which places
 * each group once, then its nested groups, then its sites through addSiteItems and their channels
 * through addChannelItems. fillFavoriteTree adds one item per favorite and its screens, naming
 * them through a per-fill cache of database lookups. Each item stores a typed record pointer with
 * setRecord, and the SiteTree accessors read it back with recordOf, which compares the stored type
 * so that one kind of record is never returned as another. Site and channel records also get a
 * pointer back to their item.
 */
#include "sitetree/SiteTree.h"

#include "app/storage/DBManager.h"

#include <QHash>
#include <QIcon>
#include <QToolBox>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVariant>

namespace {

const char* const kFolderIcon = ":/Kelvo/images/icon_folder.png";
const char* const kSiteIcon = ":/Kelvo/images/icon_site.png";
const char* const kChannelIcon = ":/Kelvo/images/icon_cam.png";
const char* const kScreenIcon = ":/Kelvo/images/icon_monitor16.png";

// The pointer's type is stored along with its value, which is what lets recordOf tell a site from
// a channel later.
template <typename Record> void setRecord(QTreeWidgetItem* item, Record* record)
{
    item->setData(0, Qt::UserRole, QVariant::fromValue(record));
}

// Null for a null item, for an item without data, or for an item holding a pointer of any other
// type. The stored type id must equal that of Record* exactly, so channelOf never returns a site.
template <typename Record> Record* recordOf(const QTreeWidgetItem* item)
{
    if (!item)
        return nullptr;
    const QVariant data = item->data(0, Qt::UserRole);
    if (data.userType() != qMetaTypeId<Record*>())
        return nullptr;
    return data.value<Record*>();
}

// A top-level item of tree when parent is null; otherwise a child appended to parent.
QTreeWidgetItem* newChild(QTreeWidget* tree, QTreeWidgetItem* parent)
{
    return parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
}

// ancestors: the ids on the way down from the top call, the top's own id first. A group whose id
// is one of them would list its own ancestors' children again (a group 0 under the top id 0
// would list itself), so its nested level is not filled; placed keeps duplicates out.
void fillGroups(QTreeWidget* tree, int parentGroupId, QTreeWidgetItem* parentItem,
                const QVector<GROUP_DB_ITEM*>& groups, bool showChannels, bool checkable,
                QVector<int>& ancestors, QVector<const GROUP_DB_ITEM*>& placed)
{
    for (GROUP_DB_ITEM* group : groups) {
        // placed is shared by the whole fill, so a group reachable from two places appears only at
        // the first place reached.
        if (!group || group->parent_group_id != parentGroupId || placed.contains(group))
            continue;
        placed.append(group);
        QTreeWidgetItem* item = newChild(tree, parentItem);
        item->setText(0, QString::fromUtf8(group->name));
        item->setIcon(0, QIcon(kFolderIcon));
        if (checkable)
            item->setCheckState(0, Qt::Unchecked);
        setRecord(item, group);
        // The id is pushed before the recursive call and popped after it, so ancestors always
        // holds exactly the path down to this group.
        if (!ancestors.contains(group->id)) {
            ancestors.append(group->id);
            fillGroups(tree, group->id, item, groups, false, false, ancestors, placed);
            ancestors.removeLast();
        }
        // Sites come after the nested groups. Nested levels always run with showChannels and
        // checkable false, so only the sites of the first level get channels and check boxes.
        addSiteItems(item, group->sites, showChannels, checkable);
    }
}

// Site and channel names read while one tree is filled: the 64 screens of every favorite mostly
// name the same few sites, and reading a site reads its channels too.
struct NameCache
{
    // Keyed by record id. An id without a record is stored with an empty name too, so it is not
    // looked up again.
    QHash<int, QByteArray> sites;
    QHash<int, QByteArray> channels;
};

// The name of the record with that id, read once per fill; empty when there is none.
template <typename Record>
QByteArray cachedName(CDBManager* db, int id, QHash<int, QByteArray>& cache,
                      bool (CDBManager::*select)(qint64, Record*))
{
    // A hit, including a cached empty name, returns without touching db. A null db or a failed
    // select caches an empty name.
    auto it = cache.constFind(id);
    if (it != cache.constEnd())
        return *it;
    QByteArray name;
    Record record;
    if (db && (db->*select)(id, &record))
        name = record.name;
    cache.insert(id, name);
    return name;
}

void addScreens(CDBManager* db, QTreeWidgetItem* favoriteItem, FAVORITE_DB_ITEM* favorite,
                NameCache& names)
{
    if (!favoriteItem || !favorite)
        return;
    const QIcon icon(kScreenIcon);
    // Every screen gets an item, shown or not: with screenmode 4, screens [01] to [04] are visible
    // and [05] onward are hidden.
    for (int i = 0; i < StorageLimits::kFavoriteScreens; ++i) {
        FAVORITE_SCREEN_DB_ITEM* screen = &favorite->screens[i];
        auto* item = new QTreeWidgetItem(favoriteItem);
        if (i >= favorite->screenmode)
            item->setHidden(true);
        // Only the channel name decides the format. An empty site name with a channel name still
        // gives "[03]  (name)", while an empty channel name gives just "[03]".
        const QByteArray site =
            cachedName(db, screen->site_id, names.sites, &CDBManager::selectSite);
        const QByteArray channel =
            cachedName(db, screen->channel_id, names.channels, &CDBManager::selectChannel);
        // asprintf reads %s as UTF-8, and a name with "%" in it stays as it is.
        item->setText(0, channel.isEmpty()
                             ? QString::asprintf("[%02d]", i + 1)
                             : QString::asprintf("[%02d] %s (%s)", i + 1, site.constData(),
                                                 channel.constData()));
        item->setIcon(0, icon);
        setRecord(item, screen);
    }
}

} // namespace

void fillSiteTree(QTreeWidget* tree, int parentGroupId, QTreeWidgetItem* parentItem,
                  const QVector<GROUP_DB_ITEM*>& groups, bool showChannels, bool checkable)
{
    // Nothing to attach to without either a tree or a parent item. When a parent item is given,
    // newChild ignores tree.
    if (!tree && !parentItem)
        return;
    // The starting id counts as an ancestor, so a group whose id and parent are both parentGroupId
    // is placed but not filled into itself again.
    QVector<int> ancestors{parentGroupId};
    QVector<const GROUP_DB_ITEM*> placed;
    fillGroups(tree, parentGroupId, parentItem, groups, showChannels, checkable, ancestors, placed);
}

void addSiteItems(QTreeWidgetItem* groupItem, const QVector<SITE_DB_ITEM*>& sites,
                  bool showChannels, bool checkable)
{
    if (!groupItem)
        return;
    for (SITE_DB_ITEM* site : sites) {
        if (!site)
            continue;
        auto* item = new QTreeWidgetItem(groupItem);
        // Each fill overwrites the back pointer, so it points at the newest item made for this
        // site.
        site->treeItem = item;
        item->setText(0, QString::fromUtf8(site->name));
        item->setIcon(0, QIcon(kSiteIcon));
        if (checkable)
            item->setCheckState(0, Qt::Unchecked);
        // The flags replace the item's whole set rather than being added to it, so any flag
        // outside these four is cleared on the sites of a channel-showing fill.
        if (showChannels)
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsUserCheckable |
                           Qt::ItemIsEnabled);
        setRecord(item, site);
        if (showChannels)
            addChannelItems(item, site->channels);
    }
}

void addChannelItems(QTreeWidgetItem* siteItem, const QVector<CHANNEL_DB_ITEM*>& channels)
{
    if (!siteItem)
        return;
    for (int i = 0; i < channels.size(); ++i) {
        CHANNEL_DB_ITEM* channel = channels[i];
        if (!channel)
            continue;
        auto* item = new QTreeWidgetItem(siteItem);
        // The number comes from the position in the list, null entries included, so a gap stays
        // visible. With entries 0 and 2 present and entry 1 null, the items read [01] and [03].
        item->setText(0, QString::asprintf("[%02d] ", i + 1) + QString::fromUtf8(channel->name));
        item->setIcon(0, QIcon(kChannelIcon));
        setRecord(item, channel);
        channel->treeItem = item;
    }
}

void fillFavoriteTree(CDBManager* db, QTreeWidget* tree,
                      const QVector<FAVORITE_DB_ITEM*>& favorites)
{
    if (!tree)
        return;
    // One cache is shared by every favorite of the fill, so a site named by many screens is
    // selected once.
    NameCache names;
    for (FAVORITE_DB_ITEM* favorite : favorites) {
        if (!favorite)
            continue;
        auto* item = new QTreeWidgetItem(tree);
        item->setText(0, QString::fromUtf8(favorite->name));
        item->setIcon(0, QIcon(kFolderIcon));
        setRecord(item, favorite);
        addScreens(db, item, favorite, names);
    }
}

void addFavoriteScreenItems(CDBManager* db, QTreeWidgetItem* favoriteItem,
                            FAVORITE_DB_ITEM* favorite)
{
    // A fresh cache, so every name of this favorite is read from db again.
    NameCache names;
    addScreens(db, favoriteItem, favorite, names);
}

namespace SiteTree {

GROUP_DB_ITEM* groupOf(const QTreeWidgetItem* item)
{
    return recordOf<GROUP_DB_ITEM>(item);
}

SITE_DB_ITEM* siteOf(const QTreeWidgetItem* item)
{
    return recordOf<SITE_DB_ITEM>(item);
}

CHANNEL_DB_ITEM* channelOf(const QTreeWidgetItem* item)
{
    return recordOf<CHANNEL_DB_ITEM>(item);
}

FAVORITE_DB_ITEM* favoriteOf(const QTreeWidgetItem* item)
{
    return recordOf<FAVORITE_DB_ITEM>(item);
}

FAVORITE_SCREEN_DB_ITEM* screenOf(const QTreeWidgetItem* item)
{
    return recordOf<FAVORITE_SCREEN_DB_ITEM>(item);
}

SITE_DB_ITEM* findSite(const QVector<GROUP_DB_ITEM*>& groups, int siteId)
{
    // Only the sites held directly by each listed group are scanned. The first match in list order
    // wins, so a later duplicate id is never returned.
    for (const GROUP_DB_ITEM* group : groups) {
        if (!group)
            continue;
        for (SITE_DB_ITEM* site : group->sites)
            if (site && site->id == siteId)
                return site;
    }
    return nullptr;
}

FAVORITE_DB_ITEM* findFavorite(const QVector<FAVORITE_DB_ITEM*>& favorites, int favoriteId)
{
    for (FAVORITE_DB_ITEM* favorite : favorites)
        if (favorite && favorite->id == favoriteId)
            return favorite;
    return nullptr;
}

QString channelName(const QVector<GROUP_DB_ITEM*>& groups, int siteId, int channelIndex)
{
    const SITE_DB_ITEM* site = findSite(groups, siteId);
    // channelIndex counts from 0 in the site's channel list: the tree shows channelIndex 2 as
    // [03].
    if (!site || channelIndex < 0 || channelIndex >= site->channels.size() ||
        !site->channels[channelIndex])
        return QString();
    return QString::fromUtf8(site->channels[channelIndex]->name);
}

SITE_DB_ITEM* selectedSite(const QTreeWidget* siteTree)
{
    return siteTree ? siteOf(siteTree->currentItem()) : nullptr;
}

bool selectedSiteConnectable(const QToolBox* deviceList, const QTreeWidget* siteTree)
{
    // Page 0 of deviceList is taken as the site page. Any other page, or a null toolbox or tree,
    // gives false.
    if (!deviceList || deviceList->currentIndex() != 0)
        return false;
    const SITE_DB_ITEM* site = selectedSite(siteTree);
    return site && site->connectable;
}

int selectedSiteModelGroup(const QToolBox* deviceList, const QTreeWidget* siteTree)
{
    if (!deviceList || deviceList->currentIndex() != 0)
        return -1;
    const SITE_DB_ITEM* site = selectedSite(siteTree);
    return site ? site->modelgroup : -1;
}

void selectFirstSite(QTreeWidget* siteTree)
{
    if (!siteTree)
        return;
    // The first site under a top-level group; a nested group ahead of it is not a site.
    for (int top = 0; top < siteTree->topLevelItemCount(); ++top) {
        QTreeWidgetItem* group = siteTree->topLevelItem(top);
        // Only direct children of top-level items are examined, so a site under a nested group is
        // never chosen. Group children are passed over because siteOf returns null for them.
        for (int i = 0; i < group->childCount(); ++i) {
            if (siteOf(group->child(i))) {
                // Changing the current item emits currentItemChanged, which KelvoTreeWidget also
                // uses to mark the item selected.
                siteTree->setCurrentItem(group->child(i));
                return;
            }
        }
    }
}

TreeRecord selectedTreeRecord(const QTreeWidget* siteTree)
{
    TreeRecord record;
    if (!siteTree)
        return record;
    const QTreeWidgetItem* item = siteTree->currentItem();
    // The group is tried first and the site only when that fails, so at most one of the two is
    // set.
    record.group = groupOf(item);
    if (!record.group)
        record.site = siteOf(item);
    return record;
}

} // namespace SiteTree
