#pragma once

#include "media/IScreenManager.h"
#include "media/Screen.h"
#include "media/VRender.h"

#include <QRect>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Work recorded by GUI-thread requests and done by the next Render on the render thread.
namespace ScreenWork {
constexpr unsigned kFocusMarks = 0x4;
constexpr unsigned kLayout = 0x2;
constexpr unsigned kResize = 0x1;
constexpr unsigned kLeftDown = 0x8;
constexpr unsigned kLeftUp = 0x10;
constexpr unsigned kBottomDown = 0x20;
constexpr unsigned kBottomUp = 0x40;
constexpr unsigned kClearAll = 0x80;
constexpr unsigned kClearMasked = 0x100;
} // namespace ScreenWork

// The screen manager that draws decoded pictures itself through a renderer.
//
// Locks: m_lock (recursive) is the manager lock; it guards the renderer, the images, the
// applied layout, the pending work, the clear mask and the button states. Lock order: the
// render thread's mutex, then m_lock, then a cell's lock. PutPicture takes only the cell's
// lock. The cells are shared pointers read with atomic loads, so a decode thread that is inside
// a cell while the manager lets it go finishes on a cell that is no longer drawn. The values
// read without m_lock (first, focus, mode, flags) are atomics.
class CScreenManager : public IScreenManager
{
public:
    CScreenManager();
    ~CScreenManager() override;

    bool Init(int maxScreens, IRenderWindow* window, int width, int height, int plainMode,
              bool direct2D, int bottomButtonState) override;
    bool CreateScreens(int width, int height, const char* fontPath) override;
    void SetBlankImage(const char* path) override;
    void SetStatusIcons(const char* const paths[ScreenLimits::kStatusIconCount]) override;
    void Release() override;
    void Destroy() override;
    void SetLayout(int focus, int first, int mode) override;
    void SetScreenMode(int mode) override;
    void SetFocus(int index) override;
    int HitTest(int x, int y) override;
    void Render() override;
    void PutPicture(SCREENPICTURE* picture) override;
    // The cell keeps the picture as decoded and converts it at the size it draws it.
    void PutDecodedPicture(SCREENPICTURE* picture,
                           const std::shared_ptr<const CVideoFrame>& frame) override;
    void Resize(int width, int height) override;
    int GetFirstScreen() override { return m_first; }
    int GetFocus() override { return m_focus; }
    int GetScreenMode() override { return m_mode; }
    void PreviousPage(int total) override;
    void NextPage(int total) override;
    void SetLeftButtonImages(const char* up, const char* down) override;
    void SetBottomButtonImages(const char* up, const char* down) override;
    void ClearScreen(int index) override;
    void ClearAllScreens() override;
    void StartRender() override;
    void StopRender() override;
    bool IsRendering() override { return m_rendering; }
    bool ZoomMouseDown(int x, int y) override;
    int ZoomMouseMove(int x, int y) override;
    int ZoomMouseUp(int x, int y) override;
    bool ZoomWheel(int x, int y, int delta) override;
    void SetScreenText(int index, const char* text) override;
    bool IsDigitalZoom() override;
    bool IsZoomMap() override;
    void SetDigitalZoomAt(bool on, int index) override;
    void SetDigitalZoom(bool on) override;
    void SetZoomMap(bool show) override;
    const unsigned char* GetFocusPicture(int* width, int* height, int* date, int* time) override;
    void SetAspectMode(int mode) override;
    void SetAlarmFrame(int index, bool on) override;
    void SetMaxScreens(int count) override;
    int GetMaxScreens() override { return m_maxScreens; }
    void SetRecordMark(int index, bool on) override;
    void ResizeSurface() override;
    void SetOSDFlags(int flags) override;
    void SetFontColor(int code) override;
    void SetFullScreenCancelImage(const char* path) override;
    void ShowFullScreenCancel(bool show) override { m_fullScreenCancelShown = show; }
    bool IsFullScreenCancelShown() override { return m_fullScreenCancelShown; }
    void ShowBottomButton(bool show) override { m_showBottomButton = show; }
    void ShowLeftButton(bool show) override { m_showLeftButton = show; }
    void ShowFocusFrame(bool show) override;
    void ShowStatistics(bool show) override;
    bool IsPTZMode(int index) override;
    void SetPTZMode(int index, bool on) override;
    void GetScreenRect(int index, int* x, int* y, int* width, int* height) override;
    int GetScreenWindow(int /*index*/) override { return 0; }
    void SetVideoLoss(int index, bool on) override;

    // Lays out cells first .. first+mode-1; 0 done, -1 refused (first + mode > 64).
    virtual int LayoutScreens(int first, int focus, int mode);

    // Rectangle of position k (counted from the first visible cell) in a screen mode for a
    // window of width x height; an empty rectangle for a position the mode does not have.
    static QRect LayoutRect(int mode, int k, int width, int height);

    // For tests and the owner: the cell object of an index (null when there is none).
    std::shared_ptr<CScreen> Cell(int index) const;
    IVRender* Renderer();
    unsigned PendingWork();
    int LeftButtonState();
    int BottomButtonState();

private:
    void releaseCells();
    void loadButtonImages(HVIMAGE images[2], const char* up, const char* down, int overlay);
    bool takeWork(unsigned job);
    void setButtonState(int overlay, int state);
    void clearCells(std::uint64_t mask);
    void moveToPage(int first, int mode);
    void drawCells();

    std::recursive_mutex m_lock;
    std::unique_ptr<IVRender> m_renderer;
    std::atomic<int> m_maxScreens{ScreenLimits::kMaxScreenCells};
    int m_windowWidth = 0;
    int m_windowHeight = 0;
    int m_appliedMode = ScreenLimits::kDefaultScreenMode;
    int m_appliedFirst = 0;
    int m_appliedFocus = 0;
    HVIMAGE m_blankImage = nullptr;
    HVIMAGE m_statusIcons[ScreenLimits::kStatusIconCount] = {};
    HVIMAGE m_leftButtonImages[2] = {};   // up, down
    HVIMAGE m_bottomButtonImages[2] = {}; // up, down
    HVIMAGE m_fullScreenCancelImage = nullptr;
    std::shared_ptr<CScreen> m_cells[ScreenLimits::kMaxScreenCells]; // atomic loads/stores
    unsigned m_pendingWork = 0;
    std::atomic<int> m_first{0};
    std::atomic<int> m_focus{0};
    std::atomic<int> m_mode{ScreenLimits::kDefaultScreenMode};
    int m_leftButtonState = 1;
    int m_bottomButtonState = 1;
    std::atomic<bool> m_rendering{false};
    std::atomic<int> m_zoomDragCell{-1};
    int m_plainMode = 0;
    std::uint64_t m_clearMask = 0;
    bool m_drawAll = true;    // the next drawing tick draws every cell and the background
    int m_drawnOverlays = -1; // the buttons drawn by the last drawing tick
    int m_drawnCount = -1;    // the cells drawn by the last drawing tick, and where
    QRect m_drawnRects[ScreenLimits::kMaxScreenCells];
    std::atomic<bool> m_fullScreenCancelShown{false};
    std::atomic<bool> m_showBottomButton{true};
    std::atomic<bool> m_showLeftButton{true};
    IRenderWindow* m_window = nullptr;
    // The copy handed out by GetFocusPicture; GUI thread only.
    std::mutex m_focusPictureLock;
    std::vector<unsigned char> m_focusPicture;
};

// Init and CreateScreens with the renderer asked for. When the accelerated renderer cannot
// start, notify is called with the fall-back text and caption, *direct2D becomes false and the
// raster renderer is used. False when neither renderer starts.
bool OpenScreenManager(CScreenManager* manager, int maxScreens, IRenderWindow* window, int width,
                       int height, int plainMode, bool* direct2D, int bottomButtonState,
                       const char* fontPath,
                       const std::function<void(const char* text, const char* caption)>& notify);
