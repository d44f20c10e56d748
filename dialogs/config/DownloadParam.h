#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// The download request: filled by the download dialog for each start and handed to
// CDownload::start, which copies every field before it returns. The caller keeps ownership.
struct DOWNLOADPARAM
{
    std::int32_t siteId = 0;      // id of the site row
    std::int32_t fromDate = 0;    // yyyymmdd
    std::int32_t fromTime = 0;    // hhmmss
    std::int32_t toDate = 0;      // yyyymmdd
    std::int32_t toTime = 0;      // hhmmss
    std::int32_t channelMask = 0; // used as 32 bits: see DownloadMask
    QString targetPath;           // a folder for ZUX and AVI, a file otherwise, as chosen
    std::int64_t splitSize = 0;   // bytes; 0 no split (a Pinetron site without split: 2^32)
    bool splitFile = false;       // the split check box
    std::int32_t fileType = 1;    // see the enum below

    enum {
        FILETYPE_MP4 = 0,
        FILETYPE_QOF_ZUX = 1,
        FILETYPE_EXE = 2,
        FILETYPE_AVI = 3,
    };
};

// The channel mask of a request: bit n selects channel n + 1 (n = 0..31). Channels here are the
// 1-based numbers the user sees.
namespace DownloadMask {

constexpr int kChannels = 32;

// Whether the mask selects the 1-based channel; false outside 1..32.
inline bool hasChannel(std::int32_t mask, int channel)
{
    return channel >= 1 && channel <= kChannels &&
           ((static_cast<std::uint32_t>(mask) >> (channel - 1)) & 1u) != 0;
}

// The mask bit of a 1-based channel; 0 outside 1..32.
inline std::int32_t bitOf(int channel)
{
    if (channel < 1 || channel > kChannels)
        return 0;
    return static_cast<std::int32_t>(1u << (channel - 1));
}

// The selected 1-based channels, in ascending order.
inline std::vector<int> channels(std::int32_t mask)
{
    std::vector<int> out;
    for (int c = 1; c <= kChannels; ++c)
        if (hasChannel(mask, c))
            out.push_back(c);
    return out;
}

// The lowest selected 1-based channel, or 0 when the mask selects none.
inline int lowestChannel(std::int32_t mask)
{
    for (int c = 1; c <= kChannels; ++c)
        if (hasChannel(mask, c))
            return c;
    return 0;
}

} // namespace DownloadMask
