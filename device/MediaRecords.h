#pragma once

// Records a media source hands to its callbacks. Unless a record says otherwise it lives on the
// source's stack and is valid only during the call; the receiver copies what it keeps.

#include <cstdint>
#include <string>

class IMediaSource;
using uchar = unsigned char;

// One compressed video frame (H.264 Annex B). A source hands it with `data` pointing into its
// own buffer (ownsData 0); a receiver that keeps the frame makes a copy with CopyFrom, which owns
// its bytes (ownsData 1) and frees them in Reset or the destructor.
struct READVSTREAM
{
    uchar* data = nullptr;
    int length = 0;
    int channel = 0; // 0-based
    int width = -1;  // as the device reports it, -1 when not reported
    int height = -1;
    int date = 0;                // yyyymmdd
    int time = 0;                // hhmmss
    int msec = 0;                // milliseconds within the second
    int deviceValue = 0;         // carried through unread
    int frameFlags = 0;          // the device's frame flags
    unsigned int statusBits = 0; // channel event/status bits; kStatusPtz = the channel has PTZ
    uchar codecChanged = 0;
    uchar ownsData = 0; // 1 = data is an array allocated for this record
    uchar keyFrame = 0;
    std::string caption1; // set by the device site
    std::string caption2;
    int screenIndex = 0; // set by the device site
    int reserved = 0;

    static constexpr unsigned int kStatusPtz = 0x40000000u;

    READVSTREAM() = default;
    ~READVSTREAM() { Reset(); }
    READVSTREAM(const READVSTREAM& other) { CopyFrom(other); }
    READVSTREAM& operator=(const READVSTREAM& other)
    {
        CopyFrom(other);
        return *this;
    }

    // Frees owned data, clears the pointer and both captions.
    void Reset();
    // Deep copy: the record ends up owning a copy of other's bytes (ownsData 1).
    void CopyFrom(const READVSTREAM& other);
};

// One compressed audio frame; data is never owned.
struct READASTREAM
{
    int bitsPerSample = 0;
    int sampleRate = 0;
    int channels = 0;
    const uchar* data = nullptr;
    int length = 0;
    int channel = 0; // camera channel, 0-based
    int codec = 0;   // AUDIOCODEC_*

    enum {
        AUDIOCODEC_G711U = 0,
        AUDIOCODEC_IMA_ADPCM = 1,
    };
};

// One device event or one event-log row.
struct EVENTDATA
{
    int siteId = 0;
    int eventChannel = 0; // 0-based, as the device sends it
    int eventType = 0;    // the device's event code
    std::string text;
    std::string host;
    std::string siteName;
    int date = 0; // yyyymmdd
    int time = 0; // hhmmss
    std::string mac;
    int extraValue = 0;

    // Empties the texts.
    void Reset();
    bool operator==(const EVENTDATA& other) const;
    bool operator!=(const EVENTDATA& other) const { return !(*this == other); }
};

// Disk and recording state of a recorder.
struct DISKINFO
{
    int recording = 0; // non-zero: recording
    int diskCount = 0;
    int currentDisk = -1; // disk being recorded on, -1 none
    int diskByte3 = 0;    // passed on unread
    std::string mac;
    unsigned int diskMask = 0; // bit n = disk n present
    std::string host;
    int siteId = 0;
};

struct SYSTEIMTIMEINFO
{
    std::string mac;
    std::string host;
    std::string currentTime;
    std::string operationTime;
    int siteId = 0;
};

struct SYSTEMINFO
{
    std::string mac;
    std::string host;
    std::string cpuFan;
    std::string systemFan;
    std::string powerFan;
    std::string hardDisk;
    int siteId = 0;
};

struct RECINFO
{
    std::string mac;
    std::string host;
    uchar recording = 1;
    int audioChannel = -1; // a channel mask
    int siteId = 0;
};

// One download event or block.
struct DOWNLOADDATA
{
    int kind = 0; // the family's block kind
    const uchar* data = nullptr;
    int length = 0;
    int channel = -1;
    int date = 0;
    int time = 0;
    int msec = 0;
    IMediaSource* source = nullptr;
    int event = 0; // DOWNLOADEVENT_*
    int deviceWord1 = 0;
    int deviceWord2 = 0;
    int errorCode = 0; // 0 none, 1..11 a download error
    int deviceStatus = 0;
    int width = 0;
    int height = 0;
    uchar keyFrame = 1;
    int timeValid = 0; // 1 = date and time are set

    enum {
        DOWNLOADEVENT_START = 1,
        DOWNLOADEVENT_END = 2,
        DOWNLOADEVENT_DATA = 3,
        DOWNLOADEVENT_FAILED = 4,
        DOWNLOADEVENT_FAILED2 = 5,
    };
};
