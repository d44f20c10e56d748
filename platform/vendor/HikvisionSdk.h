/* The Hikvision recorder calls the program makes, as one C interface of our own. Names,
 * argument orders and results are those the sites, pollers and dialogs use; the work is done by
 * the backend installed through VendorBackend.h. Without a backend every log-in fails and
 * NET_DVR_GetErrorMsg says the Hikvision SDK is not available on this system.
 *
 * Records: where the program reads or writes a field, its offset is fixed and held by an
 * assertion below; the other fields are our own and used by name only. Results: BOOL-like
 * calls return non-zero on success; handle-returning calls return -1 on failure. After a
 * failure NET_DVR_GetLastError gives the calling thread's error code. */
#ifndef ZUX2_PLATFORM_VENDOR_HIKVISION_SDK_H
#define ZUX2_PLATFORM_VENDOR_HIKVISION_SDK_H

#include "platform/vendor/VendorTypes.h"

ZUX2_VENDOR_EXTERN_C_BEGIN

/* Error codes of the layer itself; a backend may report others (see its error text). */
enum {
    HIK_ERR_NONE = 0,
    HIK_ERR_NOT_AVAILABLE = 0x5A000001,   /* no Hikvision backend on this system */
    HIK_ERR_NOT_INITIALISED = 0x5A000002, /* call before NET_DVR_Init or after the last Cleanup */
    HIK_ERR_BAD_HANDLE = 0x5A000003,      /* unknown or closed log-in id or handle */
    HIK_ERR_BAD_ARGUMENT = 0x5A000004,    /* null pointer, or a buffer shorter than its record */
    HIK_ERR_PASSWORD = 0x5A000005,        /* the recorder refused the user name or password */
    HIK_ERR_CONNECT = 0x5A000006,         /* no recorder answered at that address and port */
    HIK_ERR_REFUSED = 0x5A000007          /* the recorder refused the request */
};

/* Results of the find-next calls (logs and files). */
enum {
    HIK_FIND_FOUND = 1000,   /* one row or file delivered */
    HIK_FIND_BUSY = 1002,    /* still searching: ask again */
    HIK_FIND_NO_MORE = 1003, /* the search is over */
    HIK_FIND_FAILED = -1
};

/* Exception types and the alarm message command. */
enum {
    HIK_EXCEPTION_PREVIEW = 0x8003,     /* a live stream broke */
    HIK_EXCEPTION_RECONNECTED = 0x8005, /* a live stream came back */
    HIK_COMMAND_ALARM = 0x4000          /* message callback: info is a HIK_ALARM_INFO */
};

/* Configuration commands and playback control codes the program uses. */
enum {
    HIK_CONFIG_TIME = 118,       /* GetDVRConfig, channel -1: HIK_TIME */
    HIK_CONFIG_NETWORK = 1000,   /* GetDVRConfig, channel 0: HIK_NET_CONFIG */
    HIK_CONFIG_DEVICE = 1100,    /* GetDVRConfig, channel 0: HIK_DEVICE_CONFIG */
    HIK_CONFIG_DISK = 6122,      /* GetDVRConfig, channel 0: HIK_DISK_CONFIG */
    HIK_CONFIG_MONTH = 6164,     /* GetDeviceConfig: HIK_MONTH_COND in, HIK_MONTH_RESULT out */
    HIK_CONFIG_PICTURE = 6179,   /* GetDVRConfig, channel 1..n: HIK_PICTURE_CONFIG */
    HIK_CONFIG_WORK_STATE = 6189 /* GetDeviceConfig: HIK_WORK_STATE_COND in, HIK_WORK_STATE out */
};
enum {
    HIK_PLAY_START = 1,
    HIK_PLAY_PAUSE = 3,
    HIK_PLAY_RESUME = 4,
    HIK_PLAY_FAST = 5,
    HIK_PLAY_NORMAL = 7,
    HIK_PLAY_SOUND_ON = 9,
    HIK_PLAY_SOUND_OFF = 10,
    HIK_PLAY_SET_TIME = 26, /* PlayBackControl_V40, in: HIK_TIME */
    HIK_PLAY_FORWARD = 29,
    HIK_PLAY_BACKWARD = 30
};

/* A date and time as six 32-bit values. */
typedef struct HIK_TIME
{
    int32_t year;
    int32_t month; /* 1..12 */
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
} HIK_TIME;

/* Filled by NET_DVR_Login_V30. */
typedef struct HIK_DEVICE_INFO
{
    uint8_t serialNumber[48];
    uint8_t alarmInputs;
    uint8_t alarmOutputs;
    uint8_t disks;
    uint8_t deviceType;
    uint8_t analogChannels; /* byte 52: the recorder's analog channel count */
    uint8_t firstChannel;
    uint8_t audioChannels;
    uint8_t ipChannels;
    uint8_t reserved[24];
} HIK_DEVICE_INFO;

/* NET_DVR_RealPlay_V40 request. */
typedef struct HIK_PREVIEW_INFO
{
    int32_t channel;    /* 1-based */
    int32_t streamType; /* 0 main stream, 1 sub stream */
    uint32_t linkMode;
    uint8_t window[8]; /* ZUX2_NATIVE_WINDOW, zux2_put_window */
    uint8_t reserved1[40];
    int32_t blocked; /* 1: the call returns once the stream runs */
    uint8_t reserved2[216];
} HIK_PREVIEW_INFO;

/* NET_DVR_PlayBackByTime_V40 request. */
typedef struct HIK_PLAYBACK_COND
{
    uint8_t reserved1[40];
    int32_t channel; /* 1-based */
    uint8_t reserved2[32];
    HIK_TIME begin;
    HIK_TIME end;
    uint8_t window[8];
    uint8_t reserved3[28];
} HIK_PLAYBACK_COND;

/* NET_DVR_InquiryRecordTimeSpan inquiry and answer. */
typedef struct HIK_SPAN_INQUIRY
{
    uint32_t size; /* 68 */
    uint8_t searchType;
    uint8_t reserved[63];
} HIK_SPAN_INQUIRY;

typedef struct HIK_SPAN_RESULT
{
    uint32_t size;
    HIK_TIME begin; /* first recorded moment */
    HIK_TIME end;   /* last recorded moment */
    uint8_t reserved[36];
} HIK_SPAN_RESULT;

/* Monthly recording distribution (HIK_CONFIG_MONTH). */
typedef struct HIK_MONTH_COND
{
    uint32_t size; /* 112 */
    uint8_t reserved1[36];
    int32_t channel; /* 1-based */
    uint8_t reserved2[32];
    uint16_t year;
    uint8_t month; /* 1..12 */
    uint8_t reserved3[33];
} HIK_MONTH_COND;

typedef struct HIK_MONTH_RESULT
{
    uint32_t size;
    uint8_t recorded[32]; /* index day - 1: non-zero when the day has recordings */
    uint8_t event[32];    /* index day - 1: non-zero when the day has event recordings */
} HIK_MONTH_RESULT;

/* The alarm information of HIK_COMMAND_ALARM. */
typedef struct HIK_ALARM_INFO
{
    int32_t alarmType; /* 0 sensor, 1 disk full, 2 video loss, 3 motion, 5 disk error, ... */
    int32_t alarmInput;
    uint8_t alarmOutputs[64];
    uint8_t disks[32];
    uint8_t relatedChannels[64]; /* 1 = set */
    uint8_t channels[64];        /* 1 = set */
    uint8_t reserved[36];
} HIK_ALARM_INFO;

/* Who sent a message: the log-in it belongs to. */
typedef struct HIK_ALARMER
{
    int32_t loginId;
    uint16_t port;
    uint8_t reserved[2];
    char address[128];
    char deviceName[64];
    char serialNumber[48];
} HIK_ALARMER;

/* One row of NET_DVR_FindNextLog_V30. */
typedef struct HIK_LOG_ROW
{
    HIK_TIME time;
    int32_t majorType;
    int32_t minorType;
    char panelUser[16];
    char netUser[16];
    char remoteHost[16];
    int32_t parameterType;
    char info[128];
    int32_t channel; /* 1-based */
    int32_t disk;
    int32_t alarmInput;
    int32_t alarmOutput;
    uint8_t reserved[28];
} HIK_LOG_ROW;

/* NET_DVR_FindFile_V30 condition and NET_DVR_FindNextFile_V30 answer. */
typedef struct HIK_FILE_COND
{
    int32_t channel;    /* 1-based */
    uint32_t fileType;  /* 0xFF every type */
    uint32_t lockState; /* 0xFF every state */
    int32_t useCardNumber;
    char cardNumber[32];
    HIK_TIME start;
    HIK_TIME stop;
} HIK_FILE_COND;

typedef struct HIK_FOUND_FILE
{
    char fileName[100];
    HIK_TIME start;
    HIK_TIME stop;
    uint32_t fileSize;
    uint32_t locked;
} HIK_FOUND_FILE;

/* HIK_CONFIG_NETWORK. */
typedef struct HIK_ETHERNET
{
    char address[16];
    char mask[16];
    uint8_t mac[6];
    uint16_t port;
    uint8_t reserved[8];
} HIK_ETHERNET;

typedef struct HIK_NET_CONFIG
{
    uint32_t size;
    HIK_ETHERNET ethernet[2]; /* ethernet[0].mac: the first interface's MAC address */
    uint8_t reserved[1856];
} HIK_NET_CONFIG;

/* HIK_CONFIG_DEVICE. */
typedef struct HIK_DEVICE_CONFIG
{
    uint32_t size;
    char deviceName[32];
    char serialNumber[48];
    uint32_t softwareVersion; /* major << 24 | minor << 16 | revision << 8 | build */
    uint32_t softwareBuild;
    uint8_t channels;
    uint8_t alarmOutputs;
    uint8_t reserved1[2];
    char deviceTypeName[64];
    uint8_t reserved2[20];
} HIK_DEVICE_CONFIG;

/* HIK_CONFIG_PICTURE, per channel. */
typedef struct HIK_PICTURE_CONFIG
{
    uint32_t size;
    char channelName[32]; /* not necessarily terminated */
    uint8_t reserved[77104];
} HIK_PICTURE_CONFIG;

/* HIK_CONFIG_DISK. */
typedef struct HIK_DISK_CONFIG
{
    uint32_t size;
    uint32_t diskCount;
    uint8_t reserved[4752];
} HIK_DISK_CONFIG;

/* HIK_CONFIG_WORK_STATE condition (all zero) and answer. */
typedef struct HIK_WORK_STATE_COND
{
    uint8_t reserved[2252];
} HIK_WORK_STATE_COND;

typedef struct HIK_CHANNEL_STATE
{
    uint8_t recording; /* 1 while the channel records */
    uint8_t reserved[891];
} HIK_CHANNEL_STATE;

#define HIK_WORK_STATE_CHANNELS 512
typedef struct HIK_WORK_STATE
{
    uint8_t head[404];
    HIK_CHANNEL_STATE channels[HIK_WORK_STATE_CHANNELS];
    uint8_t tail[33156];
} HIK_WORK_STATE;

ZUX2_VENDOR_ASSERT(sizeof(HIK_TIME) == 24, "six-value time");
ZUX2_VENDOR_ASSERT(sizeof(HIK_DEVICE_INFO) == 80, "device record");
ZUX2_VENDOR_ASSERT(offsetof(HIK_DEVICE_INFO, analogChannels) == 52, "channel count byte");
ZUX2_VENDOR_ASSERT(sizeof(HIK_PREVIEW_INFO) == 280, "preview request");
ZUX2_VENDOR_ASSERT(offsetof(HIK_PREVIEW_INFO, channel) == 0, "preview channel");
ZUX2_VENDOR_ASSERT(offsetof(HIK_PREVIEW_INFO, streamType) == 4, "preview stream");
ZUX2_VENDOR_ASSERT(offsetof(HIK_PREVIEW_INFO, window) == 12, "preview window");
ZUX2_VENDOR_ASSERT(offsetof(HIK_PREVIEW_INFO, blocked) == 60, "preview flag");
ZUX2_VENDOR_ASSERT(sizeof(HIK_PLAYBACK_COND) == 160, "playback request");
ZUX2_VENDOR_ASSERT(offsetof(HIK_PLAYBACK_COND, channel) == 40, "playback channel");
ZUX2_VENDOR_ASSERT(offsetof(HIK_PLAYBACK_COND, begin) == 76, "playback begin");
ZUX2_VENDOR_ASSERT(offsetof(HIK_PLAYBACK_COND, end) == 100, "playback end");
ZUX2_VENDOR_ASSERT(offsetof(HIK_PLAYBACK_COND, window) == 124, "playback window");
ZUX2_VENDOR_ASSERT(sizeof(HIK_SPAN_INQUIRY) == 68, "span inquiry");
ZUX2_VENDOR_ASSERT(offsetof(HIK_SPAN_INQUIRY, searchType) == 4, "span inquiry byte");
ZUX2_VENDOR_ASSERT(sizeof(HIK_SPAN_RESULT) == 88, "span answer");
ZUX2_VENDOR_ASSERT(offsetof(HIK_SPAN_RESULT, begin) == 4, "span begin");
ZUX2_VENDOR_ASSERT(offsetof(HIK_SPAN_RESULT, end) == 28, "span end");
ZUX2_VENDOR_ASSERT(sizeof(HIK_MONTH_COND) == 112, "month request");
ZUX2_VENDOR_ASSERT(offsetof(HIK_MONTH_COND, channel) == 40, "month channel");
ZUX2_VENDOR_ASSERT(offsetof(HIK_MONTH_COND, year) == 76, "month year");
ZUX2_VENDOR_ASSERT(offsetof(HIK_MONTH_COND, month) == 78, "month month");
ZUX2_VENDOR_ASSERT(sizeof(HIK_MONTH_RESULT) == 68, "month answer");
ZUX2_VENDOR_ASSERT(offsetof(HIK_MONTH_RESULT, recorded) == 4, "month recorded flags");
ZUX2_VENDOR_ASSERT(offsetof(HIK_MONTH_RESULT, event) == 36, "month event flags");
ZUX2_VENDOR_ASSERT(sizeof(HIK_ALARM_INFO) == 268, "alarm record");
ZUX2_VENDOR_ASSERT(offsetof(HIK_ALARM_INFO, relatedChannels) == 104, "alarm related channels");
ZUX2_VENDOR_ASSERT(offsetof(HIK_ALARM_INFO, channels) == 168, "alarm channels");
ZUX2_VENDOR_ASSERT(offsetof(HIK_LOG_ROW, time) == 0, "log time");
ZUX2_VENDOR_ASSERT(offsetof(HIK_LOG_ROW, minorType) == 28, "log minor type");
ZUX2_VENDOR_ASSERT(offsetof(HIK_LOG_ROW, channel) == 212, "log channel");
ZUX2_VENDOR_ASSERT(offsetof(HIK_FOUND_FILE, fileName) == 0, "found file name first");
ZUX2_VENDOR_ASSERT(sizeof(HIK_NET_CONFIG) == 1956, "network configuration");
ZUX2_VENDOR_ASSERT(sizeof(HIK_DEVICE_CONFIG) == 180, "device configuration");
ZUX2_VENDOR_ASSERT(sizeof(HIK_PICTURE_CONFIG) == 77140, "picture configuration");
ZUX2_VENDOR_ASSERT(offsetof(HIK_PICTURE_CONFIG, channelName) == 4, "channel name");
ZUX2_VENDOR_ASSERT(sizeof(HIK_DISK_CONFIG) == 4760, "disk configuration");
ZUX2_VENDOR_ASSERT(offsetof(HIK_DISK_CONFIG, diskCount) == 4, "disk count");
ZUX2_VENDOR_ASSERT(sizeof(HIK_WORK_STATE_COND) == 2252, "work state condition");
ZUX2_VENDOR_ASSERT(sizeof(HIK_CHANNEL_STATE) == 892, "channel state");
ZUX2_VENDOR_ASSERT(sizeof(HIK_WORK_STATE) == 490264, "work state");
ZUX2_VENDOR_ASSERT(offsetof(HIK_WORK_STATE, channels) == 404, "first channel state");

/* Callbacks. The user value is the one given when the callback was registered. */
typedef void (*HIK_EXCEPTION_CB)(uint32_t type, int32_t loginId, int32_t handle, void* user);
typedef int (*HIK_MESSAGE_CB)(int32_t command, HIK_ALARMER* alarmer, char* info, uint32_t length,
                              void* user);
/* context: the drawing surface of the picture just drawn (a QPainter* in this program). */
typedef void (*HIK_DRAW_CB)(int32_t handle, void* context, void* user);
typedef void (*HIK_REALDATA_CB)(int32_t handle, uint32_t dataType, uint8_t* data, uint32_t size,
                                void* user);

/* Set-up. Init and Cleanup are counted: every user pairs its own Init with one Cleanup. */
int NET_DVR_Init(void);
int NET_DVR_Cleanup(void);
int NET_DVR_SetConnectTime(uint32_t waitMs, uint32_t tries);
int NET_DVR_SetReconnect(uint32_t intervalMs, int enable);
uint32_t NET_DVR_GetLastError(void);
/* Text of the calling thread's last error, terminated; errorNo (may be null) gets its code. */
const char* NET_DVR_GetErrorMsg(int32_t* errorNo);

/* Log-in; the result is the log-in id, -1 on failure. */
int32_t NET_DVR_Login_V30(const char* address, uint16_t port, const char* user,
                          const char* password, HIK_DEVICE_INFO* info);
int NET_DVR_Logout_V30(int32_t loginId);
int NET_DVR_Logout(int32_t loginId);

/* Process-wide callbacks (CHikCallbackRouter is their one user). */
int NET_DVR_SetExceptionCallBack_V30(uint32_t message, void* window, HIK_EXCEPTION_CB callback,
                                     void* user);
int NET_DVR_SetDVRMessageCallBack_V30(HIK_MESSAGE_CB callback, void* user);
int32_t NET_DVR_SetupAlarmChan_V30(int32_t loginId);
int NET_DVR_CloseAlarmChan_V30(int32_t alarmHandle);

/* Live view and playback, drawn into the request's window. */
int NET_DVR_RigisterDrawFun(int32_t handle, HIK_DRAW_CB callback, void* user);
int32_t NET_DVR_RealPlay_V40(int32_t loginId, const HIK_PREVIEW_INFO* info,
                             HIK_REALDATA_CB callback, void* user);
int NET_DVR_StopRealPlay(int32_t handle);
int32_t NET_DVR_PlayBackByTime_V40(int32_t loginId, const HIK_PLAYBACK_COND* cond);
/* On a playback handle, or on a download handle with HIK_PLAY_START. */
int NET_DVR_PlayBackControl(int32_t handle, uint32_t code, uint32_t in, uint32_t* out);
int NET_DVR_PlayBackControl_V40(int32_t handle, uint32_t code, const void* in, uint32_t inLength,
                                void* out, uint32_t* outLength);
int NET_DVR_StopPlayBack(int32_t handle);
int NET_DVR_GetPlayBackOsdTime(int32_t handle, HIK_TIME* time);

/* Queries. channel is 1-based. */
int NET_DVR_InquiryRecordTimeSpan(int32_t loginId, uint32_t channel,
                                  const HIK_SPAN_INQUIRY* inquiry, HIK_SPAN_RESULT* result);
int NET_DVR_GetDeviceConfig(int32_t loginId, uint32_t command, uint32_t count, const void* cond,
                            uint32_t condSize, uint32_t* status, void* out, uint32_t outSize);
int NET_DVR_GetDVRConfig(int32_t loginId, uint32_t command, int32_t channel, void* out,
                         uint32_t outSize, uint32_t* returned);

/* Device log search: mode 2 by time; 0 = every major and minor type. */
int32_t NET_DVR_FindDVRLog_V30(int32_t loginId, int32_t mode, uint32_t majorType,
                               uint32_t minorType, const HIK_TIME* start, const HIK_TIME* stop,
                               int onlySmart);
int32_t NET_DVR_FindNextLog_V30(int32_t findHandle, HIK_LOG_ROW* row);
int NET_DVR_FindLogClose_V30(int32_t findHandle);

/* Recorded files and their download into a local file. */
int32_t NET_DVR_FindFile_V30(int32_t loginId, const HIK_FILE_COND* cond);
int32_t NET_DVR_FindNextFile_V30(int32_t findHandle, HIK_FOUND_FILE* file);
int NET_DVR_FindClose_V30(int32_t findHandle);
int32_t NET_DVR_GetFileByName(int32_t loginId, const char* remoteName, const char* localName);
int NET_DVR_GetDownloadPos(int32_t handle); /* percent, -1 on failure */
int NET_DVR_StopGetFile(int32_t handle);

/* PTZ, sound, picture settings and saving a stream. */
int NET_DVR_PTZControl_Other(int32_t loginId, int32_t channel, uint32_t command, uint32_t stop);
int NET_DVR_PTZPreset_Other(int32_t loginId, int32_t channel, uint32_t command, uint32_t preset);
int NET_DVR_OpenSound(int32_t handle);
int NET_DVR_CloseSound(void);
int NET_DVR_ClientSetVideoEffect(int32_t handle, uint32_t brightness, uint32_t contrast,
                                 uint32_t saturation, uint32_t hue);
int NET_DVR_SaveRealData(int32_t handle, const char* path);
int NET_DVR_StopSaveRealData(int32_t handle);
int NET_DVR_PlayBackSaveData(int32_t handle, const char* path);
int NET_DVR_StopPlayBackSave(int32_t handle);

ZUX2_VENDOR_EXTERN_C_END

#endif
