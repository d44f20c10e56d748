#pragma once

#include "device/IHTTPSocket.h"
#include "device/IMediaSource.h"
#include "device/MediaRecords.h"
#include "sites/ISite.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class CNetworkService;
class EventSessionFactory;
struct SITE_DB_ITEM;

// The search of a recorder's own event log for the playback event page: one search at a time,
// its rows collected in the result list, each batch announced by sigArriveEventLog.
class CEventLog : public QObject
{
    Q_OBJECT
public:
    CEventLog();
    ~CEventLog() override;

    // Ends the previous search, then searches the site's log for the day and the time range
    // (yyyymmdd, hhmmss, hhmmss).
    void searchLog(SITE_DB_ITEM* site, int date, int startTime, int endTime);
    // Deletes every row of the result list.
    void clearList();

    // The text of the first set bit of *pending in table order, clearing that bit; *noText stays
    // true when no bit has a text (then *pending becomes 0).
    static QString logText(int* pending, bool* noText);

    // The rows found, oldest first; owned here; read only under mutex().
    QVector<EVENTDATA*>& resultList() { return m_results; }
    QMutex& mutex() { return m_mutex; }
    // Rows the main window has already taken from the result list.
    int readPosition() const { return m_readPosition; }
    void setReadPosition(int position) { m_readPosition = position; }

    // For tests: the session maker.
    void setSessionFactory(std::shared_ptr<EventSessionFactory> factory);
    // Whether a search session (source, site, HTTP request or network service) is open.
    bool isSearching() const;

    // Session callbacks: a row (null: a search that ended without one) with the session's state,
    // on the session's thread; the Pinetron log page, on the GUI thread.
    void onLogRow(EVENTDATA* row, int state);
    void onLogReply(std::vector<std::string>* lines, HTTPERRORCODE code);

    // The Pinetron log page of a day and a time range.
    static std::string pinetronLogPath(int date, int startTime, int endTime);

public slots:
    // Ends the search session and frees it; the result list stays.
    void stop();

signals:
    void sigArriveEventLog(int _state);

private:
    std::unique_ptr<IMediaSource> m_source;
    std::unique_ptr<ISite> m_site;
    std::unique_ptr<IHTTPSOCKET> m_http;
    std::unique_ptr<CNetworkService> m_service;

    QMutex m_mutex; // guards m_results
    QVector<EVENTDATA*> m_results;
    int m_readPosition = 0;

    std::shared_ptr<EventSessionFactory> m_factory;
    // Counts searches; a callback of an ended search finds it changed and does nothing.
    std::atomic<int> m_generation{0};
};
