#pragma once

// The discovery module's side of the common exports.

#include "pelvar.h"

// Stores the notify callback when handle is a live discovery handle, which carries no module
// guard; false for any other handle, which is then not touched at all.
bool dl_pnp_set_cb(void* handle, pelvar_notify_cb fn, void* user);
