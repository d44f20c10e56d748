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
struct AVIOContext;
struct AVPacket;
struct AVStream;

// IExport over libavformat's MP4 muxer. Each file holds one H.264 track whose first sample is a
// key frame with its parameter sets; a change of picture size continues in "name(n).mp4". Files
// are created exclusively: a name something already has is passed over for the next number
// (unless the owner makes the files, see EXPORTPARAM).
// Samples are built on the caller's thread and muxed into the file on a thread of the
// exporter's own, so a download or a decoder does not wait for the muxer and the disk; the
// file size it reports is known at once all the same (the muxer stores samples as given).
// When bytes of a file cannot be written (a full disk), the file is cut back to its last whole
// sample at its close and gets an index for the samples it keeps, giving up more of its last
// samples when the index needs their room; WriteFailed tells that it lost some. A file left
// without a sample is removed.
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
    void FileRenamed(const std::string& name) override { m_fileName = name; }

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
    // Tries at an index for the samples of a file that could not be written whole; each gives
    // up at least twice the room the last one lacked.
    static constexpr int kSalvageTries = 8;
    // Room given up beyond what an index lacked: file systems free whole blocks.
    static constexpr int64_t kSalvageSlack = 64 << 10;
    // Numbered names tried for a file of the exporter's own before it counts as one that cannot
    // be made.
    static constexpr int kFreeNames = 1000;

private:
    bool startFile(const EXPORTFRAME& frame, const std::vector<H264NalUnit>& units);
    // Makes the file to begin (the owner's, or the first free name from m_fileName on); its
    // descriptor, or -1.
    int createFile();
    // Stores the sample held back with the spacing this frame brings, then holds this one.
    void addSample(const EXPORTFRAME& frame, const std::vector<H264NalUnit>& units, size_t first,
                   bool sync);
    void writePending(int64_t duration);
    void closeFile();
    // A muxer of this file's track, writing to pb (not yet owned by it); null when it cannot
    // be made.
    AVFormatContext* newMuxer(AVIOContext* pb) const;
    // Cuts the file on fd back to its whole samples and writes their index behind them; false
    // when it keeps none.
    bool salvage(int fd);
    // Writes the header and the index of the first `count` samples as the muxer lays them out,
    // leaving their bytes on disk alone; *reached is how far the file had to go.
    bool writeIndex(int fd, size_t count, int64_t samplesEnd, int64_t* reached) const;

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
    // What the index of a file needs of each sample muxed.
    struct Muxed
    {
        uint32_t size;
        bool sync;
        int64_t duration; // in track units
    };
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
    std::string m_baseName;                    // the name given to SetFileName
    std::function<int(std::string*)> m_create; // the owner's, when it makes the files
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
    std::vector<uint8_t> m_config; // the track's decoder configuration
    int64_t m_samplesStart = 0;    // where the muxer put the file's first sample
    // The file's samples as muxed, in order, one behind the other: written by whichever thread
    // muxes, read at the close once nothing is queued.
    std::vector<Muxed> m_muxed;
    int64_t m_muxedEnd = 0;     // where the last of them ends
    bool m_muxedInOrder = true; // every one went where the one before it ended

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
