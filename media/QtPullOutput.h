#pragma once

#include "media/AudioSink.h"

#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

#include <QObject>
#include <QThread>

class QAudioOutput;
class QIODevice;

// A Qt Multimedia output on a thread of its own that pulls its PCM from a function, so the
// players keep their buffering in their own code. The pull function runs on that thread.
class CQtPullOutput
{
public:
    using Pull = std::function<qint64(char* data, qint64 maxBytes)>;

    CQtPullOutput() = default;
    ~CQtPullOutput();
    CQtPullOutput(const CQtPullOutput&) = delete;
    CQtPullOutput& operator=(const CQtPullOutput&) = delete;

    // 0 when opened; 1 when the machine has no sound device; 3 when the device refused the
    // format. A missing device is logged once per process.
    int Open(const AudioFormat& format, Pull pull);
    bool Start();
    void Stop();
    void SetVolume(double linear);
    void Close();
    bool IsOpen() const { return m_output != nullptr; }
    int64_t PulledBytes() const { return m_pulled.load(); } // all bytes handed to the device

private:
    void runOnThread(const std::function<void()>& work);

    std::unique_ptr<QThread> m_thread;  // runs the output's timers and the pulls
    std::unique_ptr<QObject> m_context; // lives on m_thread, target of the queued calls
    QAudioOutput* m_output = nullptr;   // made, used and deleted on m_thread only
    QIODevice* m_device = nullptr;      // likewise
    std::atomic<int64_t> m_pulled{0};
};
