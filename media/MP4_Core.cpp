#include "media/MP4_Core.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <QtGlobal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>

bool CreateExport(IExport** out)
{
    if (!out)
        return false;
    *out = new (std::nothrow) CMP4_Core();
    return true;
}

bool ReleaseExport(IExport** exporter)
{
    if (exporter)
        delete *exporter;
    return true;
}

namespace {

bool endsWithMp4(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string tail = name.substr(name.size() - 4);
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".mp4";
}

// "cam1.mp4" and n -> "cam1(n).mp4".
std::string numberedName(const std::string& base, int n)
{
    const std::string stem = endsWithMp4(base) ? base.substr(0, base.size() - 4) : base;
    return stem + "(" + std::to_string(n) + ").mp4";
}

void putBigEndian16(std::vector<uint8_t>& out, size_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void putBigEndian32(uint8_t* out, size_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

// The track's decoder configuration: every sequence parameter set up to the first picture
// parameter set, and that one, with 4-byte sample length fields.
bool makeAvcConfig(const std::vector<H264NalUnit>& units, std::vector<uint8_t>& config)
{
    std::vector<const H264NalUnit*> sps;
    const H264NalUnit* pps = nullptr;
    for (const H264NalUnit& unit : units) {
        if (unit.Type() == kNalSps && unit.size >= 4 && unit.size <= 0xFFFF)
            sps.push_back(&unit);
        else if (unit.Type() == kNalPps && unit.size <= 0xFFFF) {
            pps = &unit;
            break;
        }
    }
    if (sps.empty() || !pps || sps.size() > 31)
        return false;
    config = {1,
              sps.front()->data[1],
              sps.front()->data[2],
              sps.front()->data[3],
              0xFC | 3,
              static_cast<uint8_t>(0xE0 | sps.size())};
    for (const H264NalUnit* unit : sps) {
        putBigEndian16(config, unit->size);
        config.insert(config.end(), unit->data, unit->data + unit->size);
    }
    config.push_back(1);
    putBigEndian16(config, pps->size);
    config.insert(config.end(), pps->data, pps->data + pps->size);
    return true;
}

bool isSlice(int type)
{
    return type == kNalSlice || type == kNalIdrSlice;
}

// The output file is ours, not the library's file protocol: a buffer of our size, and a write
// that fails (a full disk) leaves its error on the context, where every write is checked.
int fileOf(void* opaque)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(opaque));
}

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writeOut(void* opaque, const uint8_t* data, int size)
#else
int writeOut(void* opaque, uint8_t* data, int size)
#endif
{
    for (int done = 0; done < size;) {
        const ssize_t n = ::write(fileOf(opaque), data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? AVERROR(errno) : AVERROR(EIO);
        done += static_cast<int>(n);
    }
    return size;
}

int64_t seekOut(void* opaque, int64_t offset, int whence)
{
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return ::fstat(fileOf(opaque), &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fileOf(opaque), offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

// Takes the file's descriptor over; null (and the descriptor closed) when that fails.
AVIOContext* openOutput(int fd)
{
    if (fd < 0)
        return nullptr;
    auto* buffer = static_cast<unsigned char*>(av_malloc(CMP4_Core::kOutputBuffer));
    AVIOContext* pb = buffer ? avio_alloc_context(buffer, CMP4_Core::kOutputBuffer, 1,
                                                  reinterpret_cast<void*>(std::intptr_t(fd)),
                                                  nullptr, writeOut, seekOut)
                             : nullptr;
    if (!pb) {
        av_free(buffer);
        ::close(fd);
    }
    return pb;
}

// Frees the context without writing what it holds; the file stays open.
void dropOutput(AVIOContext** pb)
{
    if (!*pb)
        return;
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
}

// Writes what is held and closes the file; false when any of its bytes could not be written.
bool closeOutput(AVIOContext** pb)
{
    if (!*pb)
        return true;
    avio_flush(*pb);
    bool ok = (*pb)->error >= 0;
    const int fd = fileOf((*pb)->opaque);
    dropOutput(pb);
    ok = ::close(fd) == 0 && ok;
    return ok;
}

// The output of an index written for samples already on disk: the muxer lays the file out
// again, and only what lies outside the samples' bytes goes to the file.
struct IndexOutput
{
    int fd = -1;
    int64_t pos = 0;
    int64_t skipFrom = 0; // the samples' bytes
    int64_t skipTo = 0;
    int64_t reached = 0; // the furthest byte a write was asked for, written or not
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writeIndexOut(void* opaque, const uint8_t* data, int size)
#else
int writeIndexOut(void* opaque, uint8_t* data, int size)
#endif
{
    auto* out = static_cast<IndexOutput*>(opaque);
    const int64_t from = out->pos;
    const int64_t to = from + size;
    out->pos = to;
    out->reached = std::max(out->reached, to);
    // The parts before and after the samples' bytes.
    const int64_t parts[2][2] = {{from, std::min(to, out->skipFrom)},
                                 {std::max(from, out->skipTo), to}};
    for (const auto& part : parts) {
        for (int64_t at = part[0]; at < part[1];) {
            const ssize_t n = ::pwrite(out->fd, data + (at - from), size_t(part[1] - at), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? AVERROR(errno) : AVERROR(EIO);
            at += n;
        }
    }
    return size;
}

int64_t seekIndexOut(void* opaque, int64_t offset, int whence)
{
    auto* out = static_cast<IndexOutput*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return out->reached;
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? out->pos : out->reached;
    if (base + offset < 0)
        return AVERROR(EINVAL);
    out->pos = base + offset;
    return out->pos;
}

} // namespace

CMP4_Core::~CMP4_Core()
{
    Close(); // joins the writing thread, which exists only between SetFileName and Close
    av_packet_free(&m_packet);
}

bool CMP4_Core::SetFileName(const EXPORTPARAM* param)
{
    if (!param)
        return false;
    closeFile(); // a file still being written is finished, not abandoned
    m_baseName = param->fileName;
    m_create = param->create;
    m_fileCounter = 0;
    m_frameRate = param->frameRate > 0 ? param->frameRate : 30;
    m_fileName = param->fileName;
    m_closed = false;
    m_started = false;
    return true;
}

void CMP4_Core::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    closeFile();
    stopWriter();
}

bool CMP4_Core::IsOpen()
{
    return !m_closed;
}

int64_t CMP4_Core::GetFileSize()
{
    return m_format ? m_fileSize : 0;
}

bool CMP4_Core::WriteFrame(const EXPORTFRAME* frame)
{
    if (m_closed || !frame || !frame->data || frame->length <= 0)
        return false;
    const std::vector<H264NalUnit> units =
        SplitH264Nals(frame->data, static_cast<size_t>(frame->length));
    if (units.empty())
        return false;

    if (m_started) {
        if (frame->width != m_width || frame->height != m_height) {
            // The owner that makes the files begins a new one itself where the size changes.
            if (m_create)
                return false;
            // The picture size changed: finish this file and go on in the next numbered one,
            // starting at this frame when it can open a file.
            if (m_havePending && frame->duration > 0)
                writePending(av_rescale(frame->duration, kTimeScale, 1000));
            closeFile();
            m_started = false;
            m_fileName = numberedName(m_baseName, ++m_fileCounter);
        } else {
            size_t first = 0;
            while (first < units.size() && !isSlice(units[first].Type()))
                ++first;
            if (first < units.size())
                addSample(*frame, units, first, units[first].Type() == kNalIdrSlice);
            return !m_writeFailed; // a frame without a slice has nothing to store
        }
    }
    return startFile(*frame, units);
}

bool CMP4_Core::startFile(const EXPORTFRAME& frame, const std::vector<H264NalUnit>& units)
{
    // Only a key frame that brings its parameter sets can open a file that plays from its start.
    if (units.front().Type() == kNalSlice)
        return false;
    const auto idr = std::find_if(units.begin(), units.end(), [](const H264NalUnit& unit) {
        return unit.Type() == kNalIdrSlice;
    });
    std::vector<uint8_t> config;
    if (idr == units.end() || !makeAvcConfig(units, config))
        return false;

    m_config = std::move(config);
    m_width = frame.width;
    m_height = frame.height;
    AVIOContext* pb = openOutput(createFile());
    AVFormatContext* format = pb ? newMuxer(pb) : nullptr;
    const bool ok = format && avformat_write_header(format, nullptr) >= 0 && pb->error >= 0;
    if (!ok) {
        closeOutput(&pb);
        avformat_free_context(format);
        if (m_failedName != m_fileName) {
            m_failedName = m_fileName;
            qDebug("MP4 export: cannot create %s", m_fileName.c_str());
        }
        return false;
    }
    m_format = format;
    m_stream = format->streams[0];
    m_fileSize = avio_tell(format->pb); // what was held back counts: the header's end
    m_samplesStart = m_muxedEnd = m_fileSize;
    m_muxed.clear();
    m_muxedInOrder = true;
    m_nextDts = 0;
    m_lastDuration = 0;
    m_havePending = false;
    m_started = true;
    addSample(frame, units, 0, true);
    return true;
}

int CMP4_Core::createFile()
{
    if (m_create) {
        std::string name;
        const int fd = m_create(&name);
        if (fd >= 0)
            m_fileName = name;
        return fd;
    }
    // The name is a plain local path, even where it looks like a URL. Nothing already there is
    // emptied, nor what a link there leads to.
    for (int tries = 0; tries < kFreeNames; ++tries) {
        const int fd = ::open(m_fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        m_fileName = numberedName(m_baseName, ++m_fileCounter);
    }
    return -1;
}

AVFormatContext* CMP4_Core::newMuxer(AVIOContext* pb) const
{
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "mp4", m_fileName.c_str()) < 0 || !format)
        return nullptr;
    AVStream* stream = avformat_new_stream(format, nullptr);
    bool ok = stream != nullptr;
    if (ok) {
        AVCodecParameters* par = stream->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_H264;
        par->width = m_width & 0xFFFF;
        par->height = m_height & 0xFFFF;
        par->extradata =
            static_cast<uint8_t*>(av_mallocz(m_config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        ok = par->extradata != nullptr;
        if (ok) {
            std::memcpy(par->extradata, m_config.data(), m_config.size());
            par->extradata_size = static_cast<int>(m_config.size());
        }
        stream->time_base = AVRational{1, kTimeScale};
    }
    if (!ok) {
        avformat_free_context(format);
        return nullptr;
    }
    format->pb = pb;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Otherwise every packet is a flush point, and a file of our own has no minimum write
    // size: a write per frame.
    format->flush_packets = 0;
    return format;
}

void CMP4_Core::addSample(const EXPORTFRAME& frame, const std::vector<H264NalUnit>& units,
                          size_t first, bool sync)
{
    if (!m_format)
        return;
    if (m_havePending) {
        // The spacing this frame brings is how long the previous one lasts; a frame without one
        // (0 after a restart) repeats the last.
        int64_t duration = frame.duration > 0 ? av_rescale(frame.duration, kTimeScale, 1000) : 0;
        if (duration <= 0)
            duration = m_lastDuration;
        writePending(duration);
    }
    // Every NAL unit from the first stored one on becomes one length-prefixed unit, written
    // once, behind the batch's earlier samples (its buffer is reused from batch to batch).
    size_t size = 0;
    for (size_t i = first; i < units.size(); ++i) {
        if (units[i].Type() != kNalAud)
            size += 4 + units[i].size;
    }
    if (size == 0)
        return;
    Batch& batch = m_batch;
    const size_t end = batch.used + size + AV_INPUT_BUFFER_PADDING_SIZE;
    if (batch.bytes.size() < end)
        batch.bytes.resize(std::max(end, kBatchBytes + kBatchBytes / 4));
    uint8_t* at = batch.bytes.data() + batch.used;
    for (size_t i = first; i < units.size(); ++i) {
        if (units[i].Type() == kNalAud)
            continue;
        putBigEndian32(at, units[i].size);
        std::memcpy(at + 4, units[i].data, units[i].size);
        at += 4 + units[i].size;
    }
    // Zeroed padding behind the sample, as a packet's data always has.
    std::memset(at, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    Sample sample;
    sample.offset = batch.used;
    sample.size = size;
    sample.sync = sync;
    batch.samples.push_back(sample);
    batch.used = end;
    m_havePending = true;
}

void CMP4_Core::writePending(int64_t duration)
{
    if (!m_havePending || !m_format)
        return;
    m_havePending = false;
    if (duration <= 0)
        duration = m_lastDuration > 0 ? m_lastDuration : kTimeScale / m_frameRate;
    duration = std::max<int64_t>(1, duration); // times must keep rising
    Sample& sample = m_batch.samples.back();
    sample.dts = m_nextDts;
    sample.duration = duration;
    m_nextDts += duration;
    m_lastDuration = duration;
    // The muxer stores a sample's bytes as they are, one after the other.
    m_fileSize += static_cast<int64_t>(sample.size);
    if (m_batch.used >= kBatchBytes)
        handOver();
}

void CMP4_Core::handOver()
{
    if (m_batch.samples.empty())
        return;
    if (!m_writer.joinable()) {
        try {
            m_stopWriter = false;
            m_writer = std::thread(&CMP4_Core::writerLoop, this);
        } catch (const std::system_error&) {
            mux(m_batch); // no thread to be had: written here
            m_batch.samples.clear();
            m_batch.used = 0;
            return;
        }
    }
    std::unique_lock<std::mutex> lock(m_queueLock);
    m_written.wait(lock, [this] { return m_queuedBytes < kMaxQueuedBytes || m_queue.empty(); });
    m_queuedBytes += m_batch.used;
    m_queue.push_back(std::move(m_batch));
    m_batch = Batch();
    if (!m_spare.empty()) {
        m_batch = std::move(m_spare.back());
        m_spare.pop_back();
    }
    lock.unlock();
    m_queued.notify_one();
}

void CMP4_Core::mux(const Batch& batch)
{
    if (m_writeFailed)
        return; // the file is not whole any more; its end is written at close all the same
    if (!m_packet && !(m_packet = av_packet_alloc())) {
        m_writeFailed = true;
        return;
    }
    for (const Sample& sample : batch.samples) {
        // The muxer writes a packet it does not own straight from the batch (no filter sits
        // in front of it for H.264), so the sample is not copied into a packet of its own.
        m_packet->data = const_cast<uint8_t*>(batch.bytes.data()) + sample.offset;
        m_packet->buf = nullptr; // the packet is blank: unreferenced after each write
        m_packet->size = static_cast<int>(sample.size);
        m_packet->pts = m_packet->dts = sample.dts;
        m_packet->duration = sample.duration;
        m_packet->flags = sample.sync ? AV_PKT_FLAG_KEY : 0;
        m_packet->stream_index = m_stream->index;
        av_packet_rescale_ts(m_packet, AVRational{1, kTimeScale}, m_stream->time_base);
        const int64_t at = avio_tell(m_format->pb);
        const bool ok = av_write_frame(m_format, m_packet) >= 0 && m_format->pb->error >= 0;
        av_packet_unref(m_packet);
        if (!ok) {
            m_writeFailed = true;
            return;
        }
        // Samples lie one behind the other from the header's end: their positions follow from
        // their sizes.
        m_muxedInOrder = m_muxedInOrder && at == m_muxedEnd;
        m_muxedEnd = at + int64_t(sample.size);
        m_muxedInOrder = m_muxedInOrder && avio_tell(m_format->pb) == m_muxedEnd;
        m_muxed.push_back(Muxed{uint32_t(sample.size), sample.sync, sample.duration});
    }
}

void CMP4_Core::writerLoop()
{
    std::unique_lock<std::mutex> lock(m_queueLock);
    for (;;) {
        m_queued.wait(lock, [this] { return m_stopWriter || !m_queue.empty(); });
        if (m_queue.empty())
            return; // stopped, and everything handed over is written
        Batch batch = std::move(m_queue.front());
        m_queue.pop_front();
        m_writing = true;
        lock.unlock();
        mux(batch);
        lock.lock();
        m_writing = false;
        m_queuedBytes -= batch.used;
        if (m_spare.size() < kSpareBatches) {
            batch.samples.clear();
            batch.used = 0;
            m_spare.push_back(std::move(batch));
        }
        m_written.notify_all();
    }
}

void CMP4_Core::waitWritten()
{
    handOver();
    std::unique_lock<std::mutex> lock(m_queueLock);
    m_written.wait(lock, [this] { return m_queue.empty() && !m_writing; });
}

void CMP4_Core::stopWriter()
{
    if (!m_writer.joinable())
        return;
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        m_stopWriter = true;
    }
    m_queued.notify_one();
    m_writer.join();
    m_spare.clear();
}

void CMP4_Core::closeFile()
{
    if (!m_format)
        return;
    writePending(0);
    waitWritten();
    const bool whole =
        !m_writeFailed && av_write_trailer(m_format) >= 0 && m_format->pb->error >= 0;
    if (whole) {
        if (!closeOutput(&m_format->pb))
            m_writeFailed = true;
    } else {
        m_writeFailed = true;
        const int fd = fileOf(m_format->pb->opaque);
        dropOutput(&m_format->pb);
        // A file without a sample is no video: no player reads it. (Only a file: a device
        // given as the name is no file of the export's.)
        struct stat st;
        const bool remove = !salvage(fd) && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
        if (remove && ::unlink(m_fileName.c_str()) == 0)
            qDebug("MP4 export: %s could not be written whole, holds no picture and was removed",
                     m_fileName.c_str());
    }
    avformat_free_context(m_format);
    m_format = nullptr;
    m_stream = nullptr;
    m_muxed.clear();
    m_muxed.shrink_to_fit();
}

bool CMP4_Core::salvage(int fd)
{
    struct stat st;
    if (!m_muxedInOrder || ::fstat(fd, &st) != 0)
        return true;
    // The samples whose bytes all reached the disk.
    size_t count = 0;
    int64_t end = m_samplesStart;
    while (count < m_muxed.size() && end + int64_t(m_muxed[count].size) <= int64_t(st.st_size))
        end += m_muxed[count++].size;
    for (int attempt = 0; count > 0 && attempt < kSalvageTries; ++attempt) {
        // What follows the last whole sample goes first: its room may be what the index needs.
        if (::ftruncate(fd, end) != 0)
            return true;
        int64_t reached = end;
        if (writeIndex(fd, count, end, &reached)) {
            if (::ftruncate(fd, reached) != 0)
                qDebug("MP4 export: %s keeps bytes behind its index", m_fileName.c_str());
            qDebug("MP4 export: %s could not be written whole; it keeps %zu of %zu samples",
                     m_fileName.c_str(), count, m_muxed.size());
            return true;
        }
        // No room for the index: give up the last samples, twice the room it lacked.
        const int64_t wanted = 2 * std::max<int64_t>(reached - end, 0) + kSalvageSlack;
        for (int64_t freed = 0; count > 0 && freed < wanted;) {
            --count;
            freed += m_muxed[count].size;
            end -= m_muxed[count].size;
        }
    }
    if (count == 0)
        return false;
    if (::ftruncate(fd, end) == 0)
        qDebug("MP4 export: %s could not be written whole, and has no index", m_fileName.c_str());
    return true;
}

bool CMP4_Core::writeIndex(int fd, size_t count, int64_t samplesEnd, int64_t* reached) const
{
    IndexOutput out;
    out.fd = fd;
    out.skipFrom = m_samplesStart;
    out.skipTo = samplesEnd;
    size_t largest = 0;
    for (size_t i = 0; i < count; ++i)
        largest = std::max<size_t>(largest, m_muxed[i].size);
    // The muxer stores a sample as it is given, so blank bytes of its size lay the file out as
    // the real ones did; they land on the samples' bytes, which are not written again.
    auto* blank = static_cast<uint8_t*>(av_mallocz(largest + AV_INPUT_BUFFER_PADDING_SIZE));
    auto* buffer = static_cast<unsigned char*>(av_malloc(kOutputBuffer));
    AVIOContext* pb = blank && buffer ? avio_alloc_context(buffer, kOutputBuffer, 1, &out, nullptr,
                                                           writeIndexOut, seekIndexOut)
                                      : nullptr;
    if (!pb)
        av_free(buffer);
    AVFormatContext* format = pb ? newMuxer(pb) : nullptr;
    AVPacket* packet = av_packet_alloc();
    bool ok = format && packet && avformat_write_header(format, nullptr) >= 0 && pb->error >= 0 &&
              avio_tell(pb) == m_samplesStart;
    int64_t dts = 0;
    for (size_t i = 0; ok && i < count; ++i) {
        const Muxed& sample = m_muxed[i];
        packet->data = blank;
        packet->buf = nullptr;
        packet->size = static_cast<int>(sample.size);
        packet->pts = packet->dts = dts;
        packet->duration = sample.duration;
        packet->flags = sample.sync ? AV_PKT_FLAG_KEY : 0;
        packet->stream_index = 0;
        av_packet_rescale_ts(packet, AVRational{1, kTimeScale}, format->streams[0]->time_base);
        ok = av_write_frame(format, packet) >= 0 && pb->error >= 0;
        av_packet_unref(packet);
        dts += sample.duration;
    }
    // The samples must have landed where they are on disk, or the index would not fit them.
    ok = ok && avio_tell(pb) == samplesEnd;
    ok = ok && av_write_trailer(format) >= 0;
    if (pb) {
        avio_flush(pb);
        ok = ok && pb->error >= 0;
    }
    *reached = out.reached;
    av_packet_free(&packet);
    avformat_free_context(format);
    dropOutput(&pb);
    av_free(blank);
    return ok;
}
