#pragma once

#include "sim/vendor/SimulatedVendorRecorder.h"

#include <QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// The records a simulated Hikvision recorder answers to a status poller, laid out byte by byte
// at their full sizes (not through the layer's structs, so a misplaced field there shows):
// picture configuration 6179 (77140 bytes, channel name at 4, 32 bytes, not terminated when
// full), clock 118 (six int32: year, month, day, hour, minute, second), disks 6122 (4760
// bytes, int32 disk count at 4) and the work state of 6189 (490264 bytes, the recording byte of
// channel i at 404 + 892 i).
namespace simhikstatus {

constexpr int kPictureSize = 77140;
constexpr int kNameOffset = 4;
constexpr int kNameSize = 32;
constexpr int kDiskSize = 4760;
constexpr int kWorkStateSize = 490264;
constexpr int kRecordingOffset = 404;
constexpr int kChannelStateSize = 892;

inline void putInt32(QByteArray& record, int offset, int32_t value)
{
    std::memcpy(record.data() + offset, &value, sizeof value);
}

inline QByteArray pictureRecord(const std::string& name)
{
    QByteArray record(kPictureSize, '\0');
    putInt32(record, 0, kPictureSize);
    std::memcpy(record.data() + kNameOffset, name.data(), std::min<size_t>(name.size(), kNameSize));
    return record;
}

inline QByteArray clockRecord(int year, int month, int day, int hour, int minute, int second)
{
    QByteArray record(24, '\0');
    const int32_t values[6] = {year, month, day, hour, minute, second};
    for (int i = 0; i < 6; ++i)
        putInt32(record, 4 * i, values[i]);
    return record;
}

inline QByteArray diskRecord(int32_t disks)
{
    QByteArray record(kDiskSize, '\0');
    putInt32(record, 0, kDiskSize);
    putInt32(record, 4, disks);
    return record;
}

// recordingBytes: channel -> the byte at its place (1 while the channel records).
inline QByteArray workState(const std::map<int, uint8_t>& recordingBytes)
{
    QByteArray record(kWorkStateSize, '\0');
    for (const auto& entry : recordingBytes)
        record[kRecordingOffset + kChannelStateSize * entry.first] = char(entry.second);
    return record;
}

// Names of channels 1..n (empty names: the channel's record is refused), clock and disks.
inline void scriptStatus(CSimulatedVendorRecorder& recorder, const std::vector<std::string>& names,
                         const QByteArray& clock, const QByteArray& disks)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (!names[i].empty())
            recorder.script.configs[{6179u, int32_t(i + 1)}] = pictureRecord(names[i]);
    recorder.script.configs[{118u, -1}] = clock;
    recorder.script.configs[{6122u, 0}] = disks;
}

} // namespace simhikstatus
