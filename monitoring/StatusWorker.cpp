/*
 * Copies a site's fields into a worker view, formats the device clock as text, and runs one
 * polling thread per worker. start launches run on a std::thread. stop sets the flag under the
 * wake mutex and notifies, so a pauseOrStop in progress returns at once; the destructor stops and
 * joins. Values read on the worker's threads go into the hand-over record under its own mutex, and
 * a signal carrying only the site id follows. The GUI thread then takes each value by swapping it
 * out, so a second take finds it empty.
 */
#include "monitoring/StatusWorker.h"

#include "app/storage/DBRecords.h"

#include <cstdio>

StatusSiteView StatusSiteView::of(const SITE_DB_ITEM& site)
{
    StatusSiteView view;
    view.id = site.id;
    view.name = QByteArray(site.name);
    view.ip = QByteArray(site.ip);
    view.port = site.port;
    view.userid = QByteArray(site.userid);
    view.password = QByteArray(site.password);
    view.totalcamera = site.totalcamera;
    view.channelRecords = int(site.channels.size());
    return view;
}

std::string statusClockText(int year, int month, int day, int hour, int minute, int second)
{
    char text[64];
    // Month comes first, then day, then a four-digit year; each other field is zero-padded to two
    // digits.
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", month, day, year, hour,
                  minute, second);
    return text;
}

StatusWorker::StatusWorker(const StatusSiteView& site, const PollerTiming& timing)
    : m_site(site), m_timing(timing)
{
}

StatusWorker::~StatusWorker()
{
    // A derived worker has ended the thread in its own destructor, while run was still its.
    stop();
    wait();
}

void StatusWorker::start()
{
    // A thread that has ended but was never joined is still joinable, so start does nothing until
    // wait has joined it.
    if (m_thread.joinable())
        return;
    // Cleared before the thread exists, so run never sees the stop left by an earlier stop call.
    m_stop = false;
    m_thread = std::thread([this] { run(); });
}

void StatusWorker::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}

void StatusWorker::stop()
{
    {
        // Under the wait's mutex, so a pause that is about to wait cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_stop = true;
    }
    m_wake.notify_all();
}

bool StatusWorker::pauseOrStop(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    // The predicate covers spurious wake-ups and a stop set before the wait began.
    m_wake.wait_for(lock, pause, [this] { return m_stop.load(); });
    return m_stop.load();
}

void StatusWorker::reportChannelNames(ChannelNames names)
{
    {
        std::lock_guard<std::mutex> lock(m_handOverMutex);
        m_names = std::move(names);
    }
    // Emitted after the lock is released. When two reports come before one take, the newer value
    // replaces the older, and the second signal's take finds nothing.
    emit signalRefreshChannelInfo(m_site.id);
}

void StatusWorker::reportClock(std::string text)
{
    {
        std::lock_guard<std::mutex> lock(m_handOverMutex);
        m_clockText = std::move(text);
    }
    emit signalRefreshSystemTime(m_site.id);
}

ChannelNames StatusWorker::takeChannelNames()
{
    std::lock_guard<std::mutex> lock(m_handOverMutex);
    ChannelNames names;
    names.swap(m_names);
    return names;
}

std::string StatusWorker::takeClockText()
{
    std::lock_guard<std::mutex> lock(m_handOverMutex);
    std::string text;
    text.swap(m_clockText);
    return text;
}
