/*
 * Probes one address for a recorder, across one family or all of them, and fills the form from the
 * first answer that identifies it. Two families answer over HTTP requests held in numbered slots.
 * One family logs in through a library that calls back on its own thread; its result is copied and
 * queued back to this thread. One family uses a vendor log-in that runs to completion inside the
 * call. Each path records what it learns in foundDevice and emits sigRecvFind. slotRecvFind then
 * asks for a menu page once, shows the device, or ends the find with a notice. Every find carries
 * a number so late answers can be dropped, and endFind tears down the wait box, the requests and
 * the library stream.
 */
#include "dialogs/sites/DlgAddSiteFind.h"

#include "app/AppLimits.h"
#include "app/DevicePassword.h"
#include "app/MessageBox.h"
#include "app/TimeoutMsg.h"
#include "app/storage/DBRecords.h"
#include "dialogs/sites/ModelGroupChooser.h"
#include "dialogs/sites/ProbeReplies.h"
#include "platform/DebugOutput.h"
#include "platform/vendor/HikvisionSdk.h"
#include "platform/vendor/VendorBackend.h"

#include <pelvar.h>

#include <QDebug>
#include <QLabel>
#include <QMouseEvent>

#include <algorithm>
#include <exception>
#include <iterator>

CDlgAddSiteFind::CDlgAddSiteFind(QWidget* parent, Qt::WindowFlags flags) : QDialog(parent, flags)
{
    setupUi(this);
    connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Find only starts a probe; its result comes back through sigRecvFind, which is the only path
    // that enables OK.
    connect(pbFind, &QPushButton::clicked, this, &CDlgAddSiteFind::slotFind);
    // Automatic: an emission from the library's thread is queued to this dialog's thread.
    connect(this, &CDlgAddSiteFind::sigRecvFind, this, &CDlgAddSiteFind::slotRecvFind);

    // OK stays disabled until showFound or a failed menu page enables it.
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

    // One library handle serves every find of this dialog. When it cannot be made, the family that
    // needs it is simply skipped.
    probeHandle = pelvar_live_new(0, 0);
    if (probeHandle)
        pelvar_set_cb(probeHandle, &CDlgAddSiteFind::pelvarNotifyCallback, this);

    // Init's result is kept so that the destructor calls Cleanup only when this dialog's Init
    // succeeded.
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

    // Abort and Close may throw. Deletion runs in a separate loop so that every slot is freed and
    // nulled even when a close throws partway through.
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
    // These are deleted at once, not with deleteLater as releaseRequests does, because no answer
    // can be handled once the dialog is being destroyed.
    for (IHTTPSOCKET*& request : probeRequests) {
        delete request;
        request = nullptr;
    }

    // Only our own Init is released: a site or poller logged in meanwhile keeps its log-in.
    if (m_hikInitialised)
        NET_DVR_Cleanup();

    // The handle is stopped before it is deleted. From then on no callback can reach this
    // half-destroyed dialog.
    if (probeHandle) {
        pelvar_live_stop(probeHandle);
        pelvar_live_delete(probeHandle);
        probeHandle = nullptr;
    }
}

namespace {

// Which answer a request slot holds.
constexpr int kDiscoverSlot = 0;
constexpr int kInfoSlot = 1;
constexpr int kMenuSlot = 2;

// Find's progress (probeStep).
constexpr int kStepAll = 1;
// Steps are compared by order: probeStep >= kStepInfo means Info, Menu or Zubra, which is how
// "All" tells that some family has already answered.
constexpr int kStepDiscover = 2;
constexpr int kStepInfo = 4;
constexpr int kStepMenu = 5;
constexpr int kStepZubra = 6;

// Item data of the chooser's entries.
constexpr int kDataAll = 0;
constexpr int kDataAlder = 1;
constexpr int kDataBirch = 2;
constexpr int kDataCedar = 3;
constexpr int kDataAlderHd = 5;

// Model groups the probe reports.
constexpr int kGroupNone = -1;
// slotRecvFind selects the chooser entry whose data is the group plus one: 1 maps to kDataBirch,
// kGroupHikvision to kDataCedar and kGroupZubra to kDataAlderHd.
constexpr int kGroupHikvision = 2;
constexpr int kGroupZubra = 4;

// Result codes of foundDevice.
constexpr int kFound = 0;
constexpr int kNotFound = 1;
constexpr int kRefused = 2;

} // namespace

void CDlgAddSiteFind::showInfo(const QString& text)
{
    showMessageBox(1, tr("Information"), text);
}

void CDlgAddSiteFind::slotFind()
{
    // A second press while a find runs is ignored, so at most one find and one wait box exist at a
    // time.
    if (m_findRunning)
        return;
    const struct
    {
        QLineEdit* edit;
        // The messages are marked with QT_TR_NOOP and translated only when shown, since tr() needs
        // a runtime string here.
        const char* message;
    } required[] = {{leIP, QT_TR_NOOP("The site IP filed is empty.")},
                    {lePort, QT_TR_NOOP("The site port filed is empty.")},
                    {leUserID, QT_TR_NOOP("The user name filed is empty.")},
                    {lePassword, QT_TR_NOOP("The user password filed is empty.")}};
    for (const auto& field : required) {
        if (field.edit->text().isEmpty()) {
            showInfo(tr(field.message));
            return;
        }
    }
    // A port the recorders cannot have is not passed on: the vendor log-in would cut it to 16
    // bits and the library would read 0 or less as a relay identifier.
    bool portOk = false;
    const int port = lePort->text().toInt(&portOk);
    if (!portOk || port < 1 || port > 65535) {
        showInfo(tr("Not found."));
        return;
    }

    leName->clear();
    lbModelValue->clear();
    lbMacValue->clear();
    lbCameraValue->clear();
    lbVersionValue->clear();

    // Raising the number makes every answer still on its way from an earlier find stale, because
    // request() callbacks and takeZubraResult compare it.
    ++m_find;
    m_findRunning = true;
    m_menuAsked = false;
    waitBox = new CTimeoutMsg(tr("Finding ... %d"), SiteDialogLimits::kFindSeconds, this);
    waitBox->setTickIntervals(m_findTick, AppLimits::kBusyTick);
    connect(waitBox, &CTimeoutMsg::signalTimeout, this, &CDlgAddSiteFind::slotTimeoutMsgTimeOut);
    connect(waitBox, &CTimeoutMsg::signalCancel, this, &CDlgAddSiteFind::slotTimeoutMsgCancel);
    waitBox->show();

    okButton->setEnabled(false);
    pbFind->setEnabled(false);
    // The record and the MAC flag start empty, so nothing from the previous find is shown or
    // counted.
    foundDevice = FINDSTREAM{};
    macReceived = false;

    const int data = cbModelGroup->currentData().toInt();
    // Several handlers use this flag: in "All", one family's failure must stay silent while the
    // others may still answer.
    m_allFamilies = data == kDataAll;
    switch (data) {
    case kDataAll:
        probeStep = kStepAll;
        request(kDiscoverSlot, 1, "/discover.cgi?ENOTH", false);
        request(kInfoSlot, 2, "/info.cgi", true);
        // In "All", Zubra is started silently; a refused log-in there just leaves the other
        // families to answer.
        startZubra(false);
        // A reply handled within request() can already have ended the find through the direct
        // sigRecvFind call. In that case the blocking vendor log-in is not made.
        if (m_findRunning)
            readHikvision(true);
        break;
    case kDataAlder:
        probeStep = kStepDiscover;
        request(kDiscoverSlot, 1, "/discover.cgi?ENOTH", false);
        break;
    case kDataBirch:
        probeStep = kStepInfo;
        request(kInfoSlot, 2, "/info.cgi", true);
        break;
    case kDataCedar:
        // A step left by an earlier find must not steer this one.
        probeStep = 0;
        readHikvision(false);
        break;
    case kDataAlderHd:
        probeStep = kStepZubra;
        startZubra(true);
        break;
    default:
        break;
    }
}

void CDlgAddSiteFind::request(int slot, int mode, const char* path, bool withLogin)
{
    // A slot holds one request at a time; one left from an earlier find is aborted and freed
    // before it is reused.
    IHTTPSOCKET*& socket = probeRequests[slot];
    if (socket) {
        socket->Abort();
        socket->Close();
        delete socket;
        socket = nullptr;
    }
    const bool discover = slot == kDiscoverSlot;
    // A socket that cannot be created is reported to the same handler as an HTTP failure. The
    // failure rules below therefore cover it as well.
    if (!CreateHTTPSocket(&socket, mode) || !socket) {
        socket = nullptr;
        if (discover)
            onDiscoverReply(nullptr, HTTP_FAILURE);
        else
            onInfoReply(nullptr, HTTP_FAILURE);
        return;
    }
    // Only the find number is captured, so the callback checks against the dialog's current number
    // at the moment it runs.
    const int find = m_find;
    HttpReplyCallback callback = [this, find, discover](std::vector<std::string>* lines,
                                                        HTTPERRORCODE code) {
        if (find != m_find || !m_findRunning)
            return; // an answer to a find that has ended
        if (discover)
            onDiscoverReply(lines, code);
        else
            onInfoReply(lines, code);
    };
    // The discover request goes out without credentials; info and the menu page carry the typed
    // user name and password.
    const std::string user = withLogin ? leUserID->text().toStdString() : std::string();
    const std::string password = withLogin ? lePassword->text().toStdString() : std::string();
    // The port was checked to lie in 1..65535 when the find started, so toInt gives a usable value
    // here.
    if (!socket->Request(leIP->text().toStdString(), lePort->text().toInt(), path, callback, user,
                         password)) {
        // No request could be built for this address: as a failed request.
        if (discover)
            onDiscoverReply(nullptr, HTTP_FAILURE);
        else
            onInfoReply(nullptr, HTTP_FAILURE);
    }
}

void CDlgAddSiteFind::onInfoReply(std::vector<std::string>* lines, HTTPERRORCODE code)
{
    // In "All" a failed info request only records kNotFound and waits for the other families.
    // Otherwise it marks no group and lets slotRecvFind end the find. When probeStep is kStepMenu,
    // the menu page failed and OK is enabled instead.
    if (code != HTTP_SUCCESS || !lines) {
        foundDevice.resultCode = kNotFound;
        if (probeStep == kStepAll)
            return;
        foundDevice.foundModelGroup = kGroupNone;
        emit sigRecvFind();
        return;
    }
    foundDevice.resultCode = kFound;
    // The menu page also arrives here. Its success sets probeStep back to kStepInfo, and
    // m_menuAsked keeps slotRecvFind from asking again, so the second pass shows the device.
    probeStep = kStepInfo;
    if (applyInfoReply(*lines, &foundDevice, &macReceived))
        foundDevice.foundModelGroup = 1;
    emit sigRecvFind();
}

void CDlgAddSiteFind::onDiscoverReply(std::vector<std::string>* lines, HTTPERRORCODE code)
{
    if (code != HTTP_SUCCESS || !lines) {
        // Once another family has answered in "All", this family's failure says nothing.
        if (m_allFamilies && probeStep >= kStepInfo)
            return;
        foundDevice.resultCode = kNotFound;
        if (probeStep == kStepAll)
            return;
        foundDevice.foundModelGroup = kGroupNone;
        emit sigRecvFind();
        return;
    }
    foundDevice.resultCode = kFound;
    applyDiscoverReply(*lines, &foundDevice, &macReceived);
    emit sigRecvFind();
}

void CDlgAddSiteFind::startZubra(bool reportRefusal)
{
    // The refusal is reported only when Zubra is the single family chosen; in "All" it fails
    // silently.
    if (!probeHandle) {
        if (reportRefusal)
            showInfo(tr("The user name or password is incorrect."));
        return;
    }
    const QByteArray host = leIP->text().toUtf8();
    const QByteArray user = leUserID->text().toUtf8();
    const QByteArray password = lePassword->text().toUtf8();
    if (pelvar_set_login(probeHandle, host.constData(), lePort->text().toInt(), user.constData(),
                         password.constData(), SiteDialogLimits::kZubraConnectSeconds) != 0) {
        if (reportRefusal)
            showInfo(tr("The user name or password is incorrect."));
        return;
    }
    pelvar_live_set_dec_mode(probeHandle, 1);
    // The probe only logs in: no channel is streamed on this handle.
    pelvar_live_show(probeHandle, 0);
    // The find number is stored before the handle starts, so the connect callback on the library's
    // thread reads the number of this find.
    m_zubraFind = m_find;
    // Only a started stream is marked, and endFind stops only a stream marked this way.
    if (pelvar_live_start(probeHandle) == 0)
        m_zubraStarted = true;
}

void CDlgAddSiteFind::readHikvision(bool allFamilies)
{
    const QByteArray host = leIP->text().toUtf8();
    const QByteArray user = leUserID->text().toUtf8();
    const QByteArray password = lePassword->text().toUtf8();
    HIK_DEVICE_INFO info{};
    const int32_t login = NET_DVR_Login_V30(host.constData(), uint16_t(lePort->text().toInt()),
                                            user.constData(), password.constData(), &info);
    bool ok = login >= 0;
    // In "All" the record may already hold an HTTP answer. It is kept as it is unless the vendor
    // reads below succeed and overwrite its fields.
    if (ok && !allFamilies)
        foundDevice = FINDSTREAM{};
    if (ok) {
        HIK_NET_CONFIG network{};
        uint32_t returned = 0;
        // The MAC is taken from the first Ethernet entry of the network configuration. A failure
        // here skips the device read as well.
        ok = NET_DVR_GetDVRConfig(login, HIK_CONFIG_NETWORK, 0, &network, sizeof network,
                                  &returned) != 0;
        if (ok)
            copyDBText(foundDevice.mac, macText(network.ethernet[0].mac));
    }
    if (ok) {
        HIK_DEVICE_CONFIG device{};
        uint32_t returned = 0;
        ok = NET_DVR_GetDVRConfig(login, HIK_CONFIG_DEVICE, 0, &device, sizeof device, &returned) !=
             0;
        if (ok) {
            foundDevice.foundModelGroup = kGroupHikvision;
            foundDevice.resultCode = kFound;
            copyDBText(foundDevice.name, device.deviceName);
            copyDBText(foundDevice.model, device.deviceTypeName);
            foundDevice.cameraCount = device.channels;
            foundDevice.relayCount = device.alarmOutputs;
            copyDBText(foundDevice.version, hikvisionVersionText(device.softwareVersion));
        }
    }

    if (allFamilies) {
        // A refusal in "All" is recorded without emitting, so another family's answer can still
        // replace it before the wait box times out.
        if (!ok) {
            foundDevice.foundModelGroup = kGroupNone;
            foundDevice.resultCode = kRefused;
        } else {
            emit sigRecvFind(); // evaluated while still logged in
        }
    } else if (!ok) {
        // Without a vendor backend the refusal is not the recorder's: say what is missing.
        const QString reason = hikvisionSdkAvailable()
                                   ? tr("The user name or password is incorrect.")
                                   : QString::fromUtf8(NET_DVR_GetErrorMsg(nullptr));
        // The find ends before the notice, so the wait box is gone and any later answer is dropped
        // while the notice is open.
        endFind();
        showInfo(reason);
    } else {
        // The chooser is set to the family that answered, and the web port is fixed at 80 for this
        // family.
        cbModelGroup->setCurrentIndex(cbModelGroup->findData(kDataCedar));
        showFound(tr("80"));
    }
    // Log-out follows every successful log-in, whether or not the reads that came after it
    // succeeded.
    if (login >= 0)
        NET_DVR_Logout_V30(login);
}

void CDlgAddSiteFind::slotRecvFind()
{
    if (!m_findRunning)
        return;
    const int F = foundDevice.foundModelGroup;
    const int R = foundDevice.resultCode;
    // Example: Birch answers info without a MAC, with group 1 and kFound. The chooser moves to
    // data 2 and, with probeStep at kStepInfo, the menu page is requested and probeStep becomes
    // kStepMenu.
    if (F != kGroupNone && R == kFound) {
        cbModelGroup->setCurrentIndex(cbModelGroup->findData(F + 1));
        if (!macReceived && probeStep == kStepInfo && !m_menuAsked) {
            // Asked once per find: a menu page without "mac" is taken as it is.
            m_menuAsked = true;
            probeStep = kStepMenu;
            request(kMenuSlot, 2, "/info.cgi?mode=menu_system_t", true);
            return;
        }
        // Only the HTTP families have their web port taken from the typed port; the other two
        // families use 80.
        showFound(F == kGroupHikvision || F == kGroupZubra ? tr("80") : lePort->text());
        return;
    }
    // Any other pairing of group and result is left alone, and the find keeps running until
    // another answer, the timeout or a cancel.
    if (F == kGroupNone && R != kFound) {
        // The find ends before any box is shown, so nothing arriving meanwhile is taken.
        const bool menuFailed = probeStep == kStepMenu;
        endFind();
        // Only the menu page failed: the recorder answered, and can be added as it is.
        okButton->setEnabled(menuFailed);
        pbFind->setEnabled(true);
        if (!menuFailed && R == kRefused)
            showInfo(tr("The user name or password is incorrect."));
        else if (!menuFailed && R == kNotFound)
            showInfo(tr("Not found."));
    }
}

void CDlgAddSiteFind::showFound(const QString& webPort)
{
    leName->setText(QString::fromUtf8(foundDevice.name));
    lbModelValue->setText(QString::fromUtf8(foundDevice.model));
    lbMacValue->setText(QString::fromUtf8(foundDevice.mac));
    lbCameraValue->setText(QString::number(foundDevice.cameraCount));
    lbVersionValue->setText(QString::fromUtf8(foundDevice.version));
    leWebPort->setText(webPort);
    // relayCount is copied only here, so the caller reads the alarm outputs of the device that was
    // shown.
    relayCount = foundDevice.relayCount;
    endFind();
    // Enabled after endFind, which disables OK in every step except the menu step.
    okButton->setEnabled(true);
    pbFind->setEnabled(true);
}

void CDlgAddSiteFind::endFind()
{
    // Guarded, so the cancel, the timeout, a failure and showFound may all call this without
    // closing twice.
    if (!m_findRunning)
        return;
    m_findRunning = false;
    if (waitBox) {
        // waitBox is cleared and its signals cut before close, so closing cannot send a cancel
        // back into endFind.
        CTimeoutMsg* box = waitBox;
        waitBox = nullptr;
        box->disconnect(this);
        box->close(); // deletes itself
    }
    releaseRequests();
    // In the menu step the buttons are left for slotRecvFind, which enables OK when only the menu
    // page failed.
    if (probeStep != kStepMenu) {
        okButton->setEnabled(false);
        pbFind->setEnabled(true);
    }
    // Only the stream is stopped; the handle stays for the next find and is deleted in the
    // destructor.
    if (probeHandle && m_zubraStarted) {
        pelvar_live_stop(probeHandle);
        m_zubraStarted = false;
    }
}

void CDlgAddSiteFind::releaseRequests()
{
    for (IHTTPSOCKET*& request : probeRequests) {
        if (!request)
            continue;
        request->Abort();
        request->Close();
        // The request may be the one whose answer is being handled right now.
        if (auto* object = dynamic_cast<QObject*>(request))
            object->deleteLater();
        else
            delete request;
        request = nullptr;
    }
}

void CDlgAddSiteFind::slotTimeoutMsgCancel()
{
    // A cancel ends the find with no notice; the form keeps whatever was typed.
    endFind();
}

void CDlgAddSiteFind::slotTimeoutMsgTimeOut()
{
    if (!m_findRunning)
        return;
    // The box closes itself after this signal.
    if (waitBox) {
        // The box's pointer is dropped here, so endFind does not close a box that is already
        // closing.
        waitBox->disconnect(this);
        waitBox = nullptr;
    }
    endFind();
    showInfo(tr("Not found."));
}

int32_t CDlgAddSiteFind::pelvarNotifyCallback(void* user, int32_t code, int64_t value)
{
    if (code == CB_PELVAR_CONNECT)
        static_cast<CDlgAddSiteFind*>(user)->onPelvarConnect(int32_t(uint32_t(value)));
    return 0;
}

void CDlgAddSiteFind::onPelvarConnect(int result)
{
    // On the library's thread: the getters are read into a record of our own, which the GUI
    // thread takes over; foundDevice is never touched here.
    FINDSTREAM found;
    if (result != 0) {
        found.foundModelGroup = kGroupNone;
        found.resultCode = kNotFound;
    } else {
        found.relayCount = pelvar_num_alarm(probeHandle);
        const int rights = pelvar_get_authority(probeHandle);
        const struct
        {
            int bit;
            const char* line;
        } names[] = {{PELVAR_AUTH_SETUP, "[auth] setup \n"},
                     {PELVAR_AUTH_SEARCH, "[auth] search \n"},
                     {PELVAR_AUTH_BACKUP, "[auth] backup \n"},
                     {PELVAR_AUTH_PTZ, "[auth] PTZ \n"},
                     {PELVAR_AUTH_NETWORK, "[auth] network \n"}};
        // The rights are only logged here; the found record holds none of them.
        for (const auto& right : names)
            if (rights & right.bit)
                debugOutput("%s", right.line);
        found.cameraCount = pelvar_num_cam(probeHandle);
        // At most 99 bytes are read into the 100-byte buffer, so the last byte always stays a
        // terminator.
        char text[100] = {};
        pelvar_get_model(probeHandle, text, 99);
        copyDBText(found.model, text);
        // The buffer is cleared again so that a shorter name does not carry bytes left over from
        // the model.
        std::fill(std::begin(text), std::end(text), '\0');
        pelvar_get_dvr_name(probeHandle, text, 99);
        copyDBText(found.name, text);
        int version = 0;
        pelvar_get_data(probeHandle, "dvr version", &version);
        copyDBText(found.version, zubraVersionText(uint32_t(version)));
        found.foundModelGroup = kGroupZubra;
        found.resultCode = kFound;
    }
    // m_zubraFind is atomic because this runs on the library's thread while the GUI thread sets
    // it.
    const int find = m_zubraFind;
    // The record is copied into the queued call, so the GUI thread gets its own copy and no data
    // is shared across threads.
    QMetaObject::invokeMethod(
        this, [this, find, found] { takeZubraResult(find, found); }, Qt::QueuedConnection);
}

void CDlgAddSiteFind::takeZubraResult(int find, const FINDSTREAM& result)
{
    if (find != m_find || !m_findRunning)
        return; // the find it belongs to has ended
    if (result.resultCode != kFound) {
        // Silent while "All" waits for every family, and once another family has answered.
        if (probeStep == kStepAll || (m_allFamilies && probeStep >= kStepInfo))
            return;
        foundDevice.foundModelGroup = kGroupNone;
        foundDevice.resultCode = kNotFound;
    } else {
        // A success replaces the whole record, including any HTTP answer that arrived first.
        foundDevice = result;
    }
    emit sigRecvFind();
}

void CDlgAddSiteFind::mousePressEvent(QMouseEvent* e)
{
    // Clicks anywhere on the dialog go to m_drag, which keeps the drag state shared by the three
    // mouse handlers.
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
