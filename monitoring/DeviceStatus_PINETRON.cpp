/*
 * Drives the four-step Pinetron chain on the GUI thread. Each request slot sends one page through
 * the base's sendStep, and each response parses it into the site record, emits the results and
 * fires the next step's signal. The chain runs alarm outputs, information, disks and titles, then
 * sets retryPending and asks for a refresh; a failed step goes to stepFailed instead.
 */
#include "monitoring/DeviceStatus_PINETRON.h"

#include "app/storage/DBRecords.h"
#include "monitoring/PinetronStatusReply.h"

using namespace pinetronreply;

DeviceStatus_PINETRON::DeviceStatus_PINETRON(const PollerTiming& timing)
    : HttpStatusPoller(timing, timing.pinetronRefreshPeriod, 2, kStepCount)
{
    connect(this, &DeviceStatus_PINETRON::singal_request_get_alarmout, this,
            &DeviceStatus_PINETRON::requestGetAlarmOut);
    connect(this, &DeviceStatus_PINETRON::singal_request_get_info, this,
            &DeviceStatus_PINETRON::requestGetInfo);
    connect(this, &DeviceStatus_PINETRON::singal_request_get_disk, this,
            &DeviceStatus_PINETRON::requestGetInfo_Disk);
    connect(this, &DeviceStatus_PINETRON::singal_request_get_channel_title, this,
            &DeviceStatus_PINETRON::requestGetChannelTitle);
    connect(this, &DeviceStatus_PINETRON::signal_start_refresh, this,
            &DeviceStatus_PINETRON::slotStartRefresh);
}

void DeviceStatus_PINETRON::sendStep(int slot, const char* path,
                                     void (DeviceStatus_PINETRON::*handler)(Lines*, HTTPERRORCODE))
{
    // With the poller stopped or without a site, the chain simply ends here; nothing is sent and
    // no failure is reported.
    if (stopped || !m_site)
        return;
    HttpStatusPoller::sendStep(slot, path, handler, m_site->userid, m_site->password);
}

void DeviceStatus_PINETRON::requestGetAlarmOut()
{
    sendStep(kAlarmOut, "/alarmout.cgi", &DeviceStatus_PINETRON::responseGetAlarmOut);
}

void DeviceStatus_PINETRON::requestGetInfo()
{
    sendStep(kInfo, "/info.cgi", &DeviceStatus_PINETRON::responseGetInfo);
}

void DeviceStatus_PINETRON::requestGetInfo_Disk()
{
    sendStep(kDisk, "/info.cgi?mode=menu_disk_t", &DeviceStatus_PINETRON::responseGetInfo_Disk);
}

void DeviceStatus_PINETRON::requestGetChannelTitle()
{
    sendStep(kChannelTitle, "/info.cgi?mode=menu_camera_t",
             &DeviceStatus_PINETRON::responseGetChannelTitle);
}

void DeviceStatus_PINETRON::responseGetAlarmOut(std::vector<std::string>* lines, HTTPERRORCODE code)
{
    // Read before any emit: a direct receiver may restart or stop this poller, and cutShort is
    // checked against this value after each emit.
    const unsigned generation = this->generation();
    if (code != HTTP_SUCCESS) {
        stepFailed();
        return;
    }
    m_site->relayStatus = alarmOutOf(*lines).relayMask;
    emit signalRefreshRelay(siteId());
    if (cutShort(generation))
        return;
    emit singal_request_get_info();
}

void DeviceStatus_PINETRON::responseGetInfo(std::vector<std::string>* lines, HTTPERRORCODE code)
{
    const unsigned generation = this->generation();
    if (code != HTTP_SUCCESS) {
        stepFailed();
        return;
    }
    const InfoPage info = infoOf(*lines);
    // Fields the page lacks leave the site's earlier values in place.
    if (info.hasVersion)
        m_site->swVersion = QString::fromStdString(info.version);
    if (info.hasVideo)
        m_site->isPal = info.pal ? 1 : 0;
    // Only a matching camera count goes on to the disk page; this return needs no generation check
    // because no signal has gone out yet.
    if (info.cameraCount == m_site->totalcamera) {
        emit singal_request_get_disk();
        return;
    }
    // Another recorder, or one rebuilt: idle until the site is restarted.
    const int id = siteId();
    emit signalDeviceChangeErr(id);
    if (cutShort(generation))
        return;
    emit signalConnected(id, false);
}

void DeviceStatus_PINETRON::responseGetInfo_Disk(std::vector<std::string>* lines,
                                                 HTTPERRORCODE code)
{
    const unsigned generation = this->generation();
    if (code != HTTP_SUCCESS) {
        stepFailed();
        return;
    }
    const DiskPage disks = diskOf(*lines);
    emit signalCheckDiskInfo(
        siteId(), disks.total, disks.current, QString::fromStdString(disks.smartStatus),
        QString::fromStdString(disks.smartTemperature), QString::fromStdString(disks.smartBad));
    if (cutShort(generation))
        return;
    emit singal_request_get_channel_title();
}

void DeviceStatus_PINETRON::responseGetChannelTitle(std::vector<std::string>* lines,
                                                    HTTPERRORCODE code)
{
    const unsigned generation = this->generation();
    if (code != HTTP_SUCCESS) {
        stepFailed();
        return;
    }
    const int id = siteId();
    // applyChannelTitles writes the titles straight into the site record before the channel info
    // signal.
    applyChannelTitles(*lines, m_site);
    emit signalRefreshChannelInfo(id);
    if (cutShort(generation))
        return;
    emit signalConnected(id, true);
    if (cutShort(generation))
        return;
    const int mask = ptzMaskOf(*lines);
    m_site->ptzMask = mask;
    // retryPending is set before the refresh signal, which the constructor ties to
    // slotStartRefresh; only a fully finished chain reaches here.
    retryPending = true;
    emit signal_start_refresh();
    if (cutShort(generation))
        return;
    // The PTZ mask goes out last, after the refresh was asked for, so it is skipped whenever that
    // request cut the chain short.
    emit signalRefreshPTZMask(id, mask);
}
