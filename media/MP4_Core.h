#pragma once

#include "media/Export.h"
#include "media/H264Nal.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

// IExport over libavformat's MP4 muxer. Each file holds one H.264 track whose first sample is a
// key frame with its parameter sets; a change of picture size continues in "name(n).mp4".
// Samples are built on the caller's thread and muxed into the file on a thread of the
// exporter's own, so a download or a decoder does not wait for the muxer and the disk; the
// file size it reports is known at once all the same (the muxer stores samples as given).
class CMP4_Core : public IExport
{
public:
    CMP4_Core() = default;
    ~CMP4_Core() override;
    CMP4_Core(const CMP4_Core&) = delete;
    CMP4_Core& operator=(const CMP4_Core&) = delete;

    bool SetFileName(const EXPORTPARAM* param) override;
    void Close() override;
    bool WriteFrame(const EXPORTFRAME* frame) override;
    bool IsOpen() override;
    int64_t GetFileSize() override;
    bool WriteFailed() const override { return m_writeFailed; }

    const std::string& FileName() const { return m_fileName; } // name of the current file

    // Track time units per second of every file.
    static constexpr int kTimeScale = 33000;
    // Bytes gathered before a write to the file: the library's default of 32 KiB made a system
    // call every few frames.
    static constexpr int kOutputBuffer = 1 << 20;
    // Sample bytes gathered before they go to the writing thread, and handed over and not yet
    // written before the caller waits.
    static constexpr size_t kBatchBytes = 512 << 10;
    static constexpr size_t kMaxQueuedBytes = 8 << 20;

private:
    bool startFile(const EXPORTFRAME& frame, const std::vector<H264NalUnit>& units);
    // Stores the sample held back with the spacing this frame brings, then holds this one.
    void addSample(const EXPORTFRAME& frame, const std::vector<H264NalUnit>& units, size_t first,
                   bool sync);
    void writePending(int64_t duration);
    void closeFile();

    struct Sample
    {
        size_t offset = 0; // in the batch: length-prefixed units, zeroed padding behind them
        size_t size = 0;
        int64_t dts = 0; // in track units
        int64_t duration = 0;
        bool sync = false;
    };
    struct Batch
    {
        std::vector<uint8_t> bytes;
        size_t used = 0;
        std::vector<Sample> samples;
    };
    void handOver(); // the batch, without a sample still waiting for its duration
    void mux(const Batch& batch);
    void writerLoop();
    void waitWritten(); // everything gathered is in the muxer
    void stopWriter();
    static constexpr size_t kSpareBatches = 2;

    bool m_closed = true;
    bool m_started = false; // the file and its track exist
    AVFormatContext* m_format = nullptr;
    AVStream* m_stream = nullptr;
    int64_t m_fileSize = 0; // the file's size once every sample handed over is written
    std::string m_fileName;
    std::string m_baseName; // the name given to SetFileName
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_fileCounter = 0;
    int64_t m_nextDts = 0; // in track units
    int32_t m_frameRate = 30;
    int64_t m_lastDuration = 0; // track units of the last sample stored; 0 before any
    Batch m_batch; // samples gathered; its last waits for its duration while m_havePending
    bool m_havePending = false;
    std::string m_failedName; // a name that could not be created, logged once
    std::atomic<bool> m_writeFailed{false};

    // The writing thread. It reads m_format and m_stream only for a batch it took, and the
    // caller changes them only when nothing is queued or being written.
    std::mutex m_queueLock;
    std::condition_variable m_queued;  // a batch or the stop for the thread
    std::condition_variable m_written; // room in the queue, or the queue is empty and idle
    std::deque<Batch> m_queue;
    std::vector<Batch> m_spare; // batches back from the thread, their buffers reused
    size_t m_queuedBytes = 0;   // queued and being written
    bool m_writing = false;     // the thread holds a batch
    bool m_stopWriter = false;
    std::thread m_writer;
    AVPacket* m_packet = nullptr; // used by whichever thread writes
};
