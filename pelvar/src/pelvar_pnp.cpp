// Discovery module: one UDP broadcast, answers reported one by one on the handle's worker.
// Stands alone until the library's own module takes its place; same functions and codes.

#include "pelvar_pnp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>

namespace {

constexpr std::uint32_t kPnpGuard = 0x706E7001;
constexpr std::uint16_t kMagic = 0x5AA5;
constexpr std::uint16_t kCommand = 0x0130;
constexpr std::size_t kHeader = 8;
constexpr std::size_t kMaxAnswer = 1000; // longest answer read; the rest is cut
constexpr int kReceiveBuffer = 131072;   // socket receive buffer
constexpr int kDefaultTimeoutMs = 5;     // quiet time that ends a search
constexpr int kDefaultPort = 8000;
constexpr const char* kDefaultTarget = "255.255.255.255";

struct pnp_t
{
    std::uint32_t guard = kPnpGuard;
    int clientId = 0;
    int fd = -1;
    int wake[2] = {-1, -1}; // stop and delete write here to end a receive wait at once
    std::thread worker;

    // Written by the caller's thread through the exports, read by the worker; all under lock.
    std::mutex lock;
    std::condition_variable queuedOrQuit;
    pelvar_notify_cb fn_notify = nullptr; // set through pelvar_set_cb
    void* fn_notify_user = nullptr;
    std::string target = kDefaultTarget;
    int port = kDefaultPort;
    int timeoutMs = kDefaultTimeoutMs;
    int queued = 0;
    bool running = false;
    bool quit = false;
    bool freeOnExit = false; // deleted from its own notify call: the worker frees the handle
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

pnp_t* asPnp(void* handle)
{
    if (!handle || !isLive(handle))
        return nullptr;
    auto* p = static_cast<pnp_t*>(handle);
    return p->guard == kPnpGuard ? p : nullptr;
}

void notify(pnp_t* p, int32_t code, int64_t value)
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

bool stillRunning(pnp_t* p)
{
    std::lock_guard<std::mutex> g(p->lock);
    return p->running && !p->quit;
}

void drainWake(pnp_t* p)
{
    char sink[64];
    while (::read(p->wake[0], sink, sizeof sink) > 0) {
    }
}

template <std::size_t N> void copyText(char (&field)[N], const std::string& text)
{
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

int leadingNumber(const std::string& text)
{
    long long v = 0;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > 0x7FFFFFFF)
            return 0x7FFFFFFF;
    }
    return static_cast<int>(v);
}

// The answer's body is lines of "key:value". False when it names no address: such an answer
// cannot be offered as a device.
bool parseAnswer(const char* body, std::size_t length, pelvar_pnp_device_t& d)
{
    std::memset(&d, 0, sizeof d);
    copyText(d.model, "IPC");
    std::string text(body, strnlen(body, length));
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        if (key == "ip")
            copyText(d.ip, value);
        else if (key == "port")
            d.port = leadingNumber(value);
        else if (key == "num_vin")
            d.numVideoIn = leadingNumber(value);
        else if (key == "model" && !value.empty())
            copyText(d.model, value);
        else if (key == "nickname")
            copyText(d.nickname, value);
    }
    return d.ip[0] != '\0';
}

void search(pnp_t* p)
{
    std::string target;
    int port, timeoutMs;
    {
        std::lock_guard<std::mutex> g(p->lock);
        target = p->target;
        port = p->port;
        timeoutMs = p->timeoutMs;
    }
    drainWake(p);
    const int on = 1;
    const int size = kReceiveBuffer;
    if (::setsockopt(p->fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::setsockopt(p->fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
        notify(p, CB_PELVAR_PNP_END, -1);
        return;
    }
    notify(p, CB_PELVAR_PNP_START, 0);

    unsigned char request[kHeader] = {};
    const std::uint16_t magic = htons(kMagic), command = htons(kCommand);
    std::memcpy(request, &magic, 2);
    std::memcpy(request + 2, &command, 2); // length 0 follows
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, target.c_str(), &to.sin_addr) == 1)
        ::sendto(p->fd, request, sizeof request, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);

    char answer[kMaxAnswer + 1];
    while (stillRunning(p)) {
        pollfd w[2] = {{p->fd, POLLIN, 0}, {p->wake[0], POLLIN, 0}};
        const int r = ::poll(w, 2, timeoutMs);
        if (r <= 0 || (w[1].revents & POLLIN))
            break; // quiet for the time-out, failed, or stopped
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
    notify(p, CB_PELVAR_PNP_END, 0);
}

void freePnp(pnp_t* p)
{
    if (p->fd >= 0)
        ::close(p->fd);
    for (int fd : p->wake)
        if (fd >= 0)
            ::close(fd);
    p->guard = 0;
    delete p;
}

void workerMain(pnp_t* p)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> g(p->lock);
            p->queuedOrQuit.wait(g, [p] { return p->queued > 0 || p->quit; });
            if (p->quit)
                break;
            --p->queued;
        }
        search(p);
    }
    bool freeIt;
    {
        std::lock_guard<std::mutex> g(p->lock);
        freeIt = p->freeOnExit;
    }
    if (freeIt)
        freePnp(p);
}

void wakeWorker(pnp_t* p)
{
    const char b = 1;
    (void)!::write(p->wake[1], &b, 1);
}

// Ends the worker and frees the handle, which is no longer listed as live.
void destroy(pnp_t* p)
{
    const bool fromWorker = p->worker.get_id() == std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> g(p->lock);
        p->running = false;
        p->quit = true;
        p->freeOnExit = fromWorker;
        if (fromWorker) { // the caller is going away: nothing more may reach it
            p->fn_notify = nullptr;
            p->fn_notify_user = nullptr;
        }
        p->queuedOrQuit.notify_one();
    }
    wakeWorker(p);
    if (fromWorker) {
        // Deleted from its own notify call: the worker frees the handle once it has returned.
        p->worker.detach();
        return;
    }
    // The worker wakes at once (see wakeWorker), so the join is short.
    p->worker.join();
    freePnp(p);
}

} // namespace

bool dl_pnp_read_answer(const char* datagram, std::size_t length, pelvar_pnp_device_t* device)
{
    if (!datagram || !device || length < kHeader)
        return false;
    std::uint16_t cmd;
    std::uint32_t announced;
    std::memcpy(&cmd, datagram + 2, 2);
    std::memcpy(&announced, datagram + 4, 4);
    if (ntohs(cmd) != kCommand)
        return false;
    const std::size_t body = length - kHeader;
    const std::size_t taken = ntohl(announced) < body ? ntohl(announced) : body;
    return parseAnswer(datagram + kHeader, taken, *device);
}

bool dl_pnp_is_handle(const void* handle)
{
    return handle && isLive(handle);
}

bool dl_pnp_set_cb(void* handle, pelvar_notify_cb fn, void* user)
{
    pnp_t* p = asPnp(handle);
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
    auto* p = new (std::nothrow) pnp_t;
    if (!p)
        return nullptr;
    p->clientId = clientId ? clientId : static_cast<int>(std::time(nullptr));
    p->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (p->fd < 0 || ::pipe2(p->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        freePnp(p);
        return nullptr;
    }
    try {
        p->worker = std::thread(workerMain, p);
    } catch (const std::exception&) {
        freePnp(p);
        return nullptr;
    }
    try {
        std::lock_guard<std::mutex> g(g_liveLock);
        liveHandles().insert(p);
    } catch (const std::exception&) {
        destroy(p);
        return nullptr;
    }
    return p;
}

PELVAR_API int pelvar_pnp_start(void* handle)
{
    pnp_t* p = asPnp(handle);
    if (!p)
        return -1;
    std::lock_guard<std::mutex> g(p->lock);
    if (p->quit)
        return -1;
    p->running = true;
    ++p->queued;
    p->queuedOrQuit.notify_one();
    return 0;
}

PELVAR_API void pelvar_pnp_stop(void* handle)
{
    pnp_t* p = asPnp(handle);
    if (!p)
        return;
    {
        std::lock_guard<std::mutex> g(p->lock);
        p->running = false;
    }
    wakeWorker(p);
}

PELVAR_API void pelvar_pnp_delete(void* handle)
{
    pnp_t* p = asPnp(handle);
    if (!p)
        return;
    {
        std::lock_guard<std::mutex> g(g_liveLock);
        liveHandles().erase(p);
    }
    destroy(p);
}

PELVAR_API int pelvar_pnp_set_target(void* handle, const char* ip, int port)
{
    pnp_t* p = asPnp(handle);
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
    pnp_t* p = asPnp(handle);
    if (!p || milliseconds <= 0)
        return -1;
    std::lock_guard<std::mutex> g(p->lock);
    p->timeoutMs = milliseconds;
    return 0;
}

} // extern "C"
