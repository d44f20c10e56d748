#pragma once

#include "platform/vendor/VendorTypes.h"

#include <QDateTime>
#include <QImage>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// What a stream draws with, shared with the painter of its window on the GUI thread. Guarded
// by mutex; painted counts pictures shown with a draw callback.
struct SimDrawTarget
{
    using DrawFn = void (*)(int32_t handle, void* context, void* user);
    std::mutex mutex;
    bool stopped = false;
    DrawFn draw = nullptr;
    void* user = nullptr;
    int32_t handle = -1;
    std::atomic<int> painted{0};
};

// One play handle of a simulated recorder: streams the fixture at its frame rate on its own
// thread, decodes it and shows every picture in the widget that owns the native window (queued
// to the GUI thread), where the draw callback then gets a QPainter* as its context. Live data
// goes to the data callback from the stream thread. A playback keeps a position that moves
// with the pictures, the speed and the pause.
class CSimVendorStream : public std::enable_shared_from_this<CSimVendorStream>
{
public:
    using DataFn = void (*)(int32_t handle, uint32_t dataType, uint8_t* data, uint32_t size,
                            void* user);
    struct Setup
    {
        QString fixture;
        int frameRate = 25;
        ZUX2_NATIVE_WINDOW window = 0;
        int32_t handle = -1;
        bool playback = false;
        QDateTime begin; // playback: where it starts and ends
        QDateTime end;
        DataFn data = nullptr;
        void* dataUser = nullptr;
    };

    explicit CSimVendorStream(const Setup& setup);
    ~CSimVendorStream();
    CSimVendorStream(const CSimVendorStream&) = delete;
    CSimVendorStream& operator=(const CSimVendorStream&) = delete;

    // Begins streaming; again after start does nothing. The object must be owned by a
    // shared_ptr: its thread keeps it alive.
    void start();
    // Ends the thread; the window keeps its last picture and no callback follows. Called from
    // the stream's own callback it lets the thread end by itself.
    void stop();
    void setDraw(SimDrawTarget::DrawFn draw, void* user);

    // Playback control. speed: signed multiple of the normal rate (1, 2, 4 ... or negative).
    void setPaused(bool paused);
    bool paused() const;
    void setSpeed(int speed);
    int speed() const;
    void seek(const QDateTime& time);
    QDateTime position() const;

    int picturesDecoded() const { return m_decoded.load(); }
    int32_t handle() const { return m_setup.handle; }

private:
    void run();
    void show(const QImage& picture);

    const Setup m_setup;
    std::shared_ptr<SimDrawTarget> m_target;
    std::atomic<int> m_decoded{0};
    // Playback state and the stop flag, guarded by m_mutex; m_wake ends a frame wait early.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_paused = false;
    int m_speed = 1;
    qint64 m_positionMs = 0;
    std::thread m_thread; // started once by start(), joined (or, from itself, left) by stop()
    std::once_flag m_started;
};
