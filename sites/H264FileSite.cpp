/*
 * Plays a local H.264 file into screen 0. The file source's reader hands raw units to OnVideoUnit,
 * which joins them into whole pictures; OnVideoFrame copies each picture into a bounded queue and
 * blocks while it is full. The decode thread pops frames, decodes them and passes the pictures to
 * the screen manager. Init must make the decoder before frames arrive, or the thread discards
 * them. Destroy sets m_stop under the queue lock and wakes every waiter, then stops the source,
 * joins the thread, and clears the queue and decoder.
 */
#include "sites/H264FileSite.h"

#include "device/MediaSource_H264File_Core.h"
#include "media/H264Nal.h"
#include "media/IScreenManager.h"
#include "media/ScreenPicture.h"
#include "media/VCodec.h"

CH264FileSite::CH264FileSite() = default;

CH264FileSite::~CH264FileSite()
{
    Destroy();
}

void CH264FileSite::Init(INetworkService*)
{
    // Repeated Init keeps the first decoder; if CreateVCodec fails, m_decoder stays null and every
    // queued frame is dropped.
    if (m_decoder)
        return;
    IVCodec* codec = nullptr;
    if (!CreateVCodec(&codec) || !codec)
        return;
    m_decoder.reset(codec);
    m_decoder->Open(0);
}

void CH264FileSite::SetScreenList(std::vector<CELLINFO*>* cells, std::mutex*)
{
    m_cells = cells;
}

void CH264FileSite::Open(OPENSITEPARAM* param)
{
    // A running decode thread means a play is already open, so a second Open does nothing until
    // Destroy joins it.
    if (!param || m_decodeThread.joinable())
        return;
    m_pictureCount = 0;
    m_picture.clear();
    m_pictureHasSlice = false;
    m_stop = false;
    // The consumer starts before the source, so the first pictures find a thread to drain the
    // queue.
    m_decodeThread = std::thread([this] { DecodeThread(); });

    m_source = std::make_unique<MediaSource_H264File_Core>();
    OPENSOURCEPARAM source;
    source.siteId = param->siteId;
    source.name = param->name;
    source.host = param->host;
    source.user = param->userId;
    source.password = param->password;
    source.port = param->port;
    source.videoCallback = [this](READVSTREAM* unit) { OnVideoUnit(unit); };
    if (m_source->Open(&source))
        m_source->Start();
}

void CH264FileSite::Destroy()
{
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_stop = true;
    }
    m_queueChanged.notify_all();
    if (m_source) {
        // A reader blocked in OnVideoFrame sees m_stop and returns, so stopping the source cannot
        // hang on a full queue.
        m_source->Stop();
        m_source->Close();
        m_source.reset();
    }
    if (m_decodeThread.joinable())
        m_decodeThread.join();
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        m_queue.clear();
    }
    if (m_decoder) {
        m_decoder->Close();
        m_decoder.reset();
    }
}

namespace {

// The NAL header byte behind the unit's start code, or null for an empty unit.
const std::uint8_t* unitHeader(const std::uint8_t* unit, std::size_t length)
{
    // Skips leading zeros; a start code needs at least two zeros then a 1, e.g. 00 00 00 01 67
    // gives the 67 header at offset 4, while 00 05 gives offset 0.
    std::size_t i = 0;
    while (i < length && unit[i] == 0)
        ++i;
    if (i >= 2 && i < length && unit[i] == 1)
        ++i;
    else
        i = 0; // no start code: the unit begins with its header
    return i < length ? unit + i : nullptr;
}

bool isSlice(int type)
{
    return type == kNalSlice || type == kNalIdrSlice;
}

} // namespace

bool CH264FileSite::StartsPicture(const std::uint8_t* unit, std::size_t length)
{
    const std::uint8_t* header = unitHeader(unit, length);
    if (!header)
        return false;
    H264NalUnit nal;
    nal.data = header;
    nal.size = length - static_cast<std::size_t>(header - unit);
    return H264NalBeginsPicture(nal);
}

void CH264FileSite::OnVideoUnit(READVSTREAM* unit)
{
    if (!unit || !unit->data || unit->length <= 0)
        return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(unit->data);
    const std::size_t length = static_cast<std::size_t>(unit->length);
    // A picture is flushed only once it holds a slice, so parameter sets read before it stay with
    // the slices that follow.
    if (m_pictureHasSlice && StartsPicture(bytes, length)) {
        READVSTREAM picture;
        picture.CopyFrom(m_pictureHead);
        picture.data = m_picture.data();
        picture.length = static_cast<int>(m_picture.size());
        picture.ownsData = 0;
        OnVideoFrame(&picture); // copies the bytes
        // Detaches the local from m_picture's buffer before the buffer is cleared.
        picture.data = nullptr;
        m_picture.clear();
        m_pictureHasSlice = false;
    }
    // Only the first unit of a picture sets the channel, size and time stamps it is queued with.
    if (m_picture.empty()) {
        m_pictureHead.channel = unit->channel;
        m_pictureHead.width = unit->width;
        m_pictureHead.height = unit->height;
        m_pictureHead.date = unit->date;
        m_pictureHead.time = unit->time;
        m_pictureHead.msec = unit->msec;
        m_pictureHead.statusBits = unit->statusBits;
    }
    m_picture.insert(m_picture.end(), bytes, bytes + length);
    const std::uint8_t* header = unitHeader(bytes, length);
    // The low five bits of the header byte are the NAL type.
    if (header && isSlice(*header & 0x1F))
        m_pictureHasSlice = true;
}

void CH264FileSite::OnVideoFrame(READVSTREAM* frame)
{
    if (!frame || !frame->data || frame->length <= 0)
        return;
    // The copy is made before the lock, so the lock is held only for the wait and the push.
    auto copy = std::make_unique<READVSTREAM>(*frame);
    std::unique_lock<std::mutex> hold(m_queueLock);
    // Holding the reader here paces the file to the decoder.
    m_queueChanged.wait(hold, [this] { return m_stop || m_queue.size() < kQueueLimit; });
    if (m_stop)
        return;
    m_queue.push_back(std::move(copy));
    hold.unlock();
    m_queueChanged.notify_all();
}

void CH264FileSite::DecodeThread()
{
    while (true) {
        std::unique_ptr<READVSTREAM> frame;
        {
            std::unique_lock<std::mutex> hold(m_queueLock);
            m_queueChanged.wait(hold, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            frame = std::move(m_queue.front());
            m_queue.pop_front();
        }
        // Wakes a reader waiting for room now that one slot is free.
        m_queueChanged.notify_all();
        if (!m_decoder)
            continue;
        DECODEVFRAME decoded;
        decoded.data = frame->data;
        decoded.length = frame->length;
        decoded.convert = 0; // the screen converts once, at the size it draws
        if (!m_decoder->Decode(&decoded) || !decoded.gotPicture || !decoded.picture)
            continue;
        // Counts every decoded picture, including those dropped because no screen manager is set.
        ++m_pictureCount;
        if (!m_screenManager)
            continue;
        SCREENPICTURE picture;
        picture.screen = 0;
        picture.width = decoded.width;
        picture.height = decoded.outputHeight;
        picture.decodedHeight = decoded.decodedHeight;
        picture.date = frame->date;
        picture.time = frame->time;
        picture.caption1 = "";
        picture.caption2 = "";
        picture.status = static_cast<int>(frame->statusBits);
        m_screenManager->PutDecodedPicture(&picture, decoded.picture);
    }
}

std::size_t CH264FileSite::QueuedFrames()
{
    // The size read under the lock may already be stale when the caller uses it.
    std::lock_guard<std::mutex> hold(m_queueLock);
    return m_queue.size();
}
