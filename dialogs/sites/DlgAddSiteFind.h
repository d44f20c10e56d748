#pragma once

#include "app/DragMover.h"
#include "device/FindStream.h"
#include "dialogs/sites/SiteDialogLimits.h"
#include "ui_DlgAddSiteFind.h"

#include <QDialog>
#include <QPointer>

#include <cstdint>

class CTimeoutMsg;
class IHTTPSOCKET;

// The add-site dialog with its Find button: the operator types a recorder's family, address,
// ports and credentials, and the probe fills in who answered there. OK stays disabled until a
// probe has found the recorder; the caller then reads the fields, trimmed, and relayCount.
class CDlgAddSiteFind : public QDialog, public Ui_dlgaddsitefind
{
    Q_OBJECT
public:
    explicit CDlgAddSiteFind(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CDlgAddSiteFind() override;

    int relayCount = 0; // alarm outputs of the found recorder

signals:
    void sigRecvFind();

public slots:
    void slotTimeoutMsgTimeOut();
    void slotTimeoutMsgCancel();
    void slotRecvFind();
    void slotFind();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // Runs on the device access library's thread.
    static int32_t pelvarNotifyCallback(void* user, int32_t code, int64_t value);
    void onPelvarConnect(int result);

    CDragMover m_drag; // offset (-1, -1 until the first press) and pressed flag
    int probeStep = 0;
    IHTTPSOCKET* probeRequests[SiteDialogLimits::kProbeRequestSlots] = {};
    FINDSTREAM foundDevice;
    bool macReceived = false;
    QPointer<CTimeoutMsg> waitBox; // a child that deletes itself when it closes
    void* probeHandle = nullptr;
    bool m_hikInitialised = false; // our own vendor Init, paired with one Cleanup
};
