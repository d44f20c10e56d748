// Pacing decisions against the playback clock and the frame time stamp they rest on.
#include "media/DecodePacing.h"

#include <gtest/gtest.h>

namespace {

namespace pt = boost::posix_time;

// The playback clock shared by every case; frame times are built as offsets from it.
const pt::ptime kClock(boost::gregorian::date(2024, 3, 15), pt::hours(10));

TEST(DecodePacing, DecisionTable)
{
    struct
    {
        // PLAYMODE_PAUSE always waits while both times exist; mode 7, not a named mode, falls
        // through to Decode.
        int mode;
        long long leadMs; // frame time minus clock
        PACEACTION expected;
    } cases[] = {
        {PLAYMODE_FORWARD, 300, PACEACTION::Hold},
        {PLAYMODE_FORWARD, 241, PACEACTION::Hold},
        {PLAYMODE_FORWARD, 240, PACEACTION::Decode},
        {PLAYMODE_FORWARD, 200, PACEACTION::Decode},
        {PLAYMODE_FORWARD, -5000, PACEACTION::Decode}, // late frames go at once
        {PLAYMODE_STEP_FORWARD, 40, PACEACTION::Hold},
        {PLAYMODE_STEP_FORWARD, 33, PACEACTION::Decode},
        {PLAYMODE_BACKWARD, -300, PACEACTION::Hold},
        {PLAYMODE_BACKWARD, -200, PACEACTION::PollThenDecode},
        {PLAYMODE_BACKWARD, 1000, PACEACTION::PollThenDecode},
        {PLAYMODE_STEP_BACKWARD, -40, PACEACTION::Hold},
        {PLAYMODE_STEP_BACKWARD, -30, PACEACTION::PollThenDecode},
        {PLAYMODE_PAUSE, 0, PACEACTION::Wait},
        {PLAYMODE_PAUSE, -9000, PACEACTION::Wait},
        {7, 9000, PACEACTION::Decode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " lead " << c.leadMs);
        // Frame time comes first and the clock second; a positive leadMs means the frame is due
        // after the clock.
        EXPECT_EQ(DecidePacing(c.mode, kClock + pt::milliseconds(c.leadMs), kClock), c.expected);
    }
    // Without a clock or a frame time there is nothing to pace against.
    EXPECT_EQ(DecidePacing(PLAYMODE_FORWARD, kClock + pt::hours(1), pt::ptime()),
              PACEACTION::Decode);
    // A missing frame time gives Decode even in pause mode, so the check for missing times comes
    // before the mode.
    EXPECT_EQ(DecidePacing(PLAYMODE_PAUSE, pt::ptime(), kClock), PACEACTION::Decode);
}

TEST(DecodePacing, FrameTimeStamp)
{
    // The arguments are the date as YYYYMMDD, the time of day as HHMMSS and the milliseconds.
    EXPECT_EQ(FrameTime(20240315, 100000, 0), kClock);
    EXPECT_EQ(FrameTime(20240315, 235959, 999),
              pt::ptime(boost::gregorian::date(2024, 3, 15),
                        pt::hours(23) + pt::minutes(59) + pt::seconds(59) + pt::millisec(999)));
    EXPECT_EQ(FrameTime(20240229, 0, 0), pt::ptime(boost::gregorian::date(2024, 2, 29)));
    // The lowest year accepted is 1400; the invalid list rejects 1399 and a nine-digit year.
    EXPECT_EQ(FrameTime(14000101, 0, 0), pt::ptime(boost::gregorian::date(1400, 1, 1)));
    const struct
    {
        int date, time, msec;
    } invalid[] = {
        {0, 0, 0},           {20230229, 0, 0},  {20240431, 0, 0},
        {20241301, 0, 0},    {20240001, 0, 0},  {20240100, 0, 0},
        {13991231, 0, 0},    {100000101, 0, 0}, {20240101, 240000, 0},
        {20240101, 6000, 0}, {20240101, 60, 0}, {20240101, 0, 1000},
        {20240101, -1, 0},   {-20240101, 0, 0},
    };
    // Every invalid input gives a special time, not an exception: 6000 and 60 are 60 minutes and
    // 60 seconds, and 1000 ms is out of range.
    for (const auto& c : invalid)
        EXPECT_TRUE(FrameTime(c.date, c.time, c.msec).is_special())
            << c.date << " " << c.time << " " << c.msec;
}

} // namespace
