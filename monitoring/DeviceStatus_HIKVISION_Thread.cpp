/*
 * Runs one Hikvision site's polling loop on its own thread. logIn records what must be undone
 * (Init success, user id, exception subscription) in members that logOutAndCleanUp clears, so the
 * teardown matches each acquisition even when a stop cuts the cycle short. Reads go into answer
 * buffers made once in the constructor. Results leave as signals or through reportChannelNames and
 * reportClock.
 */
#include "monitoring/DeviceStatus_HIKVISION_Thread.h"

#include "platform/vendor/HikCallbackRouter.h"
#include "platform/vendor/HikvisionSdk.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

namespace {

// The name field of a picture configuration is not necessarily terminated.
std::string channelName(const HIK_PICTURE_CONFIG& picture)
{
    const char* field = picture.channelName;
    return std::string(field, strnlen(field, sizeof picture.channelName));
}

} // namespace

DeviceStatus_HIKVISION_Thread::DeviceStatus_HIKVISION_Thread(const StatusSiteView& site,
                                                             const PollerTiming& timing)
    : StatusWorker(site, timing), m_picture(std::make_unique<HIK_PICTURE_CONFIG>()),
      m_workState(std::make_unique<HIK_WORK_STATE>())
{
}

// Stop and wait first: run uses both answer buffers and the subscription, and its own
// logOutAndCleanUp must release them before the members go.
DeviceStatus_HIKVISION_Thread::~DeviceStatus_HIKVISION_Thread()
{
    stop();
    wait();
}

void DeviceStatus_HIKVISION_Thread::run()
{
    while (!isStopRequested()) {
        logIn();
        if (!isStopRequested())
            pollOnce();
        logOutAndCleanUp();
        // logOutAndCleanUp runs even when a stop came during the cycle, so a stopped worker leaves
        // no log-in open; the loop ends when pauseOrStop returns true.
        if (pauseOrStop(m_timing.hikvisionCyclePause))
            break;
    }
}

void DeviceStatus_HIKVISION_Thread::logIn()
{
    m_initialised = NET_DVR_Init() != 0;
    HIK_DEVICE_INFO device;
    std::memset(&device, 0, sizeof device);
    if (isStopRequested())
        return;
    m_userId = NET_DVR_Login_V30(m_site.ip.constData(), uint16_t(m_site.port),
                                 m_site.userid.constData(), m_site.password.constData(), &device);
    if (m_userId < 0) {
        m_userId = -1;
        // Every second refusal in a row is reported: one failed cycle may be a passing hiccup.
        if (++m_failures >= 2) {
            m_failures = 0;
            emit signalConnected(m_site.id, false);
        }
        return;
    }
    // A success restarts the count, so refusals on cycles 1, 3 and 5 alone are never reported,
    // while refusals on cycles 1 and 2 in a row are.
    m_failures = 0;
    emit signalConnected(m_site.id, true);
    m_deviceChannels = device.analogChannels;
    if (m_deviceChannels == m_site.totalcamera) {
        if (!isStopRequested())
            m_subscription = CHikCallbackRouter::instance().subscribe(
                m_userId, [this](uint32_t type, int32_t, int32_t) { exceptionCallback(type); },
                nullptr);
        return;
    }
    emit signalDeviceChangeErr(m_site.id);
    emit signalConnected(m_site.id, false);
}

void DeviceStatus_HIKVISION_Thread::exceptionCallback(uint32_t type)
{
    qDebug("Cedar >>>>>>>>>>>> DeviceStatus_Hikvision_ExceptionCallBack (%d) (%s)", int(type),
           m_site.name.constData());
    if (type == HIK_EXCEPTION_RECONNECTED)
        emit signalConnected(m_site.id, false);
}

void DeviceStatus_HIKVISION_Thread::pollOnce()
{
    if (m_userId < 0)
        return;
    const int id = m_site.id;

    if (m_cycles >= m_timing.hikvisionNameCycles)
        m_cycles = 0;
    // With hikvisionNameCycles at 10, names are read when m_cycles is 0, that is on logged-in
    // cycles 1, 11, 21 and so on; a stop inside the loop returns before the count moves, so the
    // next cycle reads names again.
    if (m_cycles == 0) {
        ChannelNames names;
        int mask = 0;
        for (int i = 0; i < m_deviceChannels; ++i) {
            if (isStopRequested())
                return;
            uint32_t returned = 0;
            // Channels are asked as 1 to m_deviceChannels while names are keyed from 0; a failed
            // read leaves that channel out of the names.
            if (NET_DVR_GetDVRConfig(m_userId, HIK_CONFIG_PICTURE, i + 1, m_picture.get(),
                                     sizeof(HIK_PICTURE_CONFIG), &returned))
                names[i] = channelName(*m_picture);
            // Every channel of the device counts as a PTZ unit, named or not.
            mask |= int(1u << (i % 32));
        }
        // Reached only when every channel was asked; channel 33 sets the same bit as channel 1,
        // since the shift wraps at 32.
        reportChannelNames(std::move(names));
        emit signalRefreshPTZMask(id, mask);
    }
    ++m_cycles;

    if (isStopRequested())
        return;
    HIK_TIME clock{};
    uint32_t returned = 0;
    if (NET_DVR_GetDVRConfig(m_userId, HIK_CONFIG_TIME, -1, &clock, sizeof clock, &returned))
        reportClock(statusClockText(clock.year, clock.month, clock.day, clock.hour, clock.minute,
                                    clock.second));

    if (isStopRequested())
        return;
    HIK_DISK_CONFIG disks{};
    if (NET_DVR_GetDVRConfig(m_userId, HIK_CONFIG_DISK, 0, &disks, sizeof disks, &returned))
        emit signalCheckDiskInfo(id, int(disks.diskCount), -1);

    if (isStopRequested())
        return;
    const HIK_WORK_STATE_COND condition{};
    uint32_t status = 0;
    // Recording is read only when the call succeeds and its status word is 0; otherwise no
    // recording signal goes out this cycle.
    if (NET_DVR_GetDeviceConfig(m_userId, HIK_CONFIG_WORK_STATE, 1, &condition, sizeof condition,
                                &status, m_workState.get(), sizeof(HIK_WORK_STATE)) &&
        status == 0) {
        bool recording = false;
        // Clamped to the record's channel array, so a recorder reporting more channels reads no
        // further; the loop stops at the first channel whose flag is 1.
        const int channels = std::min(m_deviceChannels, int(HIK_WORK_STATE_CHANNELS));
        for (int i = 0; i < channels && !recording; ++i)
            recording = m_workState->channels[i].recording == 1;
        emit signalRecordingState(id, recording);
    }

    if (isStopRequested())
        return;
    emit signalConnected(id, true);
}

void DeviceStatus_HIKVISION_Thread::logOutAndCleanUp()
{
    // The exception handler goes before the log-in it listens to; unsubscribe waits for a
    // handler under way, so none runs on a closed log-in or a deleted worker.
    if (m_subscription) {
        CHikCallbackRouter::instance().unsubscribe(m_subscription);
        m_subscription = 0;
    }
    if (m_userId >= 0) {
        NET_DVR_Logout_V30(m_userId);
        m_userId = -1;
    }
    // Only a successful Init is paired: the layer counts them across every site.
    if (m_initialised) {
        NET_DVR_Cleanup();
        m_initialised = false;
    }
}
