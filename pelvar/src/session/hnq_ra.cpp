/*
 * Runs one recorder session over a TCP socket or, for the 5AA5 protocol, over a relay client. It
 * connects, frames commands in one of three header forms, reads each answer into one growing
 * receive buffer, and moves files with pipelined chunk requests. sock_lock orders changes to the
 * socket and relay pointer against hnq_ra_shutdown, which another thread calls to wake a blocked
 * worker. The cancelled flag that shutdown sets is honoured by a later connect or relay creation.
 * Each answer overwrites rx, so its payload must be used before the next receive.
 */
#include "hnq_ra.h"

#include "common/dl_common.h"
#include "common/dl_reason.h"
#include "hnq_ra_parse.h"
#include "relay/p2p_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

bool valid(const hnq_ra_t* s)
{
    // The guard is set only at the end of hnq_ra_new and cleared in hnq_ra_delete. A handle that
    // is not fully built, or already deleted, fails here.
    if (s && s->guard == kHnqRaGuard)
        return true;
    DL_ASSERT_FAILED();
    return false;
}

void putBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void putLe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t getWord(hnq_framing_t f, const uint8_t* p)
{
    // 5AA5 words are big-endian; 55AA and DVRS words are little-endian.
    if (f == HNQ_FRAMING_5AA5)
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void putWord(hnq_framing_t f, uint8_t* p, uint32_t v)
{
    if (f == HNQ_FRAMING_5AA5)
        putBe32(p, v);
    else
        putLe32(p, v);
}

// Reads exactly n bytes; 0, or the socket error (-1 when the peer closed).
int readExact(int fd, uint8_t* buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        // A short read is kept and the loop asks for the rest. A return of 0 means the peer
        // closed, and EINTR restarts the call.
        const ssize_t r = ::recv(fd, buf + got, n - got, 0);
        if (r > 0) {
            got += static_cast<size_t>(r);
            continue;
        }
        if (r == 0)
            return -1;
        if (errno == EINTR)
            continue;
        return errno ? errno : -1;
    }
    return 0;
}

// Sends every byte of the vectors; 0 or the socket error.
int sendAll(int fd, iovec* iov, int count, size_t* sent)
{
    *sent = 0;
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(count);
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
        const ssize_t r = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno ? errno : -1;
        }
        *sent += static_cast<size_t>(r);
        size_t left = static_cast<size_t>(r);
        // Vectors fully covered by r are skipped and the next one is trimmed. With vectors of 8
        // and 100 bytes and r = 50, the first is dropped and the second resumes 42 bytes in with
        // 58 left.
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
        // A send of zero bytes would make no progress, so it ends the loop as an error.
        if (r == 0)
            return -1;
    }
    return 0;
}

// Makes the buffer hold need bytes; when it must grow, the new size is grownSize and the first
// keep bytes are carried over.
bool ensureRx(hnq_ra_t* s, size_t need, size_t grownSize, size_t keep)
{
    // Nothing changes when the buffer is already big enough. Otherwise it grows to grownSize, not
    // need, which leaves headroom for later answers.
    if (s->rx && need <= static_cast<size_t>(s->rx_size))
        return true;
    auto* grown = static_cast<uint8_t*>(std::malloc(grownSize));
    if (!grown)
        return false;
    // Only the first keep bytes survive a growth. Callers pass the header length, so a header
    // already read is kept.
    if (s->rx && keep)
        std::memcpy(grown, s->rx, keep);
    std::free(s->rx);
    s->rx = grown;
    s->rx_size = static_cast<int32_t>(grownSize);
    return true;
}

// One packet over the relay: header and payload in one buffer, chunked by the client.
int sendRelay(hnq_ra_t* s, uint16_t cmd, const void* payload, uint32_t len)
{
    // The relay path always uses 5AA5 framing: command high byte first and a big-endian payload
    // length.
    std::vector<uint8_t> packet(size_t(len) + kHeadSize);
    packet[0] = 0x5A;
    packet[1] = 0xA5;
    packet[2] = uint8_t(cmd >> 8);
    packet[3] = uint8_t(cmd);
    putBe32(packet.data() + 4, len);
    if (len)
        std::memcpy(packet.data() + kHeadSize, payload, len);
    if (s->p2p->Send(packet.data(), packet.size()) < 0) {
        ++s->err_count;
        // Without a device path nothing was sent and nothing is blamed.
        if (s->p2p->reason())
            hnq_ra_fail(s, s->p2p->reason());
        return -1;
    }
    ++s->send_count;
    s->bytes_sent += static_cast<double>(packet.size());
    return static_cast<int>(packet.size());
}

const uint8_t* recvRelay(hnq_ra_t* s)
{
    const uint32_t maxPayload = dl_tunables().max_payload.load();
    // The relay hands over a parsed packet. This callback rebuilds a 5AA5 header in rx, so callers
    // read relay answers and socket answers the same way. Returning false refuses a packet above
    // the payload cap or one whose buffer cannot be allocated.
    auto take = [s, maxPayload](const CRelayPacket& p) {
        if (p.len > maxPayload ||
            !ensureRx(s, size_t(p.len) + kHeadSize, size_t(p.len) + dl_limits::kRxHeadroom, 0))
            return false;
        s->rx[0] = 0x5A;
        s->rx[1] = 0xA5;
        s->rx[2] = uint8_t(p.cmd >> 8);
        s->rx[3] = uint8_t(p.cmd);
        putBe32(s->rx + 4, p.len);
        if (p.len)
            std::memcpy(s->rx + kHeadSize, p.payload, p.len);
        s->rx_cmd = p.cmd;
        s->rx_len = p.len;
        s->rx_head = kHeadSize;
        return true;
    };
    const int r = s->p2p->Recv(take);
    if (r > 0) {
        ++s->recv_count;
        s->bytes_recv += double(s->rx_len) + kHeadSize;
        return s->rx;
    }
    // A Recv result of 0 is treated as a timeout.
    if (r == 0) {
        s->sys_errno = ETIMEDOUT;
        hnq_ra_fail(s, dl_reason::Recv, nullptr, ETIMEDOUT);
    } else {
        hnq_ra_fail(s, s->p2p->reason());
    }
    return nullptr;
}

char g_scrambleKey[dl_limits::kScrambleKeyLength + 1] = {};
std::once_flag g_keyOnce;

const char* scrambleKey()
{
    // The default key is filled in at most once, and only if no key was stored first.
    std::call_once(g_keyOnce, [] {
        if (!g_scrambleKey[0])
            std::memcpy(g_scrambleKey, dl_limits::kScrambleKeyDefault,
                        dl_limits::kScrambleKeyLength);
    });
    return g_scrambleKey;
}

} // namespace

void hnq_ra_set_scramble_key(const char* key)
{
    // Running the one-time default fill first ensures that it cannot later overwrite the key
    // stored here. A key of any other length is ignored.
    scrambleKey();
    if (key && std::strlen(key) == dl_limits::kScrambleKeyLength)
        std::memcpy(g_scrambleKey, key, dl_limits::kScrambleKeyLength);
}

void hnq_ra_scramble(char* out, const char* in, size_t len)
{
    const char* key = scrambleKey();
    // Each byte is XORed with the key byte at i modulo the key length. out must hold len + 1 bytes
    // for the terminator.
    for (size_t i = 0; i < len; ++i)
        out[i] = static_cast<char>(in[i] ^ key[i % dl_limits::kScrambleKeyLength]);
    out[len] = 0;
}

hnq_ra_t* hnq_ra_new(int type, uint32_t clientId)
{
    auto* s = new (std::nothrow) hnq_ra_t();
    if (!s)
        return nullptr;
    s->sock = -1;
    static const char* const kTypes[] = {"", "watch", "search", "setup", "backup"};
    // A type outside 1 to 4 leaves client_type empty.
    if (type >= 1 && type <= 4)
        dl_copy_text(s->client_type, sizeof s->client_type, kTypes[type]);
    s->sub_model = 1;
    s->timesync = 1;
    s->client_id = clientId;
    s->type = static_cast<uint32_t>(type);
    // Each audio link starts mapped to its own channel.
    for (int i = 0; i < dl_limits::kMaxChannels; ++i)
        s->audio_link[i] = i;
    s->guard = kHnqRaGuard;
    return s;
}

void hnq_ra_delete(hnq_ra_t* s)
{
    if (!valid(s))
        return;
    hnq_ra_close(s);
    hnq_ra_drop_relay(s);
    std::free(s->rx);
    s->guard = 0;
    delete s;
}

int hnq_ra_set_login(hnq_ra_t* s, const char* host, int port, const char* user,
                     const char* password, int timeout)
{
    if (!valid(s) || !host || !user || !password)
        return -1;
    dl_copy_text(s->host, sizeof s->host, host);
    dl_copy_text(s->user, sizeof s->user, user);
    dl_copy_text(s->password, sizeof s->password, password);
    s->port = port;
    // A timeout of zero or less becomes 0, which makes connect wait without limit.
    s->timeout = timeout > 0 ? static_cast<uint32_t>(timeout) : 0;
    return 0;
}

int hnq_ra_connect(hnq_ra_t* s)
{
    if (!valid(s))
        return -1;
    // Any earlier socket is closed first, so a reconnect never leaks the previous descriptor.
    hnq_ra_close(s);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        s->sys_errno = errno;
        hnq_ra_fail(s, 2, std::strerror(errno), errno);
        return -1;
    }
    {
        std::lock_guard<std::mutex> l(s->sock_lock);
        // The cancelled flag is checked under the same lock that hnq_ra_shutdown takes. Either the
        // shutdown sees this socket and shuts it down, or this call sees the flag and gives up.
        if (s->cancelled) {
            ::close(fd);
            hnq_ra_fail(s, dl_reason::Kill);
            return -1;
        }
        s->sock = fd;
    }
    const int bufSize = dl_limits::kSocketBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof bufSize);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof bufSize);
    // Requests are pipelined: a small one must not wait for the answer to the one before.
    const int noDelay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Only IPv4 addresses are asked for; the first result is used.
    if (::getaddrinfo(s->host, nullptr, &hints, &found) != 0 || !found) {
        if (found)
            ::freeaddrinfo(found);
        hnq_ra_fail(s, dl_reason::HostLookup, s->host);
        hnq_ra_close(s);
        return -1;
    }
    sockaddr_in addr{};
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    ::freeaddrinfo(found);
    addr.sin_port = htons(static_cast<uint16_t>(s->port));

    // The port is checked only after the host lookup. A port of 0 or above 65535 fails with the
    // same reason as a refused connection.
    bool ok = s->port > 0 && s->port <= 65535;
    if (ok) {
        const int flags = ::fcntl(fd, F_GETFL, 0);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (r != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLIN | POLLOUT, 0};
            // The timeout is given in seconds; with 0, poll waits indefinitely.
            const int waitMs = s->timeout ? static_cast<int>(s->timeout) * 1000 : -1;
            do {
                r = ::poll(&p, 1, waitMs);
            } while (r < 0 && errno == EINTR);
            int err = 0;
            socklen_t len = sizeof err;
            // When poll reports the socket ready, SO_ERROR tells whether the connect succeeded or
            // failed.
            ok = r > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
            if (err)
                s->sys_errno = err;
        } else {
            ok = r == 0;
            if (!ok)
                s->sys_errno = errno;
        }
        ::fcntl(fd, F_SETFL, flags);
    }
    if (!ok) {
        hnq_ra_fail(s, dl_reason::IpOrPort);
        hnq_ra_close(s);
        return -1;
    }
    return 0;
}

void hnq_ra_close(hnq_ra_t* s)
{
    if (!valid(s))
        return;
    {
        std::lock_guard<std::mutex> l(s->sock_lock);
        // The descriptor is swapped out under the lock, so a concurrent shutdown never acts on a
        // closed or reused number.
        const int fd = s->sock.exchange(-1);
        if (fd >= 0)
            ::close(fd);
    }
    // Closing also clears the busy and logged-in state, so a later connect starts a fresh login.
    s->busy = 0;
    s->logged_in = 0;
}

void hnq_ra_disconnect(hnq_ra_t* s)
{
    if (valid(s) && s->p2p)
        s->p2p->StopPeer(0);
    hnq_ra_close(s);
}

void hnq_ra_make_relay(hnq_ra_t* s)
{
    // The new client is created outside the lock, swapped in under it, and the old one is deleted
    // after the lock is released.
    auto* client = new CP2PClient();
    CP2PClient* old = nullptr;
    {
        std::lock_guard<std::mutex> l(s->sock_lock);
        old = s->p2p;
        s->p2p = client;
        // A cancel issued before this call carries over to the new client.
        if (s->cancelled)
            client->Cancel();
    }
    delete old;
}

void hnq_ra_drop_relay(hnq_ra_t* s)
{
    CP2PClient* old = nullptr;
    {
        std::lock_guard<std::mutex> l(s->sock_lock);
        old = s->p2p;
        s->p2p = nullptr;
    }
    delete old;
}

int hnq_ra_wait_readable(hnq_ra_t* s, int ms)
{
    // Relay framing waits on the relay client, and everything else polls the socket. A negative ms
    // counts as 0.
    if (s->p2p && s->proto_5aa5)
        return s->p2p->WaitReadable(std::max(0, ms));
    pollfd p{s->sock.load(), POLLIN, 0};
    if (p.fd < 0)
        return -1;
    const int r = ::poll(&p, 1, std::max(0, ms));
    // An interrupted poll reports 0, the same as a timeout, so the caller simply waits again.
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    return r > 0 ? 1 : 0;
}

void hnq_ra_shutdown(hnq_ra_t* s)
{
    if (!valid(s))
        return;
    std::lock_guard<std::mutex> l(s->sock_lock);
    s->cancelled = 1;
    // Shutting the socket down, rather than closing it, wakes a thread blocked in recv or send on
    // it while the descriptor stays owned by the session.
    if (s->sock >= 0)
        ::shutdown(s->sock, SHUT_RDWR);
    // A worker waiting on the relay wakes as well.
    if (s->p2p)
        s->p2p->Cancel();
}

void hnq_ra_uncancel(hnq_ra_t* s)
{
    if (!valid(s))
        return;
    std::lock_guard<std::mutex> l(s->sock_lock);
    s->cancelled = 0;
    if (s->p2p)
        s->p2p->Uncancel();
}

hnq_framing_t hnq_ra_framing(const hnq_ra_t* s)
{
    // DVRS takes precedence over the 5AA5 flag.
    if (s->dvrs)
        return HNQ_FRAMING_DVRS;
    return s->proto_5aa5 ? HNQ_FRAMING_5AA5 : HNQ_FRAMING_55AA;
}

int hnq_ra_send_as(hnq_ra_t* s, hnq_framing_t framing, uint16_t cmd, const void* payload,
                   uint32_t len)
{
    if (!valid(s) || (len && !payload))
        return -1;
    if (framing == HNQ_FRAMING_5AA5 && s->p2p)
        return sendRelay(s, cmd, payload, len);
    const int fd = s->sock;
    if (fd < 0) {
        hnq_ra_fail(s, dl_reason::Send);
        return -1;
    }
    uint8_t head[kDvrsHeadSize] = {};
    size_t headLen = kHeadSize;
    if (framing == HNQ_FRAMING_DVRS) {
        // DVRS header: a fixed tag, then little-endian words at 16 (total length including this
        // header), 20 (the value 2) and 24 (the command).
        std::memcpy(head, "DVRS PACKET1.0", 14);
        putLe32(head + 16, len + kDvrsHeadSize);
        putLe32(head + 20, 2);
        putLe32(head + 24, cmd);
        headLen = kDvrsHeadSize;
    } else if (framing == HNQ_FRAMING_5AA5) {
        head[0] = 0x5A;
        head[1] = 0xA5;
        head[2] = uint8_t(cmd >> 8);
        head[3] = uint8_t(cmd);
        putBe32(head + 4, len);
    } else {
        // A socket that already failed is not written to.
        int err = 0;
        socklen_t elen = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err) {
            s->sys_errno = err;
            hnq_ra_fail(s, dl_reason::Send, nullptr, err);
            return -1;
        }
        // 55AA puts the command low byte first and the length little-endian, the reverse of 5AA5.
        head[0] = 0xAA;
        head[1] = 0x55;
        head[2] = uint8_t(cmd);
        head[3] = uint8_t(cmd >> 8);
        putLe32(head + 4, len);
    }
    iovec iov[2] = {{head, headLen}, {const_cast<void*>(payload), len}};
    size_t sent = 0;
    // With no payload only the header vector is sent, so a null payload is never touched.
    const int err = sendAll(fd, iov, len ? 2 : 1, &sent);
    if (err) {
        s->sys_errno = err > 0 ? err : 0;
        // Failing after some bytes went out is reported apart from failing before any did, since
        // the stream is then out of step.
        hnq_ra_fail(s, sent ? dl_reason::SendRetry : dl_reason::Send, nullptr, s->sys_errno);
        return -1;
    }
    ++s->send_count;
    s->bytes_sent += static_cast<double>(sent);
    return static_cast<int>(sent);
}

int hnq_ra_send(hnq_ra_t* s, uint16_t cmd, const void* payload, uint32_t len)
{
    if (!valid(s))
        return -1;
    return hnq_ra_send_as(s, hnq_ra_framing(s), cmd, payload, len);
}

int hnq_ra_send_raw(hnq_ra_t* s, const void* packet, uint32_t len)
{
    if (valid(s) && s->p2p && s->proto_5aa5 && packet) {
        const int sent = s->p2p->Send(static_cast<const uint8_t*>(packet), len);
        if (sent < 0) {
            ++s->err_count;
            if (s->p2p->reason())
                hnq_ra_fail(s, s->p2p->reason());
            return -1;
        }
        ++s->send_count;
        s->bytes_sent += len;
        return sent;
    }
    if (!valid(s) || !packet || s->sock < 0) {
        if (s && s->guard == kHnqRaGuard)
            ++s->err_count;
        return -1;
    }
    iovec iov{const_cast<void*>(packet), len};
    size_t sent = 0;
    if (sendAll(s->sock, &iov, 1, &sent) != 0) {
        ++s->err_count;
        return -1;
    }
    ++s->send_count;
    s->bytes_sent += static_cast<double>(sent);
    return static_cast<int>(sent);
}

int hnq_ra_send_words(hnq_ra_t* s, uint16_t cmd, std::initializer_list<int32_t> words, bool be)
{
    uint8_t buf[64];
    // At most 16 words fit the 64-byte buffer. Each word is written in the chosen order, and an
    // empty list sends no payload.
    if (words.size() > sizeof buf / 4)
        return -1;
    size_t n = 0;
    for (int32_t w : words) {
        const uint32_t v = static_cast<uint32_t>(w);
        for (int i = 0; i < 4; ++i)
            buf[n + i] = static_cast<uint8_t>(v >> (be ? 24 - 8 * i : 8 * i));
        n += 4;
    }
    return hnq_ra_send(s, cmd, n ? buf : nullptr, static_cast<uint32_t>(n));
}

const uint8_t* hnq_ra_recv_as(hnq_ra_t* s, hnq_framing_t framing)
{
    if (!valid(s))
        return nullptr;
    if (framing == HNQ_FRAMING_5AA5 && s->p2p)
        return recvRelay(s);
    const int fd = s->sock;
    const uint32_t maxPayload = dl_tunables().max_payload.load();
    // The buffer is first given room for a DVRS header, so the header read below always fits.
    if (!ensureRx(s, kDvrsHeadSize, dl_limits::kFirstRxBuffer, 0)) {
        hnq_ra_fail(s, dl_reason::Malloc);
        return nullptr;
    }
    if (framing == HNQ_FRAMING_DVRS) {
        uint16_t cmd = 0;
        uint32_t total = 0;
        if (fd < 0 || readExact(fd, s->rx, kDvrsHeadSize) != 0 ||
            hnq_parse_dvrs_head(s->rx, &cmd, &total) != 0 || total < kDvrsHeadSize) {
            ++s->err_count;
            return nullptr;
        }
        const uint32_t len = total - kDvrsHeadSize;
        if (len > maxPayload ||
            !ensureRx(s, size_t(total), size_t(total) + dl_limits::kRxHeadroomDvrs,
                      kDvrsHeadSize)) {
            // The length is masked to fit an int in the reported detail.
            hnq_ra_fail(s, dl_reason::Malloc, nullptr, static_cast<int>(len & 0x7FFFFFFF));
            return nullptr;
        }
        if (readExact(fd, s->rx + kDvrsHeadSize, len) != 0) {
            ++s->err_count;
            return nullptr;
        }
        s->rx_cmd = cmd;
        s->rx_len = len;
        s->rx_head = kDvrsHeadSize;
        ++s->recv_count;
        s->bytes_recv += total;
        return s->rx;
    }

    if (fd < 0) {
        hnq_ra_fail(s, dl_reason::Recv);
        return nullptr;
    }
    if (const int err = readExact(fd, s->rx, kHeadSize); err != 0) {
        s->sys_errno = err > 0 ? err : 0;
        hnq_ra_fail(s, dl_reason::Recv, nullptr, s->sys_errno);
        return nullptr;
    }
    uint16_t cmd = 0;
    uint32_t len = 0;
    if (hnq_parse_head(framing, s->rx, &cmd, &len) != 0) {
        hnq_ra_fail(s, dl_reason::RecvSync);
        return nullptr;
    }
    // A length above the cap is refused rather than allocated; the stream is lost after it.
    if (len > maxPayload ||
        !ensureRx(s, size_t(len) + kHeadSize, size_t(len) + dl_limits::kRxHeadroom, kHeadSize)) {
        hnq_ra_fail(s, dl_reason::Malloc, nullptr, static_cast<int>(len & 0x7FFFFFFF));
        return nullptr;
    }
    if (readExact(fd, s->rx + kHeadSize, len) != 0) {
        hnq_ra_fail(s, dl_reason::SockRead, nullptr, static_cast<int>(len));
        return nullptr;
    }
    s->rx_cmd = cmd;
    s->rx_len = len;
    // After a receive, rx holds the header then the payload. rx_head marks where the payload
    // starts, and rx_len gives its length.
    s->rx_head = kHeadSize;
    ++s->recv_count;
    s->bytes_recv += double(len) + kHeadSize;
    return s->rx;
}

const uint8_t* hnq_ra_recv(hnq_ra_t* s)
{
    if (!valid(s))
        return nullptr;
    return hnq_ra_recv_as(s, hnq_ra_framing(s));
}

int hnq_ra_reserve_rx(hnq_ra_t* s, int size)
{
    if (!valid(s) || size < 0)
        return -1;
    // Unlike the receive path, this growth does not keep the old contents.
    if (s->rx && s->rx_size >= size)
        return 0;
    auto* grown = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (!grown)
        return -1;
    std::free(s->rx);
    s->rx = grown;
    s->rx_size = size;
    return 0;
}

const uint8_t* hnq_ra_payload(const hnq_ra_t* s)
{
    return s->rx + s->rx_head;
}

namespace {

uint16_t fileCmd(hnq_framing_t f, uint16_t op55aa, uint16_t op5aa5)
{
    return f == HNQ_FRAMING_5AA5 ? op5aa5 : op55aa;
}

// The payload of the last answer as a terminated text.
std::string answerText(const hnq_ra_t* s)
{
    const auto* p = reinterpret_cast<const char*>(hnq_ra_payload(s));
    size_t n = 0;
    // Stops at the first NUL or at the payload end, so an answer with no terminator still yields a
    // bounded text.
    while (n < s->rx_len && p[n])
        ++n;
    return std::string(p, n);
}

int sendOpen(hnq_ra_t* s, hnq_framing_t f, const char* name, const char* mode)
{
    // The request is "fname:<name> mode:<mode>", sent with its terminating NUL counted in the
    // length.
    const std::string text = std::string("fname:") + name + " mode:" + mode;
    return hnq_ra_send(s, fileCmd(f, 0x0100, 0x0200), text.c_str(),
                       static_cast<uint32_t>(text.size() + 1));
}

} // namespace

int hnq_ra_file_info(hnq_ra_t* s, const char* remoteName, uint32_t* size, uint32_t* crc)
{
    if (!valid(s) || !remoteName)
        return -1;
    const hnq_framing_t f = hnq_ra_framing(s);
    // The file-info answer is two words in the session's byte order: the crc, then the size.
    if (hnq_ra_send(s, fileCmd(f, 0x000B, 0x0205), remoteName,
                    static_cast<uint32_t>(std::strlen(remoteName) + 1)) < 0 ||
        !hnq_ra_recv(s))
        return -1;
    if (s->rx_len < 8) {
        hnq_ra_fail(s, dl_reason::SockRead, nullptr, 8);
        return -1;
    }
    const uint8_t* p = hnq_ra_payload(s);
    const uint32_t c = getWord(f, p);
    const uint32_t n = getWord(f, p + 4);
    // A size of 0 is reported as a failed lookup, and nothing is stored.
    if (n == 0) {
        hnq_ra_fail(s, dl_reason::DvrFileInfo, remoteName);
        return -1;
    }
    if (crc)
        *crc = c;
    if (size)
        *size = n;
    return 0;
}

namespace {

// Reads a recorder file into localPath opened with mode; opened tells whether it was.
int64_t getFile(hnq_ra_t* s, const char* remoteName, const char* localPath, const char* mode,
                bool& opened)
{
    opened = false;
    if (!valid(s) || !remoteName || !localPath)
        return -1;
    const hnq_framing_t f = hnq_ra_framing(s);
    // The local file is opened before anything is asked of the recorder. opened lets the caller
    // remove only a file this call created.
    FILE* out = std::fopen(localPath, mode);
    if (!out) {
        hnq_ra_fail(s, dl_reason::FileOpen, localPath);
        return -1;
    }
    opened = true;
    if (sendOpen(s, f, remoteName, "r") < 0 || !hnq_ra_recv(s)) {
        std::fclose(out);
        return -1;
    }
    // The open answer is accepted when its text contains "success" anywhere.
    if (answerText(s).find("success") == std::string::npos) {
        hnq_ra_fail(s, f == HNQ_FRAMING_5AA5 ? dl_reason::DvrFileOpen : dl_reason::FileOpen,
                    remoteName);
        std::fclose(out);
        return -1;
    }
    // Two chunk requests before the first answer keep one always outstanding.
    uint8_t want[4];
    putWord(f, want, dl_limits::kFileChunk);
    const uint16_t chunkCmd = fileCmd(f, 0x0102, 0x0202);
    int64_t total = 0;
    bool failed = hnq_ra_send(s, chunkCmd, want, 4) < 0 || hnq_ra_send(s, chunkCmd, want, 4) < 0;
    while (!failed) {
        if (!hnq_ra_recv(s)) {
            failed = true;
            break;
        }
        if (s->rx_len && std::fwrite(hnq_ra_payload(s), 1, s->rx_len, out) != s->rx_len) {
            hnq_ra_fail(s, dl_reason::FileOpen, localPath);
            failed = true;
            break;
        }
        total += s->rx_len;
        // A chunk shorter than asked ends the transfer. A file that is an exact multiple of the
        // chunk size ends with an empty answer. For 2.5 chunks: answers 1 and 2 are full and
        // requests 3 and 4 are sent; answer 3 is half a chunk, so the loop stops with request 4
        // still outstanding.
        if (s->rx_len != static_cast<uint32_t>(dl_limits::kFileChunk))
            break;
        failed = hnq_ra_send(s, chunkCmd, want, 4) < 0;
    }
    if (failed) {
        std::fclose(out);
        return -1;
    }
    // The outstanding chunk answer, then the close answer.
    if (hnq_ra_send(s, fileCmd(f, 0x0101, 0x0201), nullptr, 0) < 0 || !hnq_ra_recv(s) ||
        !hnq_ra_recv(s)) {
        std::fclose(out);
        return -1;
    }
    // fclose can report a write error that was buffered until now.
    if (std::fclose(out) != 0) {
        hnq_ra_fail(s, dl_reason::FileOpen, localPath);
        return -1;
    }
    return total;
}

} // namespace

int64_t hnq_ra_get_file(hnq_ra_t* s, const char* remoteName, const char* localPath)
{
    bool opened;
    return getFile(s, remoteName, localPath, "wb", opened);
}

int64_t hnq_ra_get_new_file(hnq_ra_t* s, const char* remoteName, const char* localPath)
{
    // "x": O_EXCL, so a file or link already at the name is refused, never written through.
    bool opened;
    const int64_t got = getFile(s, remoteName, localPath, "wbx", opened);
    if (got < 0 && opened)
        ::unlink(localPath); // the part this call wrote
    return got;
}

int hnq_ra_put_file(hnq_ra_t* s, const char* localPath, hnq_progress_fn progress, void* user)
{
    // Uploads always go to this fixed recorder path.
    static const char kRemote[] = "/dvr/fwr.tmp";
    if (!valid(s) || !localPath)
        return -1;
    const hnq_framing_t f = hnq_ra_framing(s);
    FILE* in = std::fopen(localPath, "rb");
    if (!in) {
        hnq_ra_fail(s, dl_reason::FileOpen, localPath);
        return -1;
    }
    // The size is read only for progress; a size of 0 or less disables the progress calls.
    const int64_t size = dl_file_size(localPath);
    if (sendOpen(s, f, kRemote, "w") < 0 || !hnq_ra_recv(s)) {
        std::fclose(in);
        return -1;
    }
    if (answerText(s).find("success") == std::string::npos) {
        hnq_ra_fail(s, f == HNQ_FRAMING_5AA5 ? dl_reason::DvrFileOpen : dl_reason::FileOpen,
                    f == HNQ_FRAMING_5AA5 ? kRemote : localPath);
        std::fclose(in);
        return -1;
    }
    const uint16_t dataCmd = fileCmd(f, 0x0103, 0x0203);
    const uint16_t closeCmd = fileCmd(f, 0x0101, 0x0201);
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[dl_limits::kFileChunk]);
    if (!chunk) {
        hnq_ra_fail(s, dl_reason::Malloc);
        std::fclose(in);
        return -1;
    }
    auto sendNext = [&]() {
        // A short read at the end of the file sends a short chunk. The recorder's matching short
        // count then ends the loop.
        const size_t n = std::fread(chunk.get(), 1, dl_limits::kFileChunk, in);
        return hnq_ra_send(s, dataCmd, chunk.get(), static_cast<uint32_t>(n)) >= 0;
    };
    int64_t total = 0;
    bool failed = !sendNext() || !sendNext();
    bool stopped = false;
    while (!failed) {
        if (!hnq_ra_recv(s)) {
            failed = true;
            break;
        }
        if (s->rx_len < 4) {
            hnq_ra_fail(s, dl_reason::SockRead, nullptr, 4);
            failed = true;
            break;
        }
        // Each answer carries the number of bytes the recorder stored from one chunk.
        const uint32_t stored = getWord(f, hnq_ra_payload(s));
        total += stored;
        // The percentage comes from stored bytes. For size 1000 and total 250, progress gets 25. A
        // negative return from the callback stops the upload.
        if (size > 0 && progress && progress(user, static_cast<int>(total * 100 / size)) < 0) {
            stopped = true;
            break;
        }
        if (stored != static_cast<uint32_t>(dl_limits::kFileChunk))
            break;
        failed = !sendNext();
    }
    std::fclose(in);
    if (failed)
        return -1;
    if (stopped) {
        hnq_ra_fail(s, dl_reason::Progress);
        // The close exchange may fail and record its own reason. The Progress reason is put back
        // so the caller sees why the upload stopped.
        const int keepReason = s->reason;
        if (hnq_ra_send(s, closeCmd, nullptr, 0) >= 0 && hnq_ra_recv(s))
            hnq_ra_recv(s);
        s->reason = keepReason;
        return -1;
    }
    // After the final short chunk, the last outstanding data answer and then the close answer are
    // read. Only the close answer's text decides success, and it must be exactly "success".
    if (hnq_ra_send(s, closeCmd, nullptr, 0) < 0 || !hnq_ra_recv(s) || !hnq_ra_recv(s))
        return -1;
    const std::string answer = answerText(s);
    if (answer == "success")
        return 0;
    hnq_ra_fail(s, dl_reason::Text, answer.c_str());
    return -1;
}

uint32_t hnq_ra_cam_mask(const hnq_ra_t* s)
{
    uint32_t mask = 0;
    // Bit n is set for each enabled channel n below num_cam. For example, channels 0 and 2 enabled
    // give 5.
    for (int n = 0; n < s->num_cam && n < dl_limits::kMaxChannels; ++n) {
        if (s->ch[n].enabled)
            mask |= 1u << n;
    }
    return mask;
}

uint32_t hnq_ra_get_word(hnq_framing_t framing, const uint8_t* p)
{
    return getWord(framing, p);
}

void hnq_ra_put_word(hnq_framing_t framing, uint8_t* p, uint32_t v)
{
    putWord(framing, p, v);
}
