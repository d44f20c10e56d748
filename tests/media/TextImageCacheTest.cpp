// Text images are painted once per text, font and colour and shared by every cell and renderer:
// a shared image has exactly the pixels of a fresh painting, the cache stays within its size
// (least recently used out first), and many decode threads asking at once get correct images
// with each text painted once.
#include "media/TextImageCache.h"

#include "media/PainterVRender.h"
#include "media/ScreenLimits.h"
#include "media/VRenderImage.h"
#include "media/VRender_GDI_Core.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QString>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

QFont screenFont(int pixels = ScreenLimits::kTextFontHeight)
{
    QFont font(QString::fromLatin1(ScreenLimits::kTextFontFamily));
    font.setPixelSize(pixels);
    return font;
}

CTextImageCache::Painter painterFor(const QFont& font, const QString& text, QRgb colour)
{
    return [font, text, colour] { return CPainterVRender::PaintTextImage(font, text, colour); };
}

TEST(TextImageCacheTest, CellsShareOneImageWithTheFreshlyPaintedPixels)
{
    // Two renderers (two screens) and several cells showing the same date in white.
    const char* date = "2026-12-15 09:58:07";
    const QImage fresh =
        CPainterVRender::PaintTextImage(screenFont(), QString::fromUtf8(date), qRgb(255, 255, 255))
            .image;
    ASSERT_FALSE(fresh.isNull());

    VRender_GDI_Core first;
    VRender_GDI_Core second;
    const std::uint64_t before = CTextImageCache::Shared().Painted();
    std::vector<HVIMAGE> cellImages(6, nullptr);
    for (size_t i = 0; i < cellImages.size(); ++i) {
        IVRender& render = i % 2 ? static_cast<IVRender&>(second) : first;
        int w = 0, h = 0;
        render.createTextImageInColour(&cellImages[i], date, 255, 255, 255, &w, &h);
        ASSERT_NE(cellImages[i], nullptr);
        EXPECT_EQ(w, fresh.width());
        EXPECT_EQ(h, fresh.height());
        EXPECT_TRUE(cellImages[i]->image == fresh) << "cell " << i;
        EXPECT_EQ(cellImages[i]->text, QString::fromUtf8(date));
    }
    EXPECT_EQ(CTextImageCache::Shared().Painted() - before, 1u) << "painted once for all cells";

    // Another colour, or another size of the same font, is another image.
    struct
    {
        int pixels;
        QRgb colour;
    } const others[] = {{ScreenLimits::kTextFontHeight, qRgb(255, 255, 0)},
                        {ScreenLimits::kTextFontHeight + 6, qRgb(255, 255, 255)}};
    for (const auto& other : others) {
        CTextImageCache cache(8);
        cache.Get(screenFont(), QString::fromUtf8(date), qRgb(255, 255, 255),
                  painterFor(screenFont(), QString::fromUtf8(date), qRgb(255, 255, 255)));
        const QFont font = screenFont(other.pixels);
        const CTextImageCache::TEXTIMAGE got =
            cache.Get(font, QString::fromUtf8(date), other.colour,
                      painterFor(font, QString::fromUtf8(date), other.colour));
        EXPECT_EQ(cache.Painted(), 2u);
        EXPECT_TRUE(
            got.image ==
            CPainterVRender::PaintTextImage(font, QString::fromUtf8(date), other.colour).image);
        EXPECT_FALSE(got.image == fresh);
    }
}

TEST(TextImageCacheTest, StaysWithinItsSizeDroppingTheLeastRecentlyUsed)
{
    CTextImageCache cache(3);
    const QFont font = screenFont();
    auto get = [&](const QString& text) {
        return cache.Get(font, text, qRgb(255, 255, 255),
                         painterFor(font, text, qRgb(255, 255, 255)));
    };
    get("a");
    get("b");
    get("c");
    EXPECT_EQ(cache.Painted(), 3u);
    get("a"); // now the most recent
    EXPECT_EQ(cache.Painted(), 3u);
    get("d"); // b goes
    EXPECT_EQ(cache.Size(), 3u);
    get("a");
    get("c");
    EXPECT_EQ(cache.Painted(), 4u) << "a and c were kept";
    get("b");
    EXPECT_EQ(cache.Painted(), 5u) << "b was dropped";
    // A second of dates on a long-running wall never grows it.
    for (int second = 0; second < 100; ++second)
        get(QString("2026-12-15 10:00:%1").arg(second));
    EXPECT_EQ(cache.Size(), cache.Capacity());
    // An empty text is kept like any other and has no pixels.
    const CTextImageCache::TEXTIMAGE empty = get("");
    EXPECT_TRUE(empty.image.isNull());
    EXPECT_EQ(empty.width, 0);
}

TEST(TextImageCacheTest, ManyThreadsGetCorrectImagesPaintingEachTextOnce)
{
    // Fewer cellImages than texts, so images are dropped and painted again while others read them.
    constexpr int kThreads = 16;
    constexpr int kTexts = 12;
    constexpr int kRounds = 40;
    const QFont font = screenFont();
    std::vector<QString> texts;
    std::vector<QImage> expected;
    for (int i = 0; i < kTexts; ++i) {
        texts.push_back(QString("2026-12-15 10:01:%1").arg(i, 2, 10, QChar('0')));
        expected.push_back(
            CPainterVRender::PaintTextImage(font, texts.back(), qRgb(0, 255, 0)).image);
    }
    for (size_t capacity : {size_t(kTexts), size_t(5)}) {
        SCOPED_TRACE(capacity);
        CTextImageCache cache(capacity);
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    const int i = (t + round) % kTexts;
                    const CTextImageCache::TEXTIMAGE got =
                        cache.Get(font, texts[size_t(i)], qRgb(0, 255, 0),
                                  painterFor(font, texts[size_t(i)], qRgb(0, 255, 0)));
                    // Reading the shared pixels while other threads copy and drop the image.
                    if (!(got.image == expected[size_t(i)]))
                        ++wrong;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_LE(cache.Size(), capacity);
        if (capacity >= size_t(kTexts)) {
            EXPECT_EQ(cache.Painted(), std::uint64_t(kTexts)) << "each text painted once";
        }
    }
}

} // namespace
