#pragma once

#include "media/IScreenManager.h"

#include <QMutex>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <chrono>

class IRenderWindow;
class QWidget;

// Owns the screen manager of one video-wall frame and drives it: makes the manager of the
// requested kind, initialises it with the frame's window, loads the on-screen images, and for
// the drawing kind renders every cell once per period on a thread of its own.
//
// Locks: m_mutex (recursive) is the outermost lock of the drawing path: the render mutex, then
// the manager's lock, then a cell's. Render ticks, the final Release and the GUI operations
// marked below hold it. All other operations run on the frame's GUI thread.
class CRenderThread : public QThread
{
    Q_OBJECT
public:
    enum { KIND_DRAWING = 0, KIND_WIDGET = 1 };

    CRenderThread();
    // Stops the loop, waits for it and destroys the manager.
    ~CRenderThread() override;

    // Kind 0: a new CScreenManager; kind 1: a new CScreenManagerWidget child of parent. Always
    // true; any other kind hands out nothing.
    virtual bool createScreenManager(IScreenManager** manager, QWidget* parent, int kind);
    // True at once when loaded; else (re)makes the manager and returns the result of its Init.
    // The window must be set before.
    bool init(int plainMode, bool direct2D, QWidget* parent, int kind, int bottomButtonState);
    // Creates the cells, lays them out and loads the images from "images" next to the program;
    // false when already loaded or when the cells cannot be made (the manager is then gone).
    bool loadResources(int first, int focus, int mode);
    void setWindow(IRenderWindow* window) { m_window = window; }
    // Under the mutex, when loaded: stores the values and resizes the manager.
    void resize(IRenderWindow* window, int width, int height);
    void stop() { m_stop = true; }
    void destroyScreenManager();
    void deleteScreenManager(IScreenManager*& manager);
    IScreenManager* screenManager() const { return m_screenManager; }
    int screenManagerKind() const { return m_kind; }
    bool isLoaded() const { return m_loaded; }

    // The pause after every render tick; set before start.
    void setPeriod(std::chrono::milliseconds period) { m_period = period; }

    // Forwarders; "mutex" ones hold the render mutex, and some act only when loaded.
    int hitTest(int x, int y);     // mutex, loaded; -1 otherwise
    void render();                 // mutex, loaded
    void startRender();            // mutex, loaded
    bool isRendering();            // mutex, loaded; false otherwise
    void setScreenMode(int mode);  // mutex
    void nextPage(int total);      // mutex, loaded
    void previousPage(int total);  // mutex, loaded
    int getMaxScreens();           // mutex; 64 without a manager
    void setMaxScreens(int count); // mutex
    void clearScreen(int index);   // text, picture and PTZ mode of one cell
    void clearAllScreens();        // ... of every cell
    void digitalZoomOff(int index);
    virtual void setPTZMode(int index, bool on);
    bool isPTZMode(int index); // true without a manager
    int getFirstScreen();
    int getFocus();
    int getScreenMode(); // 64 without a manager
    bool isDigitalZoom();
    bool isZoomMap();
    bool isFullScreenCancelShown();
    const unsigned char* getFocusPicture(int* width, int* height, int* date, int* time);
    void setLayout(int focus, int first, int mode);
    void setFocus(int index);
    void setScreenText(int index, const char* text);
    void setAspectMode(int mode);
    void setAlarmFrame(int index, bool on);
    void setOSDFlags(int flags);
    void setFontColor(int code);
    void setVideoLoss(int index, bool on);
    void showBottomButton(bool show);
    void showLeftButton(bool show);
    void showFullScreenCancel(bool show);
    void showFocusFrame(bool show);
    void showStatistics(bool show);
    void getScreenRect(int index, int* x, int* y, int* width, int* height);
    void resizeSurface();
    bool zoomMouseDown(int x, int y);
    int zoomMouseMove(int x, int y);
    int zoomMouseUp(int x, int y);
    bool zoomWheel(int x, int y, int delta);
    void setDigitalZoom(bool on);
    void setZoomMap(bool show);

    // The render mutex, for the owner's compound operations (size and start under one hold).
    QMutex* mutex() { return &m_mutex; }

public slots:
    // Both clear the stop flag before the thread starts.
    void start(QThread::Priority priority);
    void start();

protected:
    void run() override;

private:
    QMutex m_mutex{QMutex::Recursive};
    IScreenManager* m_screenManager = nullptr; // owned; a widget manager is guarded below
    QPointer<QObject> m_widgetGuard; // the widget manager, which its Qt parent may free first
    std::atomic<bool> m_stop{true};
    int m_width = 0;
    int m_height = 0;
    IRenderWindow* m_window = nullptr;
    std::atomic<bool> m_loaded{false};
    // Set by the owner, read by run() as it starts.
    std::atomic<int> m_kind{KIND_DRAWING};
    std::chrono::milliseconds m_period;
};
