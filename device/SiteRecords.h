#pragma once

// Records that the device sites exchange with the media sources and decode items: a day's
// recording timetable, a month's recording calendar and the shared playback clock.

#include "device/NetworkLimits.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <functional>

using uchar = unsigned char;

// Minutes in a day: the rows of a timetable.
constexpr int kTimetableMinutes = 24 * 60;
// Rows of a calendar: 12 month blocks x 31 days x 24 hours, the hour varying fastest.
constexpr int kCalendarRows = 12 * 31 * 24;

// One day's recording map. Row r is minute r from 00:00, byte c the recorder's recording mark
// of channel c in that minute; bytes of channels at or above channelCount are 0. Handed to a
// timetable callback, valid during the call; the receiver copies it whole.
struct TIMETABLEDATA
{
    int channelCount = 0; // row width of the answer, at most NetworkLimits::kMaxChannels
    uchar minutes[kTimetableMinutes][NetworkLimits::kMaxChannels] = {};
};

// One month's recording calendar. data points to channelCount x kCalendarRows bytes (rows of
// channelCount bytes, one per channel and hour); the buffer belongs to the sender and is valid
// during the call, the receiver copies what it keeps.
struct CALENDARDATA
{
    int reserved1 = 0;
    int reserved2 = 0;
    int channelCount = 0;
    const uchar* data = nullptr;
};

// The site's shared playback clock: not-a-date-time while unset. The getter is read without
// the site's lock; the setter stores under it. A decode item sets the clock only when unset.
using GetGlobalTimeCallback = std::function<boost::posix_time::ptime()>;
using SetGlobalTimeCallback = std::function<void(const boost::posix_time::ptime&)>;
