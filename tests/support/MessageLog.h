#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace zux2test {

// Collects the debug and warning lines of the process while it lives.
class CMessageLog
{
public:
    CMessageLog()
    {
        current() = this;
        m_previous = qInstallMessageHandler(&CMessageLog::handle);
    }
    ~CMessageLog()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    CMessageLog(const CMessageLog&) = delete;
    CMessageLog& operator=(const CMessageLog&) = delete;

    QStringList lines() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        QStringList copy;
        for (const std::string& line : m_lines)
            copy << QString::fromStdString(line);
        return copy;
    }
    int indexOf(const QString& line) const { return lines().indexOf(line); }
    int count(const QString& line) const { return lines().count(line); }

private:
    static std::atomic<CMessageLog*>& current()
    {
        static std::atomic<CMessageLog*> log{nullptr};
        return log;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        CMessageLog* log = current().load();
        if (!log)
            return;
        // Kept as plain bytes: nothing shared with the thread that logged.
        const std::string line = text.toStdString();
        std::lock_guard<std::mutex> lock(log->m_lock);
        log->m_lines.push_back(line);
    }
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_lock; // seen by the thread checker, unlike Qt's own locks
    std::vector<std::string> m_lines;
};

} // namespace zux2test
