/*
 * Test helpers that can be used independently of one another. CTempHome redirects HOME to a
 * temporary folder and puts back the earlier value, or the earlier absence, when it is destroyed.
 * The path helpers join a relative path to the source or build directory fixed at compile time.
 * The process helpers run an external program or a forked child and return its result. The
 * remaining helpers cap file size so writes fail as on a full disk, and read permission bits.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zux2test {

CTempHome::CTempHome() : m_dir(std::make_unique<QTemporaryDir>())
{
    // Whether HOME was set at all is stored separately from its value, so the destructor can unset
    // it rather than leave an empty HOME.
    m_hadHome = qEnvironmentVariableIsSet("HOME");
    m_oldHome = qgetenv("HOME");
    qputenv("HOME", m_dir->path().toUtf8());
}

CTempHome::~CTempHome()
{
    if (m_hadHome)
        qputenv("HOME", m_oldHome);
    else
        qunsetenv("HOME");
}

QString CTempHome::path() const
{
    return m_dir->path();
}

QString CTempHome::dataPath() const
{
    return m_dir->path() + "/ZUX2";
}

QString sourcePath(const QString& relative)
{
    return QStringLiteral(ZUX2_SOURCE_DIR) + "/" + relative;
}

QString binaryPath(const QString& relative)
{
    return QStringLiteral(ZUX2_BINARY_DIR) + "/" + relative;
}

int runProgram(const QString& program, const QStringList& args, QByteArray* out, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(10000))
        return -1;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return -1;
    }
    if (out)
        *out = p.readAll();
    // A crashed or killed program returns -1, not the exit code that QProcess holds for it.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool haveProgram(const QString& program)
{
    return !QStandardPaths::findExecutable(program).isEmpty();
}

int runInChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // 125 is the exit code the child ends with when body throws.
        int rc = 125;
        try {
            rc = body();
        } catch (...) {
        }
        ::_exit(rc); // no test teardown, no exit handlers of the parent's objects
    }
    int status = 0;
    // Retrying on EINTR keeps a signal that arrives during the wait from being reported as a
    // failure while the child is still running.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

bool limitFileSize(unsigned long bytes)
{
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process; the soft and hard limits are both set to bytes.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{rlim_t(bytes), rlim_t(bytes)};
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

int modeOf(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits.
    return int(info.st_mode & 07777);
}

} // namespace zux2test
