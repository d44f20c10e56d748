#pragma once

// Test doubles of the video wall: a site that records what the frame asks of it, a screen
// manager that keeps its layout and focus like the real one, a render thread that makes it, an
// audio sink that keeps what would be played, and a watcher that answers message boxes.

#include "media/AudioSink.h"
#include "media/FakeScreenManager.h"
#include "media/RenderThread.h"
#include "sites/ISite.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace walltest {

// Threads of this process now.
inline int threadCount()
{
    // ThreadSanitizer starts a thread of its own at the first thread made: make one before the
    // first count, so the runtime's thread is already in every count.
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Runs the event loop until done() holds or the (generous) limit passes.
inline bool waitUntil(const std::function<bool()>& done, int limitMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Frames closed with delete-on-close go at once; outside an event loop nothing else
        // would delete them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    return true;
}

// What a fake site was asked, kept apart from the site so a test can read it after the frame
// deleted the site. Every field under lock.
struct SiteRecord
{
    std::mutex lock;
    unsigned int type = 0;
    std::vector<std::string> calls;
    OPENSITEPARAM param; // of the last Open
    std::uint32_t openMask = 0;
    bool alive = true;
    bool disconnected = false; // what IsDisconnected answers
    bool requestDone = false;  // what IsRequestDone answers

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    int Count(const std::string& call)
    {
        int n = 0;
        for (const std::string& c : Calls())
            n += c == call;
        return n;
    }
    bool Alive()
    {
        std::lock_guard<std::mutex> hold(lock);
        return alive;
    }
    std::uint32_t Mask()
    {
        std::lock_guard<std::mutex> hold(lock);
        return param.channelMask;
    }
};

// A site that does nothing but record the frame's calls. Its channels are those of its last
// Open; it is idle once every one of them was closed.
class CFakeSite : public ISite
{
public:
    explicit CFakeSite(unsigned int type,
                       std::shared_ptr<SiteRecord> record = std::make_shared<SiteRecord>())
        : m_record(std::move(record))
    {
        typeId = type;
        m_record->type = type;
    }
    ~CFakeSite() override
    {
        std::lock_guard<std::mutex> hold(m_record->lock);
        m_record->alive = false;
    }
    std::shared_ptr<SiteRecord> Record() { return m_record; }
    std::vector<std::string> Calls() { return m_record->Calls(); }
    int Count(const std::string& call) { return m_record->Count(call); }

    void Init(INetworkService*) override { log("Init"); }
    void EndRead() override { log("EndRead"); }
    void Destroy() override { log("Destroy"); }
    void SetScreenList(std::vector<CELLINFO*>*, std::mutex*) override {}
    void Open(OPENSITEPARAM* param) override
    {
        std::lock_guard<std::mutex> hold(m_record->lock);
        m_record->calls.push_back("Open");
        m_record->param = *param;
        m_record->openMask = param->channelMask;
    }
    void Reopen() override { log("Reopen"); }
    void SetScreenManager(IScreenManager*) override {}
    void RequestTimeGoto(int, int, int, int, int, int) override {}
    bool GetPlayTime(int*, int*, int*, int*, int*, int*) override { return false; }
    void RequestTimetable(int) override {}
    void GetTimetable(TIMETABLEDATA*) override {}
    void PlayForward() override {}
    void PlayBackward() override {}
    int GotoFirstRecord() override { return 0; }
    int GotoLastRecord() override { return 0; }
    void StepForward() override {}
    void StepBackward() override {}
    void SetPlaySpeed(int) override {}
    void Pause() override {}
    void GetPlayDirection(int*) override {}
    void GetPlaySpeed(int*) override {}
    void changeStreamNum(int, int) override {}
    int GetStreamNum(int) override { return 0; }
    void SetStreamNum(int, int) override {}
    void RequestCalendar(int) override {}
    void GetCalendar(CALENDARDATA*) override {}
    int GetCalendarChannelCount() override { return 0; }
    void CloseChannel(int channel) override
    {
        std::lock_guard<std::mutex> hold(m_record->lock);
        m_record->calls.push_back("CloseChannel " + std::to_string(channel));
        if (channel >= 0 && channel < 32)
            m_record->openMask &= ~(1u << channel);
    }
    bool IsIdle() override
    {
        std::lock_guard<std::mutex> hold(m_record->lock);
        return m_record->openMask == 0;
    }
    bool PTZControl(int, int, int, int, int) override { return false; }
    bool SetAlarmOut(int, int, int) override { return false; }
    void Reserved(int) override {}
    void SetDecodeOption(bool, std::intptr_t) override {}
    void StartRecord(std::string, int, int) override {}
    void StopRecord(int, int) override {}
    bool IsRecording(int) override { return false; }
    void SetAudio(int channels, int audio, int, int) override
    {
        log("SetAudio " + std::to_string(channels) + " " + std::to_string(audio));
    }
    bool IsDisconnected() override
    {
        std::lock_guard<std::mutex> hold(m_record->lock);
        return m_record->disconnected;
    }
    int GetState() override { return 0; }
    void SetSourceOption(int option) override { log("SetSourceOption " + std::to_string(option)); }
    void ResetStatistics() override { log("ResetStatistics"); }
    void AudioOn(int channel) override { log("AudioOn " + std::to_string(channel)); }
    void AudioOff(int channel) override { log("AudioOff " + std::to_string(channel)); }
    void SetVideoEffect(int channel, int brightness, int contrast, int hue, int saturation) override
    {
        log("SetVideoEffect " + std::to_string(channel) + " " + std::to_string(brightness) + " " +
            std::to_string(contrast) + " " + std::to_string(hue) + " " +
            std::to_string(saturation));
    }
    void SetRequestDone(bool) override {}
    bool IsRequestDone() override
    {
        std::lock_guard<std::mutex> hold(m_record->lock);
        return m_record->requestDone;
    }

private:
    void log(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(m_record->lock);
        m_record->calls.push_back(call);
    }
    std::shared_ptr<SiteRecord> m_record;
};

// A site factory for a frame: one fake site per call, its record kept in order of making.
class CSiteFarm
{
public:
    std::function<std::unique_ptr<ISite>(int)> Factory()
    {
        return [this](int group) -> std::unique_ptr<ISite> {
            if (group < 0 || group > 4)
                return nullptr;
            auto record = std::make_shared<SiteRecord>();
            {
                std::lock_guard<std::mutex> hold(m_lock);
                m_records.push_back(record);
            }
            return std::make_unique<CFakeSite>(static_cast<unsigned int>(group) + 1, record);
        };
    }
    std::vector<std::shared_ptr<SiteRecord>> Records()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_records;
    }
    int Alive()
    {
        int n = 0;
        for (const auto& r : Records())
            n += r->Alive();
        return n;
    }

private:
    std::mutex m_lock;
    std::vector<std::shared_ptr<SiteRecord>> m_records;
};

// What a wall screen manager was asked; shared with the test because the frame deletes the
// manager itself.
struct WallManagerLog
{
    std::mutex lock;
    int inits = 0;
    int plainMode = -1;
    bool direct2D = false;
    int bottomButtonState = -2;
    bool leftShown = true;
    bool bottomShown = true;
    bool focusFrame = false;
    bool statistics = false;
    std::vector<std::string> clears; // "Clear n" per cleared cell
    int managersAlive = 0;
};

// A screen manager keeping layout and focus; focus, mode and first cell are atomics because
// audio threads read the focus. The wall's tests ask only how many pictures each cell got, so
// pictures are counted, not kept: a wall of live cells hands over hundreds a second.
class CWallScreenManager : public CFakeScreenManager
{
public:
    explicit CWallScreenManager(std::shared_ptr<WallManagerLog> log) : m_log(std::move(log))
    {
        keepPictures = false;
        std::lock_guard<std::mutex> hold(m_log->lock);
        ++m_log->managersAlive;
    }
    ~CWallScreenManager() override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        --m_log->managersAlive;
    }
    bool Init(int maxScreens, IRenderWindow* window, int width, int height, int plainMode,
              bool direct2D, int bottomButtonState) override
    {
        {
            std::lock_guard<std::mutex> hold(m_log->lock);
            ++m_log->inits;
            m_log->plainMode = plainMode;
            m_log->direct2D = direct2D;
            m_log->bottomButtonState = bottomButtonState;
        }
        CFakeScreenManager::Init(maxScreens, window, width, height, plainMode, direct2D,
                                 bottomButtonState);
        return !(direct2D && failDirect2D);
    }
    void SetLayout(int focus, int first, int mode) override
    {
        m_focus = focus;
        m_first = first;
        m_mode = mode;
    }
    void SetScreenMode(int mode) override
    {
        m_mode = mode;
        const int first = mode * (m_focus / mode);
        m_first = first;
        if (m_focus < first || m_focus >= first + mode)
            m_focus = first;
    }
    int GetScreenMode() override { return m_mode; }
    int GetFocus() override { return m_focus; }
    void SetFocus(int index) override { m_focus = index; }
    int GetFirstScreen() override { return m_first; }
    void ShowLeftButton(bool show) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->leftShown = show;
    }
    void ShowBottomButton(bool show) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->bottomShown = show;
    }
    void ShowFocusFrame(bool show) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->focusFrame = show;
    }
    void ShowStatistics(bool show) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->statistics = show;
    }
    void ClearScreen(int index) override
    {
        std::lock_guard<std::mutex> hold(m_log->lock);
        m_log->clears.push_back("Clear " + std::to_string(index));
    }
    bool IsFullScreenCancelShown() override { return cancelShown; }

    bool failDirect2D = false;
    std::atomic<bool> cancelShown{false};

private:
    std::shared_ptr<WallManagerLog> m_log;
    std::atomic<int> m_focus{0};
    std::atomic<int> m_first{0};
    std::atomic<int> m_mode{64};
};

// A render thread whose drawing kind is a wall screen manager (Manager: the one above or one
// derived from it) writing into the given log.
template <class Manager> class CLogRenderThread : public CRenderThread
{
public:
    explicit CLogRenderThread(std::shared_ptr<WallManagerLog> log, bool failDirect2D = false)
        : m_log(std::move(log)), m_failDirect2D(failDirect2D)
    {
        setPeriod(std::chrono::milliseconds(5));
    }
    bool createScreenManager(IScreenManager** manager, QWidget* parent, int kind) override
    {
        if (kind != KIND_DRAWING)
            return CRenderThread::createScreenManager(manager, parent, kind);
        auto* made = new Manager(m_log);
        made->failDirect2D = m_failDirect2D;
        *manager = made;
        // Keep the base's record of the kind in step.
        IScreenManager* scratch = nullptr;
        CRenderThread::createScreenManager(&scratch, parent, kind);
        delete scratch;
        return true;
    }
    Manager* wall() { return dynamic_cast<Manager*>(screenManager()); }

private:
    std::shared_ptr<WallManagerLog> m_log;
    bool m_failDirect2D;
};
using CTestRenderThread = CLogRenderThread<CWallScreenManager>;

// What the audio player of a frame played: one entry per sink opened, with the bytes written
// into its ring that are not silence.
struct AudioCapture
{
    std::mutex lock;
    std::vector<AudioFormat> opens;
    std::vector<uint8_t> played; // non-zero bytes written, in order

    std::set<uint8_t> Tags()
    {
        std::lock_guard<std::mutex> hold(lock);
        return std::set<uint8_t>(played.begin(), played.end());
    }
    std::vector<AudioFormat> Opens()
    {
        std::lock_guard<std::mutex> hold(lock);
        return opens;
    }
};

class CCaptureSink : public IAudioSink
{
public:
    explicit CCaptureSink(std::shared_ptr<AudioCapture> capture) : m_capture(std::move(capture)) {}
    int Open(const AudioFormat& format) override
    {
        std::lock_guard<std::mutex> hold(m_capture->lock);
        m_capture->opens.push_back(format);
        return 0;
    }
    bool CreateRing(uint32_t bytes) override
    {
        m_size = bytes;
        return true;
    }
    bool GetPlayCursor(uint32_t* cursor) override
    {
        *cursor = 0; // never plays on: the ring holds four seconds, far more than a test sends
        return true;
    }
    bool SetPlayCursor(uint32_t) override { return true; }
    bool WriteRing(uint32_t offset, const uint8_t* data, uint32_t length) override
    {
        if (uint64_t(offset) + length > m_size)
            return false;
        std::lock_guard<std::mutex> hold(m_capture->lock);
        for (uint32_t i = 0; i < length; ++i) {
            if (data[i] != 0)
                m_capture->played.push_back(data[i]);
        }
        return true;
    }
    bool FillRing(uint32_t offset, uint8_t, uint32_t length) override
    {
        return uint64_t(offset) + length <= m_size;
    }
    bool Play() override { return true; }
    void Stop() override {}
    void SetVolume(long) override {}
    long Volume() override { return 0; }
    void Close() override {}

private:
    std::shared_ptr<AudioCapture> m_capture;
    uint32_t m_size = 0;
};

// Answers every modal message box with the given button (Ok unless told) and keeps
// "title: text" of each.
class CBoxWatcher
{
public:
    explicit CBoxWatcher(int answer = QMessageBox::Ok)
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == m_last)
                return;
            m_last = box;
            const QString text =
                box->informativeText().isEmpty() ? box->text() : box->informativeText();
            boxes.push_back((box->windowTitle() + ": " + text).toStdString());
            box->done(answer);
        });
        m_timer.start(10);
    }
    std::vector<std::string> boxes;

private:
    QTimer m_timer;
    QPointer<QMessageBox> m_last;
};

} // namespace walltest
