#pragma once

// Live recording on the client: what the session thread passes on while a live handle records
// (one AVI file per channel, or a player bundle with a version 6 database), and the download of
// the recorder's backup player on the handle's player worker.
//
// Every function but dl_live_rec_player runs on the session thread. The totals read by
// pelvar_live_get_backup_info are the handle's atomics and records_lock-guarded times.

#include <cstdint>

struct pelvar_live_t;
struct dmd6_info_t;

// Message 15: closes a running recording, starts one in the mode, and reports
// CB_PELVAR_LIVE_BACKUP_START with the result.
int dl_live_rec_start(pelvar_live_t* live, int mode);
// Message 16, a new start and the end of the session thread: completes the files and reports
// CB_PELVAR_LIVE_BACKUP_STOP (only while recording).
void dl_live_rec_close(pelvar_live_t* live);
bool dl_live_rec_on(const pelvar_live_t* live);

// A received video frame: channel c, rate in frames a second, t milliseconds of the day.
void dl_live_rec_video(pelvar_live_t* live, int c, bool key, int rate, int width, int height,
                       int32_t date, int32_t t, const uint8_t* data, int length);
// A received audio frame of audio input c.
void dl_live_rec_audio(pelvar_live_t* live, int c, int32_t date, int32_t t, const uint8_t* data,
                       int length);
// A received text input of channel c; an empty text ends the collected one.
void dl_live_rec_text(pelvar_live_t* live, int c, int32_t date, int32_t t, const char* text);

// The stream information of a generation 3 session (ntsc: 60 Hz standard).
void dl_live_rec_gen3_info(bool ntsc, dmd6_info_t* info);

// Runs on the player worker: fetches the backup player into the handle's player path.
int dl_live_rec_player(void* live);

// Bundle files are continued past this many bytes (tests lower it; <= 0 puts the default back).
void dl_live_rec_set_split_bytes(double bytes);
