#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstddef>
#include <vector>

// What the renderer and screen tests make and look at: the program's images, plain pictures
// and where a colour landed in a frame.

// A file of the program's images, as the build copies them.
inline QString imagePath(const char* name)
{
    return QString::fromUtf8(ZUX2_BINARY_DIR) + "/images/" + name;
}

// The status icons in the order the screens take them.
constexpr const char* kStatusIconNames[] = {
    "16X16_alarm.png",    "16X16_loss.png",       "16X16_motion.png",
    "16x16_norecord.png", "16X16_Panic.png",      "16X16_PTZ.png",
    "16X16_RecOn.png",    "16x16_AudioX_Rec.png", "16X16_Event.png"};

// Loads the program's blank picture, status icons and buttons into a wall, as the program does.
template <class Manager>
void loadWallImages(Manager& manager)
{
    manager.SetBlankImage(imagePath("blank_1280.bmp").toUtf8().constData());
    std::vector<QByteArray> paths;
    const char* raw[9];
    for (int i = 0; i < 9; ++i) {
        paths.push_back(imagePath(kStatusIconNames[i]).toUtf8());
        raw[i] = paths.back().constData();
    }
    manager.SetStatusIcons(raw);
    manager.SetLeftButtonImages(imagePath("btn_left_up.png").toUtf8().constData(),
                                imagePath("btn_left_down.png").toUtf8().constData());
    manager.SetBottomButtonImages(imagePath("btn_bottom_up.png").toUtf8().constData(),
                                  imagePath("btn_bottom_down.png").toUtf8().constData());
    manager.SetFullScreenCancelImage(imagePath("btn_cancel_80.png").toUtf8().constData());
}

// A BGRA picture of one opaque colour.
inline std::vector<unsigned char> solidPicture(int width, int height, int r, int g, int b)
{
    std::vector<unsigned char> data(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < data.size(); i += 4) {
        data[i] = (unsigned char)b;
        data[i + 1] = (unsigned char)g;
        data[i + 2] = (unsigned char)r;
        data[i + 3] = 255;
    }
    return data;
}

// The smallest rectangle holding every pixel of that colour (alpha ignored); null when none.
inline QRect colouredBounds(const QImage& image, QRgb colour)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}
