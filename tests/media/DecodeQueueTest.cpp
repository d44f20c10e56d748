// The frame queue's flow policy: live dropping with its key-frame restart, playback frames
// never dropped with pause and resume reported once each, and the buffer-full hysteresis.
#include "media/DecodeQueue.h"
#include "media/DecodeLimits.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace DecodeLimits;

std::shared_ptr<const READVSTREAM> frame(int tag, bool key)
{
    auto f = std::make_shared<READVSTREAM>();
    f->reserved = tag;
    f->keyFrame = key ? 1 : 0;
    return f;
}

// Takes the head as the decode thread does and pops it after "decoding"; *flow is the flow
// change announced when it was taken.
int popOne(CDecodeQueue& q, CDecodeQueue::FLOWCHANGE* flow = nullptr)
{
    DECODEQUEUEENTRY head;
    CDecodeQueue::FLOWCHANGE change;
    EXPECT_EQ(q.WaitHead(&head, &change), CDecodeQueue::WAKE::Head);
    if (flow)
        *flow = change;
    const int tag = head.frame->reserved;
    q.PopHead(head.frame.get());
    return tag;
}

// The change the decode thread would announce now (the queue must hold a frame or a change).
CDecodeQueue::FLOWCHANGE announced(CDecodeQueue& q)
{
    DECODEQUEUEENTRY head;
    CDecodeQueue::FLOWCHANGE change;
    q.WaitHead(&head, &change);
    return change;
}

// A step of a live scenario: push (key or not) or pop n frames, then the expected state.
struct LiveStep
{
    const char* what;
    int pushes; // frames pushed in this step
    bool key;   // whether they are key frames
    int pops;   // frames the decoder takes afterwards
    int size;   // queue size expected after the step
    bool dropping;
    int accepted; // how many of this step's pushes were queued
};

TEST(DecodeQueue, LiveDropPolicy)
{
    const LiveStep steps[] = {
        {"59 frames fill up to one below the limit", 59, false, 0, 59, false, 59},
        {"the 60th frame is kept and starts dropping", 1, false, 0, 60, true, 1},
        {"the 61st is dropped, key or not", 1, true, 0, 60, true, 0},
        {"drained to 30: still dropping", 0, false, 30, 30, true, 0},
        {"a key frame at 30 waiting is dropped", 1, true, 0, 30, true, 0},
        {"drained to 29", 0, false, 1, 29, true, 0},
        {"a non-key frame at 29 is dropped", 1, false, 0, 29, true, 0},
        {"a key frame at 29 is accepted and ends dropping", 1, true, 0, 30, false, 1},
        {"normal queuing resumes with non-key frames", 5, false, 0, 35, false, 5},
    };
    CDecodeQueue q;
    q.Start();
    int tag = 0;
    int expectedNextPop = 0;
    std::vector<int> queuedTags;
    for (const LiveStep& s : steps) {
        SCOPED_TRACE(s.what);
        int accepted = 0;
        for (int i = 0; i < s.pushes; ++i) {
            const auto r = q.PushLive(frame(tag, s.key), {});
            if (r.queued) {
                ++accepted;
                queuedTags.push_back(tag);
            }
            ++tag;
        }
        for (int i = 0; i < s.pops; ++i) {
            CDecodeQueue::FLOWCHANGE flow;
            EXPECT_EQ(popOne(q, &flow), queuedTags[expectedNextPop]);
            ++expectedNextPop;
            EXPECT_FALSE(flow.announce) << "live frames never pause the source";
        }
        EXPECT_EQ(accepted, s.accepted);
        EXPECT_EQ(q.Size(), s.size);
        EXPECT_EQ(q.IsDropping(), s.dropping);
    }
}

TEST(DecodeQueue, PlaybackFramesAreNeverDroppedAndPauseTheSource)
{
    CDecodeQueue q;
    q.Start();
    for (int i = 0; i < kBufferFullAt - 1; ++i)
        EXPECT_TRUE(q.PushPlayback(frame(i, false), {}).queued) << i;
    EXPECT_FALSE(announced(q).announce) << "59 waiting: nothing to say";
    for (int i = kBufferFullAt - 1; i < 100; ++i)
        EXPECT_TRUE(q.PushPlayback(frame(i, false), {}).queued) << i;
    EXPECT_EQ(q.Size(), 100);
    EXPECT_FALSE(q.IsDropping());

    // Every frame comes out in order; the pause is announced once with the first take, the
    // resume once, with the first take after fewer than 30 remain.
    std::vector<std::pair<int, bool>> changes; // (queue size when announced, pause)
    for (int i = 0; i < 100; ++i) {
        const int size = q.Size();
        CDecodeQueue::FLOWCHANGE flow;
        EXPECT_EQ(popOne(q, &flow), i);
        if (flow.announce)
            changes.emplace_back(size, flow.pause);
    }
    const std::vector<std::pair<int, bool>> expected = {{100, true},
                                                        {kBufferResumeBelow - 1, false}};
    EXPECT_EQ(changes, expected);
}

// A pause and a resume that both happen before the decode thread looks announce nothing;
// a clear of a full queue wakes the decode thread to announce the resume.
TEST(DecodeQueue, FlowChangesAreAnnouncedInOrderByTheDecodeThread)
{
    CDecodeQueue q;
    q.Start();
    for (int i = 0; i < kBufferFullAt; ++i)
        q.PushPlayback(frame(i, false), {});
    q.Clear();
    q.PushPlayback(frame(99, false), {});
    EXPECT_FALSE(announced(q).announce);

    for (int i = 0; i < kBufferFullAt; ++i)
        q.PushPlayback(frame(i, false), {});
    EXPECT_TRUE(announced(q).pause);
    q.Clear();
    DECODEQUEUEENTRY head;
    CDecodeQueue::FLOWCHANGE flow;
    EXPECT_EQ(q.WaitHead(&head, &flow), CDecodeQueue::WAKE::FlowOnly);
    EXPECT_TRUE(flow.announce);
    EXPECT_FALSE(flow.pause);
}

TEST(DecodeQueue, CheckBufferHysteresis)
{
    CDecodeQueue q;
    q.Start();
    std::vector<int> results;
    auto fill = [&](int n) {
        for (int i = 0; i < n; ++i) {
            q.PushPlayback(frame(i, false), {});
            results.push_back(q.CheckBuffer());
        }
    };
    auto drain = [&](int n) {
        for (int i = 0; i < n; ++i) {
            popOne(q);
            results.push_back(q.CheckBuffer());
        }
    };
    fill(65);  // 1 at the 60th
    drain(40); // 25 left: 2 when 29 remain
    fill(10);  // 35: nothing
    std::vector<int> expected(115, 0);
    expected[59] = 1;
    expected[65 + 35] = 2; // the pop that leaves 29
    EXPECT_EQ(results, expected);
    EXPECT_FALSE(q.IsBufferFull());
    q.SetBufferFull(true);
    EXPECT_TRUE(q.IsBufferFull());
}

TEST(DecodeQueue, StoppedQueueRefusesAndReleasesItsWaiter)
{
    CDecodeQueue q;
    EXPECT_FALSE(q.PushLive(frame(1, true), {}).queued) << "a new queue is stopped";
    EXPECT_FALSE(q.PushPlayback(frame(1, true), {}).queued);
    q.Start();
    EXPECT_TRUE(q.PushLive(frame(2, true), {}).queued);
    q.RequestStop();
    DECODEQUEUEENTRY head;
    CDecodeQueue::FLOWCHANGE flow;
    EXPECT_EQ(q.WaitHead(&head, &flow), CDecodeQueue::WAKE::Stopped);
    EXPECT_FALSE(q.Pause(std::chrono::hours(1)));
    EXPECT_FALSE(q.PushLive(frame(3, true), {}).queued);

    // A pop of a frame that is no longer the head (cleared meanwhile) removes nothing.
    q.Start();
    q.PushLive(frame(4, true), {});
    ASSERT_EQ(q.WaitHead(&head, &flow), CDecodeQueue::WAKE::Head);
    q.Clear();
    q.PushLive(frame(5, true), {});
    q.PopHead(head.frame.get());
    EXPECT_EQ(q.Size(), 1);
}

} // namespace
