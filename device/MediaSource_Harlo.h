#pragma once

#include "device/HarloProtocol.h"
#include "device/IMediaSource.h"
#include "device/TCPSocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// The media source of Harlo recorders. One object serves one recorder for one purpose, chosen by
// the mode: 1 live or playback stream, 2 a day's timetable, 4 the live event feed, 5 an
// event-log search, 6 a month's calendar, 7 a download. It logs in on one TCP connection and
// then does everything else on a second one (the data connection), both on the given service.
// Every callback of the OPENSOURCEPARAM runs on the service's thread (but for the report of a
// port outside 1..65535, which Open makes at once). The caller's operations may come from any
// thread; Stop and Close must not be called from inside a callback. A request made before the
// data connection is up is dropped: the source sends its mode's own request once it is.
class MediaSource_Harlo : public IMediaSource
{
public:
    enum Mode {
        MODE_STREAM = 1,
        MODE_TIMETABLE = 2,
        MODE_EVENTS = 4,
        MODE_EVENTLOG = 5,
        MODE_CALENDAR = 6,
        MODE_COPY = 7,
    };

    // Codes and texts the network-status callback receives.
    enum StatusCode {
        STATUS_LOGIN_OTHER = 0,
        STATUS_LOGIN_PASSWORD = 4,
        STATUS_LOGIN_PERMISSION = 5,
        STATUS_LOGIN_USER_COUNT = 6,
        STATUS_NETWORK = 8,
    };
    static constexpr const char* kTextPassword = "The user name or password is incorrect";
    static constexpr const char* kTextPermission = "Error  Login:Permission";
    static constexpr const char* kTextUserCount = "Error  Login:User Count";
    static constexpr const char* kTextNetwork = "Network Error.";

    // Speeds of the playback speed indexes 0..14; 7 is pause, 8 is 1x forward, 6 is 1x backward.
    static constexpr int kSpeedTable[15] = {-64, -32, -16, -8, -4, -2, -1, 0,
                                            1,   2,   4,   8,  16, 32, 64};

    // timeout: a connect, send or receive that takes longer is a network failure.
    MediaSource_Harlo(int mode, INetworkService* service,
                      std::chrono::milliseconds timeout = NetworkLimits::kTcpOperationTimeout);
    ~MediaSource_Harlo() override;
    MediaSource_Harlo(const MediaSource_Harlo&) = delete;
    MediaSource_Harlo& operator=(const MediaSource_Harlo&) = delete;

    bool Open(OPENSOURCEPARAM* param) override;
    bool Start() override;
    bool Stop() override;
    void Close() override;
    void RequestTimeGoto(int year, int month, int day, int hour, int minute, int second) override;
    void RequestTimetable(int date) override;
    void RequestEvtLog(int date, int fromTime, int toTime) override;
    int GetFirstRecordTime() override;
    int GetLastRecordTime() override;
    void PlayForward() override;
    void PlayBackward() override;
    void GotoFirstRecord(int time) override;
    void GotoFirstRecord() override;
    void GotoLastRecord(int time) override;
    void GotoLastRecord() override;
    void StepForward() override;
    void StepBackward() override;
    void SetPlaySpeed(int speedIndex) override;
    void Pause() override;
    void GetPlayDirection(int& playState) override;
    void GetPlaySpeed(int& speedIndex) override;
    void ChangeStreamNum(int stream, int channel) override;
    int GetStreamNum(int channel) override;
    void SetStreamNum(int stream, int channel) override;
    void RequestCalendar(int date) override;
    bool PTZControl(int channel, int command, int speed, int preset, int unused) override;
    bool SetAlarmOut(int unused, int relay, int on) override;
    void RequestStream(int channelMask, int audioMask, int date, int time) override;
    bool IsDisconnected() override;
    bool QueryOption(int option, int value) override;
    void SetSourceOption(int option) override;

    // The query id every event-log search carries.
    static std::uint32_t EvtLogQueryId();

private:
    enum Link { LOGIN = 0, DATA = 1 };

    // One connection with its reader and its outgoing requests.
    struct Connection
    {
        Connection(INetworkService* service, std::chrono::milliseconds timeout)
            : socket(service, timeout)
        {
        }
        CTCPSocket socket;
        // Service thread only.
        std::uint8_t header[Harlo::kPacketHeaderSize] = {};
        std::vector<std::uint8_t> packet; // header plus payload of the packet being read
        bool readingPayload = false;
        // Requests handed to this connection, oldest first; the front one is being written and
        // is freed only when its own send completes. Written by the caller's threads and the
        // service thread; guarded by m_lock.
        std::deque<std::unique_ptr<Harlo::Bytes>> outbox;
        bool sending = false;
    };

    void OnResult(Link link, _NETWORKRESULT* result);
    void OnReceived(Link link);
    void ReadHeader(Link link);
    void HandlePacket(const Harlo::PacketHeader& header, Harlo::ByteView payload);
    void HandleLogin(Harlo::ByteView payload);
    void HandleServiceInfo(Harlo::ByteView payload);
    void HandleDeviceInfo(Harlo::ByteView payload);
    void HandleFrame(Harlo::ByteView payload);
    void HandleEvent(Harlo::ByteView payload);
    void HandleStatus(Harlo::ByteView payload);
    void HandleEvtLog(Harlo::ByteView payload);
    void HandleTimetableOrCalendar(Harlo::ByteView payload);
    void HandleCopy(Harlo::ByteView payload);
    void HandleCopyData(Harlo::ByteView payload);

    // Queues a serialised request on a connection and writes it when nothing is being written.
    // False when the connection refused it (not up, or stopped); the request is then dropped.
    bool Send(Link link, Harlo::Bytes request);
    void OnSent(Link link);
    void SendPlayback(std::uint32_t control, std::uint32_t direction, std::uint32_t speed,
                      std::uint32_t time);
    std::uint32_t SpeedMagnitude() const; // under m_lock
    // True while the data connection may be quiet for longer than the time-out: the event feed
    // once it runs, and a paused or stepping playback.
    bool DataMayIdle() const;
    void ReportNetworkError(int code);

    const int m_mode;
    Connection m_conn[2];

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_errorReported{false};
    std::atomic<bool> m_loginConnected{false};
    std::atomic<bool> m_loginAnswered{false}; // any login answer arrived
    std::atomic<bool> m_feedRunning{false};   // the event feed was asked for

    // Callbacks and the fixed parts of the parameters: written by Open before the login
    // connection connects, read by the service thread afterwards; never changed meanwhile.
    OPENSOURCEPARAM m_cb;

    // Guards everything below. Written by the caller's operations and by the service thread.
    // Never held while calling a socket or a callback.
    mutable std::mutex m_lock;
    int m_channelMask = 0;
    int m_audioMask = 0;
    int m_date = 0;
    int m_time = 0;
    uchar m_streamTable[NetworkLimits::kMaxChannels] = {};
    int m_streamMode = STREAMMODE_PLAYBACK;
    int m_direction = 0;
    int m_speedIndex = 8;
    int m_playState = 0;
    bool m_paused = false; // playback paused or stepping: the recorder sends nothing meanwhile
    std::array<std::uint8_t, Harlo::kLoginBlockSize> m_loginBlock{};
    Harlo::AnsDevInfo m_deviceInfo;
    Harlo::SVCInfo m_serviceInfo;
    std::unique_ptr<Harlo::ReqEvtLog> m_pendingSearch;
};
