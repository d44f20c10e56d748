#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdint>
#include <vector>

// What an image handle of the QPainter renderers holds. Only the renderer that made it reads
// or writes it, under that renderer's lock.
struct VRENDERIMAGE
{
    QImage image;  // opaque RGB32 pixels; null for an empty text or a bitmap not yet drawn
    int width = 0; // size as reported to the caller
    int height = 0;
    // Text images remember what they show, so an unchanged text is not rendered again.
    bool isText = false;
    QString text;
    QRgb textColour = 0;
    std::uint64_t fontSerial = 0;
    // Scaled copies for drawImageFit, most recently used first; the blank image is drawn at
    // one or two cell sizes every tick, so scaling it each time would dominate the tick.
    struct SCALED
    {
        QRect source;
        QSize size;
        QImage image;
    };
    std::vector<SCALED> scaled;
};
