#pragma once

#include <boost/asio/io_context.hpp>

// One asynchronous I/O context with the one thread that runs it. Every socket, resolver and
// timer of the device layer lives on some service, and all their handlers run on its thread.
// Owner order: construct, Start, create sockets on GetIOService, ..., destroy the sockets, Stop,
// Join, destroy.
class INetworkService
{
public:
    virtual ~INetworkService() = default;

    // Starts the worker thread. False when the thread could not be made; the service is then
    // marked started but runs nothing. A service is started once.
    virtual bool Start() = 0;
    // Makes the run loop return once the running handler has finished; queued handlers are
    // not run. Nothing when never started.
    virtual void Stop() = 0;
    // Waits for the worker thread, then drops it and the work guard. Nothing when never started.
    virtual void Join() = 0;
    virtual boost::asio::io_context& GetIOService() = 0;
};

// Always true; *service receives a new service, or null when it could not be made.
bool CreateNetworkService(INetworkService** service);
// Always true; destroys *service when it is not null and leaves the pointer as it was.
bool ReleaseNetworkService(INetworkService** service);
