/*
 * Composes favorites, each a layout plus a site and channel per preview cell, from drops onto a
 * caption-only preview, and stores them through the database manager. Drops and swaps arrive from
 * the preview frame as signals and land in the cells array through putCell, which also keeps the
 * caption in step. Selecting a favorite in its tree loads its screens back into the cells. Add and
 * Edit copy the cells into a record with fillRecord and write it inside a CFavoriteSavepoint, so a
 * failed write is undone before the opener commits or rolls back. The tree items point into the
 * siteGroups and favorites records the dialog owns, which fixes the teardown order in the
 * destructor.
 */
#include "dialogs/sites/DlgAddFavorite.h"

#include "app/MessageBox.h"
#include "app/storage/DBManager.h"
#include "sitetree/SiteTree.h"
#include "videowall/DisplayFrame.h"
#include "videowall/WallLimits.h"

#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include <climits>
#include <utility>

namespace {

const char* const kFolderIcon = ":/Kelvo/images/icon_folder.png";
// The record holds the name with its terminator in 128 bytes.
constexpr int kNameBytes = static_cast<int>(sizeof FAVORITE_DB_ITEM::name) - 1;

// The writes of one Add or Edit stand or fall together inside the opener's transaction: a
// failed one must not leave half a favorite for OK to commit.
class CFavoriteSavepoint
{
public:
    // When the savepoint cannot be set, m_open stays false: the destructor then undoes nothing and
    // commit reports success.
    explicit CFavoriteSavepoint(CDBManager* db) : m_db(db)
    {
        try {
            m_db->connection().runStatement("savepoint favorite_dialog;");
            m_open = true;
        } catch (const CppSQLite3Exception& e) {
            qWarning("The favorite editor's savepoint could not be set: %s", e.errorMessage());
        }
    }
    ~CFavoriteSavepoint()
    {
        // Without a commit, rolling back to the savepoint undoes the dialog's writes, and
        // releasing it then drops the savepoint itself, leaving the enclosing transaction open for
        // the opener.
        if (!m_open)
            return;
        try {
            m_db->connection().runStatement("rollback to favorite_dialog;");
            m_db->connection().runStatement("release favorite_dialog;");
        } catch (const CppSQLite3Exception& e) {
            qWarning("The favorite editor's savepoint could not be rolled back: %s",
                     e.errorMessage());
        }
    }
    CFavoriteSavepoint(const CFavoriteSavepoint&) = delete;
    CFavoriteSavepoint& operator=(const CFavoriteSavepoint&) = delete;

    // Keeps the writes; false when they could not be kept (they are then rolled back).
    bool commit()
    {
        if (!m_open)
            return true; // no savepoint: the writes stand in the opener's transaction alone
        try {
            // m_open is cleared only after a successful release, so after a failed one the
            // destructor still rolls the writes back.
            m_db->connection().runStatement("release favorite_dialog;");
            m_open = false;
            return true;
        } catch (const CppSQLite3Exception& e) {
            qWarning("The favorite editor's savepoint could not be released: %s", e.errorMessage());
            return false;
        }
    }

private:
    CDBManager* m_db;
    bool m_open = false;
};

QString info()
{
    return CDlgAddFavorite::tr("Information");
}

void notice(const QString& text)
{
    showMessageBox(1, info(), text);
}

} // namespace

CDlgAddFavorite::CDlgAddFavorite(CDBManager* manager, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), dbManager(manager)
{
    setupUi(this);
    twSite->treeMode = KelvoTreeWidget::kModeFavoriteEditor;

    // The range is narrowed to 3..60 further down, which moves this 0 up to 3.
    sbDuration->setRange(0, 60);
    sbDuration->setSingleStep(1);
    sbDuration->setValue(0);

    // The preview never connects: it shows captions and hands drops and swaps back to us.
    previewFrame = std::make_unique<CDisplayFrame>(nullptr, nullptr, Qt::WindowFlags());
    previewFrame->setMode(2);
    auto* displayLayout = new QVBoxLayout(widgetDisplay);
    displayLayout->setSpacing(0);
    displayLayout->setContentsMargins(0, 0, 0, 0);
    previewFrame->initRender(0, 0, 32, 0, 0);
    displayLayout->addWidget(previewFrame.get());
    connect(previewFrame.get(), &CDisplayFrame::signalsDrop, this, &CDlgAddFavorite::slotDrop);
    connect(previewFrame.get(), &CDisplayFrame::signalsExchange, this,
            &CDlgAddFavorite::slotExchange);

    // Each layout button is paired with its slot, and the loop below connects every pair the same
    // way.
    const std::pair<QPushButton*, void (CDlgAddFavorite::*)()> layoutButtons[] = {
        {pb1screen, &CDlgAddFavorite::click1ScreenMode},
        {pb4Screen, &CDlgAddFavorite::click4ScreenMode},
        {pb8Screen, &CDlgAddFavorite::click8ScreenMode},
        {pb9Screen, &CDlgAddFavorite::click9ScreenMode},
        {pb10Screen, &CDlgAddFavorite::click10ScreenMode},
        {pb13Screen, &CDlgAddFavorite::click13ScreenMode},
        {pb16Screen, &CDlgAddFavorite::click16ScreenMode},
        {pb25Screen, &CDlgAddFavorite::click25ScreenMode},
        {pb30Screen, &CDlgAddFavorite::click30ScreenMode},
        {pb32Screen, &CDlgAddFavorite::click32ScreenMode},
        {pb36Screen, &CDlgAddFavorite::click36ScreenMode},
        {pb49Screen, &CDlgAddFavorite::click49ScreenMode},
        {pb64Screen, &CDlgAddFavorite::click64ScreenMode},
    };
    for (const auto& button : layoutButtons)
        connect(button.first, &QPushButton::clicked, this, button.second);
    connect(pbAdd, &QPushButton::clicked, this, &CDlgAddFavorite::clickAdd);
    connect(pbDelete, &QPushButton::clicked, this, &CDlgAddFavorite::slotRemove);
    connect(pbEdit, &QPushButton::clicked, this, &CDlgAddFavorite::clickEdit);
    connect(pbClear, &QPushButton::clicked, this, &CDlgAddFavorite::slotClear);
    connect(pbClearAll, &QPushButton::clicked, this, &CDlgAddFavorite::slotClearAll);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(twFavorite, &QTreeWidget::currentItemChanged, this,
            &CDlgAddFavorite::slotTreeItemSelected);

    // Without a manager both lists stay empty, and so do the trees.
    if (dbManager) {
        dbManager->selectGroups(siteGroups);
        dbManager->selectFavorites(favorites);
    }

    twFavorite->setHeaderHidden(true);
    twFavorite->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    twFavorite->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    twFavorite->header()->setStretchLastSection(false);
    twFavorite->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    twSite->setColumnCount(1);
    // The records must be read before the trees are filled, since the items point into them.
    fillSiteTree(twSite, 0, nullptr, siteGroups, true, false);
    twSite->expandToDepth(0); // the sites at a glance; their channels open on demand
    twFavorite->setColumnCount(1);
    fillFavoriteTree(dbManager, twFavorite, favorites);

    pbEdit->setEnabled(false);
    pbDelete->setEnabled(false);
    sbDuration->setMinimum(3);
    cbSeq->hide();
    label_2->hide();
    sbDuration->hide();
    label_3->hide();
}

CDlgAddFavorite::~CDlgAddFavorite()
{
    // The preview first: it stops its render thread, which draws the captions.
    previewFrame.reset();
    // Emptying the tree changes its current item: nothing may be loaded any more.
    disconnect(twFavorite, nullptr, this, nullptr);
    // The items point into the records: the trees go before the lists.
    twFavorite->clear();
    twSite->clear();
    CDBManager::deleteGroupList(siteGroups);
    CDBManager::deleteFavoriteList(favorites);
}

// ---------------------------------------------------------------------------------------------
// Layout

void CDlgAddFavorite::setScreenMode(int cellCount)
{
    // Without a preview the layout buttons do nothing.
    if (previewFrame)
        previewFrame->setScreenMode(cellCount);
}

void CDlgAddFavorite::click1ScreenMode()
{
    setScreenMode(1);
}
void CDlgAddFavorite::click4ScreenMode()
{
    setScreenMode(4);
}
void CDlgAddFavorite::click8ScreenMode()
{
    setScreenMode(8);
}
void CDlgAddFavorite::click9ScreenMode()
{
    setScreenMode(9);
}
void CDlgAddFavorite::click10ScreenMode()
{
    setScreenMode(10);
}
void CDlgAddFavorite::click13ScreenMode()
{
    setScreenMode(13);
}
void CDlgAddFavorite::click16ScreenMode()
{
    setScreenMode(16);
}
void CDlgAddFavorite::click25ScreenMode()
{
    setScreenMode(25);
}
void CDlgAddFavorite::click30ScreenMode()
{
    setScreenMode(30);
}
void CDlgAddFavorite::click32ScreenMode()
{
    setScreenMode(32);
}
void CDlgAddFavorite::click36ScreenMode()
{
    setScreenMode(36);
}
void CDlgAddFavorite::click49ScreenMode()
{
    setScreenMode(49);
}
void CDlgAddFavorite::click64ScreenMode()
{
    setScreenMode(64);
}

int CDlgAddFavorite::focusedCell() const
{
    IScreenManager* manager = previewFrame ? previewFrame->screenManager() : nullptr;
    if (!manager)
        return 0;
    const int focus = manager->GetFocus();
    // A negative or too large focus falls back to cell 0, which keeps any index into cells in
    // range.
    return focus >= 0 && focus < kCells ? focus : 0;
}

int CDlgAddFavorite::cellCount() const
{
    IScreenManager* manager = previewFrame ? previewFrame->screenManager() : nullptr;
    // This count is what fillRecord stores as the favorite's layout.
    return manager ? manager->GetScreenMode() : kCells;
}

// ---------------------------------------------------------------------------------------------
// Cells

void CDlgAddFavorite::showCaption(int index, const QString& text)
{
    // Captions go to the screen manager as UTF-8; without a manager nothing is shown, though the
    // cells still change.
    if (IScreenManager* manager = previewFrame ? previewFrame->screenManager() : nullptr)
        manager->SetScreenText(index, text.toUtf8().constData());
}

void CDlgAddFavorite::putCell(int index, FAVORITE_CELL value)
{
    // The value is read back from the array because the parameter has been moved from; index must
    // already lie in 0..kCells-1, since nothing here checks it.
    cells[static_cast<size_t>(index)] = std::move(value);
    const FAVORITE_CELL& c = cells[static_cast<size_t>(index)];
    // A cell for site "A" and channel "1" is captioned "A(1)".
    showCaption(index, c.siteName.isEmpty() ? QString() : c.siteName + "(" + c.channelName + ")");
}

void CDlgAddFavorite::applyFamilyRule(const SITE_DB_ITEM& dropped)
{
    const bool droppedHikvision = dropped.modelgroup == WallLimits::kGroupHikvision;
    // Each site once: reading one also reads (and may add) its channel rows.
    QHash<int, int> groupOfSite;
    for (const FAVORITE_CELL& c : cells) {
        if (c.siteId <= 0)
            continue; // no row has such an id
        // Each distinct site id is read once; INT_MIN marks a site that could not be read, so it
        // is neither retried nor compared.
        auto known = groupOfSite.constFind(c.siteId);
        if (known == groupOfSite.constEnd()) {
            SITE_DB_ITEM site;
            known = groupOfSite.insert(c.siteId, dbManager && dbManager->selectSite(c.siteId, &site)
                                                     ? site.modelgroup
                                                     : INT_MIN);
        }
        if (*known == INT_MIN)
            continue; // the site cannot be read
        // A Hikvision site in the cells with a non-Hikvision drop, or the reverse, empties every
        // cell before slotDrop places the drop.
        if ((*known == WallLimits::kGroupHikvision) != droppedHikvision) {
            slotClearAll();
            return;
        }
    }
}

void CDlgAddFavorite::slotDrop(int _siteId, int _channelId)
{
    const int target = focusedCell();
    SITE_DB_ITEM site;
    const bool siteRead = dbManager && dbManager->selectSite(_siteId, &site);
    // A site that cannot be read has no family to compare.
    if (siteRead)
        applyFamilyRule(site);
    const QString siteName = QString::fromUtf8(site.name);

    // A whole site fills consecutive cells from the target in channel order; with target 62 and
    // four channels only cells 62 and 63 are filled, and the rest are dropped.
    if (_channelId == -1) {
        int index = target;
        for (const CHANNEL_DB_ITEM* channel : site.channels) {
            if (index >= kCells)
                break;
            // A null entry is skipped without using up a cell.
            if (!channel)
                continue;
            putCell(index++, FAVORITE_CELL{_siteId, channel->id, QString::fromUtf8(channel->name),
                                           siteName});
        }
        return;
    }
    CHANNEL_DB_ITEM channel;
    const bool channelRead = dbManager && dbManager->selectChannel(_channelId, &channel);
    // A channel that cannot be read still takes the cell with channel id -1, so the cell is
    // captioned with the site name and empty brackets but is not assigned.
    putCell(target,
            FAVORITE_CELL{_siteId, channelRead ? channel.id : -1,
                          channelRead ? QString::fromUtf8(channel.name) : QString(), siteName});
}

void CDlgAddFavorite::slotExchange(int _srcScreenId, int _dstScreenId)
{
    // Screen ids outside the cells are ignored rather than indexed.
    if (_srcScreenId < 0 || _srcScreenId >= kCells || _dstScreenId < 0 || _dstScreenId >= kCells)
        return;
    std::swap(cells[static_cast<size_t>(_srcScreenId)], cells[static_cast<size_t>(_dstScreenId)]);
    for (int index : {_srcScreenId, _dstScreenId})
        showCaption(index, cells[static_cast<size_t>(index)].channelName);
}

void CDlgAddFavorite::slotClear()
{
    // A default cell has site id -1, so its caption is cleared.
    putCell(focusedCell(), FAVORITE_CELL());
}

void CDlgAddFavorite::slotClearAll()
{
    // Every cell is emptied, including those beyond the current layout.
    for (int i = 0; i < kCells; ++i)
        putCell(i, FAVORITE_CELL());
}

// ---------------------------------------------------------------------------------------------
// Favorites

void CDlgAddFavorite::slotTreeItemSelected(QTreeWidgetItem*)
{
    QTreeWidgetItem* item = twFavorite->currentItem();
    // A child item is one of a favorite's screens, not a favorite, so Edit and Delete are off for
    // it.
    if (!item || item->parent()) {
        pbEdit->setEnabled(false);
        pbDelete->setEnabled(false);
        return;
    }
    pbEdit->setEnabled(true);
    pbDelete->setEnabled(true);
    const FAVORITE_DB_ITEM* favorite = SiteTree::favoriteOf(item);
    if (!favorite)
        return;

    leName->setText(QString::fromUtf8(favorite->name));
    sbDuration->setValue(favorite->duration);
    // Only a stored 1 checks the sequence box.
    cbSeq->setChecked(favorite->seq == 1);
    // A cell count no layout has would leave the preview without cells to show.
    if (previewFrame && WallLimits::IsLayout(favorite->screenmode))
        previewFrame->resetScreenMode(favorite->screenmode);

    // Site names are cached per site id, so a site spread over many screens is read once; a site
    // that could not be read caches an empty name.
    QHash<int, QString> siteNames;
    for (const FAVORITE_SCREEN_DB_ITEM& screen : favorite->screens) {
        const int n = screen.screenno;
        if (n < 0 || n >= kCells)
            continue; // no cell has that number
        auto siteName = siteNames.constFind(screen.site_id);
        if (siteName == siteNames.constEnd()) {
            SITE_DB_ITEM site;
            const bool read =
                screen.site_id > 0 && dbManager && dbManager->selectSite(screen.site_id, &site);
            siteName = siteNames.insert(screen.site_id, read ? QString::fromUtf8(site.name) : "");
        }
        CHANNEL_DB_ITEM channel;
        // Ids of 0 or -1 mark a free screen and are not looked up.
        const bool channelRead = screen.channel_id > 0 && dbManager &&
                                 dbManager->selectChannel(screen.channel_id, &channel);
        // Each screen goes through putCell, so its caption takes the same site(channel) form as a
        // drop.
        putCell(n, FAVORITE_CELL{screen.site_id, screen.channel_id,
                                 channelRead ? QString::fromUtf8(channel.name) : QString(),
                                 *siteName});
    }
}

QString CDlgAddFavorite::checkedName()
{
    const QString name = leName->text().trimmed();
    if (name.isEmpty()) {
        notice(tr("The favorite name field is empty."));
        return QString();
    }
    // The record would cut a longer name, perhaps inside a character.
    if (name.toUtf8().size() > kNameBytes) {
        // With 127 bytes available, 42 three-byte characters (126 bytes) pass and 43 (129 bytes)
        // are refused.
        notice(tr("The favorite name is too long."));
        return QString();
    }
    return name;
}

void CDlgAddFavorite::fillRecord(FAVORITE_DB_ITEM* record, const QString& name) const
{
    copyDBText(record->name, name);
    record->screenmode = cellCount();
    record->seq = cbSeq->isChecked() ? 1 : 0;
    record->duration = sbDuration->value();
    // All kCells screens are written whatever the layout, each numbered by its cell, so
    // record->screens must hold at least kCells entries.
    for (int i = 0; i < kCells; ++i) {
        FAVORITE_SCREEN_DB_ITEM& screen = record->screens[i];
        screen.site_id = cells[static_cast<size_t>(i)].siteId;
        screen.channel_id = cells[static_cast<size_t>(i)].channelId;
        screen.screenno = i;
    }
}

QTreeWidgetItem* CDlgAddFavorite::selectedFavoriteItem()
{
    QTreeWidgetItem* item = twFavorite->currentItem();
    // Both Edit and Remove need a top-level item that has a favorite record behind it.
    if (!item || item->parent() || !SiteTree::favoriteOf(item)) {
        notice(tr("First, select a favorite."));
        return nullptr;
    }
    return item;
}

void CDlgAddFavorite::clickAdd()
{
    const QString name = checkedName();
    if (name.isEmpty())
        return;
    auto record = std::make_unique<FAVORITE_DB_ITEM>();
    fillRecord(record.get(), name);
    // Zeroed ids make every screen a new row for the insert.
    for (FAVORITE_SCREEN_DB_ITEM& screen : record->screens)
        screen.id = 0;

    qint64 id = -1;
    if (dbManager) {
        CFavoriteSavepoint savepoint(dbManager);
        id = dbManager->insertFavorite(record.get());
        // The savepoint is kept only for a positive id; otherwise its destructor rolls the insert
        // back when this block ends.
        if (id > 0 && !savepoint.commit())
            id = -1;
    }
    if (id <= 0) {
        notice(tr("Add a favorite failed."));
        return;
    }
    // From here the record belongs to favorites, which the destructor frees; only the new favorite
    // is added to the tree.
    record->id = static_cast<int>(id);
    FAVORITE_DB_ITEM* added = record.release();
    favorites.append(added);
    fillFavoriteTree(dbManager, twFavorite, QVector<FAVORITE_DB_ITEM*>{added});
    notice(tr("Add a favorite successfully."));
}

void CDlgAddFavorite::clickEdit()
{
    QTreeWidgetItem* item = selectedFavoriteItem();
    if (!item)
        return;
    const QString name = checkedName();
    if (name.isEmpty())
        return;
    FAVORITE_DB_ITEM* favorite = SiteTree::favoriteOf(item);
    // A copy of the stored state, put back in memory if the write fails, so the item and the
    // record stay as the database has them.
    const FAVORITE_DB_ITEM stored = *favorite;

    fillRecord(favorite, name);
    // The favorite keeps only what its layout shows.
    for (int i = favorite->screenmode; i < kCells; ++i) {
        // With a 4-cell layout, screens 4 up to kCells-1 lose their site and channel.
        favorite->screens[i].site_id = -1;
        favorite->screens[i].channel_id = -1;
    }
    bool updated = false;
    if (dbManager) {
        CFavoriteSavepoint savepoint(dbManager);
        // Both updateFavorite and commit must succeed; when either fails, the savepoint's
        // destructor rolls the update back.
        updated = dbManager->updateFavorite(favorite) && savepoint.commit();
    }
    if (!updated) {
        *favorite = stored;
        notice(tr("Update a favorite failed."));
        return;
    }
    // An emptied screen has no row any more: assigning it again must store it anew.
    for (FAVORITE_SCREEN_DB_ITEM& screen : favorite->screens)
        if (screen.site_id < 1 || screen.channel_id < 1)
            screen.id = 0;

    // The item is rebuilt from the record: its children are deleted and the screens are added
    // again.
    item->setText(0, QString::fromUtf8(favorite->name));
    item->setIcon(0, QIcon(kFolderIcon));
    qDeleteAll(item->takeChildren());
    addFavoriteScreenItems(dbManager, item, favorite);
    notice(tr("update a favorite succesfully."));
}

void CDlgAddFavorite::slotRemove()
{
    QTreeWidgetItem* item = selectedFavoriteItem();
    if (!item)
        return;
    // Only a plain yes removes: closing the question any other way keeps the favorite.
    if (showMessageBox(2, info(), tr("Do you want to remove this?")) != QMessageBox::Ok)
        return;
    FAVORITE_DB_ITEM* favorite = SiteTree::favoriteOf(item);
    if (!dbManager || !dbManager->deleteFavorite(favorite)) {
        notice(tr("Remove a favorite failed."));
        return;
    }
    // The record stays in the list until the dialog goes; taking the item out makes the next
    // one current, which loads it.
    delete twFavorite->takeTopLevelItem(twFavorite->indexOfTopLevelItem(item));
    // If nothing, or only a screen item, is current after the removal, no favorite was loaded, so
    // the cells are emptied.
    QTreeWidgetItem* current = twFavorite->currentItem();
    if (!current || current->parent())
        slotClearAll();
    notice(tr("Remove a favorite succesfully."));
}

// ---------------------------------------------------------------------------------------------
// Window dragging

void CDlgAddFavorite::mousePressEvent(QMouseEvent* e)
{
    // Press, move and release are forwarded in that order to windowDrag, which keeps its offset
    // and flag between them; release takes no event.
    windowDrag.press(this, e);
}

void CDlgAddFavorite::mouseMoveEvent(QMouseEvent* e)
{
    windowDrag.move(this, e);
}

void CDlgAddFavorite::mouseReleaseEvent(QMouseEvent*)
{
    windowDrag.release();
}
