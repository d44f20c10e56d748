#pragma once

#include "media/ScreenLimits.h"
#include "media/ScreenPicture.h"
#include "media/VRender.h"
#include "media/VideoFrame.h"

#include <opencv2/core.hpp>

#include <QRect>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Colour settings and line blending applied to each picture as it arrives.
struct PICTUREADJUST
{
    int brightness = 50;
    int contrast = 50;
    int hue = 50;
    int saturation = 50;
    int deinterlace = 0;
};

// One display cell of the screen manager: keeps the last picture of its channel, adjusts its
// colours and draws it with its captions, date, statistics, icons, frames and zoom overview.
//
// Locking: m_lock (recursive) guards the picture, the scaled copies, the text slots, the
// rectangle and the zoom state. TakePicture takes it on a decode thread; Draw, Clear and the
// zoom operations take it on the render or GUI thread, with the manager lock already held
// where the manager calls them (order: manager, then cell). The single-value flags are atomics
// written by the GUI thread and read by Draw on the next tick.
class CScreen
{
public:
    CScreen(int index, IVRender* renderer);
    virtual ~CScreen();
    CScreen(const CScreen&) = delete;
    CScreen& operator=(const CScreen&) = delete;

    virtual void SetStatusIcons(const HVIMAGE icons[ScreenLimits::kStatusIconCount]);

    void TakePicture(const SCREENPICTURE* picture);
    // Takes a picture still in the decoder's format (picture->data is not used). It is
    // converted once, straight to the size the cell draws it at, with no lock held while
    // converting: here when the cell is shown and its previous picture has been drawn, else
    // later by a newer picture or by Draw. Called on a decode thread.
    void TakeFrame(const SCREENPICTURE* picture, const std::shared_ptr<const CVideoFrame>& frame);
    // Converts a waiting picture to the size it is drawn at (Draw does it too). The screen
    // manager runs it for every cell before it starts drawing, so that no conversion runs while
    // the window waits for the tick.
    void PrepareDraw();
    // Draws the cell, inside its rectangle. ownBackground: the caller left this cell's rectangle
    // to the cell (clearOutside), so the cell blackens only what its picture does not cover
    // instead of the whole rectangle. Without force, a cell that shows the same as at its last
    // Draw draws nothing, and one whose only change is its picture draws the picture and what
    // lies over it. True when it drew; the back buffer changed only inside its rectangle.
    bool Draw(bool ownBackground = false, bool force = true);
    void Clear();
    void SetScreenText(const char* text);
    int SetRect(int x, int y, int width, int height);
    void GetRect(int* x, int* y, int* width, int* height) const;
    // Copies the kept picture into *out; false (nothing copied) without a picture.
    bool GetPicture(std::vector<unsigned char>* out, int* width, int* height, int* date,
                    int* time) const;
    bool ZoomMapDrag(int x, int y);
    bool ZoomWheel(int x, int y, int delta);
    // Frees the renderer's images of this cell and forgets the renderer; called by the owner
    // before the renderer goes away (a decode thread may still hold the cell for a moment).
    void DetachRenderer();

    void SetBlankImage(HVIMAGE image) { m_blankImage = image; }
    void SetShowStatistics(bool on) { m_showStatistics = on; }
    void SetShowFocusFrame(bool on) { m_showFocusFrame = on; }
    void SetPlainMode(bool on) { m_plainMode = on; }
    void SetVisible(bool on) { m_visible = on; }
    bool IsVisible() const { return m_visible; }
    void SetFocusMark(bool on) { m_focusMark = on; }
    bool HasFocusMark() const { return m_focusMark; }
    void SetOSDFlags(int flags) { m_osdFlags = flags; }
    void SetFontColor(int code);
    void SetDigitalZoom(bool on) { m_digitalZoom = on; }
    bool IsDigitalZoom() const { return m_digitalZoom; }
    void SetZoomMap(bool on) { m_zoomMapShown = on; }
    bool IsZoomMap() const { return m_zoomMapShown; }
    void SetPTZMode(bool on) { m_ptzMode = on; }
    bool IsPTZMode() const { return m_ptzMode; }
    void SetAspectMode(int mode) { m_aspectMode = mode; }
    void SetAlarmMark(bool on) { m_alarmMark = on; }
    void SetRecordMark(bool on) { m_recordMark = on; }
    void SetVideoLoss(bool on) { m_videoLoss = on; }

    // Texts as last built; for the screen manager's owner and tests.
    std::string CaptionText() const;
    std::string StatisticsText() const;
    std::string DateText() const;
    std::string ScreenText() const;
    std::string IndexCaption() const { return m_indexCaption; }
    // The caption the last Draw put at the top left: the whole one or, in a narrow cell, the
    // short one.
    std::string ShownCaption() const;
    float ZoomFactor() const;
    // Distinct pictures drawn since the cell was made (for the wall benchmark and tests).
    std::uint64_t DrawnPictures() const { return m_drawnPictures; }
    void ZoomOrigin(int* x, int* y) const;

    // The caption of Draw step 1 for the given flags and texts.
    static std::string BuildCaption(const std::string& indexCaption, int osdFlags,
                                    const std::string& caption1, const std::string& caption2,
                                    bool recordMark);
    static std::string FormatStatistics(float bitrate, float fps, int width, int decodedHeight);
    static std::string FormatDate(int date, int time);
    // Colour of a text colour code (1 white, 2 yellow, 4 red, 8 green, 16 blue, 32 black);
    // false for any other code.
    static bool TextColour(int code, int* red, int* green, int* blue);
    // Scales a BGRA region to size: area averaging by whole factors, then bilinear.
    static void ScalePicture(const cv::Mat& region, const cv::Size& size, cv::Mat* out);
    // Applies line blending and the colour settings to a BGRA picture (stride width * 4) and
    // writes the result into out (resized to width * height * 4).
    static void AdjustPicture(const unsigned char* data, int width, int height,
                              const PICTUREADJUST& adjust, std::vector<unsigned char>* out);

private:
    struct TEXTSLOT
    {
        HVIMAGE image = nullptr;
        int width = 0;
        int height = 0;
        std::string text;
    };
    // A copy of a picture region scaled to the size it is drawn at.
    struct SCALEDPICTURE
    {
        cv::Mat pixels;
        QRect source;
        std::uint64_t serial = 0;
    };

    // One conversion of the kept frame to the drawn size (and the zoom overview's), prepared
    // and finished under m_lock and run without it.
    struct CONVERSION
    {
        std::shared_ptr<const CVideoFrame> frame;
        std::uint64_t serial = 0;
        std::uint64_t generation = 0;
        QRect source;
        cv::Size size;
        cv::Size mapSize;
        PICTUREADJUST adjust;
        cv::Mat pixels;
        cv::Mat mapPixels;
        bool ok = false;
    };

    // What a Draw showed: the next one compares it with what it would show now.
    struct SHOWN
    {
        QRect rect;
        QRect source;
        QRect target;
        bool ownBackground = false;
        bool noPicture = true;
        QSize pictureSize;
        // The texts, by their change counts.
        std::uint64_t captionSerial = 0;
        std::uint64_t screenTextSerial = 0;
        std::uint64_t dateSerial = 0;
        std::uint64_t statisticsSerial = 0;
        bool showStatistics = false;
        int osd = 0;
        int status = 0;
        bool videoLoss = false;
        int fontColour = 0;
        int marks = 0; // focus, focus frame, alarm, zoom, zoom map, PTZ, plain, record
        float zoomFactor = 0.0f;
        QPoint zoomOrigin;
        QPoint zoomCentre;
        HVIMAGE blank = nullptr;
        std::array<HVIMAGE, ScreenLimits::kStatusIconCount> icons{};
        // the picture
        std::uint64_t pictureSerial = 0;
        std::uint64_t scaledSerial = 0;
        QRect scaledSource;
        QSize scaledSize;
        std::uint64_t mapSerial = 0;
        QSize mapSize;
        // Where the date and the statistics were drawn (empty when they were not); a draw
        // that changes only them blackens these again, as the new text may be narrower.
        QRect dateRect;
        QRect statisticsRect;

        // Everything but the picture and the date and statistics texts.
        bool sameLayout(const SHOWN& other) const;
        bool samePicture(const SHOWN& other) const;
    };

    void shownNow(SHOWN* out, const QRect& source, const QRect& target,
                  bool ownBackground) const;
    void notePicture(SHOWN* shown) const;
    void convertPending(std::unique_lock<std::recursive_mutex>& guard);
    bool takeDetails(const SCREENPICTURE* picture, int width, int height);
    void renderChangedTexts();
    bool frontFits() const;
    bool convertForDraw() const;
    bool beginConversion(CONVERSION* job);
    void runConversion(CONVERSION& job);
    void endConversion(CONVERSION& job);
    static void adjustInPlace(cv::Mat* pixels, const PICTUREADJUST& adjust);
    void renderText(TEXTSLOT& slot);
    void drawText(const TEXTSLOT& slot, int x, int y);
    void drawTextClipped(const TEXTSLOT& slot, int x, int y, int maxWidth);
    // Where Draw puts the statistics and the date now (empty when it does not draw them).
    QRect statisticsRect() const;
    QRect dateRect() const;
    // Paints what lies under the texts of the cell in rect again (the picture where it covers,
    // black elsewhere); the rectangle painted.
    QRect paintBase(const QRect& rect, const QRect& source, const QRect& target);
    // Draws the picture into target, or only the part of target given; the rectangle drawn.
    QRect drawScaled(SCALEDPICTURE& cache, const QRect& source, const QRect& target,
                     const QRect& part);
    void applyTextColour();
    QRect pictureTarget(const QRect& source) const;
    QRect pictureSource() const;
    void zoomSourceSize(int* sw, int* sh) const;
    void mapRect(int* mx, int* mw, int* mh) const;
    void zoomFrameOffset(int sw, int sh, int* rx, int* ry) const;
    void updateZoomOrigin();
    void prescale();
    void releaseSlots();

    const int m_index;
    IVRender* m_renderer; // not owned
    mutable std::recursive_mutex m_lock;

    // Guarded by m_lock.
    HVIMAGE m_frameBitmap = nullptr;
    HVIMAGE m_statusIcons[ScreenLimits::kStatusIconCount] = {};
    TEXTSLOT m_captionText;
    TEXTSLOT m_shortCaptionText; // the fallback caption of a narrow cell
    std::string m_shownCaption;  // the text of whichever of the two the last Draw drew
    TEXTSLOT m_dateText;
    TEXTSLOT m_statisticsText;
    TEXTSLOT m_screenText;
    bool m_noPicture = true;
    int m_pictureWidth = -1;
    int m_pictureHeight = -1;
    int m_bitmapWidth = -1;
    int m_bitmapHeight = -1;
    std::vector<unsigned char> m_picture;
    std::uint64_t m_pictureSerial = 0;
    SCALEDPICTURE m_scaled;    // the picture at its drawn size, made as it arrives
    SCALEDPICTURE m_mapScaled; // the picture at the zoom overview's size
    // The kept picture as decoded (null when it came as BGRA, then m_picture holds it), its
    // colour settings, when it came, and the buffer the next conversion writes into.
    std::shared_ptr<const CVideoFrame> m_frame;
    PICTUREADJUST m_adjust;
    std::chrono::steady_clock::time_point m_frameSince;
    cv::Mat m_spare;
    bool m_converting = false;      // a conversion runs outside the lock (one at a time)
    std::uint64_t m_generation = 0; // counts Clear, so a late conversion is not shown after it
    // Used only by the thread that set m_converting.
    CFrameScaler m_scaler;
    CFrameScaler m_mapScaler;
    bool m_captionChanged = false;
    bool m_statisticsChanged = false;
    bool m_dateChanged = false;
    float m_zoomFactor = ScreenLimits::kDefaultZoomFactor;
    int m_zoomCentreX = 0;
    int m_zoomCentreY = 0;
    int m_zoomOriginX = 0;
    int m_zoomOriginY = 0;
    const int m_maxZoom = ScreenLimits::kMaxZoomFactor;
    const float m_mapScale = ScreenLimits::kZoomMapScale;
    int m_date = 0;
    int m_time = 0;
    int m_status = 0;
    int m_decodeOption = 0;
    std::string m_indexCaption;
    std::string m_caption1;
    std::string m_caption2;
    // Counts of changes of the texts (the index caption and captions count as one), so that a
    // tick compares numbers and does not read texts another thread wrote.
    std::uint64_t m_captionSerial = 0;
    std::uint64_t m_screenTextSerial = 0;
    std::uint64_t m_dateSerial = 0;
    std::uint64_t m_statisticsSerial = 0;
    // What the caption text was last built from.
    std::uint64_t m_captionBuiltSerial = ~std::uint64_t(0);
    int m_captionBuiltOsd = -1;
    bool m_captionBuiltMark = false;
    int m_x = 0;
    int m_y = 0;
    int m_width = 320;
    int m_height = 240;

    // Single values, written by the GUI thread and read by Draw.
    std::atomic<HVIMAGE> m_blankImage{nullptr};
    std::atomic<bool> m_focusMark{false};
    std::atomic<bool> m_visible{false};
    std::atomic<bool> m_digitalZoom{false};
    std::atomic<bool> m_zoomMapShown{true};
    std::atomic<bool> m_ptzMode{false};
    std::atomic<bool> m_plainMode{false};
    std::atomic<int> m_aspectMode{0};
    std::atomic<bool> m_showStatistics{false};
    std::atomic<bool> m_alarmMark{false};
    std::atomic<bool> m_recordMark{false};
    std::atomic<int> m_osdFlags{ScreenLimits::kDefaultOsdFlags};
    std::atomic<int> m_fontColour{1};
    std::atomic<bool> m_showFocusFrame{true};
    std::atomic<bool> m_videoLoss{false};
    std::atomic<std::uint64_t> m_drawnPictures{0};
    std::uint64_t m_drawnSerial = 0; // serial of the picture drawn last; under m_lock
    SHOWN m_shown;             // what the last Draw showed; under m_lock
    SHOWN m_next; // what this Draw shows, filled in place each time; under m_lock
    bool m_shownValid = false; // false before the first Draw
};
