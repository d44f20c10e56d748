#pragma once

// A reader of ZUX1 files for the tests, written from the file's layout alone: it shares no code
// or header with the writer, so a misunderstanding of the layout cannot hide in both.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zuxtest {

struct IndexEntry
{
    std::uint32_t type = 0;
    std::uint32_t offset = 0;
    std::uint32_t channelBit = 0;
    std::uint32_t zero1 = 0;
    std::uint64_t relative = 0;
    std::uint64_t absolute = 0;
    std::uint32_t seconds = 0;
    std::uint32_t zero2 = 0;
};

// One record found by walking the file from the end of its header to its index.
struct Record
{
    enum Kind { Block, Frame };
    Kind kind = Frame;
    std::uint64_t offset = 0;
    // Frames only:
    std::uint32_t flags = 0;
    int channel = 0;
    std::uint32_t seconds = 0;
    std::uint32_t micros = 0;
    std::string payload;
    // Blocks only: the 1144 bytes as stored.
    std::string block;

    bool audio() const { return flags & 1u; }
    int frameType() const { return static_cast<int>((flags >> 1) & 3u); }
};

struct File
{
    std::uint64_t size = 0;
    std::uint32_t endOfData = 0;
    std::uint32_t blockOffset = 0;
    std::uint32_t firstFrameOffset = 0;
    std::uint32_t indexOffset = 0; // 0: the file has no index
    std::array<std::uint32_t, 32> videoCount{};
    std::uint32_t audioCount = 0;
    std::uint32_t totalCount = 0;
    std::vector<IndexEntry> entries;

    bool hasIndex() const { return indexOffset != 0; }
    // Where the records end: at the index, or at the end of data when there is none.
    std::uint64_t recordsEnd() const { return hasIndex() ? indexOffset : endOfData; }
};

// Reads and checks the header and the index: the magics, the end of data against the file's
// size, the index position and length, and that every entry points at a 56-byte frame header
// whose time matches the entry. A file whose index offset is 0 has no index (counters and
// entries stay empty). False with the reason in *error.
bool readFile(const std::string& path, File* out, std::string* error);

// Walks the records between the header and the index, or the end of data when there is no
// index (device blocks by their magic, frames by their header's payload length). False with the
// reason in *error when a record does not fit.
bool readRecords(const std::string& path, const File& file, std::vector<Record>* out,
                 std::string* error);

// The video payloads of one channel (0-based), in order, joined: an Annex-B stream.
bool extractVideo(const std::string& path, int channel, std::string* annexB, std::string* error);

} // namespace zuxtest
