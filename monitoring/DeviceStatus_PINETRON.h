#pragma once

#include "device/IHTTPSocket.h"
#include "monitoring/DeviceStatus.h"
#include "monitoring/MonitoringLimits.h"

#include <QTimer>

#include <string>
#include <vector>

class HTTPSource;

// Status poller of a Pinetron recorder: a chain of four CGI pages (alarm outputs, device
// information, disks with their SMART values, camera titles and PTZ units) fetched with the
// site's credentials, run again at the timer tick after it ends or a step fails. A recorder
// that reports another camera count than the site's stays idle until restarted. GUI thread
// only; every signal, the step signals too, is a direct call.
class DeviceStatus_PINETRON : public DeviceStatus
{
    Q_OBJECT
public:
    explicit DeviceStatus_PINETRON(const PollerTiming& timing = PollerTiming());
    ~DeviceStatus_PINETRON() override;

    void init(CNetworkService* networkService, SITE_DB_ITEM* site) override;
    void stop() override;
    void start() override;
    SITE_DB_ITEM* getSite() override { return m_site; }

    bool isStopped() const { return m_stopped; }
    bool isRetryPending() const { return retryPending; }
    bool isTimerRunning() const { return retryTimer.isActive(); }

    enum Step { kAlarmOut = 0, kInfo, kDisk, kChannelTitle, kStepCount };

signals:
    void singal_request_get_alarmout();
    void singal_request_get_info();
    void singal_request_get_disk();
    void singal_request_get_channel_title();
    void signal_start_refresh();

public slots:
    void requestGetAlarmOut();
    void requestGetInfo();
    void requestGetInfo_Disk();
    void requestGetChannelTitle();
    void slotStartRefresh();
    void slotRefreshTimer();

private:
    using Handler = void (DeviceStatus_PINETRON::*)(std::vector<std::string>*, HTTPERRORCODE);

    void responseGetAlarmOut(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetInfo(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetInfo_Disk(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetChannelTitle(std::vector<std::string>* lines, HTTPERRORCODE code);

    // Drops the request of the slot (later: its callback may be on the stack) and puts a new
    // mode-2 client there.
    HTTPSource* renewRequest(int slot);
    void releaseRequest(int slot);
    // Sends one step; a request that cannot be sent is a failed step.
    void sendStep(int slot, const char* path, Handler handler);
    // Any failed step: not connected, and the chain again at the next tick.
    void stepFailed();
    // True when the poller was stopped (or stopped and started) since generation was read,
    // e.g. by a receiver's slot during an emit: the handler must not go on.
    bool cutShort(unsigned generation) const { return m_stopped || generation != m_generation; }
    int siteId() const;

    const PollerTiming m_timing;
    HTTPSource* requests[kStepCount] = {};     // owned; released with deleteLater
    CNetworkService* networkService = nullptr; // kept for the interface; HTTP needs no service
    SITE_DB_ITEM* m_site = nullptr;
    QTimer retryTimer;
    bool m_stopped = true;
    bool retryPending = false;
    unsigned m_generation = 0; // changes with every stop; a reply of an older one is dropped
};
