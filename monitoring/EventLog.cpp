#include "monitoring/EventLog.h"

#include "device/NetworkService.h"
#include "monitoring/EventSessionFactory.h"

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

} // namespace

CEventLog::CEventLog() : m_factory(defaultEventSessionFactory()) {}

CEventLog::~CEventLog()
{
    clearList();
}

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

std::string CEventLog::pinetronLogPath(int date, int startTime, int endTime)
{
    char begin[32];
    char end[32];
    std::snprintf(begin, sizeof begin, "%08d%06d", date, startTime);
    std::snprintf(end, sizeof end, "%08d%06d", date, endTime);
    return std::string("/log.cgi?Unlimit=1&Code=UTF8&") + "Begin=" + begin + "&" + "End=" + end +
           "&" + "Channel=0x00ff&" + "Type=Event";
}

void CEventLog::searchLog(SITE_DB_ITEM*, int, int, int) {}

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
    return m_source || m_site || m_http || m_service;
}

void CEventLog::onLogRow(EVENTDATA*, int) {}
void CEventLog::onLogReply(std::vector<std::string>*, HTTPERRORCODE) {}

void CEventLog::stop() {}
