/*
 * Keeps one live library handle per Zubra site: the worker thread logs in when no session runs and
 * asks for storage information every cycle, and the library answers on its own thread through the
 * callback. Two atomic flags carry state between those threads: m_connected, set by connect
 * notifications, and m_sessionRunning, which tells the loop when to log in again.
 */
#include "monitoring/DeviceStatus_Zubra_Thread.h"

#include <pelvar.h>

#include <QDebug>

DeviceStatus_Zubra_Thread::DeviceStatus_Zubra_Thread(const StatusSiteView& site,
                                                     const PollerTiming& timing)
    : StatusWorker(site, timing), m_handle(pelvar_live_new(0, 0))
{
}

DeviceStatus_Zubra_Thread::~DeviceStatus_Zubra_Thread()
{
    // The worker loop ends before the handle is stopped and deleted, so run never uses a freed
    // handle.
    stop();
    wait();
    if (m_handle) {
        // Ends the library's thread: no notification runs once these return.
        pelvar_live_stop(m_handle);
        pelvar_live_delete(m_handle);
    }
}

void DeviceStatus_Zubra_Thread::run()
{
    if (!m_handle) {
        qDebug("DeviceStatus_Zubra: no live handle for %s", m_site.name.constData());
        emit signalConnected(m_site.id, false);
        return;
    }
    while (!isStopRequested()) {
        if (!m_connected.load()) {
            if (!m_sessionRunning.load()) {
                // Login, callback and modes are set again before every start, with this worker as
                // the callback's user pointer.
                pelvar_set_login(m_handle, m_site.ip.constData(), m_site.port,
                                 m_site.userid.constData(), m_site.password.constData(),
                                 monitoringlimits::kZubraConnectTimeoutSeconds);
                pelvar_set_cb(m_handle, &DeviceStatus_Zubra_Thread::pelvarNotifyCallback, this);
                pelvar_live_set_dec_mode(m_handle, 1);
                // The poller takes no pictures: the recorder sends none.
                pelvar_live_show(m_handle, 0);
                // Set first: the session may end and say so before the start returns.
                m_sessionRunning = true;
                // A failed start clears the flag, so the next cycle tries a log-in again.
                if (pelvar_live_start(m_handle) != 0)
                    m_sessionRunning = false;
            }
            pelvar_live_check_sd_info(m_handle);
        } else {
            pelvar_live_check_sd_info(m_handle);
        }
        if (pauseOrStop(m_timing.zubraCyclePause))
            break;
    }
}

int32_t DeviceStatus_Zubra_Thread::pelvarNotifyCallback(void* user, int32_t code, int64_t value)
{
    static_cast<DeviceStatus_Zubra_Thread*>(user)->onPelvarNotify(code, value);
    return 0;
}

bool DeviceStatus_Zubra_Thread::sameCameraCount()
{
    if (pelvar_num_cam(m_handle) == m_site.totalcamera)
        return true;
    emit signalDeviceChangeErr(m_site.id);
    emit signalConnected(m_site.id, false);
    return false;
}

void DeviceStatus_Zubra_Thread::onPelvarNotify(int32_t code, int64_t value)
{
    if (isStopRequested())
        return;
    const int id = m_site.id;
    switch (code) {
    case CB_PELVAR_CONNECT:
        // A value of 0 counts as a successful log-in; any other value is a failure whose reason
        // text is fetched into a zeroed 999-byte buffer for the log.
        if (value == 0) {
            m_connected = true;
            emit signalConnected(id, true);
        } else {
            m_connected = false;
            emit signalConnected(id, false);
            char reason[999] = {};
            pelvar_get_reason(m_handle, reason, int(sizeof reason));
            qDebug("DeviceStatus_Zubra >>>>>>>>>>>>>>>>>>>> connect failed. name = %s, reason = %s",
                   m_site.name.constData(), reason);
        }
        break;
    case CB_PELVAR_DISCONNECT:
        // The session thread ended: the next cycle logs in again.
        m_connected = false;
        m_sessionRunning = false;
        break;
    case CB_PELVAR_SD_INFO: {
        const auto* storage = reinterpret_cast<const pelvar_sd_info_t*>(value);
        // A null record or a camera count that differs from the site's ends the handling;
        // sameCameraCount has already signalled the mismatch.
        if (!storage || !sameCameraCount())
            break;
        const int cameras = pelvar_num_cam(m_handle);
        ChannelNames names;
        for (int i = 0; i < cameras; ++i) {
            if (!pelvar_cam_valid(m_handle, i))
                continue;
            char name[100] = {};
            pelvar_get_cam_name(m_handle, i, name, 99);
            // Names are kept only when the site has as many channel records as the device has
            // cameras; invalid cameras are skipped in any case.
            if (m_site.channelRecords == cameras)
                names[i] = name;
        }
        reportChannelNames(std::move(names));
        int working = 0;
        // Disks whose state is 2 are counted: states 2, 0 and 2 give 2, and a null state array
        // gives 0.
        for (int i = 0; storage->state && i < storage->count; ++i)
            if (storage->state[i] == 2)
                ++working;
        emit signalCheckDiskInfo(id, working, -1);
        break;
    }
    case CB_PELVAR_DVR_TIME: {
        const auto* record = reinterpret_cast<const pelvar_time_t*>(value);
        if (!record)
            break;
        // One record for the whole library: copied before anything else is asked.
        const pelvar_time_t clock = *record;
        if (!sameCameraCount())
            break;
        // Connection state is read again from the library on each clock notice; relays go out only
        // when the alarm query returns 0.
        emit signalConnected(id, pelvar_connected(m_handle) != 0);
        int relays = 0;
        if (pelvar_live_get_alarm_status(m_handle, &relays) == 0)
            emit signalRefreshRelay(id, relays);
        reportClock(statusClockText(clock.year, clock.month, clock.day, clock.hour, clock.minute,
                                    clock.second));
        break;
    }
    default:
        break;
    }
}
