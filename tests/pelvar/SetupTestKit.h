#pragma once

// What the setup module's tests build: 7z archives (libarchive's writer), signed files (the
// openssl program signs, as a recorder's maker would), a private X server, and file helpers.

#include <sys/types.h>

#include <cstdint>

#include <string>
#include <vector>

namespace zux2test {

std::string makeTempDir(const char* prefix);
std::string readWholeFile(const std::string& path);
bool writeWholeFile(const std::string& path, const std::string& data);
bool pathExists(const std::string& path); // without following a final link
// What a started helper program writes on fd up to its first line end (within timeoutMs of
// silence per read); closes fd.
std::string readFirstLine(int fd, int timeoutMs = 60000);
// Every path below dir (relative, sorted), links not followed.
std::vector<std::string> listTree(const std::string& dir);

struct CArchiveEntry
{
    enum Kind { File, Dir, Symlink };
    std::string name;
    std::string data;
    Kind kind = File;
    int mode = 0644;
    std::string target = {}; // of a link
};
bool write7z(const std::string& path, const std::vector<CArchiveEntry>& entries);

// A signing authority of its own: a CA and a signer certificate issued by it.
class CSigner
{
public:
    explicit CSigner(const std::string& dir);
    bool ok() const { return m_ok; }
    const std::string& trustFile() const { return m_ca; }
    // Writes in's bytes followed by their signature block to out.
    bool sign(const std::string& in, const std::string& out) const;

private:
    std::string m_dir, m_ca, m_cert, m_key;
    bool m_ok = false;
};

// An X server of the test's own (Xvfb) for the lifetime of the object; DISPLAY is set to it.
class CXvfb
{
public:
    CXvfb();
    ~CXvfb();
    CXvfb(const CXvfb&) = delete;
    CXvfb& operator=(const CXvfb&) = delete;
    bool ok() const { return m_display >= 0; }
    // A mapped top-level window of the given size (0 on failure), kept until the server ends.
    uintptr_t makeWindow(int w, int h);

private:
    void* m_connection = nullptr; // the test's own display connection
    pid_t m_pid = -1;
    int m_display = -1;
    std::string m_oldDisplay;
    bool m_hadDisplay = false;
};

} // namespace zux2test
