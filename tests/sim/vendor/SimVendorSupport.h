#pragma once

#include "platform/vendor/HikvisionSdk.h"
#include "platform/vendor/TvtSdk.h"

#include <QDateTime>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The calls a simulated backend received, in order: "Name(arg, arg, ...)", passwords masked.
class CSimCallLog
{
public:
    void add(std::string entry);
    std::vector<std::string> entries() const;
    // Entries that begin with prefix (e.g. "RealPlay_V40(").
    std::vector<std::string> matching(const std::string& prefix) const;
    void clear();

private:
    mutable std::mutex m_mutex; // guards m_entries
    std::vector<std::string> m_entries;
};

// The simulator thread on which a backend delivers alarms and exceptions, in order.
class CSimEventThread
{
public:
    CSimEventThread();
    ~CSimEventThread();
    void post(std::function<void()> job);
    // Runs every job posted so far, then returns.
    void drain();

private:
    void run();

    // Jobs and flags, guarded by m_mutex; m_wake signals a new job, m_idle a finished one.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false; // a job is being run
    bool m_stop = false;
    std::thread m_thread;
};

inline std::string simArgText(const std::string& text)
{
    return text;
}
inline std::string simArgText(const char* text)
{
    return text ? text : "null";
}
template <class T> std::string simArgText(const T& value)
{
    return std::to_string(value);
}

// "Name(a, b, c)" of the arguments, for the call log.
template <class... Args> std::string simCall(const char* name, const Args&... args)
{
    std::string out = std::string(name) + "(";
    bool first = true;
    auto add = [&](const std::string& text) {
        if (!first)
            out += ", ";
        out += text;
        first = false;
    };
    (add(simArgText(args)), ...);
    return out + ")";
}

// Whole seconds, the time the recorders keep.
QDateTime simDateTime(int year, int month, int day, int hour, int minute, int second);

// The two families' time records; an invalid record gives an invalid QDateTime.
HIK_TIME simHikTime(const QDateTime& time);
QDateTime simFromHik(const HIK_TIME& time);
TVT_TIME simTvtTime(const QDateTime& time);
QDateTime simFromTvt(const TVT_TIME& time);
