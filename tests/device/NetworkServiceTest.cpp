/*
 * Checks CNetworkService's thread handling: Stop and Join before Start leave its io_context alone,
 * and posted handlers run on a single thread other than the caller's. It also checks that Stop and
 * Join return while an operation is still pending and that its handler is never called, and that a
 * throwing handler leaves the thread running. The factory functions create independent services,
 * and destroying a started service must end its thread.
 */
#include "device/NetworkService.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

TEST(NetworkService, StopAndJoinWithoutStartDoNothing)
{
    CNetworkService s;
    s.Stop();
    s.Join();
    // Stop without a running thread must not put the io_context into the stopped state.
    EXPECT_FALSE(s.GetIOService().stopped());
}

TEST(NetworkService, HandlersRunOnItsOneThread)
{
    CNetworkService s;
    ASSERT_TRUE(s.Start());
    std::promise<std::thread::id> first, second;
    boost::asio::post(s.GetIOService(), [&] { first.set_value(std::this_thread::get_id()); });
    boost::asio::post(s.GetIOService(), [&] {
        EXPECT_TRUE(s.IsServiceThread());
        second.set_value(std::this_thread::get_id());
    });
    // Each get blocks until its handler has run, so both thread ids are known before comparing.
    const auto a = first.get_future().get();
    const auto b = second.get_future().get();
    EXPECT_EQ(a, b);
    EXPECT_NE(a, std::this_thread::get_id());
    // The test's own thread is not the service thread.
    EXPECT_FALSE(s.IsServiceThread());
    s.Stop();
    s.Join();
}

TEST(NetworkService, StopJoinReturnWhileWorkIsPendingAndItNeverRuns)
{
    std::atomic<bool> ran{false};
    auto s = std::make_unique<CNetworkService>();
    ASSERT_TRUE(s->Start());
    {
        // A wait far in the future keeps an operation pending across Stop and Join.
        auto timer = std::make_unique<boost::asio::steady_timer>(s->GetIOService(), 1h);
        timer->async_wait([&](const boost::system::error_code&) { ran = true; });
        s->Stop();
        s->Join();
        // Join has returned, so the pending wait can no longer complete on the service thread.
        EXPECT_FALSE(ran);
    }
    // Destroying the service with the cancelled wait still queued must discard its handler without
    // calling it.
    s.reset();
    EXPECT_FALSE(ran);
}

TEST(NetworkService, ThrowingHandlerDoesNotEndTheThread)
{
    CNetworkService s;
    ASSERT_TRUE(s.Start());
    std::promise<void> after;
    boost::asio::post(s.GetIOService(), [] { throw std::runtime_error("handler failed"); });
    boost::asio::post(s.GetIOService(), [&] { after.set_value(); });
    // This wait only ends if the thread survived the exception thrown by the first handler.
    after.get_future().get();
    s.Stop();
    s.Join();
}

TEST(NetworkService, DestroyingOneServiceLeavesAnotherWorking)
{
    INetworkService* first = nullptr;
    INetworkService* second = nullptr;
    ASSERT_TRUE(CreateNetworkService(&first));
    ASSERT_TRUE(CreateNetworkService(&second));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(first->Start());
    ASSERT_TRUE(second->Start());
    first->Stop();
    first->Join();
    INetworkService* kept = first;
    EXPECT_TRUE(ReleaseNetworkService(&first));
    // Release does not null the caller's pointer, so the caller must not use it afterwards.
    EXPECT_EQ(first, kept); // the caller's pointer is left as it was

    std::promise<void> ran;
    boost::asio::post(second->GetIOService(), [&] { ran.set_value(); });
    ran.get_future().get();
    second->Stop();
    second->Join();
    EXPECT_TRUE(ReleaseNetworkService(&second));

    INetworkService* none = nullptr;
    // Releasing a null pointer still reports success.
    EXPECT_TRUE(ReleaseNetworkService(&none));
}

TEST(NetworkService, DestructorEndsAThreadItsOwnerLeftRunning)
{
    auto s = std::make_unique<CNetworkService>();
    ASSERT_TRUE(s->Start());
    s.reset(); // must neither hang nor terminate the program
}

} // namespace
