#pragma once

#include "media/ScreenLimits.h"
#include "media/ScreenPicture.h"

#include <memory>

class CVideoFrame;
class IRenderWindow;

// The video wall's drawing surface: up to 64 cells laid out in one window. The GUI thread lays
// out, pages, focuses, hit-tests and zooms; the render thread calls Render every cycle; decode
// threads hand in pictures with PutPicture.
class IScreenManager
{
public:
    virtual ~IScreenManager() = default;

    virtual bool Init(int maxScreens, IRenderWindow* window, int width, int height, int plainMode,
                      bool direct2D, int bottomButtonState) = 0;
    virtual bool CreateScreens(int width, int height, const char* fontPath) = 0;
    virtual void SetBlankImage(const char* path) = 0;
    // Paths in order: alarm, video loss, motion, no recording, panic, PTZ, recording on, audio
    // recording, event.
    virtual void SetStatusIcons(const char* const paths[ScreenLimits::kStatusIconCount]) = 0;
    virtual void Release() = 0;
    virtual void Destroy() = 0;
    virtual void SetLayout(int focus, int first, int mode) = 0;
    virtual void SetScreenMode(int mode) = 0;
    virtual void SetFocus(int index) = 0;
    // 1 cell area (focus may change), 2 left button, 3 bottom button, 4 leave-full-screen
    // button, -1 no renderer.
    virtual int HitTest(int x, int y) = 0;
    virtual void Render() = 0;
    virtual void PutPicture(SCREENPICTURE* picture) = 0;
    virtual void Resize(int width, int height) = 0;
    virtual int GetFirstScreen() = 0;
    virtual int GetFocus() = 0;
    virtual int GetScreenMode() = 0;
    virtual void PreviousPage(int total) = 0; // total -1: the number of cells
    virtual void NextPage(int total) = 0;
    virtual void SetLeftButtonImages(const char* up, const char* down) = 0;
    virtual void SetBottomButtonImages(const char* up, const char* down) = 0;
    virtual void ClearScreen(int index) = 0;
    virtual void ClearAllScreens() = 0;
    virtual void StartRender() = 0;
    virtual void StopRender() = 0;
    virtual bool IsRendering() = 0;
    virtual bool ZoomMouseDown(int x, int y) = 0;
    virtual int ZoomMouseMove(int x, int y) = 0;
    virtual int ZoomMouseUp(int x, int y) = 0;
    virtual bool ZoomWheel(int x, int y, int delta) = 0;
    virtual void SetScreenText(int index, const char* text) = 0; // index -1: clear all
    virtual bool IsDigitalZoom() = 0;
    virtual bool IsZoomMap() = 0;
    virtual void SetDigitalZoomAt(bool on, int index) = 0;
    virtual void SetDigitalZoom(bool on) = 0;
    virtual void SetZoomMap(bool show) = 0;
    // The focused cell's picture (BGRA), valid until the next call; null without a picture.
    virtual const unsigned char* GetFocusPicture(int* width, int* height, int* date, int* time) = 0;
    virtual void SetAspectMode(int mode) = 0; // 0 stretch, 1 source, 2 4:3, 3 16:9
    virtual void SetAlarmFrame(int index, bool on) = 0;
    virtual void SetMaxScreens(int count) = 0;
    virtual int GetMaxScreens() = 0;
    virtual void SetRecordMark(int index, bool on) = 0;
    virtual void ResizeSurface() = 0;
    virtual void SetOSDFlags(int flags) = 0;
    virtual void SetFontColor(int code) = 0;
    virtual void SetFullScreenCancelImage(const char* path) = 0;
    virtual void ShowFullScreenCancel(bool show) = 0;
    virtual bool IsFullScreenCancelShown() = 0;
    virtual void ShowBottomButton(bool show) = 0;
    virtual void ShowLeftButton(bool show) = 0;
    virtual void ShowFocusFrame(bool show) = 0;
    virtual void ShowStatistics(bool show) = 0;
    virtual bool IsPTZMode(int index) = 0;
    virtual void SetPTZMode(int index, bool on) = 0; // index -1: all cells
    virtual void GetScreenRect(int index, int* x, int* y, int* width, int* height) = 0;
    virtual int GetScreenWindow(int index) = 0;
    virtual void SetVideoLoss(int index, bool on) = 0;

    // A picture still in the decoder's format (picture->data is not used): a manager that
    // draws it converts it once, at the size its cell shows. This default converts it to a
    // full-size BGRA picture and hands that to PutPicture.
    virtual void PutDecodedPicture(SCREENPICTURE* picture,
                                   const std::shared_ptr<const CVideoFrame>& frame);
};
