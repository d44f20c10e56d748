#include "app/CircleProgressBar.h"

#include <QImage>
#include <QtMath>

#include <gtest/gtest.h>

namespace {

// The widget drawn on a black background.
QImage draw(CircleProgressBar& bar)
{
    QImage img(bar.size(), QImage::Format_ARGB32);
    img.fill(Qt::black);
    bar.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// The colour halfway through the ring at a Qt angle (0 at three o'clock, counter-clockwise).
QColor ringAt(const QImage& img, double degrees)
{
    const double r = 50 * 0.5; // between the radii 0.4 and 0.6 of half the side
    const int x = 49 + int(qRound(r * qCos(qDegreesToRadians(degrees))));
    const int y = 49 - int(qRound(r * qSin(qDegreesToRadians(degrees))));
    return img.pixelColor(x, y);
}

bool near(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) < 8 && qAbs(a.green() - b.green()) < 8 &&
           qAbs(a.blue() - b.blue()) < 8;
}

} // namespace

TEST(CircleProgressBar, FixedSize)
{
    CircleProgressBar bar;
    EXPECT_EQ(bar.size(), QSize(100, 100));
    EXPECT_EQ(bar.minimumSize(), QSize(100, 100));
    EXPECT_EQ(bar.maximumSize(), QSize(100, 100));
    EXPECT_FALSE(bar.isHollow());
    EXPECT_EQ(bar.startAngle(), 0.0);
}

TEST(CircleProgressBar, RingArcAndDisc)
{
    struct Case
    {
        int value;
        double start;
        bool hollow;
        // Angles expected in the progress colour and in the plain ring colour.
        std::vector<double> progress;
        std::vector<double> plain;
    };
    const Case cases[] = {
        {0, 90, false, {}, {0, 45, 90, 135, 180, 225, 270, 315}},
        {100, 90, true, {0, 45, 90, 135, 180, 225, 270, 315}, {}},
        {25, 90, false, {80, 45, 10}, {100, 180, 270, 350}}, // clockwise from twelve o'clock
        {50, 0, false, {-10, -90, -170}, {10, 90, 170}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        CircleProgressBar bar;
        bar.setTextVisible(false);
        bar.setRange(0, 100);
        bar.setValue(c.value);
        bar.setStartAngle(c.start);
        if (c.hollow)
            bar.setHollow();
        const QImage img = draw(bar);
        for (double a : c.progress)
            EXPECT_TRUE(near(ringAt(img, a), CircleProgressBar::progressColor())) << a;
        for (double a : c.plain)
            EXPECT_TRUE(near(ringAt(img, a), CircleProgressBar::ringColor())) << a;
        const QColor centre = img.pixelColor(49, 49);
        EXPECT_EQ(near(centre, Qt::white), !c.hollow);
        EXPECT_TRUE(near(img.pixelColor(2, 2), Qt::black)) << "outside the ring stays untouched";
    }
}
