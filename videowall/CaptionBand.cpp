/*
 * Draws a caption band of fixed colour, with the program icon, three buttons placed by fixed
 * offsets from the right edge and an elided white title. It also turns pointer positions into
 * button ids and keeps the hovered one. It works out a maximised size from the primary screen and
 * its work area. Maximising and restoring go through a dynamic property that holds the earlier
 * geometry, and button presses reach the window as queued calls.
 */
#include "videowall/CaptionBand.h"

#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QScreen>
#include <QVariant>
#include <QWidget>

const QColor CCaptionBand::kFloatingBandColor(88, 88, 88);
const QColor CCaptionBand::kMainBandColor(28, 28, 28);

namespace {

// Offsets of the buttons' left edges from the client area's right edge.
constexpr int kButtonOffset[3] = {59, 42, 25};

// Looks the path up in the process-wide pixmap cache and loads from the resource only on a miss,
// so repeated paints reuse one decoded image per path.
QPixmap cachedPixmap(const QString& path)
{
    QPixmap pixmap;
    if (!QPixmapCache::find(path, &pixmap)) {
        pixmap.load(path);
        QPixmapCache::insert(path, pixmap);
    }
    return pixmap;
}

// Both rect functions index kButtonOffset by these ids, so this range must map onto its three
// entries; anything else gets an empty rect or NoButton.
bool isButton(int button)
{
    return button >= CCaptionBand::MinimizeButton && button <= CCaptionBand::CloseButton;
}

} // namespace

CaptionScreens CaptionScreens::current()
{
    CaptionScreens screens;
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screens.primaryGeometry = primary->geometry();
        screens.primaryWorkArea = primary->availableGeometry();
    }
    screens.screenCount = QGuiApplication::screens().size();
    screens.pointerX = QCursor::pos().x();
    return screens;
}

CCaptionBand::CCaptionBand(const QColor& background) : m_background(background) {}

// The parameter named left serves as the top edge of the image. Example: with right 800 the close
// button starts at x 775 and minimize at x 741.
QRect CCaptionBand::buttonImageRect(int button, int left, int right)
{
    if (!isButton(button))
        return {};
    return QRect(right - kButtonOffset[button], left, kIconSize, kIconSize);
}

// One pixel wider and taller than the image rect of the same button.
QRect CCaptionBand::buttonHitRect(int button, int left, int right)
{
    if (!isButton(button))
        return {};
    return QRect(right - kButtonOffset[button], left, kIconSize + 1, kIconSize + 1);
}

// Buttons are tried in id order, so the first rect containing the point wins; a point outside all
// three gives NoButton.
int CCaptionBand::hitTest(const QPoint& pos, int left, int right)
{
    for (int button = MinimizeButton; button <= CloseButton; ++button) {
        if (buttonHitRect(button, left, right).contains(pos))
            return button;
    }
    return NoButton;
}

QColor CCaptionBand::hoverTint(int button)
{
    // Close hovers red and the other two grey, both at the same kHoverAlpha.
    QColor tint = button == CloseButton ? QColor(200, 0, 50) : QColor(100, 100, 100);
    tint.setAlpha(kHoverAlpha);
    return tint;
}

const char* CCaptionBand::buttonImage(int button)
{
    switch (button) {
    case MinimizeButton:
        return ":/Kelvo/images/icon_minimize.png";
    case MaximizeButton:
        return ":/Kelvo/images/icon_maximize.png";
    case CloseButton:
        return ":/Kelvo/images/icon_exit.png";
    default:
        return "";
    }
}

const char* CCaptionBand::programIcon()
{
    return ":/Kelvo/images/app_16.png";
}

void CCaptionBand::paint(QPainter& painter, const QRect& area, int left, int right,
                         const QString& title, int hover) const
{
    // Clip, font and pen are restored on exit, so the caller's painter state is not changed.
    painter.save();
    painter.setClipRect(area);
    painter.fillRect(area, m_background);

    const QRect iconRect(left + 3, left, kIconSize, kIconSize);
    painter.drawPixmap(iconRect, cachedPixmap(programIcon()));
    for (int button = MinimizeButton; button <= CloseButton; ++button) {
        const QRect rect = buttonImageRect(button, left, right);
        painter.drawPixmap(rect, cachedPixmap(buttonImage(button)));
        if (button == hover)
            painter.fillRect(rect, hoverTint(button));
    }

    // Named as the system names it; where that face is missing the sans-serif fallback serves.
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    font.setStyleHint(QFont::SansSerif);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // The title ends 4 pixels left of the minimize button: right 800 gives textRight 737, and the
    // width is clamped to zero on narrow bands.
    const int textRight = right - kButtonOffset[MinimizeButton] - 4;
    const QRect textRect(kTitleX, kTitleY, qMax(0, textRight - kTitleX), area.bottom() - kTitleY);
    const QString shown = painter.fontMetrics().elidedText(title, Qt::ElideRight, textRect.width());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, shown);
    painter.restore();
}

// Ids that are not buttons fold into NoButton. The result is true only on a change, so a caller
// can repaint just then.
bool CCaptionBand::setHovered(int button)
{
    if (!isButton(button))
        button = NoButton;
    if (button == m_hovered)
        return false;
    m_hovered = button;
    return true;
}

CaptionMinMaxInfo CCaptionBand::fillMinMaxInfo(const CaptionScreens& screens)
{
    const QRect& screen = screens.primaryGeometry;
    const QRect& work = screens.primaryWorkArea;
    // Edges as the window system counts them: one past the last pixel.
    const int workRight = work.x() + work.width();
    const int workBottom = work.y() + work.height();
    CaptionMinMaxInfo info;
    info.maxPosition = screen.topLeft();
    int bottom = workBottom;
    // With two or more screens and the pointer left of 0 or past workRight, the height reaches the
    // screen's bottom. For a 1920x1080 screen, a pointer at x 2500 gives 1920x1080, while one at x
    // 500 gives 1920x1040.
    if (screens.screenCount >= 2 && (screens.pointerX < 0 || screens.pointerX > workRight))
        bottom = screen.y() + screen.height();
    info.maxSize = QSize(workRight - screen.x(), bottom - screen.y());
    return info;
}

namespace {
// Dynamic property of a window maximised by toggleMaximized: its geometry from before.
constexpr char kNormalGeometry[] = "captionNormalGeometry";
} // namespace

// Reads this code's own property, not the window system's maximised state.
bool CCaptionBand::isMaximized(const QWidget* window)
{
    return window && window->property(kNormalGeometry).isValid();
}

void CCaptionBand::toggleMaximized(QWidget* window, const CaptionScreens& screens)
{
    if (!window)
        return;
    const QVariant normal = window->property(kNormalGeometry);
    // Restoring clears the property first, leaves any system maximised state and then puts back
    // the saved rect.
    if (normal.isValid()) {
        window->setProperty(kNormalGeometry, QVariant());
        if (window->isMaximized())
            window->showNormal();
        window->setGeometry(normal.toRect());
        return;
    }
    // The geometry is saved before showMaximized changes it, and the computed rect is then set
    // over the system's maximised size.
    window->setProperty(kNormalGeometry, window->geometry());
    const CaptionMinMaxInfo info = fillMinMaxInfo(screens);
    window->showMaximized();
    window->setGeometry(QRect(info.maxPosition, info.maxSize));
}

void CCaptionBand::captionButtonAction(QWidget* window, int button)
{
    if (!window || !isButton(button))
        return;
    // Queued on the window itself: a window gone by then drops the call.
    QPointer<QWidget> target(window);
    QMetaObject::invokeMethod(
        window,
        [target, button] {
            if (!target)
                return;
            switch (button) {
            case MinimizeButton:
                target->showMinimized();
                break;
            case MaximizeButton:
                // The screens are read when the queued call runs, not when the button was pressed.
                toggleMaximized(target, CaptionScreens::current());
                break;
            case CloseButton:
                target->close();
                break;
            }
        },
        Qt::QueuedConnection);
}
