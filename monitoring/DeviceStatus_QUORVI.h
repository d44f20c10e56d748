#pragma once

#include "device/IHTTPSocket.h"
#include "monitoring/DeviceStatus.h"
#include "monitoring/MonitoringLimits.h"

#include <QTimer>

#include <string>
#include <vector>

class HTTPSource;

// Status poller of a Harlo-family recorder: a chain of seven HTTP pages (log-in, channel titles,
// clock, relays, versions, power-on and last update) on the recorder's protocol port, run again
// from the log-in at the timer tick after it ends or a step fails. GUI thread only; every signal,
// the step signals too, is a direct call.
class DeviceStatus_QUORVI : public DeviceStatus
{
    Q_OBJECT
public:
    explicit DeviceStatus_QUORVI(const PollerTiming& timing = PollerTiming());
    ~DeviceStatus_QUORVI() override;

    void init(CNetworkService* networkService, SITE_DB_ITEM* site) override;
    void stop() override;
    void start() override;
    SITE_DB_ITEM* getSite() override { return m_site; }

    bool isStopped() const { return m_stopped; }
    bool isRetryPending() const { return retryPending; }
    bool isTimerRunning() const { return retryTimer.isActive(); }

    enum Step {
        kLogin = 0,
        kChannelTitle,
        kSysTime,
        kRelayStatus,
        kVersion,
        kPowerOn,
        kLastUpdate,
        kStepCount
    };

signals:
    void signal_request_get_channelTitle();
    void signal_request_get_systime();
    void signal_request_get_relaystatus();
    void signal_request_get_version();
    void signal_request_get_poweron();
    void signal_request_get_lastUpdate();
    void signal_start_refresh();

public slots:
    void requestLogin();
    void requestGetChannelTitle();
    void requestGetSysTime();
    void requestGetRelayStatus();
    void requestGetVersion();
    void requestGetPowerOn();
    void requestGetLastUpdate();
    void slotStartRefresh();
    void slotRefreshTimer();

private:
    using Handler = void (DeviceStatus_QUORVI::*)(std::vector<std::string>*, HTTPERRORCODE);

    void responseLogin(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetChannelTitle(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetSysTime(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetRelayStatus(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetVersion(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetPowerOn(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetLastUpdate(std::vector<std::string>* lines, HTTPERRORCODE code);

    // Drops the request of the slot (later: its callback may be on the stack) and puts a new
    // mode-1 client there.
    HTTPSource* renewRequest(int slot);
    void releaseRequest(int slot);
    // Sends one step; a request that cannot be sent is a failed step.
    void sendStep(int slot, const std::string& path, Handler handler);
    // A step after the log-in failed: try again from the log-in at the next tick.
    void stepFailed();
    // True when the poller was stopped (or stopped and started) since generation was read,
    // e.g. by a receiver's slot during an emit: the handler must not go on.
    bool cutShort(unsigned generation) const { return m_stopped || generation != m_generation; }
    int siteId() const;
    std::string grant() const;

    const PollerTiming m_timing;
    HTTPSource* requests[kStepCount] = {};     // owned; released with deleteLater
    CNetworkService* networkService = nullptr; // kept for the interface; HTTP needs no service
    SITE_DB_ITEM* m_site = nullptr;
    QTimer retryTimer;
    bool m_stopped = true;
    bool retryPending = false;
    unsigned m_generation = 0; // changes with every stop; a reply of an older one is dropped
};
