/*
 * Talks HTTP to a recorder on the network service's io context, either streaming binary media
 * records or, in event mode, reading a chunked status page that it turns into time, health,
 * record-state and channel-event callbacks. Open or RequestStream builds a GET request and posts
 * beginConnection on the strand; resolve, connect, write and reads then chain from one completion
 * to the next. A 401 Digest challenge is answered once, on the same connection or on a new one.
 * Every asynchronous step is wrapped by step(), which counts it in m_pendingOps and drops
 * completions of an older m_generation, so Close can wait on m_stopDone until no handler is left.
 * Test entry points feed the same readers from memory or from a handed-in descriptor.
 */
#include "device/MediaSource_Pinetron.h"

#include "device/H264KeyFrame.h"
#include "device/HTTPSocketMD5Block.h"
#include "device/HttpReplyHead.h"
#include "device/PtzCommandNames.h"

#include <openssl/rand.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>
#include <unistd.h>
#include <vector>

using namespace pinetronlimits;
namespace asio = boost::asio;

namespace {

// Playback speed per speed index; index 7 is 0, and neighbouring indexes may share a speed (0 and
// 1 both give -32). SpeedForIndex maps any index outside 0..kSpeedCount-1 to 0.
constexpr int kSpeedTable[kSpeedCount] = {-32, -32, -16, -8, -4, -4, -1, 0, 1, 4, 4, 8, 16, 32, 32};

constexpr const char kLoginRefused[] = "Error  Login:Permission";
constexpr const char kExceedBuffer[] = "Exceed a buffer size";
// Text passed to failOnce when a chunk-size line or a status report cannot be read.
constexpr const char kParseFailed[] = "Unknonwn";
// readUntil grows m_response by this much before each socket read and trims it back to what
// actually arrived.
constexpr std::size_t kReadPiece = 16384; // bytes asked of one read while waiting for a head
// completeInMemory runs at most this many in-memory completions nested in one another before it
// posts one to the strand, which unwinds the stack.
constexpr int kPeerNesting = 8;           // in-memory reads completed in place before one is posted

// Packs the first four characters big-endian, first character in the top byte, so the result
// equals be32 of the same four bytes as received. Needs four readable characters.
std::uint32_t tag4(const char* text)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// Record tags and the device block's length and time are big-endian.
std::uint32_t be32(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

// Frame-header lengths, flags and times are little-endian.
std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 |
           std::uint32_t(p[0]);
}

bool isVideoTag(std::uint32_t tag)
{
    // Built once on the first call; every entry comes from tag4, so none equals the 0xFFFFFFFF
    // that marks "no codec seen" in m_lastCodec.
    static const std::uint32_t kVideo[] = {tag4("H264"), tag4("H26C"), tag4("H26F"), tag4("H26H"),
                                           tag4("H26I"), tag4("H26O"), tag4("H26P"), tag4("S26C"),
                                           tag4("S26F"), tag4("S26H"), tag4("S269")};
    return std::find(std::begin(kVideo), std::end(kVideo), tag) != std::end(kVideo);
}

// Seconds since 1970 as UTC calendar date (yyyymmdd) and time (hhmmss).
void splitSeconds(std::int64_t seconds, int* date, int* time)
{
    // Floor division: for -1 seconds the remainder becomes 86399 and the day count -1, so the
    // result is the last second of the day before day 0.
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from a day count (proleptic Gregorian).
    const std::int64_t z = days + 719468;
    // Rounds the era down for day counts before era 0, so that doe stays in 0..146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Year of era from the day of era, taking out the 4-, 100- and 400-year leap days.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March (mp 0) so the leap day falls at the end of the counted year; mp 10
    // and 11 are January and February, which belong to the next year.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // Example time part: 90123 seconds give days 1 and rest 3723, so the time is 1*10000 + 2*100 +
    // 3 = 10203.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    *date = static_cast<int>(year * 10000 + month * 100 + day);
    *time = static_cast<int>(rest / 3600 * 10000 + rest % 3600 / 60 * 100 + rest % 60);
}

std::string_view trimBlanks(std::string_view text)
{
    // Only spaces are trimmed, not tabs or CR; text of nothing but spaces gives an empty view.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return std::string_view();
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

char asciiLower(char c)
{
    // ASCII-only lowering, so the result does not depend on the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void lowerInPlace(std::string* text)
{
    for (char& c : *text)
        c = asciiLower(c);
}

// Header names and the words looked for in them are ASCII, whatever the locale says.
bool startsNoCase(std::string_view text, std::string_view lowerPrefix)
{
    // lowerPrefix must already be lower case: only the text side is lowered.
    if (text.size() < lowerPrefix.size())
        return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i)
        if (asciiLower(text[i]) != lowerPrefix[i])
            return false;
    return true;
}

bool containsNoCase(std::string_view text, std::string_view lowerWord)
{
    if (lowerWord.size() > text.size())
        return false;
    // Tries every start position, so "Connection: Keep-Alive" contains "keep-alive".
    for (std::size_t at = 0; at + lowerWord.size() <= text.size(); ++at)
        if (startsNoCase(text.substr(at), lowerWord))
            return true;
    return false;
}

// Calls line(text) for each line of a head, without its LF, as getline would hand them out.
template <typename LineFn> void forEachLine(std::string_view head, LineFn line)
{
    // "a\n\nb\n" yields "a", "" and "b": a final LF adds no empty line, and CR stays on its line.
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t lf = head.find('\n', start);
        if (lf == std::string_view::npos)
            lf = head.size();
        line(head.substr(start, lf - start));
        start = lf + 1;
    }
}

bool isStreamSpace(char c)
{
    // The six characters isspace accepts in the C locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A status line read as "version code" with stream extraction would read it: blanks skipped,
// a signed decimal code that must fit an int. False where that extraction fails.
bool readStatusWords(std::string_view line, std::string_view* version, int* code)
{
    std::size_t at = 0;
    // "HTTP/1.1 401 Unauthorized" gives version "HTTP/1.1" and code 401; the text after the code
    // is ignored.
    while (at < line.size() && isStreamSpace(line[at]))
        ++at;
    const std::size_t start = at;
    while (at < line.size() && !isStreamSpace(line[at]))
        ++at;
    if (at == start)
        return false;
    *version = line.substr(start, at - start);
    while (at < line.size() && isStreamSpace(line[at]))
        ++at;
    bool negative = false;
    if (at < line.size() && (line[at] == '+' || line[at] == '-')) {
        negative = line[at] == '-';
        ++at;
    }
    std::int64_t value = 0;
    // A sign with no digits after it fails, as extraction would.
    bool digits = false;
    for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
        digits = true;
        // Capping at 2^32 keeps a long run of digits from overflowing the 64-bit value; the range
        // check below then rejects it.
        value = std::min<std::int64_t>(value * 10 + (line[at] - '0'), std::int64_t(1) << 32);
    }
    if (negative)
        value = -value;
    // Codes outside the int32 range are rejected, matching an int extraction that fails on
    // overflow.
    if (!digits || value < INT32_MIN || value > INT32_MAX)
        return false;
    *code = static_cast<int>(value);
    return true;
}

// Digits as far as they go; a value past 32 bits saturates.
std::uint32_t leadingNumber(std::string_view text, int base)
{
    std::uint64_t value = 0;
    for (char c : text) {
        // Stops at the first character that is not a digit of the base, so a leading blank gives
        // 0; callers trim where the value may start with one. "ff00 x" in base 16 gives 0xFF00.
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // Saturates at 0xFFFFFFFF instead of wrapping.
        value = std::min<std::uint64_t>(value * base + digit, 0xFFFFFFFFull);
    }
    return static_cast<std::uint32_t>(value);
}

// The second piece of a line split at ": ", as far as the next ": "; false when there is none.
bool secondPiece(std::string_view line, std::string_view* piece)
{
    // "a: b: c" gives "b"; "a: b" gives "b" up to the end of the line.
    const std::size_t at = line.find(": ");
    if (at == std::string_view::npos)
        return false;
    const std::size_t next = line.find(": ", at + 2);
    *piece = line.substr(at + 2,
                         next == std::string_view::npos ? std::string_view::npos : next - at - 2);
    return true;
}

void printLine(const char* text)
{
    // Flushed at once so each message appears even while the process keeps running.
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void printLine(const std::string& text)
{
    printLine(text.c_str());
}

} // namespace

// --- construction and the IMediaSource surface -------------------------------------------------

// With the recorder in memory nothing is ever waited for: a step that would be queued on the
// strand runs in place when it is already on the strand, which costs no queued operation.
// Every few nested ones it is posted instead, so a long run of records never nests calls deeply.
template <typename Completion> void MediaSource_Pinetron::completeInMemory(Completion done)
{
    // Runs in place only when already on the strand, so the ordering the strand gives is kept.
    if (m_peerNesting < kPeerNesting && m_strand.running_in_this_thread()) {
        ++m_peerNesting;
        done();
        --m_peerNesting;
        return;
    }
    asio::post(m_strand, std::move(done));
}

template <typename Handler> auto MediaSource_Pinetron::step(Handler handler)
{
    // The generation is taken when the step is made; bumping m_generation afterwards turns this
    // step's completion into a no-op.
    const std::uint64_t gen = m_generation;
    // Counted now and uncounted in opFinished, whether or not the handler then runs, so Close's
    // wait covers it.
    opStarted();
    return asio::bind_executor(m_strand,
                               [this, gen, handler = std::move(handler)](auto&&... args) mutable {
                                   // Completions take the source lock, so they never run alongside
                                   // a caller's operation on this object.
                                   std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
                                   if (opFinished(gen))
                                       handler(std::forward<decltype(args)>(args)...);
                               });
}

// The frame buffer is allocated once and reused for every record.
MediaSource_Pinetron::MediaSource_Pinetron(int mode, INetworkService* service)
    : m_sourceMode(mode), m_io(service->GetIOService()),
      m_strand(asio::make_strand(service->GetIOService())),
      m_frameBuffer(new unsigned char[kFrameBufferSize])
{
    // No channel has a codec yet, so the first video record of each channel reports codecChanged.
    m_lastCodec.fill(0xFFFFFFFFu);
}

MediaSource_Pinetron::~MediaSource_Pinetron()
{
    // Close waits until every counted completion has run, so none can reach this object after it
    // is gone.
    Close();
}

int MediaSource_Pinetron::SpeedForIndex(int speedIndex)
{
    if (speedIndex < 0 || speedIndex >= kSpeedCount)
        return 0;
    return kSpeedTable[speedIndex];
}

std::string MediaSource_Pinetron::MakeRequestId()
{
    unsigned char bytes[16];
    // OpenSSL's generator first; std::random_device only when it reports failure.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device device;
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(device());
    }
    // Version and variant bits as a version-4 UUID; the id is written as 32 lower-case hex digits
    // without dashes and sent in the ZUXID header.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

bool MediaSource_Pinetron::Open(OPENSOURCEPARAM* param)
{
    if (!param)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
    // Returns true without doing anything when already opened or closed.
    if (m_closed || m_socket)
        return true; // a source is opened once; owners make a new one
    {
        // m_errorOnce is also read by failOnce under this lock.
        std::lock_guard<std::mutex> errorLock(m_errorLock);
        m_errorOnce = false;
    }
    m_stopPending = false;
    m_closing = false;
    m_errorReported = false;
    m_chunked = false;
    m_chunkSize = 0;
    m_inChunkBody = false;
    m_running = true;
    m_authStage = 0;
    m_params = *param;

    m_socket = std::make_unique<tcp::socket>(m_io);
    m_resolver = std::make_unique<tcp::resolver>(m_io);
    m_deadline = std::make_unique<asio::steady_timer>(m_io);

    // The request prints the mask as four hex digits; a larger or negative mask (-1 cast to
    // unsigned) becomes 0xFFFF.
    if (static_cast<unsigned int>(m_params.channelMask) > 0xFFFFu)
        m_params.channelMask = 0xFFFF;
    m_requestId = MakeRequestId();

    // Only stream and event modes start a connection here; any other mode opens the sockets and
    // sends nothing.
    if (m_sourceMode == MODE_STREAM) {
        RequestStream(m_params.channelMask, m_params.audioMask, m_params.date, m_params.time);
    } else if (m_sourceMode == MODE_EVENT) {
        m_challengeTaken = false;
        m_authReconnected = false;
        m_requestPath = "/status.cgi";
        buildPlainRequest();
        // The increment comes before step() is called, so the posted step carries the new
        // generation.
        ++m_generation;
        asio::post(m_strand, step([this] { beginConnection(); }));
    }
    return true;
}

void MediaSource_Pinetron::RequestStream(int channelMask, int audioMask, int date, int time)
{
    std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
    // Needs a socket made by Open; calls before Open or after Stop are ignored.
    if (!m_socket || m_closing)
        return;
    // Each stream request gets a new id.
    m_requestId = MakeRequestId();
    m_params.channelMask = channelMask;
    m_params.audioMask = audioMask;
    m_params.date = date;
    m_params.time = time;

    // The speed index comes from the open parameters, clamped to the table.
    const int speedIndex = std::clamp(m_params.speedIndex, 0, kSpeedCount - 1);
    m_speedIndex = speedIndex;
    // Indexes 0..6 give direction 1 (backward), 7 gives 4 (paused), 8..14 give 0; readMore arms no
    // deadline while a playback is paused.
    m_playDirection = speedIndex < 7 ? 1 : speedIndex == 7 ? 4 : 0;

    // Formats yyyymmddhhmmss from a yyyymmdd date and an hhmmss time.
    auto dateTime = [](int d, int t) {
        char text[32];
        std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", d / 10000, d / 100 % 100,
                      d % 100, t / 10000, t / 100 % 100, t % 100);
        return std::string(text);
    };
    char mask[16], audio[16];
    // Mask 5 prints as "0005".
    std::snprintf(mask, sizeof mask, "%04X", static_cast<unsigned int>(channelMask));
    std::snprintf(audio, sizeof audio, "%04X", static_cast<unsigned int>(audioMask));

    bool known = true;
    switch (m_params.streamMode) {
    case STREAMMODE_LIVE:
        m_requestPath = std::string("/monitor.cgi?Channel=") + mask + "&Audio=" + audio;
        break;
    case STREAMMODE_PLAYBACK:
        m_requestPath = std::string("/playback.cgi?Channel=") + mask +
                        "&Time=" + dateTime(date, time) +
                        "&Speed=" + std::to_string(kSpeedTable[speedIndex]) + "&Audio=" + audio;
        break;
    case STREAMMODE_DOWNLOAD:
        m_requestPath =
            std::string("/download.cgi?Channel=") + mask + "&Begin=" + dateTime(date, time) +
            "&End=" + dateTime(m_params.endDate, m_params.endTime) + "&device=MAIN&SafeStream=ON";
        break;
    default:
        // An unknown stream mode is reported as a failure from the strand instead of connecting.
        known = false;
        break;
    }
    // A new request starts unauthorised and may take one fresh challenge and one reconnect.
    m_authStage = 0;
    m_challengeTaken = false;
    m_authReconnected = false;
    buildPlainRequest();
    // Completions still pending for the previous request see a different generation and are
    // dropped.
    ++m_generation;
    asio::post(m_strand, step([this, known] {
                   if (known)
                       beginConnection();
                   else
                       failOnce(std::string(), false); // a mode the device has no page for
               }));
}

bool MediaSource_Pinetron::Stop()
{
    // Set before the lock is taken, so a handler holding the lock sees m_closing as soon as it
    // next checks.
    m_running = false;
    m_closing = true;
    std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
    if (m_socket && !m_stopPending && !m_closed) {
        m_stopPending = true;
        // closeStep is posted without step(), so it does its own m_pendingOps decrement.
        opStarted();
        asio::post(m_strand, [this] { closeStep(); });
    }
    return true;
}

// On the io thread: every socket operation lives there, so the socket is closed there too.
void MediaSource_Pinetron::closeStep()
{
    // Runs on the strand: every socket operation lives there, so the socket is closed there too.
    std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
    --m_pendingOps;
    boost::system::error_code ignored;
    if (m_resolver)
        m_resolver->cancel();
    if (m_deadline) {
        // Bumping the generation also makes a deadline handler already queued with success return
        // without acting.
        ++m_deadlineGen;
        m_deadline->cancel();
    }
    if (m_socket) {
        // Shutdown and close abort pending reads and writes; their completions still arrive, as
        // operation_aborted, and are counted down by opFinished.
        m_socket->shutdown(tcp::socket::shutdown_both, ignored);
        m_socket->close(ignored);
    }
    m_socketOpen = false;
    m_stopPending = false;
    // Wakes Close, which waits for m_stopPending to clear and m_pendingOps to reach 0.
    m_stopDone.notify_all();
}

void MediaSource_Pinetron::Close()
{
    // Stop runs first unless already called, so there is always a close step to wait for.
    if (!m_closing)
        Stop();
    std::unique_lock<std::recursive_mutex> lock(m_sourceLock);
    if (m_closed)
        return;
    m_closed = true;
    if (m_socket) {
        // With the io context stopped no posted handler will run, so the close step is done here;
        // the increment balances closeStep's own decrement.
        if (m_io.stopped()) {
            // Nothing queued will run any more: finish the close step here.
            if (m_stopPending) {
                ++m_pendingOps;
                closeStep();
            }
        } else {
            // Wait for the close step and for every completion it aborted, so no handler is
            // left that could touch this object or its buffers.
            m_stopDone.wait(lock, [this] { return !m_stopPending && m_pendingOps == 0; });
        }
        // The socket goes only after its last completion has run.
        m_socket.reset();
    }
    m_resolver.reset();
    m_deadline.reset();
}

// The state of a new source, for the test entry points that reuse one.
void MediaSource_Pinetron::resetReaders(const OPENSOURCEPARAM& params)
{
    // Restores what Open sets up, so a reused source parses as if new.
    m_params = params;
    m_running = true;
    m_failed = false;
    {
        std::lock_guard<std::mutex> errorLock(m_errorLock);
        m_errorOnce = false;
    }
    m_errorReported = false;
    m_authStage = 0;
    m_authReconnected = false;
    clearConnectionState();
    m_lastCodec.fill(0xFFFFFFFFu);
    m_chunked = false;
    m_chunkSize = 0;
    m_videoMask = m_motionMask = m_alarmMask = 0;
    m_deviceTimeValid = false;
    m_deviceDate = m_deviceTime = 0;
}

void MediaSource_Pinetron::ParseFromMemory(const OPENSOURCEPARAM& params, const unsigned char* data,
                                           std::size_t length)
{
    std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
    // Only for a source that never opened a connection.
    if (m_socket || m_closed || m_closing)
        return;
    resetReaders(params);
    if (m_sourceMode == MODE_EVENT) {
        // The whole input is one chunk; the empty chunk after it then flushes a last line that has
        // no LF.
        if (data && length > 0 &&
            statusChunk(std::string_view(reinterpret_cast<const char*>(data), length)))
            statusChunk(std::string_view()); // the answer ends with it
        return;
    }
    // What does not fit the frame buffer is what a recorder could never have had read.
    m_bytesHeld = data ? std::min(length, kFrameBufferSize) : 0;
    if (m_bytesHeld > 0)
        std::memcpy(held(), data, m_bytesHeld);
    extract();
}

void MediaSource_Pinetron::ReadFromConnection(const OPENSOURCEPARAM& params, int descriptor)
{
    std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
    // The descriptor is closed on every refusal, since this call takes it over.
    if (m_resolver || m_closed || m_closing) {
        ::close(descriptor);
        return;
    }
    if (!m_socket)
        m_socket = std::make_unique<tcp::socket>(m_io);
    if (!m_deadline)
        m_deadline = std::make_unique<asio::steady_timer>(m_io);
    boost::system::error_code ec;
    m_socket->close(ec);
    resetReaders(params);
    m_peerData = nullptr;
    // The descriptor is taken as an IPv4 TCP socket.
    m_socket->assign(tcp::v4(), descriptor, ec);
    if (ec) {
        ::close(descriptor);
        return;
    }
    // No resolver is made, so a later beginConnection (for a reconnect) fails with
    // connection_refused.
    m_socketOpen = true;
    m_requestPath = m_sourceMode == MODE_EVENT ? "/status.cgi" : "/monitor.cgi?Channel=FFFF";
    buildPlainRequest();
    ++m_generation;
    writeRequest();
}

void MediaSource_Pinetron::ReadFromMemoryConnection(const OPENSOURCEPARAM& params,
                                                    const unsigned char* data, std::size_t length,
                                                    const std::vector<std::size_t>& cuts)
{
    std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
    if (m_resolver || m_closed || m_closing)
        return;
    // This socket only marks that a connection exists; it is never opened.
    if (!m_socket) // never opened: it only stands for the connection's presence
        m_socket = std::make_unique<tcp::socket>(m_io);
    boost::system::error_code ignored;
    m_socket->close(ignored);
    // Without a deadline timer armDeadline does nothing, so no step times out.
    m_deadline.reset(); // nothing waits on a recorder in memory
    resetReaders(params);
    // A non-null pointer marks memory mode even when no data was given.
    m_peerData = data ? data : reinterpret_cast<const unsigned char*>("");
    m_peerLength = data ? length : 0;
    m_peerAt = 0;
    // Cuts are positions where a read stops short, as a network read might.
    m_peerCuts.assign(cuts.begin(), cuts.end()); // kept vector: no allocation once it has grown
    m_socketOpen = true;
    m_requestPath = m_sourceMode == MODE_EVENT ? "/status.cgi" : "/monitor.cgi?Channel=FFFF";
    buildPlainRequest();
    ++m_generation;
    writeRequest();
}

const unsigned char* MediaSource_Pinetron::takeFromPeer(std::size_t max, bool whole,
                                                        std::size_t* taken,
                                                        boost::system::error_code* ec)
{
    // Without whole, a read ends at the first cut after the current position. With length 100 and
    // cut 30, reads from 0 give 30 bytes, then 70, then 0 with eof.
    std::size_t end = m_peerLength;
    if (!whole)
        for (std::size_t cut : m_peerCuts)
            if (cut > m_peerAt && cut < end)
                end = cut;
    const std::size_t n = std::min(max, end - m_peerAt);
    const unsigned char* from = m_peerData + m_peerAt;
    *taken = n;
    m_peerAt += n;
    *ec = n < max && (whole || n == 0) ? boost::system::error_code(asio::error::eof)
                                       : boost::system::error_code();
    return from;
}

bool MediaSource_Pinetron::IsDisconnected()
{
    // Turns false once a connect starts and true on abort, close or a new connection; read without
    // the source lock.
    return !m_socketOpen;
}

void MediaSource_Pinetron::GetPlayDirection(int& playState)
{
    playState = m_playDirection;
}

void MediaSource_Pinetron::GetPlaySpeed(int& speedIndex)
{
    speedIndex = m_speedIndex;
}

// --- control requests --------------------------------------------------------------------------

bool MediaSource_Pinetron::blockingRequest(const std::string& path)
{
    // Only the connection fields are copied under the lock; the blocking request runs outside it,
    // so a slow device does not hold up the source.
    OPENSOURCEPARAM params;
    {
        std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
        params.host = m_params.host;
        params.port = m_params.port;
        params.user = m_params.user;
        params.password = m_params.password;
    }
    CHTTPSocketMD5Block client;
    client.SetStepTimeout(m_stepTimeout);
    std::vector<std::string> lines;
    // Never set, so the request runs until it completes or its step timeout ends it.
    const std::atomic<bool> cancel{false};
    // The answer lines are discarded; only the client's success or failure is returned.
    return client.Request(params.host, params.port, path, &lines, params.user, params.password,
                          &cancel);
}

namespace {

// A query value as the request line may carry it: command names may hold a blank ("AutoTiltOn ").
std::string queryValue(const std::string& text)
{
    // Every byte but letters, digits and -._~ becomes %XX, so "AutoTiltOn " becomes
    // "AutoTiltOn%20".
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace

bool MediaSource_Pinetron::PTZControl(int channel, int command, int speed, int preset, int)
{
    // Called before every lookup, so the name table is filled before the first command.
    FillPtzCommandNames();
    // A preset other than -1 is sent in place of the speed: preset 3 with speed 5 sends Speed=3.
    const int value = preset != -1 ? preset : speed;
    // The device counts channels from 1.
    const std::string path = "/ptz.cgi?mode=post&Channel=" + std::to_string(channel + 1) +
                             "&Cmd=" + queryValue(PtzCommandName(command)) +
                             "&Speed=" + std::to_string(value);
    return blockingRequest(path);
}

bool MediaSource_Pinetron::SetAlarmOut(int, int relay, int on)
{
    // Relays are counted from 1; only on == 1 sets High, any other value Low.
    const std::string path = "/alarmout.cgi?Mode=Control&Channel=" + std::to_string(relay + 1) +
                             "&Out=" + (on == 1 ? "High" : "Low") + "&Type=Alarm";
    return blockingRequest(path);
}

// --- completion bookkeeping, errors, time-outs -------------------------------------------------

bool MediaSource_Pinetron::opFinished(std::uint64_t generation)
{
    // The count drops and Close is woken even when the handler will be skipped.
    --m_pendingOps;
    m_stopDone.notify_all();
    // A handler runs only for the current request on a live, unfailed source.
    return !m_closing && !m_failed && generation == m_generation && m_socket;
}

void MediaSource_Pinetron::report(const std::string& text)
{
    // Only source modes 1 and 2 report, and at most once per Open.
    if ((m_sourceMode != 1 && m_sourceMode != 2) || m_closing || m_errorReported)
        return;
    // Code 8 with "Network Error." when the failure gave no text.
    const std::string message = text.empty() ? std::string("Network Error.") : text;
    if (m_params.networkStatusCallback && !m_closing)
        m_params.networkStatusCallback(m_params.SiteId32(), m_params.channelMask, 8,
                                       message.c_str(), m_sourceMode, m_params.context);
    m_errorReported = true;
}

void MediaSource_Pinetron::failOnce(const std::string& text, bool print)
{
    // Printing happens even when the report is suppressed.
    if (print)
        printLine("Error: " + text + "\n");
    if (m_closing)
        return;
    {
        std::lock_guard<std::mutex> errorLock(m_errorLock);
        // The first failure wins; later ones of the same run only print.
        if (m_errorOnce)
            return;
        m_errorOnce = true;
    }
    report(text);
}

// A failed step ends the connection: nothing more is read, and IsDisconnected turns true so an
// owner that polls it notices.
void MediaSource_Pinetron::abortConnection()
{
    // Set before anything else, so opFinished skips every completion that is still due.
    m_failed = true;
    disarmDeadline();
    boost::system::error_code ignored;
    if (m_resolver)
        m_resolver->cancel();
    if (m_socket) {
        m_socket->shutdown(tcp::socket::shutdown_both, ignored);
        m_socket->close(ignored);
    }
    m_socketOpen = false;
}

void MediaSource_Pinetron::stepError(const boost::system::error_code& ec)
{
    // Aborted operations are ones this source cancelled (stop, reconnect, a disarmed deadline),
    // not failures.
    if (ec == asio::error::operation_aborted)
        return;
    // First, so an owner told of the failure sees it disconnected.
    abortConnection(); // first, so an owner told of the failure sees it disconnected
    failOnce(ec.message(), true);
}

void MediaSource_Pinetron::armDeadline()
{
    // Memory mode has no timer, so nothing is ever timed.
    if (!m_deadline)
        return;
    // Each arm gets its own generation; only the latest one can still fire.
    const std::uint64_t gen = ++m_deadlineGen;
    m_deadline->expires_after(m_stepTimeout);
    // This handler is bound without step(), so it counts itself down just below.
    opStarted();
    m_deadline->async_wait(
        asio::bind_executor(m_strand, [this, gen](const boost::system::error_code& ec) {
            std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
            --m_pendingOps;
            m_stopDone.notify_all();
            // A cancelled wait, an older arm, a closing or already failed source all end here.
            if (ec || gen != m_deadlineGen || m_closing || m_failed)
                return;
            const boost::system::error_code timedOut = asio::error::timed_out;
            // A step that took longer than m_stepTimeout ends the connection and reports the
            // timed-out message.
            abortConnection();
            failOnce(timedOut.message(), true);
        }));
}

void MediaSource_Pinetron::disarmDeadline()
{
    if (!m_deadline)
        return;
    // Cancel alone is not enough: an expiry already queued would still arrive without an error.
    ++m_deadlineGen;
    m_deadline->cancel();
}

// --- connection steps --------------------------------------------------------------------------

// Built in place: the request buffer keeps its room from one request to the next. The plain and
// the authorised request order their headers differently around the host.
void MediaSource_Pinetron::startRequest(const char* beforeHost, const char* afterHost)
{
    // The plain request comes out as "GET path HTTP/1.1", "Host: host:port", Accept, Connection:
    // Keep-Alive, then "ZUXID:id", each ending in CRLF.
    char port[16];
    std::snprintf(port, sizeof port, "%d", m_params.port);
    m_request.assign("GET ");
    m_request.append(m_requestPath);
    m_request.append(" HTTP/1.1\r\n");
    m_request.append(beforeHost);
    m_request.append("Host: ");
    m_request.append(m_params.host);
    m_request.append(":");
    m_request.append(port);
    m_request.append("\r\n");
    m_request.append(afterHost);
    m_request.append("ZUXID:");
    m_request.append(m_requestId);
    m_request.append("\r\n");
}

void MediaSource_Pinetron::buildPlainRequest()
{
    // Only the plain request ends its head here; the authorised one appends its authorization
    // after the ZUXID line.
    startRequest("", "Accept: */*\r\nConnection: Keep-Alive\r\n");
    m_request.append("\r\n");
}

void MediaSource_Pinetron::beginConnection()
{
    // The host goes into the request head: a line break in it would start a header of its own.
    if (!IsSafeHeaderText(m_params.host) || m_params.host.empty()) {
        abortConnection();
        failOnce(asio::error::make_error_code(asio::error::host_not_found).message(), true);
        return;
    }
    // A connection handed in by ReadFromConnection has no address to connect to again.
    if (!m_resolver) {
        // Only sources made by Open have a resolver.
        abortConnection();
        failOnce(asio::error::make_error_code(asio::error::connection_refused).message(), true);
        return;
    }
    boost::system::error_code ignored;
    // Closing also aborts the old connection's pending operations; their completions are dropped
    // by generation.
    if (m_socket->is_open()) // a new request always starts on a new connection
        m_socket->close(ignored);
    m_socketOpen = false;
    // m_request is kept, so a reconnect sends the request already built.
    clearConnectionState();
    // One deadline covers the resolve.
    armDeadline();
    m_resolver->async_resolve(
        m_params.host, std::to_string(m_params.port), tcp::resolver::numeric_service,
        step([this](const boost::system::error_code& ec, tcp::resolver::results_type results) {
            onResolved(ec, std::move(results));
        }));
}

// Whatever was left of an earlier answer belongs to the old connection.
void MediaSource_Pinetron::clearConnectionState()
{
    m_response.clear();
    m_skipBody = 0;
    m_frameStart = 0;
    m_bytesHeld = 0;
    // Eight bytes hold a record's tag and length, the least any record needs before its size is
    // known.
    m_bytesNeeded = 8;
    m_inChunkBody = false;
    m_statusTail.clear();
}

void MediaSource_Pinetron::onResolved(const boost::system::error_code& ec,
                                      tcp::resolver::results_type results)
{
    disarmDeadline();
    if (ec || results.empty()) {
        // An empty result is reported as host not found.
        stepError(ec ? ec : asio::error::make_error_code(asio::error::host_not_found));
        return;
    }
    m_endpoints = std::move(results);
    m_nextEndpoint = m_endpoints.begin();
    connectNext();
}

void MediaSource_Pinetron::connectNext()
{
    // The port is set from the open parameters on each endpoint. m_nextEndpoint must not be at the
    // end here: onResolved checked for results and onConnected checks before calling again.
    tcp::endpoint endpoint = m_nextEndpoint->endpoint();
    endpoint.port(static_cast<unsigned short>(m_params.port));
    ++m_nextEndpoint;
    armDeadline();
    // Set before the connect completes, so IsDisconnected is false while connecting.
    m_socketOpen = true;
    m_socket->async_connect(endpoint,
                            step([this](const boost::system::error_code& ec) { onConnected(ec); }));
}

void MediaSource_Pinetron::onConnected(const boost::system::error_code& ec)
{
    disarmDeadline();
    if (ec) {
        // Each resolved endpoint is tried in turn; only the last failure is reported.
        if (ec != asio::error::operation_aborted && m_nextEndpoint != m_endpoints.end()) {
            boost::system::error_code ignored;
            m_socket->close(ignored);
            connectNext();
            return;
        }
        stepError(ec);
        return;
    }
    writeRequest();
}

void MediaSource_Pinetron::writeRequest()
{
    armDeadline();
    // The recorder in memory takes every request whole: the write completes at once with success.
    if (m_peerData) { // the recorder in memory takes every request whole
        completeInMemory(step([this] { onWritten(boost::system::error_code()); }));
        return;
    }
    asio::async_write(
        *m_socket, asio::buffer(m_request),
        step([this](const boost::system::error_code& ec, std::size_t) { onWritten(ec); }));
}

void MediaSource_Pinetron::onWritten(const boost::system::error_code& ec)
{
    disarmDeadline();
    if (ec) {
        // A write failing after a 401 may mean the device closed the connection; retryAuthorised
        // decides whether to try once more on a new one.
        if (!retryAuthorised(ec))
            stepError(ec);
        return;
    }
    readStatusLine();
}

void MediaSource_Pinetron::readStatusLine()
{
    // The status line stays in m_response; the head handlers later erase it together with the
    // head.
    readUntil(Wait::Line, 0, &MediaSource_Pinetron::onStatusLine, true);
}

bool MediaSource_Pinetron::satisfied(Wait what, std::size_t bytes) const
{
    switch (what) {
    case Wait::Line:
        return m_response.find('\n') != std::string::npos;
    case Wait::Head:
        return FindHttpHeadEnd(m_response) != std::string::npos;
    case Wait::Bytes:
        return m_response.size() >= bytes;
    }
    return false;
}

// Reads into m_response until it holds what the next step needs, then runs that step (posted,
// so a run of small chunks never nests calls). Every wait is bounded by the buffer limits.
void MediaSource_Pinetron::readUntil(Wait what, std::size_t bytes,
                                     void (MediaSource_Pinetron::*next)(), bool timed)
{
    // Already enough: the next step runs posted, or in place in memory mode, so a run of small
    // chunks never nests calls.
    if (satisfied(what, bytes)) {
        if (m_peerData)
            completeInMemory(step([this, next] { (this->*next)(); }));
        else
            asio::post(m_strand, step([this, next] { (this->*next)(); }));
        return;
    }
    const std::uint64_t gen = m_generation;
    // A wait for bytes may hold those bytes plus one head's worth; every other wait only a head's
    // worth.
    const std::size_t limit = what == Wait::Bytes ? bytes + kMaxHeadBytes : kMaxHeadBytes;
    if (m_response.size() >= limit) {
        abortConnection();
        failOnce(kExceedBuffer, false);
        return;
    }
    const std::size_t old = m_response.size();
    // The recorder in memory appends what it sends; a socket reads into room made for it.
    if (!m_peerData)
        m_response.resize(old + kReadPiece);
    if (timed)
        armDeadline();
    opStarted();
    auto done =
        asio::bind_executor(m_strand, [this, gen, old, what, bytes, next,
                                       timed](const boost::system::error_code& ec, std::size_t n) {
            std::lock_guard<std::recursive_mutex> lock(m_sourceLock);
            // A completion of an older connection must not touch the buffer of the new one.
            if (!opFinished(gen))
                return;
            // On error nothing of the read is kept.
            m_response.resize(old + (ec ? 0 : n));
            if (timed)
                disarmDeadline();
            if (ec) {
                if (!retryAuthorised(ec))
                    stepError(ec);
                return;
            }
            // Checks again and reads again until the condition holds.
            readUntil(what, bytes, next, timed);
        });
    if (m_peerData) {
        boost::system::error_code ec;
        std::size_t n = 0;
        const unsigned char* from = takeFromPeer(kReadPiece, false, &n, &ec);
        m_response.append(reinterpret_cast<const char*>(from), n);
        completeInMemory([done = std::move(done), ec, n]() mutable { done(ec, n); });
        return;
    }
    // Safe to read into m_response: nothing else changes it until this completion runs, so the
    // room made above stays in place.
    m_socket->async_read_some(asio::buffer(&m_response[old], kReadPiece), std::move(done));
}

void MediaSource_Pinetron::onStatusLine()
{
    const std::size_t lf = m_response.find('\n');
    std::string_view version;
    int code = 0;
    if (!readStatusWords(std::string_view(m_response).substr(0, lf), &version, &code) ||
        version.compare(0, 5, "HTTP/") != 0) {
        // Not an HTTP status line: no further step is started.
        printLine("Invalid response\n");
        return;
    }
    if (code == 200) {
        // A 200 only starts reading when it answers the authorised request; stage 3 selects the
        // status reader, 2 the stream reader.
        if (m_authStage == 1) {
            m_authStage = m_sourceMode == MODE_EVENT ? 3 : 2;
            readUntil(Wait::Head, 0, &MediaSource_Pinetron::onHead200, true);
        }
        return;
    }
    // A 401 to the authorised request is reported as a refused login (code 5), and nothing more is
    // read.
    if (code == 401 && m_authStage == 1) {
        if (m_params.networkStatusCallback && !m_closing)
            m_params.networkStatusCallback(m_params.SiteId32(), m_params.channelMask, 5,
                                           kLoginRefused, m_sourceMode, m_params.context);
        return;
    }
    // The first 401 goes on to read its head for the challenge; like every other code but these,
    // it is also printed.
    if (code == 401 && m_authStage == 0)
        readUntil(Wait::Head, 0, &MediaSource_Pinetron::onHead401, true);
    char text[64];
    std::snprintf(text, sizeof text, "Response returned with status code %d\n", code);
    printLine(text);
}

void MediaSource_Pinetron::onHead401()
{
    const std::size_t end = FindHttpHeadEnd(m_response);
    bool digest = false;
    bool framed = false;
    bool http10 = false, keepAlive = false, close = false;
    bool first = true;
    std::size_t contentLength = 0;
    forEachLine(std::string_view(m_response).substr(0, end), [&](std::string_view line) {
        if (!digest && line.find("WWW-Authenticate") != std::string_view::npos &&
            line.find("Digest") != std::string_view::npos)
            digest = ParseDigestChallenge(line, &m_challenge);
        // Only the status line can say HTTP/1.0.
        if (first)
            http10 = startsNoCase(line, "http/1.0");
        first = false;
        if (startsNoCase(line, "content-length:")) {
            // An unreadable length counts as no length, so the 401 is treated as unframed.
            framed = ParseContentLength(std::string(line.substr(15)), &contentLength);
            if (!framed)
                contentLength = 0;
        }
        if (startsNoCase(line, "connection:")) {
            close = close || containsNoCase(line, "close");
            keepAlive = keepAlive || containsNoCase(line, "keep-alive");
        }
    });
    // Status line and head go; what stays is the start of the 401's body.
    m_response.erase(0, end);
    if (!digest)
        return; // nothing this source can answer: the request idles
    m_challengeTaken = true;
    // A 401 whose body only ends with the connection, or that says the connection ends, is
    // answered on a new connection.
    if (!m_authReconnected && (!framed || close || (http10 && !keepAlive))) {
        reconnectAuthorised();
        return;
    }
    // The body must fit the wait limit of readUntil.
    if (contentLength > kMaxHeadBytes) {
        abortConnection();
        failOnce(kExceedBuffer, false);
        return;
    }
    // The 401's own body is passed over before the next answer is read.
    m_skipBody = contentLength;
    readUntil(Wait::Bytes, contentLength, &MediaSource_Pinetron::writeAuthorised, true);
}

void MediaSource_Pinetron::writeAuthorised()
{
    // The 401's body is dropped; anything after it stays as the start of the next answer.
    m_response.erase(0, std::min(m_skipBody, m_response.size()));
    m_skipBody = 0;
    buildAuthorised();
    writeRequest();
}

void MediaSource_Pinetron::buildAuthorised()
{
    // Stage 1 marks the authorised request; onStatusLine and retryAuthorised check it.
    m_authStage = 1;
    // A new client nonce for each authorised request.
    const std::string cnonce = MakeDigestCnonce();
    const std::string response =
        ComputeDigestResponse(m_params.user, m_params.password, m_requestPath, m_challenge, cnonce);
    startRequest("Accept: */*\r\n", "");
    m_request.append(
        FormatDigestAuthorization(m_params.user, m_requestPath, m_challenge, cnonce, response));
}

// The authorised request goes out once more, on a connection of its own; the connection
// steps write it as they write any request.
void MediaSource_Pinetron::reconnectAuthorised()
{
    // Set first, so neither onHead401 nor retryAuthorised starts a second reconnect.
    m_authReconnected = true;
    buildAuthorised();
    boost::system::error_code ignored;
    m_socket->close(ignored);
    m_socketOpen = false;
    disarmDeadline();
    // Completions still due on the old socket see a different generation and are dropped.
    ++m_generation;
    asio::post(m_strand, step([this] { beginConnection(); }));
}

// HTTP lets a device (or a proxy before it) close the connection after its 401 without saying
// so: the rest of the 401, or the answer to the authorised request, then never comes. Such a
// request is sent again on a new connection, once; true when that was started.
bool MediaSource_Pinetron::retryAuthorised(const boost::system::error_code& ec)
{
    // Only between taking a challenge and reading the authorised answer, and only when no
    // reconnect has been made yet.
    if (!m_challengeTaken || m_authReconnected || m_authStage > 1)
        return false;
    if (m_authStage == 1 && !m_response.empty())
        return false; // an answer had begun: the connection was lost, not refused
    // Only errors that mean the peer closed or reset the connection start a retry.
    if (ec != asio::error::eof && ec != asio::error::connection_reset &&
        ec != asio::error::broken_pipe && ec != asio::error::connection_aborted)
        return false;
    reconnectAuthorised();
    return true;
}

void MediaSource_Pinetron::onHead200()
{
    // Stage 2 is a stream answer; stage 3, for the event mode, reads status reports.
    if (m_authStage == 2)
        streamStart();
    else
        statusHead();
}

// --- stream reader -----------------------------------------------------------------------------

void MediaSource_Pinetron::streamStart()
{
    // Bytes after the head already belong to the stream.
    m_response.erase(0, FindHttpHeadEnd(m_response));
    // The response buffer never holds more than the head limit, far below the frame buffer.
    compactFrameBuffer();
    // Whatever does not fit beside the held bytes is dropped.
    const std::size_t count = std::min(m_response.size(), kFrameBufferSize - m_bytesHeld);
    std::memcpy(held() + m_bytesHeld, m_response.data(), count);
    m_bytesHeld += count;
    m_response.clear();
    m_bytesNeeded = 8;
    extract();
}

// The held bytes (less than one record when a read is due) move to the front, so a read has the
// rest of the buffer.
void MediaSource_Pinetron::compactFrameBuffer()
{
    if (m_frameStart == 0)
        return;
    // Only the held bytes move; a record never straddles the buffer's end after this.
    std::memmove(m_frameBuffer.get(), held(), m_bytesHeld);
    m_frameStart = 0;
}

bool MediaSource_Pinetron::readMore(std::size_t length)
{
    // False when no read can be started; the caller in this file returns either way, so reading
    // just stops.
    if (!m_socket || !m_socketOpen || m_closing || m_failed ||
        m_bytesHeld + length > kFrameBufferSize)
        return false;
    compactFrameBuffer();
    m_bytesNeeded = length;
    // Paused playback may rightly send nothing for as long as it stays paused.
    if (!(m_params.streamMode == STREAMMODE_PLAYBACK && m_playDirection == 4))
        armDeadline();
    auto done = step(
        [this](const boost::system::error_code& ec, std::size_t bytes) { onReadMore(ec, bytes); });
    unsigned char* const into = held() + m_bytesHeld;
    // A download comes as fast as the recorder can send it: one read takes whatever has arrived,
    // many small records at once, and the extraction cuts them out of the buffer. A read that
    // brings less than the record needs is simply followed by another one.
    const bool bulk = m_params.streamMode == STREAMMODE_DOWNLOAD;
    const std::size_t ask =
        bulk ? std::min(kFrameBufferSize - m_bytesHeld, std::max(length, kDownloadReadSize))
             : length;
    if (m_peerData) {
        boost::system::error_code ec;
        std::size_t n = 0;
        // A non-download read must get all it asks for, like async_read; a download takes what the
        // next cut allows.
        const unsigned char* from = takeFromPeer(ask, !bulk, &n, &ec);
        if (n > 0)
            std::memcpy(into, from, n);
        completeInMemory([done = std::move(done), ec, n]() mutable { done(ec, n); });
        return true;
    }
    if (bulk)
        m_socket->async_read_some(asio::buffer(into, ask), std::move(done));
    else
        asio::async_read(*m_socket, asio::buffer(into, length), std::move(done));
    return true;
}

void MediaSource_Pinetron::onReadMore(const boost::system::error_code& ec, std::size_t bytes)
{
    disarmDeadline();
    if (ec) {
        // The recorder ending a stream it was sending is a lost connection like any other.
        stepError(ec);
        return;
    }
    m_bytesHeld += bytes;
    extract();
}

// Moves the start past a record; the bytes behind it stay where they are until a read is due.
void MediaSource_Pinetron::dropFront(std::size_t count)
{
    // Removing more than is held clears the buffer.
    count = std::min(count, m_bytesHeld);
    m_bytesHeld -= count;
    // An empty buffer starts again at the front without a memmove.
    m_frameStart = m_bytesHeld == 0 ? 0 : m_frameStart + count;
    m_bytesNeeded = 8;
}

void MediaSource_Pinetron::extract()
{
    const bool download = m_params.streamMode == STREAMMODE_DOWNLOAD;
    for (;;) {
        // Checked before each record, since a callback may have stopped the source.
        if (!m_running || m_closing || m_failed)
            return;
        if (m_bytesHeld < 8) {
            // Tag and length are needed before a record's kind and size are known.
            readMore(8 - m_bytesHeld);
            return;
        }
        const std::uint32_t tag = be32(held());
        bool more;
        // SAFE and SEND are markers only in a download; in other modes those tags are read as
        // frames.
        if (tag == tag4("PDVR"))
            more = handleDeviceBlock();
        else if (download && tag == tag4("SAFE"))
            more = handleMarker(false);
        else if (download && tag == tag4("SEND"))
            more = handleMarker(true);
        else
            more = handleFrame();
        if (!more)
            return;
    }
}

bool MediaSource_Pinetron::handleDeviceBlock()
{
    const unsigned char* p = held();
    // The block's length is big-endian at byte 4 and taken as at least kDeviceBlockSize.
    const std::size_t need = std::max<std::size_t>(be32(p + 4), kDeviceBlockSize);
    if (need > kFrameBufferSize) {
        abortConnection();
        failOnce(kExceedBuffer, false);
        return false;
    }
    if (m_bytesHeld < need) {
        readMore(need - m_bytesHeld);
        return false;
    }
    // Delivered only to a raw download (form 100): kDeviceBlockSize bytes, dated by the big-endian
    // seconds at byte 48.
    if (m_params.streamMode == STREAMMODE_DOWNLOAD && m_params.downloadForm == 100 &&
        m_params.downloadCallback && !m_closing) {
        DOWNLOADDATA d;
        d.kind = 4;
        d.data = p;
        d.length = static_cast<int>(kDeviceBlockSize);
        d.channel = -1;
        splitSeconds(static_cast<std::int64_t>(be32(p + 48)), &d.date, &d.time);
        d.msec = 0;
        d.event = DOWNLOADDATA::DOWNLOADEVENT_DATA;
        d.source = this;
        d.timeValid = 1;
        m_params.downloadCallback(&d);
    }
    // Only kDeviceBlockSize bytes are consumed, whatever the block's length said.
    dropFront(kDeviceBlockSize);
    return true;
}

bool MediaSource_Pinetron::handleMarker(bool end)
{
    auto deliver = [this](int event) {
        if (!m_params.downloadCallback || m_closing)
            return;
        DOWNLOADDATA d;
        d.kind = 0;
        d.channel = -1;
        d.event = event;
        d.source = this;
        d.timeValid = 1;
        m_params.downloadCallback(&d);
    };
    if (end) {
        // SEND ends the download: the deadline stops and no further read is started.
        disarmDeadline();
        deliver(DOWNLOADDATA::DOWNLOADEVENT_END);
        return false; // the download is complete: nothing more is read
    }
    // A SAFE marker takes a frame header's worth of bytes.
    if (m_bytesHeld < kFrameHeaderSize) {
        readMore(kFrameHeaderSize - m_bytesHeld);
        return false;
    }
    deliver(DOWNLOADDATA::DOWNLOADEVENT_START);
    dropFront(kFrameHeaderSize);
    return true;
}

bool MediaSource_Pinetron::handleFrame()
{
    const unsigned char* p = held();
    const std::uint64_t recordLength = le32(p + 4);
    // 64-bit sums, so a huge payload length cannot wrap before the buffer check. With length 40
    // and a partial header the need is one header; once the header is held and its payload length
    // at byte 52 reads 1000, it becomes header plus 1000.
    std::uint64_t need = std::max<std::uint64_t>(recordLength, kFrameHeaderSize);
    std::uint64_t payloadLength = 0;
    if (m_bytesHeld >= kFrameHeaderSize) {
        payloadLength = le32(p + 52);
        need = std::max<std::uint64_t>(need, kFrameHeaderSize + payloadLength);
    }
    if (need > kFrameBufferSize) {
        abortConnection();
        failOnce(kExceedBuffer, false);
        return false;
    }
    if (m_bytesHeld < need) {
        readMore(static_cast<std::size_t>(need - m_bytesHeld));
        return false;
    }

    const std::uint32_t tag = be32(p);
    const std::uint32_t flags = le32(p + 12);
    const int channel = p[16];
    const auto seconds = static_cast<std::int32_t>(le32(p + 20));
    const auto micros = static_cast<std::int32_t>(le32(p + 24));
    // Consecutive records of the same second reuse the converted date and time.
    if (!m_splitValid || seconds != m_splitSeconds) {
        splitSeconds(seconds, &m_splitDate, &m_splitTime);
        m_splitSeconds = seconds;
        m_splitValid = true;
    }
    const int date = m_splitDate;
    const int time = m_splitTime;
    const int msec = micros / 1000;
    const bool download = m_params.streamMode == STREAMMODE_DOWNLOAD;
    const bool raw = download && m_params.downloadForm == 100;
    const bool audioFlag = flags & 1u;
    // A download key frame is one whose flag bits 1 and 2 are both clear.
    const uchar downloadKey = (flags & 6u) == 0 ? 1 : 0;
    const int payload = static_cast<int>(payloadLength);
    // With flag bit 14 the last four payload bytes are not media: payload 1004 gives 1000, payload
    // 2 gives 0.
    const int mediaLength = (flags & (1u << 14)) ? std::max(0, payload - 4) : payload;
    const unsigned char* data = p + kFrameHeaderSize;

    auto downloadRecord = [&](int kind, const unsigned char* bytes, int length, int event) {
        DOWNLOADDATA d;
        d.kind = kind;
        d.data = bytes;
        d.length = length;
        d.channel = channel;
        d.date = date;
        d.time = time;
        d.msec = msec;
        d.event = event;
        d.source = this;
        d.timeValid = 1;
        return d;
    };
    auto deliverDownload = [this](DOWNLOADDATA* d) {
        if (m_params.downloadCallback && !m_closing)
            m_params.downloadCallback(d);
    };

    if (raw) {
        // A raw download delivers the header itself first, as kind 10 for audio and 9 otherwise.
        DOWNLOADDATA d =
            downloadRecord(audioFlag ? 10 : 9, p, static_cast<int>(kFrameHeaderSize), 3);
        d.keyFrame = downloadKey;
        deliverDownload(&d);
    }

    // A raw download hands over the records as they are: no picture or sound record is made.
    if (!raw && isVideoTag(tag) && channel < kCodecChannels) {
        READVSTREAM v;
        v.data = const_cast<unsigned char*>(data);
        v.length = mediaLength;
        v.channel = channel;
        v.width = -1;
        v.height = -1;
        v.date = date;
        v.time = time;
        v.msec = msec;
        unsigned int status = 0;
        // Flag bits 3 to 6 map to status bits 4, 1, 0x80 and 0x10.
        if (flags & (1u << 3))
            status |= 4;
        if (flags & (1u << 4))
            status |= 1;
        if (flags & (1u << 5))
            status |= 0x80;
        if (flags & (1u << 6))
            status |= 0x10;
        v.statusBits = status;
        v.codecChanged = tag != m_lastCodec[channel] ? 1 : 0;
        m_lastCodec[channel] = tag;
        // The key-frame scan covers the whole payload, including the bytes excluded from the media
        // length.
        v.keyFrame = IsH264KeyFrame(data, static_cast<std::size_t>(std::max(0, payload))) ? 1 : 0;
        if (m_running && !m_closing) {
            if (!download) {
                if (m_params.videoCallback)
                    m_params.videoCallback(&v);
            } else {
                DOWNLOADDATA d = downloadRecord(1, data, mediaLength, 3);
                d.keyFrame = downloadKey;
                d.width = -1;
                d.height = -1;
                deliverDownload(&d);
            }
        }
    } else if (!raw && tag == tag4("MP4U") && channel < kCodecChannels) {
        READASTREAM a;
        // Audio is taken as G.711 mu-law, 8 kHz, mono, 16 bits.
        a.bitsPerSample = 16;
        a.sampleRate = 8000;
        a.channels = 1;
        a.data = data;
        a.length = mediaLength;
        a.channel = channel;
        a.codec = READASTREAM::AUDIOCODEC_G711U;
        if (m_running && !m_closing) {
            if (!download) {
                if (m_params.audioCallback)
                    m_params.audioCallback(&a);
            } else {
                DOWNLOADDATA d = downloadRecord(2, data, mediaLength, 0);
                deliverDownload(&d);
            }
        }
    }

    if (raw) {
        // The raw payload follows its header, as kind 2 for audio and 1 otherwise, with the full
        // payload length.
        DOWNLOADDATA d = downloadRecord(audioFlag ? 2 : 1, data, payload, 3);
        d.keyFrame = downloadKey;
        deliverDownload(&d);
    }
    // Header plus payload is consumed, not the record length read at byte 4.
    dropFront(static_cast<std::size_t>(kFrameHeaderSize + payloadLength));
    return true;
}

// --- status reader -----------------------------------------------------------------------------

void MediaSource_Pinetron::statusHead()
{
    const std::size_t end = FindHttpHeadEnd(m_response);
    m_chunked = false;
    m_statusTail.clear();
    forEachLine(std::string_view(m_response).substr(0, end), [this](std::string_view line) {
        // Case-insensitive, anywhere in a line.
        if (containsNoCase(line, "transfer-encoding:") && containsNoCase(line, "chunked"))
            m_chunked = true;
    });
    m_response.erase(0, end);
    if (m_chunked) {
        m_inChunkBody = false;
        readSizeLine();
    } else {
        // An answer that is not chunked carries no reports: wait for the next head.
        m_chunkSize = 0;
        // Without chunks there are no reports: the reader waits for the next head with no
        // deadline, since status may stay quiet.
        readUntil(Wait::Head, 0, &MediaSource_Pinetron::statusHead, false);
    }
}

void MediaSource_Pinetron::readSizeLine()
{
    readUntil(Wait::Line, 0, &MediaSource_Pinetron::onSizeLine, false);
}

void MediaSource_Pinetron::onSizeLine()
{
    for (;;) {
        const std::size_t lf = m_response.find('\n');
        if (lf == std::string::npos) {
            readSizeLine();
            return;
        }
        std::string line = m_response.substr(0, lf);
        // The line is taken out of the buffer whether or not it is used.
        m_response.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The empty line is the line end after a chunk's data.
        if (line.empty())
            continue; // the line end after a chunk's data
        std::size_t size = 0;
        if (!ParseChunkSizeLine(line, &size)) {
            abortConnection();
            failOnce(kParseFailed, false);
            return;
        }
        // A chunk must fit the wait limit of readUntil.
        if (size > kMaxStatusChunk) {
            abortConnection();
            failOnce(kExceedBuffer, false);
            return;
        }
        m_chunkSize = size;
        m_inChunkBody = true;
        // A size of 0 is satisfied at once: statusChunk then gets an empty view, which flushes any
        // unfinished last line.
        readChunkBody();
        return;
    }
}

void MediaSource_Pinetron::readChunkBody()
{
    readUntil(Wait::Bytes, m_chunkSize, &MediaSource_Pinetron::statusBody, false);
}

void MediaSource_Pinetron::statusBody()
{
    // readUntil made sure the whole chunk is held; the min only keeps the substr in range.
    const std::size_t size = std::min(m_chunkSize, m_response.size());
    m_inChunkBody = false;
    // The chunk is read where it lies; it leaves the buffer once its lines are done.
    const bool more = statusChunk(std::string_view(m_response).substr(0, size));
    m_response.erase(0, size);
    if (more)
        readSizeLine();
}

bool MediaSource_Pinetron::statusChunk(std::string_view data)
{
    SYSTEIMTIMEINFO timeInfo;
    SYSTEMINFO systemInfo;
    // Every report of one chunk is collected into these two records and handed over once.
    timeInfo.mac = systemInfo.mac = m_params.mac;
    timeInfo.host = systemInfo.host = m_params.host;
    timeInfo.siteId = systemInfo.siteId = m_params.SiteId32();
    bool timeSeen = false, healthSeen = false;

    // Chunk boundaries are the sender's choice and say nothing about lines: the unfinished last
    // line waits for the next chunk, and the last (empty) chunk ends it.
    // Buffers of the source, kept between chunks so that reading one allocates nothing.
    std::string& text = m_statusText;
    // Kept as members, so reading a chunk allocates nothing once they have grown.
    text.assign(m_statusTail);
    text.append(data);
    const std::size_t lastLf = text.rfind('\n');
    // An empty chunk ends the answer and makes the rest complete. Otherwise everything up to the
    // last LF is complete: tail "recor" and chunk "don: no\nvid" handle "recordon: no" and keep
    // "vid".
    const std::size_t complete = data.empty()                  ? text.size()
                                 : lastLf == std::string::npos ? 0
                                                               : lastLf + 1;
    // An unfinished line longer than kMaxStatusLine ends the reading.
    if (text.size() - complete > kMaxStatusLine) {
        m_statusTail.clear();
        abortConnection();
        failOnce(kExceedBuffer, false);
        return false;
    }
    m_statusTail.assign(text, complete, std::string::npos);
    text.resize(complete);

    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos)
            lf = text.size();
        m_statusLine.assign(text, start, lf - start);
        start = lf + 1;
        if (!parseStatusLine(&timeInfo, &systemInfo, &timeSeen, &healthSeen)) {
            abortConnection();
            failOnce(kParseFailed, false);
            return false;
        }
        // A callback may have stopped the source; no further line is read.
        if (m_closing)
            return false;
    }
    // Time and health are reported once per chunk, after all its lines, and only when seen.
    if (m_params.systemTimeCallback && timeSeen && !m_closing)
        m_params.systemTimeCallback(&timeInfo);
    if (m_params.systemInfoCallback && healthSeen && !m_closing)
        m_params.systemInfoCallback(&systemInfo);
    return true;
}

bool MediaSource_Pinetron::parseStatusLine(SYSTEIMTIMEINFO* timeInfo, SYSTEMINFO* systemInfo,
                                           bool* timeSeen, bool* healthSeen)
{
    std::string& line = m_statusLine;
    // Keys and values are matched in lower case; "No" reads as "no".
    lowerInPlace(&line);
    // Values are taken without the line's CR: "recordon: no" CR LF means off.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Keys match anywhere in the line; the first branch that matches wins, so the order of tests
    // matters.
    auto has = [&line](const char* key) { return line.find(key) != std::string::npos; };
    auto value = [&line](std::string_view* out) { return secondPiece(line, out); };
    auto recInfo = [this]() {
        RECINFO r;
        r.mac = m_params.mac;
        r.host = m_params.host;
        r.siteId = m_params.SiteId32();
        return r;
    };

    std::string_view v;
    if (has("currenttime")) {
        // A currenttime without ": " is passed over, while an unreadable value ends the reading.
        if (!value(&v))
            return true;
        int y, mo, d, h, mi, s, used = 0;
        const std::string text(trimBlanks(v));
        // %n must reach the end of the trimmed value, so trailing text fails; the fields must form
        // yyyy-mm-dd hh:mm:ss with a year of at least 1400.
        if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s,
                        &used) != 6 ||
            used != static_cast<int>(text.size()) || mo < 1 || mo > 12 || d < 1 || d > 31 ||
            h > 23 || mi > 59 || s > 59 || y < 1400 || h < 0 || mi < 0 || s < 0)
            return false;
        m_deviceDate = y * 10000 + mo * 100 + d;
        m_deviceTime = h * 10000 + mi * 100 + s;
        // Events may be dated from now on; maskEvents refuses changes until this is set.
        m_deviceTimeValid = true;
        char formatted[64];
        // Handed on as mm/dd/yyyy hh:mm:ss.
        std::snprintf(formatted, sizeof formatted, "%02d/%02d/%04d %02d:%02d:%02d", mo, d, y, h, mi,
                      s);
        timeInfo->currentTime = trimBlanks(formatted);
        *timeSeen = true;
    } else if (has("operationtime")) {
        *timeSeen = true;
        if (value(&v))
            timeInfo->operationTime = trimBlanks(v);
    } else if (has("videoconnectedchannel")) {
        if (value(&v)) {
            // The video mask is hex and is not trimmed; motion and alarm masks below are trimmed
            // and decimal.
            if (!maskEvents(leadingNumber(v, 16), &m_videoMask, 128, 256, true))
                return false;
        }
    } else if (has("recordon")) {
        if (value(&v) && m_params.recordStateCallback && !m_closing) {
            RECINFO r = recInfo();
            // Only a value of exactly "no" means off; "no " with a blank counts as recording.
            r.recording = v != "no" ? 1 : 0;
            r.audioChannel = -1;
            m_params.recordStateCallback(&r);
        }
    } else if (has("audioconnectedchannel")) {
        if (value(&v) && m_params.audioChannelCallback && !m_closing) {
            RECINFO r = recInfo();
            r.recording = 1;
            // The audio channel is read as hex.
            r.audioChannel = static_cast<int>(leadingNumber(v, 16));
            m_params.audioChannelCallback(&r);
        }
    } else if (has("motiondetection") || has("motionchannel")) {
        if (value(&v)) {
            if (!maskEvents(leadingNumber(trimBlanks(v), 10), &m_motionMask, 1, 2, false))
                return false;
        }
    } else if (has("alarmchannel") || has("alarminput")) {
        if (value(&v)) {
            if (!maskEvents(leadingNumber(trimBlanks(v), 10), &m_alarmMask, 4, 8, false))
                return false;
        }
    } else if (has("cpufanok")) {
        if (value(&v)) {
            systemInfo->cpuFan = v;
            *healthSeen = true;
        }
    } else if (has("systemfanok")) {
        if (value(&v)) {
            systemInfo->systemFan = v;
            *healthSeen = true;
        }
    } else if (has("powerfanok")) {
        if (value(&v)) {
            systemInfo->powerFan = v;
            *healthSeen = true;
        }
    } else if (has("harddiskok")) {
        if (value(&v)) {
            systemInfo->hardDisk = v;
            *healthSeen = true;
        }
    }
    return true;
}

bool MediaSource_Pinetron::maskEvents(std::uint32_t value, std::uint32_t* kept, int lostType,
                                      int setType, bool video)
{
    // Channel count clamped to 0..32: 4 gives mask 0xF, 32 the full word.
    const int count = std::clamp(m_params.channelCount, 0, 32);
    const std::uint32_t channels = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1u;
    // A video report while the kept mask is 0 is a first report: all channels count as connected
    // before it. This also holds after a report of 0.
    const bool firstReport = video && *kept == 0;
    const std::uint32_t old = firstReport ? channels : *kept;
    // An event carries the device's time: without a "currenttime" yet the reports cannot be
    // dated, which ends the status reading like any other unreadable report.
    const std::uint32_t changed = (old & ~value) | (firstReport ? 0u : (~old & value));
    // Changes only above the channel count need no device time.
    if ((changed & channels) != 0 && !m_deviceTimeValid)
        return false;
    auto send = [this](int channel, int type) {
        if (!m_params.eventCallback || m_closing)
            return;
        EVENTDATA e;
        e.siteId = m_params.SiteId32();
        e.host = m_params.host;
        e.siteName = m_params.name;
        e.mac = m_params.mac;
        e.eventChannel = channel;
        e.eventType = type;
        e.date = m_deviceDate;
        e.time = m_deviceTime;
        m_params.eventCallback(&e);
    };
    for (int c = 0; c < count; ++c) {
        // Lost events come before set events, in channel order.
        if ((old >> c & 1u) && !(value >> c & 1u))
            send(c, lostType);
    }
    // A first video report sends only lost events, never set ones.
    if (!(video && firstReport)) {
        for (int c = 0; c < count; ++c) {
            if (!(old >> c & 1u) && (value >> c & 1u))
                send(c, setType);
        }
    }
    *kept = value;
    return true;
}
