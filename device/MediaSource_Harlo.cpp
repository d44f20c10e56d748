/*
 * Drives a recorder over two socket connections, one for the login and one for data. Open connects
 * the login link; once connected it sends the login request, and an accepted answer stores the
 * login block and connects the data link. On data connect the mode picks the first request: device
 * information for timetable and calendar, or service information (carrying the login block) for
 * stream, events, event log and copy. Each answer is sent to a handler, and the handlers turn
 * results into the caller's callbacks. Sends on each link go one at a time through an outbox
 * queue. m_lock guards the state that caller threads and socket handlers share; Stop must come
 * before Close.
 */
#include "device/MediaSource_Harlo.h"

#include "device/PtzCommandNames.h"
#include "device/SiteRecords.h"

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include <cstring>
#include <iostream>
#include <new>

using namespace Harlo;

namespace {

// A receive buffer this much larger than the packet in hand is given back, so one big answer
// does not pin its memory for the life of the connection.
constexpr std::size_t kKeepPacketCapacity = 1u << 20;

// The line and its newline go out in one insertion and are flushed at once.
void diagnostic(const std::string& line)
{
    std::cout << (line + "\n") << std::flush;
}

// Device seconds of a date and time, or false for a date the recorder cannot mean.
bool deviceSeconds(int date, int time, std::uint32_t& out)
{
    // The value must fit the recorder's unsigned 32-bit field; on false, out keeps whatever the
    // caller set it to.
    std::int64_t s = 0;
    if (!DateTimeToDeviceSeconds(date, time, s) || s < 0 || s > 0xFFFFFFFFll)
        return false;
    out = static_cast<std::uint32_t>(s);
    return true;
}

int secondsOfDay(int hhmmss)
{
    // hhmmss is split into its parts without range checks, e.g. 134530 gives 13*3600 + 45*60 + 30
    // = 49530.
    return (hhmmss / 10000) * 3600 + ((hhmmss % 10000) / 100) * 60 + hhmmss % 100;
}

} // namespace

// Out-of-class definition of the static constexpr table, so it has storage when indexed at run
// time; SpeedMagnitude reads entries 0 to 14.
constexpr int MediaSource_Harlo::kSpeedTable[15];

// Each of the two connections gets the same network service and time-out.
MediaSource_Harlo::MediaSource_Harlo(int mode, INetworkService* service,
                                     std::chrono::milliseconds timeout)
    : m_mode(mode), m_conn{{service, timeout}, {service, timeout}}
{
    FillPtzCommandNames();
}

MediaSource_Harlo::~MediaSource_Harlo()
{
    // The sockets' handlers point at this object: they must be gone before the members are.
    Stop();
    // Close also drops the queued requests and the pending event-log search, which Stop leaves in
    // place.
    Close();
}

std::uint32_t MediaSource_Harlo::EvtLogQueryId()
{
    boost::random::mt19937 generator; // default seed, so every search carries the same id
    boost::random::uniform_int_distribution<int> dist(1, 65536);
    // Ids fall in 1 to 65536.
    return static_cast<std::uint32_t>(dist(generator));
}

bool MediaSource_Harlo::Open(OPENSOURCEPARAM* param)
{
    // Reset so that a source opened again after Stop takes results and may report one network
    // error again.
    m_running = true;
    m_stopping = false;
    m_errorReported = false;
    for (Connection& c : m_conn) {
        // Memory from earlier packets is released, and the next completion on each link is read as
        // a header.
        c.packet.clear();
        c.packet.shrink_to_fit();
        c.readingPayload = false;
    }
    // A null param reopens with the parameters kept from the last Open.
    if (param)
        m_cb = *param;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_channelMask = m_cb.channelMask;
        m_audioMask = m_cb.audioMask;
        m_date = m_cb.date;
        m_time = m_cb.time;
        std::memcpy(m_streamTable, m_cb.streamTable, sizeof m_streamTable);
        // Any stream mode other than live or download is handled as playback.
        m_streamMode = m_cb.streamMode == STREAMMODE_LIVE       ? STREAMMODE_LIVE
                       : m_cb.streamMode == STREAMMODE_DOWNLOAD ? STREAMMODE_DOWNLOAD
                                                                : STREAMMODE_PLAYBACK;
    }
    // Handlers are installed before any connect so the first result reaches OnResult; the data
    // link only connects after the login is accepted.
    m_conn[DATA].socket.Open([this](_NETWORKRESULT* r) { OnResult(DATA, r); });
    m_conn[LOGIN].socket.Open([this](_NETWORKRESULT* r) { OnResult(LOGIN, r); });
    // Open still returns true when the connect fails; the failure reaches the owner through the
    // network status callback.
    if (!m_conn[LOGIN].socket.Connect(m_cb.host.c_str(), m_cb.port))
        ReportNetworkError(NETERROR_CONNECT); // a port no recorder can have
    return true;
}

bool MediaSource_Harlo::Start()
{
    // All the work begins in Open; Start has nothing to add.
    return true;
}

bool MediaSource_Harlo::Stop()
{
    // With m_running false OnResult ignores every result; m_stopping silences error reports, audio
    // and download callbacks.
    m_running = false;
    m_stopping = true;
    m_conn[LOGIN].socket.Stop();
    m_conn[DATA].socket.Stop();
    return true;
}

void MediaSource_Harlo::Close()
{
    m_conn[LOGIN].socket.Close();
    m_conn[DATA].socket.Close();
    // The sockets no longer touch any buffer: the unsent requests can go.
    std::lock_guard<std::mutex> g(m_lock);
    m_pendingSearch.reset();
    for (Connection& c : m_conn) {
        c.outbox.clear();
        c.sending = false;
    }
}

// ---- sending -------------------------------------------------------------------------------

bool MediaSource_Harlo::Send(Link link, Bytes request)
{
    // Requests on one link are written strictly in order: only the front of the outbox is ever
    // handed to the socket.
    Connection& c = m_conn[link];
    const char* next = nullptr;
    int length = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Each request lives in its own heap buffer, so the pointer given to the socket stays
        // valid however the outbox grows until OnSent pops it.
        auto buffer = std::make_unique<Bytes>(std::move(request));
        c.outbox.push_back(std::move(buffer));
        // A write is already in flight; OnSent will start this one once the earlier buffers are
        // done.
        if (c.sending)
            return true; // written when the ones before it are done
        c.sending = true;
        next = reinterpret_cast<const char*>(c.outbox.front()->data());
        length = static_cast<int>(c.outbox.front()->size());
    }
    // The socket is called after m_lock is released; OnSent takes the same lock.
    if (c.socket.Send(next, length))
        return true;
    // Not connected (yet) or stopped: nothing was written, so nothing will complete.
    std::lock_guard<std::mutex> g(m_lock);
    c.sending = false;
    // Every queued request is dropped, not just this one.
    c.outbox.clear();
    return false;
}

void MediaSource_Harlo::OnSent(Link link)
{
    Connection& c = m_conn[link];
    const char* next = nullptr;
    int length = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The front buffer is the one this completion belongs to.
        if (!c.outbox.empty())
            c.outbox.pop_front();
        if (c.outbox.empty()) {
            c.sending = false;
            return;
        }
        next = reinterpret_cast<const char*>(c.outbox.front()->data());
        length = static_cast<int>(c.outbox.front()->size());
    }
    // A failed write leaves the rest queued with sending false; a later Send starts again from the
    // front buffer.
    if (!c.socket.Send(next, length)) {
        std::lock_guard<std::mutex> g(m_lock);
        c.sending = false; // stopped: what is left goes with Close
    }
}

// ---- connection handlers -------------------------------------------------------------------

void MediaSource_Harlo::OnResult(Link link, _NETWORKRESULT* r)
{
    // After Stop every result is ignored, errors included.
    if (!m_running)
        return;
    if (r->error != NETERROR_NONE) {
        // A failed connection is over: closed here at once, so a recorder that went away does
        // not leave it half-open until the owner gets round to closing the source.
        m_conn[link].socket.Stop();
        if (link == LOGIN) {
            // A recorder that accepts the login connection but never answers, or drops it
            // before its answer (one that is starting up again), is as lost as one that cannot
            // be reached: its owner must hear of it or the source waits for good. After the
            // answer the login connection is left alone.
            if (!m_loginAnswered)
                ReportNetworkError(m_loginConnected ? STATUS_NETWORK : r->error);
        } else {
            // Any data-link error is reported, but ReportNetworkError passes only the first one
            // after each Open.
            diagnostic(r->message);
            ReportNetworkError(STATUS_NETWORK);
        }
        return;
    }
    switch (r->kind) {
    case NETRESULT_CONNECT:
        // The header read is posted before the first request goes out, so its answer has a buffer
        // waiting.
        ReadHeader(link);
        if (link == LOGIN) {
            ReqLogin login;
            login.user = m_cb.user;
            login.password = m_cb.password;
            Send(LOGIN, login.Serialize());
            m_loginConnected = true;
        } else if (m_mode == MODE_TIMETABLE || m_mode == MODE_CALENDAR) {
            Send(DATA, ReqDevInfo().Serialize());
        } else if (m_mode == MODE_STREAM || m_mode == MODE_EVENTS || m_mode == MODE_EVENTLOG ||
                   m_mode == MODE_COPY) {
            ReqSVCInfo req;
            {
                std::lock_guard<std::mutex> g(m_lock);
                // The login block from the accepted login answer is sent back in the service
                // request.
                req.loginBlock = m_loginBlock;
            }
            Send(DATA, req.Serialize());
        }
        break;
    case NETRESULT_RECEIVE:
        OnReceived(link);
        break;
    case NETRESULT_SEND:
        OnSent(link);
        break;
    default:
        break;
    }
}

void MediaSource_Harlo::ReadHeader(Link link)
{
    Connection& c = m_conn[link];
    c.readingPayload = false;
    // The next packet is awaited with the time-out only where silence means trouble.
    const bool deadline = link == LOGIN ? !m_loginAnswered : !DataMayIdle();
    c.socket.Receive(reinterpret_cast<char*>(c.header), static_cast<int>(sizeof c.header),
                     deadline);
}

bool MediaSource_Harlo::DataMayIdle() const
{
    // In events mode silence is allowed once the event feed has been requested in
    // HandleServiceInfo.
    if (m_mode == MODE_EVENTS)
        return m_feedRunning;
    if (m_mode != MODE_STREAM)
        return false;
    std::lock_guard<std::mutex> g(m_lock);
    // In stream mode, silence is allowed only for paused playback; every other mode always waits
    // under the time-out.
    return m_streamMode == STREAMMODE_PLAYBACK && m_paused;
}

void MediaSource_Harlo::OnReceived(Link link)
{
    Connection& c = m_conn[link];
    // Packets come in two reads: the header lands in c.header, its length sizes c.packet, and the
    // payload is read into the packet after a copy of the header. The second completion arrives
    // with readingPayload set and goes straight to handling.
    if (!c.readingPayload) {
        PacketHeader header;
        const ParseError e = header.Parse(ByteView(c.header, sizeof c.header));
        if (e != ParseError::None) {
            // An announced size beyond any answer: the stream cannot be trusted any more.
            diagnostic(std::string("Error: ") + ParseErrorText(e));
            // readingPayload stays set and no further receive is posted, so this link reads
            // nothing more.
            c.readingPayload = true;
            ReportNetworkError(STATUS_NETWORK);
            return;
        }
        const std::size_t total = kPacketHeaderSize + header.length;
        try {
            // E.g. a 4 MiB buffer followed by a 100-byte packet: 4 MiB exceeds both 1 MiB and 200
            // bytes, so it is freed before the resize. A 1.5 MiB buffer before a 1 MiB packet is
            // kept.
            if (c.packet.capacity() > kKeepPacketCapacity && c.packet.capacity() > 2 * total)
                std::vector<std::uint8_t>().swap(c.packet);
            c.packet.resize(total);
        } catch (const std::bad_alloc&) {
            diagnostic("Error: out of memory for a packet");
            c.readingPayload = true;
            ReportNetworkError(STATUS_NETWORK);
            return;
        }
        std::memcpy(c.packet.data(), c.header, kPacketHeaderSize);
        // A packet with an empty payload skips the second read and is handled at once.
        if (header.length > 0) {
            c.readingPayload = true;
            c.socket.Receive(reinterpret_cast<char*>(c.packet.data() + kPacketHeaderSize),
                             static_cast<int>(header.length));
            return;
        }
    }
    // A whole packet is in c.packet.
    PacketHeader header;
    // The header is parsed again from the packet's copy because the first parse belonged to an
    // earlier call.
    header.Parse(ByteView(c.packet.data(), kPacketHeaderSize));
    HandlePacket(header, ByteView(c.packet.data() + kPacketHeaderSize, header.length));
    // A handler's callback may have stopped the source; then no further read is posted.
    if (m_running)
        ReadHeader(link);
}

// ---- answers -------------------------------------------------------------------------------

void MediaSource_Harlo::HandlePacket(const PacketHeader& header, ByteView payload)
{
    switch (header.command) {
    case kAnsLogin:
        HandleLogin(payload);
        break;
    case kAnsSVCInfo:
        HandleServiceInfo(payload);
        break;
    case kAnsDevInfo:
        HandleDeviceInfo(payload);
        break;
    case kAnsControl:
        // The control answer's payload is not parsed: the callback always gets 0.
        if (m_cb.controlCallback)
            m_cb.controlCallback(0);
        break;
    case kAnsEvtLog:
        HandleEvtLog(payload);
        break;
    case kAnsTimetableOrCalendar:
        HandleTimetableOrCalendar(payload);
        break;
    case kAnsEvent:
        HandleEvent(payload);
        break;
    case kAnsLiveStream:
    case kAnsPlaybackStream:
        HandleFrame(payload);
        break;
    case kAnsStatus:
        HandleStatus(payload);
        break;
    case kAnsCopy:
        HandleCopy(payload);
        break;
    case kAnsCopyData:
        HandleCopyData(payload);
        break;
    default: // kAnsRelay and codes we do not know
        break;
    }
}

void MediaSource_Harlo::HandleLogin(ByteView payload)
{
    AnsLogin ans;
    if (ans.Parse(payload) != ParseError::None) {
        diagnostic("Error: short login answer");
        return;
    }
    // Set even for a rejected login, so later login-link errors are no longer reported.
    m_loginAnswered = true;
    if (ans.result == 0) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_loginBlock = ans.loginBlock;
        }
        // The data link goes to the same host and port as the login.
        m_conn[DATA].socket.Connect(m_cb.host.c_str(), m_cb.port);
        return;
    }
    if (!m_cb.networkStatusCallback)
        return;
    // Results 1 to 3 have their own codes and texts; any other non-zero result becomes
    // STATUS_LOGIN_OTHER with empty text.
    int code = STATUS_LOGIN_OTHER;
    const char* text = "";
    switch (ans.result) {
    case 1:
        code = STATUS_LOGIN_PASSWORD;
        text = kTextPassword;
        break;
    case 2:
        code = STATUS_LOGIN_PERMISSION;
        text = kTextPermission;
        break;
    case 3:
        code = STATUS_LOGIN_USER_COUNT;
        text = kTextUserCount;
        break;
    default:
        break;
    }
    int mask;
    {
        std::lock_guard<std::mutex> g(m_lock);
        mask = m_channelMask;
    }
    m_cb.networkStatusCallback(m_cb.SiteId32(), mask, code, text, m_mode, m_cb.context);
}

void MediaSource_Harlo::HandleServiceInfo(ByteView payload)
{
    SVCInfo info;
    if (info.Parse(payload) != ParseError::None) {
        diagnostic("Error: bad service information");
        return;
    }
    int mask, audio, date, time, streamMode;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Values are copied under the lock and the requests are made after it is released, because
        // RequestStream takes m_lock itself and std::mutex is not recursive.
        m_serviceInfo = info;
        mask = m_channelMask;
        audio = m_audioMask;
        date = m_date;
        time = m_time;
        streamMode = m_streamMode;
    }
    switch (m_mode) {
    case MODE_STREAM:
        RequestStream(mask, audio, date, time);
        // Playback also seeks to the start time, with the stored yyyymmdd and hhmmss split into
        // their parts.
        if (streamMode == STREAMMODE_PLAYBACK)
            RequestTimeGoto(date / 10000, date % 10000 / 100, date % 100, time / 10000,
                            time % 10000 / 100, time % 100);
        break;
    case MODE_EVENTLOG:
        RequestEvtLog(date, time, m_cb.endTime);
        break;
    case MODE_EVENTS:
        m_feedRunning = true; // events come when they happen: quiet is normal
        Send(DATA, ReqEvent().Serialize());
        break;
    case MODE_COPY: {
        ReqCopy req;
        req.form = static_cast<std::uint32_t>(m_cb.downloadForm);
        // A date that deviceSeconds rejects leaves the request's field as the request built it.
        deviceSeconds(m_cb.date, m_cb.time, req.from);
        deviceSeconds(m_cb.endDate, m_cb.endTime, req.to);
        req.SetChannelMask(static_cast<std::uint32_t>(m_cb.channelMask));
        // The target array need not be terminated: strnlen stops at its size.
        req.target = std::string(m_cb.target, strnlen(m_cb.target, sizeof m_cb.target));
        req.option1 = m_cb.downloadOption1;
        req.option2 = m_cb.downloadOption2;
        // A size limit is sent only when option2 is set.
        req.sizeLimit = m_cb.downloadOption2 ? m_cb.sizeLimit : 0;
        Send(DATA, req.Serialize());
        break;
    }
    default:
        break;
    }
}

void MediaSource_Harlo::HandleDeviceInfo(ByteView payload)
{
    AnsDevInfo info;
    if (info.Parse(payload) != ParseError::None) {
        diagnostic("Error: bad device information");
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The stored first and last record times serve GotoFirstRecord, GotoLastRecord and the
        // record-time getters.
        m_deviceInfo = info;
    }
    if (m_mode == MODE_TIMETABLE)
        RequestTimetable(m_cb.date);
    else if (m_mode == MODE_CALENDAR)
        RequestCalendar(m_cb.date);
}

void MediaSource_Harlo::HandleFrame(ByteView payload)
{
    AnsLiveStream ans;
    if (ans.Parse(payload) != ParseError::None) {
        diagnostic("Error: truncated frame");
        return;
    }
    const FrameHeader& h = ans.header;
    // Frames for channels at or beyond kMaxChannels are dropped.
    if (h.channel >= static_cast<std::uint32_t>(NetworkLimits::kMaxChannels))
        return; // no channel of ours
    if (h.IsVideo()) {
        if (ans.data.size < 6)
            return; // too short to be an access unit
        bool ptz;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Read under the lock because HandleServiceInfo replaces m_serviceInfo.
            ptz = m_serviceInfo.HasPtz(static_cast<int>(h.channel));
        }
        READVSTREAM frame;
        // The frame is handed in place: the receiver copies what it keeps.
        frame.data = const_cast<uchar*>(ans.data.data);
        frame.ownsData = 0;
        frame.length = static_cast<int>(ans.data.size);
        frame.channel = static_cast<int>(h.channel);
        frame.width = static_cast<int>(h.width);
        frame.height = static_cast<int>(h.height);
        frame.msec = static_cast<int>(h.msec);
        frame.deviceValue = static_cast<int>(h.deviceValue);
        frame.frameFlags = static_cast<int>(h.frameFlags);
        DeviceSecondsToDateTime(h.time, frame.date, frame.time);
        // The recorder's status bits are passed on with the PTZ flag added for channels that have
        // one.
        frame.statusBits = h.statusBits | (ptz ? READVSTREAM::kStatusPtz : 0u);
        frame.keyFrame = IsKeyFrame(ans.data) ? 1 : 0;
        if (m_running && m_cb.videoCallback)
            m_cb.videoCallback(&frame);
        // The pointer into the receive buffer is cleared before Reset, so the frame no longer
        // refers to the packet.
        frame.data = nullptr;
        frame.Reset();
        return;
    }
    // Every frame that is not video is delivered as 8 kHz, 16-bit, mono IMA ADPCM audio.
    READASTREAM audio;
    audio.bitsPerSample = 16;
    audio.sampleRate = 8000;
    audio.channels = 1;
    audio.data = ans.data.data;
    audio.length = static_cast<int>(ans.data.size);
    audio.channel = static_cast<int>(h.channel);
    audio.codec = READASTREAM::AUDIOCODEC_IMA_ADPCM;
    // Unlike video, audio is also held back once Stop has begun.
    if (m_running && !m_stopping && m_cb.audioCallback)
        m_cb.audioCallback(&audio);
}

void MediaSource_Harlo::HandleEvent(ByteView payload)
{
    AnsEvent ans;
    if (ans.Parse(payload) != ParseError::None || !m_cb.eventCallback)
        return;
    EVENTDATA ev;
    ev.siteId = m_cb.SiteId32();
    ev.eventChannel = static_cast<int>(ans.channel);
    ev.eventType = static_cast<int>(ans.eventType);
    // Text is copied only when the recorder sent some.
    if (!ans.text.empty())
        ev.text = ans.text;
    ev.host = m_cb.host;
    ev.siteName = m_cb.name;
    ev.mac = m_cb.mac;
    DeviceSecondsToDateTime(ans.time, ev.date, ev.time);
    m_cb.eventCallback(&ev);
}

void MediaSource_Harlo::HandleStatus(ByteView payload)
{
    AnsStatus ans;
    if (ans.Parse(payload) != ParseError::None || !m_cb.diskInfoCallback)
        return;
    DISKINFO info;
    info.recording = ans.recording;
    info.diskCount = ans.diskCount;
    info.currentDisk = ans.currentDisk;
    info.diskByte3 = ans.statusByte3;
    // The disk mask comes from the answer's own DiskMask.
    info.diskMask = ans.DiskMask();
    info.mac = m_cb.mac;
    info.host = m_cb.host;
    info.siteId = m_cb.SiteId32();
    m_cb.diskInfoCallback(&info);
}

void MediaSource_Harlo::HandleEvtLog(ByteView payload)
{
    AnsEvtLog ans;
    if (ans.Parse(payload) != ParseError::None) {
        diagnostic("Error: bad event-log answer");
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The query id ties the answer to the search it belongs to.
        if (!m_pendingSearch || m_pendingSearch->queryId != ans.queryId)
            return; // an answer of a search we no longer wait for
        // more of zero ends the search, so later answers with this id are ignored.
        if (ans.more == 0)
            m_pendingSearch.reset();
    }
    if (!m_cb.eventLogCallback)
        return;
    for (const EvtLogRow& row : ans.rows) {
        EVENTDATA ev;
        ev.siteId = m_cb.SiteId32();
        ev.eventChannel = static_cast<int>(row.channel);
        ev.eventType = static_cast<int>(row.eventType);
        ev.host = m_cb.host;
        ev.siteName = m_cb.name;
        ev.mac = m_cb.mac;
        DeviceSecondsToDateTime(row.time, ev.date, ev.time);
        // Each row is passed with the answer's more value, which is zero only in the last answer.
        m_cb.eventLogCallback(&ev, static_cast<int>(ans.more));
    }
    // A last answer without rows would otherwise never tell the caller the search is over.
    if (ans.more == 0 && ans.rows.empty())
        m_cb.eventLogCallback(nullptr, 0);
}

void MediaSource_Harlo::HandleTimetableOrCalendar(ByteView payload)
{
    if (m_mode == MODE_TIMETABLE) {
        AnsTimetable ans;
        if (ans.Parse(payload) != ParseError::None) {
            diagnostic("Error: bad timetable answer");
            return;
        }
        if (!m_cb.timetableCallback)
            return;
        // The table lives only for the call: the callback must copy what it keeps.
        auto table = std::make_unique<TIMETABLEDATA>();
        ans.Fill(*table);
        m_cb.timetableCallback(table.get());
    } else if (m_mode == MODE_CALENDAR) {
        AnsCalendar ans;
        if (ans.Parse(payload) != ParseError::None) {
            diagnostic("Error: bad calendar answer");
            return;
        }
        if (!m_cb.calendarCallback)
            return;
        // The answer's rows are handed in place; they stay valid during the call.
        CALENDARDATA cal;
        cal.channelCount = static_cast<int>(ans.rowWidth);
        cal.data = ans.rows.data;
        m_cb.calendarCallback(&cal);
    }
}

void MediaSource_Harlo::HandleCopy(ByteView payload)
{
    AnsCopy ans;
    if (ans.Parse(payload) != ParseError::None || !m_cb.downloadCallback || m_stopping)
        return;
    DOWNLOADDATA d;
    // Status messages are marked kind 16 here, data blocks kind 32 in HandleCopyData; channel -1
    // is set on both.
    d.kind = 16;
    d.channel = -1;
    d.source = this;
    switch (ans.status) {
    case kCopyStarted:
        d.event = DOWNLOADDATA::DOWNLOADEVENT_START;
        break;
    case kCopyFinished:
        d.event = DOWNLOADDATA::DOWNLOADEVENT_END;
        break;
    case kCopyFailed2:
        d.event = DOWNLOADDATA::DOWNLOADEVENT_FAILED2;
        break;
    case kCopyFailed:
        d.event = DOWNLOADDATA::DOWNLOADEVENT_FAILED;
        break;
    // Any status not named above is passed on as a data event.
    default:
        d.event = DOWNLOADDATA::DOWNLOADEVENT_DATA;
        break;
    }
    d.deviceWord1 = static_cast<int>(ans.word1);
    d.deviceWord2 = static_cast<int>(ans.word2);
    d.errorCode = static_cast<int>(ans.errorCode);
    d.deviceStatus = static_cast<int>(ans.status);
    d.keyFrame = 1;
    d.timeValid = 0;
    m_cb.downloadCallback(&d);
}

void MediaSource_Harlo::HandleCopyData(ByteView payload)
{
    AnsCopyData ans;
    if (ans.Parse(payload) != ParseError::None) {
        diagnostic("Error: bad download block");
        return;
    }
    int streamMode;
    {
        std::lock_guard<std::mutex> g(m_lock);
        streamMode = m_streamMode;
    }
    if (streamMode == STREAMMODE_DOWNLOAD && m_cb.downloadCallback && !m_stopping) {
        DOWNLOADDATA d;
        d.kind = 32;
        d.data = ans.data.data;
        d.length = static_cast<int>(ans.data.size);
        d.channel = -1;
        d.source = this;
        d.event = DOWNLOADDATA::DOWNLOADEVENT_DATA;
        d.keyFrame = 1;
        d.timeValid = 0;
        m_cb.downloadCallback(&d);
    }
    // Every parsed block is acknowledged, even when it was not delivered, for a source that is not
    // downloading or is stopping.
    ResponseCopyData ack;
    ack.block = ans.block;
    Send(DATA, ack.Serialize());
}

void MediaSource_Harlo::ReportNetworkError(int code)
{
    // Timetable and calendar sources never report network errors.
    if (m_mode == MODE_TIMETABLE || m_mode == MODE_CALENDAR || m_stopping)
        return;
    // exchange lets only the first report after each Open through.
    if (m_errorReported.exchange(true))
        return;
    int mask;
    {
        std::lock_guard<std::mutex> g(m_lock);
        mask = m_channelMask;
    }
    if (m_cb.networkStatusCallback)
        m_cb.networkStatusCallback(m_cb.SiteId32(), mask, code, kTextNetwork, m_mode, m_cb.context);
}

// ---- the caller's requests -----------------------------------------------------------------

void MediaSource_Harlo::RequestStream(int channelMask, int audioMask, int date, int time)
{
    ReqStream req;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The request's parameters are kept for later calls; the lock is held for the whole build
        // because record reads m_streamMode and m_streamTable.
        m_channelMask = channelMask;
        m_audioMask = audioMask;
        m_date = date;
        m_time = time;
        std::uint32_t start = 0;
        const bool startValid = deviceSeconds(date, time, start);
        auto record = [&](int ch) {
            ReqChannel r;
            r.streamMode = static_cast<std::uint32_t>(m_streamMode);
            r.channel = static_cast<std::uint8_t>(ch);
            r.video = (static_cast<unsigned>(channelMask) >> ch) & 1u;
            r.audio = (static_cast<unsigned>(audioMask) >> ch) & 1u;
            // The stream table holds 1-based numbers that are sent 0-based; channels without video
            // send 0.
            r.stream = r.video ? static_cast<std::uint8_t>(m_streamTable[ch] - 1) : 0;
            r.startTime =
                (m_streamMode == STREAMMODE_PLAYBACK && r.video && startValid) ? start : 0;
            return r;
        };
        // Playback sends a record for every mask channel; live and download send one, for the
        // lowest set bit of the mask.
        if (m_streamMode == STREAMMODE_PLAYBACK) {
            for (int ch = 0; ch < NetworkLimits::kMaskChannels; ++ch)
                req.channels.push_back(record(ch));
        } else {
            int ch = 0;
            while (ch < NetworkLimits::kMaskChannels &&
                   !((static_cast<unsigned>(channelMask) >> ch) & 1u))
                ++ch;
            // E.g. mask 0b1100 picks channel 2; an empty mask falls back to channel 0.
            req.channels.push_back(record(ch == NetworkLimits::kMaskChannels ? 0 : ch));
        }
    }
    Send(DATA, req.Serialize());
}

std::uint32_t MediaSource_Harlo::SpeedMagnitude() const
{
    // The index is clamped to 0 to 14 and the magnitude of the table entry is used; callers hold
    // m_lock.
    const int i = m_speedIndex < 0 ? 0 : m_speedIndex > 14 ? 14 : m_speedIndex;
    const int s = kSpeedTable[i];
    return static_cast<std::uint32_t>(s < 0 ? -s : s);
}

void MediaSource_Harlo::SendPlayback(std::uint32_t control, std::uint32_t direction,
                                     std::uint32_t speed, std::uint32_t time)
{
    ReqPBControl req;
    req.control = control;
    req.direction = direction;
    req.speed = speed;
    req.time = time;
    Send(DATA, req.Serialize());
}

void MediaSource_Harlo::PlayIn(int direction)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_direction = direction;
        // Index 7 means paused: forward play starts at 8, backward at 6, and the request itself
        // carries speed 1.
        m_speedIndex = direction == 0 ? 8 : 6;
        // Play state is 0 or 1 for play, 2 or 3 for a step, 4 for pause.
        m_playState = direction;
        m_paused = false;
    }
    SendPlayback(kPlayAtSpeed, static_cast<std::uint32_t>(direction), 1, 0);
}

void MediaSource_Harlo::StepIn(int direction)
{
    std::uint32_t speed;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_direction = direction;
        m_playState = 2 + direction;
        m_paused = true;
        // A step keeps the current speed index and sends its magnitude.
        speed = SpeedMagnitude();
    }
    SendPlayback(kStepFrame, static_cast<std::uint32_t>(direction), speed, 0);
}

void MediaSource_Harlo::PlayForward()
{
    PlayIn(0);
}

void MediaSource_Harlo::PlayBackward()
{
    PlayIn(1);
}

void MediaSource_Harlo::StepForward()
{
    StepIn(0);
}

void MediaSource_Harlo::StepBackward()
{
    StepIn(1);
}

void MediaSource_Harlo::Pause()
{
    std::uint32_t direction;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_speedIndex = 7;
        m_playState = 4;
        m_paused = true;
        direction = static_cast<std::uint32_t>(m_direction);
    }
    SendPlayback(kPause, direction, 0, 0);
}

void MediaSource_Harlo::SetPlaySpeed(int speedIndex)
{
    if (speedIndex < 0 || speedIndex > 14)
        return; // no such speed
    std::uint32_t direction, speed;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_speedIndex = speedIndex;
        // Index 7 pauses; below 7 plays backward, above 7 forward. E.g. index 10 sets direction 0
        // and sends kPlayAtSpeed with the magnitude of entry 10.
        m_paused = speedIndex == 7;
        if (speedIndex < 7)
            m_direction = 1;
        else if (speedIndex > 7)
            m_direction = 0;
        direction = static_cast<std::uint32_t>(m_direction);
        speed = SpeedMagnitude();
    }
    SendPlayback(speedIndex == 7 ? kPause : kPlayAtSpeed, direction, speed, 0);
}

void MediaSource_Harlo::GotoFirstRecord(int time)
{
    std::uint32_t direction, speed;
    {
        std::lock_guard<std::mutex> g(m_lock);
        direction = static_cast<std::uint32_t>(m_direction);
        speed = SpeedMagnitude();
    }
    // The time is in device seconds and goes out with the current direction and speed.
    SendPlayback(kGotoTime, direction, speed, static_cast<std::uint32_t>(time));
}

void MediaSource_Harlo::GotoFirstRecord()
{
    GotoFirstRecord(GetFirstRecordTime());
}

void MediaSource_Harlo::GotoLastRecord(int time)
{
    GotoFirstRecord(time); // the same request: only the time differs
}

void MediaSource_Harlo::GotoLastRecord()
{
    GotoFirstRecord(GetLastRecordTime());
}

void MediaSource_Harlo::RequestTimeGoto(int year, int month, int day, int hour, int minute,
                                        int second)
{
    std::uint32_t t = 0;
    // The parts are put back together as yyyymmdd and hhmmss before conversion.
    if (!deviceSeconds(year * 10000 + month * 100 + day, hour * 10000 + minute * 100 + second, t))
        return;
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return; // out of range parts must not fold into a valid date
    GotoFirstRecord(static_cast<int>(t));
}

int MediaSource_Harlo::GetFirstRecordTime()
{
    std::lock_guard<std::mutex> g(m_lock);
    return static_cast<int>(m_deviceInfo.firstRecordTime);
}

int MediaSource_Harlo::GetLastRecordTime()
{
    std::lock_guard<std::mutex> g(m_lock);
    return static_cast<int>(m_deviceInfo.lastRecordTime);
}

void MediaSource_Harlo::GetPlayDirection(int& playState)
{
    std::lock_guard<std::mutex> g(m_lock);
    playState = m_playState;
}

void MediaSource_Harlo::GetPlaySpeed(int& speedIndex)
{
    std::lock_guard<std::mutex> g(m_lock);
    speedIndex = m_speedIndex;
}

void MediaSource_Harlo::ChangeStreamNum(int stream, int channel)
{
    if (channel < 0 || channel >= NetworkLimits::kMaxChannels)
        return;
    Bytes request;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The stored number is kept 1-based as given.
        m_streamTable[channel] = static_cast<uchar>(stream);
        // Playback resends the whole stream table and sets direction 1 and play state 3; live
        // changes only this channel, with the stream sent 0-based.
        if (m_streamMode == STREAMMODE_PLAYBACK) {
            m_direction = 1;
            m_playState = 3;
            ReqPBControl req;
            req.control = kChangeStreams;
            req.direction = 0;
            req.speed = 0;
            req.time = 0;
            std::memcpy(req.streams.data(), m_streamTable, req.streams.size());
            request = req.Serialize();
        } else {
            ReqLiveControl req;
            ReqLiveControlChannel c;
            c.channel = static_cast<std::uint32_t>(channel);
            c.operation = 0x40;
            c.stream = static_cast<std::uint32_t>(stream - 1);
            req.channels.push_back(c);
            request = req.Serialize();
        }
    }
    Send(DATA, std::move(request));
}

int MediaSource_Harlo::GetStreamNum(int channel)
{
    // Channels out of range read as 0.
    if (channel < 0 || channel >= NetworkLimits::kMaxChannels)
        return 0;
    std::lock_guard<std::mutex> g(m_lock);
    return m_streamTable[channel];
}

void MediaSource_Harlo::SetStreamNum(int stream, int channel)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (channel == -1)
        std::memset(m_streamTable, stream, sizeof m_streamTable);
    else if (channel >= 0 && channel < NetworkLimits::kMaxChannels)
        m_streamTable[channel] = static_cast<uchar>(stream);
}

void MediaSource_Harlo::RequestTimetable(int date)
{
    std::uint32_t from = 0;
    if (!deviceSeconds(date, 0, from))
        return;
    // The day is requested from its midnight.
    Send(DATA, ReqCalendar::Day(from).Serialize());
}

void MediaSource_Harlo::RequestCalendar(int date)
{
    std::uint32_t from = 0;
    // The day part is replaced by 01 to ask for the whole month, while the given day must still be
    // 1 to 31.
    if (!deviceSeconds(date / 100 * 100 + 1, 0, from) || date % 100 < 1 || date % 100 > 31)
        return;
    Send(DATA, ReqCalendar::Month(from).Serialize());
}

void MediaSource_Harlo::RequestEvtLog(int date, int fromTime, int toTime)
{
    Bytes cancel;
    Bytes search;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A search still running is cancelled by sending it again with cancel set before the new
        // one goes out.
        if (m_pendingSearch) {
            m_pendingSearch->cancel = 1;
            cancel = m_pendingSearch->Serialize();
            m_pendingSearch.reset();
        }
        std::uint32_t day = 0;
        // With a date deviceSeconds rejects, only the cancel is sent and no search is left
        // pending.
        if (deviceSeconds(date, 0, day)) {
            auto req = std::make_unique<ReqEvtLog>();
            // E.g. fromTime 083000 starts the search 30600 seconds after the day's midnight.
            req->from = day + static_cast<std::uint32_t>(secondsOfDay(fromTime));
            req->to = day + static_cast<std::uint32_t>(secondsOfDay(toTime));
            req->cancel = 0;
            req->queryId = EvtLogQueryId();
            search = req->Serialize();
            m_pendingSearch = std::move(req);
        }
    }
    if (!cancel.empty())
        Send(DATA, std::move(cancel));
    if (!search.empty())
        Send(DATA, std::move(search));
}

bool MediaSource_Harlo::PTZControl(int channel, int command, int speed, int preset, int)
{
    ReqPTZControl req;
    req.channel = static_cast<std::uint32_t>(channel);
    // Only the low byte of speed and preset is sent.
    const auto sp = static_cast<std::uint8_t>(speed & 0xFF);
    const auto pr = static_cast<std::uint8_t>(preset & 0xFF);
    // Moves use opcode 2 with a direction byte per axis, and a speed only on the axes that move.
    auto move = [&](std::uint8_t pan, std::uint8_t tilt) {
        req.opcode = 2;
        req.pan = pan;
        req.tilt = tilt;
        if (pan)
            req.panSpeed = sp;
        if (tilt)
            req.tiltSpeed = sp;
    };
    switch (command) {
    case PTZ_LEFT:
        move(0x80, 0);
        break;
    case PTZ_RIGHT:
        move(0x01, 0);
        break;
    case PTZ_UP:
        move(0, 0x01);
        break;
    case PTZ_DOWN:
        move(0, 0x80);
        break;
    case PTZ_LEFT_UP:
        move(0x80, 0x01);
        break;
    case PTZ_RIGHT_UP:
        move(0x01, 0x01);
        break;
    case PTZ_LEFT_DOWN:
        move(0x80, 0x80);
        break;
    case PTZ_RIGHT_DOWN:
        move(0x01, 0x80);
        break;
    case PTZ_AUTO_PAN_ON:
        req.opcode = 103;
        req.pan = pr;
        break;
    case PTZ_SET_PRESET_ON:
        req.opcode = 104;
        req.pan = pr;
        break;
    case PTZ_TOUR_PRESET_ON:
        req.opcode = 100;
        req.pan = pr;
        break;
    case PTZ_PATTERN_RUN_ON:
        req.opcode = 101;
        req.pan = pr;
        break;
    case PTZ_ZOOM_IN:
        req.opcode = 3;
        req.zoom = 1;
        req.zoomSpeed = sp;
        break;
    case PTZ_ZOOM_OUT:
        req.opcode = 4;
        req.zoom = 1;
        req.zoomSpeed = sp;
        break;
    case PTZ_FOCUS_NEAR:
        req.opcode = 6;
        req.focus = 1;
        req.focusSpeed = sp;
        break;
    case PTZ_FOCUS_FAR:
        req.opcode = 5;
        req.focus = 1;
        req.focusSpeed = sp;
        break;
    case PTZ_IRIS_OPEN:
        req.opcode = 7;
        req.iris = 1;
        req.irisSpeed = sp;
        break;
    case PTZ_IRIS_CLOSE:
        req.opcode = 8;
        req.iris = 1;
        req.irisSpeed = sp;
        break;
    case PTZ_MENU:
        req.opcode = 1000;
        break;
    case PTZ_ESCAPE:
        req.opcode = 1003;
        break;
    case 58:
        req.opcode = 0x10000068;
        req.pan = pr;
        break;
    case 59:
        req.opcode = 1011;
        break;
    case 60:
        req.opcode = 102;
        break;
    case 61:
        req.opcode = 1002;
        break;
    case 62:
        req.opcode = 11;
        break;
    case 63:
        req.opcode = 9;
        req.pan = pr;
        break;
    case 64:
        req.opcode = 10;
        req.pan = pr;
        break;
    default:
        // Commands not listed send opcode 1 when IsPtzStopCommand accepts them, else 0.
        req.opcode = IsPtzStopCommand(command) ? 1 : 0;
        break;
    }
    Send(DATA, req.Serialize());
    // true whether or not the request could be sent.
    return true;
}

bool MediaSource_Harlo::SetAlarmOut(int, int relay, int on)
{
    ReqRelayControl req;
    req.relay = static_cast<std::uint8_t>(relay);
    // Only on equal to 1 switches the relay on.
    req.state = on == 1 ? 1 : 0;
    Send(DATA, req.Serialize());
    return true;
}

bool MediaSource_Harlo::IsDisconnected()
{
    // Only the data link is checked; the login link's state does not count.
    return m_conn[DATA].socket.IsClosed();
}

bool MediaSource_Harlo::QueryOption(int, int)
{
    // Every option is reported as supported.
    return true;
}

void MediaSource_Harlo::SetSourceOption(int) {}
