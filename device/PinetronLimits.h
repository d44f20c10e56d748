#pragma once

// Tunables of the Pinetron media source, shared by the code and its tests.

#include <chrono>
#include <cstddef>

namespace pinetronlimits {

using namespace std::chrono_literals;

// Bytes of stream not yet consumed; one whole record (header and payload) must fit.
constexpr std::size_t kFrameBufferSize = 5242880;

// Bytes asked of one socket read while a download streams in; a read may bring fewer.
constexpr std::size_t kDownloadReadSize = 256 * 1024;

// The device block at the start of every stream.
constexpr std::size_t kDeviceBlockSize = 1144;
// A frame header, and the "SAFE"/"SEND" download markers.
constexpr std::size_t kFrameHeaderSize = 56;

// Largest status chunk taken in; a bigger size line ends the status reading.
constexpr std::size_t kMaxStatusChunk = 0x300000;

// Longest status line held while the chunks that carry it arrive.
constexpr std::size_t kMaxStatusLine = kMaxStatusChunk;

// Longest reply head or status size line held while waiting for its end. Heads of these devices
// are a few hundred bytes; anything longer is refused.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// Each network step (resolve, connect, send, waiting for a reply head, waiting for stream bytes
// other than in paused playback) must complete within this time, or the source reports a network
// error.
constexpr std::chrono::milliseconds kStepTimeout = 10s;

// Channels whose codec is tracked; frames of higher channels are dropped (no mask can name them).
constexpr int kCodecChannels = 32;

// Speed indexes 0..14 of a playback request.
constexpr int kSpeedCount = 15;

} // namespace pinetronlimits
