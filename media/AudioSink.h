#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// PCM format of an audio output.
struct AudioFormat
{
    int sampleRate = 8000;
    int channels = 1;
    int bitsPerSample = 16;
    int BlockAlign() const { return bitsPerSample * channels / 8; }
    int BytesPerSecond() const { return sampleRate * BlockAlign(); }
};

// A looping ring of PCM that a sound device plays from, over and over, while playing. The
// stream writes ahead of the play cursor; the device only reads.
class IAudioSink
{
public:
    virtual ~IAudioSink() = default;
    // 0 when a device took the format; 1 when there is no sound device; another value when the
    // device refused.
    virtual int Open(const AudioFormat& format) = 0;
    virtual bool CreateRing(uint32_t bytes) = 0; // a silent ring of this size, play cursor 0
    virtual bool GetPlayCursor(uint32_t* cursor) = 0;
    virtual bool SetPlayCursor(uint32_t cursor) = 0;
    // offset + length never pass the end of the ring: the caller splits a write that wraps.
    virtual bool WriteRing(uint32_t offset, const uint8_t* data, uint32_t length) = 0;
    virtual bool FillRing(uint32_t offset, uint8_t value, uint32_t length) = 0;
    virtual bool Play() = 0;
    virtual void Stop() = 0;
    virtual void SetVolume(long hundredthsOfDb) = 0;
    virtual long Volume() = 0;
    virtual void Close() = 0;
};

// A device that plays queued buffers in order and reports each one done.
class IWaveDevice
{
public:
    virtual ~IWaveDevice() = default;
    // onDone is called once per queued buffer when the device has taken all of it, on the
    // device's thread.
    virtual bool Open(const AudioFormat& format, std::function<void()> onDone) = 0;
    // The bytes stay the caller's and valid until their onDone.
    virtual bool Queue(const uint8_t* data, uint32_t length) = 0;
    virtual void Close() = 0; // drops what is still queued without calling onDone
};

using AudioSinkFactory = std::function<std::unique_ptr<IAudioSink>()>;
using WaveDeviceFactory = std::function<std::unique_ptr<IWaveDevice>()>;

// The sound system's devices (Qt Multimedia).
std::unique_ptr<IAudioSink> CreateSystemAudioSink();
std::unique_ptr<IWaveDevice> CreateSystemWaveDevice();
