/*
 * Plays PCM on a Qt audio output that lives on a QThread of its own. Open starts the thread and,
 * through runOnThread, builds the QAudioOutput and a CPullDevice there; Start, Stop, SetVolume and
 * Close reach that thread the same way. The output reads the device, whose readData calls the pull
 * function and adds what it got to m_pulled. Close ends the output before the thread and its
 * context object are destroyed.
 */
#include "media/QtPullOutput.h"

#include "media/AudioLimits.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QDebug>
#include <QIODevice>
#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace {

// Hands whatever the pull function gives to the output.
class CPullDevice : public QIODevice
{
public:
    CPullDevice(CQtPullOutput::Pull pull, std::atomic<int64_t>& pulled)
        : m_pull(std::move(pull)), m_pulled(pulled)
    {
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxBytes) override
    {
        const qint64 got = maxBytes > 0 ? m_pull(data, maxBytes) : 0;
        if (got > 0)
            m_pulled += got;
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    CQtPullOutput::Pull m_pull;
    std::atomic<int64_t>& m_pulled;
};

// exchange lets exactly one caller, across all instances and threads, log the missing device.
std::atomic<bool> g_loggedNoDevice{false};

} // namespace

CQtPullOutput::~CQtPullOutput()
{
    Close();
}

void CQtPullOutput::runOnThread(const std::function<void()>& work)
{
    // On the output's own thread the work runs directly, since a blocking queued call to the
    // calling thread would never return. Either way the work has finished when this returns, which
    // is why callers capture their locals by reference.
    if (QThread::currentThread() == m_thread.get())
        work();
    else
        QMetaObject::invokeMethod(m_context.get(), work, Qt::BlockingQueuedConnection);
}

int CQtPullOutput::Open(const AudioFormat& format, Pull pull)
{
    // Reopening first tears down any earlier thread and output.
    Close();
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    if (device.isNull()) {
        // A machine without sound is normal: say so once, the rest of the program goes on.
        if (!g_loggedNoDevice.exchange(true))
            qWarning("Audio: no sound output device, audio is not played");
        return 1;
    }
    QAudioFormat qtFormat;
    qtFormat.setSampleRate(format.sampleRate);
    qtFormat.setChannelCount(format.channels);
    qtFormat.setSampleSize(format.bitsPerSample);
    qtFormat.setCodec(QStringLiteral("audio/pcm"));
    qtFormat.setByteOrder(QAudioFormat::LittleEndian);
    // 8-bit PCM is unsigned and wider samples are signed, as in WAVE data.
    qtFormat.setSampleType(format.bitsPerSample == 8 ? QAudioFormat::UnSignedInt
                                                     : QAudioFormat::SignedInt);
    if (!device.isFormatSupported(qtFormat)) {
        qWarning("Audio: the sound device does not take %d Hz, %d channel(s), %d bits",
                 format.sampleRate, format.channels, format.bitsPerSample);
        return 3;
    }

    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("audio output"));
    m_context = std::make_unique<QObject>();
    m_context->moveToThread(m_thread.get());
    // Started before runOnThread, whose blocking queued call needs the thread's event loop
    // running.
    m_thread->start();
    m_pulled = 0;
    // The buffer holds kDeviceBufferMs worth of bytes and is never below BlockAlign; at 192000
    // bytes per second each millisecond adds 192 bytes.
    const int bufferBytes = std::max(format.BlockAlign(),
                                     format.BytesPerSecond() * AudioLimits::kDeviceBufferMs / 1000);
    runOnThread([&] {
        m_output = new QAudioOutput(device, qtFormat);
        m_output->setBufferSize(bufferBytes);
        m_device = new CPullDevice(std::move(pull), m_pulled);
        m_device->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    });
    return 0;
}

bool CQtPullOutput::Start()
{
    if (!m_output)
        return false;
    bool ok = false;
    runOnThread([&] {
        m_output->start(m_device);
        ok = m_output->error() == QAudio::NoError;
    });
    if (!ok)
        qWarning("Audio: the sound device did not start");
    return ok;
}

void CQtPullOutput::Stop()
{
    if (m_output)
        runOnThread([&] { m_output->stop(); });
}

void CQtPullOutput::SetVolume(double linear)
{
    if (m_output)
        runOnThread([&] { m_output->setVolume(std::clamp(linear, 0.0, 1.0)); });
}

void CQtPullOutput::Close()
{
    if (!m_thread)
        return;
    runOnThread([&] {
        if (m_output)
            m_output->stop();
        delete m_output;
        delete m_device;
        m_output = nullptr;
        m_device = nullptr;
    });
    // The event loop is stopped and waited for before the context object and thread are destroyed,
    // so nothing runs on them afterwards.
    m_thread->quit();
    m_thread->wait();
    m_context.reset();
    m_thread.reset();
}
