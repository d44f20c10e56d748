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

// Pops the head as the decode thread does after decoding it.
int popOne(CDecodeQueue& q, bool* resume)
{
    DECODEQUEUEENTRY head;
    EXPECT_TRUE(q.WaitHead(&head));
    const int tag = head.frame->reserved;
    q.PopHead(head.frame.get(), resume);
    return tag;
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
            EXPECT_FALSE(r.pauseSource) << "live frames never pause the source";
            if (r.queued) {
                ++accepted;
                queuedTags.push_back(tag);
            }
            ++tag;
        }
        bool resume = false;
        for (int i = 0; i < s.pops; ++i) {
            EXPECT_EQ(popOne(q, &resume), queuedTags[expectedNextPop]);
            ++expectedNextPop;
            EXPECT_FALSE(resume);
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
    int pauses = 0;
    for (int i = 0; i < 100; ++i) {
        const auto r = q.PushPlayback(frame(i, false), {});
        EXPECT_TRUE(r.queued) << i;
        if (r.pauseSource) {
            ++pauses;
            EXPECT_EQ(q.Size(), kBufferFullAt) << "pause asked at the full mark";
        }
    }
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(q.Size(), 100);
    EXPECT_FALSE(q.IsDropping());

    // Every frame comes out in order; resume is reported once, when fewer than 30 wait.
    int resumes = 0;
    for (int i = 0; i < 100; ++i) {
        bool resume = false;
        EXPECT_EQ(popOne(q, &resume), i);
        if (resume) {
            ++resumes;
            EXPECT_EQ(q.Size(), kBufferResumeBelow - 1);
        }
    }
    EXPECT_EQ(resumes, 1);

    // Clearing a full queue also lets the source go on.
    for (int i = 0; i < kBufferFullAt; ++i)
        q.PushPlayback(frame(i, false), {});
    bool resume = false;
    q.Clear(&resume);
    EXPECT_TRUE(resume);
    EXPECT_EQ(q.Size(), 0);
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
        bool resume;
        for (int i = 0; i < n; ++i) {
            popOne(q, &resume);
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
    EXPECT_FALSE(q.WaitHead(&head));
    EXPECT_FALSE(q.Pause(std::chrono::hours(1)));
    EXPECT_FALSE(q.PushLive(frame(3, true), {}).queued);

    // A pop of a frame that is no longer the head (cleared meanwhile) removes nothing.
    q.Start();
    q.PushLive(frame(4, true), {});
    ASSERT_TRUE(q.WaitHead(&head));
    bool resume = false;
    q.Clear(&resume);
    q.PushLive(frame(5, true), {});
    q.PopHead(head.frame.get(), &resume);
    EXPECT_EQ(q.Size(), 1);
}

} // namespace
