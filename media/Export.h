#pragma once

#include <cstdint>
#include <functional>
#include <string>

// File name of an export. The frame rate only times a file's last sample when no frame spacing
// was ever seen (a file of one frame); otherwise timing comes from the frames.
struct EXPORTPARAM
{
    std::string fileName;
    int32_t frameRate = 30;
    // When set, the owner makes the file, exclusively, when its first frame comes: the
    // descriptor (open for writing, the exporter's from then on) and the name, or -1. The owner
    // then begins every file: a frame of another picture size is refused. Unset, the exporter
    // creates fileName itself, or the next free numbered name.
    std::function<int(std::string* name)> create;
};

// One compressed frame to store, exactly as received (Annex-B, start code first).
struct EXPORTFRAME
{
    int32_t width = 0; // the track takes the low 16 bits
    int32_t height = 0;
    int32_t length = 0;   // bytes at data
    int32_t duration = 0; // milliseconds since the previous frame; 0 for the first
    const uint8_t* data = nullptr;
};

// Writes H.264 frames into MP4 files without re-encoding. Not thread-safe: the owner serialises
// all calls. Order: SetFileName, WriteFrame..., Close. A sample is stored when the next frame
// tells how long it lasts; Close stores the last one.
class IExport
{
public:
    virtual ~IExport() = default;
    virtual bool SetFileName(const EXPORTPARAM* param) = 0;
    virtual void Close() = 0;
    virtual bool WriteFrame(const EXPORTFRAME* frame) = 0;
    virtual bool IsOpen() = 0;
    virtual int64_t GetFileSize() = 0;
    // Whether bytes of a file this exporter wrote (the current one or one it closed) could not
    // be written, a full disk for one: the files are then not whole.
    virtual bool WriteFailed() const { return false; }
    // The owner renamed the file being written; it is written on through what was opened.
    virtual void FileRenamed(const std::string&) {}
};

bool CreateExport(IExport** out);
bool ReleaseExport(IExport** exporter);
