#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <functional>

// The log-file message handler: debug, critical and fatal messages are appended, one line each,
// to "<log folder>/<date>_ZUX2_log.txt"; warnings and info messages are not written.
namespace LogHandler {

// The Qt message handler; safe to call from any thread.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Installs messageHandler as the process's Qt message handler.
void install();

// The line for a message (with its closing "\r\n"), or empty when the type is not written.
QByteArray formatLine(QtMsgType type, const QMessageLogContext& context, const QString& message,
                      const QDateTime& now);

// The log file's name (without folder) for a local date and time.
QString fileName(const QDateTime& now);

// The log folder; empty (the default) means ZUX2/log below the current home folder.
void setFolder(const QString& folder);

// The clock that names the file and stamps the lines; empty restores the local clock.
void setClock(std::function<QDateTime()> clock);

// Whether each logged message text also goes to the debugger output.
void setEcho(bool echo);

} // namespace LogHandler
