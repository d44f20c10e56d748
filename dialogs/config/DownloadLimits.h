#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Limits of the download engine, its writers and the Hikvision worker.
namespace DownloadLimits {

using namespace std::chrono_literals;

// Largest position a ZUX1 file may store in its 32-bit offset fields (and so its largest size).
constexpr std::uint64_t kZuxMaxOffset = 0xFFFFFFFFull;
// Bytes of a Pinetron device block ("PDVR").
constexpr int kDeviceBlockSize = 1144;
// Bytes of a Pinetron frame header.
constexpr int kFrameHeaderSize = 56;
// Channels with per-channel counters, exporters and index bits (0..31).
constexpr int kChannels = 32;
// A ZUX1 file's end-of-data field is patched once this many bytes more were written.
constexpr std::int64_t kEndOfDataPatchBytes = 1 << 20;
// Bytes of records a ZUX1 writer gathers before it writes them with one call.
constexpr std::size_t kZuxWriteBufferBytes = 512u << 10;
// A ZUX1 record of at least this many bytes is not copied into the gathered bytes: it goes out at
// once, with them, in one call.
constexpr int kZuxWriteThroughBytes = 16 << 10;
// Bytes of a ZUX1 index written with one call at close.
constexpr std::size_t kZuxIndexPieceBytes = 64u << 10;
// Index entries a ZUX1 writer keeps in one block (40 bytes each): large enough to be mapped on
// its own, with its pages present from the start (faulting each page in took a quarter of a fast
// download).
constexpr std::size_t kZuxIndexPieceItems = 32768;
// Records of a ZUX1 file a writer lists in one block (12 bytes each), to give up its last frames
// for the index's room after a failed write.
constexpr std::size_t kZuxRecordPieceItems = 65536;
// Tries at an index for the frames a ZUX1 file keeps after a failed write; each gives up at
// least twice the room the last one lacked.
constexpr int kZuxSalvageTries = 8;
// An MP4 part is closed when the next group of pictures would bring it within this many bytes
// of the split size.
constexpr std::int64_t kSplitMargin = 10240;
// Bytes of an MP4 part's index per frame, counted with the frames against the split size
// (sizes, times, chunk offsets and key frames take about 10).
constexpr std::int64_t kMp4IndexBytesPerFrame = 16;
// Most bytes of a group of pictures held back until it is known which MP4 part it goes into; a
// larger group goes into a part of its own at once.
constexpr std::size_t kMaxHeldGroupBytes = 32u << 20;
// Numbered names (and bases of a set of files) tried for a new download file before it counts
// as one that cannot be made.
constexpr int kNewFileNames = 1000;
// Bytes a media source's request can carry of the target path (its field holds one more, zero).
constexpr int kRequestPathBytes = 127;
// Bytes the vendor's file request can carry of the local file name.
constexpr int kVendorPathBytes = 255;
// Bytes the device access library's backup keeps of the name it is given (its field holds one
// more, zero).
constexpr int kBackupNameBytes = 255;
// How often the Hikvision worker reads and reports the transfer's position.
constexpr std::chrono::milliseconds kVendorPollInterval = 1000ms;

} // namespace DownloadLimits
