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
 * every answer through the notify callback, set with pelvar_set_cb like any module's. Any host on
 * the network can answer: a found record is a claim, not a proof. */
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
/* Starts one search on the handle's worker thread; 0, or -1 while a search runs. */
PELVAR_API int pelvar_pnp_start(void* handle);
/* Ends the running search at once. */
PELVAR_API void pelvar_pnp_stop(void* handle);
/* Stops, waits for the worker thread and frees the handle. */
PELVAR_API void pelvar_pnp_delete(void* handle);
/* Settings of a discovery handle, for searches queued afterwards (tests point them at loopback).
 * The target defaults to 255.255.255.255 port 8000; the receive time-out, the quiet time that
 * ends a search, to 5 seconds. Each returns 0, or -1 for a null handle or a bad value. */
PELVAR_API int pelvar_pnp_set_target(void* handle, const char* ip, int port);
PELVAR_API int pelvar_pnp_set_timeout(void* handle, int milliseconds);

/* ---- Live module ---------------------------------------------------------------------------
 * A live handle streams a recorder's cameras and audio and acts on the recorder while it streams.
 * Create it with pelvar_live_new, give it the login (pelvar_set_login), the notify callback
 * (pelvar_set_cb), the av and event callbacks below and its channels, then start, stop and delete
 * it. Callbacks and settings are set before pelvar_live_start. */

/* An encoded video frame. The data belongs to the library and is valid during the call only. */
typedef struct pelvar_frame_t
{
    int32_t codec;       /* 1 when the channel's stream kind is 2, else 0 */
    int32_t length;      /* bytes of data */
    const uint8_t* data; /* the encoded frame, followed by at least 16 zero bytes */
    int32_t width;       /* 0 when the device did not say */
    int32_t height;
    int32_t key;  /* 1 for a key frame */
    int32_t show; /* 1: a frame to be shown; 0: it only feeds the decoder (playback) */
} pelvar_frame_t;

/* A decoded 8-bit 4:2:0 picture; the planes belong to the library. */
typedef struct pelvar_picture_t
{
    int32_t valid; /* 1 */
    int32_t width;
    int32_t height;
    int32_t stride[3]; /* Y, U, V */
    uint8_t* plane[3]; /* Y, U, V */
} pelvar_picture_t;

/* Decoded audio: signed 16-bit host-order samples, one channel. */
typedef struct pelvar_audio_t
{
    int32_t channels; /* 1 */
    int32_t rate;
    int32_t length; /* bytes */
    int16_t* samples;
} pelvar_audio_t;

/* One channel's colour settings, values 0 to 6. */
typedef struct pelvar_color_t
{
    int32_t value[7];
} pelvar_color_t;

/* Storage information (CB_PELVAR_SD_INFO). The arrays hold count entries. */
typedef struct pelvar_sd_info_t
{
    int32_t count;
    uint32_t value_a;
    uint32_t value_b;
    int32_t value_c; /* 55 when the device does not send it */
    double capacity; /* bytes */
    double value_d;
    int32_t* state; /* per device; 2 counts as a working device */
    double* size1;  /* bytes */
    double* size2;  /* bytes */
    int32_t* item3;
    int32_t* item4;
    int32_t* item5;
} pelvar_sd_info_t;

/* Health information (CB_PELVAR_HEALTH). The item arrays hold count entries; the eight channel
 * flag arrays hold 32 entries of 0 or 1: video loss, state 6, state 7, motion, sensor, alarm
 * output, state 22, state 5. */
typedef struct pelvar_health_t
{
    int32_t flags;
    int32_t reserved0;
    double value_a;
    double value_b;
    pelvar_time_t first_recorded;
    pelvar_time_t last_recorded;
    int32_t value_e;
    int32_t count;
    uint32_t sd_value_a;
    uint32_t sd_value_b;
    int32_t value_f; /* 55 when the device does not send it */
    int32_t reserved1;
    double sd_value_d;
    int32_t* item0;
    int32_t* item7;
    double* size1;
    double* size2;
    int32_t* item3;
    int32_t* item4;
    uint8_t* channel_flags[8];
} pelvar_health_t;

/* One record of the device's event-record answer (CB_PELVAR_EVENT_RECORD). */
typedef struct pelvar_event_record_t
{
    int32_t code;
    uint16_t values[6];
    int32_t value;
    int32_t text_length;
    char text[2000]; /* zero-filled after the text */
} pelvar_event_record_t;

/* Frames, pictures and audio. Exactly one of frame (encoded video), picture with frame (decoded
 * video) or audio (channel = the audio input) is set; a picture alone comes from in-thread
 * decoding, with channel -1 for a split screen composed by the device. Runs on the library's
 * decode threads, up to 33 at once for one handle. */
typedef void (*pelvar_av_cb)(void* user, int channel, const pelvar_time_t* time,
                             const pelvar_picture_t* picture, const pelvar_frame_t* frame,
                             const pelvar_audio_t* audio);
/* Events of the recorder: type (1 sensor, 2 motion, 3 text input, 4 video loss, 5, 6, 7 channel
 * states, 8 alarm output, 10 device log entry, 20, 21, 22 channel states), index and text. */
typedef void (*pelvar_event_cb)(void* user, const pelvar_time_t* time, int type, int index,
                                const char* text);

/* Notify codes of the live module; record values are valid during the call only. */
#define CB_PELVAR_LIVE_PORT1 0x70001        /* the device's first port value */
#define CB_PELVAR_LIVE_PORT2 0x70002        /* second port value */
#define CB_PELVAR_LIVE_PORT3 0x70003        /* third port value */
#define CB_PELVAR_SD_INFO 0x70010           /* pelvar_sd_info_t* */
#define CB_PELVAR_HEALTH 0x70011            /* pelvar_health_t* */
#define CB_PELVAR_DVR_TIME 0x70012          /* pelvar_time_t* */
#define CB_PELVAR_COLOR 0x70020             /* pelvar_color_t*, the table of 32 */
#define CB_PELVAR_PANIC_RECORD 0x70028      /* the device's answer word */
#define CB_PELVAR_LIVE_BACKUP_START 0x70030 /* 0 success, -1 failure (reason set) */
#define CB_PELVAR_LIVE_BACKUP_STOP 0x70031  /* 0 */
#define CB_PELVAR_LIVE_BACKUP_INFO 0x70032  /* 0; read pelvar_live_get_backup_info */
#define CB_PELVAR_REASON 0x70033            /* -1; a queued operation left its reason */
#define CB_PELVAR_ALARM_NAME 0x70034        /* 0; read pelvar_live_get_alarm_name */
#define CB_PELVAR_EVENT_RECORD 0x70040      /* pelvar_event_record_t* */
#define CB_PELVAR_SETUP_TYPE 0x70050        /* 1 archive, 0 library, -1 otherwise */

/* Life cycle. A client id of 0 takes the current time in seconds; a non-zero multiView asks the
 * device for a composed split screen. Stop and delete end every thread of the handle. */
PELVAR_API void* pelvar_live_new(int clientId, int multiView);
PELVAR_API int pelvar_live_start(void* handle);
PELVAR_API int pelvar_live_stop(void* handle);
PELVAR_API int pelvar_live_delete(void* handle);

/* Callbacks and settings; each returns 0 unless said otherwise. */
PELVAR_API int pelvar_live_set_av_cb(void* handle, pelvar_av_cb fn, void* user);
PELVAR_API int pelvar_live_set_event_cb(void* handle, pelvar_event_cb fn, void* user);
/* 0: the library decodes video; 1: frames are passed encoded. Audio is always decoded. */
PELVAR_API int pelvar_live_set_dec_mode(void* handle, int mode);
/* 1: a hidden channel's decoder is freed. */
PELVAR_API void pelvar_live_decode_instance(void* handle, int flag);
PELVAR_API int pelvar_live_set_max_fps(void* handle, int fps);
/* Presentation delay in milliseconds, 0 to 5000; -1 otherwise (the old value stays). */
PELVAR_API int pelvar_live_set_buffering(void* handle, int milliseconds);
PELVAR_API int pelvar_live_set_backup_name(void* handle, const char* player, const char* target);

/* Stream selection: posted while running, stored for the next start while stopped. */
PELVAR_API int pelvar_live_show(void* handle, int mask);
PELVAR_API int pelvar_live_show_ex(void* handle, int mask0, int mask1, int mask2);
PELVAR_API int pelvar_live_audio(void* handle, int channel);
PELVAR_API int pelvar_live_audio_ex(void* handle, unsigned input, int on);
PELVAR_API int pelvar_live_set_skipp(void* handle, int channel, int on);
PELVAR_API int pelvar_live_multi_view(void* handle, int type, int first);

/* Commands to the running handle: 0 when posted, -1 when not running or out of range. PTZ gives
 * -2 without the right to steer and -3 on a channel without PTZ. */
PELVAR_API int pelvar_live_ptz(void* handle, int command, int channel, int param);
PELVAR_API int pelvar_live_alarm(void* handle, int mask, int state);
PELVAR_API int pelvar_live_reboot_dvr(void* handle);
PELVAR_API int pelvar_live_panic_record(void* handle, int value);
PELVAR_API int pelvar_live_check_sd_info(void* handle);
PELVAR_API int pelvar_live_check_health(void* handle);
PELVAR_API int pelvar_live_check_color(void* handle);
PELVAR_API int pelvar_live_check_alarm_name(void* handle);
PELVAR_API int pelvar_live_get_setup_type(void* handle);
PELVAR_API int pelvar_live_apply_color(void* handle, int value);
PELVAR_API int pelvar_live_set_color(void* handle, unsigned channel, const pelvar_color_t* color);
PELVAR_API int pelvar_live_send_sound(void* handle, int flag);
PELVAR_API int pelvar_live_start_backup(void* handle, int mode);
PELVAR_API int pelvar_live_stop_backup(void* handle);
PELVAR_API int pelvar_live_download_backup_player(void* handle, const char* path);

/* Values of the last reports; valid at any time. */
PELVAR_API int pelvar_live_get_color(void* handle, unsigned channel, pelvar_color_t* out);
PELVAR_API int pelvar_live_get_alarm_name(void* handle, int index, char* buf, int len);
PELVAR_API int pelvar_live_get_alarm_status(void* handle, int* state);
PELVAR_API int pelvar_live_get_backup_info(void* handle, double* bytes, pelvar_time_t* first,
                                           pelvar_time_t* last);
PELVAR_API int pelvar_live_audio_link(void* handle, unsigned channel);

/* ---- nsok, s4t and relay-box modules ------------------------------------------------------
 * Each keeps a session open (pelvar_set_login, pelvar_set_cb, start, stop, delete) and reports
 * through the notify callback with the codes below. Requests return 0 when posted, -1 when the
 * module does not run. Output pointers may be null. */
#define CB_PELVAR_AUX_START 0x70001    /* the main loop began; 0 */
#define CB_PELVAR_AUX_END 0x70002      /* the main loop ended; its result */
#define CB_PELVAR_AUX_ANSWER 0x7000b   /* answer to a set request (s4t: word 0 << 16 | word 1) */
#define CB_PELVAR_AUX_MODE 0x7000c     /* the device's mode changed; the new mode */
#define CB_PELVAR_AUX_CHECK 0x7000d    /* nsok: client-id check result; ubox: input bits */
#define CB_PELVAR_AUX_MAC 0x7000e      /* nsok: address of the MAC text; ubox: relay bits */

PELVAR_API void* pelvar_nsok_new(int clientId);
PELVAR_API int pelvar_nsok_start(void* handle);
PELVAR_API int pelvar_nsok_stop(void* handle);
PELVAR_API int pelvar_nsok_delete(void* handle);
PELVAR_API int pelvar_nsok_set_mode(void* handle, int mode, const int* second);
/* The last reported mode; 3 before the device reported one. */
PELVAR_API int pelvar_nsok_get_mode(void* handle, int* out);
/* Sends the first 15 characters of id for the device to check. */
PELVAR_API int pelvar_nsok_check_client_id(void* handle, const char* id);
/* Copies the MAC text, terminated; out holds 256 bytes. */
PELVAR_API int pelvar_nsok_get_macaddr(void* handle, char* out);

PELVAR_API void* pelvar_s4t_new(int clientId);
PELVAR_API int pelvar_s4t_start(void* handle);
PELVAR_API int pelvar_s4t_stop(void* handle);
PELVAR_API int pelvar_s4t_delete(void* handle);
PELVAR_API int pelvar_s4t_set_motion(void* handle, int first, int second);

PELVAR_API void* pelvar_ubox_new(int clientId);
PELVAR_API int pelvar_ubox_start(void* handle);
PELVAR_API int pelvar_ubox_stop(void* handle);
PELVAR_API int pelvar_ubox_delete(void* handle);
PELVAR_API int pelvar_ubox_set_as(void* handle, int mode);
/* -1 also for an index outside the box's relays; nothing is posted then. */
PELVAR_API int pelvar_ubox_set_relay(void* handle, int index, int state);
PELVAR_API int pelvar_ubox_get_info(void* handle, int* numInputs, int* numRelays);
PELVAR_API int pelvar_ubox_get_as(void* handle, int* out);
/* A relay's state and name (at most len - 1 characters, terminated); -1 for a bad index. */
PELVAR_API int pelvar_ubox_get_relay(void* handle, int index, int* state, char* name, int len);
PELVAR_API int pelvar_ubox_get_di(void* handle, int index, int* kind, int* state, int* attribute,
                                  char* name, int len);

/* ---- Firmware upgrade ----------------------------------------------------------------------
 * Connect logs in and keeps the session alive; start uploads a ".fwr" file and asks the device
 * to apply it; stop ends an upload in progress (reason 54, still connected). */
#define CB_PELVAR_FWR_BEGIN 0x60001    /* an upload begins; 0 */
#define CB_PELVAR_FWR_END 0x60002      /* 0 the device took the firmware, -1 it did not */
#define CB_PELVAR_FWR_PROGRESS 0x60003 /* percent, 0 to 100 */

PELVAR_API void* pelvar_fwr_new(int clientId);
PELVAR_API int pelvar_fwr_connect(void* handle);
/* 0 when the upload was asked of the connected module, -1 when it does not run. */
PELVAR_API int pelvar_fwr_start(void* handle, const char* path);
PELVAR_API int pelvar_fwr_stop(void* handle);
PELVAR_API int pelvar_fwr_disconnect(void* handle);
PELVAR_API int pelvar_fwr_delete(void* handle);
/* Remote setup module. A recorder's own setup module is shown inside the caller's window
 * (pointer-sized window ids), or, for current recorders, its setup files are fetched and its
 * setup program is started with pelvar_setup_run. Code fetched from a recorder is loaded or run
 * only when signed by a signer of the trust file named by PELVAR_SETUP_TRUST at pelvar_init. */
#define CB_PELVAR_SETUP_READY 0x40001 /* the setup files are in place (value 0) */

PELVAR_API void* pelvar_setup_new(int clientId);
PELVAR_API int pelvar_setup_set_wnd(void* handle, uintptr_t parentWnd, int x, int y, int w, int h);
PELVAR_API int pelvar_setup_set_dll(void* handle, const char* path);
PELVAR_API int pelvar_setup_set_dll_path(void* handle, const char* folder);
PELVAR_API int pelvar_setup_set_lang(void* handle, const char* text);
/* Starts the login and fetch; -1 with reason 82 when no parent window is set. */
PELVAR_API int pelvar_setup_connect(void* handle);
/* Starts the fetched setup program: 0, or 1 when it cannot be started (reason 87 when the
 * program is missing or not trusted). */
PELVAR_API int pelvar_setup_run(void* handle);
PELVAR_API int pelvar_setup_disconnect(void* handle);
PELVAR_API int pelvar_setup_delete(void* handle);
PELVAR_API int pelvar_setup_get_qt_version(void* handle);
/* ---- Search module ---------------------------------------------------------------------------
 * A search handle reads what a recorder has recorded: the months and days with recordings and
 * the last recorded date, then for one chosen date either its presence maps (mode 0) or its
 * event list (mode 1). Each finished load is announced through the notify callback; the getters
 * read the results while the handle runs. */
#define CB_PELVAR_SEARCH_DATE_START 0x20001   /* 0: a date-information load begins */
#define CB_PELVAR_SEARCH_DATE 0x20003         /* 0: the date information is loaded */
#define CB_PELVAR_SEARCH_REI_START 0x20011    /* 0: a day map or event-list load begins */
#define CB_PELVAR_SEARCH_REI_PROGRESS 0x20012 /* percent done */
#define CB_PELVAR_SEARCH_REI 0x20013          /* 0: the day map or event list is loaded */
#define CB_PELVAR_SEARCH_REI_MIN 0x20014      /* second of the day of a loaded minute */

/* One event of a generation-4 recorder's list; zeroed before it is filled. */
typedef struct pelvar_search_list_t
{
    int32_t type; /* 0..4, the recorder's meaning */
    int32_t channel;
    int32_t year, month, day; /* the selected date */
    int32_t hour, minute, second;
    int32_t value; /* the entry's 24-bit value */
    int32_t reserved;
    union {
        int32_t param[2]; /* type 0: first and second parameter; type 3: param[0] is the state */
        const char* text; /* type 4: the event's text (null when it has none), valid until the
                             list is freed */
    } u;
    double duration; /* type 0: seconds */
    int32_t kind;    /* type 0 */
    int32_t flags;   /* type 0 */
} pelvar_search_list_t;

PELVAR_API void* pelvar_search_new(int clientId);
PELVAR_API int pelvar_search_delete(void* handle);
PELVAR_API int pelvar_search_connect(void* handle);
PELVAR_API int pelvar_search_disconnect(void* handle);
/* 0: presence maps, 1: event list; set before connecting. */
PELVAR_API int pelvar_search_set_mode(void* handle, int mode);
PELVAR_API int pelvar_search_load_date_info(void* handle);
/* Selects entry n (0-based) of a recorded day and loads its map or list. */
PELVAR_API int pelvar_search_load_rei(void* handle, int year, int month, int day, int n);
PELVAR_API int pelvar_search_load_rei_min(void* handle, int hour, int minute);
PELVAR_API int pelvar_search_set_range(void* handle, int start, int end);
PELVAR_API int pelvar_search_set_filter_type(void* handle, int f1, int f2, int f3, int f4, int f5);
PELVAR_API int pelvar_search_set_filter_rei(void* handle, int value);
PELVAR_API int pelvar_search_num_month(void* handle);
PELVAR_API int pelvar_search_month_index(void* handle, int year, int month);
PELVAR_API int pelvar_search_get_last_date(void* handle, int* year, int* month, int* day);
PELVAR_API int pelvar_search_get_month(void* handle, int index, int* year, int* month,
                                       int days[32]);
/* A channel outside the day map's channels gives the union of all channels. */
PELVAR_API int pelvar_search_get_rei_hour(void* handle, int hour, int channel, char record[60],
                                          char event[60]);
PELVAR_API int pelvar_search_get_rei_min(void* handle, int hour, int minute, int channel,
                                         char record[60], char event[60]);
PELVAR_API int pelvar_search_get_date_id(void* handle, int* id);
PELVAR_API int pelvar_search_show(void* handle, int mask);
PELVAR_API int pelvar_search_num_list(void* handle);
PELVAR_API int pelvar_search_get_list(void* handle, int start, int count,
                                      pelvar_search_list_t* out);

/* ---- Playback module -------------------------------------------------------------------------
 * A play handle plays one recorded date (its id from pelvar_search_get_date_id) from a position
 * at a rate, paced in recorded time, through the av and event callbacks. */
#define CB_PELVAR_PLAY_RATE 0x30001   /* the new rate x 1000 */
#define CB_PELVAR_PLAY_TIME 0x30002   /* address of the current pelvar_time_t */
#define CB_PELVAR_PLAY_NODATA 0x30003 /* the device's new no-data value */
#define CB_PELVAR_PLAY_INFO 0x30004   /* generation 4: the device's new status value */

PELVAR_API void* pelvar_play_new(int clientId);
PELVAR_API int pelvar_play_delete(void* handle);
PELVAR_API void pelvar_play_decode_instance(void* handle, int value);
PELVAR_API void pelvar_play_memory_management(void* handle, int value);
PELVAR_API void pelvar_play_buffering_time(void* handle, int milliseconds);
/* Copies address and credentials from the search handle when one is given. */
PELVAR_API int pelvar_play_start(void* handle, const void* search);
PELVAR_API int pelvar_play_stop(void* handle);
PELVAR_API int pelvar_play_set_av_cb(void* handle, pelvar_av_cb fn, void* user);
PELVAR_API int pelvar_play_set_event_cb(void* handle, pelvar_event_cb fn, void* user);
PELVAR_API int pelvar_play_set_date(void* handle, int dateId);
PELVAR_API int pelvar_play_rate(void* handle, double rate);
PELVAR_API int pelvar_play_pos(void* handle, double seconds);
PELVAR_API int pelvar_play_show(void* handle, int mask);
PELVAR_API int pelvar_play_show_ex(void* handle, int mask0, int mask1);
PELVAR_API int pelvar_play_audio(void* handle, int channel);
PELVAR_API int pelvar_play_step(void* handle, int direction);
PELVAR_API int pelvar_play_get_time(void* handle, pelvar_time_t* out);
PELVAR_API int pelvar_play_get_rate(void* handle, double* out);
PELVAR_API int pelvar_play_get_nodata(void* handle, int* out);
PELVAR_API int pelvar_play_set_dec_mode(void* handle, int mode);
PELVAR_API int pelvar_play_set_skipp(void* handle, int channel, int value);
PELVAR_API int pelvar_play_set_erec_only(void* handle, int value);
PELVAR_API int pelvar_play_set_frame_per_speed(void* handle, double speed);
PELVAR_API int pelvar_play_set_skip_mode(void* handle, int mode);

/* ---- Backup module ---------------------------------------------------------------------------
 * A backup handle copies a recorded range of chosen channels to local files: mode 1 one AVI
 * file per channel in a folder, mode 2 a player bundle (".exe": the player program followed by
 * a recording database), mode 0 fetches the range and writes nothing. */
#define CB_PELVAR_BACKUP_TOTAL 0x50001         /* range length in seconds; -1 range refused */
#define CB_PELVAR_BACKUP_END 0x50002           /* 0 completed, 1 stopped, -1 nothing recorded */
#define CB_PELVAR_BACKUP_DATE 0x50003          /* number of recorded dates */
#define CB_PELVAR_BACKUP_PROGRESS 0x50004      /* seconds of the range done */
#define CB_PELVAR_BACKUP_ESTI_ERROR 0x50005    /* -1: the estimate was refused */
#define CB_PELVAR_BACKUP_ESTI_END 0x50006      /* 0 estimate done, -1 failed or stopped */
#define CB_PELVAR_BACKUP_ESTI_PROGRESS 0x50007 /* the recorder's progress value */

PELVAR_API void* pelvar_backup_new(int clientId, int mode);
PELVAR_API int pelvar_backup_delete(void* handle);
PELVAR_API int pelvar_backup_connect(void* handle);
PELVAR_API int pelvar_backup_disconnect(void* handle);
PELVAR_API int pelvar_backup_start(void* handle);
PELVAR_API int pelvar_backup_busy(void* handle);
PELVAR_API int pelvar_backup_stop(void* handle);
PELVAR_API int pelvar_backup_esti(void* handle);
PELVAR_API int pelvar_backup_set_name(void* handle, const char* name);
PELVAR_API int pelvar_backup_set_player(void* handle, const char* path);
PELVAR_API int pelvar_backup_get_name(void* handle, char* buf, int len);
PELVAR_API int pelvar_backup_num_date(void* handle);
PELVAR_API int pelvar_backup_get_time(void* handle, int index, pelvar_time_t* out);
PELVAR_API int pelvar_backup_get_id(void* handle, int index, int* id);
PELVAR_API double pelvar_backup_size(void* handle);
PELVAR_API int pelvar_backup_set_from(void* handle, int dateIndex, int second);
PELVAR_API int pelvar_backup_set_to(void* handle, int dateIndex, int second);
PELVAR_API int pelvar_backup_set_cam(void* handle, int maskLow, int maskHigh);
PELVAR_API int pelvar_backup_get_range(void* handle, int* a, double* b, int* c, double* d,
                                       double* e);
PELVAR_API int pelvar_backup_get_download_time(void* handle, pelvar_time_t* out);
PELVAR_API int pelvar_backup_get_avi_info(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* PELVAR_H */
