#pragma once

// The discovery module's side of the common exports.

#include "frame/dl_pnp_handle.h"
#include "pelvar.h"

#include <cstddef>

// Reads one datagram heard during a search into *device: false unless it is an answer (command
// 0x0130, its body cut to the shorter of its announced and its received length) that names an
// address.
bool dl_pnp_read_answer(const char* datagram, std::size_t length, pelvar_pnp_device_t* device);
