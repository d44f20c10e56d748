/* Pelvar: device access library for Zubra-family recorders. Plain C interface.
 *
 * Handles are opaque. Every export checks its handle first; failures are negative results with a
 * reason code kept in the handle (read it with pelvar_get_reason), success is 0. Callbacks run on
 * the library's own threads; any record passed to a callback is valid only during the call. */
#ifndef PELVAR_H
#define PELVAR_H

#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define PELVAR_API __attribute__((visibility("default")))
#else
#define PELVAR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Notify callback: user data, event code, value (a result, a count, or the address of a record
 * valid during the call). Runs on the module's worker thread; it must not delete its own handle. */
typedef int32_t (*pelvar_notify_cb)(void* user, int32_t code, int64_t value);

/* Date and time; a date alone leaves the time fields 0. */
typedef struct pelvar_time_t
{
    int32_t year;
    int32_t month; /* 1-12 */
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
} pelvar_time_t;

/* Notify codes shared by every module with a device session. */
#define CB_PELVAR_CONNECT 0x10001    /* login ended: 0 logged in, negative failed */
#define CB_PELVAR_DISCONNECT 0x10002 /* module thread ended: its result */

/* Rights bits of pelvar_get_authority. */
#define PELVAR_AUTH_SETUP 0x01
#define PELVAR_AUTH_SEARCH 0x02
#define PELVAR_AUTH_BACKUP 0x04
#define PELVAR_AUTH_PTZ 0x08
#define PELVAR_AUTH_NETWORK 0x10

/* Library start and end. pelvar_init returns 0, or 1 when already initialised. */
PELVAR_API int pelvar_init(void);
PELVAR_API int pelvar_exit(void);
/* Writes the version text, cut to fit, always terminated within len bytes. Returns 0. */
PELVAR_API int pelvar_get_version(char* buf, unsigned len);

/* Exports that take any module handle. */
PELVAR_API int pelvar_set_login(void* handle, const char* host, int port, const char* userId,
                                const char* password, int connectTimeout);
/* Stores the notify callback of any module handle, the discovery handle included. */
PELVAR_API int pelvar_set_cb(void* handle, pelvar_notify_cb fn, void* user);
PELVAR_API int pelvar_num_cam(void* handle);
PELVAR_API int pelvar_num_audio(void* handle);
PELVAR_API int pelvar_num_sensor(void* handle);
PELVAR_API int pelvar_num_alarm(void* handle);
PELVAR_API int pelvar_num_textin(void* handle);
PELVAR_API uint32_t pelvar_client_id(void* handle);
PELVAR_API int pelvar_cam_valid(void* handle, int channel);
/* Text getters copy at most len - 1 bytes and always terminate (len >= 1). */
PELVAR_API int pelvar_get_cam_name(void* handle, int channel, char* buf, int len);
PELVAR_API int pelvar_get_ptz_driver(void* handle, int channel, char* buf, int len);
PELVAR_API int pelvar_get_model(void* handle, char* buf, int len);
PELVAR_API int pelvar_get_dvr_name(void* handle, char* buf, int len);
PELVAR_API int pelvar_get_oem(void* handle, char* buf, int len);
/* Builds the text of the handle's last failure; returns the reason code. */
PELVAR_API int pelvar_get_reason(void* handle, char* buf, int len);
PELVAR_API int pelvar_connected(void* handle);
/* Key "dvr version": firmware a.b.c.d packed as a<<24 | b<<16 | c<<8 | d. */
PELVAR_API int pelvar_get_data(void* handle, const char* key, int* out);
/* Key "timesync": pace playback by the local clock (default 1). */
PELVAR_API int pelvar_set_data(void* handle, const char* key, const int* value);
PELVAR_API int pelvar_set_oem(void* handle, const char* oem);
PELVAR_API int pelvar_get_authority(void* handle);

/* Discovery: finds recorders on the local network by one UDP broadcast on port 8000 and reports
 * every answer through the notify callback, set with pelvar_set_cb like any module's. */
#define CB_PELVAR_PNP_START 0x70001 /* a search begins; value 0 */
#define CB_PELVAR_PNP_END 0x70002   /* a search ended; value 0, or -1 when it could not start */
#define CB_PELVAR_PNP_FOUND 0x70003 /* value: address of a pelvar_pnp_device_t */

/* One answering recorder; valid only during the notify call. Texts are NUL-terminated. */
typedef struct pelvar_pnp_device_t
{
    char ip[100];    /* dotted decimal */
    char model[100]; /* "IPC" when the answer names none */
    int numVideoIn;
    int port;
    char nickname[100];
} pelvar_pnp_device_t;

/* A discovery handle with its UDP socket and worker thread; null when either cannot be made.
 * A client id of 0 takes the current time in seconds. */
PELVAR_API void* pelvar_pnp_new(int clientId);
/* Queues one search on the handle's worker thread; 0 when queued, -1 otherwise. */
PELVAR_API int pelvar_pnp_start(void* handle);
/* Ends the running search after its current receive. */
PELVAR_API void pelvar_pnp_stop(void* handle);
/* Stops, waits for the worker thread and frees the handle. */
PELVAR_API void pelvar_pnp_delete(void* handle);
/* Settings of a discovery handle, for searches queued afterwards (tests point them at loopback).
 * The target defaults to 255.255.255.255 port 8000; the receive time-out, the quiet time that
 * ends a search, to 5 ms. Each returns 0, or -1 for a null handle or a bad value. */
PELVAR_API int pelvar_pnp_set_target(void* handle, const char* ip, int port);
PELVAR_API int pelvar_pnp_set_timeout(void* handle, int milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* PELVAR_H */
