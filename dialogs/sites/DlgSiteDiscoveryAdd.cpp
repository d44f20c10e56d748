// Adding a recorder that discovery found as a site of the chosen group.
#include "dialogs/sites/DlgSite.h"

#include "app/MessageBox.h"
#include "app/storage/StorageLimits.h"
#include "device/IHTTPSocketBlock.h"
#include "dialogs/sites/DlgAddSite.h"
#include "dialogs/sites/ProbeReplies.h"
#include "dialogs/sites/SiteDialogLimits.h"

#include <pelvar.h>

#include <QTreeWidgetItem>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

// Model groups of the families this add treats apart.
constexpr int kGroupPinetron = 1;
constexpr int kGroupHikvision = 2;
constexpr int kGroupZubra = 4;

// Result codes of the Zubra log-in record.
constexpr int kLoggedIn = 0;
constexpr int kLogInFailed = 2;

const Qt::WindowFlags kCredentialsFlags = Qt::FramelessWindowHint | Qt::WindowTitleHint |
                                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

QString info()
{
    return CDlgSite::tr("Information");
}

void refused()
{
    showMessageBox(1, info(), CDlgSite::tr("The user name or password is incorrect."));
}

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// The camera count a site is stored with: never more channels than the storage makes for one.
int cappedCameras(int count)
{
    return std::min(count, StorageLimits::kMaxChannelsPerSite);
}

// One blocking GET into lines; false when the recorder gave no reply.
bool fetchLines(const FINDSTREAM& device, const char* path, const std::string& user,
                const std::string& password, std::vector<std::string>* lines)
{
    IHTTPSOCKETBLOCK* raw = nullptr;
    CreateHTTPSocketBlock(&raw);
    std::unique_ptr<IHTTPSOCKETBLOCK> client(raw);
    if (!client)
        return false;
    const std::atomic<bool> cancel{false}; // nothing cancels: each step has its own deadline
    return client->Request(device.ip, device.port, path, lines, user, password, &cancel);
}

} // namespace

void CDlgSite::slotAddSitrFromDiscovery()
{
    QTreeWidgetItem* entry = treeWidgetDiscovery->currentItem();
    if (!entry)
        return;
    const FINDSTREAM* listed = entry->data(0, Qt::UserRole).value<FINDSTREAM*>();
    if (!listed)
        return;
    // One Zubra log-in at a time: its handle and pending data are the dialog's only.
    if (zubraProbeHandle)
        return;
    // The record may go with a Refresh while the credentials are asked.
    const FINDSTREAM device = *listed;
    if (device.port < 1 || device.port > 65535) {
        // The device library would take a port of 0 or less for a relay identifier.
        showMessageBox(
            1, info(),
            tr("The recorder reported no usable port (%1); it cannot be added.").arg(device.port));
        return;
    }

    const QString portText = QString::number(device.port);
    auto credentials = std::make_unique<CDlgAddSite>(this, kCredentialsFlags);
    credentials->leSiteName->setText(QString::fromUtf8(device.name));
    credentials->leIP->setText(QString::fromUtf8(device.ip));
    credentials->lePort->setText(portText);
    const bool webOnPort80 =
        device.modelGroup == kGroupHikvision || device.modelGroup == kGroupZubra;
    credentials->leWebPort->setText(webOnPort80 ? QStringLiteral("80") : portText);
    if (credentials->exec() != QDialog::Accepted)
        return;

    QString name = credentials->leSiteName->text().trimmed();
    if (name.isEmpty())
        name = QString::fromUtf8(device.name);
    const QString user = credentials->leUserName->text().trimmed();
    const QString password = credentials->lePassword->text().trimmed();
    bool numeric = false;
    int webPort = credentials->leWebPort->text().trimmed().toInt(&numeric, 10);
    if (!numeric)
        webPort = 0;
    // The dialog holds the password in clear: it goes now, not with the site manager.
    credentials->lePassword->clear();
    credentials.reset();

    if (device.modelGroup == kGroupZubra) {
        startZubraAdd(device, name, user, password, webPort);
        return;
    }

    auto site = std::make_unique<SITE_DB_ITEM>();
    copyDBText(site->name, name);
    copyDBText(site->ip, device.ip);
    site->port = device.port;
    site->webport = webPort;
    copyDBText(site->userid, user);
    copyDBText(site->password, password);
    InfoIdentity identity{device.model, device.mac, device.version};
    if (device.modelGroup == kGroupPinetron) {
        const std::string userText = user.toStdString();
        std::string passwordText = password.toStdString();
        std::vector<std::string> lines;
        const bool answered = fetchLines(device, "/info.cgi", userText, passwordText, &lines);
        if (answered) {
            readInfoIdentity(lines, &identity);
            // The system menu's answer only adds to the first one.
            fetchLines(device, "/info.cgi?mode=menu_system_t", userText, passwordText, &lines);
            readInfoIdentity(lines, &identity);
        }
        wipe(passwordText);
        if (!answered) {
            refused();
            return;
        }
    }
    copyDBText(site->model, identity.model.c_str());
    copyDBText(site->mac, identity.mac.c_str());
    copyDBText(site->version, identity.version.c_str());
    site->totalcamera = cappedCameras(device.cameraCount);
    site->totalrelay = device.relayCount;
    site->modelgroup = device.modelGroup;

    QTreeWidgetItem* groupItem = chosenGroupItem();
    if (groupItem) {
        const int channels = site->totalcamera;
        addSiteUnder(groupItem, std::move(site), channels);
    }
}

void CDlgSite::startZubraAdd(const FINDSTREAM& device, const QString& name, const QString& user,
                             const QString& password, int webPort)
{
    void* handle = pelvar_live_new(0, 0);
    if (!handle) {
        refused();
        return;
    }
    pelvar_set_cb(handle, &CDlgSite::pelvarNotifyCallback, this);
    const QByteArray userText = user.toUtf8();
    QByteArray passwordText = password.toUtf8();
    const int accepted =
        pelvar_set_login(handle, device.ip, device.port, userText.constData(),
                         passwordText.constData(), SiteDialogLimits::kZubraConnectSeconds);
    if (accepted != 0) {
        passwordText.fill('\0');
        pelvar_live_delete(handle);
        refused();
        return;
    }

    zubraPendingDevice = FINDSTREAM{};
    copyDBText(zubraPendingDevice.ip, device.ip);
    zubraPendingDevice.port = device.port;
    zubraPendingDevice.webPort = webPort;
    // Name, user name and password have fields of their own: the record's would cut them.
    zubraPendingName = name.toStdString();
    zubraPendingUser = userText.toStdString();
    zubraPendingPassword = passwordText.toStdString();
    passwordText.fill('\0');

    pelvar_live_set_dec_mode(handle, 1);
    // The handle only logs in: no channel is streamed on it.
    pelvar_live_show(handle, 0);
    zubraProbeHandle = handle; // read by the notification, which comes after the start
    pbAddFromDiscovery->setEnabled(false);
    if (pelvar_live_start(handle) != 0) {
        endZubraAdd();
        refused();
    }
}

void CDlgSite::endZubraAdd()
{
    if (zubraProbeHandle) {
        // Waits for the library's thread: no notification comes after this.
        pelvar_live_stop(zubraProbeHandle);
        pelvar_live_delete(zubraProbeHandle);
        zubraProbeHandle = nullptr;
    }
    wipe(zubraPendingUser);
    wipe(zubraPendingPassword);
    zubraPendingName.clear();
    zubraPendingDevice = FINDSTREAM{};
    pbAddFromDiscovery->setEnabled(true);
}

int32_t CDlgSite::pelvarNotifyCallback(void* user, int32_t code, int64_t value)
{
    if (code == CB_PELVAR_CONNECT)
        static_cast<CDlgSite*>(user)->onPelvarConnect(int32_t(uint32_t(value)));
    return 0;
}

void CDlgSite::onPelvarConnect(int result)
{
    // On the library's thread; the handle is set before its start and cleared only after the
    // thread has ended.
    FINDSTREAM found;
    if (result != 0) {
        found.resultCode = kLogInFailed;
    } else {
        found.foundModelGroup = kGroupZubra;
        found.modelGroup = kGroupZubra;
        found.relayCount = pelvar_num_alarm(zubraProbeHandle);
        found.cameraCount = pelvar_num_cam(zubraProbeHandle);
        char text[100] = {};
        pelvar_get_model(zubraProbeHandle, text, 99);
        copyDBText(found.model, text);
        int version = 0;
        pelvar_get_data(zubraProbeHandle, "dvr version", &version);
        copyDBText(found.version, zubraVersionText(uint32_t(version)));
        found.resultCode = kLoggedIn;
    }
    {
        std::lock_guard<std::mutex> lock(zubraResultMutex);
        zubraProbeResult = found;
    }
    emit sigRecvMZubra();
}

void CDlgSite::slotRecvMZubra()
{
    if (!zubraProbeHandle)
        return; // the add it belonged to has ended
    FINDSTREAM result;
    {
        std::lock_guard<std::mutex> lock(zubraResultMutex);
        result = zubraProbeResult;
    }
    std::unique_ptr<SITE_DB_ITEM> site;
    if (result.resultCode == kLoggedIn) {
        site = std::make_unique<SITE_DB_ITEM>();
        copyDBText(site->name, zubraPendingName.c_str());
        copyDBText(site->ip, zubraPendingDevice.ip);
        site->port = zubraPendingDevice.port;
        site->webport = zubraPendingDevice.webPort;
        copyDBText(site->userid, zubraPendingUser.c_str());
        copyDBText(site->password, zubraPendingPassword.c_str());
        copyDBText(site->model, result.model);
        copyDBText(site->version, result.version);
        site->totalcamera = cappedCameras(result.cameraCount);
        site->totalrelay = result.relayCount;
        site->modelgroup = kGroupZubra;
    }
    // The log-in has served its purpose: its thread ends before anything is shown.
    endZubraAdd();
    if (!site) {
        refused();
        return;
    }
    QTreeWidgetItem* groupItem = chosenGroupItem();
    if (groupItem) {
        const int channels = site->totalcamera;
        addSiteUnder(groupItem, std::move(site), channels);
    }
}
