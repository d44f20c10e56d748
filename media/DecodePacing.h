#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>

// What the decode thread does with the frame at the head of its queue while pacing.
enum class PACEACTION {
    Decode,         // decode now
    Hold,           // ahead of the playback clock: keep it queued and look again after a poll
    Wait,           // paused: leave the queue untouched and look again after a poll
    PollThenDecode, // backward play: wait one poll, then decode
};

// Play modes of a decode item.
enum {
    PLAYMODE_FORWARD = 0,
    PLAYMODE_BACKWARD = 1,
    PLAYMODE_STEP_FORWARD = 2,
    PLAYMODE_STEP_BACKWARD = 3,
    PLAYMODE_PAUSE = 4,
};

// Decision for a frame of time frameTime against the playback clock. An unset clock or frame
// time decodes at once.
PACEACTION DecidePacing(int playMode, const boost::posix_time::ptime& frameTime,
                        const boost::posix_time::ptime& clock);

// The time stamp of a frame from its yyyymmdd date, hhmmss time and milliseconds;
// not-a-date-time when the date is not a calendar date of the years 1400 to 9999 or the time
// of day is out of range.
boost::posix_time::ptime FrameTime(int date, int time, int msec);
