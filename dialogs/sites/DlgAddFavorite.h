#pragma once

#include "app/DragMover.h"
#include "app/storage/DBRecords.h"
#include "app/storage/StorageLimits.h"
#include "ui_DlgAddFavorite.h"

#include <QDialog>
#include <QString>
#include <QVector>

#include <array>
#include <memory>

class CDBManager;
class CDisplayFrame;
class QTreeWidgetItem;

// One cell of the favorite being composed. Both ids above 0 make it assigned; 0 (a screen a
// stored favorite leaves free) and -1 both mean empty.
struct FAVORITE_CELL
{
    int siteId = -1;
    int channelId = -1;
    QString channelName;
    QString siteName;

    bool assigned() const { return siteId > 0 && channelId > 0; }
};

// The favorites editor: channels and whole sites are dragged from the site tree onto a preview
// wall that only shows captions, a layout is picked, and the composed favorite is added, or
// written over the selected one. Every write goes at once through the given manager, inside the
// opener's transaction: the opener commits after Accepted and rolls back after Rejected.
class CDlgAddFavorite : public QDialog, public Ui_FavoriteDialog
{
    Q_OBJECT
public:
    // manager: the opener's, with its transaction open; not owned, outlives the dialog.
    CDlgAddFavorite(CDBManager* manager, QWidget* parent = nullptr,
                    Qt::WindowFlags flags = Qt::WindowFlags());
    ~CDlgAddFavorite() override;

    // For tests and the layout: the preview and the composed cells (index 0..63).
    CDisplayFrame* preview() const { return previewFrame.get(); }
    const FAVORITE_CELL& cell(int index) const { return cells.at(static_cast<size_t>(index)); }
    const QVector<FAVORITE_DB_ITEM*>& favoriteRecords() const { return favorites; }

public slots:
    void click1ScreenMode();
    void click4ScreenMode();
    void click8ScreenMode();
    void click9ScreenMode();
    void click10ScreenMode();
    void click13ScreenMode();
    void click16ScreenMode();
    void click25ScreenMode();
    void click30ScreenMode();
    void click32ScreenMode();
    void click36ScreenMode();
    void click49ScreenMode();
    void click64ScreenMode();
    void clickAdd();
    void clickEdit();
    void slotRemove();
    // _channelId -1: the whole site.
    void slotDrop(int _siteId, int _channelId);
    void slotExchange(int _srcScreenId, int _dstScreenId);
    // Reads the tree's current item itself; the argument is not used.
    void slotTreeItemSelected(QTreeWidgetItem* _item);
    void slotClear();
    void slotClearAll();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    static constexpr int kCells = StorageLimits::kFavoriteScreens;

    void setScreenMode(int cellCount);
    // The preview's focused cell and cell count; 0 and 64 while it has no screen manager.
    int focusedCell() const;
    int cellCount() const;
    // Stores a cell and shows its caption: "site(channel)", nothing without a site.
    void putCell(int index, FAVORITE_CELL value);
    void showCaption(int index, const QString& text);
    // Empties every cell when the dropped site and a composed cell's site lie on the two sides
    // of the Hikvision line.
    void applyFamilyRule(const SITE_DB_ITEM& dropped);
    // The trimmed name, or an empty text after the box that says why it cannot be stored.
    QString checkedName();
    // Name, layout, sequence, duration and every cell's site and channel into the record; the
    // screens keep their row ids.
    void fillRecord(FAVORITE_DB_ITEM* record, const QString& name) const;
    // The selected favorite's top-level item; null after "First, select a favorite.".
    QTreeWidgetItem* selectedFavoriteItem();

    std::unique_ptr<CDisplayFrame> previewFrame; // a child of widgetDisplay; deleted first
    CDBManager* dbManager;                       // the opener's; not owned
    QVector<GROUP_DB_ITEM*> siteGroups;          // owned; twSite's items point into it
    QVector<FAVORITE_DB_ITEM*> favorites;        // owned; twFavorite's items point into it
    std::array<FAVORITE_CELL, kCells> cells;     // index = preview cell
    CDragMover windowDrag;                       // offset (-1, -1 until a press) and flag
};
