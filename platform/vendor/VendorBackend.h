#pragma once

#include "platform/vendor/HikvisionSdk.h"
#include "platform/vendor/TvtSdk.h"

#include <memory>

// The seam under the vendor calls: one virtual per call, with the call's arguments. The layer
// (HikvisionSdk.cpp, TvtSdk.cpp) checks handles and buffers, counts Init/Cleanup and gates
// callbacks, then forwards to the backend installed here. The program ships with none; tests
// install simulated recorders, and a vendor library would be bound as one more backend.
//
// What a backend sees: Init once when the first user initialises, Cleanup once when the last
// one leaves; only handles it returned itself, still open; callbacks are the layer's own
// trampolines with a user value of the layer's (pass them back unchanged). A failing call
// leaves its code for GetLastError on the calling thread (Hikvision); the layer reads it right
// after the call. Callbacks may come from any thread of the backend, also during a call.
class IHikvisionBackend
{
public:
    virtual ~IHikvisionBackend() = default;

    virtual int Init() = 0;
    virtual int Cleanup() = 0;
    virtual int SetConnectTime(uint32_t waitMs, uint32_t tries) = 0;
    virtual int SetReconnect(uint32_t intervalMs, int enable) = 0;
    virtual uint32_t GetLastError() = 0;
    virtual const char* GetErrorMsg(int32_t* errorNo) = 0;
    virtual int32_t Login_V30(const char* address, uint16_t port, const char* user,
                              const char* password, HIK_DEVICE_INFO* info) = 0;
    virtual int Logout_V30(int32_t loginId) = 0;
    virtual int Logout(int32_t loginId) = 0;
    virtual int SetExceptionCallBack_V30(uint32_t message, void* window, HIK_EXCEPTION_CB callback,
                                         void* user) = 0;
    virtual int SetDVRMessageCallBack_V30(HIK_MESSAGE_CB callback, void* user) = 0;
    virtual int32_t SetupAlarmChan_V30(int32_t loginId) = 0;
    virtual int CloseAlarmChan_V30(int32_t alarmHandle) = 0;
    virtual int RigisterDrawFun(int32_t handle, HIK_DRAW_CB callback, void* user) = 0;
    virtual int32_t RealPlay_V40(int32_t loginId, const HIK_PREVIEW_INFO* info,
                                 HIK_REALDATA_CB callback, void* user) = 0;
    virtual int StopRealPlay(int32_t handle) = 0;
    virtual int32_t PlayBackByTime_V40(int32_t loginId, const HIK_PLAYBACK_COND* cond) = 0;
    virtual int PlayBackControl(int32_t handle, uint32_t code, uint32_t in, uint32_t* out) = 0;
    virtual int PlayBackControl_V40(int32_t handle, uint32_t code, const void* in,
                                    uint32_t inLength, void* out, uint32_t* outLength) = 0;
    virtual int StopPlayBack(int32_t handle) = 0;
    virtual int GetPlayBackOsdTime(int32_t handle, HIK_TIME* time) = 0;
    virtual int InquiryRecordTimeSpan(int32_t loginId, uint32_t channel,
                                      const HIK_SPAN_INQUIRY* inquiry, HIK_SPAN_RESULT* result) = 0;
    virtual int GetDeviceConfig(int32_t loginId, uint32_t command, uint32_t count, const void* cond,
                                uint32_t condSize, uint32_t* status, void* out,
                                uint32_t outSize) = 0;
    virtual int GetDVRConfig(int32_t loginId, uint32_t command, int32_t channel, void* out,
                             uint32_t outSize, uint32_t* returned) = 0;
    virtual int32_t FindDVRLog_V30(int32_t loginId, int32_t mode, uint32_t majorType,
                                   uint32_t minorType, const HIK_TIME* start, const HIK_TIME* stop,
                                   int onlySmart) = 0;
    virtual int32_t FindNextLog_V30(int32_t findHandle, HIK_LOG_ROW* row) = 0;
    virtual int FindLogClose_V30(int32_t findHandle) = 0;
    virtual int32_t FindFile_V30(int32_t loginId, const HIK_FILE_COND* cond) = 0;
    virtual int32_t FindNextFile_V30(int32_t findHandle, HIK_FOUND_FILE* file) = 0;
    virtual int FindClose_V30(int32_t findHandle) = 0;
    virtual int32_t GetFileByName(int32_t loginId, const char* remoteName,
                                  const char* localName) = 0;
    virtual int GetDownloadPos(int32_t handle) = 0;
    virtual int StopGetFile(int32_t handle) = 0;
    virtual int PTZControl_Other(int32_t loginId, int32_t channel, uint32_t command,
                                 uint32_t stop) = 0;
    virtual int PTZPreset_Other(int32_t loginId, int32_t channel, uint32_t command,
                                uint32_t preset) = 0;
    virtual int OpenSound(int32_t handle) = 0;
    virtual int CloseSound() = 0;
    virtual int ClientSetVideoEffect(int32_t handle, uint32_t brightness, uint32_t contrast,
                                     uint32_t saturation, uint32_t hue) = 0;
    virtual int SaveRealData(int32_t handle, const char* path) = 0;
    virtual int StopSaveRealData(int32_t handle) = 0;
    virtual int PlayBackSaveData(int32_t handle, const char* path) = 0;
    virtual int StopPlayBackSave(int32_t handle) = 0;
};

class ITvtBackend
{
public:
    virtual ~ITvtBackend() = default;

    virtual int Init() = 0;
    virtual int Cleanup() = 0;
    virtual int SetConnectTime(uint32_t waitMs, uint32_t tries) = 0;
    virtual int SetReconnect(uint32_t intervalMs, int enable) = 0;
    virtual int32_t Login(const char* address, uint16_t port, const char* user,
                          const char* password, TVT_DEVICE_INFO* info) = 0;
    virtual int Logout(int32_t loginId) = 0;
    virtual int SetSDKMessageCallBack(uint32_t message, void* window, TVT_EXCEPTION_CB callback,
                                      void* user) = 0;
    virtual int SetDVRMessageCallBack(TVT_MESSAGE_CB callback, void* user) = 0;
    virtual int32_t SetupAlarmChan(int32_t loginId) = 0;
    virtual int CloseAlarmChan(int32_t alarmHandle) = 0;
    virtual int RegisterDrawFun(int32_t handle, TVT_DRAW_CB callback, void* user) = 0;
    virtual int32_t LivePlay(int32_t loginId, const TVT_LIVE_REQUEST* request,
                             TVT_LIVEDATA_CB callback, void* user) = 0;
    virtual int StopLivePlay(int32_t handle) = 0;
    virtual int32_t PlayBackByTime(int32_t loginId, const uint32_t* channels, int32_t count,
                                   const TVT_TIME* begin, const TVT_TIME* end,
                                   const ZUX2_NATIVE_WINDOW* windows) = 0;
    virtual int PlayBackControl(int32_t handle, uint32_t code, uint32_t in, uint32_t* out) = 0;
    virtual int StopPlayBack(int32_t handle) = 0;
    virtual int GetPlayBackOsdTime(int32_t handle, TVT_TIME* time) = 0;
    virtual int32_t FindTime(int32_t loginId, int32_t channel, const TVT_TIME* begin,
                             const TVT_TIME* end) = 0;
    virtual int32_t FindNextTime(int32_t findHandle, TVT_REC_INTERVAL* interval) = 0;
    virtual int FindTimeClose(int32_t findHandle) = 0;
    virtual int32_t FindRecDate(int32_t loginId) = 0;
    virtual int32_t FindNextRecDate(int32_t findHandle, TVT_REC_DATE* date) = 0;
    virtual int FindRecDateClose(int32_t findHandle) = 0;
    virtual int32_t FindDVRLog(int32_t loginId, int32_t mode, const TVT_TIME* begin,
                               const TVT_TIME* end) = 0;
    virtual int FindLogClose(int32_t findHandle) = 0;
};

// Installs the backend of a family for every later first Init (null: none). A family already
// initialised keeps the backend it started with until its last Cleanup, so swapping is safe at
// any time; every call works on the backend of its own family's start.
void setHikvisionBackend(std::shared_ptr<IHikvisionBackend> backend);
void setTvtBackend(std::shared_ptr<ITvtBackend> backend);

// Whether a backend is installed, so a caller can word its own log line.
bool hikvisionSdkAvailable();
bool tvtSdkAvailable();
