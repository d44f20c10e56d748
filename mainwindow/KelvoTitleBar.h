#pragma once

#include "app/DragMover.h"
#include "videowall/CaptionBand.h"

#include <QRect>
#include <QWidget>

// The main window's own dark title bar and frame. The window is frameless and keeps a margin of
// kBorder on three sides and kBandHeight on top; this widget covers exactly that ring (masked),
// paints the caption band over it, tints the caption button under the pointer, acts on a press
// of a button, maximises or restores on a double click of the band, moves the window on a drag of
// the band and resizes it from the border. It also swallows the window's system keys (Alt
// combinations without Ctrl, Alt alone, F10) but for Ctrl and Insert.
//
// All positions are window coordinates: b is kBorder, R the client area's right edge.
//
// GUI thread only.
class CKelvoTitleBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kBorder = CCaptionBand::kBorder;
    static constexpr int kBandHeight = CCaptionBand::kBandHeight;

    explicit CKelvoTitleBar(QWidget* window);
    ~CKelvoTitleBar() override;

    // The caption button (0 minimise, 1 maximise, 2 close) at pos, -1 for none.
    static int titleButtonAt(const QPoint& pos, int b, int right);
    // The frame edges at pos of a window of that size, for resizing; none inside the frame.
    static Qt::Edges resizeEdgesAt(const QPoint& pos, const QSize& size, int border);
    // Whether a key of the window is a system key that goes nowhere.
    static bool swallowsKey(int key, Qt::KeyboardModifiers modifiers);

    // The band with no button tinted.
    void paintTitleBar();
    // The band with one button tinted; repaints only when the hovered button changes.
    void paintTitleBarHover(int button);
    int hoveredTitleButton() const { return m_band.hovered(); }
    // How many times a change of the hovered button repainted the band.
    int hoverRepaints() const { return m_hoverRepaints; }
    // Acts on a caption button, after the event that pressed it: minimise; maximise or restore;
    // close.
    void pressTitleButton(int button);
    // Maximise to the bound of the maximise rule, or back to the geometry from before it.
    void toggleMaximized();
    bool isWindowMaximized() const { return CCaptionBand::isMaximized(m_window); }
    int clientRight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitToWindow();
    bool onBand(const QPoint& pos) const;

    QWidget* m_window; // the parent
    CCaptionBand m_band{CCaptionBand::kMainBandColor};
    int m_hoverRepaints = 0;
    // By hand where no window manager moves or resizes for us.
    CDragMover m_mover;
    Qt::Edges m_resizing;
    QPoint m_resizeStart;
    QRect m_resizeGeometry;
};
