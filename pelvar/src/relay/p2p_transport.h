#pragma once

// The relay's transport: UDP peers on ENet with a connection password, reliable ordered messages
// whose first byte is their identifier, and the connection events the relay client reads.
//
// One thread waits in wait() (on the socket and a wake-up descriptor, no lock held) and takes the
// events with next(); other threads send. Every ENet call runs under the host's lock.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct _ENetHost;
struct _ENetPeer;

enum : uint8_t {
    kRelayAccepted = 16, // connection accepted
    kRelayFailed = 17,   // connection attempt failed
    kRelayNotice = 21,   // disconnection notice
    kRelayLost = 22,     // connection lost
    kRelayMessage = 0,   // a message (its identifier is its first byte)
};

struct CRelayEvent
{
    uint8_t type = 0;          // kRelay*
    uint32_t ip = 0;           // network order
    uint16_t port = 0;         // host order
    std::vector<uint8_t> data; // a message's bytes
};

class CRelayHost
{
public:
    CRelayHost();
    ~CRelayHost();
    CRelayHost(const CRelayHost&) = delete;
    CRelayHost& operator=(const CRelayHost&) = delete;

    // Binds a local UDP port for up to maxPeers connections; false when the port is taken.
    bool start(uint16_t port, int maxPeers);
    // Starts a connection; false when the address cannot be resolved or no peer is free.
    bool connect(const std::string& host, uint16_t port, const std::string& password);
    bool connect(uint32_t ip, uint16_t port, const std::string& password);
    // Sends one message to an accepted connection; false when there is none or it is refused.
    bool send(uint32_t ip, uint16_t port, const uint8_t* data, size_t len);
    void disconnect(uint32_t ip, uint16_t port);
    // Waits up to ms for traffic or a wake(); services the host. Then next() gives the events.
    void wait(int ms);
    bool next(CRelayEvent* ev);
    void wake();
    // The first local IPv4 address ("a.b.c.d"), or 127.0.0.1.
    static std::string localAddress();

private:
    struct Peer;
    Peer* find(uint32_t ip, uint16_t port);
    void service(int ms);

    std::mutex m_lock; // every ENet call and the peer list
    _ENetHost* m_host = nullptr;
    int m_wakeFd = -1;
    std::vector<std::unique_ptr<Peer>> m_peers; // guarded by m_lock
    std::deque<CRelayEvent> m_events;           // guarded by m_lock
};

// Text "a.b.c.d:port" of an address; and back (false when it is not one).
std::string dl_relay_address(uint32_t ip, uint16_t port);
bool dl_relay_parse_address(const char* text, uint32_t* ip, uint16_t* port);
