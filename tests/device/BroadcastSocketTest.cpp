#include "device/BroadcastSocket.h"

#include "DiscoveryTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using discoverytest::CNetNamespaces;
using discoverytest::CResponder;
using discoverytest::kQuiet;
using discoverytest::kWait;

namespace {

HostIPv4Address loopback()
{
    // The index is looked up on this host rather than written as a number, so the entry matches
    // the real lo.
    return {"lo", ::if_nametoindex("lo"), "127.0.0.1"};
}

// What the set's callback received, one entry per call.
struct Received
{
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::pair<std::string, std::string>> datagrams; // (bytes, sender)

    DatagramCallback callback()
    {
        // The bytes are copied into a std::string of exactly length bytes. Each entry keeps them
        // after the call returns, and a shorter datagram cannot carry a longer one's tail.
        return [this](void* data, int length, const std::string& sender) {
            std::lock_guard<std::mutex> g(lock);
            datagrams.emplace_back(std::string(static_cast<char*>(data), length), sender);
            arrived.notify_all();
        };
    }
    bool waitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        // False when kWait passes before n entries are there; the predicate also counts entries
        // that arrived before the wait began.
        return arrived.wait_for(g, kWait, [&] { return datagrams.size() >= n; });
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> g(lock);
        return datagrams.size();
    }
};

// A plain UDP peer on 127.0.0.1.
class CPeer
{
public:
    CPeer()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Port 0 lets the kernel pick a free port, and getsockname reads back the one it chose;
        // the tests use that port as the set's target.
        sockaddr_in a = address(0);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~CPeer() { ::close(m_fd); }
    int port() const { return m_port; }
    void sendTo(int port, const std::string& bytes)
    {
        sockaddr_in a = address(port);
        ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // One datagram, with the sender's port; empty when none came in time.
    std::string receive(int* fromPort)
    {
        // Waits at most kWait. On a timeout or error, *fromPort is left unset and the result is an
        // empty string.
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) != 1)
            return {};
        char buf[2048];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const ssize_t got =
            ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
        *fromPort = ntohs(from.sin_port);
        return got > 0 ? std::string(buf, got) : std::string();
    }

private:
    static sockaddr_in address(int port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        return a;
    }
    int m_fd = -1;
    int m_port = 0;
};

BroadcastOptions loopbackOptions(int targetPort)
{
    BroadcastOptions o;
    o.listAddresses = [] { return std::vector<HostIPv4Address>{loopback()}; };
    o.target = "127.0.0.1";
    o.targetPort = targetPort;
    return o;
}

} // namespace

// The send leaves from the set's port, and every answer comes back whole with its own length
// and its sender, also a short one after a long one.
TEST(BroadcastSocketTest, SendsFromItsPortAndDeliversEachAnswerWithItsLengthAndSender)
{
    CPeer peer;
    const int port = discoverytest::freeUdpPort();
    Received got;
    CBroadcastSocket set(port, loopbackOptions(peer.port()));
    set.SetCallback(got.callback());
    set.Open();
    // One address in the list gives exactly one socket.
    ASSERT_EQ(set.LocalAddresses(), std::vector<std::string>{"127.0.0.1"});

    const char request[] = "hello";
    set.Send(request, 5);
    int from = 0;
    ASSERT_EQ(peer.receive(&from), "hello");
    // The peer sees the set's own port as the source, so answers sent back to that port reach the
    // set.
    EXPECT_EQ(from, port);

    // The long datagram goes first, so a shorter one after it would reveal a stale tail or a wrong
    // length.
    const std::string longer(100, 'L'), shorter(20, 's');
    peer.sendTo(port, longer);
    peer.sendTo(port, shorter);
    ASSERT_TRUE(got.waitFor(2));
    // Stop comes before datagrams is read without the lock.
    set.Stop();
    EXPECT_EQ(got.datagrams[0], std::make_pair(longer, std::string("127.0.0.1")));
    EXPECT_EQ(got.datagrams[1], std::make_pair(shorter, std::string("127.0.0.1")));
}

// Addresses that cannot be used are skipped; the rest still get their socket.
TEST(BroadcastSocketTest, OpensOneSocketPerUsableAddress)
{
    const unsigned lo = ::if_nametoindex("lo");
    struct Case
    {
        const char* what;
        std::vector<HostIPv4Address> addresses;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"no address at all", {}, {}},
        {"an address the host does not have",
         {loopback(), {"lo", lo, "192.0.2.55"}},
         {"127.0.0.1"}},
        {"not an address", {{"lo", lo, "not-an-ip"}, loopback()}, {"127.0.0.1"}},
        {"a second address on the same interface",
         {loopback(), {"lo", lo, "127.0.0.2"}},
         {"127.0.0.1", "127.0.0.2"}},
        {"an interface that does not exist", {{"zux2-none", 0, "127.0.0.1"}}, {"127.0.0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both the target and the set's own port are fresh, so no answer comes and the count must
        // stay zero.
        BroadcastOptions o = loopbackOptions(discoverytest::freeUdpPort());
        o.listAddresses = [&c] { return c.addresses; };
        Received got;
        CBroadcastSocket set(discoverytest::freeUdpPort(), o);
        set.SetCallback(got.callback());
        set.Open();
        EXPECT_EQ(set.LocalAddresses(), c.expected);
        set.Send("x", 1); // with no socket this sends nothing and must not fail
        set.Stop();
        EXPECT_EQ(got.count(), 0u);
    }
}

TEST(BroadcastSocketTest, NoCallbackRunsOnceStopHasReturned)
{
    const int port = discoverytest::freeUdpPort();
    Received got;
    CBroadcastSocket set(port, loopbackOptions(discoverytest::freeUdpPort()));
    set.SetCallback(got.callback());
    set.Open();
    CPeer peer;
    std::atomic<bool> flooding{true};
    // Datagrams keep coming during and after Stop, so any callback that ran late would raise the
    // count.
    std::thread flood([&] {
        while (flooding)
            peer.sendTo(port, "datagram");
    });
    // Ten deliveries show that the receive path is running before Stop is called.
    ASSERT_TRUE(got.waitFor(10));
    set.Stop();
    const std::size_t atStop = got.count();
    std::this_thread::sleep_for(kQuiet);
    // The flood ends only after the kQuiet watch, so datagrams were arriving all through it.
    flooding = false;
    flood.join();
    EXPECT_EQ(got.count(), atStop);
}

// A socket whose receives keep coming back empty must neither flood the callback nor spin.
TEST(BroadcastSocketTest, BrokenSocketDoesNotFloodTheCallback)
{
    BroadcastOptions o = loopbackOptions(discoverytest::freeUdpPort());
    // With kWait as the retry delay, at most one failure can be reported within the kQuiet sleep
    // below.
    o.retryDelay = kWait;
    // A socket turned into something else fails every receive at once.
    o.socketOpened = [](int fd) {
        // dup2 puts /dev/null behind the same descriptor number, so the set keeps its fd while the
        // socket behind it is gone.
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::dup2(null, fd);
        ::close(null);
    };
    std::atomic<int> failures{0};
    o.receiveFailed = [&failures] { ++failures; };
    Received got;
    CBroadcastSocket set(discoverytest::freeUdpPort(), o);
    set.SetCallback(got.callback());
    set.Open();
    // The address still gets its socket; only its receives fail.
    ASSERT_EQ(set.LocalAddresses().size(), 1u);
    std::this_thread::sleep_for(kQuiet);
    set.Stop();
    EXPECT_EQ(got.count(), 0u);
    EXPECT_EQ(failures, 1); // the retry waits its delay, longer than the test
}

// On a host with two addresses on one interface: a socket for each address (and loopback),
// and one Send puts one datagram out from each address.
TEST(BroadcastSocketTest, OneSendLeavesOnceFromEveryAddress)
{
    CNetNamespaces ns;
    if (!ns.ok())
        GTEST_SKIP() << "no network namespace for broadcasting: " << ns.error();
    // The set is built with just the port, so it uses the host's real address list and broadcast
    // target; the responder listens on the same port.
    constexpr int kPort = 1010;
    CResponder responder;
    ASSERT_TRUE(responder.start({"--family", "count", "--port", QString::number(kPort)},
                                ns.responderNamespace()));
    std::vector<std::string> sockets;
    ASSERT_TRUE(ns.runInClient([&] {
        CBroadcastSocket set(kPort);
        set.SetCallback([](void*, int, const std::string&) {});
        set.Open();
        sockets = set.LocalAddresses();
        set.Send("count me", 8);
        set.Stop();
    }));
    std::sort(sockets.begin(), sockets.end());
    // The client namespace's two addresses and loopback each get a socket. Sorting makes the order
    // of the list irrelevant.
    EXPECT_EQ(sockets, (std::vector<std::string>{"10.77.0.1", "10.77.0.2", "127.0.0.1"}));

    // The first call gives the datagrams up to kWait to arrive. The second asks for one more than
    // expected and waits kQuiet, so a sender heard twice, or a copy from the loopback socket,
    // would show up as an extra entry.
    responder.senders(CNetNamespaces::kClientAddresses.size(), kWait);
    std::vector<std::string> senders =
        responder.senders(CNetNamespaces::kClientAddresses.size() + 1, kQuiet);
    std::sort(senders.begin(), senders.end());
    EXPECT_EQ(senders, CNetNamespaces::kClientAddresses);
}
