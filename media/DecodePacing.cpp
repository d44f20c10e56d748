/*
 * Decides whether a decode thread decodes, holds or waits on a frame by comparing its time stamp
 * with the playback clock. It also builds those time stamps from packed date and time integers.
 */
#include "media/DecodePacing.h"

#include "media/DecodeLimits.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>

namespace pt = boost::posix_time;

PACEACTION DecidePacing(int playMode, const pt::ptime& frameTime, const pt::ptime& clock)
{
    // A frame or clock without a valid time is never held.
    if (frameTime.is_special() || clock.is_special())
        return PACEACTION::Decode;
    // The lead is positive when the frame is later than the clock. In forward play a lead of
    // 300000 us is more than kForwardLead, so the frame is held.
    const long long lead = (frameTime - clock).total_microseconds();
    const long long forward = DecodeLimits::kForwardLead.count();
    const long long step = DecodeLimits::kStepLead.count();
    switch (playMode) {
    case PLAYMODE_FORWARD:
        return lead > forward ? PACEACTION::Hold : PACEACTION::Decode;
    case PLAYMODE_STEP_FORWARD:
        return lead > step ? PACEACTION::Hold : PACEACTION::Decode;
    case PLAYMODE_BACKWARD:
        // Backward play holds a frame that is too far behind the clock. Otherwise it waits one
        // poll before decoding.
        return -lead > forward ? PACEACTION::Hold : PACEACTION::PollThenDecode;
    case PLAYMODE_STEP_BACKWARD:
        return -lead > step ? PACEACTION::Hold : PACEACTION::PollThenDecode;
    case PLAYMODE_PAUSE:
        return PACEACTION::Wait;
    default:
        // An unknown mode decodes at once.
        return PACEACTION::Decode;
    }
}

pt::ptime FrameTime(int date, int time, int msec)
{
    const int year = date / 10000;
    const int month = date / 100 % 100;
    const int day = date % 100;
    // For example, a time of 134502 gives hour 13, minute 45 and second 2.
    const int hour = time / 10000;
    const int minute = time / 100 % 100;
    const int second = time % 100;
    if (date <= 0 || year < 1400 || year > 9999 || month < 1 || month > 12 || day < 1 || time < 0 ||
        hour > 23 || minute > 59 || second > 59 || msec < 0 || msec > 999)
        return pt::ptime();
    using Calendar = boost::gregorian::gregorian_calendar;
    // The month's length, leap years included, is checked here, because the date constructor
    // throws on a day it does not have instead of returning not-a-date-time.
    if (day > Calendar::end_of_month_day(static_cast<unsigned short>(year),
                                         static_cast<unsigned short>(month)))
        return pt::ptime();
    const boost::gregorian::date d(static_cast<unsigned short>(year),
                                   static_cast<unsigned short>(month),
                                   static_cast<unsigned short>(day));
    return pt::ptime(d, pt::hours(hour) + pt::minutes(minute) + pt::seconds(second) +
                            pt::milliseconds(msec));
}
