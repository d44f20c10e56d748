#pragma once

#include "app/DragMover.h"
#include "app/TimeoutMsg.h"
#include "device/FindStream.h"
#include "device/IHTTPSocket.h"
#include "dialogs/sites/SiteDialogLimits.h"
#include "ui_DlgAddSiteFind.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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

    // The wait box's countdown step (one second by default); tests run a find in milliseconds.
    void setFindTick(std::chrono::milliseconds tick) { m_findTick = tick; }
    // The wait box of the running find, or null.
    CTimeoutMsg* findWaitBox() const { return waitBox; }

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
    // The Zubra result, back on the GUI thread.
    void takeZubraResult(int find, const FINDSTREAM& result);

    void onInfoReply(std::vector<std::string>* lines, HTTPERRORCODE code);
    void onDiscoverReply(std::vector<std::string>* lines, HTTPERRORCODE code);
    void request(int slot, int mode, const char* path, bool withLogin);
    void startZubra(bool reportRefusal);
    void readHikvision(bool allFamilies);
    // Fills the form from foundDevice, ends the find and lets OK and Find be pressed.
    void showFound(const QString& webPort);
    void endFind();
    void releaseRequests();
    void showInfo(const QString& text);

    CDragMover m_drag; // offset (-1, -1 until the first press) and pressed flag
    int probeStep = 0;
    IHTTPSOCKET* probeRequests[SiteDialogLimits::kProbeRequestSlots] = {};
    FINDSTREAM foundDevice;
    bool macReceived = false;
    QPointer<CTimeoutMsg> waitBox; // a child that deletes itself when it closes
    void* probeHandle = nullptr;
    bool m_hikInitialised = false; // our own vendor Init, paired with one Cleanup

    // Each find has a number; answers carry the number of the find that asked and are dropped
    // once that find has ended. GUI thread only, except m_zubraFind, which the library's
    // thread reads in its callback (set before the handle starts).
    int m_find = 0;
    bool m_findRunning = false;
    bool m_allFamilies = false;
    bool m_menuAsked = false;
    bool m_zubraStarted = false;
    std::atomic<int> m_zubraFind{0};
    std::chrono::milliseconds m_findTick = SiteDialogLimits::kFindTick;
};
