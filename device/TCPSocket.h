#pragma once

#include "device/INetworkService.h"
#include "device/NetworkLimits.h"

#include <chrono>
#include <functional>
#include <memory>

// What a TCP operation reports to its owner. Lives on the service thread's stack; valid only
// during the callback.
struct _NETWORKRESULT
{
    int kind = 0;  // NETRESULT_CONNECT, NETRESULT_RECEIVE or NETRESULT_SEND
    int error = 0; // NETERROR_*
    char message[NetworkLimits::kNetworkMessageSize] = {}; // "Network Error" on failure
    int length = 0; // bytes moved on a successful send or receive (always the requested length)
};

enum {
    NETRESULT_CONNECT = 0,
    NETRESULT_RECEIVE = 1,
    NETRESULT_SEND = 2,
};

enum {
    NETERROR_NONE = 0,
    NETERROR_CONNECT = 1,
    NETERROR_SEND = 2,
    NETERROR_RECEIVE = 3,
    NETERROR_TIMEOUT = 8, // reported with kind NETRESULT_RECEIVE and an empty message
};

using NetworkResultCallback = std::function<void(_NETWORKRESULT*)>;

// One outgoing TCP connection driven by asynchronous operations on a network service.
//
// Order: Open(callback); Connect(host, port); after the connect result any number of Send and
// Receive (at most one of each outstanding); Stop; Close; destroy. The buffers given to Send and
// Receive are not copied and must stay valid until their result arrives, or until Stop returns.
//
// Every outcome reaches the callback once, on the service thread. Failures follow a once-only
// rule: after the first failure since Open nothing more is reported. A connect, send or receive
// that has not completed within the time-out (renewed by every new operation) is a failure
// (NETERROR_TIMEOUT) and its pending operations are cancelled. After Stop returns no result
// reaches the owner; Stop called from inside the callback takes effect at once as well. The
// callback may call Send, Receive and Stop; it must not call Close. Stop from another thread
// waits for a callback that is running, so the callback must not wait on that thread.
// The socket never closes itself on a failure: that is the owner's decision.
// The service must be running while the socket is used, until Close returns (or stopped).
class CTCPSocket
{
public:
    explicit CTCPSocket(INetworkService* service,
                        std::chrono::milliseconds timeout = NetworkLimits::kTcpOperationTimeout);
    // Stops and closes a socket its owner left open.
    ~CTCPSocket();
    CTCPSocket(const CTCPSocket&) = delete;
    CTCPSocket& operator=(const CTCPSocket&) = delete;

    // Makes the socket objects and clears the stop and failure flags. False when already open.
    bool Open(NetworkResultCallback callback);
    // Stops when still running, waits until the service thread has let go of the socket, and
    // frees it. The socket may be opened again afterwards. Not from inside the callback.
    void Close();
    // Resolves the host (name or IPv4 text) and connects to its first address on the port.
    // False before Open, after Stop, or with a bad port.
    bool Connect(const char* host, int port);
    // Writes all `length` bytes. False (nothing reported) when not connected or stopped.
    bool Send(const char* data, int length);
    // Reads exactly `length` bytes. False (nothing reported) when not connected or stopped.
    // Without `deadline` the read may wait for data as long as it takes (a peer that is quiet
    // by design); it neither starts nor holds the time-out of the other operations.
    bool Receive(char* buffer, int length, bool deadline = true);
    // Cancels everything; no result reaches the owner afterwards. A second call does nothing.
    void Stop();
    // True before Open, after Close, and when no connection is up.
    bool IsClosed() const;
    // Time-out of each operation; zero turns the deadline off. Applies to operations started
    // afterwards.
    void SetTimeout(std::chrono::milliseconds timeout);

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};
