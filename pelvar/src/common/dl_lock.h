#pragma once

/* The library-wide codec lock: serialises the creation and deletion of codec objects across all
 * handles. Made by dl_locks_init (from pelvar_init) and freed by dl_locks_exit (from pelvar_exit).
 * When both the codec lock and the decoder lock are held, the codec lock is taken first. */

#ifdef __cplusplus
extern "C" {
#endif

int dl_locks_init(void); /* 0 when made, -1 when it could not be */
void dl_locks_exit(void);
int dl_locks_ready(void); /* 1 while the lock exists */
void dl_codec_lock(void);
void dl_codec_unlock(void);

#ifdef __cplusplus
}
#endif
