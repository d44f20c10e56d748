#include "device/MediaSource_H264File_Core.h"

#include "device/NetworkLimits.h"

#include <algorithm>
#include <cstring>
#include <iostream>

namespace {

// Offset of the first start code (00 00 00 01 or 00 00 01) at or after from, with its length;
// npos when the bytes up to end hold none.
std::size_t findStartCode(const unsigned char* data, std::size_t from, std::size_t end,
                          std::size_t* codeLength)
{
    if (end < 3)
        return std::string::npos;
    for (std::size_t i = from; i + 3 <= end; ++i) {
        if (data[i] != 0 || data[i + 1] != 0)
            continue;
        if (data[i + 2] == 1) {
            *codeLength = 3;
            return i;
        }
        if (data[i + 2] == 0 && i + 4 <= end && data[i + 3] == 1) {
            *codeLength = 4;
            return i;
        }
    }
    return std::string::npos;
}

// A start code is at most 4 bytes, so a search that ran out of bytes resumes this far back.
constexpr std::size_t kCodeOverlap = 3;

} // namespace

std::unique_ptr<IMediaSource> MakeH264FileSource(INetworkService*, int)
{
    return std::make_unique<MediaSource_H264File_Core>();
}

MediaSource_H264File_Core::MediaSource_H264File_Core()
    : m_bufferSize(NetworkLimits::kFileReaderBuffer), m_idlePause(NetworkLimits::kFileIdlePause)
{
}

MediaSource_H264File_Core::~MediaSource_H264File_Core()
{
    Stop();
    joinReader();
    if (m_file)
        std::fclose(m_file);
}

bool MediaSource_H264File_Core::Open(OPENSOURCEPARAM* param)
{
    if (!param || m_running)
        return false;
    joinReader();
    m_videoCallback = param->videoCallback;
    if (m_file)
        std::fclose(m_file);
    m_file = std::fopen(param->host.c_str(), "rb");
    return m_file != nullptr;
}

bool MediaSource_H264File_Core::Start()
{
    if (m_running)
        return true;
    if (!m_file)
        return false;
    joinReader();
    m_buffer.assign(std::max<std::size_t>(m_bufferSize, 2 * kCodeOverlap), 0);
    m_held = m_codeEnd = m_scanFrom = 0;
    m_dropLead = m_atEnd = false;
    m_running = true;
    m_reader = std::thread([this] {
        m_readerId = std::this_thread::get_id();
        readLoop();
    });
    return true;
}

bool MediaSource_H264File_Core::Stop()
{
    // Stop from inside the callback cannot wait for itself; the reader ends when the callback
    // returns and is joined by the next Open, Start or the destructor.
    if (std::this_thread::get_id() == m_readerId.load()) {
        std::lock_guard<std::mutex> guard(m_idleLock);
        m_running = false;
        return true;
    }
    // From here on the caller is the owner, the only thread that touches m_reader.
    if (!m_running && !m_reader.joinable())
        return true;
    {
        std::lock_guard<std::mutex> guard(m_idleLock);
        m_running = false;
    }
    m_idleWake.notify_all();
    joinReader();
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    return true;
}

void MediaSource_H264File_Core::joinReader()
{
    if (m_reader.joinable() && std::this_thread::get_id() != m_readerId.load()) {
        m_reader.join();
        m_readerId = std::thread::id();
    }
}

void MediaSource_H264File_Core::readLoop()
{
    const std::size_t capacity = m_buffer.size();
    bool deliveredThisPass = false;
    while (m_running) {
        // Hand out every complete unit already held.
        std::size_t end;
        while (m_running && (end = unitEnd()) > 0) {
            READVSTREAM frame;
            frame.data = m_buffer.data();
            frame.length = static_cast<int>(end);
            frame.width = 0;
            frame.height = 0;
            if (m_videoCallback)
                m_videoCallback(&frame);
            consume(end);
            deliveredThisPass = true;
        }
        if (!m_running)
            break;
        if (m_atEnd) {
            rewind();
            // An empty file, or one without a single start code, would otherwise be read
            // again and again at full speed.
            if (!deliveredThisPass)
                idlePause();
            deliveredThisPass = false;
            continue;
        }
        if (m_held == capacity)
            skipOversized();
        const std::size_t want = std::min(NetworkLimits::kFileReadPiece, capacity - m_held);
        const std::size_t got = std::fread(m_buffer.data() + m_held, 1, want, m_file);
        m_held += got;
        if (got < want) {
            if (std::ferror(m_file))
                std::cout << "Error: reading the H.264 file failed" << std::endl;
            m_atEnd = true;
        }
    }
}

std::size_t MediaSource_H264File_Core::unitEnd()
{
    unsigned char* data = m_buffer.data();
    std::size_t codeLength = 0;
    if (m_codeEnd == 0) {
        const std::size_t first = findStartCode(data, m_scanFrom, m_held, &codeLength);
        if (first == std::string::npos) {
            if (m_atEnd) {
                // Bytes without any start code before the end of the file are no unit.
                m_held = 0;
                m_scanFrom = 0;
                m_dropLead = false;
                return 0;
            }
            m_scanFrom = m_held > kCodeOverlap ? m_held - kCodeOverlap : 0;
            return 0;
        }
        std::size_t start = first;
        if (m_dropLead && first > 0) {
            std::memmove(data, data + first, m_held - first);
            m_held -= first;
            start = 0;
        }
        m_dropLead = false;
        m_codeEnd = start + codeLength;
        m_scanFrom = m_codeEnd;
    }
    const std::size_t next = findStartCode(data, m_scanFrom, m_held, &codeLength);
    if (next != std::string::npos)
        return next;
    m_scanFrom = std::max(m_codeEnd, m_held > kCodeOverlap ? m_held - kCodeOverlap : 0);
    return m_atEnd ? m_held : 0;
}

void MediaSource_H264File_Core::consume(std::size_t count)
{
    std::memmove(m_buffer.data(), m_buffer.data() + count, m_held - count);
    m_held -= count;
    m_codeEnd = 0;
    m_scanFrom = 0;
}

void MediaSource_H264File_Core::skipOversized()
{
    std::cout << "Error: an H.264 unit longer than " << m_buffer.size() << " bytes was skipped"
              << std::endl;
    ++m_skipped;
    std::memmove(m_buffer.data(), m_buffer.data() + m_held - kCodeOverlap, kCodeOverlap);
    m_held = kCodeOverlap;
    m_codeEnd = 0;
    m_scanFrom = 0;
    m_dropLead = true;
}

void MediaSource_H264File_Core::rewind()
{
    std::rewind(m_file);
    m_held = m_codeEnd = m_scanFrom = 0;
    m_dropLead = false;
    m_atEnd = false;
}

void MediaSource_H264File_Core::idlePause()
{
    std::unique_lock<std::mutex> lock(m_idleLock);
    m_idleWake.wait_for(lock, m_idlePause, [this] { return !m_running; });
}
