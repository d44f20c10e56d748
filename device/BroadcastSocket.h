#pragma once

#include "device/NetworkLimits.h"
#include "device/NetworkService.h"
#include "platform/HostInterfaces.h"

#include <boost/asio/io_context_strand.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One received datagram: the receiving socket's buffer (valid only during the call), its length
// and the sender's IPv4 address as dotted-decimal text.
using DatagramCallback = std::function<void(void* data, int length, const std::string& sender)>;

// Where a set sends and which local addresses it opens; the defaults are the real network.
struct BroadcastOptions
{
    // The local addresses to open a socket on; the host's interfaces when not set.
    std::function<std::vector<HostIPv4Address>()> listAddresses;
    std::string target = DiscoveryLimits::kBroadcastAddress;
    int targetPort = 0; // 0: the set's own port
    std::chrono::milliseconds retryDelay = DiscoveryLimits::kReceiveRetryDelay;
    // Told the descriptor of every socket Open made (tests use it to break a socket).
    std::function<void(int fd)> socketOpened;
    // Told of every failed or empty receive, on the set's thread (tests count the retries).
    std::function<void()> receiveFailed;
};

// A set of UDP sockets, one per IPv4 address of the host, all on one port. Send puts the
// datagram out from every address at once; whatever arrives on any of them goes to one callback
// on the set's own network thread.
//
// Each socket is tied to its interface. The first address of an interface takes the wildcard
// address, so it also hears broadcasts arriving there; further addresses of that interface bind
// their own address, so a broadcast is handed over once per interface and a unicast answer once.
//
// Order: construct, SetCallback, Open (once), Send..., Stop, destroy. No callback runs once Stop
// has returned.
class CBroadcastSocket
{
public:
    explicit CBroadcastSocket(int port, BroadcastOptions options = {});
    virtual ~CBroadcastSocket();
    CBroadcastSocket(const CBroadcastSocket&) = delete;
    CBroadcastSocket& operator=(const CBroadcastSocket&) = delete;

    virtual void Open();
    virtual void SetCallback(DatagramCallback callback);
    // Sends length bytes of data from every socket; failures are ignored.
    virtual void Send(const char* data, int length);
    virtual void Stop();

    // The local address of every socket Open made, in order.
    std::vector<std::string> LocalAddresses() const;

private:
    struct Entry;
    void startReceive(const std::shared_ptr<Entry>& entry);
    void onReceive(const std::shared_ptr<Entry>& entry, const boost::system::error_code& ec,
                   std::size_t bytes);
    void onRetry(const std::shared_ptr<Entry>& entry, const boost::system::error_code& ec);
    bool listed(const std::shared_ptr<Entry>& entry) const;

    CNetworkService m_service; // first member: outlives every socket made on it
    const int m_port;
    const BroadcastOptions m_options;
    // m_callback is written by SetCallback before Open and read on the service thread.
    // m_strand, m_entries and m_stopped are written by Open and Stop on the owner's thread and
    // read on the service thread, all under m_lock. Callbacks run outside the lock; Stop waits
    // for a running one by joining the service.
    mutable std::recursive_mutex m_lock;
    DatagramCallback m_callback;
    std::unique_ptr<boost::asio::io_context::strand> m_strand;
    std::vector<std::shared_ptr<Entry>> m_entries;
    bool m_stopped = true;
};
