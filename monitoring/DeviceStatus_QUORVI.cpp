/*
 * Runs the seven-page Harlo chain on the GUI thread. The log-in sends base64 credentials in its
 * path and stores the grant the recorder returns, and every later page except the version page
 * carries that grant. Each response writes the values it finds into the site record, emits them
 * and fires the next step's signal. The last one sets retryPending and asks for a refresh, while a
 * failed page goes to stepFailed.
 */
#include "monitoring/DeviceStatus_QUORVI.h"

#include "app/Base64.h"
#include "app/storage/DBRecords.h"
#include "monitoring/HarloStatusReply.h"

using namespace harloreply;

DeviceStatus_QUORVI::DeviceStatus_QUORVI(const PollerTiming& timing)
    : HttpStatusPoller(timing, timing.harloRefreshPeriod, 1, kStepCount)
{
    connect(this, &DeviceStatus_QUORVI::signal_request_get_channelTitle, this,
            &DeviceStatus_QUORVI::requestGetChannelTitle);
    connect(this, &DeviceStatus_QUORVI::signal_request_get_systime, this,
            &DeviceStatus_QUORVI::requestGetSysTime);
    connect(this, &DeviceStatus_QUORVI::signal_request_get_relaystatus, this,
            &DeviceStatus_QUORVI::requestGetRelayStatus);
    connect(this, &DeviceStatus_QUORVI::signal_request_get_version, this,
            &DeviceStatus_QUORVI::requestGetVersion);
    connect(this, &DeviceStatus_QUORVI::signal_request_get_poweron, this,
            &DeviceStatus_QUORVI::requestGetPowerOn);
    connect(this, &DeviceStatus_QUORVI::signal_request_get_lastUpdate, this,
            &DeviceStatus_QUORVI::requestGetLastUpdate);
    connect(this, &DeviceStatus_QUORVI::signal_start_refresh, this,
            &DeviceStatus_QUORVI::slotStartRefresh);
}

std::string DeviceStatus_QUORVI::grant() const
{
    return m_site ? m_site->loginGrant.toStdString() : std::string();
}

void DeviceStatus_QUORVI::sendStep(int slot, const std::string& path,
                                   void (DeviceStatus_QUORVI::*handler)(Lines*, HTTPERRORCODE))
{
    // Empty user and password: the credentials travel in the log-in path, and the other pages
    // carry the grant instead.
    HttpStatusPoller::sendStep(slot, path, handler, std::string(), std::string());
}

void DeviceStatus_QUORVI::requestLogin()
{
    if (!m_site)
        return;
    // Both are taken as UTF-8 text and base64-encoded before loginPath puts them into the path.
    const std::string user = encodeBase64(QString::fromUtf8(m_site->userid)).toStdString();
    const std::string password = encodeBase64(QString::fromUtf8(m_site->password)).toStdString();
    sendStep(kLogin, loginPath(user, password), &DeviceStatus_QUORVI::responseLogin);
}

void DeviceStatus_QUORVI::requestGetChannelTitle()
{
    // Once stopped, each request slot sends nothing, which ends the chain at that step without a
    // failure.
    if (stopped)
        return;
    sendStep(kChannelTitle, channelTitlePath(grant()),
             &DeviceStatus_QUORVI::responseGetChannelTitle);
}

void DeviceStatus_QUORVI::requestGetSysTime()
{
    if (stopped)
        return;
    sendStep(kSysTime, statusPath(grant(), "status.systime"),
             &DeviceStatus_QUORVI::responseGetSysTime);
}

void DeviceStatus_QUORVI::requestGetRelayStatus()
{
    if (stopped)
        return;
    sendStep(kRelayStatus, statusPath(grant(), "status.relay"),
             &DeviceStatus_QUORVI::responseGetRelayStatus);
}

void DeviceStatus_QUORVI::requestGetVersion()
{
    if (stopped)
        return;
    // The version page is the one step asked without the grant.
    sendStep(kVersion, kVersionPath, &DeviceStatus_QUORVI::responseGetVersion);
}

void DeviceStatus_QUORVI::requestGetPowerOn()
{
    if (stopped)
        return;
    sendStep(kPowerOn, statusPath(grant(), "status.poweron"),
             &DeviceStatus_QUORVI::responseGetPowerOn);
}

void DeviceStatus_QUORVI::requestGetLastUpdate()
{
    if (stopped)
        return;
    sendStep(kLastUpdate, statusPath(grant(), "status.lastupdate"),
             &DeviceStatus_QUORVI::responseGetLastUpdate);
}

void DeviceStatus_QUORVI::responseLogin(std::vector<std::string>* lines, HTTPERRORCODE code)
{
    // Taken before any emit, since receivers run inside the emit and cutShort is checked against
    // this value afterwards.
    const unsigned generation = this->generation();
    if (code != HTTP_SUCCESS) {
        // Not reached (a refusal is answered with a page): try again at the next tick, or a
        // recorder that was down at start-up stays "not connected" until it is clicked.
        stepFailed();
        return;
    }
    const std::optional<std::string> granted = grantOf(*lines);
    if (!granted) {
        // Refused: a wrong password is not tried again on its own.
        m_site->loginGrant.clear();
        return;
    }
    // Stored for grant(), which every later step of this pass reads.
    m_site->loginGrant = QString::fromStdString(*granted);
    emit signalConnected(siteId(), true);
    if (cutShort(generation))
        return;
    emit signal_request_get_channelTitle();
}

void DeviceStatus_QUORVI::responseGetChannelTitle(std::vector<std::string>* lines,
                                                  HTTPERRORCODE code)
{
    const unsigned generation = this->generation();
    if (code != HTTP_SUCCESS) {
        stepFailed();
        return;
    }
    const int id = siteId();
    // Each channel number fillChannelNames returns raises a device-change error and a disconnect;
    // with two such channels the pair is sent twice, and the chain goes on to the clock either
    // way.
    for (int channel : fillChannelNames(*lines, m_site)) {
        Q_UNUSED(channel);
        emit signalDeviceChangeErr(id);
        if (cutShort(generation))
            return;
        emit signalConnected(id, false);
        if (cutShort(generation))
            return;
    }
    // The clock request goes out before the channel info signal; if cutShort then trips, channel
    // info is not sent.
    emit signal_request_get_systime();
    if (cutShort(generation))
        return;
    // Tells listeners that the names written by fillChannelNames are now in the site record.
    emit signalRefreshChannelInfo(id);
}

void DeviceStatus_QUORVI::responseGetSysTime(std::vector<std::string>* lines, HTTPERRORCODE code)
{
    const unsigned generation = this->generation();
    if (code != HTTP_SUCCESS) {
        stepFailed();
        return;
    }
    // A page without the key leaves the earlier system time in place.
    if (const auto value = firstValue(*lines, "status.systime"))
        m_site->systemTime = QString::fromStdString(*value);
    emit signal_request_get_relaystatus();
    if (cutShort(generation))
        return;
    emit signalRefreshSystemTime(siteId());
}

void DeviceStatus_QUORVI::responseGetRelayStatus(std::vector<std::string>* lines,
                                                 HTTPERRORCODE code)
{
    const unsigned generation = this->generation();
    if (code != HTTP_SUCCESS) {
        stepFailed();
        return;
    }
    if (const auto value = firstValue(*lines, "status.relay"))
        m_site->relayStatus = leadingNumber(*value);
    emit signalRefreshRelay(siteId());
    if (cutShort(generation))
        return;
    emit signal_request_get_version();
}

void DeviceStatus_QUORVI::responseGetVersion(std::vector<std::string>* lines, HTTPERRORCODE code)
{
    if (code != HTTP_SUCCESS) {
        stepFailed();
        return;
    }
    const VersionInfo info = versionOf(*lines);
    // Each version field is optional; one the page lacks keeps the site's earlier value, and ispal
    // maps true to 1 and false to 0.
    if (info.swver)
        m_site->swVersion = QString::fromStdString(*info.swver);
    if (info.hwver)
        m_site->hwVersion = QString::fromStdString(*info.hwver);
    if (info.ispal)
        m_site->isPal = *info.ispal ? 1 : 0;
    emit signal_request_get_poweron();
}

void DeviceStatus_QUORVI::responseGetPowerOn(std::vector<std::string>* lines, HTTPERRORCODE code)
{
    if (code != HTTP_SUCCESS) {
        stepFailed();
        return;
    }
    if (const auto value = firstValue(*lines, "status.poweron"))
        m_site->powerOnTime = QString::fromStdString(*value);
    emit signal_request_get_lastUpdate();
}

void DeviceStatus_QUORVI::responseGetLastUpdate(std::vector<std::string>* lines, HTTPERRORCODE code)
{
    if (code != HTTP_SUCCESS) {
        stepFailed();
        return;
    }
    if (const auto value = firstValue(*lines, "status.lastupdate"))
        m_site->lastUpdate = QString::fromStdString(*value);
    // Only a chain that reached the last page sets retryPending; a refused log-in ends with
    // neither this nor stepFailed.
    retryPending = true;
    emit signal_start_refresh();
}
