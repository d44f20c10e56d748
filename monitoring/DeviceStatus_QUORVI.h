#pragma once

#include "monitoring/HttpStatusPoller.h"

#include <string>

// Status poller of a Harlo-family recorder: a chain of seven HTTP pages (log-in, channel titles,
// clock, relays, versions, power-on and last update) on the recorder's protocol port, run again
// from the log-in at the timer tick after it ends or a step fails. GUI thread only; every signal,
// the step signals too, is a direct call.
class DeviceStatus_QUORVI : public HttpStatusPoller
{
    Q_OBJECT
public:
    explicit DeviceStatus_QUORVI(const PollerTiming& timing = PollerTiming());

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

protected:
    void firstStep() override { requestLogin(); }
    void refreshLater() override { emit signal_start_refresh(); }

private:
    void responseLogin(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetChannelTitle(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetSysTime(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetRelayStatus(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetVersion(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetPowerOn(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetLastUpdate(std::vector<std::string>* lines, HTTPERRORCODE code);

    // Sends one step of the chain without credentials (the log-in carries them in its path).
    void sendStep(int slot, const std::string& path,
                  void (DeviceStatus_QUORVI::*handler)(Lines*, HTTPERRORCODE));
    std::string grant() const;
};
