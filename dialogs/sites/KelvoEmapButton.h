#pragma once

#include "app/storage/DBRecords.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QPushButton>

class CDBManager;
class CDisplayFrame;

// One icon on an e-map: a camera (one channel of one site) or a link to another map. It carries
// the fields of its channel_emap row, follows the mouse while a button is held (inside its
// parent view only), reports presses and releases to the editor and, in view mode, opens a live
// window of its channel on a press. GUI thread only; the editor owns it.
class KelvoEmapButton : public QPushButton
{
    Q_OBJECT
public:
    enum IconType { kCamera = 0, kGotoMap = 3 };

    // editMode: the editor's mode flag, read at every press; it outlives the button.
    KelvoEmapButton(const QString& text, QWidget* parent, bool* editMode);
    ~KelvoEmapButton() override;

    // The device fields from a site; its password is not copied.
    void setSiteInfo(const SITE_DB_ITEM* site);
    // Every field from a stored row.
    void setEmapInfo(const CHANNELEMAP_DB_ITEM* row);
    // The camera picture turned by angle degrees, clockwise, about its centre, as the icon.
    void drawRotatedCamera(int angle);

    // The database the live windows read the site from; the process-wide one by default.
    void setDatabase(CDBManager* db) { m_db = db; }
    // The live windows this button opened and that are still open.
    QList<CDisplayFrame*> popups() const;
    QPoint pressOffset() const { return m_pressOffset; }

    // The icon's channel_emap fields (id -1 until stored, camIndex -1 for none).
    CHANNELEMAP_DB_ITEM item;

signals:
    void signalPressEvent(int _id);
    void signalReleaseEvent(int _id);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void openLiveView(const QPoint& globalPos);

    bool* m_editMode;
    QPoint m_pressOffset;
    // Qt children of the button; one closed through its caption is gone from here.
    QList<QPointer<CDisplayFrame>> m_popups;
    CDBManager* m_db;
};
