#pragma once

#include "media/IScreenManager.h"

#include <QWidget>

class QLabel;

// The screen manager for device families whose own library decodes and draws into a window we
// hand it: every cell is a black child label with a native window of its own, laid out like
// CScreenManager's cells. It draws only the frames between cells and shows the panel buttons
// as translucent labels. Everything runs at once on the GUI thread; no render loop, no lock.
class CScreenManagerWidget : public QWidget, public IScreenManager
{
    Q_OBJECT
public:
    explicit CScreenManagerWidget(QWidget* parent = nullptr);
    ~CScreenManagerWidget() override;

    // Lays out cells first .. first+mode-1; 0 done, -1 refused (first + mode > 64).
    virtual int LayoutScreens(int first, int focus, int mode);

    bool Init(int maxScreens, IRenderWindow* window, int width, int height, int plainMode,
              bool direct2D, int bottomButtonState) override;
    bool CreateScreens(int width, int height, const char* fontPath) override;
    void SetBlankImage(const char*) override {}
    void SetStatusIcons(const char* const[ScreenLimits::kStatusIconCount]) override {}
    void Release() override {}
    void Destroy() override {}
    void SetLayout(int focus, int first, int mode) override;
    void SetScreenMode(int mode) override;
    void SetFocus(int index) override;
    int HitTest(int x, int y) override;
    void Render() override {}
    void PutPicture(SCREENPICTURE*) override {}
    // The vendor library draws these cells itself: nothing to convert.
    void PutDecodedPicture(SCREENPICTURE*, const std::shared_ptr<const CVideoFrame>&) override {}
    void Resize(int width, int height) override;
    int GetFirstScreen() override { return m_first; }
    int GetFocus() override { return m_focus; }
    int GetScreenMode() override { return m_mode; }
    void PreviousPage(int total) override;
    void NextPage(int total) override;
    void SetLeftButtonImages(const char* up, const char* down) override;
    void SetBottomButtonImages(const char* up, const char* down) override;
    void ClearScreen(int) override {}
    void ClearAllScreens() override {}
    void StartRender() override { show(); }
    void StopRender() override { hide(); }
    bool IsRendering() override { return isVisible(); }
    bool ZoomMouseDown(int, int) override { return false; }
    int ZoomMouseMove(int, int) override { return 0; }
    int ZoomMouseUp(int, int) override { return 0; }
    bool ZoomWheel(int, int, int) override { return false; }
    void SetScreenText(int, const char*) override {}
    bool IsDigitalZoom() override { return false; }
    bool IsZoomMap() override { return false; }
    void SetDigitalZoomAt(bool, int) override {}
    void SetDigitalZoom(bool) override {}
    void SetZoomMap(bool) override {}
    const unsigned char* GetFocusPicture(int* width, int* height, int* date, int* time) override;
    void SetAspectMode(int) override {}
    void SetAlarmFrame(int, bool) override {}
    void SetMaxScreens(int count) override;
    int GetMaxScreens() override { return m_maxScreens; }
    void SetRecordMark(int, bool) override {}
    void ResizeSurface() override {}
    void SetOSDFlags(int) override {}
    void SetFontColor(int) override {}
    void SetFullScreenCancelImage(const char* path) override;
    void ShowFullScreenCancel(bool show) override;
    bool IsFullScreenCancelShown() override { return m_fullScreenCancelShown; }
    void ShowBottomButton(bool show) override { m_showBottomButton = show; }
    void ShowLeftButton(bool show) override { m_showLeftButton = show; }
    void ShowFocusFrame(bool) override {}
    void ShowStatistics(bool) override {}
    bool IsPTZMode(int) override { return false; }
    void SetPTZMode(int, bool) override {}
    void GetScreenRect(int index, int* x, int* y, int* width, int* height) override;
    // The native window of the cell's label, into which the vendor library draws. X11 window
    // ids fit 32 bits, so the interface's int carries them whole.
    int GetScreenWindow(int index) override;
    void SetVideoLoss(int, bool) override {}

    // For tests and the owner.
    QLabel* CellLabel(int index) const;
    int AppliedFocus() const { return m_appliedFocus; }
    int LeftButtonState() const { return m_leftButtonState; }
    int BottomButtonState() const { return m_bottomButtonState; }
    QLabel* LeftUpLabel() const { return m_leftUpLabel; }
    QLabel* LeftDownLabel() const { return m_leftDownLabel; }
    QLabel* BottomUpLabel() const { return m_bottomUpLabel; }
    QLabel* BottomDownLabel() const { return m_bottomDownLabel; }
    QLabel* CancelLabel() const { return m_cancelLabel; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void placeButtons();
    void repaintFocusRings(int oldFocus, int newFocus);
    static void setTranslucentPixmap(QLabel* label, const char* path);

    int m_maxScreens = ScreenLimits::kMaxScreenCells;
    int m_width = 0;
    int m_height = 0;
    int m_appliedMode = ScreenLimits::kDefaultScreenMode;
    int m_appliedFirst = 0;
    int m_appliedFocus = 0;
    QLabel* m_cellLabels[ScreenLimits::kMaxScreenCells] = {}; // children of this widget
    int m_first = 0;
    int m_focus = 0;
    int m_mode = ScreenLimits::kDefaultScreenMode;
    unsigned char m_leftButtonState = 1; // 1: the "down" label is shown
    unsigned char m_bottomButtonState = 1;
    int m_plainMode = 0;
    bool m_fullScreenCancelShown = false;
    bool m_showBottomButton = true;
    bool m_showLeftButton = true;
    IRenderWindow* m_window = nullptr; // stored only
    QLabel* m_leftUpLabel = nullptr;
    QLabel* m_leftDownLabel = nullptr;
    QLabel* m_bottomUpLabel = nullptr;
    QLabel* m_bottomDownLabel = nullptr;
    QLabel* m_cancelLabel = nullptr;
};
