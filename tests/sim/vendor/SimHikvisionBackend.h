#pragma once

#include "platform/vendor/VendorBackend.h"
#include "sim/vendor/SimVendorStream.h"
#include "sim/vendor/SimVendorSupport.h"
#include "sim/vendor/SimulatedVendorRecorder.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

class CSimDownload;

// The Hikvision backend over simulated recorders (CSimulatedVendorRecorder, family Hikvision):
// log-ins reach the recorder registered under the address and port, play handles stream its
// fixture into the given windows, queries answer from its script, alarms and exceptions come
// from its event thread. Failures leave a code for GetLastError on the calling thread.
class CSimHikvisionBackend : public IHikvisionBackend
{
public:
    CSimHikvisionBackend();
    ~CSimHikvisionBackend() override;

    CSimCallLog& callLog() { return m_log; }
    // The stream of an open live or playback handle, or null.
    std::shared_ptr<CSimVendorStream> stream(int32_t handle) const;
    int starts() const { return m_starts.load(); } // Init calls the layer made
    int ends() const { return m_ends.load(); }     // Cleanup calls the layer made
    // Waits until every alarm and exception raised so far was delivered.
    void drainEvents() { m_events.drain(); }

    int Init() override;
    int Cleanup() override;
    int SetConnectTime(uint32_t waitMs, uint32_t tries) override;
    int SetReconnect(uint32_t intervalMs, int enable) override;
    uint32_t GetLastError() override;
    const char* GetErrorMsg(int32_t* errorNo) override;
    int32_t Login_V30(const char* address, uint16_t port, const char* user, const char* password,
                      HIK_DEVICE_INFO* info) override;
    int Logout_V30(int32_t loginId) override;
    int Logout(int32_t loginId) override;
    int SetExceptionCallBack_V30(uint32_t message, void* window, HIK_EXCEPTION_CB callback,
                                 void* user) override;
    int SetDVRMessageCallBack_V30(HIK_MESSAGE_CB callback, void* user) override;
    int32_t SetupAlarmChan_V30(int32_t loginId) override;
    int CloseAlarmChan_V30(int32_t alarmHandle) override;
    int RigisterDrawFun(int32_t handle, HIK_DRAW_CB callback, void* user) override;
    int32_t RealPlay_V40(int32_t loginId, const HIK_PREVIEW_INFO* info, HIK_REALDATA_CB callback,
                         void* user) override;
    int StopRealPlay(int32_t handle) override;
    int32_t PlayBackByTime_V40(int32_t loginId, const HIK_PLAYBACK_COND* cond) override;
    int PlayBackControl(int32_t handle, uint32_t code, uint32_t in, uint32_t* out) override;
    int PlayBackControl_V40(int32_t handle, uint32_t code, const void* in, uint32_t inLength,
                            void* out, uint32_t* outLength) override;
    int StopPlayBack(int32_t handle) override;
    int GetPlayBackOsdTime(int32_t handle, HIK_TIME* time) override;
    int InquiryRecordTimeSpan(int32_t loginId, uint32_t channel, const HIK_SPAN_INQUIRY* inquiry,
                              HIK_SPAN_RESULT* result) override;
    int GetDeviceConfig(int32_t loginId, uint32_t command, uint32_t count, const void* cond,
                        uint32_t condSize, uint32_t* status, void* out, uint32_t outSize) override;
    int GetDVRConfig(int32_t loginId, uint32_t command, int32_t channel, void* out,
                     uint32_t outSize, uint32_t* returned) override;
    int32_t FindDVRLog_V30(int32_t loginId, int32_t mode, uint32_t majorType, uint32_t minorType,
                           const HIK_TIME* start, const HIK_TIME* stop, int onlySmart) override;
    int32_t FindNextLog_V30(int32_t findHandle, HIK_LOG_ROW* row) override;
    int FindLogClose_V30(int32_t findHandle) override;
    int32_t FindFile_V30(int32_t loginId, const HIK_FILE_COND* cond) override;
    int32_t FindNextFile_V30(int32_t findHandle, HIK_FOUND_FILE* file) override;
    int FindClose_V30(int32_t findHandle) override;
    int32_t GetFileByName(int32_t loginId, const char* remoteName, const char* localName) override;
    int GetDownloadPos(int32_t handle) override;
    int StopGetFile(int32_t handle) override;
    int PTZControl_Other(int32_t loginId, int32_t channel, uint32_t command,
                         uint32_t stop) override;
    int PTZPreset_Other(int32_t loginId, int32_t channel, uint32_t command,
                        uint32_t preset) override;
    int OpenSound(int32_t handle) override;
    int CloseSound() override;
    int ClientSetVideoEffect(int32_t handle, uint32_t brightness, uint32_t contrast,
                             uint32_t saturation, uint32_t hue) override;
    int SaveRealData(int32_t handle, const char* path) override;
    int StopSaveRealData(int32_t handle) override;
    int PlayBackSaveData(int32_t handle, const char* path) override;
    int StopPlayBackSave(int32_t handle) override;

private:
    using Recorder = std::shared_ptr<CSimulatedVendorRecorder>;
    struct Session
    {
        Recorder recorder;
        int listener = 0;
        int alarmHandles = 0; // open alarm channels: alarms are delivered while above 0
    };
    struct Play
    {
        int32_t loginId = -1;
        bool playback = false;
        bool saving = false;
        std::shared_ptr<CSimVendorStream> stream;
    };
    struct LogFind
    {
        Recorder recorder;
        size_t next = 0;
        int busyLeft = 0;
    };
    struct FileFind
    {
        std::vector<CSimulatedVendorRecorder::File> files;
        size_t next = 0;
        bool answeredBusy = false;
    };

    // Each returns false (with the thread's error set) when the call cannot go on.
    Recorder loginRecorder(int32_t loginId, const char* call);
    bool injected(const Recorder& recorder, const char* call);
    int fail(uint32_t code);
    void deliver(int32_t loginId, const CSimulatedVendorRecorder::Event& event);
    int32_t openStream(int32_t loginId, int channel, bool playback, ZUX2_NATIVE_WINDOW window,
                       const QDateTime& begin, const QDateTime& end, HIK_REALDATA_CB data,
                       void* dataUser);
    int stopStream(int32_t handle, bool playback);
    std::shared_ptr<CSimVendorStream> playStream(int32_t handle, bool playback);
    int control(int32_t handle, uint32_t code, const void* in, uint32_t inLength);
    // Removes what belongs to a log-in (all when loginId is -1); the caller stops it unlocked.
    void takeLoginState(int32_t loginId, std::vector<std::shared_ptr<CSimVendorStream>>* streams,
                        std::vector<std::shared_ptr<CSimDownload>>* downloads);

    CSimCallLog m_log;
    std::atomic<int> m_starts{0};
    std::atomic<int> m_ends{0};
    // Everything below up to m_events is guarded by m_mutex.
    mutable std::mutex m_mutex;
    int32_t m_nextId = 1;
    HIK_EXCEPTION_CB m_exception = nullptr;
    void* m_exceptionUser = nullptr;
    HIK_MESSAGE_CB m_message = nullptr;
    void* m_messageUser = nullptr;
    std::map<int32_t, Session> m_logins;
    std::map<int32_t, int32_t> m_alarms; // alarm handle -> log-in
    std::map<int32_t, Play> m_plays;
    std::map<int32_t, LogFind> m_logFinds;
    std::map<int32_t, FileFind> m_fileFinds;
    std::map<int32_t, std::pair<int32_t, std::shared_ptr<CSimDownload>>> m_downloads;
    CSimEventThread m_events; // last: its thread ends first and may still use the above
};
