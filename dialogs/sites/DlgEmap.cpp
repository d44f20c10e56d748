/*
 * Edits e-maps: each stored map has a tab whose graphics view shows the map's picture, with icons
 * laid over it for cameras dragged from the site tree or for go-to-map links. Icons keep their
 * place as a percentage of the view's size, so a resize or a reload puts them back proportionally.
 * Saving the current tab copies its picture into the e-map folder, stores the map row and then its
 * icon rows, and deletes rows whose icon is gone. The map list and the properties table are
 * rebuilt from the records. The dialog has no frame and draws its own caption band.
 */
#include "dialogs/sites/DlgEmap.h"

#include "app/AppPaths.h"
#include "app/MessageBox.h"
#include "app/storage/DBManager.h"
#include "dialogs/sites/DlgImageOpen.h"
#include "dialogs/sites/EmapImageFile.h"
#include "dialogs/sites/KelvoEmapButton.h"
#include "dialogs/sites/KelvoGraphicsView.h"
#include "dialogs/sites/SiteDialogLimits.h"
#include "sitetree/SiteTree.h"

#include <QComboBox>
#include <QDir>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSpinBox>
#include <QTabBar>

#include <algorithm>

namespace {

// Pages built here name their view kViewName, and the form's own page uses kFormViewName;
// currentView looks for both names.
const char* const kViewName = "_tabImageView";
const char* const kFormViewName = "tabImageView";
const char* const kTransparentStyle =
    "QPushButton{border-image: none; background-color: rgba(255, 255, 255, 0);}";
const char* const kSelectedStyle = "border: 1px solid rgb(255, 0, 0)";
const char* const kCameraIcon = ":/Kelvo/images/icon_cam.png";
const char* const kLinkIcon = ":/Kelvo/images/emap/icon_gotomap_24.png";
const QColor kCaptionColor(50, 50, 50);

// Converts a pixel position to a whole percentage, truncating. Example: 339 of 680 gives 49.85,
// stored as 49; a whole of 0 gives 0.
int percentOf(int value, int whole)
{
    return whole > 0 ? static_cast<int>(static_cast<float>(value) / static_cast<float>(whole) *
                                        100.0f)
                     : 0;
}

// The reverse of percentOf, truncating again. Example: 49% of 680 gives 333.2, so the icon placed
// at 339 comes back at 333.
int placeOf(int percent, int whole)
{
    return static_cast<int>(static_cast<float>(percent) / 100.0f * static_cast<float>(whole));
}

// Byte length in UTF-8, not character count, decides whether text fits the stored field.
bool fitsField(const QString& text)
{
    return text.toUtf8().size() <= SiteDialogLimits::kEmapTextBytes;
}

} // namespace

// With no database given, the global manager is used; tests can pass their own.
CDlgEmap::CDlgEmap(QWidget* parent, Qt::WindowFlags flags, CDBManager* db)
    // The caption strip is drawn here: the window system draws none.
    : QDialog(parent, flags | Qt::FramelessWindowHint), m_db(db ? db : &g_DBManager),
      m_caption(kCaptionColor)
{
    // 1. The form; channels and sites leave the site tree as drag texts.
    setupUi(this);
    // The top margin leaves room for the drawn caption band and the other margins for its border,
    // so the form never covers them.
    gridLayout_2->setContentsMargins(CCaptionBand::kBorder, CCaptionBand::kBandHeight,
                                     CCaptionBand::kBorder, CCaptionBand::kBorder);
    setMouseTracking(true);
    siteListWidget->treeMode = KelvoTreeWidget::kModeEmapEditor;

    // 2. The groups with their sites and channels; a first group when there is none.
    m_db->selectGroups(m_groups);
    // With no group at all, one is inserted and the list is read again, so the site tree always
    // has a root to show.
    if (m_groups.isEmpty()) {
        GROUP_DB_ITEM group;
        copyDBText(group.name, "My Sites");
        group.parent_group_id = 0;
        group.seq = -1;
        m_db->insertGroup(&group);
        m_db->selectGroups(m_groups);
    }
    fillSiteTree(siteListWidget, 0, nullptr, m_groups, true, false);

    // 3. Connections.
    connect(editMap, &QToolButton::clicked, this, &CDlgEmap::slotEditMap);
    connect(viewMap, &QToolButton::clicked, this, &CDlgEmap::slotViewMap);
    connect(addMap, &QToolButton::clicked, this, &CDlgEmap::slotAddMap);
    connect(openImage, &QToolButton::clicked, this, &CDlgEmap::slotOpenImage);
    connect(saveMap, &QToolButton::clicked, this, &CDlgEmap::slotSaveMap);
    connect(deleteMap, &QToolButton::clicked, this, &CDlgEmap::slotDeleteMap);
    connect(deleteDevice, &QToolButton::clicked, this, &CDlgEmap::slotDeleteDevice);
    connect(gotoMap, &QToolButton::clicked, this, &CDlgEmap::slotGotoMap);
    // The form's own view is wired like the views of added pages, so drops and clicks work before
    // any map is stored.
    connectView(tabImageView);
    connect(tabMap, &QTabWidget::currentChanged, this, &CDlgEmap::slotCurrentChanged);
    connect(tabMap, &QTabWidget::tabBarClicked, this, &CDlgEmap::slotTabBarClicked);
    connect(propertiesTable, &QTableWidget::cellChanged, this, &CDlgEmap::slotPropCellChanged);
    connect(mapListWidget, &QTreeWidget::currentItemChanged, this,
            &CDlgEmap::slotCurrentItemChanged);

    // 4. View mode, nothing selected.
    setMode(false);
    m_currentTabIndex = 0;
    m_selected = nullptr;
    m_linkPlacement = false;

    // 5.-6.
    createMapTabs();
    fillMapList();
}

CDlgEmap::~CDlgEmap()
{
    // The icons go first, with the live windows they opened; then the records the trees show.
    qDeleteAll(m_buttons);
    m_buttons.clear();
    // The trees are cleared before the lists they point into are freed.
    mapListWidget->clear();
    siteListWidget->clear();
    CDBManager::deleteEmapList(m_maps);
    CDBManager::deleteChannelEmapList(m_storedIcons);
    CDBManager::deleteGroupList(m_groups);
}

KelvoGraphicsView* CDlgEmap::currentView() const
{
    QWidget* page = tabMap->currentWidget();
    if (!page)
        return nullptr;
    if (auto* view = page->findChild<KelvoGraphicsView*>(kViewName))
        return view;
    return page->findChild<KelvoGraphicsView*>(kFormViewName);
}

// Enter and OK do not close the editor; it closes only through reject or the caption buttons.
void CDlgEmap::accept()
{
    // OK keeps the editor open and saves nothing.
}

void CDlgEmap::connectView(KelvoGraphicsView* view)
{
    connect(view, &KelvoGraphicsView::signalsDrop, this, &CDlgEmap::slotDrop);
    connect(view, &KelvoGraphicsView::signalsClicked, this, &CDlgEmap::slotImageViewClicked);
    // The filter lets eventFilter refit the picture and icons whenever this view is resized.
    view->installEventFilter(this);
}

QWidget* CDlgEmap::newMapPage(KelvoGraphicsView** view)
{
    // The page is created without a parent; the tab widget takes ownership when it is added.
    auto* page = new QWidget();
    auto* layout = new QHBoxLayout(page);
    layout->setObjectName("hLayout");
    auto* v = new KelvoGraphicsView(page);
    v->setObjectName(kViewName);
    v->setFrameShape(QFrame::Box);
    v->setFrameShadow(QFrame::Plain);
    layout->addWidget(v);
    connectView(v);
    *view = v;
    return page;
}

void CDlgEmap::createMapTabs()
{
    m_db->selectEmaps(m_maps);
    // With no stored map, the form's page stays as the only tab.
    if (m_maps.isEmpty())
        return;
    // The form's own page goes; stored maps take its place.
    QWidget* formPage = tab;
    tabMap->removeTab(tabMap->indexOf(formPage));
    // The form's pointers are cleared before the page is deleted, so nothing later reaches a
    // deleted view through them.
    tab = nullptr;
    tabImageView = nullptr;
    delete formPage;
    std::vector<EMAP_DB_ITEM*> byIndex(m_maps.begin(), m_maps.end());
    // Sorting by mapIndex lets each insertTab land at its own index. stable_sort keeps the
    // database order for equal indexes, and QTabWidget appends an index past the end.
    std::stable_sort(byIndex.begin(), byIndex.end(),
                     [](const EMAP_DB_ITEM* a, const EMAP_DB_ITEM* b) {
                         return a->mapIndex < b->mapIndex;
                     });
    for (EMAP_DB_ITEM* map : byIndex) {
        KelvoGraphicsView* view = nullptr;
        QWidget* page = newMapPage(&view);
        page->resize(680, 687);
        view->resize(656, 657);
        tabMap->insertTab(map->mapIndex, page, QString::fromUtf8(map->mapName));
    }
}

// A tab index maps to the first map record with that mapIndex. A tab added but never saved has
// none.
EMAP_DB_ITEM* CDlgEmap::mapOfTab(int index) const
{
    for (EMAP_DB_ITEM* map : m_maps) {
        if (map->mapIndex == index)
            return map;
    }
    return nullptr;
}

void CDlgEmap::reloadMaps()
{
    mapListWidget->clear(); // its items point into the list
    CDBManager::deleteEmapList(m_maps);
    m_db->selectEmaps(m_maps);
}

// ---- modes ----

void CDlgEmap::setMode(bool edit)
{
    // Icons hold a pointer to m_editMode, so they follow a mode change without being told.
    m_editMode = edit;
    viewMap->setChecked(!edit);
    editMap->setChecked(edit);
    for (QWidget* w : std::initializer_list<QWidget*>{addMap, deleteMap, saveMap, openImage,
                                                       gotoMap, deleteDevice, siteListWidget,
                                                       propertiesTable})
        w->setEnabled(edit);
}

void CDlgEmap::slotViewMap()
{
    setMode(false);
}

void CDlgEmap::slotEditMap()
{
    setMode(true);
}

// ---- showing a map ----

void CDlgEmap::slotTabBarClicked(int _index)
{
    // tabBarClicked comes before the current tab changes, so a save offered here still works on
    // the old tab and its icons.
    if (_index == tabMap->currentIndex() || _index < 0)
        return;
    if (!m_editMode)
        return;
    const QString name = tabMap->tabText(tabMap->currentIndex());
    const int answer = showMessageBox(
        2, tr("Information"), tr("Do you want to save '%1' ? ").arg(name));
    // Only Ok saves; any other answer switches tabs and the unsaved icons are dropped by
    // clearCurrentMap.
    if (answer == QMessageBox::Ok)
        slotSaveMap();
}

void CDlgEmap::clearCurrentMap()
{
    // Later: the press of a link on this map can be what changes the tab.
    for (KelvoEmapButton* button : m_buttons) {
        button->hide();
        button->deleteLater();
    }
    m_buttons.clear();
    m_selected = nullptr;
    // An id of -1 marks that no stored map is shown, so the next save of this tab goes through
    // insert when the update changes nothing.
    m_currentMap.id = -1;
    m_currentMap.mapIndex = -1;
    m_currentMap.mapName[0] = '\0';
    m_currentMap.imagePath[0] = '\0';
    m_imagePath.clear();
    m_storedImagePath.clear();
    CDBManager::deleteChannelEmapList(m_storedIcons);
}

void CDlgEmap::slotCurrentChanged(int _index)
{
    // Runs before the lookup, so a tab without a stored map shows an empty map.
    clearCurrentMap();
    m_currentTabIndex = _index;
    const EMAP_DB_ITEM* map = mapOfTab(_index);
    if (!map)
        return;
    m_currentMap.id = map->id;
    m_currentMap.mapIndex = map->mapIndex;
    copyDBText(m_currentMap.imagePath, map->imagePath);
    copyDBText(m_currentMap.mapName, map->mapName);
    m_imagePath = QString::fromUtf8(map->imagePath);
    // The stored path is kept apart from the shown one, so storePicture can fall back to it when a
    // new picture cannot be read or copied.
    m_storedImagePath = m_imagePath;
    tabMap->setTabText(_index, QString::fromUtf8(map->mapName));
    loadMapImage();
    loadChannelEmaps(map->id);
}

void CDlgEmap::showPicture(KelvoGraphicsView* view, const QImage& image)
{
    // The scene is parented to the view. The old scene is deleted only when the view owned it; a
    // null image leaves the scene empty.
    auto* scene = new QGraphicsScene(view);
    if (!image.isNull())
        scene->addPixmap(QPixmap::fromImage(image));
    QGraphicsScene* old = view->scene();
    view->setScene(scene);
    if (old && old->parent() == view)
        delete old;
    view->fitInView(scene->itemsBoundingRect(), Qt::KeepAspectRatio);
    view->show();
}

void CDlgEmap::loadMapImage()
{
    KelvoGraphicsView* view = currentView();
    if (!view)
        return;
    QImage image;
    if (!m_imagePath.isEmpty()) {
        // An unreadable picture is only logged; the map shows no picture, and m_imagePath keeps
        // the path for the next save to try again.
        const EmapImageFile::Read read = EmapImageFile::read(m_imagePath);
        if (read.ok())
            image = read.image;
        else
            qWarning("E-map %d: its picture is not shown: %s", m_currentMap.id,
                     qPrintable(read.reason));
    }
    showPicture(view, image);
}

void CDlgEmap::loadChannelEmaps(qint64 mapId)
{
    // The earlier rows are freed before reading, so m_storedIcons always holds exactly this map's
    // stored rows.
    CDBManager::deleteChannelEmapList(m_storedIcons);
    m_db->selectChannelEmaps(m_storedIcons, mapId);
    for (CHANNELEMAP_DB_ITEM* row : m_storedIcons)
        addEmapButton(row);
}

KelvoEmapButton* CDlgEmap::newIcon(const QString& text, KelvoGraphicsView* view)
{
    // Every icon reads the editor's mode through this pointer, and presses and releases come back
    // to this dialog.
    auto* button = new KelvoEmapButton(text, view, &m_editMode);
    button->setDatabase(m_db);
    button->setStyleSheet(kTransparentStyle);
    connect(button, &KelvoEmapButton::signalPressEvent, this, &CDlgEmap::slotPressEvent);
    connect(button, &KelvoEmapButton::signalReleaseEvent, this, &CDlgEmap::slotReleaseEvent);
    return button;
}

void CDlgEmap::addEmapButton(CHANNELEMAP_DB_ITEM* row)
{
    KelvoGraphicsView* view = currentView();
    if (!view)
        return;
    KelvoEmapButton* button = newIcon(QString::fromUtf8(row->camName), view);
    button->setEmapInfo(row);
    // Stored percentages are turned back into pixels of the view's current size.
    button->setGeometry(placeOf(row->xPercent, view->width()), placeOf(row->yPercent, view->height()),
                        SiteDialogLimits::kEmapIconWidth, SiteDialogLimits::kEmapCameraHeight);
    if (row->iconType == KelvoEmapButton::kCamera)
        button->drawRotatedCamera(row->camAngle);
    else if (row->iconType == KelvoEmapButton::kGotoMap)
        button->setIcon(QIcon(kLinkIcon));
    button->show();
    m_buttons.append(button);
}

// ---- maps ----

void CDlgEmap::slotAddMap()
{
    QStringList names;
    for (int i = 0; i < tabMap->count(); ++i)
        names << tabMap->tabText(i);
    // Picks the lowest free "Map n": with tabs "Map 1" and "Map 3" the new tab is "Map 2". The
    // test is case-sensitive, so "map 2" does not block it.
    int n = 1;
    while (names.contains(QString("Map %1").arg(n), Qt::CaseSensitive))
        ++n;
    KelvoGraphicsView* view = nullptr;
    QWidget* page = newMapPage(&view);
    // The new tab is not stored until it is saved, and it does not become the current tab.
    tabMap->addTab(page, QString("Map %1").arg(n));
}

void CDlgEmap::slotOpenImage()
{
    QString path;
    bool refused = false;
    bool accepted = false;
    // m_chooser, when set, replaces the file dialog; it returns acceptance and fills the path and
    // the refusal flag.
    if (m_chooser) {
        accepted = m_chooser(this, &path, &refused);
    } else {
        CDlgImageOpen chooser(this, Qt::FramelessWindowHint | Qt::WindowTitleHint |
                                        Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        accepted = chooser.exec() == QDialog::Accepted;
        path = chooser.imagePath();
        refused = chooser.refused();
    }
    if (!accepted)
        return;
    KelvoGraphicsView* view = currentView();
    // A refused file was named in a box already: the map keeps its picture.
    if (!view || refused)
        return;
    QImage image;
    // An empty path is accepted and clears the picture; the next save then stores the map with no
    // picture.
    if (!path.isEmpty()) {
        const EmapImageFile::Read read = EmapImageFile::read(path);
        if (!read.ok()) {
            showMessageBox(1, tr("Information"), QStringLiteral("%1\n%2").arg(path, read.reason));
            return;
        }
        image = read.image;
    }
    m_imagePath = path;
    showPicture(view, image);
}

bool CDlgEmap::storePicture(QString* stored)
{
    stored->clear();
    const QString fileName = EmapImageFile::plainFileName(m_imagePath);
    // Returns false only when the save must stop. Picture problems that leave the old picture
    // usable still return true with the old path.
    if (m_imagePath.isEmpty() || fileName.isEmpty())
        return true; // no picture, or nothing that names one
    const EmapImageFile::Read read = EmapImageFile::read(m_imagePath);
    if (!read.ok()) {
        // The map keeps the picture it had.
        showMessageBox(1, tr("Information"), QStringLiteral("%1\n%2").arg(m_imagePath, read.reason));
        *stored = m_storedImagePath;
        return true;
    }
    const QString folder = AppPaths::emapFolder();
    QDir().mkpath(folder);
    // targetIn receives the bytes as well as the name; an empty result means no name in the folder
    // could be used.
    const QString target = EmapImageFile::targetIn(folder, fileName, read.bytes);
    if (target.isEmpty()) {
        showMessageBox(1, tr("Information"),
                       tr("%1\nNo free name for the picture in %2.").arg(m_imagePath, folder));
        return false;
    }
    // A target longer than the field would be cut when stored and would name another file, so the
    // save stops here.
    if (!fitsField(target)) {
        showMessageBox(1, tr("Information"),
                       tr("The picture path is longer than %1 bytes:\n%2")
                           .arg(SiteDialogLimits::kEmapTextBytes)
                           .arg(target));
        return false;
    }
    if (!EmapImageFile::store(target, read.bytes)) {
        qWarning("E-map: the picture could not be copied into the e-map folder");
        *stored = m_storedImagePath;
        return true;
    }
    *stored = target;
    return true;
}

void CDlgEmap::slotSaveMap()
{
    // m_currentTabIndex is the tab last shown by slotCurrentChanged, which is also the tab whose
    // icons are in m_buttons.
    const int index = m_currentTabIndex;
    const QString name = tabMap->tabText(index);
    if (index < 0 || index >= tabMap->count())
        return;
    if (!fitsField(name)) {
        showMessageBox(1, tr("Information"),
                       tr("The map name is longer than %1 bytes:\n%2")
                           .arg(SiteDialogLimits::kEmapTextBytes)
                           .arg(name));
        return;
    }
    QString picture;
    if (!storePicture(&picture))
        return;
    if (!fitsField(picture))
        picture.clear(); // an older stored path that no longer fits names no file of ours
    m_imagePath = picture;
    m_storedImagePath = picture;
    copyDBText(m_currentMap.imagePath, picture);
    copyDBText(m_currentMap.mapName, name);
    m_currentMap.mapIndex = index;
    // An update that changes no row means the map was never stored, so it is inserted instead.
    if (m_db->updateEmap(&m_currentMap) == 0)
        m_db->insertEmap(&m_currentMap);
    // The id is read back by query rather than taken from the insert, so it is the same whether
    // the map was updated or inserted.
    const qint64 id = m_db->selectEmap(&m_currentMap);
    if (id < 0) {
        qWarning("E-map: the map could not be stored");
        return;
    }
    m_currentMap.id = static_cast<int>(id);
    saveChannelEmaps(id);
    // m_maps is reread and the list rebuilt, but the tabs stay as they are.
    reloadMaps();
    fillMapList();
}

bool CDlgEmap::saveChannelEmaps(qint64 mapId)
{
    bool ok = true;
    for (KelvoEmapButton* button : m_buttons) {
        // Every icon is tied to the saved map id before it is stored.
        button->item.parentEmapId = static_cast<int>(mapId);
        CHANNELEMAP_DB_ITEM row = button->item;
        // The password is cleared in the stored copy only; the icon's own record keeps it.
        row.dev_password[0] = '\0';
        // An icon with an id is updated; one without an id, or whose update changed no row, is
        // inserted and takes the new id.
        if (row.id >= 0 && m_db->updateChannelEmap(&row) > 0)
            continue;
        const qint64 id = m_db->insertChannelEmap(&row);
        if (id >= 0)
            button->item.id = static_cast<int>(id);
        else
            ok = false;
    }
    // What is stored now, earlier saves of this editor included: rows without a button go.
    CDBManager::deleteChannelEmapList(m_storedIcons);
    m_db->selectChannelEmaps(m_storedIcons, mapId);
    // Walking backwards lets takeAt remove entries without skipping the one that follows.
    for (int i = m_storedIcons.size() - 1; i >= 0; --i) {
        CHANNELEMAP_DB_ITEM* row = m_storedIcons[i];
        const bool kept = std::any_of(m_buttons.begin(), m_buttons.end(),
                                      [row](const KelvoEmapButton* b) { return b->item.id == row->id; });
        if (!kept) {
            m_db->deleteChannelEmap(row);
            delete m_storedIcons.takeAt(i);
        }
    }
    return ok;
}

void CDlgEmap::slotDeleteMap()
{
    const int index = tabMap->currentIndex();
    if (index < 0)
        return;
    const QString name = tabMap->tabText(index);
    const int answer = showMessageBox(2, tr("Information"),
                                      tr("Do you want to remove '%1' ? ").arg(name));
    // Only No stops the delete; any other answer goes ahead.
    if (answer == QMessageBox::No)
        return;
    if (EMAP_DB_ITEM* map = mapOfTab(index)) {
        m_maps.removeAll(map);
        clearCurrentMap();
        m_db->deleteEmap(map); // its icons go by the cascade
        delete map;
        // The others take the place of their tab once this one is gone.
        for (EMAP_DB_ITEM* other : m_maps) {
            if (other->mapIndex > index) {
                other->mapIndex -= 1;
                m_db->updateEmap(other);
            } else if (other->mapIndex >= 0) {
                m_db->updateEmap(other);
            }
        }
    } else {
        clearCurrentMap();
    }
    reloadMaps();
    fillMapList();
    // Removing a tab emits currentChanged, so slotCurrentChanged loads the tab that takes its
    // place from the records just reread.
    if (tabMap->count() > 1) {
        QWidget* page = tabMap->widget(index);
        tabMap->removeTab(index);
        page->deleteLater();
    } else {
        // The last tab stays, so there is always a view: it is the empty first map again.
        tabMap->setTabText(index, QStringLiteral("MAP"));
        if (KelvoGraphicsView* view = currentView())
            showPicture(view, QImage());
        // Run again so the emptied tab is cleared, and shows a stored map if one now has index 0.
        slotCurrentChanged(index);
    }
}

// ---- icons ----

void CDlgEmap::slotDrop(int _siteId, int _channelId, QPoint _point)
{
    if (!currentView())
        return;
    SITE_DB_ITEM site;
    if (!m_db->selectSite(_siteId, &site))
        return;
    int channelIndex = -1;
    // A site dropped without a channel finds no index, so only channels place an icon.
    if (_channelId != -1) {
        for (int i = 0; i < site.channels.size(); ++i) {
            if (site.channels[i]->id == _channelId) {
                channelIndex = i;
                break;
            }
        }
    }
    if (channelIndex < 0)
        return;
    // Any earlier icon for this device and channel is removed first, so each camera appears once
    // on a map.
    checkSameDevice(&site, channelIndex);
    addCameraButton(&site, channelIndex, _point);
}

bool CDlgEmap::checkSameDevice(SITE_DB_ITEM* _siteDB, int _channel)
{
    QList<KelvoEmapButton*> gone;
    for (KelvoEmapButton* button : m_buttons) {
        // A device is matched by its IP text and a channel by its index in the site's channel
        // list.
        if (button->item.iconType == KelvoEmapButton::kCamera &&
            qstrcmp(button->item.dev_ip, _siteDB->ip) == 0 && button->item.camIndex == _channel)
            gone.append(button);
    }
    removeIcons(gone);
    return !gone.isEmpty();
}

void CDlgEmap::removeIcons(const QList<KelvoEmapButton*>& gone)
{
    for (KelvoEmapButton* button : gone) {
        m_buttons.removeAll(button);
        if (button == m_selected)
            m_selected = nullptr;
        // Deleted at once, not later; m_selected is cleared first when it is among them, so no
        // dangling selection is left.
        delete button;
    }
}

void CDlgEmap::addCameraButton(SITE_DB_ITEM* site, int channelIndex, const QPoint& point)
{
    KelvoGraphicsView* view = currentView();
    if (!view)
        return;
    const QString channelName = QString::fromUtf8(site->channels[channelIndex]->name);
    KelvoEmapButton* button = newIcon(channelName, view);
    button->setGeometry(point.x(), point.y(), SiteDialogLimits::kEmapIconWidth,
                        SiteDialogLimits::kEmapCameraHeight);
    button->setIcon(QIcon(kCameraIcon));
    button->setSiteInfo(site);
    button->item.camIndex = channelIndex;
    copyDBText(button->item.camName, channelName);
    // The percentages are kept for saving and for re-placing the icon after a resize.
    button->item.xPercent = percentOf(point.x(), view->width());
    button->item.yPercent = percentOf(point.y(), view->height());
    button->show();
    m_buttons.append(button);
}

void CDlgEmap::slotGotoMap()
{
    // Each press toggles placement mode; the cursor shows the link icon while it is on.
    m_linkPlacement = !m_linkPlacement;
    if (m_linkPlacement) {
        const QPixmap pointer(kLinkIcon);
        setCursor(QCursor(pointer, -1, -1)); // hot spot in the centre
    } else {
        unsetCursor();
    }
}

void CDlgEmap::slotImageViewClicked(QPoint _point)
{
    if (!m_linkPlacement)
        return;
    // One click places one link, and placement mode ends with it.
    m_linkPlacement = false;
    unsetCursor();
    KelvoGraphicsView* view = currentView();
    if (!view)
        return;
    // The link starts named after the current tab and with no target; fillProperties fills in the
    // target when the link is selected.
    const QString text = "goto" + tabMap->tabText(tabMap->currentIndex());
    KelvoEmapButton* button = newIcon(text, view);
    button->setGeometry(_point.x(), _point.y(), SiteDialogLimits::kEmapIconWidth,
                        SiteDialogLimits::kEmapLinkHeight);
    button->setIcon(QIcon(kLinkIcon));
    copyDBText(button->item.camName, text);
    button->item.iconType = KelvoEmapButton::kGotoMap;
    button->item.xPercent = percentOf(_point.x(), view->width());
    button->item.yPercent = percentOf(_point.y(), view->height());
    button->show();
    m_buttons.append(button);
}

void CDlgEmap::slotPressEvent(int)
{
    // Unsaved icons all have the id -1: the pressed one is the sender.
    auto* pressed = qobject_cast<KelvoEmapButton*>(sender());
    if (!pressed || !m_buttons.contains(pressed))
        return;
    if (m_selected)
        m_selected->setStyleSheet(kTransparentStyle);
    // In edit mode a second press on the selected icon deselects it; in view mode every press
    // selects.
    if (m_editMode && pressed == m_selected) {
        m_selected = nullptr;
        return;
    }
    m_selected = pressed;
    showButtonProperties(pressed);
    if (m_editMode) {
        pressed->setStyleSheet(kSelectedStyle);
    } else if (pressed->item.iconType == KelvoEmapButton::kGotoMap) {
        const QString target = QString::fromUtf8(pressed->item.deviceName);
        for (int i = 0; i < tabMap->count(); ++i) {
            // The first tab whose title equals the link's target becomes current. That runs
            // slotCurrentChanged, whose deleteLater keeps this pressed button alive until its
            // press returns.
            if (tabMap->tabText(i) == target) {
                tabMap->setCurrentIndex(i);
                break;
            }
        }
    }
}

void CDlgEmap::slotReleaseEvent(int)
{
}

void CDlgEmap::slotDeleteDevice()
{
    if (!m_selected)
        return;
    QList<KelvoEmapButton*> gone;
    // A camera is removed together with every other icon for the same device and channel; a link
    // is removed alone.
    if (m_selected->item.iconType == KelvoEmapButton::kCamera) {
        for (KelvoEmapButton* button : m_buttons) {
            if (button->item.iconType == KelvoEmapButton::kCamera &&
                qstrcmp(button->item.dev_ip, m_selected->item.dev_ip) == 0 &&
                button->item.camIndex == m_selected->item.camIndex)
                gone.append(button);
        }
    }
    if (!gone.contains(m_selected))
        gone.append(m_selected);
    removeIcons(gone);
    m_selected = nullptr;
}

// ---- properties ----

void CDlgEmap::showButtonProperties(KelvoEmapButton* button)
{
    fillProperties(&button->item);
}

void CDlgEmap::fillProperties(CHANNELEMAP_DB_ITEM* record)
{
    // The blockers keep the table, combo and spin from writing back into the record while they are
    // filled.
    const QSignalBlocker tableBlock(propertiesTable);
    for (int row = 0; row < propertiesTable->rowCount(); ++row)
        propertiesTable->setVerticalHeaderItem(row, new QTableWidgetItem(QString()));
    // The combo and spin are created once and owned by the table; later fills only reset their
    // contents.
    if (!m_positionCombo) {
        m_positionCombo = new QComboBox();
        m_positionCombo->setStyleSheet("border: 0px");
        connect(m_positionCombo, qOverload<int>(&QComboBox::currentIndexChanged), this,
                &CDlgEmap::slotPositionNameChanged);
        propertiesTable->setCellWidget(1, 0, m_positionCombo);
    }
    if (!m_angleSpin) {
        m_angleSpin = new QSpinBox();
        m_angleSpin->setRange(0, 360);
        m_angleSpin->setStyleSheet("border: 0px");
        connect(m_angleSpin, qOverload<int>(&QSpinBox::valueChanged), this,
                &CDlgEmap::slotSpinValueChanged);
        propertiesTable->setCellWidget(2, 0, m_angleSpin);
    }
    const QSignalBlocker comboBlock(m_positionCombo);
    const QSignalBlocker spinBlock(m_angleSpin);
    if (record->iconType == KelvoEmapButton::kCamera) {
        propertiesTable->setVerticalHeaderItem(0, new QTableWidgetItem("Site:Device"));
        propertiesTable->setVerticalHeaderItem(1, new QTableWidgetItem("Position Name"));
        propertiesTable->setVerticalHeaderItem(2, new QTableWidgetItem("Install Angle"));
        auto* item = new QTableWidgetItem(QString::asprintf("%s : %s", record->deviceName,
                                                            record->camName));
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        propertiesTable->setItem(0, 0, item);
        m_positionCombo->clear();
        // Position names follow camNamePos as an index 0..3 in this order.
        m_positionCombo->addItems({"top", "right", "bottom", "left"});
        m_positionCombo->setCurrentIndex(record->camNamePos);
        m_angleSpin->setVisible(true);
        m_angleSpin->setValue(record->camAngle);
    } else if (record->iconType == KelvoEmapButton::kGotoMap) {
        propertiesTable->setVerticalHeaderItem(0, new QTableWidgetItem("Name"));
        propertiesTable->setVerticalHeaderItem(1, new QTableWidgetItem("Go To Map"));
        propertiesTable->setItem(0, 0, new QTableWidgetItem(QString::fromUtf8(record->camName)));
        m_positionCombo->clear();
        // With no matching target, the combo shows the current tab.
        int shown = tabMap->currentIndex();
        const QString target = QString::fromUtf8(record->deviceName);
        for (int i = 0; i < tabMap->count(); ++i) {
            m_positionCombo->addItem(tabMap->tabText(i));
            if (tabMap->tabText(i) == target)
                shown = i;
        }
        m_positionCombo->setCurrentIndex(shown);
        m_angleSpin->setVisible(false);
        // Only for the selected link is the shown target written back. Example: a fresh link on
        // "Map 2" with no target gets "Map 2" and index 1, even if the combo is never touched.
        if (m_selected && record == &m_selected->item && shown >= 0) {
            copyDBText(record->deviceName, m_positionCombo->itemText(shown));
            record->camNamePos = shown;
        }
    }
}

void CDlgEmap::slotPropCellChanged(int, int)
{
    // The table's own cells keep nothing.
}

void CDlgEmap::slotPositionNameChanged(int _index)
{
    // The combo index applies to the selected icon only; with nothing selected, changes are
    // ignored.
    if (_index < 0 || !m_selected)
        return;
    if (m_selected->item.iconType == KelvoEmapButton::kCamera) {
        m_selected->item.camNamePos = _index;
    } else if (m_selected->item.iconType == KelvoEmapButton::kGotoMap) {
        // For a link, the index is into the tab list, and the target is kept by name as well.
        copyDBText(m_selected->item.deviceName, tabMap->tabText(_index));
        m_selected->item.camNamePos = _index;
    }
}

void CDlgEmap::slotSpinValueChanged(int _value)
{
    if (!m_selected)
        return;
    m_selected->item.camAngle = _value;
    // The angle is kept for links too, but only a camera is redrawn with it.
    if (m_selected->item.iconType == KelvoEmapButton::kCamera)
        m_selected->drawRotatedCamera(_value);
}

void CDlgEmap::slotCurrentItemChanged(QTreeWidgetItem* _item, QTreeWidgetItem*)
{
    if (!_item)
        return;
    const QVariant data = _item->data(0, Qt::UserRole);
    // Only icon rows carry CHANNELEMAP_DB_ITEM pointers; map rows carry EMAP_DB_ITEM and are
    // skipped by this type check.
    if (data.userType() != qMetaTypeId<CHANNELEMAP_DB_ITEM*>())
        return;
    if (CHANNELEMAP_DB_ITEM* row = data.value<CHANNELEMAP_DB_ITEM*>())
        fillProperties(row);
}

// ---- the map list ----

void CDlgEmap::fillMapList()
{
    mapListWidget->clear();
    for (EMAP_DB_ITEM* map : m_maps) {
        auto* mapItem = new QTreeWidgetItem(mapListWidget);
        mapItem->setText(0, QString::fromUtf8(map->mapName));
        mapItem->setIcon(0, QIcon(":/Kelvo/images/icon_folder.png"));
        mapItem->setData(0, Qt::UserRole, QVariant::fromValue(map));
        // The map record read them with it and owns them.
        for (CHANNELEMAP_DB_ITEM* row : map->icons) {
            // Icons are grouped under one node per device IP, made the first time that IP appears.
            QTreeWidgetItem* device = setSameSiteMake(mapItem, row);
            auto* item = new QTreeWidgetItem(device);
            item->setText(0, QString::fromUtf8(row->camName));
            item->setIcon(0, QIcon(kCameraIcon));
            item->setData(0, Qt::UserRole, QVariant::fromValue(row));
        }
    }
}

QTreeWidgetItem* CDlgEmap::setSameSiteMake(QTreeWidgetItem* _parentI,
                                           CHANNELEMAP_DB_ITEM* _channel_db_item)
{
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; i < _parentI->childCount(); ++i) {
        QTreeWidgetItem* child = _parentI->child(i);
        // The last child whose icon has the same IP wins, so an existing device node is reused.
        auto* row = child->data(0, Qt::UserRole).value<CHANNELEMAP_DB_ITEM*>();
        if (row && qstrcmp(row->dev_ip, _channel_db_item->dev_ip) == 0)
            found = child;
    }
    if (found)
        return found;
    auto* device = new QTreeWidgetItem(_parentI);
    device->setText(0, _channel_db_item->iconType == KelvoEmapButton::kGotoMap
                           ? QStringLiteral("Go To Map")
                           : QString::fromUtf8(_channel_db_item->deviceName));
    device->setIcon(0, QIcon(":/Kelvo/images/icon_site.png"));
    device->setData(0, Qt::UserRole, QVariant::fromValue(_channel_db_item));
    return device;
}

// ---- window ----

void CDlgEmap::resizeEvent(QResizeEvent* e)
{
    e->accept();
    QDialog::resizeEvent(e);
    // The base class handles the resize first; the fit uses the dialog's new size.
    fitCurrentView();
}

bool CDlgEmap::eventFilter(QObject* watched, QEvent* e)
{
    // Fitted once the view has laid out its viewport for the new size.
    if (e->type() == QEvent::Resize && watched == currentView())
        QMetaObject::invokeMethod(this, &CDlgEmap::fitCurrentView, Qt::QueuedConnection);
    return QDialog::eventFilter(watched, e);
}

void CDlgEmap::fitCurrentView()
{
    KelvoGraphicsView* view = currentView();
    if (!view)
        return;
    if (view->scene())
        view->fitInView(view->scene()->itemsBoundingRect(), Qt::KeepAspectRatio);
    // Icons are moved back from their stored percentages; see placeOf for the rounding.
    for (KelvoEmapButton* button : m_buttons)
        button->move(placeOf(button->item.xPercent, view->width()),
                     placeOf(button->item.yPercent, view->height()));
}

int CDlgEmap::captionButtonAt(const QPoint& point) const
{
    // Hit-testing covers the band only between the two borders, so the frame's edges are not
    // buttons.
    return CCaptionBand::hitTest(point, CCaptionBand::kBorder, width() - CCaptionBand::kBorder);
}

void CDlgEmap::drawCaption(QPainter& painter)
{
    const QRect client(CCaptionBand::kBorder, CCaptionBand::kBandHeight,
                       width() - 2 * CCaptionBand::kBorder,
                       height() - CCaptionBand::kBandHeight - CCaptionBand::kBorder);
    // The clip leaves out the client area, so only the caption band and the border are painted
    // over.
    painter.setClipRegion(QRegion(rect()) - QRegion(client));
    painter.fillRect(rect(), m_caption.background());
    m_caption.paint(painter, QRect(0, 0, width(), CCaptionBand::kBandHeight), CCaptionBand::kBorder,
                    width() - CCaptionBand::kBorder, windowTitle(), m_caption.hovered());
}

void CDlgEmap::drawCaptionHover(int button)
{
    // Only the band is repainted, and only when the hovered button really changed.
    if (m_caption.setHovered(button))
        update(0, 0, width(), CCaptionBand::kBandHeight);
}

void CDlgEmap::paintEvent(QPaintEvent* e)
{
    QDialog::paintEvent(e);
    QPainter painter(this);
    drawCaption(painter);
}

void CDlgEmap::mousePressEvent(QMouseEvent* e)
{
    const int button = captionButtonAt(e->pos());
    // A left press on a caption button runs its action and starts no drag.
    if (e->button() == Qt::LeftButton && button != CCaptionBand::NoButton) {
        CCaptionBand::captionButtonAction(this, button);
        return;
    }
    m_mover.press(this, e);
}

void CDlgEmap::mouseMoveEvent(QMouseEvent* e)
{
    // The hover is updated on every move; with mouse tracking on, this also happens without a
    // button held.
    drawCaptionHover(captionButtonAt(e->pos()));
    m_mover.move(this, e);
}

void CDlgEmap::mouseReleaseEvent(QMouseEvent*)
{
    m_mover.release();
}

void CDlgEmap::leaveEvent(QEvent* e)
{
    // Leaving the window clears any hover highlight.
    drawCaptionHover(CCaptionBand::NoButton);
    QDialog::leaveEvent(e);
}
