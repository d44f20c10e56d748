/*
 * Opens one UDP socket per host IPv4 address on a shared port, sends each datagram out of all of
 * them, and hands every received datagram to one callback. Open builds an Entry per address, binds
 * it and starts an asynchronous receive. Each completion runs on the strand, calls the callback
 * outside m_lock, then re-arms the receive; a failed or empty receive re-arms through the entry's
 * retry timer instead. Stop sets m_stopped, stops and joins the service, then closes and drops the
 * entries. Handlers check m_stopped and listed() so that a dropped entry is never re-armed.
 */
#include "device/BroadcastSocket.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <iostream>
#include <set>

using boost::asio::ip::udp;

// Held by shared_ptr: a pending receive or retry handler captures its own copy, so the Entry
// outlives its removal from m_entries.
struct CBroadcastSocket::Entry
{
    explicit Entry(boost::asio::io_context& io) : socket(io), retry(io) {}
    udp::socket socket;
    boost::asio::steady_timer retry;
    // One buffer per socket, reused for every datagram, so the data handed to the callback is
    // overwritten once the receive is re-armed.
    std::vector<char> buffer = std::vector<char>(DiscoveryLimits::kDatagramBuffer, 0);
    udp::endpoint sender{boost::asio::ip::address_v4::any(), 0}; // of the last datagram
    std::string address;
    // 0 when the socket could not be tied to its interface; it is passed as is to
    // SendDatagramFrom.
    unsigned interfaceIndex = 0;
};

CBroadcastSocket::CBroadcastSocket(int port, BroadcastOptions options)
    : m_port(port), m_options(std::move(options))
{
}

CBroadcastSocket::~CBroadcastSocket()
{
    Stop();
    m_service.Join();
}

void CBroadcastSocket::SetCallback(DatagramCallback callback)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_callback = std::move(callback);
}

void CBroadcastSocket::Open()
{
    // If the service does not start, no socket is opened and m_stopped keeps its previous value.
    if (!m_service.Start())
        return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_stopped = false;
    // The strand makes receive and retry handlers run one at a time, so a callback never overlaps
    // another.
    m_strand = std::make_unique<boost::asio::io_context::strand>(m_service.GetIOService());
    const std::vector<HostIPv4Address> addresses =
        m_options.listAddresses ? m_options.listAddresses() : ListHostIPv4Addresses();
    std::set<std::string> hearsBroadcasts; // interfaces that already have a wildcard socket
    for (const HostIPv4Address& a : addresses) {
        try {
            auto entry = std::make_shared<Entry>(m_service.GetIOService());
            const auto local = boost::asio::ip::make_address_v4(a.address);
            entry->socket.open(udp::v4());
            entry->socket.set_option(udp::socket::reuse_address(true));
            const bool tied = BindSocketToInterface(static_cast<int>(entry->socket.native_handle()),
                                                    a.interfaceName, nullptr);
            // An untied wildcard socket would hear every interface; without the tie the socket
            // keeps to its own address and hears unicast answers only.
            const bool wildcard = tied && !hearsBroadcasts.count(a.interfaceName);
            entry->socket.bind(udp::endpoint(wildcard ? boost::asio::ip::address_v4::any() : local,
                                             static_cast<unsigned short>(m_port)));
            entry->socket.set_option(udp::socket::broadcast(true));
            entry->address = a.address;
            entry->interfaceIndex = tied ? a.interfaceIndex : 0;
            if (wildcard)
                hearsBroadcasts.insert(a.interfaceName);
            m_entries.push_back(entry);
            if (m_options.socketOpened)
                m_options.socketOpened(static_cast<int>(entry->socket.native_handle()));
            startReceive(entry);
        } catch (const std::exception&) {
            // This address cannot be used (port taken, address gone): try the next one.
        }
    }
}

void CBroadcastSocket::Send(const char* data, int length)
{
    if (!data || length < 0)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // targetPort 0 falls back to the port the sockets are bound to.
    const int port = m_options.targetPort ? m_options.targetPort : m_port;
    for (const auto& e : m_entries)
        SendDatagramFrom(static_cast<int>(e->socket.native_handle()), data,
                         static_cast<std::size_t>(length), e->address, e->interfaceIndex,
                         m_options.target, port, nullptr);
}

void CBroadcastSocket::Stop()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_stopped = true;
    }
    // Joining waits for a callback in progress, so none runs once Stop returns.
    m_service.Stop();
    m_service.Join();
    // Entries are closed only after the join, so no handler can be touching a socket while it
    // closes.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (const auto& e : m_entries) {
        boost::system::error_code ec;
        e->retry.cancel();
        e->socket.close(ec);
        if (ec)
            std::cout << "Error: close " << ec.message() << std::endl;
    }
    m_entries.clear();
    m_strand.reset();
}

std::vector<std::string> CBroadcastSocket::LocalAddresses() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::vector<std::string> out;
    for (const auto& e : m_entries)
        out.push_back(e->address);
    return out;
}

bool CBroadcastSocket::listed(const std::shared_ptr<Entry>& entry) const
{
    // Linear search by pointer; false for every entry once Stop has cleared the list.
    return std::find(m_entries.begin(), m_entries.end(), entry) != m_entries.end();
}

void CBroadcastSocket::startReceive(const std::shared_ptr<Entry>& entry)
{
    entry->socket.async_receive_from(
        boost::asio::buffer(entry->buffer), entry->sender,
        boost::asio::bind_executor(
            *m_strand, [this, entry](const boost::system::error_code& ec, std::size_t bytes) {
                onReceive(entry, ec, bytes);
            }));
}

void CBroadcastSocket::onReceive(const std::shared_ptr<Entry>& entry,
                                 const boost::system::error_code& ec, std::size_t bytes)
{
    DatagramCallback callback;
    std::string sender;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // operation_aborted comes from a closed socket; returning without re-arming ends that
        // entry's receive loop.
        if (m_stopped || !listed(entry) || ec == boost::asio::error::operation_aborted)
            return;
        if (ec || bytes == 0) {
            if (m_options.receiveFailed)
                m_options.receiveFailed();
            // A failed or empty receive carries nothing a family can use; try again later
            // rather than at once, so a socket that keeps failing does not spin.
            entry->retry.expires_after(m_options.retryDelay);
            entry->retry.async_wait(boost::asio::bind_executor(
                *m_strand,
                [this, entry](const boost::system::error_code& e) { onRetry(entry, e); }));
            return;
        }
        // The callback is copied under the lock and called without it, so the callback may call
        // Send or SetCallback.
        callback = m_callback;
        boost::system::error_code textError;
        // A failed conversion is ignored and leaves sender empty.
        sender = entry->sender.address().to_string(textError);
    }
    if (callback)
        callback(entry->buffer.data(), static_cast<int>(bytes), sender);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Checked again because Stop may have set m_stopped while the callback ran.
    if (!m_stopped && listed(entry))
        startReceive(entry);
}

void CBroadcastSocket::onRetry(const std::shared_ptr<Entry>& entry,
                               const boost::system::error_code& ec)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // A timer cancelled by Stop completes with an error, so it does not restart the receive.
    if (!ec && !m_stopped && listed(entry))
        startReceive(entry);
}
