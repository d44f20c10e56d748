#pragma once

// Unpacking of a recorder's setup archive into a folder. The archive comes from the recorder, so
// every entry is checked before anything is written: names stay inside the folder, links,
// devices and FIFOs are skipped, and only ordinary permission bits are applied.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// Checks an entry name as the archive stores it (UTF-8) and gives the relative path to write,
// with "/" between components. Empty when the entry must be skipped: an absolute name, a drive
// letter, a ".." component, a control character, or nothing left. Both "/" and "\" separate.
std::string dl_setup_entry_path(const char* name);

// What an unpacking may take. The archive reader trusts counts in the archive's header, so it
// runs in a child process held to these; one that goes beyond them is killed or fails there.
struct dl_setup_unpack_bounds_t
{
    uint64_t memory;                // address space the child may add to what it had at the start
    std::chrono::seconds cpu;       // processor time of the child
    std::chrono::milliseconds wall; // the child is killed when it has not ended after this long
};

// setup_limits' bounds.
dl_setup_unpack_bounds_t dl_setup_unpack_default_bounds();

// Unpacks archivePath into folder (created when missing) in a child process under the default
// bounds. Progress and errors are printed to out in the recorder tools' words
// ("\nEverything is Ok\n", "\nERROR: %s\n"). Returns 0 when every entry that was kept was
// written, else -1 (also when the child was stopped by a bound).
int dl_setup_unpack(const char* archivePath, const char* folder, FILE* out);
int dl_setup_unpack_bounded(const char* archivePath, const char* folder, FILE* out,
                            const dl_setup_unpack_bounds_t& bounds);

// The same from an archive held in memory, in this process and without the bounds (the fuzz
// target's road in: it limits its allocations itself).
int dl_setup_unpack_memory(const void* data, size_t size, const char* folder, FILE* out);
