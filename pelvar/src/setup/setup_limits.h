#pragma once

// Tunables of the remote setup module, shared by the code and its tests.

#include <chrono>
#include <cstdint>
#include <sys/types.h>

namespace setup_limits {

using namespace std::chrono_literals;

constexpr size_t kUnpackBlock = 65536;           // read size of the archive and its entries
constexpr uint64_t kUnpackMaxBytes = 1ull << 30; // an archive unpacking to more is refused
constexpr mode_t kUnpackModeMask = 0755;         // stored permission bits that are applied
constexpr size_t kSetupText = 511;               // char[511] fields of the setup handle
constexpr auto kShownWaitStep = 100ms;           // a disconnect waits for the dialog in steps
constexpr int kShownWaitSteps = 40;              //   of this length, this many of them,
constexpr auto kShownWaitExtra = 300ms;          //   then this much more
constexpr int kStopWaitMs = 2000;                // disconnect's wait for the worker
constexpr uint32_t kRightSetup = 0x01;           // the user's setup right
constexpr uint16_t kCmdCaps = 0x0600;            // setup package names (0x5AA5)
constexpr uint16_t kCmdStart = 0x0601;           // setup start (0x5AA5)
constexpr uint16_t kCmdRefusal = 0x1312;         // setup allowed? (0x55AA)
constexpr uint16_t kCmdModuleVersion = 0x1311;   // setup module version (0x55AA)
constexpr int32_t kNotifyFilesReady = 0x40001;   // the setup files are in place
constexpr char kProgramName[] = "rs.win32.exe";  // the recorder's setup program
// Trailer of a signed file: the file's bytes, a DER CMS signature over them, then the
// signature's length (32-bit little-endian) and this 8-byte mark.
constexpr char kSignMark[] = "PVSIGN01";
constexpr size_t kSignMarkSize = 8;
constexpr size_t kSignMaxSize = 1u << 20; // longest signature block accepted

// The archive is read in a child process under these bounds: a header that makes the reader
// allocate gigabytes, or spin, ends there as an error instead of in the program.
constexpr uint64_t kUnpackMaxMemory = 1ull << 30; // address space the child may add to its own
constexpr auto kUnpackMaxCpu = 60s;               // processor time of the child
constexpr auto kUnpackMaxWall = 120s;             // the child is killed after this long

} // namespace setup_limits
