#pragma once

// Unpacking of a recorder's setup archive into a folder. The archive comes from the recorder, so
// every entry is checked before anything is written: names stay inside the folder, links,
// devices and FIFOs are skipped, and only ordinary permission bits are applied.

#include <cstdio>
#include <string>

// Checks an entry name as the archive stores it (UTF-8) and gives the relative path to write,
// with "/" between components. Empty when the entry must be skipped: an absolute name, a drive
// letter, a ".." component, a control character, or nothing left. Both "/" and "\" separate.
std::string dl_setup_entry_path(const char* name);

// Unpacks archivePath into folder (created when missing). Progress and errors are printed to out
// in the recorder tools' words ("\nEverything is Ok\n", "\nERROR: %s\n"). Returns 0 when every
// entry that was kept was written, else -1.
int dl_setup_unpack(const char* archivePath, const char* folder, FILE* out);

// The same from an archive held in memory (the fuzz target's road in).
int dl_setup_unpack_memory(const void* data, size_t size, const char* folder, FILE* out);
