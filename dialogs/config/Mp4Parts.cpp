#include "dialogs/config/Mp4Parts.h"

#include "dialogs/config/DownloadLimits.h"
#include "media/Export.h"
#include "media/H264Nal.h"

namespace {

// Whether a frame begins a group of pictures: its first slice is an IDR slice. Parameter sets
// and delimiters before the slice are passed over (*parameterSets tells whether both an SPS and a
// PPS came first); nothing after the first slice is read.
bool beginsGroup(const unsigned char* p, int length, bool* parameterSets)
{
    bool sps = false, pps = false;
    int zeros = 0;
    *parameterSets = false;
    for (int i = 0; i + 1 < length; ++i) {
        if (p[i] == 0) {
            ++zeros;
            continue;
        }
        if (p[i] == 1 && zeros >= 2) {
            const int type = p[i + 1] & 0x1F;
            sps = sps || type == kNalSps;
            pps = pps || type == kNalPps;
            if (type == kNalSlice || type == kNalIdrSlice) {
                *parameterSets = sps && pps;
                return type == kNalIdrSlice;
            }
        }
        zeros = 0;
    }
    return false;
}

} // namespace

void CMp4Parts::Release::operator()(IExport* exporter) const
{
    if (exporter) {
        exporter->Close();
        ReleaseExport(&exporter);
    }
}

CMp4Parts::CMp4Parts(Creator creator, std::int64_t splitSize)
    : m_creator(std::move(creator)), m_splitSize(splitSize)
{
}

void CMp4Parts::fileRenamed(const std::string& name)
{
    if (m_part)
        m_part->FileRenamed(name);
}

CMp4Parts::~CMp4Parts()
{
    close();
}

bool CMp4Parts::write(const unsigned char* data, int length, int width, int height, int durationMs,
                      bool newSize)
{
    if (m_failed)
        return false;
    if (!data || length <= 0)
        return true;
    Frame frame{data, length, width, height, durationMs, false, false};
    frame.groupStart = beginsGroup(data, length, &frame.parameterSets);
    if (m_splitSize <= 0) {
        if (newSize && !closePart())
            return fail();
        return put(frame) || fail();
    }
    if (frame.groupStart || newSize) {
        // The group before is complete; the old size's frames end their part.
        if (!placeGroup() || (newSize && !closePart()))
            return fail();
        m_group = frame.groupStart ? Group::Held : Group::None;
    }
    switch (m_group) {
    case Group::None:
        return true; // no part can begin with it (the exporter would refuse it too)
    case Group::Placed:
        return put(frame) || fail();
    case Group::Held:
        break;
    }
    m_held.push_back(Held{m_heldBytes.size(), length, width, height, frame.duration,
                          frame.groupStart, frame.parameterSets});
    m_heldBytes.insert(m_heldBytes.end(), data, data + length);
    // A group that can no longer go into the current part goes into the next one now, and one
    // too large to be held gets a part of its own; the rest of it follows it there.
    if (!fits(static_cast<std::int64_t>(m_heldBytes.size()), m_held.size()) ||
        m_heldBytes.size() > DownloadLimits::kMaxHeldGroupBytes) {
        if (!placeGroupInNewPart())
            return fail();
        m_group = Group::Placed;
    }
    return true;
}

bool CMp4Parts::close()
{
    // After a failure nothing more is written; the part is still completed.
    const bool ok = !m_failed && placeGroup();
    m_held.clear();
    m_heldBytes.clear();
    m_group = Group::None;
    return closePart() && ok;
}

void CMp4Parts::abandon()
{
    if (!m_failed && partHasFrames() &&
        fits(static_cast<std::int64_t>(m_heldBytes.size()), m_held.size()))
        putHeld();
    m_held.clear();
    m_heldBytes.clear();
    m_group = Group::None;
    closePart();
    m_failed = true;
}

bool CMp4Parts::fail()
{
    m_failed = true;
    return false;
}

bool CMp4Parts::fits(std::int64_t bytes, std::size_t frames) const
{
    std::int64_t used = 0;
    std::size_t partFrames = 0;
    if (m_part) {
        used = m_part->GetFileSize() + m_lastLength;
        partFrames = m_partFrames;
    }
    const std::int64_t index =
        DownloadLimits::kMp4IndexBytesPerFrame * static_cast<std::int64_t>(partFrames + frames);
    return used + bytes + index < m_splitSize - DownloadLimits::kSplitMargin;
}

bool CMp4Parts::put(const Frame& frame)
{
    if (!m_part) {
        IExport* exporter = nullptr;
        if (!CreateExport(&exporter) || !exporter)
            return false;
        m_part.reset(exporter);
        EXPORTPARAM name;
        const int part = m_parts++;
        name.create = [this, part](std::string* made) { return m_creator(part, made); };
        exporter->SetFileName(&name);
    }
    EXPORTFRAME f;
    f.width = frame.width;
    f.height = frame.height;
    f.length = frame.length;
    f.duration = frame.duration;
    f.data = frame.data;
    // (GetFileSize says whether the file exists: IsOpen only says that it has a name.)
    const bool started = m_part->GetFileSize() > 0;
    if (m_part->WriteFrame(&f)) {
        ++m_partFrames;
        m_lastLength = frame.length;
        return true;
    }
    // Before its file exists the exporter refuses frames it cannot begin with: no failure. A
    // refused key frame with its parameter sets is one: the file could not be made.
    return !started && !(frame.groupStart && frame.parameterSets);
}

bool CMp4Parts::placeGroup()
{
    if (m_held.empty())
        return true;
    if (partHasFrames() && !fits(static_cast<std::int64_t>(m_heldBytes.size()), m_held.size()) &&
        !closePart())
        return false;
    return putHeld();
}

bool CMp4Parts::placeGroupInNewPart()
{
    if (partHasFrames() && !closePart())
        return false;
    return putHeld();
}

bool CMp4Parts::putHeld()
{
    bool ok = true;
    for (const Held& h : m_held) {
        const Frame frame{m_heldBytes.data() + h.offset,
                          h.length,
                          h.width,
                          h.height,
                          h.duration,
                          h.groupStart,
                          h.parameterSets};
        if (!put(frame)) {
            ok = false;
            break;
        }
    }
    m_held.clear();
    m_heldBytes.clear();
    // A group that was large keeps no more memory than a usual one.
    if (m_heldBytes.capacity() > DownloadLimits::kMaxHeldGroupBytes / 4)
        m_heldBytes.shrink_to_fit();
    return ok;
}

bool CMp4Parts::closePart()
{
    if (!m_part)
        return true;
    m_part->Close();
    const bool whole = !m_part->WriteFailed();
    m_part.reset();
    m_partFrames = 0;
    m_lastLength = 0;
    return whole;
}
