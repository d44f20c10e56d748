#pragma once

#include <QColor>
#include <QProgressBar>

// A ring-shaped progress bar: a grey ring with the progress arc drawn over it from the start
// angle clockwise, an optional white centre disc and the value as "<n>%" when text is visible.
class CircleProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    explicit CircleProgressBar(QWidget* parent = nullptr);
    ~CircleProgressBar() override;

    void setHollow() { m_hollow = true; }
    void setStartAngle(double degrees) { m_startAngle = degrees; } // 0 at three o'clock, CCW
    bool isHollow() const { return m_hollow; }
    double startAngle() const { return m_startAngle; }

    static QColor outlineColor() { return QColor(40, 40, 50, 255); }
    static QColor ringColor() { return QColor(202, 202, 202, 255); }
    static QColor progressColor() { return QColor(40, 40, 50, 255); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool m_hollow = false;
    double m_startAngle = 0.0;
};
