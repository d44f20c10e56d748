#pragma once

#include "media/IScreenManager.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A screen manager that draws nothing: it keeps a record of every picture handed to it (the
// pixels of the first ones only) and records the calls the pipeline makes, for decode item and
// render thread tests.
class CFakeScreenManager : public IScreenManager
{
public:
    struct PICTURE
    {
        SCREENPICTURE fields; // data and captions point nowhere; see pixels and captions
        std::vector<unsigned char> pixels; // empty after the first kPicturesWithPixels
        std::string caption1;
        std::string caption2;
    };

    // Pictures whose pixels are kept: a live run hands over megabytes a second, and the tests
    // that compare pixels look at the first few dozen pictures.
    static constexpr size_t kPicturesWithPixels = 128;

    // Off: pictures are only counted, for long runs that would otherwise hold a record of every
    // frame.
    std::atomic<bool> keepPictures{true};
    // Results of Init and CreateScreens.
    bool initResult = true;
    bool createResult = true;
    // Called first for every picture handed in, on the handing thread; set before any arrives.
    std::function<void(const SCREENPICTURE&)> onPicture;

    void PutPicture(SCREENPICTURE* picture) override
    {
        if (onPicture)
            onPicture(*picture);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_countsByScreen[picture->screen];
            ++m_handed;
            if (keepPictures) {
                PICTURE p;
                p.fields = *picture;
                if (m_pictures.size() < kPicturesWithPixels)
                    p.pixels.assign(picture->data,
                                    picture->data + size_t(picture->width) * picture->height * 4);
                p.caption1 = picture->caption1 ? picture->caption1 : "(null)";
                p.caption2 = picture->caption2 ? picture->caption2 : "(null)";
                p.fields.data = nullptr;
                p.fields.caption1 = p.fields.caption2 = nullptr;
                m_pictures.push_back(std::move(p));
            }
        }
        m_changed.notify_all();
    }
    std::vector<PICTURE> Pictures() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_pictures;
    }
    // Pictures handed to each cell so far, kept or not; cheap enough to poll.
    std::map<int, int> PictureCounts() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_countsByScreen;
    }
    // Waits (bounded) until at least n pictures arrived, kept or not; returns the count.
    size_t WaitPictures(size_t n, int timeoutMs = 60000)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_handed >= n; });
        return m_handed;
    }

    bool Init(int maxScreens, IRenderWindow*, int, int, int, bool direct2D, int) override
    {
        log(QString("Init %1 %2").arg(maxScreens).arg(direct2D));
        return initResult;
    }
    bool CreateScreens(int width, int height, const char* fontPath) override
    {
        log(QString("CreateScreens %1 %2 %3").arg(width).arg(height).arg(fontPath));
        return createResult;
    }
    void Release() override
    {
        m_releaseThread = std::this_thread::get_id();
        log("Release");
    }
    void Destroy() override { log("Destroy"); }
    void Render() override
    {
        m_renderThread = std::this_thread::get_id();
        ++m_renders;
    }
    void SetLayout(int focus, int first, int mode) override
    {
        log(QString("SetLayout %1 %2 %3").arg(focus).arg(first).arg(mode));
    }
    int HitTest(int x, int y) override
    {
        log(QString("HitTest %1 %2").arg(x).arg(y));
        return 1;
    }
    void Resize(int width, int height) override
    {
        log(QString("Resize %1 %2").arg(width).arg(height));
    }
    void StartRender() override { m_rendering = true; }
    void StopRender() override { m_rendering = false; }
    bool IsRendering() override { return m_rendering; }
    void SetBlankImage(const char* path) override { log(QString("Blank %1").arg(path)); }
    void SetStatusIcons(const char* const paths[ScreenLimits::kStatusIconCount]) override
    {
        QString line = "Icons";
        for (int i = 0; i < ScreenLimits::kStatusIconCount; ++i)
            line += QString(" ") + paths[i];
        log(line);
    }
    void SetLeftButtonImages(const char* up, const char* down) override
    {
        log(QString("Left %1 %2").arg(up).arg(down));
    }
    void SetBottomButtonImages(const char* up, const char* down) override
    {
        log(QString("Bottom %1 %2").arg(up).arg(down));
    }
    void SetFullScreenCancelImage(const char* path) override
    {
        log(QString("Cancel %1").arg(path));
    }
    void SetScreenText(int index, const char* text) override
    {
        log(QString("Text %1 '%2'").arg(index).arg(text));
    }
    void ClearScreen(int index) override { log(QString("Clear %1").arg(index)); }
    void ClearAllScreens() override { log("ClearAll"); }
    void SetPTZMode(int index, bool on) override { log(QString("PTZ %1 %2").arg(index).arg(on)); }
    bool IsPTZMode(int) override { return false; }
    void SetMaxScreens(int count) override { m_maxScreens = count; }
    int GetMaxScreens() override { return m_maxScreens; }
    void SetScreenMode(int mode) override { log(QString("Mode %1").arg(mode)); }
    int GetScreenMode() override { return 16; }

    QStringList Calls() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    int Renders() const { return m_renders; }
    std::thread::id RenderThread() const { return m_renderThread; }
    std::thread::id ReleaseThread() const { return m_releaseThread; }

    void SetFocus(int) override {}
    int GetFirstScreen() override { return 0; }
    int GetFocus() override { return 0; }
    void PreviousPage(int) override {}
    void NextPage(int) override {}
    bool ZoomMouseDown(int, int) override { return false; }
    int ZoomMouseMove(int, int) override { return 0; }
    int ZoomMouseUp(int, int) override { return 0; }
    bool ZoomWheel(int, int, int) override { return false; }
    bool IsDigitalZoom() override { return false; }
    bool IsZoomMap() override { return false; }
    void SetDigitalZoomAt(bool, int) override {}
    void SetDigitalZoom(bool) override {}
    void SetZoomMap(bool) override {}
    const unsigned char* GetFocusPicture(int*, int*, int*, int*) override { return nullptr; }
    void SetAspectMode(int) override {}
    void SetAlarmFrame(int, bool) override {}
    void SetRecordMark(int, bool) override {}
    void ResizeSurface() override {}
    void SetOSDFlags(int) override {}
    void SetFontColor(int) override {}
    void ShowFullScreenCancel(bool) override {}
    bool IsFullScreenCancelShown() override { return false; }
    void ShowBottomButton(bool) override {}
    void ShowLeftButton(bool) override {}
    void ShowFocusFrame(bool) override {}
    void ShowStatistics(bool) override {}
    void GetScreenRect(int, int*, int*, int*, int*) override {}
    int GetScreenWindow(int) override { return 0; }
    void SetVideoLoss(int, bool) override {}

private:
    void log(const QString& call)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls << call;
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    // Written by PutPicture on the handing threads, read by the test; guarded by m_lock.
    std::vector<PICTURE> m_pictures;
    std::map<int, int> m_countsByScreen;
    size_t m_handed = 0;
    QStringList m_calls;
    std::atomic<int> m_renders{0};
    std::atomic<bool> m_rendering{false};
    std::atomic<int> m_maxScreens{64};
    std::thread::id m_renderThread;
    std::thread::id m_releaseThread;
};
