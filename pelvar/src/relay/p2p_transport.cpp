/*
 * Wraps an ENet host as a relay endpoint. start opens the host, connect dials a peer and remembers
 * its password, and wait and service turn ENet events into a queue that next drains. Every peer is
 * kept in m_peers by address. An outgoing peer sends a hello of 0, 'H' and its password on
 * connect, and counts as accepted only after a 0, 'A' reply; an incoming peer is accepted on its
 * first hello. One mutex guards the host, the peers and the queue, and an eventfd lets another
 * thread cut a wait short.
 */
#include "p2p_transport.h"

#include <enet/enet.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Passed to enet_peer_timeout as both the minimum and the maximum, so a peer that stops answering
// is dropped after about 6 seconds.
constexpr int kPeerTimeoutMs = 6000; // stands for 12 connect attempts 500 ms apart
constexpr uint32_t kRefused = 1;     // disconnect data of a refused password

std::once_flag g_enetOnce;
bool g_enetOk = false;

bool enetReady()
{
    // call_once runs enet_initialize a single time for all hosts and threads; a failure is kept,
    // so every later start and connect by name fails too.
    std::call_once(g_enetOnce, [] { g_enetOk = enet_initialize() == 0; });
    return g_enetOk;
}

} // namespace

// ENetPeer::data points back at this record so service can map an ENet event to its address,
// direction, handshake state and password.
struct CRelayHost::Peer
{
    ENetPeer* peer = nullptr;
    uint32_t ip = 0;
    uint16_t port = 0;
    bool outgoing = false;
    bool accepted = false;
    std::string password;
};

std::string dl_relay_address(uint32_t ip, uint16_t port)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port);
}

bool dl_relay_parse_address(const char* text, uint32_t* ip, uint16_t* port)
{
    if (!text)
        return false;
    const char* colon = std::strrchr(text, ':');
    // A host part of 16 or more characters could not fit host with its terminator, so it is
    // refused before the copy.
    if (!colon || colon - text >= INET_ADDRSTRLEN)
        return false;
    char host[INET_ADDRSTRLEN] = {};
    std::memcpy(host, text, static_cast<size_t>(colon - text));
    in_addr a{};
    char* end = nullptr;
    const long p = std::strtol(colon + 1, &end, 10);
    if (inet_pton(AF_INET, host, &a) != 1 || !end || *end || p <= 0 || p > 65535)
        return false;
    *ip = a.s_addr;
    *port = static_cast<uint16_t>(p);
    return true;
}

// The eventfd is non-blocking. If it cannot be made, m_wakeFd is negative and start refuses to
// run.
CRelayHost::CRelayHost() : m_wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CRelayHost::~CRelayHost()
{
    std::lock_guard<std::mutex> l(m_lock);
    // Peers are reset, not disconnected, so no notice reaches the far side before the host is
    // destroyed.
    if (m_host) {
        for (auto& p : m_peers)
            if (p->peer)
                enet_peer_reset(p->peer);
        enet_host_destroy(m_host);
    }
    if (m_wakeFd >= 0)
        close(m_wakeFd);
}

bool CRelayHost::start(uint16_t port, int maxPeers)
{
    if (!enetReady() || m_wakeFd < 0)
        return false;
    ENetAddress a{};
    a.host = ENET_HOST_ANY;
    a.port = port;
    std::lock_guard<std::mutex> l(m_lock);
    m_host = enet_host_create(&a, static_cast<size_t>(maxPeers), 1, 0, 0);
    return m_host != nullptr;
}

bool CRelayHost::connect(const std::string& host, uint16_t port, const std::string& password)
{
    ENetAddress a{};
    if (!enetReady() || enet_address_set_host(&a, host.c_str()) != 0)
        return false;
    return connect(a.host, port, password);
}

bool CRelayHost::connect(uint32_t ip, uint16_t port, const std::string& password)
{
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_host)
        return false;
    // A second connect to the same address reuses the pending or live peer and keeps the password
    // given first.
    if (Peer* p = find(ip, port); p && p->peer)
        return true; // already connected or on its way
    ENetAddress a{};
    a.host = ip;
    a.port = port;
    ENetPeer* peer = enet_host_connect(m_host, &a, 1, 0);
    if (!peer)
        return false;
    enet_peer_timeout(peer, 0, kPeerTimeoutMs, kPeerTimeoutMs);
    auto p = std::make_unique<Peer>();
    p->peer = peer;
    p->ip = ip;
    p->port = port;
    p->outgoing = true;
    p->password = password;
    peer->data = p.get();
    m_peers.push_back(std::move(p));
    // Flushing sends the connect request now instead of at the next service.
    enet_host_flush(m_host);
    return true;
}

CRelayHost::Peer* CRelayHost::find(uint32_t ip, uint16_t port)
{
    for (auto& p : m_peers)
        if (p->ip == ip && p->port == port)
            return p.get();
    return nullptr;
}

bool CRelayHost::send(uint32_t ip, uint16_t port, const uint8_t* data, size_t len)
{
    std::lock_guard<std::mutex> l(m_lock);
    Peer* p = find(ip, port);
    // Only peers that finished the hello handshake can be sent to. A packet ENet did not take is
    // destroyed here.
    if (!m_host || !p || !p->peer || !p->accepted)
        return false;
    ENetPacket* packet = enet_packet_create(data, len, ENET_PACKET_FLAG_RELIABLE);
    if (!packet || enet_peer_send(p->peer, 0, packet) != 0) {
        if (packet)
            enet_packet_destroy(packet);
        return false;
    }
    enet_host_flush(m_host);
    return true;
}

void CRelayHost::disconnect(uint32_t ip, uint16_t port)
{
    std::lock_guard<std::mutex> l(m_lock);
    Peer* p = find(ip, port);
    if (m_host && p && p->peer) {
        // kRelayNotice rides as disconnect data so the far side reports a notice rather than a
        // loss. The record stays in m_peers until service sees the disconnect.
        enet_peer_disconnect(p->peer, kRelayNotice);
        enet_host_flush(m_host);
    }
}

void CRelayHost::wake()
{
    const uint64_t one = 1;
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0) {
        // A full counter still wakes the waiter.
    }
}

void CRelayHost::wait(int ms)
{
    int fd = -1;
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_host)
            fd = m_host->socket;
    }
    // With no host fd stays -1, which poll skips, so only the wake fd or the timeout ends the
    // wait.
    pollfd p[2] = {{fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    ::poll(p, 2, ms);
    if (p[1].revents & POLLIN) {
        uint64_t n = 0;
        // Reading clears the eventfd counter so the next wait blocks again.
        if (::read(m_wakeFd, &n, sizeof n) < 0) {
        }
    }
    service(0);
}

void CRelayHost::service(int ms)
{
    std::lock_guard<std::mutex> l(m_lock);
    if (!m_host)
        return;
    ENetEvent e{};
    while (enet_host_service(m_host, &e, static_cast<enet_uint32>(ms)) > 0) {
        // Only the first call blocks for ms; the rest drain already queued events without waiting.
        ms = 0;
        auto* p = static_cast<Peer*>(e.peer ? e.peer->data : nullptr);
        CRelayEvent ev;
        ev.ip = e.peer ? e.peer->address.host : 0;
        ev.port = e.peer ? e.peer->address.port : 0;
        switch (e.type) {
        case ENET_EVENT_TYPE_CONNECT:
            if (!p) { // incoming
                auto in = std::make_unique<Peer>();
                in->peer = e.peer;
                in->ip = ev.ip;
                in->port = ev.port;
                e.peer->data = in.get();
                m_peers.push_back(std::move(in));
            } else {
                std::vector<uint8_t> hello = {0, 'H'};
                hello.insert(hello.end(), p->password.begin(), p->password.end());
                ENetPacket* packet =
                    enet_packet_create(hello.data(), hello.size(), ENET_PACKET_FLAG_RELIABLE);
                if (packet && enet_peer_send(e.peer, 0, packet) != 0)
                    enet_packet_destroy(packet);
            }
            break;
        case ENET_EVENT_TYPE_RECEIVE: {
            const uint8_t* d = e.packet->data;
            const size_t n = e.packet->dataLength;
            // Any packet of two or more bytes that starts with 0 is read as a control frame and is
            // never queued as a message, even when it matches no handshake step.
            if (p && n >= 2 && d[0] == 0) {
                if (d[1] == 'A' && p->outgoing && !p->accepted) {
                    p->accepted = true;
                    ev.type = kRelayAccepted;
                    m_events.push_back(std::move(ev));
                } else if (d[1] == 'H' && !p->outgoing && !p->accepted) {
                    // The client side never takes connections that need its password.
                    p->accepted = true;
                    const uint8_t ok[2] = {0, 'A'};
                    ENetPacket* packet = enet_packet_create(ok, 2, ENET_PACKET_FLAG_RELIABLE);
                    if (packet && enet_peer_send(e.peer, 0, packet) != 0)
                        enet_packet_destroy(packet);
                    ev.type = kRelayAccepted;
                    m_events.push_back(std::move(ev));
                }
            } else if (p && p->accepted && n > 0) {
                ev.type = kRelayMessage;
                ev.data.assign(d, d + n);
                m_events.push_back(std::move(ev));
            }
            enet_packet_destroy(e.packet);
            break;
        }
        case ENET_EVENT_TYPE_DISCONNECT:
            if (p) {
                // A drop before acceptance is a failure; after it, the disconnect data tells a
                // deliberate notice from a loss. Unaccepted incoming peers leave no event.
                ev.type = !p->accepted ? kRelayFailed
                                       : (e.data == kRelayNotice ? kRelayNotice : kRelayLost);
                if (p->outgoing || p->accepted)
                    m_events.push_back(std::move(ev));
                for (auto it = m_peers.begin(); it != m_peers.end(); ++it) {
                    if (it->get() == p) {
                        // Erasing frees the Peer that e.peer->data pointed at.
                        m_peers.erase(it);
                        break;
                    }
                }
            }
            break;
        default:
            break;
        }
    }
    // Sends the 'A' replies queued inside the loop.
    enet_host_flush(m_host);
}

// Events come out oldest first.
bool CRelayHost::next(CRelayEvent* ev)
{
    std::lock_guard<std::mutex> l(m_lock);
    if (m_events.empty())
        return false;
    *ev = std::move(m_events.front());
    m_events.pop_front();
    return true;
}

std::string CRelayHost::localAddress()
{
    ifaddrs* list = nullptr;
    std::string out = "127.0.0.1";
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && !(i->ifa_flags & IFF_LOOPBACK)) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                      sizeof text);
            out = text;
            break;
        }
    }
    freeifaddrs(list);
    return out;
}
