// What the nsok, s4t and relay-box modules share: one request with its one answer.

#include "pelvar_aux.h"

#include "common/dl_reason.h"

// The device's answer comes back to the handler under the command it carries, which need not be
// cmd, so each handler dispatches on what was received.
int dl_aux_request(dl_module_t* m, uint16_t cmd, const void* payload, uint32_t len,
                   void (*apply)(dl_module_t* m, uint16_t cmd, const uint8_t* p, size_t n))
{
    if (hnq_ra_send(m->ra, cmd, payload, len) < 0) {
        dl_module_set_reason(m, dl_reason::DisconnectedByDvr, nullptr, 0);
        return -1;
    }
    // A missing answer keeps the reason the session already recorded rather than the send reason.
    if (!hnq_ra_recv(m->ra)) {
        dl_module_take_session_reason(m);
        return -1;
    }
    apply(m, m->ra->rx_cmd, hnq_ra_payload(m->ra), m->ra->rx_len);
    return 0;
}

int dl_aux_start(void* handle, uint32_t guard)
{
    // dl_module_check yields null for a handle of another guard, which becomes -1 here, as in stop
    // and delete.
    dl_module_t* m = dl_module_check(handle, guard);
    return m ? dl_module_start(m) : -1;
}

int dl_aux_stop(void* handle, uint32_t guard)
{
    dl_module_t* m = dl_module_check(handle, guard);
    return m ? dl_module_stop(m, dl_aux::kStopWaitMs) : -1;
}

int dl_aux_delete(void* handle, uint32_t guard)
{
    dl_module_t* m = dl_module_check(handle, guard);
    if (!m)
        return -1;
    dl_module_delete(m);
    return 0;
}
