#pragma once

#include "monitoring/StatusWorker.h"

#include <cstdint>
#include <memory>

struct HIK_PICTURE_CONFIG;
struct HIK_WORK_STATE;

// The worker of a Hikvision site: every cycle is a whole SDK session (initialise, log in, read,
// log out, clean up), followed by a pause. Names and the PTZ mask are read in the first cycle and
// then every so many cycles; clock, disks and recording in every cycle. The reconnect exception
// (0x8005) of its own log-in reports the site as not connected.
class DeviceStatus_HIKVISION_Thread : public StatusWorker
{
    Q_OBJECT
public:
    DeviceStatus_HIKVISION_Thread(const StatusSiteView& site, const PollerTiming& timing);
    ~DeviceStatus_HIKVISION_Thread() override;

    // The exception of the vendor's threads, for this worker's log-in only.
    void exceptionCallback(uint32_t type);

protected:
    void run() override;

private:
    void logIn();
    void pollOnce();
    void logOutAndCleanUp();

    // Worker thread only.
    bool m_initialised = false; // this cycle's Init succeeded and awaits its Cleanup
    int32_t m_userId = -1;
    int m_deviceChannels = 0; // byte 52 of the last log-in's device record
    uint64_t m_subscription = 0;
    int m_cycles = 0;
    int m_failures = 0;
    // Answer buffers of the two big records, made once.
    std::unique_ptr<HIK_PICTURE_CONFIG> m_picture;
    std::unique_ptr<HIK_WORK_STATE> m_workState;
};
