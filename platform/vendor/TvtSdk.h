/* The TVT recorder calls the program makes, as one C interface of our own. Names, argument
 * orders and results are those the TVT site uses; the work is done by the backend installed
 * through VendorBackend.h. Without a backend NET_SDK_Login fails and every other call but
 * the set-up ones fails.
 *
 * Channel numbers are 0-based in every call of this family. Results: int-as-BOOL calls return
 * non-zero on success; handle-returning calls return -1 (searches 0 or less) on failure. */
#ifndef ZUX2_PLATFORM_VENDOR_TVT_SDK_H
#define ZUX2_PLATFORM_VENDOR_TVT_SDK_H

#include "platform/vendor/VendorTypes.h"

ZUX2_VENDOR_EXTERN_C_BEGIN

/* Results of the find-next calls: any other value delivered one record, except the failure. */
enum {
    TVT_FIND_FOUND = 0,
    TVT_FIND_NO_MORE = 87, /* every record was delivered */
    TVT_FIND_NOTHING = 88, /* the search found nothing */
    TVT_FIND_FAILED = -1
};

/* Playback control codes. */
enum { TVT_PLAY_START = 6, TVT_PLAY_STOP = 8 };

/* A date and time; the month counts from 0 and the year from 1900. */
typedef struct TVT_TIME
{
    uint8_t second;
    uint8_t minute;
    uint8_t hour;
    uint8_t weekday;
    uint8_t day;   /* 1..31 */
    uint8_t month; /* 0..11 */
    uint16_t year; /* year - 1900 */
    uint8_t reserved[8];
} TVT_TIME;

/* Filled by NET_SDK_Login: the channel count is localVideoInputs + networkVideoInputs. */
typedef struct TVT_DEVICE_INFO
{
    uint8_t localVideoInputs;
    uint8_t audioInputs;
    uint8_t sensorInputs;
    uint8_t relayOutputs;
    uint8_t reserved1[6];
    uint8_t networkVideoInputs;
    uint8_t reserved2;
    uint16_t port;
    uint8_t reserved3[2];
    char deviceName[64];
    char serialNumber[64];
    uint32_t softwareVersion;
    uint8_t reserved4[148];
} TVT_DEVICE_INFO;

/* One recorded interval of NET_SDK_FindNextTime. */
typedef struct TVT_REC_INTERVAL
{
    uint32_t channel;
    TVT_TIME begin;
    TVT_TIME end;
} TVT_REC_INTERVAL;

/* One recorded date of NET_SDK_FindNextRecDate. */
typedef struct TVT_REC_DATE
{
    uint8_t day;   /* 1..31 */
    uint8_t month; /* 1..12 */
    uint16_t year; /* full year */
} TVT_REC_DATE;

/* NET_SDK_LivePlay request. */
typedef struct TVT_LIVE_REQUEST
{
    uint32_t channel;    /* 0-based */
    uint32_t streamType; /* 0 main stream, 1 sub stream */
    uint8_t window[8];   /* ZUX2_NATIVE_WINDOW, zux2_put_window */
} TVT_LIVE_REQUEST;

ZUX2_VENDOR_ASSERT(sizeof(TVT_TIME) == 16, "time record");
ZUX2_VENDOR_ASSERT(offsetof(TVT_TIME, day) == 4, "time day");
ZUX2_VENDOR_ASSERT(offsetof(TVT_TIME, month) == 5, "time month");
ZUX2_VENDOR_ASSERT(offsetof(TVT_TIME, year) == 6, "time year");
ZUX2_VENDOR_ASSERT(sizeof(TVT_DEVICE_INFO) == 296, "device record");
ZUX2_VENDOR_ASSERT(offsetof(TVT_DEVICE_INFO, localVideoInputs) == 0, "local inputs");
ZUX2_VENDOR_ASSERT(offsetof(TVT_DEVICE_INFO, networkVideoInputs) == 10, "network inputs");
ZUX2_VENDOR_ASSERT(sizeof(TVT_REC_INTERVAL) == 36, "recorded interval");
ZUX2_VENDOR_ASSERT(offsetof(TVT_REC_INTERVAL, begin) == 4, "interval begin");
ZUX2_VENDOR_ASSERT(offsetof(TVT_REC_INTERVAL, end) == 20, "interval end");
ZUX2_VENDOR_ASSERT(sizeof(TVT_REC_DATE) == 4, "recorded date");
ZUX2_VENDOR_ASSERT(offsetof(TVT_REC_DATE, year) == 2, "recorded date year");
ZUX2_VENDOR_ASSERT(sizeof(TVT_LIVE_REQUEST) == 16, "live request");
ZUX2_VENDOR_ASSERT(offsetof(TVT_LIVE_REQUEST, window) == 8, "live window");

typedef void (*TVT_EXCEPTION_CB)(uint32_t message, int32_t loginId, int32_t handle, void* user);
typedef int (*TVT_MESSAGE_CB)(int32_t command, int32_t loginId, char* data, uint32_t length,
                              void* user);
typedef void (*TVT_DRAW_CB)(int32_t handle, void* context, void* user);
typedef void (*TVT_LIVEDATA_CB)(int32_t handle, uint32_t dataType, uint8_t* data, uint32_t size,
                                void* user);

/* Set-up; Init and Cleanup are counted like the Hikvision ones. */
int NET_SDK_Init(void);
int NET_SDK_Cleanup(void);
int NET_SDK_SetConnectTime(uint32_t waitMs, uint32_t tries);
int NET_SDK_SetReconnect(uint32_t intervalMs, int enable);

int32_t NET_SDK_Login(const char* address, uint16_t port, const char* user, const char* password,
                      TVT_DEVICE_INFO* info);
int NET_SDK_Logout(int32_t loginId);

int NET_SDK_SetSDKMessageCallBack(uint32_t message, void* window, TVT_EXCEPTION_CB callback,
                                  void* user);
int NET_SDK_SetDVRMessageCallBack(TVT_MESSAGE_CB callback, void* user);
int32_t NET_SDK_SetupAlarmChan(int32_t loginId);
int NET_SDK_CloseAlarmChan(int32_t alarmHandle);

int NET_SDK_RegisterDrawFun(int32_t handle, TVT_DRAW_CB callback, void* user);
int32_t NET_SDK_LivePlay(int32_t loginId, const TVT_LIVE_REQUEST* request, TVT_LIVEDATA_CB callback,
                         void* user);
int NET_SDK_StopLivePlay(int32_t handle);
/* channels and windows: count entries each. */
int32_t NET_SDK_PlayBackByTime(int32_t loginId, const uint32_t* channels, int32_t count,
                               const TVT_TIME* begin, const TVT_TIME* end,
                               const ZUX2_NATIVE_WINDOW* windows);
int NET_SDK_PlayBackControl(int32_t handle, uint32_t code, uint32_t in, uint32_t* out);
int NET_SDK_StopPlayBack(int32_t handle);
int NET_SDK_GetPlayBackOsdTime(int32_t handle, TVT_TIME* time);

int32_t NET_SDK_FindTime(int32_t loginId, int32_t channel, const TVT_TIME* begin,
                         const TVT_TIME* end);
int32_t NET_SDK_FindNextTime(int32_t findHandle, TVT_REC_INTERVAL* interval);
int NET_SDK_FindTimeClose(int32_t findHandle);
int32_t NET_SDK_FindRecDate(int32_t loginId);
int32_t NET_SDK_FindNextRecDate(int32_t findHandle, TVT_REC_DATE* date);
int NET_SDK_FindRecDateClose(int32_t findHandle);
int32_t NET_SDK_FindDVRLog(int32_t loginId, int32_t mode, const TVT_TIME* begin,
                           const TVT_TIME* end);
int NET_SDK_FindLogClose(int32_t findHandle);

ZUX2_VENDOR_EXTERN_C_END

#endif
