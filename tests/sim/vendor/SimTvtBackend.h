#pragma once

#include "platform/vendor/VendorBackend.h"
#include "sim/vendor/SimVendorStream.h"
#include "sim/vendor/SimVendorSupport.h"
#include "sim/vendor/SimulatedVendorRecorder.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The TVT backend over simulated recorders (family Tvt): log-ins, live and playback streams
// into the given windows, recorded-time and recorded-date searches from the script, alarms and
// exceptions from its event thread. Channels are 0-based.
class CSimTvtBackend : public ITvtBackend
{
public:
    CSimTvtBackend() = default;
    ~CSimTvtBackend() override;

    CSimCallLog& callLog() { return m_log; }
    // The first stream of an open live or playback handle, or null.
    std::shared_ptr<CSimVendorStream> stream(int32_t handle) const;
    int starts() const { return m_starts.load(); }
    int ends() const { return m_ends.load(); }
    void drainEvents() { m_events.drain(); }

    int Init() override;
    int Cleanup() override;
    int SetConnectTime(uint32_t waitMs, uint32_t tries) override;
    int SetReconnect(uint32_t intervalMs, int enable) override;
    int32_t Login(const char* address, uint16_t port, const char* user, const char* password,
                  TVT_DEVICE_INFO* info) override;
    int Logout(int32_t loginId) override;
    int SetSDKMessageCallBack(uint32_t message, void* window, TVT_EXCEPTION_CB callback,
                              void* user) override;
    int SetDVRMessageCallBack(TVT_MESSAGE_CB callback, void* user) override;
    int32_t SetupAlarmChan(int32_t loginId) override;
    int CloseAlarmChan(int32_t alarmHandle) override;
    int RegisterDrawFun(int32_t handle, TVT_DRAW_CB callback, void* user) override;
    int32_t LivePlay(int32_t loginId, const TVT_LIVE_REQUEST* request, TVT_LIVEDATA_CB callback,
                     void* user) override;
    int StopLivePlay(int32_t handle) override;
    int32_t PlayBackByTime(int32_t loginId, const uint32_t* channels, int32_t count,
                           const TVT_TIME* begin, const TVT_TIME* end,
                           const ZUX2_NATIVE_WINDOW* windows) override;
    int PlayBackControl(int32_t handle, uint32_t code, uint32_t in, uint32_t* out) override;
    int StopPlayBack(int32_t handle) override;
    int GetPlayBackOsdTime(int32_t handle, TVT_TIME* time) override;
    int32_t FindTime(int32_t loginId, int32_t channel, const TVT_TIME* begin,
                     const TVT_TIME* end) override;
    int32_t FindNextTime(int32_t findHandle, TVT_REC_INTERVAL* interval) override;
    int FindTimeClose(int32_t findHandle) override;
    int32_t FindRecDate(int32_t loginId) override;
    int32_t FindNextRecDate(int32_t findHandle, TVT_REC_DATE* date) override;
    int FindRecDateClose(int32_t findHandle) override;
    int32_t FindDVRLog(int32_t loginId, int32_t mode, const TVT_TIME* begin,
                       const TVT_TIME* end) override;
    int FindLogClose(int32_t findHandle) override;

private:
    using Recorder = std::shared_ptr<CSimulatedVendorRecorder>;
    struct Session
    {
        Recorder recorder;
        int listener = 0;
        int alarmHandles = 0;
    };
    struct Play
    {
        int32_t loginId = -1;
        bool playback = false;
        std::vector<std::shared_ptr<CSimVendorStream>> streams;
    };
    // A search delivers its records in order, then ends with 87 (some were delivered), 88
    // (none) or the failure injected for its next-call.
    struct Search
    {
        Recorder recorder;
        const char* nextCall = "";
        std::vector<TVT_REC_INTERVAL> intervals;
        std::vector<TVT_REC_DATE> dates;
        size_t next = 0;
    };

    Recorder loginRecorder(int32_t loginId, const char* call) const;
    void deliver(int32_t loginId, const CSimulatedVendorRecorder::Event& event);
    int32_t newId();
    int stopPlay(int32_t handle, bool playback);
    int32_t addSearch(Search search);
    int32_t nextRecord(int32_t findHandle, TVT_REC_INTERVAL* interval, TVT_REC_DATE* date);
    int closeSearch(int32_t findHandle);
    std::vector<std::shared_ptr<CSimVendorStream>> takeLoginState(int32_t loginId);

    CSimCallLog m_log;
    std::atomic<int> m_starts{0};
    std::atomic<int> m_ends{0};
    // Everything below up to m_events is guarded by m_mutex.
    mutable std::mutex m_mutex;
    int32_t m_nextId = 1;
    TVT_EXCEPTION_CB m_exception = nullptr;
    void* m_exceptionUser = nullptr;
    TVT_MESSAGE_CB m_message = nullptr;
    void* m_messageUser = nullptr;
    std::map<int32_t, Session> m_logins;
    std::map<int32_t, int32_t> m_alarms;   // alarm handle -> log-in
    std::map<int32_t, int32_t> m_logFinds; // log search -> log-in
    std::map<int32_t, Play> m_plays;
    std::map<int32_t, Search> m_searches;
    CSimEventThread m_events; // last: its thread ends first and may still use the above
};
