#include "dialogs/sites/DlgAddSiteFind.h"

#include "app/DevicePassword.h"
#include "app/TimeoutMsg.h"
#include "device/IHTTPSocket.h"
#include "dialogs/sites/ModelGroupChooser.h"
#include "platform/vendor/HikvisionSdk.h"

#include <pelvar.h>

#include <QLabel>
#include <QMouseEvent>

#include <exception>

CDlgAddSiteFind::CDlgAddSiteFind(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setupUi(this);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(pbFind, &QPushButton::clicked, this, &CDlgAddSiteFind::slotFind);
    // Automatic: an emission from the library's thread is queued to this dialog's thread.
    connect(this, &CDlgAddSiteFind::sigRecvFind, this, &CDlgAddSiteFind::slotRecvFind);

    okButton->setEnabled(false);
    // Device texts are shown as they are, never as rich text.
    for (QLabel* value : {lbModelValue, lbMacValue, lbCameraValue, lbVersionValue})
        value->setTextFormat(Qt::PlainText);

    leIP->setText(tr("192.168.0.2"));
    lePort->setText(tr("7000"));
    leUserID->setText(tr("admin"));
    lePassword->setText(defaultDevicePassword());
    leWebPort->setText(tr("80"));
    fillModelGroupChooser(cbModelGroup);

    probeHandle = pelvar_live_new(0, 0);
    if (probeHandle)
        pelvar_set_cb(probeHandle, &CDlgAddSiteFind::pelvarNotifyCallback, this);

    m_hikInitialised = NET_DVR_Init() != 0;
    NET_DVR_SetConnectTime(SiteDialogLimits::kHikConnectWaitMs, SiteDialogLimits::kHikConnectTries);
    NET_DVR_SetReconnect(SiteDialogLimits::kHikReconnectMs, 1);
    relayCount = 0;
}

CDlgAddSiteFind::~CDlgAddSiteFind()
{
    // A wait box still open would report its close as a cancel to a dialog half gone.
    if (waitBox) {
        waitBox->disconnect(this);
        delete waitBox.data();
    }

    try {
        for (IHTTPSOCKET* request : probeRequests) {
            if (request) {
                request->Abort();
                request->Close();
            }
        }
    } catch (const std::exception&) {
        // the requests are deleted below all the same
    }
    for (IHTTPSOCKET*& request : probeRequests) {
        delete request;
        request = nullptr;
    }

    // Only our own Init is released: a site or poller logged in meanwhile keeps its log-in.
    if (m_hikInitialised)
        NET_DVR_Cleanup();

    if (probeHandle) {
        pelvar_live_stop(probeHandle);
        pelvar_live_delete(probeHandle);
        probeHandle = nullptr;
    }
}

void CDlgAddSiteFind::slotFind() {}

void CDlgAddSiteFind::slotRecvFind() {}

void CDlgAddSiteFind::slotTimeoutMsgTimeOut() {}

void CDlgAddSiteFind::slotTimeoutMsgCancel() {}

int32_t CDlgAddSiteFind::pelvarNotifyCallback(void* user, int32_t code, int64_t value)
{
    if (code == CB_PELVAR_CONNECT)
        static_cast<CDlgAddSiteFind*>(user)->onPelvarConnect(int32_t(uint32_t(value)));
    return 0;
}

void CDlgAddSiteFind::onPelvarConnect(int) {}

void CDlgAddSiteFind::mousePressEvent(QMouseEvent* e)
{
    m_drag.press(this, e);
}

void CDlgAddSiteFind::mouseMoveEvent(QMouseEvent* e)
{
    m_drag.move(this, e);
}

void CDlgAddSiteFind::mouseReleaseEvent(QMouseEvent*)
{
    m_drag.release();
}
