#pragma once

// The discovery module's side of the common exports.

#include "pelvar.h"

#include <cstddef>

// True for a live discovery handle. Its record is smaller than a module record and has no
// guard, so the guard checks ask here before reading anything of a handle.
bool dl_pnp_is_handle(const void* handle);

// Stores the notify callback when handle is a live discovery handle, which carries no module
// guard; false for any other handle, which is then not touched at all.
bool dl_pnp_set_cb(void* handle, pelvar_notify_cb fn, void* user);

// Reads one datagram heard during a search into *device: false unless it is an answer (command
// 0x0130, its body cut to the shorter of its announced and its received length) that names an
// address.
bool dl_pnp_read_answer(const char* datagram, std::size_t length, pelvar_pnp_device_t* device);
