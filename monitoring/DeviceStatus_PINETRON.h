#pragma once

#include "monitoring/HttpStatusPoller.h"

// Status poller of a Pinetron recorder: a chain of four CGI pages (alarm outputs, device
// information, disks with their SMART values, camera titles and PTZ units) fetched with the
// site's credentials, run again at the timer tick after it ends or a step fails. A recorder
// that reports another camera count than the site's stays idle until restarted. GUI thread
// only; every signal, the step signals too, is a direct call.
class DeviceStatus_PINETRON : public HttpStatusPoller
{
    Q_OBJECT
public:
    explicit DeviceStatus_PINETRON(const PollerTiming& timing = PollerTiming());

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

protected:
    void firstStep() override { requestGetAlarmOut(); }
    void refreshLater() override { emit signal_start_refresh(); }

private:
    void responseGetAlarmOut(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetInfo(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetInfo_Disk(std::vector<std::string>* lines, HTTPERRORCODE code);
    void responseGetChannelTitle(std::vector<std::string>* lines, HTTPERRORCODE code);

    // Sends one step with the site's credentials; nothing while stopped.
    void sendStep(int slot, const char* path,
                  void (DeviceStatus_PINETRON::*handler)(Lines*, HTTPERRORCODE));
};
