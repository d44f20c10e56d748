#pragma once

#include "device/IMediaSource.h"
#include "sites/StreamSourceSite.h"

#include <functional>
#include <memory>
#include <mutex>

// The site of Harlo recorders (type id 1). One stream source (live or playback video, audio,
// PTZ, relays, playback control) and, in playback, a day-map and a calendar source, all Harlo
// media sources on the owner's network service; decoding as every decoding site.
class CHarloSite : public CStreamSourceSite
{
public:
    // Makes a source of a Harlo mode (1 stream, 2 day map, 6 calendar) on the service.
    using SourceFactory = std::function<std::unique_ptr<IMediaSource>(int mode, INetworkService*)>;

    CHarloSite();
    // Ends and releases what the owner left open.
    ~CHarloSite() override;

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

    // Set before Open (tests shorten the sources' time-out with it).
    void SetSourceFactory(SourceFactory factory) { m_sourceFactory = std::move(factory); }

private:
    std::unique_ptr<IMediaSource> MakeSource(int mode);
    void DeriveSourceParams();
    // The first or last record time of the day-map source; 0 without one.
    int RecordTime(bool last);
    int GotoRecord(bool last);

    SourceFactory m_sourceFactory;
    // Day-map and calendar sources, each under its own lock (recursive: a request replaces the
    // source it holds). Owner's thread only.
    std::recursive_mutex m_dayMapLock;
    std::unique_ptr<IMediaSource> m_dayMapSource;
    std::recursive_mutex m_calendarLock;
    std::unique_ptr<IMediaSource> m_calendarSource;
};
