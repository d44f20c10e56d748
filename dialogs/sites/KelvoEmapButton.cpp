/*
 * Holds one e-map icon's channel_emap fields in item, filled from a site or a stored row, and lets
 * the operator drag the icon inside its parent view, keeping its place as percentages of that
 * view. Presses and releases go out as signals carrying item.id. In view mode, any press on a
 * camera icon other than a right-button one opens a floating live window, a Qt child of the
 * button, tracked through guarded pointers so popups() lists only those still open.
 */
#include "dialogs/sites/KelvoEmapButton.h"

#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "dialogs/sites/SiteDialogLimits.h"
#include "videowall/DisplayFrame.h"
#include "videowall/WindowShortcuts.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <cstring>

KelvoEmapButton::KelvoEmapButton(const QString& text, QWidget* parent, bool* editMode)
    : QPushButton(text, parent), m_editMode(editMode), m_db(&g_DBManager)
{
    // camIndex -1 means the icon has no channel until a row or a site sets one.
    item.parentEmapId = -1;
    item.camIndex = -1;
}

KelvoEmapButton::~KelvoEmapButton() = default;

void KelvoEmapButton::setSiteInfo(const SITE_DB_ITEM* site)
{
    copyDBText(item.deviceName, site->name);
    copyDBText(item.dev_ip, site->ip);
    copyDBText(item.dev_userId, site->userid);
    copyDBText(item.dev_mac, site->mac);
    copyDBText(item.dev_model, site->model);
    copyDBText(item.dev_version, site->version);
    // The password field is emptied so the icon never carries the site's password.
    item.dev_password[0] = '\0';
    item.dev_port = site->port;
    item.dev_webport = site->webport;
}

void KelvoEmapButton::setEmapInfo(const CHANNELEMAP_DB_ITEM* row)
{
    // Replaces every field, id and position included, with the row's.
    item = *row;
}

void KelvoEmapButton::drawRotatedCamera(int angle)
{
    const QPixmap camera(QStringLiteral(":/Kelvo/images/icon_cam.png"));
    QPixmap turned(camera.size());
    // A transparent fill keeps the corners the turned camera leaves bare see-through; parts turned
    // outside the unchanged square are clipped.
    turned.fill(QColor(0, 0, 0, 0));
    {
        QPainter painter(&turned);
        const int cx = camera.width() / 2;
        const int cy = camera.height() / 2;
        painter.translate(cx, cy);
        painter.rotate(angle);
        painter.translate(-cx, -cy);
        painter.drawPixmap(0, 0, camera);
    }
    QIcon icon;
    icon.addPixmap(turned, QIcon::Normal, QIcon::Off);
    setIcon(icon);
}

QList<CDisplayFrame*> KelvoEmapButton::popups() const
{
    QList<CDisplayFrame*> open;
    for (const QPointer<CDisplayFrame>& frame : m_popups) {
        // QPointer turns null once its frame is deleted on close, so closed windows are skipped.
        if (frame)
            open.append(frame.data());
    }
    return open;
}

void KelvoEmapButton::mousePressEvent(QMouseEvent* e)
{
    m_pressOffset = e->pos();
    // A null m_editMode never opens a window; the press offset is kept so moves hold the grab
    // point under the cursor.
    if (e->button() != Qt::RightButton && m_editMode && !*m_editMode && item.iconType == kCamera)
        openLiveView(e->globalPos());
    // The push button's own press is left out: no pressed look, no click logic.
    emit signalPressEvent(item.id);
}

void KelvoEmapButton::mouseReleaseEvent(QMouseEvent*)
{
    // The base press was skipped, so clicked is emitted here by hand.
    emit clicked(false);
    update();
    emit signalReleaseEvent(item.id);
}

void KelvoEmapButton::mouseMoveEvent(QMouseEvent* e)
{
    QWidget* view = parentWidget();
    if (!view)
        return;
    const QPoint p = e->pos() + pos();
    const int w = view->width();
    const int h = view->height();
    // p is the cursor in parent coordinates; the icon moves only while the cursor is strictly
    // inside the parent.
    if (p.x() <= 0 || p.y() <= 0 || p.x() >= w || p.y() >= h)
        return;
    const QPoint corner = p - m_pressOffset;
    move(corner);
    // Truncated percent of the view, e.g. corner (250, 90) in a 1000 x 600 view gives 25 and 15.
    item.xPercent = static_cast<int>(static_cast<float>(corner.x()) / static_cast<float>(w) * 100.0f);
    item.yPercent = static_cast<int>(static_cast<float>(corner.y()) / static_cast<float>(h) * 100.0f);
}

void KelvoEmapButton::paintEvent(QPaintEvent* e)
{
    QPushButton::paintEvent(e);
}

void KelvoEmapButton::openLiveView(const QPoint& globalPos)
{
    auto* frame = new CDisplayFrame(&g_Configuration, nullptr, Qt::WindowFlags());
    frame->setDatabase(m_db);
    // The video windows' keys, taken here and doing nothing.
    WindowShortcuts::install(frame);
    frame->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* box = new QVBoxLayout(frame);
    box->setSpacing(0);
    box->setContentsMargins(0, 0, 0, 0);
    frame->initRender(0, 0, SiteDialogLimits::kEmapLiveCells, -1, 0);
    m_popups.append(frame);
    frame->setAspectMode(g_Configuration.aspectMode);
    frame->setFloating(true);
    frame->setTabIndex(-1);
    frame->showLeftButton(false);
    frame->showBottomButton(false);
    // A window of its own above the editor, with the caption the frame draws itself (its close
    // button is the way to end it before the icon goes). It goes with the button.
    frame->setParent(this, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                               Qt::FramelessWindowHint);
    // Closing deletes the frame, which clears its entry in m_popups.
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setMinimumSize(SiteDialogLimits::kEmapLiveSize, SiteDialogLimits::kEmapLiveSize);
    // Screen coordinates, as the frame becomes a top-level window.
    frame->setGeometry(globalPos.x(), globalPos.y(), SiteDialogLimits::kEmapLiveSize,
                       SiteDialogLimits::kEmapLiveSize);
    frame->setWindowTitle(QString::fromUtf8(item.deviceName));
    frame->setScreenMode(1);
    // The live channel is found by the site's IP and the icon's camIndex.
    frame->connectSiteByIp(item.dev_ip, item.camIndex);
    frame->show();
}
