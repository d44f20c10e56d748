#pragma once

#include "monitoring/MonitoringLimits.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class CNetworkService;
class DeviceControl;
class HTTPSource;
class IHTTPSOCKET;
struct SITE_DB_ITEM;

// Holds the recording control of the site last chosen and shows the device's answer in a box.
// At most one control and one request object at a time; an answer of a released control is never
// shown. GUI thread only.
class DeviceControlManager : public QObject
{
    Q_OBJECT
public:
    DeviceControlManager();
    ~DeviceControlManager() override;

    // 0 with a new control for a Pinetron site; for any other family no control and the model
    // group minus 1.
    int createControl(SITE_DB_ITEM* site);
    // Drops the control and its request (an answer on its way with them); harmless when none.
    void releaseControl();
    // Send the command through the current control; nothing without one.
    void startRecord();
    void stopRecord();

    DeviceControl* control() const { return m_control.get(); }
    IHTTPSOCKET* request() const;
    // A command during which no byte moves for this long fails.
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }

public slots:
    // Shows "Control Infomation" with the answer, or "Same as the previous state." on failure.
    void slotResponseRecord(QString _str, int _err);

private:
    // Called inside the reply handler: the box waits for the next turn of the event loop, so
    // that no control or request is freed under its own running handler.
    void queueAnswer(const QString& text, int code);

    // All members: GUI thread only.
    std::unique_ptr<HTTPSource> m_request;
    std::unique_ptr<CNetworkService> m_networkService;
    std::unique_ptr<DeviceControl> m_control;
    unsigned m_generation = 0; // changes with every release; older answers are dropped
    std::chrono::milliseconds m_transferTimeout = monitoringlimits::kHttpTransferTimeout;
};
