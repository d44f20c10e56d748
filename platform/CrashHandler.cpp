/*
 * Installs a handler for the fatal signals in kSignals; when one arrives, it writes a text report
 * and a log entry, then lets the default action end the process. arm() does up front every step
 * that is not async-signal-safe: it reads the program path and the time-zone offset, warms up
 * backtrace and sets the alternate stack. It then copies the folder, prefix and version into fixed
 * globals, and onFatalSignal reads only those. The handler builds every path and line in CText
 * buffers on its own stack and writes through writeAll. g_crashingThread lets only the first
 * crashing thread write.
 */
#include "platform/CrashHandler.h"

#include "platform/CrashLimits.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace CrashHandler {

namespace {

// Each of these gets onFatalSignal in arm(), and signalName has a name for exactly these five.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kPathMax = 4096;

// Armed state: written by arm() on one thread before the handler can run, read by the handler.
char g_folder[CrashLimits::kFolderMax + 1];
char g_prefix[CrashLimits::kPrefixMax + 1];
char g_version[CrashLimits::kVersionMax + 1];
char g_program[kPathMax];
// Kept atomic so the handler's load needs no lock.
std::atomic<long> g_utcOffset{0}; // local time minus UTC in seconds, taken at arming
// Kernel thread id of the thread writing a report, 0 while none. The first compare-exchange in
// onFatalSignal sets it and nothing resets it, so at most one report is written per process.
std::atomic<pid_t> g_crashingThread{0};
// Static, so it exists before any fault. arm() registers it with sigaltstack for the calling
// thread only, so a stack overflow on that thread can still run the handler.
alignas(16) char g_altStack[CrashLimits::kAltStackSize];

// A fixed-size text built without allocation, for use inside the signal handler.
class CText
{
public:
    // Appends as much of s as fits and always leaves room for the closing zero. A null s adds
    // nothing, and text past capacity is dropped without notice.
    void add(const char* s)
    {
        while (s && *s && m_len + 1 < sizeof m_buf)
            m_buf[m_len++] = *s++;
        m_buf[m_len] = '\0';
    }
    void addChar(char c)
    {
        const char s[2] = {c, '\0'};
        add(s);
    }
    // Digits are collected least significant first and emitted in reverse. width only pads on the
    // left, never cuts: addNumber(7, 2) gives "07", addNumber(123, 2) gives "123".
    void addNumber(unsigned long long v, int width = 0)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v && n < 24);
        for (int i = n; i < width; ++i)
            addChar('0');
        while (n)
            addChar(digits[--n]);
    }
    // Lowercase hex with a 0x prefix and no padding: 0 gives "0x0", 255 gives "0xff".
    void addHex(uintptr_t v)
    {
        add("0x");
        char digits[2 * sizeof v];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        while (n)
            addChar(digits[--n]);
    }
    const char* str() const { return m_buf; }
    size_t size() const { return m_len; }
    void clear()
    {
        m_len = 0;
        m_buf[0] = '\0';
    }

private:
    // Room for one full path plus 256 bytes of surrounding text; zero-initialised so str() is
    // valid before any add.
    char m_buf[kPathMax + 256] = {};
    size_t m_len = 0;
};

// Loops until every byte is written, retrying on EINTR and resuming after partial writes. Returns
// false on any other error or a zero-byte write.
bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool writeText(int fd, const CText& t)
{
    return writeAll(fd, t.str(), t.size());
}

// Copies src cut to size - 1 bytes and terminates it; size must be at least 1.
void copyCut(char* dst, size_t size, const char* src)
{
    size_t n = std::strlen(src);
    if (n > size - 1)
        n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

struct SLocalTime
{
    int year, month, day, hour, minute, second, millisecond;
};

// Civil date from days since 1970-01-01 (proleptic Gregorian), without the C library's time-zone
// machinery, which is not safe inside a signal handler.
SLocalTime localNow()
{
    // Local time is the realtime clock plus the offset taken by arm(), so report times use the
    // offset in force at arming.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const long long secs = static_cast<long long>(ts.tv_sec) + g_utcOffset.load();
    // Integer division truncates toward zero, so a negative remainder borrows a day. For secs =
    // -1, days 0 and rest -1 become days -1 and rest 86399, one second before midnight.
    long long days = secs / 86400;
    long long rest = secs % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Shifts the count so years start on March 1 and a leap day falls at a year's end. An era is
    // 400 years of 146097 days, and the negative branch turns the division into a floor.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March (0) to February (11). Day 306 of such a year gives mp = 1532 /
    // 153 = 10, so month 1; the day is 306 - 1532 / 5 + 1 = 1, which is January 1.
    const long long mp = (5 * doy + 2) / 153;
    SLocalTime t{};
    t.day = int(doy - (153 * mp + 2) / 5 + 1);
    t.month = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the next civil year in this March-based count, hence the +1.
    t.year = int(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    t.hour = int(rest / 3600);
    t.minute = int(rest % 3600 / 60);
    t.second = int(rest % 60);
    t.millisecond = int(ts.tv_nsec / 1000000);
    return t;
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// Matches <prefix>(<version>)_<anything>.dmp and skips dot files. The length check makes every
// indexed position exist: with prefix "viewer" and version "2.1", the shortest match is the
// 16-byte "viewer(2.1)_.dmp".
bool isDumpName(const char* name, const char* prefix, const char* version)
{
    if (name[0] == '.')
        return false;
    const size_t p = std::strlen(prefix), v = std::strlen(version), n = std::strlen(name);
    if (n < p + v + 3 + 4 || std::strncmp(name, prefix, p) != 0 || name[p] != '(' ||
        std::strncmp(name + p + 1, version, v) != 0 || name[p + 1 + v] != ')' ||
        name[p + 2 + v] != '_')
        return false;
    return std::strcmp(name + n - 4, ".dmp") == 0;
}

// Opens the log in append mode for each crash, so earlier entries stay; when the file cannot be
// opened nothing is logged. The header carries milliseconds that the dump name lacks.
void appendCrashLog(const SLocalTime& t, const char* dumpPath, bool success)
{
    CText path;
    path.add(g_folder);
    path.add("/CrashDmp.log");
    const int fd = ::open(path.str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    CText s;
    s.addChar('[');
    s.addNumber(unsigned(t.year), 4);
    s.addNumber(unsigned(t.month), 2);
    s.addNumber(unsigned(t.day), 2);
    s.addChar('_');
    s.addNumber(unsigned(t.hour), 2);
    s.addNumber(unsigned(t.minute), 2);
    s.addNumber(unsigned(t.second), 2);
    s.addNumber(unsigned(t.millisecond), 3);
    s.add("]\nPrefix=");
    s.add(g_prefix);
    s.add("\nDumpPath=");
    s.add(dumpPath);
    s.add("\nProcessId=");
    s.addNumber(unsigned(::getpid()));
    s.add("\nCrashModulePath=");
    s.add(g_program);
    s.add("\nSuccessWriteDump=");
    s.add(success ? "yes" : "no");
    s.add("\n\n");
    writeText(fd, s);
    ::close(fd);
}

// Streams the file into out in 4 KiB reads. Returns true only when end of file is reached and
// every byte was written.
bool copyFile(int out, const char* path)
{
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    char buf[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!writeAll(out, buf, size_t(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    return ok;
}

// The header is written in one write before the stack trace and memory map, so a failure in those
// later parts still leaves it in the file. The result is false when any write fails or no frame
// was captured.
bool writeReport(int fd, int sig, const siginfo_t* info, void* context)
{
    CText s;
    s.add("Signal: ");
    s.addNumber(unsigned(sig));
    s.add(" (");
    s.add(signalName(sig));
    s.add(")\nSignal code: ");
    s.addNumber(unsigned(info ? info->si_code : 0));
    s.add("\nFault address: ");
    s.addHex(info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
#if defined(__x86_64__)
    if (context) {
        s.add("\nInstruction pointer: ");
        // Saved RIP from the signal's register context, only on x86-64; other targets print no
        // instruction pointer line.
        s.addHex(uintptr_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]));
    }
#endif
    s.add("\nProcess id: ");
    s.addNumber(unsigned(::getpid()));
    s.add("\nThread id: ");
    s.addNumber(unsigned(::syscall(SYS_gettid)));
    s.add("\nProgram: ");
    s.add(g_program);
    s.add("\nVersion: ");
    s.add(g_version);
    s.add("\n\nStack trace:\n");
    bool ok = writeText(fd, s);

    void* frames[CrashLimits::kMaxFrames];
    const int n = ::backtrace(frames, CrashLimits::kMaxFrames);
    ::backtrace_symbols_fd(frames, n, fd);

    // Each part is attempted even after an earlier one failed; ok only collects the outcome.
    ok = writeAll(fd, "\nMemory map:\n", 13) && ok;
    ok = copyFile(fd, "/proc/self/maps") && ok;
    return ok && n > 0;
}

void onFatalSignal(int sig, siginfo_t* info, void* context)
{
    // The handler's calls overwrite errno, so it is restored before returning to the interrupted
    // code.
    const int savedErrno = errno;
    const pid_t self = pid_t(::syscall(SYS_gettid));
    pid_t expected = 0;
    // Only the first faulting thread gets past this exchange. For every later fault, comparing the
    // stored id with self tells another thread apart from a fault inside this handler.
    if (!g_crashingThread.compare_exchange_strong(expected, self)) {
        if (expected != self) {
            // Another thread is writing its report; the process ends when it is done.
            for (;;)
                ::pause();
        }
        // A fault inside the handler itself: give up on the report.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }

    // Probes the folder first. When it cannot be opened, no dump, prune or log line is attempted,
    // and the process still ends through the default action below.
    const int dir = ::open(g_folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::close(dir);
        const SLocalTime t = localNow();
        CText dumpPath;
        dumpPath.add(g_folder);
        dumpPath.addChar('/');
        dumpPath.add(g_prefix);
        dumpPath.addChar('(');
        dumpPath.add(g_version);
        dumpPath.add(")_");
        dumpPath.addNumber(unsigned(t.year), 4);
        dumpPath.addNumber(unsigned(t.month), 2);
        dumpPath.addNumber(unsigned(t.day), 2);
        dumpPath.addNumber(unsigned(t.hour), 2);
        dumpPath.addNumber(unsigned(t.minute), 2);
        dumpPath.addNumber(unsigned(t.second), 2);
        // The name has second resolution only: two crashes in the same second name the same file,
        // and O_TRUNC makes the later one replace the earlier.
        dumpPath.add(".dmp");

        // O_NOFOLLOW refuses a symlink sitting at the dump path, and mode 0600 limits the report
        // to its owner.
        const int fd =
            ::open(dumpPath.str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        bool ok = false;
        if (fd >= 0) {
            // Pruning runs once the new file exists, so this still-empty file is among those
            // counted.
            pruneDumps(g_folder, g_prefix, g_version, CrashLimits::kDumpFolderLimit,
                       CrashLimits::kMaxPruneDeletions);
            ok = writeReport(fd, sig, info, context);
            // fsync puts the report on disk before the process dies; its failure also marks the
            // dump as unsuccessful in the log.
            ok = ::fsync(fd) == 0 && ok;
            ::close(fd);
        }
        // Logged whether or not the dump could be opened, with SuccessWriteDump=no in that case.
        appendCrashLog(t, dumpPath.str(), ok);
    }

    // Let the default action end the process: a fault re-raises on return, a raised signal is
    // delivered again once the handler returns.
    ::signal(sig, SIG_DFL);
    // si_code <= 0 marks a signal sent by a process (kill, raise, abort). A hardware fault has a
    // positive code and repeats on return.
    if (info == nullptr || info->si_code <= 0)
        ::raise(sig);
    errno = savedErrno;
}

} // namespace

// Takes the text after the last '/' up to the first '.', so "/usr/bin/viewer.real" gives "viewer".
// A null path, a path ending in '/', or a name starting with '.' leaves zero characters and gives
// "UnKnown".
void prefixFromProgramPath(const char* programPath, char* out, size_t size)
{
    if (!out || size == 0)
        return;
    const char* name = programPath ? std::strrchr(programPath, '/') : nullptr;
    name = name ? name + 1 : programPath;
    size_t n = 0;
    if (name) {
        const char* dot = std::strchr(name, '.');
        n = dot ? size_t(dot - name) : std::strlen(name);
    }
    if (n == 0) {
        copyCut(out, size, "UnKnown");
        return;
    }
    if (n > size - 1)
        n = size - 1;
    std::memcpy(out, name, n);
    out[n] = '\0';
}

const char* armedPrefix()
{
    return g_prefix;
}

const char* armedFolder()
{
    return g_folder;
}

// Each pass rewinds the directory and reads it with raw getdents64, because opendir and readdir
// allocate. It sums the sizes of matching regular files and picks the smallest name, which for
// handler-written names is the earliest timestamp. With limit 1048576 and three 400000-byte dumps,
// the first pass sums 1200000 and deletes one, and the second sums 800000 and returns 1.
int pruneDumps(const char* folder, const char* prefix, const char* version, unsigned long limit,
               int maxDeletions)
{
    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    int deleted = 0;
    for (;;) {
        unsigned long long sum = 0;
        char oldest[256] = {};
        ::lseek(dir, 0, SEEK_SET);
        alignas(8) char buf[8192];
        for (;;) {
            const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
            if (n <= 0)
                break;
            for (long off = 0; off < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buf + off);
                // A zero record length would never advance off, so the rest of the buffer is
                // abandoned instead of looping.
                if (entry->d_reclen == 0)
                    break;
                off += entry->d_reclen;
                if (!isDumpName(entry->d_name, prefix, version))
                    continue;
                struct stat st
                {
                };
                // Symlinks and other non-regular entries are neither counted nor deleted.
                if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISREG(st.st_mode))
                    continue;
                sum += uint32_t(st.st_size);
                if (oldest[0] == '\0' || std::strcmp(entry->d_name, oldest) < 0)
                    copyCut(oldest, sizeof oldest, entry->d_name);
            }
        }
        // The loop ends when the total is under the limit, when no dump is left or when
        // maxDeletions is reached. It also ends when a delete fails, so it always terminates.
        if (sum < limit || oldest[0] == '\0' || deleted >= maxDeletions)
            break;
        if (::unlinkat(dir, oldest, 0) != 0)
            break;
        ++deleted;
    }
    ::close(dir);
    return deleted;
}

// Folder, prefix, version and program go into the handler's globals only after every early return,
// so a failed arm() leaves an earlier arming as it was.
bool arm(const char* dumpFolder, const char* version)
{
    char program[kPathMax] = {};
    // readlink adds no closing zero, and the one-byte margin leaves room for it. On failure the
    // program path stays empty, and a null dumpFolder then makes arm() fail.
    const ssize_t len = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (len > 0)
        program[len] = '\0';
    else
        program[0] = '\0';

    char folder[CrashLimits::kFolderMax + 1];
    if (dumpFolder) {
        copyCut(folder, sizeof folder, dumpFolder);
    } else {
        char* slash = std::strrchr(program, '/');
        if (!program[0] || !slash)
            return false;
        const size_t dirLen = size_t(slash - program);
        // The 6 bytes are "/dump" and its closing zero: "/usr/bin/viewer" gives dirLen 8 and the
        // folder "/usr/bin/dump".
        if (dirLen + 6 > CrashLimits::kFolderMax)
            return false;
        std::memcpy(folder, program, dirLen);
        std::memcpy(folder + dirLen, "/dump", 6);
    }

    // Everything the handler needs is prepared here: the local-time offset (the C library's time
    // zone code is not signal-safe) and the unwinder library that backtrace() loads on first use.
    const time_t now = ::time(nullptr);
    struct tm local
    {
    };
    ::localtime_r(&now, &local);
    g_utcOffset.store(local.tm_gmtoff);
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    copyCut(g_program, sizeof g_program, program);
    prefixFromProgramPath(program[0] ? program : nullptr, g_prefix, sizeof g_prefix);
    copyCut(g_folder, sizeof g_folder, folder);
    copyCut(g_version, sizeof g_version, version ? version : "");

    // The alternate stack applies only to the calling thread; faults on other threads run the
    // handler on their own stacks despite SA_ONSTACK.
    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof g_altStack;
    ::sigaltstack(&ss, nullptr);

    struct sigaction sa
    {
    };
    sa.sa_sigaction = onFatalSignal;
    // SA_SIGINFO passes siginfo and the register context. Without SA_NODEFER the handled signal
    // stays blocked until the handler returns, which is what defers the re-raise in onFatalSignal.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
    return true;
}

} // namespace CrashHandler
