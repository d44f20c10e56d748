/*
 * Paints a QProgressBar as a fixed 100-pixel ring. The ring is drawn first, then the progress arc,
 * then an optional white centre, then the percentage text.
 */
#include "app/CircleProgressBar.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace {
constexpr int kSide = 100;
}

CircleProgressBar::CircleProgressBar(QWidget* parent) : QProgressBar(parent)
{
    setFixedSize(kSide, kSide);
}

CircleProgressBar::~CircleProgressBar() = default;

void CircleProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect r = rect();
    const QPoint centre((r.left() + r.right()) / 2, (r.top() + r.bottom()) / 2);
    const int halfW = r.width() / 2;
    const int halfH = r.height() / 2;
    const bool text = isTextVisible();
    // The painter state is saved so that the text is drawn with the pen and brush the painter had
    // before the ring.
    if (text)
        p.save();

    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    // Two ellipses under the odd-even rule leave only the band between them. At 100 pixels the
    // radii are 30 and 20.
    ring.addEllipse(QPointF(centre), halfW * 0.6, halfH * 0.6);
    ring.addEllipse(QPointF(centre), halfW * 0.4, halfH * 0.4);
    p.setPen(QPen(outlineColor(), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(ringColor());
    p.drawPath(ring);

    if (value() > 0) {
        // One unit is 3.6 degrees, so 100 is a full turn and 25 gives -90, a quarter turn
        // clockwise.
        const double sweep = -value() * 3.6; // clockwise
        QRectF outer(0, 0, r.width() * 0.6, r.height() * 0.6);
        outer.moveCenter(QPointF(centre));
        QRectF inner(0, 0, r.width() * 0.4, r.height() * 0.4);
        inner.moveCenter(QPointF(centre));
        QPainterPath arc;
        // Each arc starts at the centre, giving two wedges. Odd-even filling and simplified() keep
        // only the part of the outer wedge outside the inner one.
        arc.moveTo(QPointF(centre));
        arc.arcTo(outer, m_startAngle, sweep);
        arc.moveTo(QPointF(centre));
        arc.arcTo(inner, m_startAngle, sweep);
        arc.setFillRule(Qt::OddEvenFill);
        p.setPen(Qt::NoPen);
        p.setBrush(progressColor());
        p.drawPath(arc.simplified());
    }

    if (!m_hollow) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // The disc stops half a pixel short of the inner ellipse, so the ring's inner outline
        // stays visible.
        p.drawEllipse(QPointF(centre), halfW * 0.4 - 0.5, halfH * 0.4 - 0.5);
    }

    if (text) {
        p.restore();
        style()->drawItemText(&p, r, Qt::AlignCenter, palette(), true,
                              QString::number(value()) + "%");
    }
}
