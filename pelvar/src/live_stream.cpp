// The session thread's stream loop of a live handle, run after a successful login.
//
// The protocol exchanges are not carried yet: the handle holds its logged-in session until it is
// stopped, and its requests stay in the worker's ring.

#include "pelvar_live.h"

int dl_live_stream(pelvar_live_t* live)
{
    while (!hnq_thread_stopping(live->thread))
        hnq_thread_sleep(live->thread, 1000);
    return 0;
}
