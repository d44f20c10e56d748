// Draws the numbered camera pictures of the status rows into resources/images/cam: for each
// camera 1..32 the plain, the event ("_on") and the lost-video ("_dis") form. Run once after
// changing the drawing:
//   g++ -std=c++17 -fPIC scripts/make-images/CameraNumbers.cpp \
//       $(pkg-config --cflags --libs Qt5Gui) -o /tmp/camera-numbers \
//       && QT_QPA_PLATFORM=offscreen /tmp/camera-numbers resources/images/cam
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

QImage draw(int number, const QColor& body, const QColor& text, bool crossed)
{
    QImage img(20, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(0.5, 1.5, 19, 13), 3, 3);
    QFont font("DejaVu Sans", 7, QFont::Bold);
    font.setPixelSize(9);
    p.setFont(font);
    p.setPen(text);
    p.drawText(QRect(0, 1, 20, 14), Qt::AlignCenter, QString::number(number));
    if (crossed) {
        p.setPen(QPen(QColor(222, 78, 70), 1.6));
        p.drawLine(QPointF(2, 13), QPointF(18, 3));
    }
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    int failed = 0;
    for (int n = 1; n <= 32; ++n) {
        const struct
        {
            const char* suffix;
            QImage image;
        } forms[] = {
            {"", draw(n, QColor(70, 78, 92), QColor(210, 214, 222), false)},
            {"_on", draw(n, QColor(232, 190, 64), QColor(30, 33, 40), false)},
            {"_dis", draw(n, QColor(60, 62, 68), QColor(128, 134, 146), true)},
        };
        for (const auto& f : forms) {
            const QString name = QString("%1/icon_cam%2%3.png").arg(folder).arg(n).arg(f.suffix);
            if (!f.image.save(name, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
                ++failed;
            }
        }
    }
    return failed ? 1 : 0;
}
