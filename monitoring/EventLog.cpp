/*
 * Runs one event-log search at a time for one stored site and collects its rows in m_results under
 * m_mutex. Group 0 searches through a media source in log mode, groups 2 and 4 through a site in
 * log-search mode, and group 1 through an HTTP request whose reply lines are parsed here; any
 * other group only gets an empty end report. Each search increments m_generation, and its
 * callbacks carry that value, so rows arriving from a stopped search are ignored.
 * sigArriveEventLog reports each row with its state, or the end of the search.
 */
#include "monitoring/EventLog.h"

#include "app/storage/DBRecords.h"
#include "device/NetworkService.h"
#include "monitoring/EventSessionFactory.h"

#include <QStringList>

#include <cstdio>

namespace {

struct LogBitText
{
    unsigned int bit;
    const char* text;
};

// Tested in this order; the first set bit wins.
constexpr LogBitText kLogTexts[] = {
    {0x1, QT_TRANSLATE_NOOP("CEventLog", "Motion Detection On ")},
    {0x2, QT_TRANSLATE_NOOP("CEventLog", "Motion Detection Off ")},
    {0x4, QT_TRANSLATE_NOOP("CEventLog", "Sensor On ")},
    {0x8, QT_TRANSLATE_NOOP("CEventLog", "Sensor Off ")},
    {0x10, QT_TRANSLATE_NOOP("CEventLog", "Text-in ")},
    {0x40, QT_TRANSLATE_NOOP("CEventLog", "Video loss ")},
    {0x80, QT_TRANSLATE_NOOP("CEventLog", "Video loss off ")},
    {0x4000, QT_TRANSLATE_NOOP("CEventLog", "Bookmark")},
};

// The Harlo source's event-log search.
constexpr int kHarloLogMode = 5;

} // namespace

CEventLog::CEventLog() : m_factory(defaultEventSessionFactory()) {}

CEventLog::~CEventLog()
{
    clearList();
}

// Unlike CEvent::eventText, *noText is set first and cleared only when a row matches. Example:
// 0x41 returns the 0x1 text and leaves 0x40; 0x20, which has no row, returns empty text with
// *pending 0.
QString CEventLog::logText(int* pending, bool* noText)
{
    *noText = true;
    const unsigned int bits = static_cast<unsigned int>(*pending);
    for (const LogBitText& row : kLogTexts) {
        if (bits & row.bit) {
            *pending = static_cast<int>(bits & ~row.bit);
            *noText = false;
            return tr(row.text);
        }
    }
    *pending = 0;
    return QString();
}

// Each stamp is the date padded to eight digits followed by the time padded to six. Example: date
// 7 with time 5 gives 00000007000005. The 32-byte buffers also hold negative values.
std::string CEventLog::pinetronLogPath(int date, int startTime, int endTime)
{
    char begin[32];
    char end[32];
    std::snprintf(begin, sizeof begin, "%08d%06d", date, startTime);
    std::snprintf(end, sizeof end, "%08d%06d", date, endTime);
    return std::string("/log.cgi?Unlimit=1&Code=UTF8&") + "Begin=" + begin + "&" + "End=" + end +
           "&" + "Channel=0x00ff&" + "Type=Event";
}

void CEventLog::searchLog(SITE_DB_ITEM* site, int date, int startTime, int endTime)
{
    // Ends any earlier search, and with it the earlier generation.
    stop();
    // With no site, nothing is started and no signal follows.
    if (!site)
        return;
    const int generation = ++m_generation;
    m_service = std::make_unique<CNetworkService>();
    m_service->Start();

    // Shared by both session kinds; a row from an older generation is dropped before it reaches
    // onLogRow.
    auto onRow = [this, generation](EVENTDATA* row, int state) {
        if (generation == m_generation)
            onLogRow(row, state);
    };
    const int group = site->modelgroup;
    if (group == 0) {
        m_source = m_factory->createSource(group, kHarloLogMode, m_service.get());
        if (!m_source) {
            qWarning("EventLog: no log search session for site %d", site->id);
            return;
        }
        OPENSOURCEPARAM p;
        p.name = site->name;
        p.host = site->ip;
        p.user = site->userid;
        p.password = site->password;
        p.mac = site->mac;
        p.port = site->port;
        p.channelCount = site->totalcamera;
        p.streamMode = 0;
        p.date = date;
        p.time = startTime;
        p.endTime = endTime;
        p.eventLogCallback = onRow;
        m_source->Open(&p);
        m_source->Start();
    } else if (group == 2 || group == 4) {
        m_site = m_factory->createSite(group);
        if (!m_site) {
            qWarning("EventLog: no log search session for site %d", site->id);
            return;
        }
        m_site->Init(m_service.get());
        OPENSITEPARAM p;
        p.siteId = site->id;
        p.name = site->name;
        p.host = site->ip;
        p.userId = site->userid;
        p.password = site->password;
        p.mac = site->mac;
        p.port = site->port;
        p.channelCount = site->totalcamera;
        p.mode = SITEMODE_LOGSEARCH;
        p.date = date;
        p.time = startTime;
        p.endTime = endTime;
        p.onLogRow = onRow;
        m_site->Open(&p);
    } else if (group == 1) {
        m_http = m_factory->createHttp();
        const std::string path = pinetronLogPath(date, startTime, endTime);
        auto onReply = [this, generation](std::vector<std::string>* lines, HTTPERRORCODE code) {
            if (generation == m_generation)
                onLogReply(lines, code);
        };
        if (!m_http ||
            !m_http->Request(site->ip, site->port, path, onReply, site->userid, site->password))
            qWarning("EventLog: the log request to site %d could not be sent", site->id);
    } else {
        // Another family's log page would carry this recorder's credentials to the wrong API.
        qWarning("EventLog: site %d (model group %d) keeps no log that can be searched", site->id,
                 group);
        // Queued, so the end report arrives after searchLog returns, and only if no newer search
        // or stop came first.
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == m_generation)
                    emit sigArriveEventLog(0);
            },
            Qt::QueuedConnection);
    }
}

void CEventLog::clearList()
{
    QMutexLocker g(&m_mutex);
    qDeleteAll(m_results);
    m_results.clear();
}

void CEventLog::setSessionFactory(std::shared_ptr<EventSessionFactory> factory)
{
    m_factory = factory ? std::move(factory) : defaultEventSessionFactory();
}

bool CEventLog::isSearching() const
{
    // True from the start of a search until stop() resets all four members.
    return m_source || m_site || m_http || m_service;
}

void CEventLog::onLogRow(EVENTDATA* row, int state)
{
    // A search that ends without a row reports its end without one.
    if (row) {
        QMutexLocker g(&m_mutex);
        // The row is copied into a new record owned by m_results.
        m_results.append(new EVENTDATA(*row));
    }
    emit sigArriveEventLog(state);
}

void CEventLog::onLogReply(std::vector<std::string>* lines, HTTPERRORCODE code)
{
    // A failed reply or a missing line list adds no rows and sends no signal.
    if (code != HTTP_SUCCESS || !lines)
        return;
    for (const std::string& raw : *lines) {
        const QString line = QString::fromStdString(raw).toLower();
        int bits = 0;
        // The line is lower-cased, so matching ignores case: a line with motion gets bit 1,
        // otherwise one with alarm gets bit 4, and every other line is skipped.
        if (line.contains(QLatin1String("motion")))
            bits = 1;
        else if (line.contains(QLatin1String("alarm")))
            bits = 4;
        else
            continue;
        // Fields are split on '|' with empty parts dropped, so an empty field shifts the fields
        // after it. Field 0 holds the date, field 1 the time and field 3 the channel.
        const QStringList fields = line.split(QLatin1Char('|'), Qt::SkipEmptyParts);
        if (fields.size() < 4)
            continue;
        const QStringList d = fields[0].split(QLatin1Char('/'));
        const QStringList t = fields[1].split(QLatin1Char(':'));
        if (d.size() < 3 || t.size() < 3)
            continue;
        auto number = [](const QString& text) { return text.trimmed().toInt(); };
        auto row = std::make_unique<EVENTDATA>();
        row->eventChannel = number(fields[3]);
        row->eventType = bits;
        // Non-numeric parts count as 0. Example: date parts 1/2/3 give 10203, and time parts 4:5:6
        // give 40506.
        row->date = number(d[0]) * 10000 + number(d[1]) * 100 + number(d[2]);
        row->time = number(t[0]) * 10000 + number(t[1]) * 100 + number(t[2]);
        QMutexLocker g(&m_mutex);
        m_results.append(row.release());
    }
    // Sent once, after every line has been read.
    emit sigArriveEventLog(0);
}

void CEventLog::stop()
{
    // Late callbacks of the session being ended are ignored from here on.
    ++m_generation;
    if (m_source) {
        m_source->Stop();
        m_source->Close();
    }
    if (m_http) {
        m_http->Abort();
        m_http->Close();
    }
    if (m_site) {
        m_site->EndRead();
        m_site->Destroy();
    }
    // The service is stopped and joined only after the source, request and site are ended; all
    // four are reset afterwards.
    if (m_service) {
        m_service->Stop();
        m_service->Join();
    }
    m_site.reset();
    m_source.reset();
    m_service.reset();
    m_http.reset();
}
