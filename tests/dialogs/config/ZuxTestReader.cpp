/*
 * Reads a ZUX1 file for the tests in two passes, each of which opens the file by its path.
 * readFile checks the 20-byte header and, when the index offset is nonzero, the 140-byte PIDX head
 * and its 40-byte entries. For each entry it opens the 56-byte frame header that the entry points
 * at and compares the times. readRecords then walks from byte 20 to the end of the records, taking
 * 1144-byte PDVR blocks and frames made of a 56-byte header plus payload. extractVideo runs both
 * passes and joins one channel's video payloads. Every integer is read little-endian.
 */
#include "dialogs/config/ZuxTestReader.h"

#include <fstream>

namespace zuxtest {
namespace {

std::uint32_t u32At(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    // Little-endian: the bytes 01 02 03 04 give 0x04030201. The caller must make sure at + 4 fits
    // in s.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

std::uint64_t u64At(const std::string& s, std::size_t at)
{
    // The low 32-bit word comes first.
    return std::uint64_t(u32At(s, at)) | (std::uint64_t(u32At(s, at + 4)) << 32);
}

bool readAt(std::ifstream& in, std::uint64_t at, std::size_t n, std::string* out)
{
    out->assign(n, '\0');
    // Clears the end-of-file and fail flags left by an earlier short read, without which seekg and
    // read would do nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    in.read(&(*out)[0], static_cast<std::streamsize>(n));
    // A read that runs past the end gives false; the bytes not read stay zero in *out.
    return static_cast<std::size_t>(in.gcount()) == n;
}

bool fail(std::string* error, const std::string& why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

bool readFile(const std::string& path, File* out, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(error, "cannot open " + path);
    // Seeking to the end is only to measure the size; readAt seeks back before each read.
    in.seekg(0, std::ios::end);
    File f;
    f.size = static_cast<std::uint64_t>(in.tellg());
    std::string head;
    if (!readAt(in, 0, 20, &head))
        return fail(error, "shorter than its header");
    if (head.compare(0, 4, "ZUX1") != 0)
        return fail(error, "no ZUX1 magic");
    f.endOfData = u32At(head, 4);
    f.blockOffset = u32At(head, 8);
    f.firstFrameOffset = u32At(head, 12);
    f.indexOffset = u32At(head, 16);
    // endOfData is a 32-bit field compared with the 64-bit size, so a file of 4 GiB or more cannot
    // pass.
    if (f.endOfData != f.size)
        return fail(error, "end of data " + std::to_string(f.endOfData) + " but size " +
                               std::to_string(f.size));
    // A block offset below 20 would point inside the header itself.
    if (f.blockOffset < 20 || f.blockOffset > f.size || f.firstFrameOffset > f.size)
        return fail(error, "header offsets outside the file");
    if (!f.hasIndex()) {
        *out = f;
        return true;
    }
    // The 140-byte index head is the magic (4), 32 video counts (128), the audio count (4) and the
    // total count (4).
    if (f.indexOffset < 20 || std::uint64_t(f.indexOffset) + 140 > f.size)
        return fail(error, "index outside the file");
    // Everything after the head must be whole entries: for example, size 1000 with the index at
    // 820 leaves 1000 - 820 - 140 = 40 bytes, one entry.
    const std::uint64_t entryBytes = f.size - f.indexOffset - 140;
    if (entryBytes % 40 != 0)
        return fail(error, "index entries do not fill the end of the file");
    std::string idx;
    if (!readAt(in, f.indexOffset, static_cast<std::size_t>(140 + entryBytes), &idx))
        return fail(error, "index unreadable");
    if (idx.compare(0, 4, "PIDX") != 0)
        return fail(error, "no PIDX magic");
    for (int c = 0; c < 32; ++c)
        f.videoCount[static_cast<std::size_t>(c)] = u32At(idx, 4 + 4 * static_cast<std::size_t>(c));
    f.audioCount = u32At(idx, 132);
    f.totalCount = u32At(idx, 136);
    for (std::size_t at = 140; at < idx.size(); at += 40) {
        IndexEntry e;
        e.type = u32At(idx, at);
        e.offset = u32At(idx, at + 4);
        e.channelBit = u32At(idx, at + 8);
        e.zero1 = u32At(idx, at + 12);
        e.relative = u64At(idx, at + 16);
        e.absolute = u64At(idx, at + 24);
        e.seconds = u32At(idx, at + 32);
        e.zero2 = u32At(idx, at + 36);
        std::string frame;
        // The entry's whole frame header must lie between the file header and the index.
        if (e.offset < 20 || std::uint64_t(e.offset) + 56 > f.indexOffset ||
            !readAt(in, e.offset, 56, &frame))
            return fail(error, "entry offset outside the records");
        if (u32At(frame, 20) != e.seconds)
            return fail(error, "entry seconds differ from its frame header's");
        // Absolute time is in tenths of a microsecond: 2 seconds and 500 microseconds give (2 *
        // 1000000 + 500) * 10 = 20005000.
        const std::uint64_t abs =
            (std::uint64_t(u32At(frame, 20)) * 1000000 + u32At(frame, 24)) * 10;
        if (abs != e.absolute)
            return fail(error, "entry absolute time differs from its frame header's");
        // The first entry must have relative 0, and each later one its distance from the first
        // entry's absolute time.
        const std::uint64_t first = f.entries.empty() ? abs : f.entries.front().absolute;
        if (e.relative != abs - first)
            return fail(error, "entry relative time is not its distance to the first");
        f.entries.push_back(e);
    }
    *out = f;
    return true;
}

bool readRecords(const std::string& path, const File& file, std::vector<Record>* out,
                 std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(error, "cannot open " + path);
    out->clear();
    const std::uint64_t end = file.recordsEnd();
    // Records start directly after the 20-byte header, not at blockOffset or firstFrameOffset.
    std::uint64_t at = 20;
    while (at < end) {
        std::string magic;
        if (!readAt(in, at, 4, &magic))
            return fail(error, "record cut at " + std::to_string(at));
        Record r;
        r.offset = at;
        // Only the PDVR magic marks a device block; any other four bytes are read as a frame
        // header.
        if (magic == "PDVR") {
            r.kind = Record::Block;
            if (at + 1144 > end || !readAt(in, at, 1144, &r.block))
                return fail(error, "device block cut at " + std::to_string(at));
            at += 1144;
        } else {
            std::string h;
            if (at + 56 > end || !readAt(in, at, 56, &h))
                return fail(error, "frame header cut at " + std::to_string(at));
            r.kind = Record::Frame;
            r.flags = u32At(h, 12);
            r.channel = static_cast<unsigned char>(h[16]);
            r.seconds = u32At(h, 20);
            r.micros = u32At(h, 24);
            // The payload length sits at byte 52 of the header; flags are at 12, the channel byte
            // at 16, seconds at 20 and microseconds at 24.
            const std::uint32_t length = u32At(h, 52);
            if (at + 56 + length > end || !readAt(in, at + 56, length, &r.payload))
                return fail(error, "frame payload cut at " + std::to_string(at));
            at += 56 + std::uint64_t(length);
        }
        out->push_back(std::move(r));
    }
    if (at != end)
        return fail(error, "records run past the index");
    return true;
}

bool extractVideo(const std::string& path, int channel, std::string* annexB, std::string* error)
{
    File f;
    std::vector<Record> records;
    if (!readFile(path, &f, error) || !readRecords(path, f, &records, error))
        return false;
    annexB->clear();
    for (const Record& r : records)
        if (r.kind == Record::Frame && !r.audio() && r.channel == channel)
            *annexB += r.payload;
    return true;
}

} // namespace zuxtest
