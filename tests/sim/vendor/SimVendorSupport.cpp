/*
 * Gives the simulated backends a locked call log, a single thread that runs posted jobs one at a
 * time in the order they were posted, and conversions between QDateTime and the two families' time
 * records. Jobs may be posted from any thread; drain() waits until the queue is empty and no job
 * is running.
 */
#include "sim/vendor/SimVendorSupport.h"

void CSimCallLog::add(std::string entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back(std::move(entry));
}

std::vector<std::string> CSimCallLog::entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so a caller can read while the backend keeps adding entries.
    return m_entries;
}

std::vector<std::string> CSimCallLog::matching(const std::string& prefix) const
{
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& entry : m_entries)
        if (entry.compare(0, prefix.size(), prefix) == 0)
            out.push_back(entry);
    return out;
}

void CSimCallLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

// m_thread is declared last, so the queue and flags exist before run() starts.
CSimEventThread::CSimEventThread() : m_thread([this] { run(); }) {}

CSimEventThread::~CSimEventThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // Jobs still queued at stop are run before the join returns.
    m_thread.join();
}

void CSimEventThread::post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_all();
}

void CSimEventThread::drain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Jobs posted by a running job are waited on too, since the queue is then not empty.
    m_idle.wait(lock, [this] { return m_jobs.empty() && !m_running; });
}

void CSimEventThread::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        // The queue is checked before the stop flag, so stopping never drops a posted job.
        if (m_jobs.empty())
            return; // stopping with nothing left
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        // Unlocked while the job runs, so it can post further jobs and post() and drain() are not
        // blocked.
        lock.unlock();
        job();
        lock.lock();
        m_running = false;
        m_idle.notify_all();
    }
}

QDateTime simDateTime(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

HIK_TIME simHikTime(const QDateTime& time)
{
    HIK_TIME out{};
    out.year = time.date().year();
    out.month = time.date().month();
    out.day = time.date().day();
    out.hour = time.time().hour();
    out.minute = time.time().minute();
    out.second = time.time().second();
    return out;
}

QDateTime simFromHik(const HIK_TIME& time)
{
    QDate date(time.year, time.month, time.day);
    QTime clock(time.hour, time.minute, time.second);
    // An out-of-range field, such as month 13, gives an invalid QDateTime.
    if (!date.isValid() || !clock.isValid())
        return QDateTime();
    return QDateTime(date, clock, Qt::UTC);
}

TVT_TIME simTvtTime(const QDateTime& time)
{
    TVT_TIME out{};
    out.second = uint8_t(time.time().second());
    out.minute = uint8_t(time.time().minute());
    out.hour = uint8_t(time.time().hour());
    // Qt numbers Monday to Sunday as 1 to 7; modulo 7 makes Sunday 0 and Monday 1.
    out.weekday = uint8_t(time.date().dayOfWeek() % 7);
    out.day = uint8_t(time.date().day());
    // Months count from 0 and years from 1900: 2024-03-05 becomes year 124, month 2, day 5.
    out.month = uint8_t(time.date().month() - 1);
    out.year = uint16_t(time.date().year() - 1900);
    return out;
}

QDateTime simFromTvt(const TVT_TIME& time)
{
    // The weekday field is ignored when reading a record back.
    QDate date(time.year + 1900, time.month + 1, time.day);
    QTime clock(time.hour, time.minute, time.second);
    if (!date.isValid() || !clock.isValid())
        return QDateTime();
    return QDateTime(date, clock, Qt::UTC);
}
