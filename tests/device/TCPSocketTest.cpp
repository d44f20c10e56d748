#include "device/TCPSocket.h"
#include "device/NetworkService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 15s;    // upper bound for anything that should happen
constexpr auto kQuiet = 200ms; // how long "nothing more arrives" is watched

// A plain POSIX peer on 127.0.0.1, driven step by step by the test.
class CLoopbackPeer
{
public:
    CLoopbackPeer()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 4);
        socklen_t n = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~CLoopbackPeer()
    {
        closeClient();
        ::close(m_listen);
    }
    int port() const { return m_port; }

    bool accept()
    {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) != 1)
            return false;
        m_client = ::accept(m_listen, nullptr, nullptr);
        return m_client >= 0;
    }
    bool write(const std::string& s)
    {
        return ::send(m_client, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
    }
    std::string read(std::size_t n)
    {
        std::string out;
        while (out.size() < n) {
            pollfd p{m_client, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) != 1)
                break;
            char buf[256];
            const ssize_t got = ::recv(m_client, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(got));
        }
        return out;
    }
    int client() const { return m_client; }
    void closeClient()
    {
        if (m_client >= 0)
            ::close(m_client);
        m_client = -1;
    }

private:
    int m_listen = -1;
    int m_client = -1;
    int m_port = 0;
};

// A port on 127.0.0.1 that nobody listens on.
int closedPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(s);
    return ntohs(a.sin_port);
}

// Collects results from the service thread; the test thread waits on them.
class CResults
{
public:
    NetworkResultCallback callback()
    {
        return [this](_NETWORKRESULT* r) {
            if (m_onResult)
                m_onResult(*r);
            // Notified under the lock: once a waiter sees the result, this object is left alone.
            std::lock_guard<std::mutex> g(m_lock);
            m_results.push_back(*r);
            m_changed.notify_all();
        };
    }
    // Runs on the service thread before a result is stored; set before Open.
    std::function<void(const _NETWORKRESULT&)> m_onResult;

    bool waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, kWait, [&] { return m_results.size() >= count; });
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_results.size();
    }
    _NETWORKRESULT at(std::size_t i)
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_results.at(i);
    }
    // True when the count stays where it is for a while.
    bool staysAt(std::size_t n)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return !m_changed.wait_for(g, kQuiet, [&] { return m_results.size() != n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<_NETWORKRESULT> m_results;
};

class TCPSocketTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_service.Start()); }
    void TearDown() override
    {
        m_service.Stop();
        m_service.Join();
    }

    // Opens and connects the socket to the peer; returns when the peer has accepted and the
    // connect result arrived.
    void connect(CTCPSocket& s, CResults& results, CLoopbackPeer& peer)
    {
        ASSERT_TRUE(s.Open(results.callback()));
        ASSERT_TRUE(s.Connect("127.0.0.1", peer.port()));
        ASSERT_TRUE(peer.accept());
        ASSERT_TRUE(results.waitFor(1));
        const _NETWORKRESULT r = results.at(0);
        ASSERT_EQ(r.kind, NETRESULT_CONNECT);
        ASSERT_EQ(r.error, NETERROR_NONE);
        ASSERT_FALSE(s.IsClosed());
    }

    CNetworkService m_service;
};

TEST_F(TCPSocketTest, ReceiveCompletesOnlyWhenAllBytesArrived)
{
    CLoopbackPeer peer;
    CResults results;
    CTCPSocket s(&m_service);
    connect(s, results, peer);

    const std::string request = "hello recorder";
    ASSERT_TRUE(s.Send(request.data(), static_cast<int>(request.size())));
    EXPECT_EQ(peer.read(request.size()), request);
    ASSERT_TRUE(results.waitFor(2));
    EXPECT_EQ(results.at(1).kind, NETRESULT_SEND);
    EXPECT_EQ(results.at(1).length, static_cast<int>(request.size()));

    char buffer[32] = {};
    ASSERT_TRUE(s.Receive(buffer, sizeof buffer));
    ASSERT_TRUE(peer.write(std::string(10, 'a')));
    EXPECT_TRUE(results.staysAt(2)); // 10 of 32 bytes: nothing yet
    ASSERT_TRUE(peer.write(std::string(12, 'b')));
    EXPECT_TRUE(results.staysAt(2));
    ASSERT_TRUE(peer.write(std::string(10, 'c') + "next packet"));
    ASSERT_TRUE(results.waitFor(3));
    const _NETWORKRESULT r = results.at(2);
    EXPECT_EQ(r.kind, NETRESULT_RECEIVE);
    EXPECT_EQ(r.error, NETERROR_NONE);
    EXPECT_EQ(r.length, 32);
    EXPECT_EQ(std::string(buffer, sizeof buffer),
              std::string(10, 'a') + std::string(12, 'b') + std::string(10, 'c'));

    // The bytes behind stay for the next receive.
    char next[11] = {};
    ASSERT_TRUE(s.Receive(next, sizeof next));
    ASSERT_TRUE(results.waitFor(4));
    EXPECT_EQ(std::string(next, sizeof next), "next packet");
    s.Stop();
    s.Close();
}

TEST_F(TCPSocketTest, ClosedPortGivesExactlyOneFailure)
{
    CResults results;
    CTCPSocket s(&m_service);
    ASSERT_TRUE(s.Open(results.callback()));
    ASSERT_TRUE(s.Connect("127.0.0.1", closedPort()));
    ASSERT_TRUE(results.waitFor(1));
    const _NETWORKRESULT r = results.at(0);
    EXPECT_EQ(r.kind, NETRESULT_CONNECT);
    EXPECT_EQ(r.error, NETERROR_CONNECT);
    EXPECT_STREQ(r.message, "Network Error");
    EXPECT_TRUE(results.staysAt(1));
    EXPECT_TRUE(s.IsClosed());
    char b[4];
    EXPECT_FALSE(s.Send(b, 4)); // refused without a report
    EXPECT_FALSE(s.Receive(b, 4));
    EXPECT_TRUE(results.staysAt(1));
}

TEST_F(TCPSocketTest, CallsOutOfOrderAreRefused)
{
    CResults results;
    CTCPSocket s(&m_service);
    char b[4] = {};
    EXPECT_FALSE(s.Connect("127.0.0.1", 1)); // not opened
    EXPECT_FALSE(s.Send(b, 4));
    EXPECT_TRUE(s.IsClosed());
    ASSERT_TRUE(s.Open(results.callback()));
    EXPECT_FALSE(s.Open(results.callback())); // already open
    EXPECT_FALSE(s.Connect("127.0.0.1", 0));
    EXPECT_FALSE(s.Connect("127.0.0.1", 70000));
    EXPECT_FALSE(s.Connect(nullptr, 80));
    EXPECT_FALSE(s.Send(b, 4)); // not connected
    EXPECT_FALSE(s.Receive(b, -1));
    s.Stop();
    s.Stop();                                 // a second stop does nothing
    EXPECT_FALSE(s.Connect("127.0.0.1", 80)); // stopped
    s.Close();
    EXPECT_EQ(results.count(), 0u);
}

TEST_F(TCPSocketTest, LaterFailuresAfterTheFirstAreNotReported)
{
    CLoopbackPeer peer;
    CResults results;
    CTCPSocket s(&m_service);
    connect(s, results, peer);
    char b[8];
    ASSERT_TRUE(s.Receive(b, sizeof b));
    peer.closeClient();
    ASSERT_TRUE(results.waitFor(2));
    EXPECT_EQ(results.at(1).kind, NETRESULT_RECEIVE);
    EXPECT_EQ(results.at(1).error, NETERROR_RECEIVE);
    EXPECT_STREQ(results.at(1).message, "Network Error");
    // The socket does not close itself; further failing operations stay silent.
    ASSERT_TRUE(s.Receive(b, sizeof b));
    EXPECT_TRUE(results.staysAt(2));
    s.Close();
}

TEST_F(TCPSocketTest, SilentPeerTimesOutAndIdleSocketDoesNot)
{
    CLoopbackPeer peer;
    CResults results;
    CTCPSocket s(&m_service, 150ms);
    connect(s, results, peer);

    // A receive answered in time, then nothing outstanding: the deadline must not fire.
    char b[4];
    ASSERT_TRUE(s.Receive(b, sizeof b));
    ASSERT_TRUE(peer.write("pong"));
    ASSERT_TRUE(results.waitFor(2));
    EXPECT_EQ(results.at(1).error, NETERROR_NONE);
    EXPECT_TRUE(results.staysAt(2));

    // A receive the peer never answers.
    ASSERT_TRUE(s.Receive(b, sizeof b));
    ASSERT_TRUE(results.waitFor(3));
    const _NETWORKRESULT r = results.at(2);
    EXPECT_EQ(r.kind, NETRESULT_RECEIVE);
    EXPECT_EQ(r.error, NETERROR_TIMEOUT);
    EXPECT_STREQ(r.message, "");
    EXPECT_TRUE(results.staysAt(3)); // the cancelled receive adds nothing
    s.Close();
}

// A receive without deadline waits out a quiet peer, also after a timed send has finished,
// and still delivers its data; a send that follows keeps its own deadline.
TEST_F(TCPSocketTest, ReceiveWithoutDeadlineWaitsForAQuietPeer)
{
    CLoopbackPeer peer;
    CResults results;
    CTCPSocket s(&m_service, 150ms);
    connect(s, results, peer);

    char b[4];
    ASSERT_TRUE(s.Receive(b, sizeof b, false));
    ASSERT_TRUE(s.Send("ping", 4));
    ASSERT_TRUE(results.waitFor(2));
    EXPECT_EQ(results.at(1).kind, NETRESULT_SEND);
    EXPECT_EQ(results.at(1).error, NETERROR_NONE);
    EXPECT_TRUE(results.staysAt(2)); // longer than the send's deadline
    ASSERT_TRUE(peer.write("pong"));
    ASSERT_TRUE(results.waitFor(3));
    EXPECT_EQ(results.at(2).kind, NETRESULT_RECEIVE);
    EXPECT_EQ(results.at(2).error, NETERROR_NONE);
    EXPECT_EQ(std::string(b, 4), "pong");
    s.Close();
}

TEST_F(TCPSocketTest, NothingArrivesAfterStop)
{
    struct Case
    {
        const char* name;
        bool stopInsideCallback;
    };
    for (const Case& c :
         {Case{"from the owner's thread", false}, Case{"inside the callback", true}}) {
        SCOPED_TRACE(c.name);
        CLoopbackPeer peer;
        CResults results;
        CTCPSocket s(&m_service);
        char buffer[64];
        std::atomic<int> received{0};
        results.m_onResult = [&](const _NETWORKRESULT& r) {
            if (r.kind == NETRESULT_RECEIVE && r.error == NETERROR_NONE) {
                if (c.stopInsideCallback && ++received == 5) {
                    s.Stop();
                    EXPECT_FALSE(s.Receive(buffer, sizeof buffer)); // refused once stopped
                    return;
                }
                s.Receive(buffer, sizeof buffer); // keep reading from the service thread
            } else if (r.kind == NETRESULT_CONNECT && r.error == NETERROR_NONE) {
                s.Receive(buffer, sizeof buffer);
            }
        };
        connect(s, results, peer);

        // The peer floods until its writes fail.
        std::atomic<bool> stopWriting{false};
        std::thread writer([&] {
            const std::string chunk(4096, 'x');
            while (!stopWriting && peer.write(chunk)) {
            }
        });
        ASSERT_TRUE(results.waitFor(c.stopInsideCallback ? 6 : 20));
        if (!c.stopInsideCallback)
            s.Stop();
        const std::size_t atStop = results.count();
        EXPECT_TRUE(results.staysAt(atStop));
        if (c.stopInsideCallback)
            EXPECT_EQ(atStop, 6u); // connect + 5 receives
        s.Close();
        stopWriting = true;
        ::shutdown(peer.client(), SHUT_RDWR);
        writer.join();
        EXPECT_EQ(results.count(), atStop);
    }
}

TEST_F(TCPSocketTest, CloseAndOpenAgainConnectsAfresh)
{
    CLoopbackPeer peer;
    CResults first;
    CTCPSocket s(&m_service);
    connect(s, first, peer);
    s.Close();
    EXPECT_TRUE(s.IsClosed());
    peer.closeClient();

    CResults second;
    connect(s, second, peer);
    const std::string ping = "again";
    ASSERT_TRUE(s.Send(ping.data(), static_cast<int>(ping.size())));
    EXPECT_EQ(peer.read(ping.size()), ping);
    ASSERT_TRUE(second.waitFor(2));
    EXPECT_EQ(first.count(), 1u); // nothing of the new connection reaches the old callback
    s.Close();
}

TEST(TCPSocketService, StopJoinReturnWithOperationsPending)
{
    CLoopbackPeer peer;
    CResults results;
    auto service = std::make_unique<CNetworkService>();
    ASSERT_TRUE(service->Start());
    auto s = std::make_unique<CTCPSocket>(service.get(), 0ms); // no deadline: stays pending
    ASSERT_TRUE(s->Open(results.callback()));
    ASSERT_TRUE(s->Connect("127.0.0.1", peer.port()));
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(results.waitFor(1));
    char b[16];
    ASSERT_TRUE(s->Receive(b, sizeof b));
    service->Stop();
    service->Join();
    // With the service gone the socket still closes without waiting for it.
    s->Close();
    s.reset();
    service.reset();
    EXPECT_EQ(results.count(), 1u);
}

} // namespace
