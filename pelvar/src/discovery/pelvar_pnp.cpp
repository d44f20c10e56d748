// Discovery module: one UDP broadcast, answers reported one by one on the handle's worker.

#include "pelvar_pnp.h"

#include "frame/hnq_thread.h"
#include "session/hnq_ra.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

namespace {

constexpr std::uint16_t kMagic = 0x5AA5;
constexpr std::uint16_t kCommand = 0x0130;
constexpr std::size_t kHeader = 8;
constexpr std::size_t kMaxAnswer = 1000; // longest answer read; the rest is cut
constexpr int kReceiveBuffer = 131072;   // socket receive buffer
constexpr int kDefaultTimeoutMs = 5000;  // quiet time that ends a search
constexpr int kDefaultPort = 8000;
constexpr int kStopWaitMs = 1000; // how long a delete waits for the worker
constexpr int kSessionType = 6;   // a session that never connects
constexpr const char* kDefaultTarget = "255.255.255.255";

struct pelvar_pnp_t
{
    hnq_ra_t* ra = nullptr;
    hnq_thread_t* thread = nullptr;
    int clientId = 0;
    int fd = -1;
    int wake[2] = {-1, -1};             // stop and delete write here to end a receive wait at once
    std::atomic<bool> running{false};   // a search runs; cleared by stop, delete and its own end
    std::shared_ptr<pelvar_pnp_t> self; // the creator's reference, dropped by delete

    // Written by the caller's thread through the exports, read by the worker; all under lock.
    std::mutex lock;
    pelvar_notify_cb fn_notify = nullptr; // set through pelvar_set_cb
    void* fn_notify_user = nullptr;
    std::string target = kDefaultTarget;
    int port = kDefaultPort;
    int timeoutMs = kDefaultTimeoutMs;

    ~pelvar_pnp_t()
    {
        if (fd >= 0)
            ::close(fd);
        for (int w : wake)
            if (w >= 0)
                ::close(w);
        if (thread)
            hnq_thread_delete(thread);
        if (ra)
            hnq_ra_delete(ra);
    }
};

// Every live discovery handle. The common exports take any module's handle, and a discovery
// handle has no module guard to tell it by, so they ask here before reading anything of it.
std::mutex g_liveLock;

// Guarded by g_liveLock. Made on first use and never destroyed, so handles made or deleted by a
// program's static objects find it.
std::unordered_set<const void*>& liveHandles()
{
    static auto* live = new std::unordered_set<const void*>;
    return *live;
}

bool isLive(const void* handle)
{
    std::lock_guard<std::mutex> g(g_liveLock);
    return liveHandles().count(handle) != 0;
}

pelvar_pnp_t* asPnp(void* handle)
{
    return handle && isLive(handle) ? static_cast<pelvar_pnp_t*>(handle) : nullptr;
}

void notify(pelvar_pnp_t* p, int32_t code, int64_t value)
{
    pelvar_notify_cb fn;
    void* user;
    {
        std::lock_guard<std::mutex> g(p->lock);
        fn = p->fn_notify;
        user = p->fn_notify_user;
    }
    if (fn)
        fn(user, code, value);
}

void drainWake(pelvar_pnp_t* p)
{
    char sink[64];
    while (::read(p->wake[0], sink, sizeof sink) > 0) {
    }
}

void wakeWorker(pelvar_pnp_t* p)
{
    const char b = 1;
    (void)!::write(p->wake[1], &b, 1);
}

int searchThread(void* arg)
{
    auto* p = static_cast<pelvar_pnp_t*>(arg);
    std::string target;
    int port, timeoutMs;
    {
        std::lock_guard<std::mutex> g(p->lock);
        target = p->target;
        port = p->port;
        timeoutMs = p->timeoutMs;
    }
    const int on = 1;
    const int size = kReceiveBuffer;
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (::setsockopt(p->fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::setsockopt(p->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0 ||
        ::setsockopt(p->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        p->running = false;
        notify(p, CB_PELVAR_PNP_END, -1);
        return -1;
    }

    unsigned char request[kHeader] = {};
    const std::uint16_t magic = htons(kMagic), command = htons(kCommand);
    std::memcpy(request, &magic, 2);
    std::memcpy(request + 2, &command, 2); // length 0 follows
    notify(p, CB_PELVAR_PNP_START, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, target.c_str(), &to.sin_addr) == 1)
        ::sendto(p->fd, request, sizeof request, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);

    char answer[kMaxAnswer + 1];
    while (p->running) {
        // Closing a socket does not end a receive blocked on it here: wait on the wake pipe too.
        pollfd w[2] = {{p->fd, POLLIN, 0}, {p->wake[0], POLLIN, 0}};
        const int r = ::poll(w, 2, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || (w[1].revents & POLLIN))
            break; // quiet for the time-out, failed, or stopped
        std::memset(answer, 0, sizeof answer);
        const ssize_t n = ::recv(p->fd, answer, kMaxAnswer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0)
            break;
        pelvar_pnp_device_t device;
        if (dl_pnp_read_answer(answer, static_cast<std::size_t>(n), &device))
            notify(p, CB_PELVAR_PNP_FOUND,
                   static_cast<int64_t>(reinterpret_cast<intptr_t>(&device)));
    }
    p->running = false;
    notify(p, CB_PELVAR_PNP_END, 0);
    return 0;
}

} // namespace

bool dl_pnp_is_handle(const void* handle)
{
    return handle && isLive(handle);
}

bool dl_pnp_set_cb(void* handle, pelvar_notify_cb fn, void* user)
{
    pelvar_pnp_t* p = asPnp(handle);
    if (!p)
        return false;
    std::lock_guard<std::mutex> g(p->lock);
    p->fn_notify = fn;
    p->fn_notify_user = user;
    return true;
}

extern "C" {

PELVAR_API void* pelvar_pnp_new(int clientId)
{
    std::shared_ptr<pelvar_pnp_t> p;
    try {
        p = std::make_shared<pelvar_pnp_t>();
    } catch (...) {
        return nullptr;
    }
    p->clientId = clientId ? clientId : static_cast<int>(std::time(nullptr));
    p->ra = hnq_ra_new(kSessionType, static_cast<uint32_t>(p->clientId));
    p->thread = hnq_thread_new(1);
    p->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (!p->ra || !p->thread || p->fd < 0 || ::pipe2(p->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    try {
        std::lock_guard<std::mutex> g(g_liveLock);
        liveHandles().insert(p.get());
    } catch (...) {
        return nullptr;
    }
    p->self = p;
    return p.get();
}

PELVAR_API int pelvar_pnp_start(void* handle)
{
    pelvar_pnp_t* p = asPnp(handle);
    if (!p || hnq_thread_running(p->thread) || hnq_thread_alive(p->thread))
        return -1;
    drainWake(p);
    p->running = true;
    // The thread keeps the record alive, so a delete from its own callback frees nothing it uses.
    // It takes the lock first, so it sees the worker object as the start left it.
    std::lock_guard<std::mutex> g(p->lock);
    if (hnq_thread_start(p->thread, searchThread, p, p->self) != 0) {
        p->running = false;
        return -1;
    }
    return 0;
}

PELVAR_API void pelvar_pnp_stop(void* handle)
{
    pelvar_pnp_t* p = asPnp(handle);
    if (!p)
        return;
    p->running = false;
    wakeWorker(p);
}

PELVAR_API void pelvar_pnp_delete(void* handle)
{
    pelvar_pnp_t* p = asPnp(handle);
    if (!p)
        return;
    {
        std::lock_guard<std::mutex> g(g_liveLock);
        liveHandles().erase(p);
    }
    {
        // The caller is going away: nothing more may reach it.
        std::lock_guard<std::mutex> g(p->lock);
        p->fn_notify = nullptr;
        p->fn_notify_user = nullptr;
    }
    p->running = false;
    wakeWorker(p);
    hnq_thread_stop(p->thread, kStopWaitMs);
    std::shared_ptr<pelvar_pnp_t> drop = std::move(p->self);
    // Freed here, or by the worker when it returns (deleted from its own callback or given up).
}

PELVAR_API int pelvar_pnp_set_target(void* handle, const char* ip, int port)
{
    pelvar_pnp_t* p = asPnp(handle);
    in_addr probe{};
    if (!p || !ip || ::inet_pton(AF_INET, ip, &probe) != 1 || port <= 0 || port > 65535)
        return -1;
    std::lock_guard<std::mutex> g(p->lock);
    p->target = ip;
    p->port = port;
    return 0;
}

PELVAR_API int pelvar_pnp_set_timeout(void* handle, int milliseconds)
{
    pelvar_pnp_t* p = asPnp(handle);
    if (!p || milliseconds <= 0)
        return -1;
    std::lock_guard<std::mutex> g(p->lock);
    p->timeoutMs = milliseconds;
    return 0;
}

} // extern "C"
