#pragma once

#include "app/DragMover.h"
#include "app/storage/DBRecords.h"
#include "ui_DlgEmap.h"
#include "videowall/CaptionBand.h"

#include <QDialog>
#include <QList>
#include <QPoint>
#include <QString>
#include <QVector>

#include <functional>

class CDBManager;
class KelvoEmapButton;
class KelvoGraphicsView;
class QComboBox;
class QSpinBox;
class QTreeWidgetItem;

// The e-map editor: floor maps (a picture each) with camera icons dragged from the site tree and
// links to other maps. Every stored map has a tab. In view mode icons are only pressed (a camera
// opens its live window, a link shows its map); in edit mode maps are added, given a picture,
// saved and deleted and icons placed, turned and removed. Modeless; writes through the database
// manager at once on save. It draws its own caption, so it is always frameless. GUI thread only.
class CDlgEmap : public QDialog, public Ui_EmapDialog
{
    Q_OBJECT
public:
    // db: the manager to read and write; the process-wide one when null. Not owned.
    CDlgEmap(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags(),
             CDBManager* db = nullptr);
    ~CDlgEmap() override;

    // The view of the current tab; null when the tab has none.
    KelvoGraphicsView* currentView() const;
    const QList<KelvoEmapButton*>& iconButtons() const { return m_buttons; }
    KelvoEmapButton* selectedIcon() const { return m_selected; }
    bool isEditMode() const { return m_editMode; }
    bool isPlacingLink() const { return m_linkPlacement; }
    int currentTabIndex() const { return m_currentTabIndex; }
    const EMAP_DB_ITEM& currentMap() const { return m_currentMap; }
    // The picture path the shown map has now (a choice not yet saved included).
    QString currentImagePath() const { return m_imagePath; }
    QComboBox* positionCombo() const { return m_positionCombo; }
    QSpinBox* angleSpin() const { return m_angleSpin; }

    // The caption's button at a point (window coordinates): 0 minimise, 1 maximise or restore,
    // 2 close, -1 none.
    int captionButtonAt(const QPoint& point) const;
    // How slotOpenImage asks for a picture: runs the chooser and answers whether it was accepted,
    // the path and whether the file was refused. The real chooser when not set (tests set it).
    using ImageChooser = std::function<bool(QWidget* parent, QString* path, bool* refused)>;
    void setImageChooser(ImageChooser chooser) { m_chooser = std::move(chooser); }

public slots:
    void accept() override;
    void slotDrop(int _siteId, int _channelId, QPoint _point);
    void slotImageViewClicked(QPoint _point);
    bool checkSameDevice(SITE_DB_ITEM* _siteDB, int _channel);
    void slotCurrentItemChanged(QTreeWidgetItem* _item, QTreeWidgetItem* _pitem);
    void fillMapList();
    QTreeWidgetItem* setSameSiteMake(QTreeWidgetItem* _parentI,
                                     CHANNELEMAP_DB_ITEM* _channel_db_item);
    void slotTabBarClicked(int _index);
    void slotCurrentChanged(int _index);
    void slotAddMap();
    void slotOpenImage();
    void slotDeleteDevice();
    void slotGotoMap();
    void slotViewMap();
    void slotSaveMap();
    void slotEditMap();
    void slotDeleteMap();
    void slotPressEvent(int _id);
    void slotPropCellChanged(int row, int column);
    void slotPositionNameChanged(int _index);
    void slotSpinValueChanged(int _value);
    void slotReleaseEvent(int _id);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    // The current view's own resizes (its first layout at show included) place the icons too.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void setMode(bool edit);
    void clearCurrentMap();
    KelvoEmapButton* newIcon(const QString& text, KelvoGraphicsView* view);
    void addCameraButton(SITE_DB_ITEM* site, int channelIndex, const QPoint& point);
    void addEmapButton(CHANNELEMAP_DB_ITEM* row);
    bool saveChannelEmaps(qint64 mapId);
    void loadChannelEmaps(qint64 mapId);
    void loadMapImage();
    void showPicture(KelvoGraphicsView* view, const QImage& image);
    void showButtonProperties(KelvoEmapButton* button);
    void fillProperties(CHANNELEMAP_DB_ITEM* record);
    void createMapTabs();
    QWidget* newMapPage(KelvoGraphicsView** view);
    void connectView(KelvoGraphicsView* view);
    void reloadMaps();
    void fitCurrentView();
    EMAP_DB_ITEM* mapOfTab(int index) const;
    void removeIcons(const QList<KelvoEmapButton*>& gone);
    // The picture the shown map is to keep at a save: its path in the e-map folder, empty for
    // none. False (after a box) when the save must not go on.
    bool storePicture(QString* stored);
    void drawCaption(QPainter& painter);
    void drawCaptionHover(int button);

    bool m_editMode = false;
    int m_currentTabIndex = 0;
    bool m_linkPlacement = false;
    QList<KelvoEmapButton*> m_buttons; // the shown map's icons; owned (Qt children of its view)
    QVector<GROUP_DB_ITEM*> m_groups;  // owned; the site tree's items point into it
    QVector<EMAP_DB_ITEM*> m_maps;     // owned; ascending id
    QVector<CHANNELEMAP_DB_ITEM*> m_storedIcons; // owned; the shown map's rows as stored
    EMAP_DB_ITEM m_currentMap;
    KelvoEmapButton* m_selected = nullptr;

    CDBManager* m_db;
    QString m_imagePath;       // the shown map's picture as chosen or stored, uncut
    QString m_storedImagePath; // the shown map's picture as last stored
    QComboBox* m_positionCombo = nullptr;
    QSpinBox* m_angleSpin = nullptr;
    ImageChooser m_chooser;
    CCaptionBand m_caption;
    CDragMover m_mover;
};
