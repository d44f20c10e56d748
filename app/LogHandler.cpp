#include "app/LogHandler.h"

#include "app/AppPaths.h"

#include <QFile>

#include <cstdio>
#include <mutex>

namespace LogHandler {

namespace {

// Guards the settings below and every append to the log file, so lines of several threads never
// mix. Taken by every caller of messageHandler and by the setters.
std::mutex g_mutex;
QString g_folder;
std::function<QDateTime()> g_clock;
bool g_echo = true;

QByteArray orEmpty(const char* s)
{
    return s ? QByteArray(s) : QByteArray();
}

} // namespace

QString fileName(const QDateTime& now)
{
    return now.date().toString(Qt::TextDate) + "_ZUX2_log.txt";
}

QByteArray formatLine(QtMsgType type, const QMessageLogContext& context, const QString& message,
                      const QDateTime& now)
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
    QByteArray line;
    line += '[';
    line += now.toString(Qt::TextDate).toLocal8Bit();
    line += "] ";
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

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const QDateTime now = g_clock ? g_clock() : QDateTime::currentDateTime();
    const QByteArray line = formatLine(type, context, message, now);
    if (line.isEmpty())
        return;
    const QString folder = g_folder.isEmpty() ? AppPaths::logFolder() : g_folder;
    QFile file(folder + "/" + fileName(now));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(line);
        file.close();
    }
    if (g_echo) {
        const QByteArray text = message.toUtf8() + '\n';
        std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    }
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
