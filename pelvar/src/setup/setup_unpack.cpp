#include "setup_unpack.h"

#include "setup_limits.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ArchiveFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

void printError(FILE* out, const char* text)
{
    if (out)
        std::fprintf(out, "\nERROR: %s\n", text);
}

// Opens (and makes when missing) each folder of the path below root, never through a link.
// Returns the folder's descriptor or -1.
int openFolders(int root, const std::vector<std::string>& parts, size_t count)
{
    Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (size_t i = 0; i < count && dir.get() >= 0; ++i) {
        const char* name = parts[i].c_str();
        if (::mkdirat(dir.get(), name, 0755) != 0 && errno != EEXIST)
            return -1;
        const int next = ::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return -1;
        dir.reset(next);
    }
    return dir.release();
}

std::vector<std::string> split(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find('/', start);
        parts.push_back(
            path.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return parts;
}

enum class Outcome { Written, Skipped, Failed };

// The entry's name as stored, in UTF-8 whatever the process's locale (7z keeps UTF-16 names).
std::string entryName(archive_entry* e)
{
    const wchar_t* w = archive_entry_pathname_w(e);
    if (!w) {
        const char* utf8 = archive_entry_pathname_utf8(e);
        return utf8 ? utf8 : "";
    }
    std::string out;
    for (; *w; ++w) {
        const auto c = static_cast<uint32_t>(*w);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Writes one regular file entry. Errors are printed; the entry's data is consumed or abandoned.
Outcome writeFile(archive* a, int root, const std::string& rel, mode_t perm, FILE* out,
                  uint64_t* total)
{
    const std::vector<std::string> parts = split(rel);
    Fd dir(openFolders(root, parts, parts.size() - 1));
    if (dir.get() < 0) {
        printError(out, "can not open output file");
        return Outcome::Failed;
    }
    // No link is followed and nothing but a plain file is written to.
    Fd fd(::openat(dir.get(), parts.back().c_str(),
                   O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    struct stat st
    {
    };
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::ftruncate(fd.get(), 0) != 0) {
        printError(out, "can not open output file");
        return Outcome::Failed;
    }
    std::unique_ptr<char[]> buf(new (std::nothrow) char[setup_limits::kUnpackBlock]);
    if (!buf) {
        printError(out, "can not allocate memory");
        return Outcome::Failed;
    }
    for (;;) {
        const la_ssize_t n = archive_read_data(a, buf.get(), setup_limits::kUnpackBlock);
        if (n == 0)
            break;
        if (n < 0) {
            const char* text = archive_error_string(a);
            if (text && std::strstr(text, "CRC"))
                printError(out, "CRC error");
            else if (out)
                std::fprintf(out, "\nERROR #%d\n", archive_errno(a));
            return Outcome::Failed;
        }
        *total += static_cast<uint64_t>(n);
        if (*total > setup_limits::kUnpackMaxBytes) {
            printError(out, "can not write output file");
            return Outcome::Failed;
        }
        for (la_ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(fd.get(), buf.get() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                printError(out, "can not write output file");
                return Outcome::Failed;
            }
            done += w;
        }
    }
    ::fchmod(fd.get(), perm);
    if (::close(fd.release()) != 0) {
        printError(out, "can not close output file");
        return Outcome::Failed;
    }
    return Outcome::Written;
}

int unpack(archive* a, int openResult, const char* folder, FILE* out)
{
    if (openResult != ARCHIVE_OK) {
        const int err = archive_errno(a);
        if (err == ENOENT || err == EACCES || err == EISDIR)
            printError(out, "can not open input file");
        else if (err == ENOMEM)
            printError(out, "can not allocate memory");
        else
            printError(out, "decoder doesn't support this archive");
        return -1;
    }
    ::mkdir(folder, 0755);
    Fd root(::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        printError(out, "can not open output file");
        return -1;
    }
    bool failed = false;
    uint64_t total = 0;
    for (;;) {
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            const int err = archive_errno(a);
            if (err == ENOMEM)
                printError(out, "can not allocate memory");
            else
                printError(out, "decoder doesn't support this archive");
            return -1;
        }
        const std::string rel = dl_setup_entry_path(entryName(e).c_str());
        const mode_t type = archive_entry_filetype(e);
        // Links (symbolic or hard), devices and FIFOs are never made.
        if (rel.empty() || archive_entry_hardlink(e) || archive_entry_symlink(e) ||
            (type != AE_IFREG && type != AE_IFDIR)) {
            archive_read_data_skip(a);
            continue;
        }
        const mode_t perm = archive_entry_perm(e) & setup_limits::kUnpackModeMask;
        if (type == AE_IFDIR) {
            const std::vector<std::string> parts = split(rel);
            Fd dir(openFolders(root.get(), parts, parts.size()));
            if (dir.get() < 0) {
                printError(out, "can not open output file");
                failed = true;
            } else {
                ::fchmod(dir.get(), perm | 0700);
            }
            continue;
        }
        const Outcome o = writeFile(a, root.get(), rel, perm, out, &total);
        if (o == Outcome::Failed) {
            failed = true;
            if (total > setup_limits::kUnpackMaxBytes)
                return -1;
        }
    }
    if (failed)
        return -1;
    if (out)
        std::fprintf(out, "\nEverything is Ok\n");
    return 0;
}

// The UTF-8 character type the names are read under, loaded once and kept: loading it maps and
// parses its file each time.
locale_t utf8Locale()
{
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return utf8;
}

// Names are read under a UTF-8 character type on this thread alone: libarchive turns the stored
// UTF-16 names into the locale's text, and the program's locale may be plain "C".
class Utf8Names
{
public:
    Utf8Names()
    {
        if (const locale_t utf8 = utf8Locale())
            m_old = uselocale(utf8);
    }
    ~Utf8Names()
    {
        if (m_old)
            uselocale(m_old);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t m_old = nullptr;
};

ArchivePtr newReader()
{
    ArchivePtr a(archive_read_new());
    if (a)
        archive_read_support_format_7zip(a.get());
    return a;
}

int unpackFile(const char* archivePath, const char* folder, FILE* out)
{
    Utf8Names names;
    ArchivePtr a = newReader();
    if (!a) {
        printError(out, "can not allocate memory");
        return -1;
    }
    const int r = archive_read_open_filename(a.get(), archivePath, setup_limits::kUnpackBlock);
    return unpack(a.get(), r, folder, out);
}

// How the child ends when it ends by itself. A failure it reported has a code of its own: a
// sanitizer that stops the child on an allocation it cannot make ends it with 1.
constexpr int kChildUnpacked = 0;
constexpr int kChildFailed = 3;
constexpr int kChildBroken = 4;

// Address space in use now, from the kernel's view of this process; 0 when unknown.
uint64_t addressSpace()
{
    Fd fd(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
    char text[64] = {};
    if (fd.get() < 0 || ::read(fd.get(), text, sizeof text - 1) <= 0)
        return 0;
    return std::strtoull(text, nullptr, 10) * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The child's side: bound itself, unpack, report through the pipe, and end without running
// anything of the parent's (no exit handlers, no flush of inherited streams).
[[noreturn]] void unpackInChild(const char* archivePath, const char* folder, int reportFd,
                                const dl_setup_unpack_bounds_t& bounds)
{
    FILE* report = ::fdopen(reportFd, "w");
    if (!report)
        ::_exit(kChildBroken);
    // Measured from what the child already holds, so the bound means the same with a large
    // program around it. (A sanitizer build reserves terabytes up front; those count in the
    // base, so its allocations are held to the same added amount.)
    if (const uint64_t base = addressSpace()) {
        const rlimit as{base + bounds.memory, base + bounds.memory};
        ::setrlimit(RLIMIT_AS, &as);
    }
    const auto cpu = static_cast<rlim_t>(bounds.cpu.count());
    const rlimit cpuLimit{cpu, cpu + 1}; // the soft limit's SIGXCPU ends it, the hard one kills
    ::setrlimit(RLIMIT_CPU, &cpuLimit);
    const int r = unpackFile(archivePath, folder, report);
    if (std::fflush(report) != 0)
        ::_exit(kChildBroken);
    ::_exit(r == 0 ? kChildUnpacked : kChildFailed);
}

} // namespace

std::string dl_setup_entry_path(const char* name)
{
    if (!name || !*name)
        return {};
    const std::string in(name);
    if (in[0] == '/' || in[0] == '\\')
        return {};
    std::string out;
    size_t start = 0;
    bool first = true;
    while (start <= in.size()) {
        size_t end = in.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = in.size();
        const std::string part = in.substr(start, end - start);
        // "C:" or "C:x" as the first component names another drive.
        if (first && part.size() >= 2 && part[1] == ':')
            return {};
        first = false;
        if (part == "..")
            return {};
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out += '/';
            out += part;
        }
        start = end + 1;
    }
    return out;
}

dl_setup_unpack_bounds_t dl_setup_unpack_default_bounds()
{
    return {setup_limits::kUnpackMaxMemory, setup_limits::kUnpackMaxCpu,
            setup_limits::kUnpackMaxWall};
}

int dl_setup_unpack(const char* archivePath, const char* folder, FILE* out)
{
    return dl_setup_unpack_bounded(archivePath, folder, out, dl_setup_unpack_default_bounds());
}

int dl_setup_unpack_bounded(const char* archivePath, const char* folder, FILE* out,
                            const dl_setup_unpack_bounds_t& bounds)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        printError(out, "can not allocate memory");
        return -1;
    }
    Fd reportIn(ends[0]);
    Fd reportOut(ends[1]);
    // Loaded here, not in the child: another thread may hold the loader's locks at the fork.
    utf8Locale();
    const pid_t child = ::fork();
    if (child < 0) {
        printError(out, "can not allocate memory");
        return -1;
    }
    if (child == 0)
        unpackInChild(archivePath, folder, reportOut.release(), bounds);
    reportOut.reset(-1);

    // The report is passed on as it comes, so a long one never blocks the child on a full pipe.
    bool stopped = false;
    const auto deadline = std::chrono::steady_clock::now() + bounds.wall;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{reportIn.get(), POLLIN, 0};
        const int ready =
            left > 0 ? ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            ::kill(child, SIGKILL);
            stopped = true;
            break;
        }
        char buf[4096];
        const ssize_t n = ::read(reportIn.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (out)
            std::fwrite(buf, 1, static_cast<size_t>(n), out);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!stopped && WIFEXITED(status) && WEXITSTATUS(status) == kChildUnpacked)
        return 0;
    if (stopped || !WIFEXITED(status) || WEXITSTATUS(status) != kChildFailed)
        printError(out, "decoder doesn't support this archive");
    return -1;
}

int dl_setup_unpack_memory(const void* data, size_t size, const char* folder, FILE* out)
{
    Utf8Names names;
    ArchivePtr a = newReader();
    if (!a) {
        printError(out, "can not allocate memory");
        return -1;
    }
    const int r = archive_read_open_memory(a.get(), data, size);
    return unpack(a.get(), r, folder, out);
}
