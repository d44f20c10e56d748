/*
 * Runs each simulated play handle on its own thread, which loops over the fixture's H.264 frames
 * at the setup's frame rate, hands each frame to the data callback, decodes it and queues the
 * picture to the GUI thread. There a painter object attached to the window's widget keeps the
 * latest picture, paints it and then calls the draw callback it reads from the shared
 * SimDrawTarget. The target's stopped flag, set by stop() once the thread has ended or been left,
 * is checked both by the queued job and in the paint, so no draw follows a stop. A playback stream
 * moves its position on each frame by its speed, held between begin and end. Fixture frames are
 * split once per path and shared by every stream that plays them.
 */
#include "sim/vendor/SimVendorStream.h"

#include "media/H264Nal.h"
#include "media/VCodec.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QMetaObject>
#include <QPainter>
#include <QWidget>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

// Fixture frames by path, read once per program. Guarded by the function's mutex.
std::shared_ptr<const Frames> fixtureFrames(const QString& path)
{
    static std::mutex mutex;
    static std::map<QString, std::shared_ptr<const Frames>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    // operator[] adds an empty entry for a new path. A file that cannot be opened is split from
    // zero bytes and that result is cached, so it is never read again.
    auto& entry = cache[path];
    if (!entry) {
        QFile file(path);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        // The cache is keyed by the exact path string, so two spellings of one file are read and
        // split twice.
        entry = std::make_shared<const Frames>(SplitH264Frames(
            reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())));
    }
    return entry;
}

// Draws a window's latest picture in its paint events, then lets the stream's draw callback
// draw over it. A child of the window, so it goes with it; lives on the GUI thread.
class CSimWindowPainter : public QObject
{
public:
    explicit CSimWindowPainter(QWidget* window) : QObject(window), m_window(window)
    {
        setObjectName(QStringLiteral("zux2SimWindowPainter"));
        // The filter sees the window's paint events before the widget itself does.
        window->installEventFilter(this);
    }

    // Reuses the painter already attached to the window, so pictures from many frames never stack
    // filters; only the first picture for a window creates one.
    static CSimWindowPainter* of(QWidget* window)
    {
        for (QObject* child : window->children())
            if (child->objectName() == QLatin1String("zux2SimWindowPainter"))
                if (auto* painter = dynamic_cast<CSimWindowPainter*>(child))
                    return painter;
        return new CSimWindowPainter(window);
    }

    // Runs on the GUI thread from the queued job; update() schedules a paint rather than painting
    // now.
    void show(const QImage& picture, std::shared_ptr<SimDrawTarget> target)
    {
        m_picture = picture;
        m_target = std::move(target);
        m_window->update();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning false leaves other events, and paints before the first picture, to the widget
        // as usual.
        if (watched != m_window || event->type() != QEvent::Paint || m_picture.isNull())
            return false;
        QPainter painter(m_window);
        painter.drawImage(m_window->rect(), m_picture);
        SimDrawTarget::DrawFn draw = nullptr;
        void* user = nullptr;
        int32_t handle = -1;
        // The callback is copied under the lock and called outside it, because a draw callback
        // that calls setDraw or stop would otherwise lock the same non-recursive mutex twice.
        if (m_target) {
            std::lock_guard<std::mutex> lock(m_target->mutex);
            if (!m_target->stopped) {
                draw = m_target->draw;
                user = m_target->user;
                handle = m_target->handle;
            }
        }
        if (draw) {
            draw(handle, &painter, user);
            m_target->painted++;
        }
        // Consuming the paint keeps the widget's own paint from drawing over the picture.
        return true;
    }

private:
    QWidget* m_window;
    QImage m_picture;
    std::shared_ptr<SimDrawTarget> m_target;
};

} // namespace

CSimVendorStream::CSimVendorStream(const Setup& setup)
    : m_setup(setup), m_target(std::make_shared<SimDrawTarget>())
{
    // A playback's position starts at begin; without a valid begin it starts at zero.
    m_target->handle = setup.handle;
    if (setup.begin.isValid())
        m_positionMs = setup.begin.toMSecsSinceEpoch();
}

CSimVendorStream::~CSimVendorStream()
{
    stop();
}

void CSimVendorStream::start()
{
    std::call_once(m_started, [this] {
        // The thread holds a shared_ptr to the stream, so the stream outlives its thread;
        // shared_from_this needs the stream to be owned by a shared_ptr already.
        m_thread = std::thread([self = shared_from_this()] { self->run(); });
    });
}

void CSimVendorStream::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex so the thread's wait predicates cannot miss it.
        m_stop = true;
    }
    m_wake.notify_all();
    // start() may race no more: the owner calls start and stop from its own calls, in order.
    std::call_once(m_started, [] {});
    if (m_thread.joinable()) {
        // Joining from the stream's own thread would fail, as a thread cannot wait for itself.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach(); // stopped from its own callback: it ends once that returns
        else
            m_thread.join();
    }
    // Set after the thread has ended, so pictures already queued to the GUI thread are dropped
    // when their job or paint finds the flag.
    std::lock_guard<std::mutex> lock(m_target->mutex);
    m_target->stopped = true;
}

void CSimVendorStream::setDraw(SimDrawTarget::DrawFn draw, void* user)
{
    std::lock_guard<std::mutex> lock(m_target->mutex);
    m_target->draw = draw;
    m_target->user = user;
}

void CSimVendorStream::setPaused(bool paused)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_paused = paused;
    }
    m_wake.notify_all();
}

bool CSimVendorStream::paused() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_paused;
}

void CSimVendorStream::setSpeed(int speed)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_speed = speed;
}

int CSimVendorStream::speed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_speed;
}

void CSimVendorStream::seek(const QDateTime& time)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_positionMs = time.toMSecsSinceEpoch();
}

QDateTime CSimVendorStream::position() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Whole seconds only: a position of 10 999 ms is reported as 10 000 ms.
    return QDateTime::fromMSecsSinceEpoch(m_positionMs - m_positionMs % 1000, Qt::UTC);
}

void CSimVendorStream::run()
{
    // The fixture is read on the stream thread, so start() returns without any file input.
    std::shared_ptr<const Frames> frames = fixtureFrames(m_setup.fixture);
    IVCodec* codec = nullptr;
    // Without a codec the loop still feeds raw frames to the data callback but decodes and shows
    // nothing.
    if (!CreateVCodec(&codec) || !codec->Open(0)) {
        ReleaseVCodec(&codec);
        codec = nullptr;
    }
    const int rate = m_setup.frameRate > 0 ? m_setup.frameRate : 25;
    // Integer division: 25 fps gives 40 ms per frame, 30 fps gives 33 ms.
    const auto period = std::chrono::milliseconds(1000 / rate);
    size_t index = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        if (m_paused) {
            // The position does not move while paused; the continue checks the stop flag again
            // after waking.
            m_wake.wait(lock, [this] { return m_stop || !m_paused; });
            continue;
        }
        if (m_setup.playback) {
            // One frame's worth of time times the speed: at 25 fps and speed 4 that is 40 * 4 =
            // 160 ms per frame, and a negative speed moves back. Clamped to begin and end, the
            // position stays at an edge while frames keep coming.
            m_positionMs += 1000 / rate * m_speed;
            if (m_setup.end.isValid())
                m_positionMs = std::min(m_positionMs, m_setup.end.toMSecsSinceEpoch());
            if (m_setup.begin.isValid())
                m_positionMs = std::max(m_positionMs, m_setup.begin.toMSecsSinceEpoch());
        }
        // Unlocked for the callback and decoding, so pause, seek, speed and stop calls are not
        // blocked; a data callback that calls stop is handled by stop detaching the thread.
        lock.unlock();
        if (frames && !frames->empty()) {
            // Copied because the data callback gets a non-const pointer; the index wraps to the
            // first frame after the last.
            std::vector<uint8_t> frame = (*frames)[index++ % frames->size()];
            if (m_setup.data)
                m_setup.data(m_setup.handle, 1, frame.data(), uint32_t(frame.size()),
                             m_setup.dataUser);
            if (codec) {
                DECODEVFRAME decode;
                decode.data = frame.data();
                decode.length = int32_t(frame.size());
                if (codec->Decode(&decode) && decode.gotPicture && decode.width > 0 &&
                    decode.outputHeight > 0) {
                    m_decoded++;
                    // copy() gives the image its own pixels, since a QImage built over the
                    // decoder's plane buffer does not own it and the next Decode may reuse it.
                    show(QImage(decode.planes[0], decode.width, decode.outputHeight,
                                decode.lineSizes[0], QImage::Format_RGB32)
                             .copy());
                }
            }
        }
        lock.lock();
        // Only a stop ends this wait early; a pause or resume signalled meanwhile takes effect
        // after the frame period.
        m_wake.wait_for(lock, period, [this] { return m_stop; });
    }
    lock.unlock();
    // The codec is closed and released on the thread that opened it.
    if (codec) {
        codec->Close();
        ReleaseVCodec(&codec);
    }
}

void CSimVendorStream::show(const QImage& picture)
{
    // Without a window, or under a QCoreApplication that is not a QApplication, nothing is shown;
    // the data callback and the decoded count still work.
    if (!m_setup.window || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // The job holds only a weak pointer, so a queued picture does not keep the target alive once
    // the stream is gone.
    std::weak_ptr<SimDrawTarget> weak = m_target;
    const WId window = WId(m_setup.window);
    // A std::function, the one functor type the thread checker knows to pass through Qt's queue.
    std::function<void()> job = [weak, picture, window] {
        std::shared_ptr<SimDrawTarget> target = weak.lock();
        if (!target)
            return;
        {
            std::lock_guard<std::mutex> lock(target->mutex);
            if (target->stopped)
                return;
        }
        // The window travels as a WId and is found on the GUI thread, so a widget closed meanwhile
        // just drops the picture.
        if (QWidget* widget = QWidget::find(window))
            CSimWindowPainter::of(widget)->show(picture, target);
    };
    // Queued to the application object, which lives on the GUI thread, so the job runs there.
    QMetaObject::invokeMethod(QCoreApplication::instance(), job, Qt::QueuedConnection);
}
