/* Pelvar discovery module: finds Zubra-family recorders on the local network by one UDP
 * broadcast on port 8000 and reports every answer through the notify callback. */
#ifndef PELVAR_PNP_H
#define PELVAR_PNP_H

#include <stdint.h>

#ifndef PELVAR_API
#if defined(__GNUC__) || defined(__clang__)
#define PELVAR_API __attribute__((visibility("default")))
#else
#define PELVAR_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Notify callback: user data, event code, value. Same type as in pelvar.h. */
typedef int32_t (*pelvar_notify_cb)(void* user, int32_t code, int64_t value);

/* Notify codes of the discovery module. */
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
/* Stores the notify callback of a discovery handle; 0, or -1 for a null handle. */
PELVAR_API int pelvar_pnp_set_cb(void* handle, pelvar_notify_cb fn, void* user);
/* Queues one search on the handle's worker thread; 0 when queued, -1 otherwise. */
PELVAR_API int pelvar_pnp_start(void* handle);
/* Ends the running search after its current receive. */
PELVAR_API void pelvar_pnp_stop(void* handle);
/* Stops, waits for the worker thread and frees the handle. */
PELVAR_API void pelvar_pnp_delete(void* handle);

/* Settings of a handle, for searches queued afterwards (tests point them at loopback). The
 * target defaults to 255.255.255.255 port 8000; the receive time-out, the quiet time that ends a
 * search, to 5 ms. Each returns 0, or -1 for a null handle or a bad value. */
PELVAR_API int pelvar_pnp_set_target(void* handle, const char* ip, int port);
PELVAR_API int pelvar_pnp_set_timeout(void* handle, int milliseconds);

#ifdef __cplusplus
}
#endif

#endif /* PELVAR_PNP_H */
