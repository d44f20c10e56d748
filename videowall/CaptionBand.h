#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;
class QWidget;

// Bound of the maximised window: where it goes and how big it gets.
struct CaptionMinMaxInfo
{
    QPoint maxPosition;
    QSize maxSize;
};

// What the maximise rule looks at: the primary screen, its work area (the screen less the task
// bars), how many screens there are and where the pointer is.
struct CaptionScreens
{
    QRect primaryGeometry;
    QRect primaryWorkArea;
    int screenCount = 1;
    int pointerX = 0;

    // The screens and pointer as they are now.
    static CaptionScreens current();
};

// The dark caption strip drawn by our own top-level windows (the main window's title bar and the
// floating frames): band colour, program icon, title, the minimise, maximise/restore and close
// buttons with their hover tint, the hit test of those buttons and the maximise rule.
//
// All geometry is in window coordinates: left is the width of the left border (the x of the
// client area), right the client area's right edge. The buttons are drawn as 16 x 16 images at
// their top-left corners; their hit rectangles include both edges, so they are 17 pixels across.
//
// GUI thread only.
class CCaptionBand
{
public:
    enum Button { NoButton = -1, MinimizeButton = 0, MaximizeButton = 1, CloseButton = 2 };

    static constexpr int kBorder = 8;      // left border width of our frameless windows
    static constexpr int kBandHeight = 31; // border, buttons and the gap under them
    static constexpr int kIconSize = 16;
    static constexpr int kHoverAlpha = 10; // tint laid over the hovered button, of 255
    static constexpr int kTitleX = 30;     // title text origin, window coordinates
    static constexpr int kTitleY = 8;

    static const QColor kFloatingBandColor; // floating video frames
    static const QColor kMainBandColor;     // the main window

    explicit CCaptionBand(const QColor& background = kFloatingBandColor);

    void setBackground(const QColor& background) { m_background = background; }
    QColor background() const { return m_background; }

    // Where a button is drawn (16 x 16) and where it is hit (17 x 17, both edges included).
    static QRect buttonImageRect(int button, int left, int right);
    static QRect buttonHitRect(int button, int left, int right);
    // The button under pos (window coordinates), tested minimise, maximise, close; NoButton when
    // none.
    static int hitTest(const QPoint& pos, int left, int right);

    static QColor hoverTint(int button);
    static const char* buttonImage(int button);
    static const char* programIcon();

    // Paints the band over area (the caption strip, window coordinates): background, icon, the
    // three buttons (hover, when 0-2, tinted) and the title in white.
    void paint(QPainter& painter, const QRect& area, int left, int right, const QString& title,
               int hover) const;

    // The button last painted as hovered. setHovered answers whether it changed, so a pointer
    // moving within one button or outside all of them does not repaint.
    int hovered() const { return m_hovered; }
    bool setHovered(int button);

    // The maximised bound: the primary work area's right and bottom edges, or the full primary
    // height when two or more screens exist and the pointer is left of 0 or right of the work
    // area.
    static CaptionMinMaxInfo fillMinMaxInfo(const CaptionScreens& screens);

    // Acts on a button of window, posted so that the window is never closed or resized inside the
    // event that asked for it: minimise; restore when maximised, else maximise by fillMinMaxInfo;
    // close.
    static void captionButtonAction(QWidget* window, int button);
    // Maximise or restore, as the maximise button and a double click on the strip do. The
    // geometry from before is kept on the window itself, so a restore puts it back with or
    // without a window manager.
    static void toggleMaximized(QWidget* window, const CaptionScreens& screens);
    // Whether toggleMaximized last maximised window.
    static bool isMaximized(const QWidget* window);

private:
    QColor m_background;
    int m_hovered = NoButton;
};
