#pragma once

#include "device/IHTTPSocketBlock.h"
#include "device/IMediaSource.h"
#include "sites/PinetronSearch.h"
#include "sites/StreamSourceSite.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The site of Pinetron recorders (type id 2). Video and audio come from one Pinetron stream
// source; playback commands other than the steps re-open that source at the play position with
// a new speed. The day map, the calendar and the first and last record times are read by the
// site itself from the recorder's CGI pages with the blocking HTTP client.
class CPinetronSite : public CStreamSourceSite
{
public:
    using SourceFactory = std::function<std::unique_ptr<IMediaSource>(INetworkService*)>;
    using ClientFactory = std::function<std::unique_ptr<IHTTPSOCKETBLOCK>()>;

    CPinetronSite();
    // Ends and releases what the owner left open.
    ~CPinetronSite() override;

    void EndRead() override;
    void Destroy() override;
    void Open(OPENSITEPARAM* param) override;
    void Reopen() override;
    void RequestTimeGoto(int year, int month, int day, int hour, int minute, int second) override;
    void RequestTimetable(int date) override;
    void PlayForward() override;
    void PlayBackward() override;
    int GotoFirstRecord() override;
    int GotoLastRecord() override;
    void SetPlaySpeed(int speedIndex) override;
    void Pause() override;
    void RequestCalendar(int date) override;
    void SetAudio(int channelMask, int audioMask, int date, int time) override;
    void SetSourceOption(int option) override;

    void OnPlaybackReset(int answer) override;
    virtual void DayMapThread();
    virtual void CalendarThread();

    // Set before Open (tests shorten time-outs with them).
    void SetSourceFactory(SourceFactory factory) { m_sourceFactory = std::move(factory); }
    void SetClientFactory(ClientFactory factory) { m_clientFactory = std::move(factory); }

    bool IsDayMapRunning() const { return !m_dayMap.stop; }
    bool IsCalendarRunning() const { return !m_calendar.stop; }

private:
    // A map worker with the connection it was started with.
    struct WORKER
    {
        std::thread thread;
        std::atomic<bool> stop{true}; // also the HTTP client's cancel flag
        std::mutex lock;
        std::condition_variable wake;
        int date = 0; // yyyymmdd of the request
        std::string host, user, password;
        int port = 0;
        int channelCount = 0;
    };

    void OpenSteps(bool keep);
    void Release(bool keep);
    void Restart(PLAYCOMMAND command, int speedIndex);
    int GotoRecord(bool last);
    void StartWorker(WORKER& worker, int date, void (CPinetronSite::*body)());
    static void StopWorker(WORKER& worker);
    std::unique_ptr<IHTTPSOCKETBLOCK> MakeClient();
    // The storage list, asked again with growing pauses until it comes or the worker stops.
    bool ReadDevices(WORKER& worker, std::vector<std::string>* names);
    // One device's reply; false when the query failed or the name cannot be asked for.
    bool QueryDevice(WORKER& worker, std::unique_ptr<IHTTPSOCKETBLOCK>& client,
                     const std::string& name, const std::string& query,
                     std::vector<std::string>* lines);
    // Asks every device of the storage list with the query and hands the replies' status lines
    // to the sink; false when the worker was stopped.
    bool ReadAllDevices(WORKER& worker, const std::string& query, const char* outerTag,
                        const PinetronSearch::CReplyReader::Sink& sink);
    void WritePlayPosition(int date, int time);

    SourceFactory m_sourceFactory;
    ClientFactory m_clientFactory;
    WORKER m_dayMap;
    WORKER m_calendar;
};
