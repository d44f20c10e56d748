#include "dialogs/config/PinetronDownload.h"

#include "app/FreeFileName.h"
#include "platform/DebugOutput.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kHeaderEndOfData = 4;
constexpr std::uint32_t kHeaderBlock = 8;
constexpr std::uint32_t kHeaderFirstFrame = 12;
constexpr std::uint32_t kHeaderIndex = 16;
constexpr std::uint32_t kFileHeaderSize = sizeof(DOWNLOADFILEHEADER);
constexpr std::uint32_t kIndexHeaderSize = sizeof(DOWNLOADINDEXHEADER);
constexpr std::uint32_t kIndexItemSize = sizeof(DOWNLOADINDEXITEM);
static_assert(DownloadLimits::kZuxIndexPieceBytes >= kIndexHeaderSize + kIndexItemSize,
              "the index header and an entry fit one piece");

// Offsets of the device block's 32-bit fields that arrive big-endian.
constexpr int kBlockWords[] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 52};
constexpr int kBlockDuration = 36;
constexpr int kBlockTime = 48;
// Fields of a frame header (little-endian as received).
constexpr int kFrameFlags = 12;
constexpr int kFrameSeconds = 20;
constexpr int kFrameMicros = 24;

enum : int {
    KIND_VIDEO = 1,
    KIND_AUDIO = 2,
    KIND_FRAME_HEADER_BIT = 8,
};

std::uint32_t be32(const unsigned char* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

void put32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

void put64(unsigned char* p, std::uint64_t v)
{
    put32(p, static_cast<std::uint32_t>(v));
    put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Writes the bytes at the offset; *done tells how many went out.
bool pwriteAll(int fd, const unsigned char* data, std::size_t length, std::int64_t offset,
               std::size_t* done)
{
    *done = 0;
    while (*done < length) {
        const ssize_t n = ::pwrite(fd, data + *done, length - *done, offset + *done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        *done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::uint32_t rebaseRecorderSeconds(std::uint32_t recorderSeconds)
{
    const std::time_t t = static_cast<std::time_t>(recorderSeconds);
    std::tm parts{};
    if (!gmtime_r(&t, &parts))
        return recorderSeconds;
    parts.tm_isdst = -1; // the C library decides whether daylight time applies
    const std::time_t local = std::mktime(&parts);
    if (local == static_cast<std::time_t>(-1))
        return recorderSeconds;
    return static_cast<std::uint32_t>(local);
}

// Every frame of a second has the same time: the local-time conversion (which looks at the
// time-zone file each call) runs once for them.
std::uint32_t CPinetronDownload::rebased(std::uint32_t recorderSeconds)
{
    for (const Rebase& r : m_rebase) {
        if (r.valid && r.from == recorderSeconds)
            return r.to;
    }
    m_rebase[1] = m_rebase[0];
    m_rebase[0] = Rebase{true, recorderSeconds, rebaseRecorderSeconds(recorderSeconds)};
    return m_rebase[0].to;
}

CPinetronDownload::~CPinetronDownload()
{
    finish(false);
}

bool CPinetronDownload::isOpen() const
{
    return m_file.isOpen();
}

bool CPinetronDownload::open(const QString& path)
{
    close();
    m_index.clear();
    m_indexHeader = DOWNLOADINDEXHEADER{};
    m_hasBlock = false;
    m_hasFrame = false;
    m_failed = false;
    m_blockPos = 0;
    m_end = 0;
    m_tracedDuration = -1;
    m_blockDirty = true;
    m_rebase = {}; // the time zone may have changed since the last file
    m_gathered.clear();
    m_records.clear();
    m_written.clear();
    m_writtenInOrder = true;
    // A new file only: nothing already at path is emptied, nor what a link there leads to
    // (errno then says EEXIST). Unbuffered: the writer gathers records itself and writes them
    // at known positions.
    m_path = path;
    if (!FreeFileName::openNew(m_file, path, QIODevice::ReadWrite | QIODevice::Unbuffered))
        return false;
    unsigned char header[kFileHeaderSize] = {'Z', 'U', 'X', '1'};
    put32(header + kHeaderEndOfData, 0);
    put32(header + kHeaderBlock, kFileHeaderSize);
    put32(header + kHeaderFirstFrame, 0);
    put32(header + kHeaderIndex, 0);
    if (!writeAt(0, header, sizeof header)) {
        // Not even the header: nothing of the download is left behind.
        removeFile();
        return false;
    }
    m_gathered.reserve(DownloadLimits::kZuxWriteBufferBytes);
    m_pos = m_end = m_gatheredAt = kFileHeaderSize;
    m_patchedEnd = 0;
    return true;
}

std::int64_t CPinetronDownload::size() const
{
    if (!m_file.isOpen())
        return 0;
    return std::max<std::int64_t>(m_file.size(),
                                  m_gatheredAt + static_cast<std::int64_t>(m_gathered.size()));
}

bool CPinetronDownload::writeAt(std::int64_t offset, const unsigned char* data, std::size_t length)
{
    const std::int64_t end = offset + static_cast<std::int64_t>(length);
    const std::int64_t from = std::max(offset, m_gatheredAt);
    const std::int64_t to =
        std::min(end, m_gatheredAt + static_cast<std::int64_t>(m_gathered.size()));
    if (from < to) {
        // Gathered bytes are written later, over whatever the disk has there now.
        std::memcpy(m_gathered.data() + (from - m_gatheredAt), data + (from - offset),
                    static_cast<std::size_t>(to - from));
        return writeAt(offset, data, static_cast<std::size_t>(from - offset)) &&
               writeAt(to, data + (to - offset), static_cast<std::size_t>(end - to));
    }
    std::size_t done = 0;
    return pwriteAll(m_file.handle(), data, length, offset, &done);
}

bool CPinetronDownload::patch32(std::uint32_t offset, std::uint32_t value)
{
    unsigned char bytes[4];
    put32(bytes, value);
    return writeAt(offset, bytes, sizeof bytes);
}

bool CPinetronDownload::putRecord(const unsigned char* data, std::size_t length)
{
    // A large record is not copied: it goes out with the gathered bytes in front of it, and so
    // it is the record whose write meets a full disk first.
    if (length < static_cast<std::size_t>(DownloadLimits::kZuxWriteThroughBytes) &&
        m_gathered.size() + length <= DownloadLimits::kZuxWriteBufferBytes) {
        m_gathered.insert(m_gathered.end(), data, data + length);
        return true;
    }
    return flush(data, length);
}

bool CPinetronDownload::flush(const unsigned char* data, std::size_t length)
{
    if (m_gathered.empty() && length == 0)
        return true;
    iovec parts[2] = {{m_gathered.data(), m_gathered.size()},
                      {const_cast<unsigned char*>(data), length}};
    const std::size_t total = m_gathered.size() + length;
    const int fd = m_file.handle();
    std::size_t done = 0;
    while (done < total) {
        iovec rest[2];
        int count = 0;
        std::size_t skip = done;
        for (const iovec& part : parts) {
            if (skip >= part.iov_len) {
                skip -= part.iov_len;
                continue;
            }
            rest[count++] = {static_cast<unsigned char*>(part.iov_base) + skip,
                             part.iov_len - skip};
            skip = 0;
        }
        const ssize_t n = ::pwritev(fd, rest, count, m_gatheredAt + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    const std::int64_t reached = m_gatheredAt + static_cast<std::int64_t>(done);
    if (done == total) {
        // A frame header that ends what went out waits for its payload: a failure of that
        // payload's write takes the header back too.
        const std::size_t waiting =
            length == 0 && !m_records.empty() && m_records.back().frameHeader ? 1 : 0;
        for (std::size_t i = 0; i + waiting < m_records.size(); ++i)
            keepWritten(m_records[i]);
        m_records.erase(m_records.begin(), m_records.end() - static_cast<std::ptrdiff_t>(waiting));
        m_gathered.clear();
        m_gatheredAt = reached;
        // The end of data is brought up to date every so many bytes, and at close: it only
        // serves a file that was never closed (it has no index either).
        if (reached < m_patchedEnd ||
            reached - m_patchedEnd >= DownloadLimits::kEndOfDataPatchBytes) {
            if (!patch32(kHeaderEndOfData, static_cast<std::uint32_t>(reached)))
                m_failed = true;
            m_patchedEnd = reached;
        }
        return !m_failed;
    }
    // Only part went out: the file keeps its whole frames; the rest, and the record in hand,
    // are lost and refused.
    std::size_t whole = 0;
    while (whole < m_records.size() && m_records[whole].end <= reached)
        ++whole;
    cutBack(whole);
    m_failed = true;
    return false;
}

void CPinetronDownload::cutBack(std::size_t whole)
{
    while (whole > 0 && m_records[whole - 1].frameHeader)
        --whole;
    const std::int64_t kept = whole               ? m_records[whole - 1].end
                              : m_records.empty() ? m_gatheredAt
                                                  : m_records.front().start;
    // The duration goes back to what it was after the last frame kept (the record in hand, if
    // it was lost, has not been timed yet).
    const std::uint32_t duration = whole < m_records.size() ? m_records[whole].durationBefore
                                                            : le32(m_block.data() + kBlockDuration);
    dropFrom(whole);
    for (const Gathered& r : m_records)
        keepWritten(r);
    m_gathered.clear();
    m_records.clear();
    if (m_file.size() > kept)
        m_file.resize(kept);
    m_pos = m_end = m_gatheredAt = kept;
    // Patches and the rewrite go over bytes the file has: they need no room.
    if (!patch32(kHeaderEndOfData, static_cast<std::uint32_t>(kept)))
        m_failed = true;
    m_patchedEnd = kept;
    if (m_hasBlock) {
        put32(m_block.data() + kBlockDuration, duration);
        if (writeAt(m_blockPos, m_block.data(), m_block.size())) {
            m_writtenDuration = static_cast<int>(duration);
            m_blockDirty = false;
        } else {
            m_failed = true;
        }
    }
}

void CPinetronDownload::count(int kind, int channel, int by)
{
    const auto step = static_cast<std::uint32_t>(by);
    if (kind == KIND_VIDEO && channel >= 0 && channel < DownloadLimits::kChannels)
        m_indexHeader.videoCount[channel] += step;
    if (kind == KIND_AUDIO)
        m_indexHeader.audioCount += step;
    if (kind == KIND_VIDEO || kind == KIND_AUDIO)
        m_indexHeader.totalCount += step;
}

void CPinetronDownload::keepWritten(const Gathered& record)
{
    if (!m_writtenInOrder)
        return;
    Written w{};
    w.start = static_cast<std::uint32_t>(record.start);
    w.durationBefore = record.durationBefore;
    w.channel = record.channel >= 0 && record.channel < DownloadLimits::kChannels
                    ? static_cast<std::int8_t>(record.channel)
                    : std::int8_t(-1);
    w.kind = record.kind == KIND_VIDEO || record.kind == KIND_AUDIO
                 ? static_cast<std::uint8_t>(record.kind)
                 : std::uint8_t(0);
    w.flags = static_cast<std::uint8_t>(
        (record.indexed ? kWrittenIndexed : 0) | (record.firstFrame ? kWrittenFirstFrame : 0) |
        (record.frameHeader ? kWrittenFrameHeader : 0) | (record.block ? kWrittenBlock : 0));
    m_written.push_back(w);
}

bool CPinetronDownload::forget(int kind, int channel, bool indexed, bool firstFrame)
{
    count(kind, channel, -1);
    const bool entry = indexed && !m_index.empty();
    if (entry)
        m_index.pop_back();
    if (firstFrame) {
        patch32(kHeaderFirstFrame, 0);
        m_hasFrame = false;
    }
    return entry;
}

void CPinetronDownload::dropFrom(std::size_t firstLost)
{
    for (std::size_t i = m_records.size(); i-- > firstLost;) {
        const Gathered& r = m_records[i];
        forget(r.kind, r.channel, r.indexed, r.firstFrame);
        if (r.firstBlock) {
            patch32(kHeaderBlock, kFileHeaderSize);
            m_hasBlock = false;
            m_blockPos = 0;
        }
    }
    m_records.resize(firstLost);
}

std::int64_t CPinetronDownload::writeData(const unsigned char* data, int length, int channel,
                                          int kind)
{
    if (!m_file.isOpen() || m_failed || length < 0 || (length > 0 && !data))
        return -1;

    const std::int64_t at = m_pos;
    const std::uint32_t durationBefore = le32(m_block.data() + kBlockDuration);
    const unsigned char* out = data;
    const bool block =
        length >= DownloadLimits::kDeviceBlockSize && std::memcmp(data, "PDVR", 4) == 0;
    const bool frameHeader =
        !block && (kind & KIND_FRAME_HEADER_BIT) && length >= DownloadLimits::kFrameHeaderSize;
    int outLength = length;
    DOWNLOADINDEXITEM entry{};
    bool indexed = false;

    if (block) {
        std::memcpy(m_block.data(), data, m_block.size());
        for (int offset : kBlockWords)
            put32(m_block.data() + offset, be32(m_block.data() + offset));
        put32(m_block.data() + kBlockTime, rebased(le32(m_block.data() + kBlockTime)));
        out = m_block.data();
        outLength = DownloadLimits::kDeviceBlockSize;
        m_blockDirty = true;
    } else if (frameHeader) {
        m_scratch.assign(data, data + length);
        unsigned char* h = m_scratch.data();
        const std::uint32_t seconds = rebased(le32(h + kFrameSeconds));
        put32(h + kFrameSeconds, seconds);
        out = h;
        const std::uint32_t type = (le32(h + kFrameFlags) >> 1) & 3u;
        indexed = ((kind & 1) && type <= 1) || ((kind & 2) && type == 3);
        if (indexed) {
            const auto micros = static_cast<std::int32_t>(le32(h + kFrameMicros));
            entry.frameType = type <= 1 ? type : 3;
            entry.offset = static_cast<std::uint32_t>(at);
            entry.channelBit =
                channel >= 0 && channel < DownloadLimits::kChannels ? 1u << channel : 0u;
            entry.absolute = static_cast<std::uint64_t>(
                (static_cast<std::int64_t>(seconds) * 1000000 + micros) * 10);
            entry.relative = m_index.empty() ? 0 : entry.absolute - m_index.front().absolute;
            entry.seconds = seconds;
        }
    }

    // Every offset the file stores is 32 bits: the record and the index that closes the file
    // after it must end within them.
    const std::uint64_t indexBytes =
        kIndexHeaderSize + std::uint64_t(kIndexItemSize) * (m_index.size() + (indexed ? 1 : 0));
    if (at < 0 ||
        std::uint64_t(at) + std::uint64_t(outLength) + indexBytes > DownloadLimits::kZuxMaxOffset)
        return -1;

    if (indexed)
        debugOutput("[%s:%s:%d] Index %x\n", "Download", __func__, __LINE__, entry.offset);

    if (outLength > 0 && !putRecord(out, static_cast<std::size_t>(outLength)))
        return -1;
    m_pos = at + outLength;
    m_end = std::max(m_end, m_pos);

    const Gathered record{at,
                          m_pos,
                          kind,
                          channel,
                          indexed,
                          block && !m_hasBlock,
                          frameHeader && !m_hasFrame,
                          frameHeader,
                          block,
                          durationBefore};
    bool patched = true;
    if (record.firstBlock) {
        patched = patch32(kHeaderBlock, static_cast<std::uint32_t>(at)) && patched;
        m_blockPos = at;
        m_hasBlock = true;
    }
    if (record.firstFrame) {
        patched = patch32(kHeaderFirstFrame, static_cast<std::uint32_t>(at)) && patched;
        m_hasFrame = true;
    }
    if (indexed)
        m_index.push_back(entry);
    count(record.kind, record.channel, 1);
    // Still in memory, or a frame header waiting for its payload: a failed write may take it
    // back.
    if (m_gatheredAt < m_pos || frameHeader)
        m_records.push_back(record);
    else
        keepWritten(record);
    if (!patched)
        m_failed = true;
    return outLength;
}

void CPinetronDownload::writeDuration(int seconds)
{
    // After a failed write the block holds the duration of the frames the file kept.
    if (!m_file.isOpen() || !m_hasBlock || m_failed)
        return;
    // Traced when it changes: a line per record would be thousands a second.
    if (seconds != m_tracedDuration) {
        m_tracedDuration = seconds;
        debugOutput("[%s:%s:%d] Duration %ld\n", "Download", __func__, __LINE__,
                    static_cast<long>(seconds));
    }
    // The same duration over the same block would rewrite the same bytes.
    if (!m_blockDirty && seconds == m_writtenDuration)
        return;
    put32(m_block.data() + kBlockDuration, static_cast<std::uint32_t>(seconds));
    if (!writeAt(m_blockPos, m_block.data(), m_block.size())) {
        m_failed = true;
        return;
    }
    m_blockDirty = false;
    m_writtenDuration = seconds;
}

bool CPinetronDownload::close()
{
    return finish(false);
}

void CPinetronDownload::abandon()
{
    finish(true);
}

bool CPinetronDownload::finish(bool abandoned)
{
    if (!m_file.isOpen())
        return true;
    bool ok = flush() && !m_failed;
    // A frame header whose payload never came (a download stopped between them) is no frame.
    if (!m_records.empty() && m_records.back().frameHeader) {
        cutBack(m_records.size());
        ok = ok && !m_failed;
    }
    std::int64_t indexAt = m_end;
    std::int64_t reached = indexAt;
    bool indexWritten = writeIndex(indexAt, &reached);
    if (!indexWritten) {
        // No room for the index (a full disk): the last frames make room for the index of
        // the others. File systems free whole blocks: a block more than twice the room lacked.
        ok = false;
        struct stat st;
        const std::int64_t slack =
            ::fstat(m_file.handle(), &st) == 0 && st.st_blksize > 0 ? st.st_blksize : 4096;
        for (int attempt = 1;
             !indexWritten && attempt < DownloadLimits::kZuxSalvageTries && m_writtenInOrder;
             ++attempt) {
            const std::int64_t missing =
                indexAt + kIndexHeaderSize +
                static_cast<std::int64_t>(kIndexItemSize * m_index.size()) - reached;
            // Not even an empty index fits behind the header and the block: the frames stay.
            if (missing > freeable() ||
                !giveUpFrames(2 * std::max<std::int64_t>(missing, 0) + slack))
                break;
            indexAt = reached = m_end;
            indexWritten = writeIndex(indexAt, &reached);
        }
    }
    const std::int64_t end =
        indexAt + kIndexHeaderSize + static_cast<std::int64_t>(kIndexItemSize * m_index.size());
    if (indexWritten) {
        // Bytes a seek left behind the index are no part of the file.
        if (m_file.size() > end)
            m_file.resize(end);
        ok = patch32(kHeaderIndex, static_cast<std::uint32_t>(indexAt)) && ok;
        ok = patch32(kHeaderEndOfData, static_cast<std::uint32_t>(end)) && ok;
    } else {
        // The file ends with its records, and its header says that it has no index.
        if (m_file.size() > indexAt)
            m_file.resize(indexAt);
        patch32(kHeaderIndex, 0);
        patch32(kHeaderEndOfData, static_cast<std::uint32_t>(indexAt));
    }
    m_index.clear();
    m_gathered.clear();
    m_records.clear();
    m_written.clear();
    // A file of a download that failed and that holds no frame is of no use to anyone.
    if ((abandoned || !ok) && !m_hasFrame)
        removeFile();
    m_file.close();
    return ok;
}

void CPinetronDownload::removeFile()
{
    // Only a file: a device or a pipe given as the target is no file of the download's.
    struct stat st;
    const bool regular = ::fstat(m_file.handle(), &st) == 0 && S_ISREG(st.st_mode);
    m_file.close();
    if (regular && QFile::remove(m_path))
        qDebug("Download: %s holds no picture and was removed", qPrintable(m_path));
}

bool CPinetronDownload::writeIndex(std::int64_t at, std::int64_t* reached)
{
    *reached = at;
    // The index goes out a piece at a time: a long download's would be megabytes at once.
    std::vector<unsigned char> piece(DownloadLimits::kZuxIndexPieceBytes);
    unsigned char* p = piece.data();
    std::memcpy(p, "PIDX", 4);
    for (int c = 0; c < DownloadLimits::kChannels; ++c)
        put32(p + 4 + 4 * c, m_indexHeader.videoCount[c]);
    put32(p + 132, m_indexHeader.audioCount);
    put32(p + 136, m_indexHeader.totalCount);
    p += kIndexHeaderSize;
    bool written = true;
    const auto out = [&] {
        std::size_t done = 0;
        const auto n = static_cast<std::size_t>(p - piece.data());
        written = written && pwriteAll(m_file.handle(), piece.data(), n, *reached, &done);
        *reached += static_cast<std::int64_t>(done);
        p = piece.data();
    };
    m_index.forEach([&](const DOWNLOADINDEXITEM& e) {
        if (p + kIndexItemSize > piece.data() + piece.size())
            out();
        put32(p + 0, e.frameType);
        put32(p + 4, e.offset);
        put32(p + 8, e.channelBit);
        put32(p + 12, 0);
        put64(p + 16, e.relative);
        put64(p + 24, e.absolute);
        put32(p + 32, e.seconds);
        put32(p + 36, 0);
        p += kIndexItemSize;
    });
    out();
    return written;
}

std::int64_t CPinetronDownload::freeable() const
{
    std::int64_t from = m_end;
    std::int64_t entries = 0;
    for (std::size_t i = m_written.size(); i-- > 0;) {
        const Written& r = m_written[i];
        if (r.flags & kWrittenBlock)
            break;
        if (r.flags & kWrittenIndexed)
            ++entries;
        if (r.flags & kWrittenFrameHeader)
            from = r.start;
    }
    return m_end - from + entries * kIndexItemSize;
}

bool CPinetronDownload::giveUpFrames(std::int64_t wanted)
{
    std::int64_t freed = 0;
    bool any = false;
    while (freed < wanted) {
        // The last frame header, unless a device block follows it: the block stays.
        std::size_t header = m_written.size();
        while (header > 0 && !(m_written[header - 1].flags & (kWrittenFrameHeader | kWrittenBlock)))
            --header;
        if (header == 0 || (m_written[header - 1].flags & kWrittenBlock))
            break;
        const Written first = m_written[header - 1];
        while (m_written.size() >= header) {
            const Written& r = m_written[m_written.size() - 1];
            if (forget(r.kind, r.channel, (r.flags & kWrittenIndexed) != 0,
                       (r.flags & kWrittenFirstFrame) != 0))
                freed += kIndexItemSize;
            m_written.pop_back();
        }
        freed += m_end - first.start;
        m_end = first.start;
        put32(m_block.data() + kBlockDuration, first.durationBefore);
        any = true;
    }
    if (!any)
        return false;
    m_pos = m_gatheredAt = m_end;
    if (m_file.size() > m_end)
        m_file.resize(m_end);
    // The duration after the last frame kept; the rewrite goes over bytes the file has.
    if (m_hasBlock && writeAt(m_blockPos, m_block.data(), m_block.size()))
        m_writtenDuration = static_cast<int>(le32(m_block.data() + kBlockDuration));
    return true;
}

bool CPinetronDownload::seek(std::int64_t position)
{
    if (!m_file.isOpen() || position < 0 || !flush())
        return false;
    // Elsewhere the caller places what follows: nothing written before waits for its payload
    // any more.
    if (position != m_pos) {
        m_records.clear();
        // The listed records no longer end where the file does: none can be given up.
        m_writtenInOrder = false;
        m_written.clear();
    }
    m_pos = m_gatheredAt = position;
    return true;
}

std::int64_t CPinetronDownload::pos() const
{
    return m_file.isOpen() ? m_pos : 0;
}
