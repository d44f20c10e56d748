#include "app/LogHandler.h"

#include "app/AppPaths.h"
#include "platform/DebugOutput.h"

#include <QFile>

#include <sys/stat.h>

#include <mutex>

namespace LogHandler {

namespace {

// Guards the settings below and every append to the log file, so lines of several threads never
// mix. Taken by every caller of messageHandler and by the setters.
std::mutex g_mutex;
QString g_folder;
std::function<QDateTime()> g_clock;
bool g_echo = true;

// The file of the lines stays open while they go to the same name: opening it for every line
// cost far more than the line (a download traces one per frame).
QFile g_file;
QString g_filePath;
// The local time of the last stamped second and its texts: every line of a second shows the same.
qint64 g_second = -1;
QByteArray g_stamp;
QString g_secondFile;
qint64 g_checkedSecond = -1; // when the open file was last seen to be still in its folder

QByteArray orEmpty(const char* s)
{
    return s ? QByteArray(s) : QByteArray();
}

QByteArray stampOf(const QDateTime& now)
{
    return '[' + now.toString(Qt::TextDate).toLocal8Bit() + "] ";
}

QByteArray lineWithStamp(QtMsgType type, const QMessageLogContext& context,
                         const QString& message, const QByteArray& stamp)
{
    const char* kind = nullptr;
    switch (type) {
    case QtDebugMsg:
        kind = "Debug: ";
        break;
    case QtCriticalMsg:
        kind = "Critical: ";
        break;
    case QtFatalMsg:
        kind = "Fatal: ";
        break;
    default:
        return QByteArray();
    }
    QByteArray line = stamp;
    line += kind;
    line += message.toLocal8Bit();
    line += " (";
    line += orEmpty(context.file);
    line += ':';
    line += QByteArray::number(uint(context.line));
    line += ", ";
    line += orEmpty(context.function);
    line += ")\r\n";
    return line;
}

// Under g_mutex. The open file is used while its name stays and, looked at once a second, it
// has not been deleted.
bool openLogFile(const QString& path, qint64 second)
{
    if (g_file.isOpen() && g_filePath == path) {
        if (second == g_checkedSecond)
            return true;
        g_checkedSecond = second;
        struct stat st;
        if (::fstat(g_file.handle(), &st) == 0 && st.st_nlink > 0)
            return true;
    }
    g_checkedSecond = second;
    g_file.close();
    g_filePath = path;
    g_file.setFileName(path);
    // Unbuffered: each line is in the file when the call returns, as a crash report needs.
    return g_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

} // namespace

QString fileName(const QDateTime& now)
{
    return now.date().toString(Qt::TextDate) + "_ZUX2_log.txt";
}

QByteArray formatLine(QtMsgType type, const QMessageLogContext& context, const QString& message,
                      const QDateTime& now)
{
    return lineWithStamp(type, context, message, stampOf(now));
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    QByteArray line;
    QString name;
    qint64 second;
    if (g_clock) {
        const QDateTime now = g_clock();
        line = formatLine(type, context, message, now);
        name = fileName(now);
        second = now.toMSecsSinceEpoch() / 1000;
    } else {
        // Reading the clock in UTC is cheap; its local time is worked out once a second.
        second = QDateTime::currentMSecsSinceEpoch() / 1000;
        if (second != g_second) {
            g_second = second;
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(second * 1000);
            g_stamp = stampOf(local);
            g_secondFile = fileName(local);
        }
        line = lineWithStamp(type, context, message, g_stamp);
        name = g_secondFile;
    }
    if (line.isEmpty()) // a kind the log does not keep
        return;
    const QString folder = g_folder.isEmpty() ? AppPaths::logFolder() : g_folder;
    if (openLogFile(folder + "/" + name, second))
        g_file.write(line);
    if (g_echo && debugOutputListened())
        debugOutput("%s\n", message.toUtf8().constData());
}

void install()
{
    qInstallMessageHandler(messageHandler);
}

void setFolder(const QString& folder)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_folder = folder;
}

void setClock(std::function<QDateTime()> clock)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_clock = std::move(clock);
}

void setEcho(bool echo)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_echo = echo;
}

} // namespace LogHandler
