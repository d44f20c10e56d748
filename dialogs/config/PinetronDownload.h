#pragma once

#include "dialogs/config/DownloadItem.h"
#include "dialogs/config/DownloadLimits.h"
#include "dialogs/config/PieceList.h"

#include <QFile>

#include <array>
#include <cstdint>
#include <vector>

// The ZUX1 file: a header of offsets, the records of a Pinetron download as they come (device
// block, frame headers, payloads) and, at the end, an index of the frames. Every multi-byte field
// of the header and the index is little-endian; the structs below give the fields, the writer
// puts them on disk one by one.
struct DOWNLOADFILEHEADER
{
    char magic[4];             // "ZUX1"
    std::uint32_t endOfData;   // file position after the last write
    std::uint32_t blockOffset; // the device block; 20 while there is none
    std::uint32_t firstFrame;  // the first frame header; 0 while there is none
    std::uint32_t indexOffset; // the index; 0 until the file is closed
};
static_assert(sizeof(DOWNLOADFILEHEADER) == 20, "ZUX1 file header is 20 bytes");

struct DOWNLOADINDEXHEADER
{
    char magic[4];                // "PIDX"
    std::uint32_t videoCount[32]; // video payload records per channel
    std::uint32_t audioCount;     // audio payload records
    std::uint32_t totalCount;     // video and audio payload records together
};
static_assert(sizeof(DOWNLOADINDEXHEADER) == 140, "ZUX1 index header is 140 bytes");

struct DOWNLOADINDEXITEM
{
    std::uint32_t frameType;  // 0, 1, or 3 for any other type
    std::uint32_t offset;     // of the frame header record
    std::uint32_t channelBit; // 1 << channel; 0 for a channel outside 0..31
    std::uint32_t reserved1;
    std::uint64_t relative; // 100-ns units since the file's first entry
    std::uint64_t absolute; // 100-ns units since 1970-01-01
    std::uint32_t seconds;  // the frame's time, as rebased
    std::uint32_t reserved2;
};
static_assert(sizeof(DOWNLOADINDEXITEM) == 40, "ZUX1 index entry is 40 bytes");

// A recorder's seconds (its wall-clock reading counted as if it were UTC) as this computer's
// epoch seconds of the same wall-clock reading taken as local time.
std::uint32_t rebaseRecorderSeconds(std::uint32_t recorderSeconds);

// The ZUX1 writer of a Pinetron download. Record kinds: 4 device block, 9 video frame header,
// 10 audio frame header, 1 video payload, 2 audio payload; anything else is written unchanged.
// Records are gathered in memory and written a few hundred KiB at a time. A write that fails or
// falls short (a full disk) takes the file back to its last whole frame (a frame header goes
// with its payload); the frames lost with it are no part of the counters, the index or the
// block's duration, and the header's end of data says where the file now ends. When the index
// does not fit behind them, the last frames are given up for its room; only when not even an
// empty index fits behind the header and the block does the index offset stay 0 (no index),
// and the frames stay. A file that failed and holds no frame is removed.
class CPinetronDownload : public CDownloadItem
{
public:
    CPinetronDownload() = default;
    ~CPinetronDownload() override;

    bool isOpen() const override;
    // Starts a new file with its header; false when the file cannot be made or written.
    bool open(const QString& path) override;
    std::int64_t size() const override;
    // -1 when the file is not open, the write fails, an earlier write of gathered records or a
    // patch of the header or block failed, or the record (with the index that would follow it)
    // would pass 4 GiB.
    std::int64_t writeData(const unsigned char* data, int length, int channel, int kind) override;
    // Writes the gathered records and the index after the last whole frame, and closes the
    // file; false when any of that, or an earlier write, failed.
    bool close() override;
    bool seek(std::int64_t position) override;
    std::int64_t pos() const override;
    // Stores the seconds in the device block and rewrites it; nothing before the first block
    // or after a failed write.
    void writeDuration(int seconds) override;
    // Closes as close does; a file without a frame is removed.
    void abandon() override;

private:
    // What a gathered record added to the file's counters, index and header, so that a record
    // lost in a failed write can be taken out again.
    struct Gathered
    {
        std::int64_t start; // file position of the record
        std::int64_t end;   // file position after the record
        int kind;
        int channel;
        bool indexed;
        bool firstBlock;
        bool firstFrame;
        bool frameHeader;
        bool block;
        std::uint32_t durationBefore; // the block's duration before this record
    };

    // A record on disk, listed for as long as the file is written in order: what it added, so
    // that the last frames can be given up for the index's room.
    struct Written
    {
        std::uint32_t start;
        std::uint32_t durationBefore;
        std::int8_t channel; // -1 outside the counted channels
        std::uint8_t kind;   // 0 for a kind that counts nothing
        std::uint8_t flags;  // kWritten* below
    };
    enum : std::uint8_t {
        kWrittenIndexed = 1,
        kWrittenFirstFrame = 2,
        kWrittenFrameHeader = 4,
        kWrittenBlock = 8,
    };

    // Closes the file; when `abandoned`, or when it failed, a file without a frame is removed.
    bool finish(bool abandoned);
    void keepWritten(const Gathered& record);
    // Closes the file and removes it, naming it in the log.
    void removeFile();
    // Writes the index at `at`; *reached is how far its bytes got.
    bool writeIndex(std::int64_t at, std::int64_t* reached);
    // Bytes (of records and index entries) giving up every frame behind the last block frees.
    std::int64_t freeable() const;
    // Gives up the last whole frames until at least `wanted` bytes are free; false when there
    // was none to give up.
    bool giveUpFrames(std::int64_t wanted);
    bool patch32(std::uint32_t offset, std::uint32_t value);
    // A positioned write; the part that falls on gathered bytes changes them instead.
    bool writeAt(std::int64_t offset, const unsigned char* data, std::size_t length);
    // Gathers the record, or writes it at once with what is gathered; false when that failed.
    bool putRecord(const unsigned char* data, std::size_t length);
    // Writes the gathered bytes, then `length` more from `data`; false when that failed.
    bool flush(const unsigned char* data = nullptr, std::size_t length = 0);
    void dropFrom(std::size_t firstLost);
    // Takes the last record still counted back out of the counts, the index and the header's
    // first frame (records go last first); whether an index entry went with it.
    bool forget(int kind, int channel, bool indexed, bool firstFrame);
    // Takes the file back to the end of its first `whole` listed records, less a frame header
    // left without its payload, and makes the header and the block say so.
    void cutBack(std::size_t whole);
    void count(int kind, int channel, int by);
    std::uint32_t rebased(std::uint32_t recorderSeconds);

    QFile m_file;
    QString m_path; // as created: a file opened on its descriptor has no name of its own
    // The gathered records: m_gathered holds the bytes that belong at m_gatheredAt, m_records
    // says where each record ends; a frame header already on disk stays listed first until its
    // payload follows. Touched only by the thread that writes the file.
    std::vector<unsigned char> m_gathered;
    std::int64_t m_gatheredAt = 0;
    std::vector<Gathered> m_records;
    // The records before the gathered ones, in file order, while m_writtenInOrder.
    CPieceList<Written, DownloadLimits::kZuxRecordPieceItems> m_written;
    bool m_writtenInOrder = true; // false after a seek elsewhere
    std::int64_t m_pos = 0;       // where the next record goes
    // In arrival order; grows by pieces, so a long download never copies it to a larger block.
    CPieceList<DOWNLOADINDEXITEM, DownloadLimits::kZuxIndexPieceItems> m_index;
    DOWNLOADINDEXHEADER m_indexHeader{}; // its counters
    bool m_hasBlock = false;
    bool m_hasFrame = false;
    bool m_failed = false; // a write or patch failed: refuse what follows
    std::int64_t m_blockPos = 0;
    std::int64_t m_end = 0;        // end of the last record, gathered or written
    std::int64_t m_patchedEnd = 0; // the end of data the header holds
    int m_tracedDuration = -1;     // the last duration traced
    int m_writtenDuration = 0;     // the duration in the block on disk
    bool m_blockDirty = true;      // the copy differs from the block on disk
    std::array<unsigned char, DownloadLimits::kDeviceBlockSize> m_block{}; // converted copy
    std::vector<unsigned char> m_scratch; // the frame header being rebased
    // The last two rebased times, kept for the next frames: channels cross a second apart.
    struct Rebase
    {
        bool valid = false;
        std::uint32_t from = 0;
        std::uint32_t to = 0;
    };
    std::array<Rebase, 2> m_rebase{};
};
