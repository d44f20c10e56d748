/*
 * Drives one outgoing TCP connection with Boost.Asio operations that run on a strand of the
 * service's io_context. Public calls check and change Core's state under its mutex, then dispatch
 * the work to the strand. Each handler carries the generation it started under and does nothing
 * once Open or Close has moved the generation on or Stop has set the stop flag. Results pass
 * through deliver, which lets only the first failure through and calls the owner without the lock.
 * Stop and Close wait on a condition variable until the strand lets go.
 */
#include "device/TCPSocket.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The message of every connect, send and receive failure; the time-out failure carries an empty
// one.
constexpr const char* kNetworkError = "Network Error";

void diagnostic(const std::string& line)
{
    // One write per line so lines of several sockets do not interleave.
    std::cout << (line + "\n") << std::flush;
}

_NETWORKRESULT makeResult(int kind, int error, const char* message)
{
    _NETWORKRESULT r;
    r.kind = kind;
    r.error = error;
    // Length stays 0. The message keeps its terminating zero, since the array starts zeroed and
    // strncpy writes at most size-1 bytes.
    std::strncpy(r.message, message, sizeof r.message - 1);
    return r;
}

} // namespace

// Shared by the socket object and every handler it has queued, so a handler that runs after
// Close (cancelled operations) still finds valid memory; it then sees a stale generation and
// does nothing.
struct CTCPSocket::Core : std::enable_shared_from_this<CTCPSocket::Core>
{
    Core(asio::io_context& io, std::chrono::milliseconds timeout)
        : io(io), strand(asio::make_strand(io)), timeout(timeout)
    {
    }

    asio::io_context& io;
    asio::strand<asio::io_context::executor_type> strand;

    // Guarded by lock; written by the owner's calls and the strand's handlers, read by both.
    mutable std::mutex lock;
    std::condition_variable changed; // stop step done, teardown done, callback finished
    std::uint64_t generation = 0;    // bumped by Open and Close; handlers of older ones are stale
    bool opened = false;
    bool stopped = false;
    bool stopPending = false; // Stop queued its step on the strand, which has not run yet
    bool teardownDone = true;
    bool errorReported = false;
    bool connected = false;
    // Counts the running callbacks and records the thread of the latest; Stop uses both to
    // recognise a call from inside the callback, where it must not wait.
    int inCallback = 0;
    std::thread::id callbackThread;
    // Held by pointer so deliver can keep its own reference: if Close resets this member while a
    // callback runs, the function being called is not destroyed.
    std::shared_ptr<NetworkResultCallback> callback;
    std::chrono::milliseconds timeout;

    // Touched only on the strand.
    std::unique_ptr<tcp::socket> socket;
    std::unique_ptr<tcp::resolver> resolver;
    std::unique_ptr<asio::steady_timer> timer;
    // Operations that hold the deadline: each beginOp adds one, each endOp takes one, and the
    // timer is cancelled when the count reaches zero.
    int pendingOps = 0;

    // True when the handler of generation `gen` may go on (under lock).
    bool current(std::uint64_t gen) const { return gen == generation && !stopped; }

    bool isCurrent(std::uint64_t gen) const
    {
        std::lock_guard<std::mutex> g(lock);
        return current(gen);
    }

    // Strand: creates the socket objects of a new generation.
    void create(std::uint64_t gen)
    {
        // A stale create, one already overtaken by Close or a second Open, leaves the newer
        // generation's objects alone.
        if (!isCurrent(gen))
            return;
        socket = std::make_unique<tcp::socket>(io);
        resolver = std::make_unique<tcp::resolver>(io);
        timer = std::make_unique<asio::steady_timer>(io);
        pendingOps = 0;
    }

    // Strand: an operation starts; the deadline is renewed.
    void beginOp(std::uint64_t gen)
    {
        ++pendingOps;
        std::chrono::milliseconds t;
        {
            std::lock_guard<std::mutex> g(lock);
            t = timeout;
        }
        if (t.count() <= 0 || !timer)
            return;
        // Re-arming cancels the earlier wait, so the deadline runs from the newest operation.
        timer->expires_after(t);
        auto self = shared_from_this();
        timer->async_wait(
            asio::bind_executor(strand, [self, gen](const boost::system::error_code& ec) {
                self->onDeadline(gen, ec);
            }));
    }

    // Strand: an operation ended; with nothing left outstanding the deadline is off.
    void endOp()
    {
        if (pendingOps > 0)
            --pendingOps;
        if (pendingOps == 0 && timer)
            timer->cancel();
    }

    void onDeadline(std::uint64_t gen, const boost::system::error_code& ec)
    {
        if (ec == asio::error::operation_aborted || !isCurrent(gen) || !timer || !socket)
            return;
        // A wait can finish after a newer beginOp has re-armed the timer; the later expiry then
        // shows it is not yet due. Example: a send at 0 ms with 5000 ms, then a receive at 4990 ms
        // moves the expiry to 9990 ms, so a wait ending at 5000 ms returns here.
        if (pendingOps == 0 || timer->expiry() > asio::steady_timer::clock_type::now())
            return;
        diagnostic("Error: operation timed out");
        // The owner may free its buffers once it hears of the failure.
        boost::system::error_code ignored;
        socket->cancel(ignored);
        if (resolver)
            resolver->cancel();
        // Reported as a receive failure whichever operation timed out; fail marks it as the one
        // allowed failure.
        fail(makeResult(NETRESULT_RECEIVE, NETERROR_TIMEOUT, ""));
    }

    // Strand: hands a result to the owner unless stopped. The callback runs without the lock.
    void deliver(_NETWORKRESULT result, std::uint64_t gen, bool failure)
    {
        std::shared_ptr<NetworkResultCallback> cb;
        {
            std::lock_guard<std::mutex> g(lock);
            // Results from stale or stopped handlers, and results with a missing or empty
            // callback, are dropped; a second failure since Open is dropped too.
            if (!current(gen) || !callback || !*callback)
                return;
            if (failure) {
                if (errorReported)
                    return;
                errorReported = true;
            }
            cb = callback;
            ++inCallback;
            // Recorded before the call so that a Stop made from inside the callback can recognise
            // its own thread.
            callbackThread = std::this_thread::get_id();
        }
        (*cb)(&result);
        {
            std::lock_guard<std::mutex> g(lock);
            --inCallback;
        }
        changed.notify_all();
    }

    void fail(_NETWORKRESULT result)
    {
        std::uint64_t gen;
        {
            std::lock_guard<std::mutex> g(lock);
            // Takes whatever generation is current, so a failure found by the deadline belongs to
            // the connection now open.
            gen = generation;
        }
        deliver(result, gen, true);
    }

    void onResolve(std::uint64_t gen, int port, const boost::system::error_code& ec,
                   const tcp::resolver::results_type& results)
    {
        if (!isCurrent(gen) || !socket)
            return;
        if (ec || results.empty()) {
            endOp();
            diagnostic("Error: " + (ec ? ec.message() : std::string("no address")));
            deliver(makeResult(NETRESULT_CONNECT, NETERROR_CONNECT, kNetworkError), gen, true);
            return;
        }
        // The host was resolved with an empty service, so the port is set here on the first
        // address; the other addresses are not tried.
        tcp::endpoint endpoint = results.begin()->endpoint();
        endpoint.port(static_cast<unsigned short>(port));
        // The resolve's count passes to the connect without dropping to zero, and beginOp restarts
        // the deadline for it.
        --pendingOps;
        beginOp(gen);
        auto self = shared_from_this();
        socket->async_connect(
            endpoint, asio::bind_executor(strand, [self, gen](const boost::system::error_code& e) {
                self->onConnect(gen, e);
            }));
    }

    void onConnect(std::uint64_t gen, const boost::system::error_code& ec)
    {
        if (!isCurrent(gen))
            return;
        endOp();
        if (ec) {
            diagnostic("connect failed : " + ec.message());
            deliver(makeResult(NETRESULT_CONNECT, NETERROR_CONNECT, kNetworkError), gen, true);
            return;
        }
        diagnostic("connected");
        {
            std::lock_guard<std::mutex> g(lock);
            // Send and Receive refuse work until this is set.
            connected = true;
        }
        _NETWORKRESULT r = makeResult(NETRESULT_CONNECT, NETERROR_NONE, "");
        deliver(r, gen, false);
    }

    void onTransfer(std::uint64_t gen, int kind, const boost::system::error_code& ec,
                    std::size_t bytes, bool timed = true)
    {
        if (!isCurrent(gen))
            return;
        // A receive started without a deadline never called beginOp, so it must not take one off
        // the count.
        if (timed)
            endOp();
        if (ec) {
            // Reported once; the line goes out only for the first failure of a connection.
            bool first;
            {
                std::lock_guard<std::mutex> g(lock);
                first = !errorReported;
            }
            if (first)
                diagnostic("connect failed : " + ec.message());
            deliver(makeResult(kind, kind == NETRESULT_SEND ? NETERROR_SEND : NETERROR_RECEIVE,
                               kNetworkError),
                    gen, true);
            return;
        }
        _NETWORKRESULT r = makeResult(kind, NETERROR_NONE, "");
        // async_write and transfer_exactly finish without an error only once every byte has moved,
        // so on success this is the requested length.
        r.length = static_cast<int>(bytes);
        deliver(r, gen, false);
    }

    // Strand: the final step of Stop.
    void onStop(std::uint64_t gen)
    {
        bool same;
        {
            std::lock_guard<std::mutex> g(lock);
            same = gen == generation;
        }
        // A stop step overtaken by Close and a new Open must not close the new generation's
        // socket.
        if (same)
            closeObjects(false);
        {
            std::lock_guard<std::mutex> g(lock);
            if (gen == generation)
                stopPending = false;
        }
        changed.notify_all();
    }

    // Strand (or a stopped service): shuts the socket and cancels everything; with `destroy`
    // also frees the objects.
    void closeObjects(bool destroy)
    {
        boost::system::error_code ignored;
        if (socket) {
            // Shutdown and close end every outstanding read, write and connect with an error,
            // which releases the owner's buffers; their handlers see the stop flag and deliver
            // nothing.
            socket->shutdown(tcp::socket::shutdown_both, ignored);
            socket->close(ignored);
        }
        if (resolver)
            resolver->cancel();
        if (timer)
            timer->cancel();
        pendingOps = 0;
        if (destroy) {
            socket.reset();
            resolver.reset();
            timer.reset();
        }
    }
};

CTCPSocket::CTCPSocket(INetworkService* service, std::chrono::milliseconds timeout)
    : m_core(std::make_shared<Core>(service->GetIOService(), timeout))
{
}

CTCPSocket::~CTCPSocket()
{
    Close();
}

void CTCPSocket::SetTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard<std::mutex> g(m_core->lock);
    m_core->timeout = timeout;
}

bool CTCPSocket::Open(NetworkResultCallback callback)
{
    Core& c = *m_core;
    std::uint64_t gen;
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (c.opened)
            return false;
        c.opened = true;
        c.stopped = false;
        c.stopPending = false;
        c.errorReported = false;
        c.connected = false;
        c.teardownDone = false;
        c.callback = std::make_shared<NetworkResultCallback>(std::move(callback));
        gen = ++c.generation;
    }
    auto core = m_core;
    // Runs inline when already on the strand and is queued otherwise; a Connect issued next queues
    // behind it, so the resolver exists by the time Connect's step runs.
    asio::dispatch(c.strand, [core, gen] { core->create(gen); });
    return true;
}

bool CTCPSocket::Connect(const char* host, int port)
{
    Core& c = *m_core;
    // Example: port 0 or 70000 is refused here before any state is read.
    if (!host || port <= 0 || port > 65535)
        return false;
    std::uint64_t gen;
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (!c.opened || c.stopped)
            return false;
        gen = c.generation;
    }
    auto core = m_core;
    std::string h(host);
    asio::dispatch(c.strand, [core, gen, h, port] {
        if (!core->isCurrent(gen) || !core->resolver)
            return;
        core->beginOp(gen);
        core->resolver->async_resolve(
            h, "", tcp::resolver::flags(),
            asio::bind_executor(core->strand, [core, gen, port](const boost::system::error_code& ec,
                                                                tcp::resolver::results_type res) {
                core->onResolve(gen, port, ec, res);
            }));
    });
    return true;
}

bool CTCPSocket::Send(const char* data, int length)
{
    Core& c = *m_core;
    // A zero length with a null pointer is accepted and goes out as an empty write.
    if (length < 0 || (length > 0 && !data))
        return false;
    std::uint64_t gen;
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (!c.opened || c.stopped || !c.connected)
            return false;
        gen = c.generation;
    }
    auto core = m_core;
    // Only the pointer is captured, so the bytes are read from the caller's buffer while the write
    // runs.
    asio::dispatch(c.strand, [core, gen, data, length] {
        if (!core->isCurrent(gen) || !core->socket)
            return;
        core->beginOp(gen);
        asio::async_write(
            *core->socket, asio::buffer(data, static_cast<std::size_t>(length)),
            asio::bind_executor(core->strand,
                                [core, gen](const boost::system::error_code& ec, std::size_t n) {
                                    core->onTransfer(gen, NETRESULT_SEND, ec, n);
                                }));
    });
    return true;
}

bool CTCPSocket::Receive(char* buffer, int length, bool deadline)
{
    Core& c = *m_core;
    if (length < 0 || (length > 0 && !buffer))
        return false;
    std::uint64_t gen;
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (!c.opened || c.stopped || !c.connected)
            return false;
        gen = c.generation;
    }
    auto core = m_core;
    asio::dispatch(c.strand, [core, gen, buffer, length, deadline] {
        if (!core->isCurrent(gen) || !core->socket)
            return;
        if (deadline)
            core->beginOp(gen);
        asio::async_read(*core->socket, asio::buffer(buffer, static_cast<std::size_t>(length)),
                         asio::transfer_exactly(static_cast<std::size_t>(length)),
                         asio::bind_executor(
                             core->strand, [core, gen, deadline](
                                               const boost::system::error_code& ec, std::size_t n) {
                                 core->onTransfer(gen, NETRESULT_RECEIVE, ec, n, deadline);
                             }));
    });
    return true;
}

void CTCPSocket::Stop()
{
    Core& c = *m_core;
    std::uint64_t gen;
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (!c.opened || c.stopped)
            return;
        // Set before the strand step runs, so any handler finishing in the meantime already counts
        // as stale and delivers nothing.
        c.stopped = true;
        c.stopPending = true;
        c.connected = false;
        gen = c.generation;
    }
    auto core = m_core;
    asio::dispatch(c.strand, [core, gen] { core->onStop(gen); });

    // Off the service thread, wait until the socket no longer touches the owner's buffers and
    // no callback is running. On the service thread (inside a callback) the flag alone is
    // enough: nothing else of this socket runs meanwhile.
    std::unique_lock<std::mutex> g(c.lock);
    // A Stop issued from inside the callback must not wait for that same callback to return.
    const bool insideCallback = c.inCallback > 0 && c.callbackThread == std::this_thread::get_id();
    if (insideCallback || c.strand.running_in_this_thread())
        return;
    // stopPending falls once onStop has closed the socket; inCallback falls once a callback that
    // was already past its check returns.
    while (c.stopPending || c.inCallback > 0) {
        // With the service stopped the loop would never end, so it gives up without the stop step.
        if (c.io.stopped()) // nothing will run the stop step any more
            break;
        c.changed.wait_for(g, std::chrono::milliseconds(100));
    }
}

void CTCPSocket::Close()
{
    // Stops first, so no result can reach the owner while the objects are torn down.
    Stop();
    Core& c = *m_core;
    std::uint64_t gen;
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (!c.opened)
            return;
        gen = c.generation;
    }
    auto core = m_core;
    auto teardown = [core, gen] {
        core->closeObjects(true);
        {
            std::lock_guard<std::mutex> g(core->lock);
            if (gen == core->generation)
                core->teardownDone = true;
        }
        core->changed.notify_all();
    };
    // On the strand, or with the service stopped, nothing else touches the objects, so the
    // teardown runs inline.
    if (c.strand.running_in_this_thread() || c.io.stopped()) {
        teardown();
    } else {
        asio::post(c.strand, teardown);
        std::unique_lock<std::mutex> g(c.lock);
        while (!c.teardownDone) {
            // The service stopped before running the queued step, so the teardown runs here
            // instead, outside the lock it takes itself.
            if (c.io.stopped()) {
                g.unlock();
                teardown();
                g.lock();
                break;
            }
            c.changed.wait_for(g, std::chrono::milliseconds(100));
        }
    }
    std::lock_guard<std::mutex> g(c.lock);
    // Afterwards the socket counts as closed and can be opened again; the generation bump makes
    // any handler still queued stale.
    c.opened = false;
    c.stopPending = false;
    c.callback.reset();
    ++c.generation;
}

bool CTCPSocket::IsClosed() const
{
    std::lock_guard<std::mutex> g(m_core->lock);
    return !m_core->opened || m_core->stopped || !m_core->connected;
}
