#include "monitoring/DeviceStatus_PINETRON.h"

#include "app/storage/DBRecords.h"
#include "device/HTTPSource.h"
#include "monitoring/PinetronStatusReply.h"

#include <QDebug>

using namespace pinetronreply;

DeviceStatus_PINETRON::DeviceStatus_PINETRON(const PollerTiming& timing) : m_timing(timing)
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

DeviceStatus_PINETRON::~DeviceStatus_PINETRON()
{
    m_stopped = true;
    retryTimer.stop();
    for (int slot = 0; slot < kStepCount; ++slot)
        releaseRequest(slot);
}

void DeviceStatus_PINETRON::init(CNetworkService* service, SITE_DB_ITEM* site)
{
    networkService = service;
    m_site = site;
    retryTimer.disconnect(this);
    connect(&retryTimer, &QTimer::timeout, this, &DeviceStatus_PINETRON::slotRefreshTimer);
}

void DeviceStatus_PINETRON::start()
{
    HandlerScope scope(this);
    m_stopped = false;
    retryPending = false;
    requestGetAlarmOut();
}

void DeviceStatus_PINETRON::stop()
{
    m_stopped = true;
    ++m_generation;
    retryTimer.stop();
    for (int slot = 0; slot < kStepCount; ++slot)
        releaseRequest(slot);
}

int DeviceStatus_PINETRON::siteId() const
{
    return m_site ? m_site->id : -1;
}

void DeviceStatus_PINETRON::releaseRequest(int slot)
{
    HTTPSource* request = requests[slot];
    if (!request)
        return;
    requests[slot] = nullptr;
    request->Abort();
    request->Close();
    request->deleteLater();
}

HTTPSource* DeviceStatus_PINETRON::renewRequest(int slot)
{
    releaseRequest(slot);
    auto* request = new HTTPSource(2);
    request->SetTransferTimeout(m_timing.httpTransferTimeout);
    requests[slot] = request;
    return request;
}

void DeviceStatus_PINETRON::sendStep(int slot, const char* path, Handler handler)
{
    if (m_stopped || !m_site)
        return;
    HandlerScope scope(this);
    HTTPSource* request = renewRequest(slot);
    const unsigned generation = m_generation;
    auto callback = [this, handler, generation](std::vector<std::string>* lines,
                                                HTTPERRORCODE code) {
        if (cutShort(generation))
            return;
        HandlerScope inner(this);
        (this->*handler)(lines, code);
    };
    const std::string host = m_site->ip;
    if (request->Request(host, m_site->port, path, callback, m_site->userid, m_site->password))
        return;
    qDebug() << "Pinetron status: request not sent to" << QString::fromStdString(host) << "port"
             << m_site->port;
    releaseRequest(slot);
    std::vector<std::string> none;
    callback(&none, HTTP_FAILURE);
}

void DeviceStatus_PINETRON::stepFailed()
{
    retryPending = true;
    const unsigned generation = m_generation;
    emit signalConnected(siteId(), false);
    if (cutShort(generation))
        return;
    emit signal_start_refresh();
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

void DeviceStatus_PINETRON::slotStartRefresh()
{
    if (m_stopped || retryTimer.isActive())
        return;
    retryTimer.start(int(m_timing.pinetronRefreshPeriod.count()));
}

void DeviceStatus_PINETRON::slotRefreshTimer()
{
    HandlerScope scope(this);
    if (!retryPending || m_stopped)
        return;
    retryPending = false;
    requestGetAlarmOut();
}

void DeviceStatus_PINETRON::responseGetAlarmOut(std::vector<std::string>* lines, HTTPERRORCODE code)
{
    const unsigned generation = m_generation;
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
    const unsigned generation = m_generation;
    if (code != HTTP_SUCCESS) {
        stepFailed();
        return;
    }
    const InfoPage info = infoOf(*lines);
    if (info.hasVersion)
        m_site->swVersion = QString::fromStdString(info.version);
    if (info.hasVideo)
        m_site->isPal = info.pal ? 1 : 0;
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
    const unsigned generation = m_generation;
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
    const unsigned generation = m_generation;
    if (code != HTTP_SUCCESS) {
        stepFailed();
        return;
    }
    const int id = siteId();
    applyChannelTitles(*lines, m_site);
    emit signalRefreshChannelInfo(id);
    if (cutShort(generation))
        return;
    emit signalConnected(id, true);
    if (cutShort(generation))
        return;
    const int mask = ptzMaskOf(*lines);
    m_site->ptzMask = mask;
    retryPending = true;
    emit signal_start_refresh();
    if (cutShort(generation))
        return;
    emit signalRefreshPTZMask(id, mask);
}
