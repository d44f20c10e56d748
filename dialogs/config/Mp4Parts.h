#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IExport;

// The MP4 files of one channel of a download, through the exporter: part after part, each of at
// most the split size and each beginning with a key frame, every frame in exactly one of them.
// A group of pictures is held back until it is complete, then goes whole into the current part
// when it fits there, else into the next one; a group too large to be held, or too large for
// the current part before it is complete, goes into the next part at once and the rest of it
// follows it there. Only a group larger than a whole part makes a part larger than the split
// size: it gets that part to itself. A new picture size always begins a new part. After a
// failure nothing more is begun or written. Used by the thread that delivers the download's
// records only.
class CMp4Parts
{
public:
    // Makes the file of a part (counted from 0) exclusively when its first frame comes: its
    // descriptor, open for writing, and its name; -1 when it cannot be made.
    using Creator = std::function<int(int part, std::string* name)>;

    // splitSize: bytes a part may take; 0 or less for no split (a new picture size still begins
    // a new part).
    CMp4Parts(Creator creator, std::int64_t splitSize);
    // Writes what is held and closes the part, as close does.
    ~CMp4Parts();
    CMp4Parts(const CMp4Parts&) = delete;
    CMp4Parts& operator=(const CMp4Parts&) = delete;

    // One frame as the recorder sent it (Annex-B), its picture size, and its distance in
    // milliseconds to the channel's previous frame. newSize: the picture size changed with this
    // frame. False when a part could not be made or written, then or before.
    bool write(const unsigned char* data, int length, int width, int height, int durationMs,
               bool newSize);
    // Writes the group held back and closes the part; false when that failed or a part could
    // not be written whole.
    bool close();
    // Ends the channel after the download failed: the group held back goes only into the part
    // already begun, and only when it fits there; no part is begun. Nothing is written after.
    void abandon();

    int parts() const { return m_parts; } // parts begun so far
    // The file of the current part was renamed (it is written on all the same).
    void fileRenamed(const std::string& name);

private:
    struct Frame
    {
        const unsigned char* data;
        int length;
        int width;
        int height;
        std::int32_t duration;
        bool groupStart;    // its first slice is a key slice
        bool parameterSets; // with the parameter sets a file begins with
    };
    struct Held
    {
        std::size_t offset; // in m_heldBytes
        int length;
        int width;
        int height;
        std::int32_t duration;
        bool groupStart;
        bool parameterSets;
    };
    struct Release
    {
        void operator()(IExport* exporter) const;
    };

    // Into the current part, begun when there is none.
    bool put(const Frame& frame);
    // The held group, into the current part when it fits there, else into the next one.
    bool placeGroup();
    // The held group, into the next part unless the current one holds nothing yet.
    bool placeGroupInNewPart();
    bool putHeld();
    bool closePart();
    bool fail(); // remembers the failure; false
    bool partHasFrames() const { return m_part && m_partFrames > 0; }
    // Whether so many more bytes in so many more frames keep the current part within its size.
    bool fits(std::int64_t bytes, std::size_t frames) const;

    Creator m_creator;
    std::int64_t m_splitSize;
    std::unique_ptr<IExport, Release> m_part;
    int m_parts = 0;
    std::size_t m_partFrames = 0; // frames the current part took
    int m_lastLength = 0;         // the last of them, which the exporter holds until the next
    enum class Group {
        None,   // no group begun: nothing can begin a part
        Held,   // the group in progress is held back
        Placed, // the group in progress has its part: its frames follow it there
    };
    Group m_group = Group::None;
    std::vector<unsigned char> m_heldBytes;
    std::vector<Held> m_held;
    bool m_failed = false;
};
