#pragma once

#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

// The pictures the capture and print commands make of a frame.
namespace capturepage {

// The capture image: (w + 20) x (h + 52) white, the picture at (10, 10) and the memo in 10 pt
// fixed pitch below it with its baseline at (10, h + 30).
QImage composeCapture(const QImage& picture, const QString& memo);

// Where a frame of frameSize goes on a page: anchored at the page's top left, landscape frames
// across the page width, portrait ones over 90 % of its height, each inside both.
QRect printPictureArea(const QSize& frameSize, const QRect& page);

// The memo's font: "Vernada" at the given point size, fixed pitch, left to font fall-back.
QFont memoFont(int pointSize);

struct SavedCapture
{
    bool ok = false;
    QString path;  // the file written, or the one that failed
    QString error; // why it failed
};

// Makes folder with every missing parent, each new one the user's own (mode 0700), and checks
// that files can be made in it. False with the reason otherwise.
bool makeCaptureFolder(const QString& folder, QString* error);

// Writes image as a PNG named by now ("yyyyMMddHHmmss.png") in folder. A name already taken
// gets a number ("yyyyMMddHHmmss_1.png", ...): nothing is replaced. A half-written file is
// removed again. A missing folder is made first (makeCaptureFolder).
SavedCapture saveCapture(const QImage& image, const QString& folder, const QDateTime& now);

} // namespace capturepage
