/*
 * Defines how the frame record copies and frees its bytes, and how the event record is reset and
 * compared. A frame copied with CopyFrom owns its bytes, and Reset or the destructor frees them.
 */
#include "device/MediaRecords.h"

#include <cstring>
#include <new>

void READVSTREAM::Reset()
{
    if (ownsData)
        delete[] data;
    data = nullptr;
    ownsData = 0;
    caption1.clear();
    caption2.clear();
}

void READVSTREAM::CopyFrom(const READVSTREAM& other)
{
    if (&other == this)
        return;
    // Only owned bytes are ours to free; a borrowed pointer belongs to the source.
    if (ownsData)
        delete[] data;
    data = nullptr;
    ownsData = 1;
    // A null source pointer or a non-positive length copies no bytes. When allocation fails, the
    // record ends with null data and length 0 but still takes every other field.
    const int n = other.data && other.length > 0 ? other.length : 0;
    if (n > 0) {
        data = new (std::nothrow) uchar[static_cast<size_t>(n)];
        if (data)
            std::memcpy(data, other.data, static_cast<size_t>(n));
    }
    length = data ? n : 0;
    channel = other.channel;
    width = other.width;
    height = other.height;
    date = other.date;
    time = other.time;
    msec = other.msec;
    deviceValue = other.deviceValue;
    frameFlags = other.frameFlags;
    statusBits = other.statusBits;
    codecChanged = other.codecChanged;
    keyFrame = other.keyFrame;
    caption1 = other.caption1;
    caption2 = other.caption2;
    screenIndex = other.screenIndex;
    reserved = other.reserved;
}

void EVENTDATA::Reset()
{
    // Only the texts are emptied; ids, dates and the other numbers keep their values.
    text.clear();
    host.clear();
    siteName.clear();
    mac.clear();
}

bool EVENTDATA::operator==(const EVENTDATA& o) const
{
    return siteId == o.siteId && eventChannel == o.eventChannel && eventType == o.eventType &&
           text == o.text && host == o.host && siteName == o.siteName && date == o.date &&
           time == o.time && mac == o.mac && extraValue == o.extraValue;
}
