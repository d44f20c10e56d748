#pragma once

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

#include <sys/stat.h>

namespace zux2test {

// Points HOME at a fresh temporary folder for the lifetime of the object, so code that writes
// below the home folder (ZUX2/...) never touches the real one. Restores HOME afterwards.
class CTempHome
{
public:
    CTempHome();
    ~CTempHome();
    CTempHome(const CTempHome&) = delete;
    CTempHome& operator=(const CTempHome&) = delete;

    QString path() const;     // the temporary home folder
    QString dataPath() const; // <home>/ZUX2

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_oldHome;
    bool m_hadHome = false;
};

// The source tree and build tree, for fixtures and helper programs.
QString sourcePath(const QString& relative);
QString binaryPath(const QString& relative);

// Runs a program to completion; returns its exit code, or -1 when it could not start or timed out.
int runProgram(const QString& program, const QStringList& args, QByteArray* out = nullptr,
               int timeoutMs = 60000);

// True when a program can be found on PATH.
bool haveProgram(const QString& program);

// Runs body in a child process made by fork and waits for it; the child ends with body's result
// as its exit code and never returns into the test program. The wait status, or -1 when no child
// could be made.
int runInChild(const std::function<int()>& body);

// In a child process: writes past bytes fail as on a full disk (an error, not a signal).
// False when the limit could not be set.
bool limitFileSize(unsigned long bytes);

// The permission bits of a path; -1 when it does not exist.
int modeOf(const QString& path);

// Sets the process's umask for a scope: files and folders made meanwhile are as open as the
// mask leaves them unless the code under test says otherwise.
class CUmask
{
public:
    explicit CUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~CUmask() { ::umask(m_old); }
    CUmask(const CUmask&) = delete;
    CUmask& operator=(const CUmask&) = delete;

private:
    mode_t m_old;
};

} // namespace zux2test
