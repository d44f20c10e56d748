#pragma once

#include "device/DigestAuth.h"
#include "device/IMediaSource.h"
#include "device/PinetronLimits.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The media source of Pinetron recorders, which speak CGI over HTTP/1.1 with Digest login.
//
// Mode 1 (stream source): live view, playback from a time at a speed, or a download of a time
// span, as chosen by the streamMode of the parameters; the binary stream becomes READVSTREAM,
// READASTREAM or DOWNLOADDATA records. Mode 4 (event source): "/status.cgi" is asked once and
// the chunked "key: value" reports that follow become EVENTDATA, RECINFO, SYSTEIMTIMEINFO and
// SYSTEMINFO records.
//
// Every network step and every callback runs on the service's io thread, one at a time through
// a strand. Callbacks are called while the source holds its (recursive) lock, which is what lets
// Stop promise that no callback starts after it returns; a callback may call Stop but never
// Close. Order for the owner: Open, Start, ..., Stop, Close (never on the io thread), delete.
class MediaSource_Pinetron : public IMediaSource
{
public:
    enum {
        MODE_STREAM = 1,
        MODE_EVENT = 4,
    };

    MediaSource_Pinetron(int mode, INetworkService* service);
    // Closes a source its owner left open.
    ~MediaSource_Pinetron() override;
    MediaSource_Pinetron(const MediaSource_Pinetron&) = delete;
    MediaSource_Pinetron& operator=(const MediaSource_Pinetron&) = delete;

    bool Open(OPENSOURCEPARAM* param) override;
    bool Start() override { return true; }
    bool Stop() override;
    void Close() override;
    void RequestTimeGoto(int, int, int, int, int, int) override {}
    void RequestTimetable(int) override {}
    void RequestEvtLog(int, int, int) override {}
    int GetFirstRecordTime() override { return 0; }
    int GetLastRecordTime() override { return 0; }
    // A new position, direction or speed means a new source with new parameters.
    void PlayForward() override {}
    void PlayBackward() override {}
    void GotoFirstRecord(int) override {}
    void GotoFirstRecord() override {}
    void GotoLastRecord(int) override {}
    void GotoLastRecord() override {}
    void StepForward() override {}
    void StepBackward() override {}
    void SetPlaySpeed(int) override {}
    void Pause() override {}
    void GetPlayDirection(int& playState) override;
    void GetPlaySpeed(int& speedIndex) override;
    void ChangeStreamNum(int, int) override {}
    int GetStreamNum(int) override { return 0; }
    void SetStreamNum(int, int) override {}
    void RequestCalendar(int) override {}
    // One blocking "/ptz.cgi" request on the caller's thread; true when the device took it.
    bool PTZControl(int channel, int command, int speed, int preset, int unused) override;
    // One blocking "/alarmout.cgi" request on the caller's thread; on == 1 switches on.
    bool SetAlarmOut(int unused, int relay, int on) override;
    // Asks for a stream on a new connection; the speed index comes from the parameters.
    void RequestStream(int channelMask, int audioMask, int date, int time) override;
    bool IsDisconnected() override;
    bool QueryOption(int, int) override { return true; }
    void SetSourceOption(int option) override { m_sourceOption = option; }

    // Time-out of each network step and of the control requests. Set before Open.
    void SetStepTimeout(std::chrono::milliseconds timeout) { m_stepTimeout = timeout; }

    // Reads bytes held in memory as if the recorder had sent them, on no connection: a stream
    // body for a stream source, one status chunk and the end of its answer for an event source.
    // Callbacks are called as they would be for a recorder. Each call starts from the readers'
    // first state, so one source serves any number of calls. For parser tests; nothing happens on
    // an opened source.
    void ParseFromMemory(const OPENSOURCEPARAM& params, const unsigned char* data,
                         std::size_t length);
    // Sends the request on a connection the caller made (one end of a socket pair, taken over)
    // instead of connecting to the host, then reads the answer through the same steps as from a
    // recorder: status line, 401 head and body, the authorised request, then the stream or the
    // status chunks. The caller runs the service's io_context and lets it run dry before the
    // next call; each call starts from the readers' first state. For fuzzing and reader tests;
    // nothing happens on an opened source.
    void ReadFromConnection(const OPENSOURCEPARAM& params, int descriptor);
    // The same steps with the recorder's bytes already in memory instead of on a socket: the
    // request goes nowhere, and each read takes what arrived up to the next cut (offsets in
    // ascending order), as a socket read returns what one segment brought; after the last byte
    // the recorder has hung up. The bytes stay the caller's and must outlive the run of the
    // io_context that reads them. For fuzzing; nothing happens on an opened source.
    void ReadFromMemoryConnection(const OPENSOURCEPARAM& params, const unsigned char* data,
                                  std::size_t length, const std::vector<std::size_t>& cuts);

    // The device speed value sent for a speed index (0..14); 0 outside that range.
    static int SpeedForIndex(int speedIndex);
    // A fresh random (version 4) UUID as 32 lowercase hex digits without dashes.
    static std::string MakeRequestId();

private:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
    using tcp = boost::asio::ip::tcp;

    // connection steps
    void beginConnection(); // on the strand, under m_sourceLock
    void clearConnectionState();
    void resetReaders(const OPENSOURCEPARAM& params);
    void onResolved(const boost::system::error_code& ec, tcp::resolver::results_type results);
    void connectNext();
    void onConnected(const boost::system::error_code& ec);
    void writeRequest();
    void onWritten(const boost::system::error_code& ec);
    void readStatusLine();
    void onStatusLine();
    void onHead401();
    void onHead200();
    void writeAuthorised();
    void buildAuthorised();
    void reconnectAuthorised();
    bool retryAuthorised(const boost::system::error_code& ec);
    void buildPlainRequest(); // into m_request
    void startRequest(const char* beforeHost, const char* afterHost); // its head, to ZUXID
    // Asks for a control page on a connection of its own, with the source's login; blocks
    // until the answer.
    bool blockingRequest(const std::string& path);

    // stream reader
    void streamStart();
    bool readMore(std::size_t length);
    void onReadMore(const boost::system::error_code& ec, std::size_t bytes);
    void extract();
    bool handleDeviceBlock();
    bool handleMarker(bool end);
    bool handleFrame();
    void dropFront(std::size_t count);
    void compactFrameBuffer();
    unsigned char* held() { return m_frameBuffer.get() + m_frameStart; }

    // status reader
    void statusHead();
    void readSizeLine();
    void onSizeLine();
    void readChunkBody();
    void statusBody();
    // One chunk's data; an empty chunk (the last of an answer) ends a line left open. False when
    // the reading ends.
    bool statusChunk(std::string_view data);
    // Reads the report line in m_statusLine (lowered in place).
    bool parseStatusLine(SYSTEIMTIMEINFO* timeInfo, SYSTEMINFO* systemInfo, bool* timeSeen,
                         bool* healthSeen);
    bool maskEvents(std::uint32_t value, std::uint32_t* kept, int lostType, int setType,
                    bool video);

    // reading helpers: wait until the response buffer satisfies a condition
    enum class Wait { Line, Head, Bytes };
    void readUntil(Wait what, std::size_t bytes, void (MediaSource_Pinetron::*next)(), bool timed);
    // Bytes of the in-memory recorder for one read: up to max, and only up to the next cut
    // unless whole; the error a socket would give with them (end of file once all are read).
    // Returns where the *taken bytes start; they stay the caller's of ReadFromMemoryConnection.
    const unsigned char* takeFromPeer(std::size_t max, bool whole, std::size_t* taken,
                                      boost::system::error_code* ec);
    bool satisfied(Wait what, std::size_t bytes) const;
    // Runs a step of the in-memory recorder, in place where it may (see the definition).
    template <typename Completion> void completeInMemory(Completion done);

    // errors and time-outs
    void stepError(const boost::system::error_code& ec);
    void failOnce(const std::string& text, bool print);
    void report(const std::string& text);
    void abortConnection();
    void armDeadline();
    void disarmDeadline();
    void closeStep();

    // completion bookkeeping
    void opStarted() { ++m_pendingOps; }
    bool opFinished(std::uint64_t generation);
    // Counts an operation of the current connection and wraps its completion handler: the
    // handler runs on the strand under the source lock, and only while that connection lives.
    template <typename Handler> auto step(Handler handler);

    const int m_sourceMode;
    boost::asio::io_context& m_io; // of the borrowed service
    Strand m_strand;
    std::chrono::milliseconds m_stepTimeout = pinetronlimits::kStepTimeout;

    // Everything below is guarded by m_sourceLock; handlers run on the strand and take it, as do
    // Stop, Close and RequestStream on the owner's thread.
    std::recursive_mutex m_sourceLock;
    std::condition_variable_any m_stopDone; // signalled by the close step and by completions
    std::mutex m_errorLock;                 // guards m_errorOnce; taken inside m_sourceLock

    OPENSOURCEPARAM m_params;
    std::unique_ptr<tcp::socket> m_socket;
    // The recorder of ReadFromMemoryConnection; m_peerData is null on a real connection.
    const unsigned char* m_peerData = nullptr;
    std::size_t m_peerLength = 0;
    std::size_t m_peerAt = 0;
    std::vector<std::size_t> m_peerCuts;
    int m_peerNesting = 0; // in-memory completions running in place, one inside the other
    std::unique_ptr<tcp::resolver> m_resolver;
    std::unique_ptr<boost::asio::steady_timer> m_deadline;
    tcp::resolver::results_type m_endpoints;
    tcp::resolver::results_type::const_iterator m_nextEndpoint;
    std::string m_request;
    std::string m_response;
    std::string m_requestPath;
    std::string m_requestId;
    DigestChallenge m_challenge;
    int m_authStage = 0;
    std::size_t m_skipBody = 0;     // body bytes of a 401 still to pass over
    bool m_challengeTaken = false;  // the current request has had its Digest challenge
    bool m_authReconnected = false; // its authorised request went out on a new connection

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_socketOpen{false}; // read by IsDisconnected on any thread
    bool m_errorOnce = false;
    bool m_errorReported = false;
    bool m_stopPending = false;
    bool m_closed = false;
    bool m_failed = false;           // a step failed: nothing more is read
    std::uint64_t m_generation = 0;  // bumped per connection; stale completions are ignored
    std::uint64_t m_deadlineGen = 0; // bumped per armed or cancelled deadline
    int m_pendingOps = 0;            // started asynchronous operations not yet completed

    std::atomic<int> m_speedIndex{8};
    std::atomic<int> m_playDirection{0};
    int m_sourceOption = 0;

    // stream reader
    std::unique_ptr<unsigned char[]> m_frameBuffer;
    std::size_t m_frameStart = 0; // where the held bytes begin in m_frameBuffer
    std::size_t m_bytesHeld = 0;
    std::size_t m_bytesNeeded = 8;
    std::array<std::uint32_t, pinetronlimits::kCodecChannels> m_lastCodec{};
    // The last frame time split into date and time: the frames of a second share it.
    bool m_splitValid = false;
    std::int32_t m_splitSeconds = 0;
    int m_splitDate = 0;
    int m_splitTime = 0;

    // status reader
    bool m_chunked = false;
    std::size_t m_chunkSize = 0;
    bool m_inChunkBody = false;
    std::string m_statusTail; // a status line the chunks read so far have not finished
    std::string m_statusText; // the tail and one chunk while its lines are read
    std::string m_statusLine; // the line being read
    std::uint32_t m_videoMask = 0;
    std::uint32_t m_motionMask = 0;
    std::uint32_t m_alarmMask = 0;
    bool m_deviceTimeValid = false;
    int m_deviceDate = 0; // yyyymmdd
    int m_deviceTime = 0; // hhmmss
    std::string m_deviceTimeText;
};
