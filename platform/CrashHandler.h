#pragma once

#include <cstddef>

// Crash reports for fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). The handler runs on
// an alternate stack and uses only async-signal-safe calls: it writes a text report (signal, fault
// address, stack trace, memory map) as "<folder>/<prefix>(<version>)_<yyyyMMddhhmmss>.dmp", first
// pruning older reports of the program to keep the folder under its limit, appends a section
// named by the crash's local time to "<folder>/CrashDmp.log", then lets the default action run.
namespace CrashHandler {

// Arms the handler. A null folder means the program file's folder followed by "/dump"; when even
// that cannot be formed nothing is armed and false is returned. A longer folder text is cut to
// CrashLimits::kFolderMax bytes. The version text (the caller's program version, cut to
// CrashLimits::kVersionMax bytes) goes into the file names and reports. May be called again to
// change the folder.
bool arm(const char* dumpFolder, const char* version);

// The program-name prefix of the dump file names: the file name of the program path up to its
// first "."; "UnKnown" when there is none. Writes at most size - 1 bytes and a closing zero.
void prefixFromProgramPath(const char* programPath, char* out, size_t size);

// The armed prefix and folder (empty before arming).
const char* armedPrefix();
const char* armedFolder();

// Deletes the earliest-named dumps of <prefix>(<version>)_*.dmp in the folder, one at a time,
// until their sizes add up to less than the limit, at most maxDeletions times. Async-signal-safe;
// returns the number of files deleted, or -1 when the folder cannot be opened.
int pruneDumps(const char* folder, const char* prefix, const char* version, unsigned long limit,
               int maxDeletions);

} // namespace CrashHandler
