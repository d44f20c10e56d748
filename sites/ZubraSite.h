#pragma once

#include "media/AudioSink.h"
#include "sites/DecodingSite.h"

#include <pelvar.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CWaveOut;
struct sundo_audio;

namespace ZubraLimits {

using namespace std::chrono_literals;

constexpr std::chrono::seconds kConnectTimeout = 20s; // log-in time-out of every handle
constexpr int kMaxStateChannels = 32; // channels with an event-state word and a PTZ name
constexpr int kPtzNameBytes = 100;    // one PTZ driver name, terminator included
constexpr int kTextBytes = 100;       // model text, terminator included
constexpr int kReasonBytes = 256;     // a reason text of the library, terminator included
constexpr int kStartBeforeLast = 5;   // minutes before the last recorded one that playback starts
constexpr int kDecodeEncoded = 1;     // the library hands frames on without decoding them
constexpr int kPtzStop = 100;         // the recorder's code that ends any running PTZ action

} // namespace ZubraLimits

// The site of Zubra recorders (type id 5), reached only through the device access library: a
// live handle (live view and events), a search handle (date list, day maps, event lists) and a
// play handle (playback of the search handle's loaded recording). The library calls back on its
// own threads; encoded frames go to the channel decoders of the decoding site, PCM straight into
// one wave output.
//
// Threads: the owner's thread runs the ISite operations; the library runs the notify callback on
// the reporting handle's worker, the frame callback on its decode threads and the event callback
// on its connection thread. What those threads read of the owner's record is copied into m_view
// under m_viewLock (a leaf: nothing is called while it is held). The library's stop and delete
// functions wait for its threads, so they are never called with a lock the callbacks take.
class CMZubraSite : public CDecodingSite
{
public:
    explicit CMZubraSite(WaveDeviceFactory soundDevice = CreateSystemWaveDevice);
    ~CMZubraSite() override;

    void Init(INetworkService* service) override;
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
    void StepForward() override;
    void StepBackward() override;
    void SetPlaySpeed(int speedIndex) override;
    void Pause() override;
    void changeStreamNum(int stream, int channel) override;
    int GetStreamNum(int channel) override;
    void SetStreamNum(int stream, int channel) override;
    void RequestCalendar(int date) override;
    void CloseChannel(int channel) override;
    bool IsIdle() override;
    bool PTZControl(int channel, int command, int speed, int parameter, int extra) override;
    bool SetAlarmOut(int channel, int relay, int on) override;
    void SetAudio(int channelMask, int audioMask, int date, int time) override;
    bool IsDisconnected() override;
    void SetRequestDone(bool done) override { m_requestDone = done; }
    bool IsRequestDone() override { return m_requestDone; }
    // This family plays audio without the queue.
    void AudioThread() override {}

    // The library's callbacks; user is the site.
    static int32_t pelvarNotifyCallback(void* user, int32_t code, int64_t value);
    static void pelvarFrameCallback(void* user, int channel, const pelvar_time_t* time,
                                    const pelvar_picture_t* picture, const pelvar_frame_t* frame,
                                    const pelvar_audio_t* audio);
    static void pelvarEventCallback(void* user, const pelvar_time_t* time, int type, int index,
                                    const char* text);

    void onPelvarNotify(int code, int64_t value);
    void onPelvarFrame(int channel, const pelvar_time_t* time, const pelvar_frame_t* frame,
                       const pelvar_audio_t* audio);
    void onPelvarEvent(const pelvar_time_t* time, int type, int index, const char* text);

    // The device code and parameter of a PTZ command; false for a command without one.
    static bool PtzDeviceCode(int command, int speed, int preset, int* code, int* parameter);
    // The event code of an event type and text, and the change of the channel's state word
    // (set bits, cleared bits); false when the pair produces nothing.
    static bool EventCode(int type, const char* text, unsigned* code, unsigned* set,
                          unsigned* cleared);
    // The playback rate of a speed index; 0 outside the table.
    static double PlayRate(int speedIndex);

    // The handles, for tests that look behind the site.
    void* LiveHandle() const { return m_liveHandle; }
    void* SearchHandle() const { return m_searchHandle; }
    void* PlayHandle() const { return m_playHandle; }
    int ModelVariant() const { return m_modelVariant; }
    unsigned ChannelEventState(int channel) const;

protected:
    bool HasStreamSourceLocked() const override;

private:
    // What the library's threads read of the owner's record; under m_viewLock.
    struct VIEW
    {
        int mode = SITEMODE_LIVE;
        int siteId = 0;
        std::int64_t userData = 0;
        std::string host;
        std::string name;
        std::string mac;
        int date = 0;
        int time = 0;
        int endTime = 0;
        std::uint32_t channelMask = 0;
        int channelCount = 0;
        unsigned char streamTable[NetworkLimits::kMaxChannels] = {};
        NetworkStatusCallback onNetworkStatus;
        LogRowCallback onLogRow;
        SiteEventCallback onEvent;
    };
    VIEW View() const;
    void ReportStatus(int code, const char* text);
    void ReportEndOfList();

    void OnLoggedIn();
    void OnLoginFailed();
    void OnDateList();
    void OnDayLoaded();
    void OnLogRows();
    // Loads the next recording of the log day, or ends the list after the last.
    void LoadNextLogRecording();
    void RequestStreams();
    // Rebuilds the calendar from the loaded date list, keeping the months of the year only.
    bool RebuildCalendar(int year);
    int LastRecordedYear();
    bool IsLiveMode(int mode) const
    {
        return mode != SITEMODE_PLAYBACK && mode != SITEMODE_LOGSEARCH && mode != SITEMODE_EVENTS;
    }

    // Own members, in the order of the family's record.
    std::atomic<bool> m_initialPlay{true};
    std::atomic<bool> m_timetableRequested{false};
    std::atomic<bool> m_gotoFirst{false};
    std::atomic<bool> m_gotoLast{false};
    std::atomic<bool> m_gotoTime{false};
    std::atomic<int> m_gotoHour{0};
    std::atomic<int> m_gotoMinute{0};
    std::atomic<int> m_gotoSecond{0};
    void* m_liveHandle = nullptr;
    sundo_audio* m_audioHandle = nullptr;
    std::unique_ptr<CWaveOut> m_waveOut;
    void* m_searchHandle = nullptr;
    void* m_playHandle = nullptr;
    std::atomic<int> m_modelVariant{-1};
    // Written on the event thread, read on the decode threads.
    std::array<std::atomic<unsigned>, ZubraLimits::kMaxStateChannels> m_channelEventState{};
    // PTZ driver names: written after log-in on the notify thread, read by the frame callback
    // through m_hasPtz.
    std::mutex m_ptzLock;
    char m_ptzDriver[ZubraLimits::kMaxStateChannels][ZubraLimits::kPtzNameBytes] = {};
    std::array<std::atomic<bool>, ZubraLimits::kMaxStateChannels> m_hasPtz{};
    std::atomic<bool> m_requestDone{false};
    std::atomic<bool> m_noDataReported{false};
    std::atomic<bool> m_audioOutputOpened{false};
    std::atomic<bool> m_audioOn{false};

    // The channel mask that IsIdle tests (CloseChannel narrows it); owner's thread.
    std::atomic<std::uint32_t> m_sourceMask{0};
    // Log search: the day's recordings and the one loaded now; notify thread only.
    int m_logRecordings = 0;
    int m_logRecording = 0;
    int m_logYear = 0, m_logMonth = 0, m_logDay = 0;

    mutable std::mutex m_viewLock;
    VIEW m_view;
};
