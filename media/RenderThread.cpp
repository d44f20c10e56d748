/*
 * Owns the screen manager, either a drawing kind driven by this thread or a widget kind, and
 * forwards the UI's calls to it. The order is init, which creates the manager and calls its Init,
 * then loadResources, then start. loadResources builds the screens, hands over the images from the
 * application's images folder and sets m_loaded. run calls Render once per m_period under m_mutex,
 * so forwarders that take m_mutex never interleave with it. m_loaded gates run and most of the
 * locked forwarders.
 */
#include "media/RenderThread.h"

#include "media/DecodeLimits.h"
#include "media/ScreenLimits.h"
#include "media/ScreenManager.h"
#include "media/ScreenManagerWidget.h"

#include <QCoreApplication>
#include <QMutexLocker>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

namespace {

// The on-screen text font; the renderers of this platform use their own font whatever the name.
constexpr const char* kOsdFontFile = "tahoma.ttf";

// The path is returned as a std::string; callers pass its c_str() only while the string is alive.
std::string imagePath(const char* name)
{
    return (QCoreApplication::applicationDirPath() + "/images/" + name).toStdString();
}

} // namespace

CRenderThread::CRenderThread() : QThread(nullptr), m_period(DecodeLimits::kRenderPeriod) {}

CRenderThread::~CRenderThread()
{
    // run checks m_stop once per period, so this wait can last up to a period. If run was looping,
    // it releases the manager on its way out before the manager is destroyed here.
    m_stop = true;
    wait();
    destroyScreenManager();
}

bool CRenderThread::createScreenManager(IScreenManager** manager, QWidget* parent, int kind)
{
    // A null out-pointer counts as success and creates nothing.
    if (!manager)
        return true;
    *manager = nullptr;
    // A failed nothrow allocation leaves *manager null, as does an unknown kind, and init treats
    // null as failure. m_kind is recorded in every case.
    if (kind == KIND_DRAWING) {
        *manager = new (std::nothrow) CScreenManager();
    } else if (kind == KIND_WIDGET) {
        auto* widget = new (std::nothrow) CScreenManagerWidget(parent);
        // The widget is also tracked in m_widgetGuard, which deleteScreenManager uses instead of
        // the raw pointer.
        m_widgetGuard = widget;
        *manager = widget;
    }
    m_kind = kind;
    return true;
}

bool CRenderThread::init(int plainMode, bool direct2D, QWidget* parent, int kind,
                         int bottomButtonState)
{
    // A second init after loadResources succeeded changes nothing.
    if (m_loaded)
        return true;
    if (m_screenManager) {
        // Left by an earlier init whose Init failed.
        m_screenManager->Release();
        deleteScreenManager(m_screenManager);
    }
    createScreenManager(&m_screenManager, parent, kind);
    if (!m_screenManager)
        return false;
    return m_screenManager->Init(ScreenLimits::kMaxScreenCells, m_window, m_width, m_height,
                                 plainMode, direct2D, bottomButtonState);
}

bool CRenderThread::loadResources(int first, int focus, int mode)
{
    if (m_loaded || !m_screenManager)
        return false;
    // On failure the manager is released and deleted, so init must run again before another try.
    if (!m_screenManager->CreateScreens(m_width, m_height, kOsdFontFile)) {
        m_screenManager->Release();
        deleteScreenManager(m_screenManager);
        return false;
    }
    // SetLayout takes focus before first, the reverse of this method's parameters.
    m_screenManager->SetLayout(focus, first, mode);
    m_screenManager->SetBlankImage(imagePath("blank_1280.bmp").c_str());
    const char* const iconNames[ScreenLimits::kStatusIconCount] = {
        "16X16_alarm.png",    "16X16_loss.png",       "16X16_motion.png",
        "16x16_norecord.png", "16X16_Panic.png",      "16X16_PTZ.png",
        "16X16_RecOn.png",    "16x16_AudioX_Rec.png", "16X16_Event.png"};
    // The strings are kept in icons so that the pointers in iconPaths stay valid during
    // SetStatusIcons. The order of iconNames is the order the manager receives.
    std::string icons[ScreenLimits::kStatusIconCount];
    const char* iconPaths[ScreenLimits::kStatusIconCount];
    for (int i = 0; i < ScreenLimits::kStatusIconCount; ++i) {
        icons[i] = imagePath(iconNames[i]);
        iconPaths[i] = icons[i].c_str();
    }
    m_screenManager->SetStatusIcons(iconPaths);
    m_screenManager->SetLeftButtonImages(imagePath("btn_left_up.png").c_str(),
                                         imagePath("btn_left_down.png").c_str());
    m_screenManager->SetBottomButtonImages(imagePath("btn_bottom_up.png").c_str(),
                                           imagePath("btn_bottom_down.png").c_str());
    m_screenManager->SetFullScreenCancelImage(imagePath("btn_cancel_80.png").c_str());
    // Set last, so run and the gated forwarders act only once the manager is fully loaded.
    m_loaded = true;
    return true;
}

void CRenderThread::resize(IRenderWindow* window, int width, int height)
{
    // Before loading, the window and size are not stored either.
    if (!m_loaded)
        return;
    // Under m_mutex so that Resize never runs during a Render on the render thread.
    QMutexLocker lock(&m_mutex);
    m_window = window;
    m_width = width;
    m_height = height;
    if (m_screenManager)
        m_screenManager->Resize(width, height);
}

void CRenderThread::destroyScreenManager()
{
    if (!m_screenManager)
        return;
    m_screenManager->Destroy();
    deleteScreenManager(m_screenManager);
    // Cleared so that init and loadResources can run again.
    m_loaded = false;
    m_width = 0;
    m_height = 0;
}

void CRenderThread::deleteScreenManager(IScreenManager*& manager)
{
    if (!manager)
        return;
    // Only the current widget manager goes through the guard; deleting through it does nothing
    // when the guard is already null.
    if (manager == m_screenManager && m_kind == KIND_WIDGET) {
        // The widget's Qt parent may have freed it already.
        delete m_widgetGuard.data();
        m_widgetGuard.clear();
    } else {
        delete manager;
    }
    // The pointer is taken by reference, so passing m_screenManager clears the member itself.
    manager = nullptr;
}

void CRenderThread::start(QThread::Priority priority)
{
    // Reset so the thread can be started again after run ended on m_stop.
    m_stop = false;
    QThread::start(priority);
}

void CRenderThread::start()
{
    m_stop = false;
    QThread::start();
}

void CRenderThread::run()
{
    if (m_kind == KIND_WIDGET)
        return; // the widget manager has nothing to draw
    // Ahead of the decode threads when the system allows it, so a busy machine delays the
    // ticks less; decoders that then fall behind drop whole groups by the queue's policy.
    errno = 0;
    // getpriority may legitimately return -1, so errno is cleared first and checked to tell a
    // failure from that value.
    const int nice = getpriority(PRIO_PROCESS, 0);
    // The nice value is only ever lowered to kRenderThreadNice, never raised. The call names this
    // thread's id, so on Linux only this thread changes, and a refused call leaves it as it was.
    if (errno == 0 && nice > ScreenLimits::kRenderThreadNice)
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)),
                    ScreenLimits::kRenderThreadNice);
    // A fixed pause after every tick: the display is refreshed at most once per period, and a
    // slow tick never brings a burst of catch-up ticks.
    while (!m_stop) {
        // m_loaded is read before taking the lock, so ticks are skipped until loadResources has
        // finished.
        if (m_loaded) {
            QMutexLocker lock(&m_mutex);
            if (m_screenManager)
                m_screenManager->Render();
        }
        QThread::msleep(static_cast<unsigned long>(m_period.count()));
    }
    {
        // Release runs on this thread at shutdown, under the same mutex as the forwarders.
        QMutexLocker lock(&m_mutex);
        if (m_screenManager)
            m_screenManager->Release();
    }
    quit();
}

// ---------------------------------------------------------------------------------------------
// Forwarders.

int CRenderThread::hitTest(int x, int y)
{
    // Returns -1 when nothing is loaded or there is no manager.
    if (!m_loaded)
        return -1;
    QMutexLocker lock(&m_mutex);
    return m_screenManager ? m_screenManager->HitTest(x, y) : -1;
}

void CRenderThread::render()
{
    // Lets a caller render outside the loop; m_mutex keeps it from overlapping run's Render.
    if (!m_loaded)
        return;
    QMutexLocker lock(&m_mutex);
    if (m_screenManager)
        m_screenManager->Render();
}

void CRenderThread::startRender()
{
    if (!m_loaded)
        return;
    QMutexLocker lock(&m_mutex);
    if (m_screenManager)
        m_screenManager->StartRender();
}

bool CRenderThread::isRendering()
{
    if (!m_loaded)
        return false;
    QMutexLocker lock(&m_mutex);
    return m_screenManager && m_screenManager->IsRendering();
}

void CRenderThread::setScreenMode(int mode)
{
    // Unlike the forwarders around it, this one does not check m_loaded.
    QMutexLocker lock(&m_mutex);
    if (m_screenManager)
        m_screenManager->SetScreenMode(mode);
}

void CRenderThread::nextPage(int total)
{
    if (!m_loaded)
        return;
    QMutexLocker lock(&m_mutex);
    if (m_screenManager)
        m_screenManager->NextPage(total);
}

void CRenderThread::previousPage(int total)
{
    if (!m_loaded)
        return;
    QMutexLocker lock(&m_mutex);
    if (m_screenManager)
        m_screenManager->PreviousPage(total);
}

int CRenderThread::getMaxScreens()
{
    QMutexLocker lock(&m_mutex);
    // Without a manager, the upper limit kMaxScreenCells is reported.
    return m_screenManager ? m_screenManager->GetMaxScreens() : ScreenLimits::kMaxScreenCells;
}

void CRenderThread::setMaxScreens(int count)
{
    QMutexLocker lock(&m_mutex);
    if (m_screenManager)
        m_screenManager->SetMaxScreens(count);
}

void CRenderThread::clearScreen(int index)
{
    // This forwarder and those below take no m_mutex and do not check m_loaded; they only need a
    // manager to exist.
    if (!m_screenManager)
        return;
    // Empties the text, clears the picture and turns PTZ mode off for that one screen.
    m_screenManager->SetScreenText(index, "");
    m_screenManager->ClearScreen(index);
    m_screenManager->SetPTZMode(index, false);
}

void CRenderThread::clearAllScreens()
{
    if (!m_screenManager)
        return;
    // Same three steps as clearScreen, with -1 where clearScreen passes an index.
    m_screenManager->SetScreenText(-1, "");
    m_screenManager->ClearAllScreens();
    m_screenManager->SetPTZMode(-1, false);
}

void CRenderThread::digitalZoomOff(int index)
{
    if (m_screenManager)
        m_screenManager->SetDigitalZoomAt(false, index);
}

void CRenderThread::setPTZMode(int index, bool on)
{
    if (m_screenManager)
        m_screenManager->SetPTZMode(index, on);
}

bool CRenderThread::isPTZMode(int index)
{
    // Without a manager this reports true, while the other queries below report false, 0, a
    // default mode or null.
    return m_screenManager ? m_screenManager->IsPTZMode(index) : true;
}

int CRenderThread::getFirstScreen()
{
    return m_screenManager ? m_screenManager->GetFirstScreen() : 0;
}

int CRenderThread::getFocus()
{
    return m_screenManager ? m_screenManager->GetFocus() : 0;
}

int CRenderThread::getScreenMode()
{
    return m_screenManager ? m_screenManager->GetScreenMode() : ScreenLimits::kDefaultScreenMode;
}

bool CRenderThread::isDigitalZoom()
{
    return m_screenManager && m_screenManager->IsDigitalZoom();
}

bool CRenderThread::isZoomMap()
{
    return m_screenManager && m_screenManager->IsZoomMap();
}

bool CRenderThread::isFullScreenCancelShown()
{
    return m_screenManager && m_screenManager->IsFullScreenCancelShown();
}

const unsigned char* CRenderThread::getFocusPicture(int* width, int* height, int* date, int* time)
{
    // Without a manager, the output pointers are left untouched.
    return m_screenManager ? m_screenManager->GetFocusPicture(width, height, date, time) : nullptr;
}

void CRenderThread::setLayout(int focus, int first, int mode)
{
    if (m_screenManager)
        m_screenManager->SetLayout(focus, first, mode);
}
void CRenderThread::setFocus(int index)
{
    if (m_screenManager)
        m_screenManager->SetFocus(index);
}
void CRenderThread::setScreenText(int index, const char* text)
{
    if (m_screenManager)
        m_screenManager->SetScreenText(index, text);
}
void CRenderThread::setAspectMode(int mode)
{
    if (m_screenManager)
        m_screenManager->SetAspectMode(mode);
}
void CRenderThread::setAlarmFrame(int index, bool on)
{
    if (m_screenManager)
        m_screenManager->SetAlarmFrame(index, on);
}
void CRenderThread::setOSDFlags(int flags)
{
    if (m_screenManager)
        m_screenManager->SetOSDFlags(flags);
}
void CRenderThread::setFontColor(int code)
{
    if (m_screenManager)
        m_screenManager->SetFontColor(code);
}
void CRenderThread::setVideoLoss(int index, bool on)
{
    if (m_screenManager)
        m_screenManager->SetVideoLoss(index, on);
}
void CRenderThread::showBottomButton(bool show)
{
    if (m_screenManager)
        m_screenManager->ShowBottomButton(show);
}
void CRenderThread::showLeftButton(bool show)
{
    if (m_screenManager)
        m_screenManager->ShowLeftButton(show);
}
void CRenderThread::showFullScreenCancel(bool show)
{
    if (m_screenManager)
        m_screenManager->ShowFullScreenCancel(show);
}
void CRenderThread::showFocusFrame(bool show)
{
    if (m_screenManager)
        m_screenManager->ShowFocusFrame(show);
}
void CRenderThread::showStatistics(bool show)
{
    if (m_screenManager)
        m_screenManager->ShowStatistics(show);
}
void CRenderThread::getScreenRect(int index, int* x, int* y, int* width, int* height)
{
    if (m_screenManager)
        m_screenManager->GetScreenRect(index, x, y, width, height);
}
void CRenderThread::resizeSurface()
{
    if (m_screenManager)
        m_screenManager->ResizeSurface();
}
void CRenderThread::setDigitalZoom(bool on)
{
    if (m_screenManager)
        m_screenManager->SetDigitalZoom(on);
}
void CRenderThread::setZoomMap(bool show)
{
    if (m_screenManager)
        m_screenManager->SetZoomMap(show);
}

bool CRenderThread::zoomMouseDown(int x, int y)
{
    // Without a manager, the zoom handlers report false or 0.
    return m_screenManager && m_screenManager->ZoomMouseDown(x, y);
}

int CRenderThread::zoomMouseMove(int x, int y)
{
    return m_screenManager ? m_screenManager->ZoomMouseMove(x, y) : 0;
}

int CRenderThread::zoomMouseUp(int x, int y)
{
    return m_screenManager ? m_screenManager->ZoomMouseUp(x, y) : 0;
}

bool CRenderThread::zoomWheel(int x, int y, int delta)
{
    return m_screenManager && m_screenManager->ZoomWheel(x, y, delta);
}
