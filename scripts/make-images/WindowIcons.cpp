/*
 * Draws the program's 16-, 20- and 24-pixel interface pictures and a short alarm tone.
 * makeWindowIcons builds each picture from a drawing in a 16 x 16 box, which draw scales to the
 * target size. A shared Writer saves it under a base folder, making subfolders as needed, and can
 * add a greyed "_dis" form made by disabled. Small painters (bell, camera, gear, triangle and
 * others) are reused by many pictures. makeAlarmTone synthesises 16-bit mono samples and wraps
 * them in a RIFF/WAVE header before writing alarm.wav. Both functions keep going after a failed
 * write and return false if any write failed.
 */
#include "WindowIcons.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Palette shared by all pictures; kLight, kAccent and kYellow match the other image scripts.
const QColor kLight(210, 214, 222);
const QColor kAccent(64, 156, 220);
const QColor kRed(222, 78, 70);
const QColor kGreen(86, 190, 110);
const QColor kYellow(232, 190, 64);
const QColor kDim(128, 134, 146);
const QColor kBody(70, 78, 92);

// Every drawing works in a 16 x 16 box that is scaled to the picture's size.
using Drawing = std::function<void(QPainter&)>;

// The scale factor maps the 16-unit box onto side pixels, for example 20 / 16 = 1.25, so one
// drawing serves all three sizes.
QImage draw(int side, const Drawing& drawing)
{
    QImage img(side, side, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(side / 16.0, side / 16.0);
    drawing(p);
    return img;
}

// The disabled form: grey and faint.
QImage disabled(const QImage& img)
{
    // Converting first makes scanLine return 32-bit ARGB pixels, which the loop below edits in
    // place.
    QImage out = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            // Grey 0 to 255 is squeezed into 60 to 145, so every source colour ends up a mid grey
            // with a slight blue tint (g + 4).
            const int g = 60 + qGray(line[x]) / 3;
            // Alpha is cut to two fifths: a fully opaque pixel (255) becomes 102, and transparent
            // pixels stay transparent.
            line[x] = qRgba(g, g, g + 4, qAlpha(line[x]) * 2 / 5);
        }
    }
    return out;
}

// Collects the pictures under one base folder; ok turns false on the first failed save and stays
// false.
struct Writer
{
    QString folder;
    bool ok = true;

    void put(const QImage& img, const QString& name)
    {
        const QString path = folder + "/" + name;
        // The picture's own folder is created first, so names such as "ptz/icon_tele.png" work
        // without preparing subfolders.
        QDir().mkpath(QFileInfo(path).path());
        if (!img.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ok = false;
        }
    }
    // A picture and its "_dis" form.
    void putBoth(const QImage& img, const QString& name)
    {
        put(img, name);
        QString dis = name;
        // "ptz/icon_tele.png" becomes "ptz/icon_tele_dis.png"; replace changes every ".png" in the
        // name, and the names used here hold one.
        dis.replace(".png", "_dis.png");
        put(disabled(img), dis);
    }
};

void pen(QPainter& p, const QColor& c, double width)
{
    // Round caps and joins keep short strokes from looking square when they are scaled down to 16
    // pixels.
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
}

// Turns the pen off so that filled shapes get no outline.
void fill(QPainter& p, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
}

void label(QPainter& p, const QString& text, const QColor& c, double size, const QRectF& box)
{
    QFont f("DejaVu Sans");
    f.setBold(true);
    // The font is always 64 pixels, and size picks the final height through the scale below.
    f.setPixelSize(64);
    // Draw large and scale down, so small texts keep their shape in the 16-unit box.
    p.save();
    p.setFont(f);
    p.setPen(c);
    // For size 13, k = 13 / 64, about 0.2. The box is divided by k so that, after scaling, the
    // text still centres on the same box.
    const double k = size / 64.0;
    p.translate(box.center());
    p.scale(k, k);
    const QRectF big(-box.width() / (2 * k), -box.height() / (2 * k), box.width() / k,
                     box.height() / k);
    p.drawText(big, Qt::AlignCenter, text);
    // Restoring undoes the translate and scale, so the caller's painter is unchanged.
    p.restore();
}

Drawing text(const QString& t, const QColor& c = kLight, double size = 0)
{
    return [=](QPainter& p) {
        // A size of 0 means choose by length: one character gets 13, two get 9, and longer texts
        // such as "ESC" get 6.5 units.
        const double s = size > 0 ? size : (t.size() <= 1 ? 13 : t.size() == 2 ? 9 : 6.5);
        label(p, t, c, s, QRectF(0, 0, 16, 16));
    };
}

// A solid triangle pointing at angle degrees (0 right, 90 down), centred on (cx, cy).
void triangle(QPainter& p, double cx, double cy, double r, double angle, const QColor& c)
{
    QPolygonF tri;
    for (int i = 0; i < 3; ++i) {
        // The vertices sit at angle, angle + 120 and angle + 240 degrees on radius r, so the first
        // vertex is the point. The image y axis grows downward, which makes 90 point down.
        const double a = (angle + i * 120.0) * M_PI / 180.0;
        tri << QPointF(cx + r * std::cos(a), cy + r * std::sin(a));
    }
    fill(p, c);
    p.drawPolygon(tri);
}

Drawing arrow(double angle)
{
    return [=](QPainter& p) {
        // The arrow is built pointing right around the origin, and then it is moved to the box
        // centre and rotated by angle.
        p.translate(8, 8);
        p.rotate(angle);
        QPolygonF shape;
        // The tip is at x 6.5, the head spans y -5.5 to 5.5, and the shaft is 4.4 units thick back
        // to x -6.
        shape << QPointF(6.5, 0) << QPointF(0.5, -5.5) << QPointF(0.5, -2.2) << QPointF(-6, -2.2)
              << QPointF(-6, 2.2) << QPointF(0.5, 2.2) << QPointF(0.5, 5.5);
        fill(p, kLight);
        p.drawPolygon(shape);
    };
}

// A lens ring with its opening.
Drawing iris(double opening)
{
    return [=](QPainter& p) {
        pen(p, kLight, 1.4);
        p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
        fill(p, kAccent);
        // The blue disc's radius is the opening: 4.5 for the open picture and 1.6 for the closed
        // one, inside a ring of radius 6.5.
        p.drawEllipse(QPointF(8, 8), opening, opening);
    };
}

void magnifier(QPainter& p, const QColor& c)
{
    pen(p, c, 1.6);
    // The lens ring is centred at (6.5, 6.5). The thicker handle starts at (10, 10), just outside
    // the ring, and runs to the lower right.
    p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
    pen(p, c, 2.4);
    p.drawLine(QPointF(10, 10), QPointF(14, 14));
}

void bell(QPainter& p, const QColor& c)
{
    QPainterPath path;
    // Four cubic curves outline the bell from its lower-left flare over the crown to the
    // lower-right flare; closeSubpath draws the rim.
    path.moveTo(3, 12);
    path.cubicTo(4.5, 10.5, 4, 8, 4.2, 6.5);
    path.cubicTo(4.5, 3.5, 6, 2.5, 8, 2.5);
    path.cubicTo(10, 2.5, 11.5, 3.5, 11.8, 6.5);
    path.cubicTo(12, 8, 11.5, 10.5, 13, 12);
    path.closeSubpath();
    fill(p, c);
    p.drawPath(path);
    // The clapper sits below the rim at y 13.5.
    p.drawEllipse(QPointF(8, 13.5), 1.5, 1.5);
}

void monitor(QPainter& p, const QColor& frame, const QColor& screen)
{
    fill(p, frame);
    // The frame is filled first and the screen rectangle on top, which leaves a 1.3-unit border.
    p.drawRoundedRect(QRectF(1, 2, 14, 10), 1.2, 1.2);
    fill(p, screen);
    p.drawRect(QRectF(2.3, 3.3, 11.4, 7.4));
    fill(p, frame);
    p.drawRect(QRectF(7, 12, 2, 1.5));
    p.drawRoundedRect(QRectF(4.5, 13.3, 7, 1.4), 0.6, 0.6);
}

void camera(QPainter& p, const QColor& body, const QColor& lens)
{
    fill(p, body);
    // The body rectangle with a hood trapezoid widening to the right, and the lens disc on the
    // body.
    p.drawRoundedRect(QRectF(1, 4.5, 10.5, 7), 1.5, 1.5);
    QPolygonF hood;
    hood << QPointF(11.5, 6.5) << QPointF(15, 4.5) << QPointF(15, 11.5) << QPointF(11.5, 9.5);
    p.drawPolygon(hood);
    fill(p, lens);
    p.drawEllipse(QPointF(6, 8), 2, 2);
}

void recorder(QPainter& p, const QColor& body, const QColor& led)
{
    fill(p, body);
    // The dark slot is the disc tray; the two dots on the right are status lights, both in the led
    // colour.
    p.drawRoundedRect(QRectF(1, 4, 14, 8), 1.5, 1.5);
    fill(p, QColor(30, 33, 40));
    p.drawRect(QRectF(2.5, 6.5, 7, 3));
    fill(p, led);
    p.drawEllipse(QPointF(11.5, 8), 1.1, 1.1);
    p.drawEllipse(QPointF(13.5, 8), 0.8, 0.8);
}

void gear(QPainter& p, const QColor& c, double cx, double cy, double r)
{
    fill(p, c);
    p.save();
    p.translate(cx, cy);
    // Each bar is 2r long and 0.4r wide through the centre. Eight bars turned 22.5 degrees apart
    // give 16 teeth tips evenly round the gear.
    for (int i = 0; i < 8; ++i) {
        p.drawRect(QRectF(-r * 0.2, -r, r * 0.4, r * 2));
        p.rotate(22.5);
    }
    // Restoring before the discs puts them back in box coordinates, centred on (cx, cy).
    p.restore();
    // The disc of radius 0.78r covers the inner parts of the bars, and only the tooth ends stick
    // out. The dark disc is the hole.
    p.drawEllipse(QPointF(cx, cy), r * 0.78, r * 0.78);
    fill(p, QColor(30, 33, 40));
    p.drawEllipse(QPointF(cx, cy), r * 0.32, r * 0.32);
}

void folder(QPainter& p, const QColor& c)
{
    // The tab is drawn darker first, so the body drawn afterwards covers its lower part.
    fill(p, c.darker(130));
    p.drawRoundedRect(QRectF(1, 3, 6, 3), 1, 1);
    fill(p, c);
    p.drawRoundedRect(QRectF(1, 4.5, 14, 9), 1.2, 1.2);
}

void hdd(QPainter& p, const QColor& c, const QColor& led)
{
    fill(p, c);
    p.drawRoundedRect(QRectF(1.5, 5, 13, 6), 1.5, 1.5);
    fill(p, led);
    p.drawEllipse(QPointF(12, 8), 1.2, 1.2);
    pen(p, QColor(30, 33, 40), 0.8);
    // A dark line across the drive stands for its slot.
    p.drawLine(QPointF(3.5, 8), QPointF(9, 8));
}

void dome(QPainter& p, const QColor& c)
{
    fill(p, c);
    // A mounting plate on top. drawChord angles are in sixteenths of a degree, so start 180 * 16
    // with span 180 * 16 gives the lower half of the ellipse.
    p.drawRoundedRect(QRectF(2, 2.5, 12, 2.5), 0.8, 0.8);
    p.drawChord(QRectF(3, -0.5, 10, 12), 180 * 16, 180 * 16);
    fill(p, kAccent);
    p.drawEllipse(QPointF(8, 8.5), 1.8, 1.8);
}

void star(QPainter& p, const QColor& c)
{
    QPolygonF s;
    for (int i = 0; i < 10; ++i) {
        // Ten points alternate between radius 7 and 3, 36 degrees apart, starting straight up
        // (-90). The centre y 8.5 balances the star in the box.
        const double r = i % 2 ? 3 : 7;
        const double a = (-90 + i * 36) * M_PI / 180.0;
        s << QPointF(8 + r * std::cos(a), 8.5 + r * std::sin(a));
    }
    fill(p, c);
    p.drawPolygon(s);
}

void bars(QPainter& p, const QColor& c)
{
    fill(p, c);
    p.drawRect(QRectF(1.5, 2, 1.5, 12));
    p.drawRect(QRectF(13, 2, 1.5, 12));
}

// The seven transport pictures and the two page pictures share their marks.
void doubleTriangle(QPainter& p, bool right, const QColor& c)
{
    // Two triangles 5 units apart point the same way: 0 degrees for forward and 180 for back.
    const double a = right ? 0 : 180;
    triangle(p, right ? 5.5 : 10.5, 8, 4.5, a, c);
    triangle(p, right ? 10.5 : 5.5, 8, 4.5, a, c);
}

void pin(QPainter& p, const QColor& c, bool filled)
{
    // The head is either outlined or filled, and the needle below is always stroked.
    if (filled)
        fill(p, c);
    else
        pen(p, c, 1.3);
    QPolygonF head;
    head << QPointF(5, 2) << QPointF(11, 2) << QPointF(10, 7) << QPointF(12.5, 9.5)
         << QPointF(3.5, 9.5) << QPointF(6, 7);
    p.drawPolygon(head);
    pen(p, c, 1.5);
    p.drawLine(QPointF(8, 9.5), QPointF(8, 15));
}

void floppy(QPainter& p, const QColor& c)
{
    fill(p, c);
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1.2, 1.2);
    fill(p, QColor(30, 33, 40));
    p.drawRect(QRectF(4, 1.5, 7, 4.5));
    p.drawRect(QRectF(3.5, 9, 9, 5.5));
    fill(p, c);
    p.drawRect(QRectF(8.5, 2.3, 1.6, 3));
}

void calendar(QPainter& p, const QColor& c)
{
    fill(p, c);
    p.drawRoundedRect(QRectF(1.5, 2.5, 13, 12), 1.2, 1.2);
    fill(p, kRed);
    p.drawRect(QRectF(1.5, 2.5, 13, 3));
    fill(p, QColor(30, 33, 40));
    // 3 rows of 4 day squares, 2.7 units apart across and 2.4 down, under the red top strip.
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k)
            p.drawRect(QRectF(3 + k * 2.7, 7 + r * 2.4, 1.6, 1.5));
}

void document(QPainter& p, const QColor& c)
{
    fill(p, c);
    p.drawRoundedRect(QRectF(2.5, 1, 11, 14), 1, 1);
    pen(p, QColor(30, 33, 40), 1);
    for (int i = 0; i < 4; ++i)
        p.drawLine(QPointF(4.5, 4 + i * 2.8), QPointF(i == 3 ? 8.5 : 11.5, 4 + i * 2.8));
}

void lightning(QPainter& p, const QColor& c)
{
    QPolygonF bolt;
    bolt << QPointF(9.5, 0.5) << QPointF(3, 9) << QPointF(7.5, 9) << QPointF(6, 15.5)
         << QPointF(13, 6.5) << QPointF(8.5, 6.5) << QPointF(10.5, 0.5);
    fill(p, c);
    p.drawPolygon(bolt);
}

void circularArrow(QPainter& p, const QColor& c, double startDeg, double spanDeg)
{
    pen(p, c, 1.8);
    const QRectF r(3, 3, 10, 10);
    // Qt arc angles are in sixteenths of a degree and count counter-clockwise from 3 o'clock.
    p.drawArc(r, int(startDeg * 16), int(spanDeg * 16));
    const double end = (startDeg + spanDeg) * M_PI / 180.0;
    // The tip lies on the arc's circle, radius 5 around (8, 8); the sine is subtracted because
    // image y grows downward.
    const QPointF tip(8 + 5 * std::cos(end), 8 - 5 * std::sin(end));
    // The head is turned along the arc's direction of travel at its end. Example for tour (120,
    // 280): the end is 400 degrees, the tip is at about (11.8, 4.8), and the head angle is -400 +
    // 180 + 90 = -130.
    triangle(p, tip.x(), tip.y(), 2.6, -(startDeg + spanDeg) + (spanDeg > 0 ? 180 : 0) + 90, c);
}

void link(QPainter& p, const QColor& c, bool broken)
{
    pen(p, c, 1.8);
    p.save();
    p.translate(8, 8);
    // The two links are laid along the axis and then turned -45 degrees, so the chain runs from
    // lower left to upper right.
    p.rotate(-45);
    // When broken, each link moves 1.6 units outward, which opens a gap at the centre.
    const double gap = broken ? 1.6 : 0;
    p.drawRoundedRect(QRectF(-7 - gap, -2.5, 7, 5), 2.5, 2.5);
    p.drawRoundedRect(QRectF(0 + gap, -2.5, 7, 5), 2.5, 2.5);
    p.restore();
    if (broken) {
        pen(p, kRed, 1.4);
        // Red strokes at the two outer ends of the chain.
        p.drawLine(QPointF(10.5, 1.5), QPointF(12, 4));
        p.drawLine(QPointF(4, 12), QPointF(5.5, 14.5));
    }
}

void corners(QPainter& p, const QColor& c)
{
    pen(p, c, 1.8);
    // Four L-shaped brackets, one per corner, each with 4-unit arms.
    p.drawPolyline(QPolygonF({QPointF(2, 6), QPointF(2, 2), QPointF(6, 2)}));
    p.drawPolyline(QPolygonF({QPointF(10, 2), QPointF(14, 2), QPointF(14, 6)}));
    p.drawPolyline(QPolygonF({QPointF(14, 10), QPointF(14, 14), QPointF(10, 14)}));
    p.drawPolyline(QPolygonF({QPointF(6, 14), QPointF(2, 14), QPointF(2, 10)}));
}

void gridMark(QPainter& p, const QColor& c, double x, double y, double side)
{
    fill(p, c);
    // Two cells and a 1-unit gap fill side: for side 8 each cell is 3.5.
    const double cell = (side - 1) / 2;
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 2; ++k)
            p.drawRect(QRectF(x + k * (cell + 1), y + r * (cell + 1), cell, cell));
}

} // namespace

bool makeWindowIcons(const QString& base)
{
    // All pictures share one Writer, so w.ok covers every file written below.
    Writer w{base};
    const int s = 16;

    // Panes, trees and bottom tabs.
    w.put(draw(s, [](QPainter& p) { recorder(p, kLight, kGreen); }), "icon_site.png");
    // The disabled site picture is written directly, with the same "_dis" name putBoth would give.
    w.put(disabled(draw(s, [](QPainter& p) { recorder(p, kLight, kGreen); })), "icon_site_dis.png");
    w.put(draw(s, [](QPainter& p) { star(p, kYellow); }), "icon_favorite.png");
    w.put(draw(s, [](QPainter& p) { dome(p, kLight); }), "icon_ptz.png");
    w.put(draw(s,
               [](QPainter& p) {
                   fill(p, kRed);
                   // Three 120-degree sectors starting at 90, 210 and 330 degrees fill the circle
                   // in red, green and blue.
                   p.drawPie(QRectF(1.5, 1.5, 13, 13), 90 * 16, 120 * 16);
                   fill(p, kGreen);
                   p.drawPie(QRectF(1.5, 1.5, 13, 13), 210 * 16, 120 * 16);
                   fill(p, kAccent);
                   p.drawPie(QRectF(1.5, 1.5, 13, 13), 330 * 16, 120 * 16);
               }),
          "icon_color.png");
    w.put(draw(s, [](QPainter& p) { bell(p, kYellow); }), "icon_alarm.png");
    w.put(draw(s,
               [](QPainter& p) {
                   pen(p, kLight, 1.4);
                   p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
                   // The play triangle is centred slightly right of the ring's centre, at x 8.8.
                   triangle(p, 8.8, 8, 4, 0, kAccent);
               }),
          "icon_playback_16.png");
    w.put(draw(s,
               [](QPainter& p) {
                   monitor(p, kLight, QColor(30, 33, 40));
                   fill(p, kGreen);
                   // Three green bars of different heights inside the screen.
                   p.drawRect(QRectF(4, 7, 1.8, 3));
                   p.drawRect(QRectF(7, 5, 1.8, 5));
                   p.drawRect(QRectF(10, 6, 1.8, 4));
               }),
          "icon_devicestatusview.png");
    w.put(draw(s, [](QPainter& p) { document(p, kLight); }), "icon_systemlogview.png");
    w.put(draw(s, [](QPainter& p) { lightning(p, kYellow); }), "icon_eventview.png");
    w.put(draw(s, [](QPainter& p) { magnifier(p, kLight); }), "icon_eventserch.png");
    w.put(draw(s, [](QPainter& p) { calendar(p, kLight); }), "icon_timetable.png");
    w.put(draw(s, [](QPainter& p) { pin(p, kLight, false); }), "icon_fix_nor.png");
    w.put(draw(s, [](QPainter& p) { pin(p, kAccent, true); }), "icon_fix_sel.png");
    w.put(draw(s, [](QPainter& p) { floppy(p, kLight); }), "icon_savesystem.png");
    const Drawing plus = [](QPainter& p) {
        fill(p, kLight);
        // The bars are 2.5 wide and centred on 8 (6.75 + 1.25), so plus and minus line up.
        p.drawRect(QRectF(2, 6.75, 12, 2.5));
        p.drawRect(QRectF(6.75, 2, 2.5, 12));
    };
    const Drawing minus = [](QPainter& p) {
        fill(p, kLight);
        p.drawRect(QRectF(2, 6.75, 12, 2.5));
    };
    w.putBoth(draw(s, plus), "icon_plus.png");
    w.putBoth(draw(s, minus), "icon_minus.png");
    w.put(draw(s, [](QPainter& p) { doubleTriangle(p, false, kLight); }), "icon_pretime.png");
    w.put(draw(s, [](QPainter& p) { doubleTriangle(p, true, kLight); }), "icon_nexttime.png");
    w.put(draw(s, [](QPainter& p) { folder(p, kYellow); }), "icon_folder.png");
    w.put(draw(s, [](QPainter& p) { camera(p, kLight, kAccent); }), "icon_cam.png");
    w.put(draw(s, [](QPainter& p) { camera(p, kGreen, QColor(30, 33, 40)); }), "icon_cam_on.png");
    w.put(draw(s,
               [](QPainter& p) {
                   camera(p, kDim, QColor(30, 33, 40));
                   pen(p, kRed, 1.6);
                   // A red slash from lower left to upper right marks the lost camera.
                   p.drawLine(QPointF(2, 14), QPointF(14, 2));
               }),
          "icon_cam_off.png");
    w.put(draw(s, [](QPainter& p) { monitor(p, kLight, kAccent); }), "icon_monitor16.png");
    w.put(draw(s,
               [](QPainter& p) {
                   pen(p, kLight, 1.4);
                   for (int i = 0; i < 3; ++i)
                       p.drawLine(QPointF(2, 3.5 + i * 4.5), QPointF(14, 3.5 + i * 4.5));
                   fill(p, kAccent);
                   p.drawEllipse(QPointF(5, 3.5), 1.8, 1.8);
                   p.drawEllipse(QPointF(11, 8), 1.8, 1.8);
                   p.drawEllipse(QPointF(7, 12.5), 1.8, 1.8);
               }),
          "icon_control.png");
    w.put(draw(s,
               [](QPainter& p) {
                   magnifier(p, kLight);
                   fill(p, kAccent);
                   p.drawRect(QRectF(4, 5.8, 5, 1.4));
                   p.drawRect(QRectF(5.8, 4, 1.4, 5));
               }),
          "icon_digitalzoom.png");
    w.put(draw(s,
               [](QPainter& p) {
                   pen(p, kAccent, 1.5);
                   for (int i = 0; i < 3; ++i)
                       p.drawArc(QRectF(4 - i * 2.5, 4 - i * 2.5, 8 + i * 5, 8 + i * 5), -45 * 16,
                                 90 * 16);
                   fill(p, kLight);
                   p.drawEllipse(QPointF(5, 8), 1.8, 1.8);
               }),
          "icon_stream.png");
    w.put(draw(s,
               [](QPainter& p) {
                   pen(p, kLight, 1.6);
                   p.drawRect(QRectF(3, 3, 10, 10));
               }),
          "icon_maximize.png");
    w.put(draw(s,
               [](QPainter& p) {
                   pen(p, kLight, 1.8);
                   p.drawLine(QPointF(3, 12), QPointF(13, 12));
               }),
          "icon_minimize.png");
    const Drawing app = [](QPainter& p) {
        fill(p, kAccent);
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
        pen(p, Qt::white, 2);
        p.drawPolyline(
            QPolygonF({QPointF(4, 4.5), QPointF(12, 4.5), QPointF(4, 11.5), QPointF(12, 11.5)}));
    };
    // The same drawing scaled to 16 and 24 pixels.
    w.put(draw(16, app), "app_16.png");
    w.put(draw(24, app), "app_24.png");

    // Device status table.
    w.put(draw(s, [](QPainter& p) { bell(p, kRed); }), "DeviceStaus/icon_device_alarm.png");
    w.put(draw(s, [](QPainter& p) { bell(p, kDim); }), "DeviceStaus/icon_device_alarm_off.png");
    w.put(draw(s, [](QPainter& p) { hdd(p, kDim, QColor(60, 64, 72)); }),
          "DeviceStaus/icon_device_hdd_off.png");
    w.put(draw(s, [](QPainter& p) { hdd(p, kLight, kGreen); }),
          "DeviceStaus/icon_device_hdd_r.png");
    w.put(draw(s, [](QPainter& p) { hdd(p, kLight, kRed); }), "DeviceStaus/icon_device_hdd_w.png");
    w.put(draw(s,
               [](QPainter& p) {
                   fill(p, kRed);
                   p.drawEllipse(QPointF(8, 8), 5.5, 5.5);
               }),
          "DeviceStaus/icon_rec.png");
    w.put(draw(s,
               [](QPainter& p) {
                   pen(p, kDim, 1.5);
                   p.drawEllipse(QPointF(8, 8), 5, 5);
               }),
          "DeviceStaus/icon_rec_off.png");

    // PTZ page: every picture with its disabled form.
    const int ptz = 20;
    // Every PTZ picture is 20 pixels and is written with its disabled form under ptz/.
    const auto ptzIcon = [&](const Drawing& d, const QString& name) {
        w.putBoth(draw(ptz, d), "ptz/" + name);
    };
    ptzIcon(
        [](QPainter& p) {
            magnifier(p, kLight);
            fill(p, kAccent);
            p.drawRect(QRectF(4, 5.8, 5, 1.4));
            p.drawRect(QRectF(5.8, 4, 1.4, 5));
        },
        "icon_tele.png");
    ptzIcon(
        [](QPainter& p) {
            magnifier(p, kLight);
            fill(p, kAccent);
            // Tele has plus inside the lens; wide only has its horizontal bar, a minus.
            p.drawRect(QRectF(4, 5.8, 5, 1.4));
        },
        "icon_wide.png");
    ptzIcon(
        [](QPainter& p) {
            QPolygonF hills;
            hills << QPointF(1, 13) << QPointF(6, 5) << QPointF(9, 9.5) << QPointF(11, 7)
                  << QPointF(15, 13);
            fill(p, kLight);
            p.drawPolygon(hills);
        },
        "icon_far.png");
    ptzIcon(
        [](QPainter& p) {
            fill(p, kLight);
            for (int i = 0; i < 5; ++i) {
                p.save();
                p.translate(8, 7);
                // Five petals, 72 degrees apart round (8, 7), with a yellow centre and a green
                // stem.
                p.rotate(i * 72);
                p.drawEllipse(QPointF(0, -3), 1.8, 2.6);
                p.restore();
            }
            fill(p, kYellow);
            p.drawEllipse(QPointF(8, 7), 1.6, 1.6);
            pen(p, kGreen, 1.4);
            p.drawLine(QPointF(8, 10), QPointF(8, 15));
        },
        "icon_near.png");
    ptzIcon(iris(4.5), "icon_open.png");
    ptzIcon(iris(1.6), "icon_close.png");
    ptzIcon([](QPainter& p) { dome(p, kLight); }, "icon_ptz.png");
    ptzIcon(text("RF"), "icon__rf.png");
    ptzIcon(text("ESC"), "icon_esc.png");
    // icon_ptz1 .. icon_ptz8 go round from up-left, clockwise.
    const double dirs[8] = {225, 270, 315, 0, 45, 90, 135, 180};
    for (int i = 0; i < 8; ++i)
        ptzIcon(arrow(dirs[i]), QString("icon_ptz%1.png").arg(i + 1));
    ptzIcon([](QPainter& p) { gear(p, kLight, 8, 8, 6.5); }, "icon_ptz_setup.png");
    // One picture per digit 0 to 9, named icon_0.png to icon_9.png.
    for (int d = 0; d <= 9; ++d)
        ptzIcon(text(QString::number(d)), QString("icon_%1.png").arg(d));
    ptzIcon(text("P", kAccent), "icon_preset.png");
    ptzIcon(
        [](QPainter& p) {
            pen(p, kLight, 1.6);
            p.drawLine(QPointF(3, 8), QPointF(13, 8));
            // A line with triangle heads on both ends, pointing outward left and right.
            triangle(p, 2.8, 8, 2.8, 180, kLight);
            triangle(p, 13.2, 8, 2.8, 0, kLight);
        },
        "icon_scan.png");
    ptzIcon(
        [](QPainter& p) {
            pen(p, kYellow, 2);
            p.drawPolyline(QPolygonF({QPointF(3, 3), QPointF(8, 8), QPointF(3, 13)}));
            p.drawPolyline(QPolygonF({QPointF(8, 3), QPointF(13, 8), QPointF(8, 13)}));
        },
        "icon_turbo.png");
    // A 280-degree arc starting at 120 leaves an 80-degree gap, and the arrow head sits at its
    // end.
    ptzIcon([](QPainter& p) { circularArrow(p, kLight, 120, 280); }, "icon_tour.png");
    ptzIcon(
        [](QPainter& p) {
            pen(p, kLight, 1.6);
            p.drawPolyline(QPolygonF({QPointF(1.5, 11), QPointF(4.5, 5), QPointF(7.5, 11),
                                      QPointF(10.5, 5), QPointF(14.5, 11)}));
        },
        "icon_pattern.png");
    ptzIcon(
        [](QPainter& p) {
            fill(p, kLight);
            QPolygonF roof;
            roof << QPointF(8, 1.5) << QPointF(15, 8) << QPointF(1, 8);
            p.drawPolygon(roof);
            p.drawRect(QRectF(3.5, 8, 9, 6.5));
            fill(p, QColor(30, 33, 40));
            p.drawRect(QRectF(6.8, 10, 2.4, 4.5));
        },
        "icon_home.png");
    ptzIcon([](QPainter& p) { bell(p, kYellow); }, "icon_alarm.png");
    ptzIcon(text("ON", kGreen), "icon_on.png");
    ptzIcon(text("OFF", kRed), "icon_off.png");
    ptzIcon(
        [](QPainter& p) {
            pen(p, kLight, 1.4);
            QPolygonF up;
            up << QPointF(8, 1.5) << QPointF(14.5, 8) << QPointF(11, 8) << QPointF(11, 14.5)
               << QPointF(5, 14.5) << QPointF(5, 8) << QPointF(1.5, 8);
            p.drawPolygon(up);
        },
        "icon_shift.png");
    ptzIcon(
        [](QPainter& p) {
            pen(p, kLight, 1.8);
            p.drawPolyline(QPolygonF({QPointF(13, 3), QPointF(13, 10), QPointF(5, 10)}));
            // A return-key arrow: down from the upper right, then left, ending in a left-pointing
            // head.
            triangle(p, 4, 10, 3, 180, kLight);
        },
        "icon_enter.png");

    // Playback transport: first, step back, reverse, pause, play, step forward, last.
    const int pb = 20;
    // Files are numbered in this order, 1 to 7, after the transport list above.
    const Drawing transport[7] = {
        [](QPainter& p) {
            bars(p, kLight);
            doubleTriangle(p, false, kLight);
        },
        [](QPainter& p) {
            triangle(p, 8.5, 8, 5.5, 180, kLight);
            fill(p, kLight);
            p.drawRect(QRectF(11.5, 3, 2, 10));
        },
        [](QPainter& p) { triangle(p, 7, 8, 6.5, 180, kLight); },
        [](QPainter& p) {
            fill(p, kLight);
            p.drawRect(QRectF(4, 2.5, 2.8, 11));
            p.drawRect(QRectF(9.2, 2.5, 2.8, 11));
        },
        [](QPainter& p) { triangle(p, 9, 8, 6.5, 0, kLight); },
        [](QPainter& p) {
            triangle(p, 7.5, 8, 5.5, 0, kLight);
            fill(p, kLight);
            p.drawRect(QRectF(2.5, 3, 2, 10));
        },
        [](QPainter& p) {
            doubleTriangle(p, true, kLight);
            bars(p, kLight);
        },
    };
    for (int i = 0; i < 7; ++i) {
        const QImage img = draw(pb, transport[i]);
        w.put(img, QString("playback/icon_%1.png").arg(i + 1));
        // Only step back (2) and step forward (6) get a disabled form.
        if (i == 1 || i == 5)
            w.put(disabled(img), QString("playback/icon_%1_dis.png").arg(i + 1));
    }
    w.put(draw(16,
               [](QPainter& p) {
                   // Two 140-degree arcs on opposite halves of the circle, with heads turning the
                   // same way.
                   circularArrow(p, kAccent, 20, 140);
                   circularArrow(p, kAccent, 200, 140);
               }),
          "playback/icon_sync_16.png");

    // 24-pixel tool bar pictures.
    const int tb = 24;
    w.put(draw(tb, [](QPainter& p) { camera(p, kLight, kRed); }), "toolbar/icon_live_24.png");
    w.put(draw(tb,
               [](QPainter& p) {
                   pen(p, kLight, 1.2);
                   p.drawEllipse(QPointF(8, 8), 7, 7);
                   triangle(p, 8.8, 8, 4.2, 0, kAccent);
               }),
          "toolbar/icon_playback_24.png");
    w.put(draw(tb, [](QPainter& p) { link(p, kLight, true); }), "toolbar/icon_disconnect_24.png");
    w.put(draw(tb,
               [](QPainter& p) {
                   p.save();
                   // A dimmer chain shifted up-left and a light one down-right, both shrunk to
                   // 0.8, stand for several connections.
                   p.translate(-2, -2);
                   p.scale(0.8, 0.8);
                   link(p, kDim, true);
                   p.restore();
                   p.translate(3.5, 3.5);
                   p.scale(0.8, 0.8);
                   link(p, kLight, true);
               }),
          "toolbar/icon_disconnectall_24.png");
    w.put(draw(tb, [](QPainter& p) { corners(p, kLight); }), "toolbar/icon_fullscreen_24.png");
    w.put(draw(tb,
               [](QPainter& p) {
                   // A 2 x 2 grid with a left-pointing blue triangle and an underline. The
                   // next-group picture mirrors it.
                   gridMark(p, kLight, 7, 3, 8);
                   triangle(p, 3.5, 7, 3, 180, kAccent);
                   fill(p, kLight);
                   p.drawRect(QRectF(7, 12, 8, 1.5));
               }),
          "toolbar/icon_prevgroup_24.png");
    w.put(draw(tb,
               [](QPainter& p) {
                   gridMark(p, kLight, 1, 3, 8);
                   triangle(p, 12.5, 7, 3, 0, kAccent);
                   fill(p, kLight);
                   p.drawRect(QRectF(1, 12, 8, 1.5));
               }),
          "toolbar/icon_nextgroup_24.png");
    w.put(draw(tb, [](QPainter& p) { gear(p, kLight, 8, 8, 7); }),
          "toolbar/icon_configuration_24.png");
    w.put(draw(tb,
               [](QPainter& p) {
                   pen(p, kLight, 1.2);
                   p.drawEllipse(QPointF(8, 8), 7, 7);
                   label(p, "?", kAccent, 11, QRectF(0, 0, 16, 16));
               }),
          "toolbar/icon_help_24.png");
    w.put(draw(tb,
               [](QPainter& p) {
                   QPolygonF map;
                   map << QPointF(1, 3) << QPointF(5.5, 1.5) << QPointF(10.5, 3) << QPointF(15, 1.5)
                       << QPointF(15, 13) << QPointF(10.5, 14.5) << QPointF(5.5, 13)
                       << QPointF(1, 14.5);
                   fill(p, kLight);
                   p.drawPolygon(map);
                   // Fold lines split the map into three panels, and a red dot marks a place.
                   pen(p, QColor(30, 33, 40), 0.8);
                   p.drawLine(QPointF(5.5, 1.5), QPointF(5.5, 13));
                   p.drawLine(QPointF(10.5, 3), QPointF(10.5, 14.5));
                   fill(p, kRed);
                   p.drawEllipse(QPointF(8, 7), 1.8, 1.8);
               }),
          "toolbar/icon_mapeditor_24.png");
    w.put(draw(tb, [](QPainter& p) { monitor(p, kLight, kAccent); }),
          "toolbar/icon_screenmode_24.png");
    // False if any picture failed; the later pictures were still attempted.
    return w.ok;
}

bool makeAlarmTone(const QString& folderPath)
{
    // Two tones, high and low, twice over; each note fades in and out so it does not click.
    const int rate = 22050;
    const double noteSeconds = 0.22;
    const double notes[4] = {988.0, 740.0, 988.0, 740.0};
    // 22050 * 0.22 gives 4851 samples per note and 19404 for the four notes.
    const int noteSamples = int(rate * noteSeconds);
    // Fades last rate / 200 = 110 samples, about 5 ms, at each end of a note.
    const int fade = rate / 200;
    QByteArray pcm;
    for (double freq : notes) {
        for (int i = 0; i < noteSamples; ++i) {
            double gain = 0.45;
            if (i < fade)
                gain *= double(i) / fade;
            else if (i > noteSamples - fade)
                gain *= double(noteSamples - i) / fade;
            const double t = double(i) / rate;
            // The note (frequency in hertz) plus a quarter-strength second harmonic, divided by
            // 1.25, so |v| never exceeds gain.
            const double v =
                gain * (std::sin(2 * M_PI * freq * t) + 0.25 * std::sin(2 * M_PI * 2 * freq * t)) /
                1.25;
            // Samples are stored little-endian whatever the host, since WAV data is little-endian;
            // the peak 0.45 * 32767 stays well inside 16 bits.
            qint16 sample = qToLittleEndian(qint16(std::lround(v * 32767)));
            pcm.append(reinterpret_cast<const char*>(&sample), 2);
        }
    }
    QByteArray wav;
    const auto u32 = [&wav](quint32 v) {
        v = qToLittleEndian(v);
        wav.append(reinterpret_cast<const char*>(&v), 4);
    };
    const auto u16 = [&wav](quint16 v) {
        v = qToLittleEndian(v);
        wav.append(reinterpret_cast<const char*>(&v), 2);
    };
    wav.append("RIFF");
    // The RIFF size counts everything after this field: "WAVE", the 24-byte fmt chunk and the
    // 8-byte data header (36 bytes) plus the samples.
    u32(quint32(36 + pcm.size()));
    wav.append("WAVEfmt ");
    // The fmt chunk is 16 bytes long.
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(rate);
    // The byte rate is 22050 samples of 2 bytes, 44100 per second.
    u32(rate * 2);
    // The block align is 2 bytes: one 16-bit mono sample per frame. The next field is the bit
    // depth.
    u16(2);
    u16(16);
    wav.append("data");
    // The data chunk's size in bytes: 38808 for the four notes.
    u32(quint32(pcm.size()));
    wav.append(pcm);

    QDir().mkpath(folderPath);
    QFile file(folderPath + "/alarm.wav");
    // A short write counts as failure, so a partly written file is reported.
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        return false;
    }
    return true;
}
