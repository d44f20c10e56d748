#pragma once

#include "media/Export.h"
#include "media/H264Nal.h"

#include <vector>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

// IExport over libavformat's MP4 muxer. Each file holds one H.264 track whose first sample is a
// key frame with its parameter sets; a change of picture size continues in "name(n).mp4".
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

private:
    bool startFile(const EXPORTFRAME& frame, const std::vector<H264NalUnit>& units);
    // Stores the sample held back with the spacing this frame brings, then holds this one.
    void addSample(const EXPORTFRAME& frame, const std::vector<H264NalUnit>& units, size_t first,
                   bool sync);
    void writePending(int64_t duration);
    void closeFile();

    bool m_closed = true;
    bool m_started = false; // the file and its track exist
    AVFormatContext* m_format = nullptr;
    AVStream* m_stream = nullptr;
    AVPacket* m_packet = nullptr;
    std::string m_fileName;
    std::string m_baseName; // the name given to SetFileName
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_fileCounter = 0;
    int64_t m_nextDts = 0; // in track units
    int32_t m_frameRate = 30;
    int64_t m_lastDuration = 0;     // track units of the last sample stored; 0 before any
    std::vector<uint8_t> m_pending; // the sample waiting for its duration, length-prefixed
    size_t m_pendingSize = 0;       // its length, without the padding behind it
    bool m_pendingSync = false;
    bool m_havePending = false;
    std::string m_failedName; // a name that could not be created, logged once
    bool m_writeFailed = false;
};
