#pragma once

#include "monitoring/StatusWorker.h"

#include <atomic>
#include <cstdint>

// The worker of a Zubra site: it keeps one live handle of the device access library logged in
// to the recorder and asks it for the storage information every pause; the library's
// notifications (log-in result, storage, clock) become the status signals. While no session is
// logged in, each cycle logs in again. Deleting the worker ends its thread, then stops and
// deletes the handle.
class DeviceStatus_Zubra_Thread : public StatusWorker
{
    Q_OBJECT
public:
    DeviceStatus_Zubra_Thread(const StatusSiteView& site, const PollerTiming& timing);
    ~DeviceStatus_Zubra_Thread() override;

    // The notify callback given to the library; user is the worker.
    static int32_t pelvarNotifyCallback(void* user, int32_t code, int64_t value);
    // On the library's module thread. value is whole: it may be a record's address.
    void onPelvarNotify(int32_t code, int64_t value);

    void* handle() const { return m_handle; }
    bool isConnected() const { return m_connected.load(); }

protected:
    void run() override;

private:
    // False, with the device-change report, when the device's camera count is not the site's.
    bool sameCameraCount();

    void* const m_handle; // made by the constructor, deleted by the destructor
    // Written by the library's thread, read by the worker.
    std::atomic<bool> m_connected{false};
    // True from a start until the library says the session thread ended; while it runs, the
    // log-in data and callback are not set again.
    std::atomic<bool> m_sessionRunning{false};
};
