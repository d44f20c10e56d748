// Pictures handed to the drawing screen manager as decoded are converted once, straight to the
// size of their cell. The drawn cell is held against ffmpeg's own decode of the same frame,
// scaled to the same size by its scaler, for a small cell of the 64-cell wall, a 16-cell one
// and the single cell of the 1-cell layout.
#include "media/ImageRenderWindow.h"
#include "media/ScreenManager.h"
#include "media/VCodec.h"
#include "media/VideoFrame.h"

#include "media/MediaFixtures.h"

#include <gtest/gtest.h>

#include <QImage>

#include <memory>
#include <vector>

namespace {

constexpr int kWindowWidth = 1920;
constexpr int kWindowHeight = 1080;
constexpr int kFrames = 12;

class SmallCellPictureTest : public zux2test::FfmpegTest
{
};

// The last picture of the fixture, as our decoder leaves it.
std::shared_ptr<const CVideoFrame> lastPicture(const QByteArray& stream)
{
    IVCodec* raw = nullptr;
    CreateVCodec(&raw);
    std::unique_ptr<IVCodec> codec(raw);
    if (!codec || !codec->Open(0))
        return nullptr;
    std::shared_ptr<const CVideoFrame> last;
    for (const auto& unit : zux2test::h264Frames(stream)) {
        DECODEVFRAME frame;
        frame.data = unit.data();
        frame.length = int32_t(unit.size());
        frame.convert = 0;
        codec->Decode(&frame);
        if (frame.gotPicture && frame.picture)
            last = frame.picture;
    }
    codec->Close();
    return last;
}

TEST_F(SmallCellPictureTest, CellPictureMatchesFfmpegScaledToTheCell)
{
    const QString file = path("d1.h264");
    ASSERT_TRUE(zux2test::makeH264(file, 704, 480, kFrames));
    const std::shared_ptr<const CVideoFrame> picture = lastPicture(zux2test::readFile(file));
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->Width(), 704);
    ASSERT_EQ(picture->OutputHeight(), 480);

    for (int mode : {64, 16, 1}) {
        SCOPED_TRACE(mode);
        CImageRenderWindow window(kWindowWidth, kWindowHeight);
        CScreenManager manager;
        ASSERT_TRUE(manager.Init(64, &window, kWindowWidth, kWindowHeight, 0, false, 1));
        ASSERT_TRUE(manager.CreateScreens(kWindowWidth, kWindowHeight, "tahoma.ttf"));
        manager.SetLayout(0, 0, mode);
        manager.StartRender();
        manager.Render(); // the layout
        int x = 0, y = 0, w = 0, h = 0;
        manager.GetScreenRect(0, &x, &y, &w, &h);
        // The picture fills the cell between the caption and the date lines.
        const QRect target(x, y + 20, w, h - 40);
        ASSERT_GT(target.width(), 0);

        SCREENPICTURE p;
        p.screen = 0;
        p.width = picture->Width();
        p.height = picture->OutputHeight();
        p.decodedHeight = picture->Height();
        p.caption1 = "";
        p.caption2 = "";
        manager.PutDecodedPicture(&p, picture);
        manager.Render();
        const QImage frame = window.frame();
        ASSERT_EQ(frame.width(), kWindowWidth);

        const bool shrinking = target.width() < 704 || target.height() < 480;
        const QByteArray reference = zux2test::ffmpegBgra(file, target.width(), target.height(),
                                                          shrinking ? "bilinear" : "fast_bilinear");
        const size_t pictureBytes = size_t(target.width()) * size_t(target.height()) * 4;
        ASSERT_EQ(size_t(reference.size()), pictureBytes * kFrames);
        const auto* last =
            reinterpret_cast<const uint8_t*>(reference.constData()) + pictureBytes * (kFrames - 1);

        // Inside the cell's one-pixel frame, row by row.
        std::vector<uint8_t> drawn, expected;
        for (int row = 0; row < target.height(); ++row) {
            const uint8_t* line = frame.constScanLine(target.y() + row);
            const int first = target.x() + 1, count = target.width() - 2;
            drawn.insert(drawn.end(), line + first * 4, line + (first + count) * 4);
            const uint8_t* ref = last + size_t(row) * target.width() * 4;
            expected.insert(expected.end(), ref + 4, ref + 4 + count * 4);
        }
        // Alpha is opaque on both sides; compare colour only.
        for (size_t i = 3; i < drawn.size(); i += 4)
            drawn[i] = expected[i] = 255;
        const double db = zux2test::psnr(drawn.data(), expected.data(), drawn.size());
        EXPECT_GE(db, 35.0) << target.width() << "x" << target.height();

        manager.Release();
        manager.Destroy();
    }
}

} // namespace
