// Draws the program's built-in images into resources/images and the alarm tone into
// resources/wav. Run once after changing a drawing:
//   g++ -std=c++17 -fPIC scripts/make-images/MakeImages.cpp scripts/make-images/WindowIcons.cpp \
//       scripts/make-images/EmapIcons.cpp \
//       $(pkg-config --cflags --libs Qt5Gui) -o /tmp/make-images \
//       && QT_QPA_PLATFORM=offscreen /tmp/make-images resources/images
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRect>
#include <QVector>

#include <cstdio>

#include "EmapIcons.h"
#include "WindowIcons.h"

namespace {

// Palette for the images below; kAccent and kLight repeat the values in the other image scripts.
const QColor kDark(30, 33, 40);
const QColor kPanel(44, 48, 58);
const QColor kAccent(64, 156, 220);
const QColor kLight(210, 214, 222);

// Only reports a failure on stderr; the exit status in main does not reflect these saves.
void save(const QImage& img, const QString& folder, const QString& name)
{
    if (!img.save(folder + "/" + name, "PNG"))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
}

QImage loginBackground()
{
    // The image is not cleared first because the gradient fills the whole 800 x 470 rectangle.
    QImage img(800, 470, QImage::Format_ARGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // A vertical gradient from a blue-grey top to a near-black bottom edge.
    QLinearGradient g(0, 0, 0, 470);
    g.setColorAt(0, QColor(38, 44, 56));
    g.setColorAt(1, QColor(16, 18, 24));
    p.fillRect(img.rect(), g);
    // A band behind the title and a softer panel behind the fields.
    p.fillRect(QRect(0, 0, 800, 4), kAccent);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 14));
    // A white fill at alpha 14 only lightens the area behind the login fields.
    p.drawRoundedRect(QRectF(190, 185, 375, 150), 10, 10);
    QFont title("DejaVu Sans", 40, QFont::Bold);
    p.setFont(title);
    p.setPen(kLight);
    p.drawText(QRect(0, 70, 800, 70), Qt::AlignCenter, "ZUX2");
    QFont sub("DejaVu Sans", 12);
    p.setFont(sub);
    p.setPen(QColor(150, 158, 170));
    p.drawText(QRect(0, 135, 800, 30), Qt::AlignCenter, "Central Monitoring");
    // A few camera-like rings at the bottom right.
    p.setPen(QPen(QColor(64, 156, 220, 90), 2));
    p.setBrush(Qt::NoBrush);
    // Four concentric rings around (700, 400) with radii 20, 38, 56 and 74.
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(700, 400), 20 + i * 18, 20 + i * 18);
    return img;
}

QImage exitIcon()
{
    // A 16 x 16 transparent cross drawn with round-capped 2.2-wide strokes.
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kLight, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
    p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    return img;
}

// A layout icon: cells given in units of a columns x rows grid.
QImage layoutIcon(int cols, int rows, const QVector<QRect>& cells)
{
    // Cells are laid out inside a 2-pixel margin of the 32 x 32 image.
    const int side = 32, margin = 2;
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    // Grid units in pixels: with 4 columns, cw = 28 / 4 = 7, so cell (0, 0, 3, 3) becomes the
    // rectangle at (2, 2) of size 20 x 20.
    const double cw = double(side - 2 * margin) / cols, ch = double(side - 2 * margin) / rows;
    p.setPen(QPen(kDark, 1));
    p.setBrush(kLight);
    for (const QRect& c : cells)
        p.drawRect(QRectF(margin + c.x() * cw, margin + c.y() * ch, c.width() * cw - 1,
                          c.height() * ch - 1));
    return img;
}

QVector<QRect> grid(int cols, int rows)
{
    // Unit cells, one per grid position, row by row.
    QVector<QRect> cells;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            cells.append(QRect(c, r, 1, 1));
    return cells;
}

// A grid of cols x rows with some big cells; the small cells fill what the big ones leave.
QVector<QRect> withBig(int cols, int rows, const QVector<QRect>& big)
{
    // The big cells go first, and each unit cell whose top-left lies inside a big one is skipped.
    // On 4 x 4 with (0, 0, 3, 3), 9 unit cells are covered, so 1 big + 7 small = 8 panes.
    QVector<QRect> cells = big;
    for (const QRect& c : grid(cols, rows)) {
        bool covered = false;
        for (const QRect& b : big)
            covered = covered || b.contains(c.topLeft());
        if (!covered)
            cells.append(c);
    }
    return cells;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    // Without an argument the images go to the working directory.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(".");
    save(loginBackground(), folder, "login_1.png");
    save(exitIcon(), folder, "icon_exit.png");
    save(layoutIcon(1, 1, grid(1, 1)), folder, "icon_1screen.png");
    save(layoutIcon(2, 2, grid(2, 2)), folder, "icon_4screen.png");
    // 8 panes: one 3 x 3 block plus the 7 cells it leaves on a 4 x 4 grid.
    save(layoutIcon(4, 4, withBig(4, 4, {QRect(0, 0, 3, 3)})), folder, "icon_8screen.png");
    save(layoutIcon(3, 3, grid(3, 3)), folder, "icon_9screen.png");
    // 10 panes: two 2 x 2 blocks across the top plus the 8 cells of the lower half.
    save(layoutIcon(4, 4, withBig(4, 4, {QRect(0, 0, 2, 2), QRect(2, 0, 2, 2)})), folder,
         "icon_10screen.png");
    // 13 panes: a central 2 x 2 block plus the 12 border cells.
    save(layoutIcon(4, 4, withBig(4, 4, {QRect(1, 1, 2, 2)})), folder, "icon_13screen.png");
    save(layoutIcon(4, 4, grid(4, 4)), folder, "icon_16screen.png");
    save(layoutIcon(5, 5, grid(5, 5)), folder, "icon_25screen.png");
    save(layoutIcon(6, 5, grid(6, 5)), folder, "icon_30screen.png");
    save(layoutIcon(8, 4, grid(8, 4)), folder, "icon_32screen.png");
    save(layoutIcon(6, 6, grid(6, 6)), folder, "icon_36screen.png");
    save(layoutIcon(7, 7, grid(7, 7)), folder, "icon_49screen.png");
    save(layoutIcon(8, 8, grid(8, 8)), folder, "icon_64screen.png");
    const bool windowOk = makeWindowIcons(folder);
    // The tone goes to a wav folder beside the images folder, and the e-map pictures go to an emap
    // subfolder.
    const bool toneOk = makeAlarmTone(folder + "/../wav");
    const bool emapOk = makeEmapIcons(folder + "/emap");
    // Only the three helper results decide the exit status: 0 when all succeed, otherwise 1.
    return windowOk && toneOk && emapOk ? 0 : 1;
}
