#pragma once

// What the module frame needs to know of discovery handles, which are no module records. The
// discovery module defines these; the frame asks them before it reads any handle.

#include "pelvar.h"

// True for a live discovery handle. Its record is smaller than a module record and has no
// guard, so the guard checks ask here before reading anything of a handle.
bool dl_pnp_is_handle(const void* handle);

// Stores the notify callback when handle is a live discovery handle, which carries no module
// guard; false for any other handle, which is then not touched at all.
bool dl_pnp_set_cb(void* handle, pelvar_notify_cb fn, void* user);
