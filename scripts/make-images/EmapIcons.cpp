/*
 * Draws the e-map editor's eight 24 x 24 tool pictures as PNG files into a folder, creating the
 * folder first. Each picture is a lambda handed to draw, which prepares a transparent antialiased
 * canvas in pixel coordinates. The lambdas reuse three shared marks: a folded plan, a round plus
 * or minus badge and a camera. Every save is attempted, and the result is false if any one fails.
 */
#include "EmapIcons.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <functional>

namespace {

// Colours shared by the pictures below; the light grey and blue match the values used by the other
// image scripts.
const QColor kLight(210, 214, 222);
const QColor kAccent(64, 156, 220);
const QColor kGreen(90, 190, 110);
const QColor kRed(220, 80, 80);
const QColor kPaper(235, 226, 196);

// Coordinates in body are plain pixels of the 24 x 24 image; no scaling is applied.
QImage draw(const std::function<void(QPainter&)>& body)
{
    QImage img(24, 24, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    body(p);
    return img;
}

// A folded floor plan, the base of the map pictures.
void plan(QPainter& p)
{
    // Half-pixel coordinates centre the 1-pixel pen on a pixel row, so the outline stays sharp
    // instead of smearing over two rows.
    p.setPen(QPen(QColor(90, 80, 60), 1));
    p.setBrush(kPaper);
    // The top and bottom edges zigzag between y 3.5 and 5.5 (and 18.5 and 20.5), which makes three
    // folded panels.
    p.drawPolygon(QPolygonF({QPointF(2.5, 5.5), QPointF(8.5, 3.5), QPointF(14.5, 5.5),
                             QPointF(20.5, 3.5), QPointF(20.5, 18.5), QPointF(14.5, 20.5),
                             QPointF(8.5, 18.5), QPointF(2.5, 20.5)}));
    p.setPen(QPen(QColor(150, 130, 90), 1));
    // The two fold lines join the zigzag corners to show where the panels meet.
    p.drawLine(QPointF(8.5, 3.5), QPointF(8.5, 18.5));
    p.drawLine(QPointF(14.5, 5.5), QPointF(14.5, 20.5));
}

// The disc fills the lower-right quarter, from 12 to 23 on both axes. A white bar across it makes
// a minus, and plus adds a vertical bar crossing at (17.5, 17.5).
void badge(QPainter& p, const QColor& colour, bool plus)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(12, 12, 11, 11));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(14.5, 17.5), QPointF(20.5, 17.5));
    if (plus)
        p.drawLine(QPointF(17.5, 14.5), QPointF(17.5, 20.5));
}

// The body rectangle and the trapezoid lens hood point right; the blue disc is the lens on the
// body.
void camera(QPainter& p)
{
    p.setPen(QPen(QColor(40, 44, 52), 1));
    p.setBrush(kLight);
    p.drawRoundedRect(QRectF(2.5, 6.5, 13, 9), 2, 2);
    p.drawPolygon(QPolygonF({QPointF(15.5, 9.5), QPointF(21.5, 6.5), QPointF(21.5, 15.5),
                             QPointF(15.5, 12.5)}));
    p.setBrush(kAccent);
    p.drawEllipse(QRectF(6, 8.5, 5, 5));
}

// Returns QImage::save's result, which is false when the folder is missing or unwritable.
bool save(const QImage& img, const QString& folder, const char* name)
{
    return img.save(folder + "/" + name, "PNG");
}

} // namespace

bool makeEmapIcons(const QString& folder)
{
    // mkpath's result is not checked; a folder that cannot be made shows up as failed saves below.
    QDir().mkpath(folder);
    bool ok = true;
    // ok &= keeps going after a failure, so every picture is still attempted.
    ok &= save(draw([](QPainter& p) {
                   // An eye.
                   QPainterPath eye;
                   // Two quadratic curves, over the top and back under the bottom, join the
                   // corners at x 2 and 22 into an almond-shaped outline.
                   eye.moveTo(2, 12);
                   eye.quadTo(12, 2, 22, 12);
                   eye.quadTo(12, 22, 2, 12);
                   p.setPen(QPen(kLight, 1.5));
                   // A 40-alpha white fill only faintly brightens the inside of the eye.
                   p.setBrush(QColor(255, 255, 255, 40));
                   p.drawPath(eye);
                   p.setPen(Qt::NoPen);
                   p.setBrush(kAccent);
                   p.drawEllipse(QPointF(12, 12), 4, 4);
                   p.setBrush(QColor(20, 20, 24));
                   p.drawEllipse(QPointF(12, 12), 1.8, 1.8);
               }),
               folder, "icon_emapview_24.png");
    ok &= save(draw([](QPainter& p) {
                   // A pencil over a plan.
                   plan(p);
                   p.setPen(QPen(QColor(40, 40, 40), 1));
                   p.setBrush(QColor(240, 190, 60));
                   // The yellow pencil body runs diagonally from lower left to upper right over
                   // the plan.
                   p.drawPolygon(QPolygonF({QPointF(7, 20), QPointF(18, 6), QPointF(21, 9),
                                            QPointF(10, 22)}));
                   p.setBrush(QColor(40, 40, 40));
                   // The dark triangle is the pencil's point, at the lower-left end of the body.
                   p.drawPolygon(QPolygonF({QPointF(7, 20), QPointF(10, 22), QPointF(6, 23)}));
               }),
               folder, "icon_emapedit_24.png");
    ok &= save(draw([](QPainter& p) {
                   plan(p);
                   badge(p, kGreen, true);
               }),
               folder, "icon_addmap_24.png");
    ok &= save(draw([](QPainter& p) {
                   plan(p);
                   badge(p, kRed, false);
               }),
               folder, "icon_deletemap_24.png");
    ok &= save(draw([](QPainter& p) {
                   // A disk.
                   p.setPen(QPen(QColor(30, 60, 100), 1));
                   p.setBrush(kAccent);
                   // The blue square is the disk. The white rectangle at the top and the light one
                   // at the bottom sit inside it.
                   p.drawRoundedRect(QRectF(3.5, 3.5, 17, 17), 2, 2);
                   p.setBrush(Qt::white);
                   p.drawRect(QRectF(7.5, 3.5, 9, 6));
                   p.setBrush(kLight);
                   p.drawRect(QRectF(6.5, 13.5, 11, 7));
               }),
               folder, "icon_savemap_24.png");
    ok &= save(draw([](QPainter& p) {
                   // An open folder.
                   p.setPen(QPen(QColor(120, 90, 30), 1));
                   p.setBrush(QColor(230, 180, 70));
                   // The back of the folder includes the tab, the step from (9.5, 5.5) to (11.5,
                   // 7.5).
                   p.drawPolygon(QPolygonF({QPointF(2.5, 5.5), QPointF(9.5, 5.5),
                                            QPointF(11.5, 7.5), QPointF(19.5, 7.5),
                                            QPointF(19.5, 19.5), QPointF(2.5, 19.5)}));
                   p.setBrush(QColor(250, 210, 110));
                   // The lighter front flap is a trapezoid slanted to the right, drawn over the
                   // back to look open.
                   p.drawPolygon(QPolygonF({QPointF(5.5, 10.5), QPointF(22.5, 10.5),
                                            QPointF(19.5, 19.5), QPointF(2.5, 19.5)}));
               }),
               folder, "icon_openmap_24.png");
    ok &= save(draw([](QPainter& p) {
                   // An arrow leaving a plan.
                   plan(p);
                   p.setPen(QPen(kAccent.darker(130), 1));
                   p.setBrush(kAccent);
                   // A right-pointing arrow with its tip at (21, 12), drawn over the plan.
                   p.drawPolygon(QPolygonF({QPointF(5, 10), QPointF(13, 10), QPointF(13, 6),
                                            QPointF(21, 12), QPointF(13, 18), QPointF(13, 14),
                                            QPointF(5, 14)}));
               }),
               folder, "icon_gotomap_24.png");
    ok &= save(draw([](QPainter& p) {
                   camera(p);
                   // A camera with the red minus badge, the same badge used for deleting a map.
                   badge(p, kRed, false);
               }),
               folder, "icon_deletedevice_24.png");
    return ok;
}
