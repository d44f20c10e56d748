/*
 * Exercises the hnq_thread message ring and worker through its C functions: coalescing gets,
 * wrap-around order, concurrent posts, per-type lookup, full-ring posts with and without a worker,
 * and stop, restart and give-up of a worker. Each test owns its object through ThreadPtr, so it is
 * deleted at scope end even when an ASSERT returns early. The worker tests share g_release and the
 * two worker bodies, ignoreStop and pollStop. The give-up test uses hnq_thread_live_count to tell
 * when a given-up worker has finally returned.
 */
#include "pelvar/src/common/dl_limits.h"
#include "pelvar/src/common/dl_reason.h"
#include "pelvar/src/frame/hnq_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct ThreadDeleter
{
    // Lets unique_ptr free the object with hnq_thread_delete instead of delete.
    void operator()(hnq_thread_t* t) const { hnq_thread_delete(t); }
};
using ThreadPtr = std::unique_ptr<hnq_thread_t, ThreadDeleter>;

// Builds a zeroed message whose first data byte carries tag, so each get can be traced back to its
// post; tags above 255 are cut to 8 bits.
hnq_msg_t message(int type, int keep, int tag)
{
    hnq_msg_t m{};
    m.type = type;
    m.keep = keep;
    m.data[0] = static_cast<uint8_t>(tag);
    return m;
}

// Waits (bounded) for the worker threads of the whole library to have returned.
bool allThreadsReturned()
{
    // The 15-second bound makes a stuck worker fail the test instead of hanging it.
    const auto until = Clock::now() + std::chrono::seconds(15);
    while (hnq_thread_live_count() != 0 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return hnq_thread_live_count() == 0;
}

// Each case posts every message in order, then gets with the coalesce flag until a get fails, and
// compares the tags.
struct CoalesceCase
{
    const char* name;
    std::vector<hnq_msg_t> posted;
    int coalesce;
    std::vector<int> expectedTags; // in the order the gets return them
};

class HnqThreadCoalesce : public ::testing::TestWithParam<CoalesceCase>
{
};

TEST_P(HnqThreadCoalesce, GetsYieldTheExpectedMessages)
{
    const CoalesceCase& c = GetParam();
    ThreadPtr t(hnq_thread_new(1));
    ASSERT_TRUE(t);
    for (const hnq_msg_t& m : c.posted)
        ASSERT_EQ(0, hnq_thread_post(t.get(), &m));
    std::vector<int> tags;
    hnq_msg_t out{};
    // Drains until get returns non-zero; on an empty ring the loop ends at once and tags stays
    // empty.
    while (hnq_thread_get(t.get(), &out, c.coalesce) == 0)
        tags.push_back(out.data[0]);
    EXPECT_EQ(c.expectedTags, tags);
}

// Worked example: types 5, 7, 5, 7 with tags 1 to 4 and coalesce 1 give 3 then 4. With 5 plain, 5
// kept, 5 plain (tags 1, 2, 3) the result is 2, 3: tag 1 is dropped, but the kept message is still
// returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, HnqThreadCoalesce,
    ::testing::Values(
        CoalesceCase{"AlternatingTypesCollapseToTheLastOfEach",
                     {message(5, 0, 1), message(7, 0, 2), message(5, 0, 3), message(7, 0, 4)},
                     1,
                     {3, 4}},
        CoalesceCase{
            "KeptMessagesAreNeverDropped", {message(5, 1, 1), message(5, 0, 2)}, 1, {1, 2}},
        CoalesceCase{"KeptMessageLaterInTheRingIsNotSkipped",
                     {message(5, 0, 1), message(5, 1, 2), message(5, 0, 3)},
                     1,
                     {2, 3}},
        CoalesceCase{"BurstOfOneTypeYieldsTheLast",
                     {message(9, 0, 1), message(9, 0, 2), message(9, 0, 3), message(4, 0, 4)},
                     1,
                     {3, 4}},
        CoalesceCase{"PlainGetKeepsEveryMessageInOrder",
                     {message(5, 0, 1), message(7, 0, 2), message(5, 0, 3)},
                     0,
                     {1, 2, 3}},
        CoalesceCase{"EmptyRingYieldsNothing", {}, 1, {}}),
    [](const ::testing::TestParamInfo<CoalesceCase>& i) { return i.param.name; });

TEST(HnqThread, RingWrapsAroundWithoutLosingOrder)
{
    ThreadPtr t(hnq_thread_new(1));
    int next = 0;
    // Three rounds of 200 push 600 messages through one object. Tags are masked to a byte, so post
    // 300 carries 44.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 200; ++i) {
            hnq_msg_t m = message(1, 0, (round * 200 + i) & 0xFF);
            ASSERT_EQ(0, hnq_thread_post(t.get(), &m));
        }
        hnq_msg_t out{};
        for (int i = 0; i < 200; ++i, ++next) {
            ASSERT_EQ(0, hnq_thread_get(t.get(), &out, 0));
            EXPECT_EQ(next & 0xFF, out.data[0]);
        }
        // After exactly 200 gets the ring must be empty, so one more get returns -1.
        EXPECT_EQ(-1, hnq_thread_get(t.get(), &out, 0));
    }
}

// A worker queues messages to its own loop while callers post too: no post may overwrite
// another's slot.
TEST(HnqThread, TwoPostersLoseNoMessage)
{
    ThreadPtr t(hnq_thread_new(1));
    // Without a worker, a post at the wait mark is refused (see
    // FullRingWithoutThreadRefusesThePost), so 200 posts must stay below it.
    constexpr int kEach = 100; // both together stay below the ring's wait mark
    for (int round = 0; round < 300; ++round) {
        std::atomic<int> ready{0};
        auto poster = [&](int base) {
            ready.fetch_add(1);
            // Spin barrier: neither poster starts until both have arrived, so their posts overlap
            // as much as possible.
            while (ready.load() < 2) {
            }
            for (int i = 0; i < kEach; ++i) {
                hnq_msg_t m = message(1, 0, 0);
                const int tag = base + i;
                // The tag is stored as a whole int, because 0 to 199 is needed to tell the two
                // posters apart.
                std::memcpy(m.data, &tag, sizeof tag);
                hnq_thread_post(t.get(), &m);
            }
        };
        std::thread a(poster, 0), b(poster, kEach);
        a.join();
        b.join();
        std::vector<bool> seen(2 * kEach, false);
        hnq_msg_t out{};
        int got = 0;
        while (hnq_thread_get(t.get(), &out, 0) == 0) {
            int tag = -1;
            std::memcpy(&tag, out.data, sizeof tag);
            ASSERT_TRUE(tag >= 0 && tag < 2 * kEach) << round;
            // A repeated tag means one slot was read twice, that is, another post was overwritten;
            // the count check below catches lost posts.
            EXPECT_FALSE(seen[tag]) << "twice: " << tag;
            seen[tag] = true;
            ++got;
        }
        ASSERT_EQ(2 * kEach, got) << "round " << round;
    }
}

TEST(HnqThread, WaitingSeesOnlyUnreadMessagesOfTheType)
{
    ThreadPtr t(hnq_thread_new(1));
    EXPECT_FALSE(hnq_thread_waiting(t.get(), 2));
    hnq_msg_t m = message(2, 0, 1);
    ASSERT_EQ(0, hnq_thread_post(t.get(), &m));
    m = message(3, 0, 2);
    ASSERT_EQ(0, hnq_thread_post(t.get(), &m));
    EXPECT_TRUE(hnq_thread_waiting(t.get(), 2));
    EXPECT_TRUE(hnq_thread_waiting(t.get(), 3));
    EXPECT_FALSE(hnq_thread_waiting(t.get(), 4));
    hnq_msg_t out{};
    ASSERT_EQ(0, hnq_thread_get(t.get(), &out, 0));
    // The first get consumed the type-2 message, so only type 3 is still unread.
    EXPECT_FALSE(hnq_thread_waiting(t.get(), 2));
    EXPECT_TRUE(hnq_thread_waiting(t.get(), 3));
    ASSERT_EQ(0, hnq_thread_get(t.get(), &out, 0));
    EXPECT_FALSE(hnq_thread_waiting(t.get(), 3));
}

TEST(HnqThread, FullRingWithoutThreadRefusesThePost)
{
    ThreadPtr t(hnq_thread_new(1));
    hnq_msg_t m = message(1, 0, 0);
    for (int i = 0; i < dl_limits::kRingPostWaitAt; ++i)
        ASSERT_EQ(0, hnq_thread_post(t.get(), &m)) << i;
    // With no thread running nothing can drain the ring, so a post at the wait mark returns -1.
    EXPECT_EQ(-1, hnq_thread_post(t.get(), &m));
}

// Holds ignoreStop's worker until the test sets it; each test resets it to false before starting a
// worker.
std::atomic<bool> g_release{false};

int ignoreStop(void*)
{
    // Never looks at the stop flag: only the test lets it go.
    while (!g_release.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}

int pollStop(void* arg)
{
    auto* t = static_cast<hnq_thread_t*>(arg);
    // Checks the stop flag between sleeps of 10000; the 15000 bound used on stop leaves room for
    // more than one such sleep.
    while (!hnq_thread_stopping(t))
        hnq_thread_sleep(t, 10000);
    return 0;
}

TEST(HnqThread, FullRingOnRunningThreadStoresAfterTheWait)
{
    // A 1 ms step keeps the waiting post short; the default is restored at the end.
    dl_tunables().ring_post_wait_step_ms = 1;
    ThreadPtr t(hnq_thread_new(1));
    g_release = false;
    ASSERT_EQ(0, hnq_thread_start(t.get(), ignoreStop, nullptr));
    hnq_msg_t m = message(1, 0, 0);
    for (int i = 0; i < dl_limits::kRingPostWaitAt; ++i)
        ASSERT_EQ(0, hnq_thread_post(t.get(), &m));
    // The worker never reads the ring, yet this post returns 0 after its wait instead of being
    // refused.
    EXPECT_EQ(0, hnq_thread_post(t.get(), &m)); // the 253rd waits, then is stored
    g_release = true;
    EXPECT_EQ(0, hnq_thread_stop(t.get(), 5000));
    dl_tunables().ring_post_wait_step_ms = dl_limits::kRingPostWaitStepMs;
}

TEST(HnqThread, StopWakesAnIdleWorkerAtOnce)
{
    ThreadPtr t(hnq_thread_new(1));
    ASSERT_EQ(0, hnq_thread_start(t.get(), pollStop, t.get()));
    // A second start on a running object returns -1.
    EXPECT_EQ(-1, hnq_thread_start(t.get(), pollStop, t.get())); // already running
    EXPECT_EQ(1, hnq_thread_running(t.get()));
    EXPECT_EQ(0, hnq_thread_stop(t.get(), 15000));
    EXPECT_EQ(0, hnq_thread_reason(t.get()));
    EXPECT_EQ(0, hnq_thread_running(t.get()));
    // Stopping an already stopped object still returns 0.
    EXPECT_EQ(0, hnq_thread_stop(t.get(), 1000)); // a second stop
    // It can be started again, with an empty ring.
    ASSERT_EQ(0, hnq_thread_start(t.get(), pollStop, t.get()));
    hnq_msg_t out{};
    EXPECT_EQ(-1, hnq_thread_get(t.get(), &out, 0));
    EXPECT_EQ(0, hnq_thread_stop(t.get(), 15000));
}

TEST(HnqThread, StopOfNeverStartedObjectReturnsZero)
{
    ThreadPtr t(hnq_thread_new(0));
    EXPECT_EQ(0, hnq_thread_stop(t.get(), 1000));
}

TEST(HnqThread, ThreadThatNeverPollsIsGivenUpAfterTheWait)
{
    struct Case
    {
        int waitMs;
    };
    // A wait of 0 gives up at once; 300 checks that stop blocks at least that long.
    for (const Case c : {Case{300}, Case{0}}) {
        SCOPED_TRACE(c.waitMs);
        g_release = false;
        auto keep = std::make_shared<int>(42);
        std::weak_ptr<int> watch = keep;
        ThreadPtr t(hnq_thread_new(1));
        // The extra argument is a keep-alive for the worker. Resetting keep leaves the worker's
        // copy as the only owner.
        ASSERT_EQ(0, hnq_thread_start(t.get(), ignoreStop, nullptr, keep));
        keep.reset();
        const auto begin = Clock::now();
        // ignoreStop never polls, so stop gives up: it returns -1 with reason Kill while the
        // worker keeps running.
        EXPECT_EQ(-1, hnq_thread_stop(t.get(), c.waitMs));
        const auto took = Clock::now() - begin;
        EXPECT_GE(took, std::chrono::milliseconds(c.waitMs));
        EXPECT_EQ(dl_reason::Kill, hnq_thread_reason(t.get()));
        EXPECT_EQ(0, hnq_thread_running(t.get()));
        // A new start must not share the object with the thread that still runs.
        EXPECT_EQ(-1, hnq_thread_start(t.get(), pollStop, t.get()));
        t.reset(); // deleted while the given-up thread still runs
        // The keep-alive must survive deletion of the object until the given-up worker returns; it
        // expires only after g_release lets it go.
        EXPECT_FALSE(watch.expired()) << "the keep-alive went before its thread";
        g_release = true;
        EXPECT_TRUE(allThreadsReturned());
        EXPECT_TRUE(watch.expired());
    }
}

} // namespace
