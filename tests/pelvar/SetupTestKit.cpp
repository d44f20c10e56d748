/*
 * Provides file, process and display helpers for the setup tests. They cover temporary
 * directories, whole-file reads and writes, a sorted listing of a tree, and a 7z writer over
 * libarchive. CSigner builds a throwaway certificate authority with the openssl command line, and
 * sign appends a detached signature and a trailer to a copy of a file. Outside programs start
 * through posix_spawnp with no shell. CXvfb starts an Xvfb server, points DISPLAY at it for the
 * whole process, and restores the old value when destroyed.
 */
#include "SetupTestKit.h"

#include <archive.h>
#include <archive_entry.h>

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

// Passed to posix_spawnp so that spawned programs inherit the test's environment, including a
// DISPLAY set by CXvfb.
extern char** environ;

namespace zux2test {

namespace {

// Runs a program with its arguments, no shell; true when it exits with 0.
bool run(std::vector<std::string> args)
{
    // posix_spawnp needs a null-terminated array of mutable char*, so args is taken by value and
    // its strings are handed out.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // rc is nonzero only when the spawn itself fails; the program's own failure shows in the wait
    // status.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal counts as a failure, as a nonzero exit does.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

std::string makeTempDir(const char* prefix)
{
    // mkdtemp replaces the six X's in place with unique characters; if it fails, an empty string
    // is returned.
    std::string t = std::string("/tmp/") + prefix + "-XXXXXX";
    return mkdtemp(t.data()) ? t : std::string();
}

std::string readWholeFile(const std::string& path)
{
    // A missing file yields an empty string rather than an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeWholeFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    return static_cast<bool>(out);
}

bool pathExists(const std::string& path)
{
    struct stat st
    {
    };
    // Uses lstat, so a dangling symlink still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

// Reads until a newline has arrived, poll times out or the pipe ends. It returns all the text
// read, which may run past the first line, and closes fd in every case.
std::string readFirstLine(int fd, int timeoutMs)
{
    std::string line;
    pollfd p{fd, POLLIN, 0};
    // timeoutMs applies to each poll separately, not to the whole read.
    while (line.find('\n') == std::string::npos && poll(&p, 1, timeoutMs) > 0) {
        char buf[64];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return line;
}

std::vector<std::string> listTree(const std::string& dir)
{
    std::vector<std::string> out;
    // Held in a std::function so the lambda can call itself; entries are paths relative to dir.
    std::function<void(const std::string&)> walk = [&](const std::string& rel) {
        DIR* d = opendir((dir + "/" + rel).c_str());
        if (!d)
            return;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string sub = rel.empty() ? name : rel + "/" + name;
            out.push_back(sub);
            struct stat st
            {
            };
            // lstat keeps a symlink to a directory from being followed.
            if (lstat((dir + "/" + sub).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                walk(sub);
        }
        closedir(d);
    };
    walk("");
    // Sorted so that listings compare equal whatever order readdir gave.
    std::sort(out.begin(), out.end());
    return out;
}

bool write7z(const std::string& path, const std::vector<CArchiveEntry>& entries)
{
    // libarchive stores names through the locale's text; the test runs in "C".
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    // Switches only this thread's locale, and Restore switches it back and frees the new one on
    // every return path.
    locale_t old = utf8 ? uselocale(utf8) : nullptr;
    struct Restore
    {
        locale_t loc, old;
        ~Restore()
        {
            if (loc) {
                uselocale(old);
                freelocale(loc);
            }
        }
    } restore{utf8, old};
    archive* a = archive_write_new();
    if (!a || archive_write_set_format_7zip(a) != ARCHIVE_OK ||
        archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) {
        if (a)
            archive_write_free(a);
        return false;
    }
    bool ok = true;
    for (const CArchiveEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, e.name.c_str());
        if (e.kind == CArchiveEntry::Dir) {
            archive_entry_set_filetype(entry, AE_IFDIR);
        } else if (e.kind == CArchiveEntry::Symlink) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target.c_str());
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        }
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        // After the first failure, no further headers or data are written, but each entry is still
        // freed.
        ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
        if (ok && e.kind == CArchiveEntry::File && !e.data.empty())
            ok = archive_write_data(a, e.data.data(), e.data.size()) ==
                 static_cast<la_ssize_t>(e.data.size());
        archive_entry_free(entry);
    }
    // Close runs even after a failure so the archive is always freed; the result needs both the
    // close and every earlier step to succeed.
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

CSigner::CSigner(const std::string& dir) : m_dir(dir)
{
    m_ca = dir + "/ca.pem";
    m_cert = dir + "/signer.pem";
    m_key = dir + "/signer.key";
    const std::string caKey = dir + "/ca.key", csr = dir + "/signer.csr";
    const std::string ext = dir + "/ext.cnf";
    // The extensions make the signer certificate a non-CA leaf for digital signing, code signing
    // and mail protection.
    writeWholeFile(ext, "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                        "extendedKeyUsage=codeSigning,emailProtection\n");
    // Three steps, each run only when the one before succeeded: a self-signed CA, then a signer
    // key with a request, then the certificate the CA signs. m_ok records whether all three
    // succeeded.
    m_ok = run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey,
                "-out", m_ca, "-days", "30", "-subj", "/CN=Test Setup CA"}) &&
           run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", m_key, "-out", csr,
                "-subj", "/CN=Test Recorder Maker"}) &&
           run({"openssl", "x509", "-req", "-in", csr, "-CA", m_ca, "-CAkey", caKey,
                "-CAcreateserial", "-out", m_cert, "-days", "30", "-extfile", ext});
}

bool CSigner::sign(const std::string& in, const std::string& out) const
{
    const std::string sig = out + ".sig";
    // Makes a detached DER signature over the binary input with SHA-256, using the signer's
    // certificate and key.
    if (!run({"openssl", "cms", "-sign", "-binary", "-md", "sha256", "-outform", "DER", "-in", in,
              "-out", sig, "-signer", m_cert, "-inkey", m_key}))
        return false;
    const std::string body = readWholeFile(in);
    const std::string block = readWholeFile(sig);
    std::remove(sig.c_str());
    // The trailer is the block length in four little-endian bytes followed by an 8-byte tag. For
    // example, a 1234-byte block gives d2 04 00 00.
    std::string trailer(4, '\0');
    for (int i = 0; i < 4; ++i)
        trailer[static_cast<size_t>(i)] = static_cast<char>((block.size() >> (8 * i)) & 0xFF);
    trailer += "PVSIGN01";
    // Written aside and renamed: a running copy of the old file keeps its own bytes.
    const std::string tmp = out + ".new";
    // The file is laid out as body, then signature block, then trailer, so the block's length and
    // position can be read from the file's end.
    if (!writeWholeFile(tmp, body + block + trailer))
        return false;
    // Mode 0755 is set before the rename, so the final name never shows a file that is not
    // executable.
    chmod(tmp.c_str(), 0755);
    return std::rename(tmp.c_str(), out.c_str()) == 0;
}

CXvfb::CXvfb()
{
    // DISPLAY is remembered before it is changed, so that the destructor can restore or unset it.
    if (const char* d = std::getenv("DISPLAY")) {
        m_hadDisplay = true;
        m_oldDisplay = d;
    }
    int fds[2];
    if (pipe(fds) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child closes the read end. -displayfd makes Xvfb pick a free display number and write it
    // to the inherited write end.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb", "-displayfd", fd,  "-nolisten",
                                     "tcp",  "-screen",    "0", "1024x768x24"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so the read sees end of file if Xvfb exits without writing.
    close(fds[1]);
    if (rc != 0) {
        m_pid = -1;
        close(fds[0]);
        return;
    }
    // readFirstLine closes fds[0]. An empty line leaves DISPLAY unchanged, while m_pid keeps the
    // spawned server for the destructor.
    const std::string line = readFirstLine(fds[0]);
    if (line.empty())
        return;
    // atoi stops at the newline, so "3\n" gives display 3 and DISPLAY ":3".
    m_display = std::atoi(line.c_str());
    setenv("DISPLAY", (":" + std::to_string(m_display)).c_str(), 1);
}

uintptr_t CXvfb::makeWindow(int w, int h)
{
    if (!ok())
        return 0;
    // One connection is opened on first use and reused for every window; it reaches the server
    // through the DISPLAY the constructor set.
    if (!m_connection)
        m_connection = XOpenDisplay(nullptr);
    auto* d = static_cast<Display*>(m_connection);
    if (!d)
        return 0;
    const Window wnd = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(w),
                                           static_cast<unsigned>(h), 0, 0, 0);
    XMapWindow(d, wnd);
    // XSync waits until the server has handled the create and the map, so the window exists when
    // its id is returned.
    XSync(d, False);
    return wnd;
}

// Closes the client connection before terminating the server, then reaps it, and finally puts
// DISPLAY back as it was.
CXvfb::~CXvfb()
{
    if (m_connection)
        XCloseDisplay(static_cast<Display*>(m_connection));
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_hadDisplay)
        setenv("DISPLAY", m_oldDisplay.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

} // namespace zux2test
