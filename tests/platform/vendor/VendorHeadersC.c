/* The vendor headers are C headers: this unit compiles them as C and names every call. */
#include "platform/vendor/HikvisionSdk.h"
#include "platform/vendor/SundoAudio.h"
#include "platform/vendor/TvtSdk.h"

const void* const zux2VendorCallsSeenFromC[] = {
    (const void*)&NET_DVR_Init,
    (const void*)&NET_DVR_Login_V30,
    (const void*)&NET_DVR_RigisterDrawFun,
    (const void*)&NET_DVR_GetDeviceConfig,
    (const void*)&NET_SDK_Login,
    (const void*)&NET_SDK_PlayBackByTime,
    (const void*)&sundo_audio_new,
    (const void*)&sundo_audio_delete,
};
