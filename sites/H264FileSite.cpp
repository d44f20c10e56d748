#include "sites/H264FileSite.h"

#include "device/MediaSource_H264File_Core.h"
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
    if (!param || m_decodeThread.joinable())
        return;
    m_pictureCount = 0;
    m_stop = false;
    m_decodeThread = std::thread([this] { DecodeThread(); });

    m_source = std::make_unique<MediaSource_H264File_Core>();
    OPENSOURCEPARAM source;
    source.siteId = param->siteId;
    source.name = param->name;
    source.host = param->host;
    source.user = param->userId;
    source.password = param->password;
    source.port = param->port;
    source.videoCallback = [this](READVSTREAM* frame) { OnVideoFrame(frame); };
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

void CH264FileSite::OnVideoFrame(READVSTREAM* frame)
{
    if (!frame || !frame->data || frame->length <= 0)
        return;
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
        m_queueChanged.notify_all();
        if (!m_decoder)
            continue;
        DECODEVFRAME decoded;
        decoded.data = frame->data;
        decoded.length = frame->length;
        decoded.convert = 0; // the screen converts once, at the size it draws
        if (!m_decoder->Decode(&decoded) || !decoded.gotPicture || !decoded.picture)
            continue;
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
    std::lock_guard<std::mutex> hold(m_queueLock);
    return m_queue.size();
}
