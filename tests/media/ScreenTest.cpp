#include "media/Screen.h"
#include "media/TestWindow.h"
#include "media/VRender_GDI_Core.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <array>
#include <string>
#include <vector>

namespace {

using Pixel = std::array<unsigned char, 4>; // B, G, R, A

struct ColourCase
{
    const char* name;
    PICTUREADJUST adjust;
    Pixel in;
    Pixel out;
};

PICTUREADJUST settings(int brightness, int contrast, int hue, int saturation)
{
    PICTUREADJUST a;
    a.brightness = brightness;
    a.contrast = contrast;
    a.hue = hue;
    a.saturation = saturation;
    return a;
}

TEST(ScreenTest, ColourAdjustment)
{
    const ColourCase cases[] = {
        {"neutral settings leave the pixel",
         settings(50, 50, 50, 50),
         {10, 20, 30, 255},
         {10, 20, 30, 255}},
        {"brightness 60 adds 10", settings(60, 50, 50, 50), {10, 20, 30, 200}, {20, 30, 40, 210}},
        {"brightness 40 subtracts 10",
         settings(40, 50, 50, 50),
         {5, 20, 30, 255},
         {0, 10, 20, 245}},
        {"brightness saturates at 255",
         settings(60, 50, 50, 50),
         {250, 255, 0, 255},
         {255, 255, 10, 255}},
        {"contrast 49 multiplies by 1.5",
         settings(50, 49, 50, 50),
         {10, 20, 100, 200},
         {15, 30, 150, 255}},
        {"contrast 0 multiplies by 0.03",
         settings(50, 0, 50, 50),
         {100, 200, 255, 0},
         {3, 6, 8, 0}},
        {"hue 75 turns red into cyan",
         settings(50, 50, 75, 50),
         {0, 0, 255, 255},
         {255, 255, 0, 255}},
        {"hue 25 does not wrap below red",
         settings(50, 50, 25, 50),
         {0, 0, 255, 255},
         {0, 0, 255, 255}},
        {"saturation 40 takes 10 from S",
         settings(50, 50, 50, 40),
         {0, 0, 255, 255},
         {10, 10, 255, 255}},
    };
    for (const ColourCase& c : cases) {
        // A 3 x 2 picture of one pixel value.
        std::vector<unsigned char> picture;
        for (int i = 0; i < 6; ++i)
            picture.insert(picture.end(), c.in.begin(), c.in.end());
        std::vector<unsigned char> out;
        CScreen::AdjustPicture(picture.data(), 3, 2, c.adjust, &out);
        ASSERT_EQ(out.size(), picture.size()) << c.name;
        for (int i = 0; i < 6; ++i) {
            const Pixel got{out[i * 4], out[i * 4 + 1], out[i * 4 + 2], out[i * 4 + 3]};
            EXPECT_EQ(got, c.out) << c.name << " pixel " << i;
        }
    }
}

TEST(ScreenTest, DeinterlaceBlendsOddLines)
{
    const struct
    {
        std::vector<int> lines;
        std::vector<int> expected;
    } cases[] = {
        {{10, 99, 30, 77}, {10, 20, 30, 30}},         // even height: last line copies the one above
        {{10, 99, 30, 99, 50}, {10, 20, 30, 40, 50}}, // odd height: every odd line blended
        {{11, 0, 20}, {11, 15, 20}},                  // halves are truncated
        {{42}, {42}},
    };
    for (const auto& c : cases) {
        const int height = int(c.lines.size());
        std::vector<unsigned char> picture;
        for (int value : c.lines)
            for (int b = 0; b < 8; ++b) // two pixels per line
                picture.push_back((unsigned char)value);
        PICTUREADJUST adjust;
        adjust.deinterlace = 1;
        std::vector<unsigned char> out;
        CScreen::AdjustPicture(picture.data(), 2, height, adjust, &out);
        for (int line = 0; line < height; ++line)
            for (int b = 0; b < 8; ++b)
                EXPECT_EQ(out[line * 8 + b], c.expected[line]) << "line " << line;
    }
}

TEST(ScreenTest, CaptionTexts)
{
    const struct
    {
        int flags;
        const char* caption1;
        const char* caption2;
        bool record;
        const char* expected;
    } cases[] = {
        {0x3, "Gate", "Lobby", false, "[01] Gate - "},
        {0x7, "Gate", "Lobby", false, "[01] Gate - Lobby"},
        {0x7, "Gate", "Lobby", true, "[01] Gate - Lobby [R]"},
        {0x7, "", "Lobby", false, "[01]Lobby"},
        {0x6, "Gate", "Lobby", false, " Gate - Lobby"},
        {0x1, "Gate", "Lobby", false, "[01]"},
        {0x0, "Gate", "Lobby", true, " [R]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CScreen::BuildCaption("[01]", c.flags, c.caption1, c.caption2, c.record),
                  c.expected)
            << c.flags;
}

TEST(ScreenTest, StatisticsAndDateTexts)
{
    const struct
    {
        float bitrate;
        float fps;
        int width;
        int decodedHeight;
        const char* expected;
    } cases[] = {
        {1234567.0f, 25.7f, 704, 240, "1,205Kb, 25pps, 704x240"},
        {1024000.0f, 30.0f, 704, 480, "1,000Kb, 30pps, 704x480"},
        {1023.0f, 1.0f, 352, 288, "0Kb, 1pps, 352x288"},
        {2199023255552.0f, 0.5f, 1920, 1080, "2,147,483,648Kb, 0pps, 1920x1080"},
        {-5.0f, -1.0f, 1, 1, "0Kb, 0pps, 1x1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CScreen::FormatStatistics(c.bitrate, c.fps, c.width, c.decodedHeight),
                  c.expected);
    EXPECT_EQ(CScreen::FormatDate(20240305, 73009), "03/05/2024 07:30:09");
    EXPECT_EQ(CScreen::FormatDate(19991231, 235959), "12/31/1999 23:59:59");
}

class CellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_render.init(&m_window);
        ASSERT_TRUE(m_render.createSurface());
        const QString dir = QString::fromUtf8(ZUX2_BINARY_DIR) + "/images/";
        const char* names[] = {"16X16_alarm.png",    "16X16_loss.png",       "16X16_motion.png",
                               "16x16_norecord.png", "16X16_Panic.png",      "16X16_PTZ.png",
                               "16X16_RecOn.png",    "16x16_AudioX_Rec.png", "16X16_Event.png"};
        for (int i = 0; i < 9; ++i) {
            m_icons[i] =
                m_render.loadImage((dir + names[i]).toUtf8().constData(), 0, nullptr, nullptr);
            ASSERT_NE(m_icons[i], nullptr) << names[i];
        }
    }

    std::vector<unsigned char> solid(int width, int height, Pixel bgra)
    {
        std::vector<unsigned char> picture;
        for (int i = 0; i < width * height; ++i)
            picture.insert(picture.end(), bgra.begin(), bgra.end());
        return picture;
    }

    SCREENPICTURE picture(const std::vector<unsigned char>& data, int width, int height)
    {
        SCREENPICTURE p;
        p.data = data.data();
        p.width = width;
        p.height = height;
        p.decodedHeight = height;
        p.date = 20240305;
        p.time = 120000;
        p.caption1 = "Gate";
        p.caption2 = "Lobby";
        p.fps = 25;
        p.bitrate = 1234567;
        return p;
    }

    QImage draw(CScreen& cell)
    {
        m_render.clear(800, 600);
        cell.Draw();
        m_render.present();
        return m_window.frame();
    }

    CTestWindow m_window{800, 600};
    VRender_GDI_Core m_render;
    HVIMAGE m_icons[9] = {};
};

QRect boundsOf(const QImage& image, QRgb colour)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

TEST_F(CellTest, TextsFollowThePicture)
{
    CScreen cell(0, &m_render);
    EXPECT_EQ(cell.IndexCaption(), "[01]");
    EXPECT_EQ(CScreen(63, &m_render).IndexCaption(), "[64]");

    const auto data = solid(8, 6, {0, 255, 0, 255});
    SCREENPICTURE p = picture(data, 8, 6);
    cell.SetVisible(true);
    cell.TakePicture(&p);
    EXPECT_EQ(cell.StatisticsText(), "") << "statistics are off by default";
    EXPECT_EQ(cell.DateText(), "03/05/2024 12:00:00");
    cell.SetShowStatistics(true);
    cell.SetOSDFlags(0x7);
    cell.TakePicture(&p);
    EXPECT_EQ(cell.StatisticsText(), "1,205Kb, 25pps, 8x6");
    draw(cell);
    EXPECT_EQ(cell.CaptionText(), "[01] Gate - Lobby");
    cell.SetRecordMark(true);
    draw(cell);
    EXPECT_EQ(cell.CaptionText(), "[01] Gate - Lobby [R]");

    // Clear forgets the picture and its texts but keeps the message.
    cell.SetScreenText("Connecting...");
    cell.Clear();
    EXPECT_EQ(cell.ScreenText(), "Connecting...");
    EXPECT_EQ(cell.DateText(), "");
    std::vector<unsigned char> copy;
    int w, h, date, time;
    EXPECT_FALSE(cell.GetPicture(&copy, &w, &h, &date, &time));
    draw(cell);
    EXPECT_EQ(cell.CaptionText(), "[01] [R]");
}

TEST_F(CellTest, BadPicturesAreIgnored)
{
    CScreen cell(0, &m_render);
    const auto data = solid(4, 4, {1, 2, 3, 255});
    const struct
    {
        const unsigned char* data;
        int width;
        int height;
    } cases[] = {
        {nullptr, 4, 4}, {data.data(), 0, 4}, {data.data(), 4, -1}, {data.data(), 100000, 4}};
    for (const auto& c : cases) {
        SCREENPICTURE p = picture(data, 4, 4);
        p.data = c.data;
        p.width = c.width;
        p.height = c.height;
        cell.TakePicture(&p);
        std::vector<unsigned char> copy;
        int w, h, date, time;
        EXPECT_FALSE(cell.GetPicture(&copy, &w, &h, &date, &time)) << c.width << "x" << c.height;
    }
    CScreen detached(1, nullptr);
    SCREENPICTURE p = picture(data, 4, 4);
    detached.TakePicture(&p);
    std::vector<unsigned char> copy;
    int w, h, date, time;
    EXPECT_FALSE(detached.GetPicture(&copy, &w, &h, &date, &time));
    EXPECT_EQ(detached.SetRect(0, 0, 10, 10), -1);
}

TEST_F(CellTest, PictureIsRedrawnAtTheNewSizeAfterALayoutChange)
{
    // The picture is scaled once as it arrives; a later size change must not show that copy.
    CScreen cell(0, &m_render);
    cell.SetVisible(true);
    cell.SetOSDFlags(0);
    cell.SetRect(0, 0, 200, 150);
    const auto data = solid(64, 48, {0, 255, 0, 255});
    SCREENPICTURE p = picture(data, 64, 48);
    cell.TakePicture(&p);
    EXPECT_EQ(boundsOf(draw(cell), qRgb(0, 255, 0)), QRect(1, 20, 198, 110));
    cell.SetRect(100, 100, 400, 300);
    EXPECT_EQ(boundsOf(draw(cell), qRgb(0, 255, 0)), QRect(101, 120, 398, 260));
    cell.SetAspectMode(2);
    EXPECT_EQ(boundsOf(draw(cell), qRgb(0, 255, 0)), QRect(127, 120, 346, 260));
}

TEST_F(CellTest, FramesAndStatusIcons)
{
    const struct
    {
        const char* name;
        int width;
        int status;
        int iconOffset; // -1: no icon expected
    } cases[] = {
        {"alarm", 300, 0x4, 48},
        {"motion", 300, 0x1, 32},
        {"video loss", 300, 0x80, 16},
        {"PTZ", 300, 0x40000000, 96},
        {"too narrow for icons", 224, 0x4, -1},
        {"no status", 300, 0, -1},
    };
    for (const auto& c : cases) {
        CScreen cell(0, &m_render);
        cell.SetStatusIcons(m_icons);
        cell.SetVisible(true);
        cell.SetOSDFlags(0x8);
        cell.SetRect(0, 0, c.width, 200);
        const auto data = solid(16, 16, {0, 0, 0, 255});
        SCREENPICTURE p = picture(data, 16, 16);
        p.status = c.status;
        cell.TakePicture(&p);
        const QImage image = draw(cell);
        const QRect strip(c.width - 112, 2, 111, 16); // left of the frame
        QRect lit;
        for (int y = strip.top(); y <= strip.bottom(); ++y)
            for (int x = strip.left(); x <= strip.right(); ++x)
                if (image.pixel(x, y) & 0xFFFFFF)
                    lit |= QRect(x, y, 1, 1);
        if (c.iconOffset < 0) {
            EXPECT_TRUE(lit.isNull()) << c.name;
        } else {
            EXPECT_GE(lit.left(), c.width - 112 + c.iconOffset) << c.name;
            EXPECT_LT(lit.right(), c.width - 112 + c.iconOffset + 16) << c.name;
        }
    }

    // Frame colours: focus (when shown) before alarm before grey.
    const struct
    {
        bool focus;
        bool showFocus;
        bool alarm;
        QRgb colour;
    } frames[] = {
        {true, true, true, qRgb(255, 255, 0)},
        {true, false, true, qRgb(255, 0, 0)},
        {false, true, true, qRgb(255, 0, 0)},
        {false, true, false, qRgb(128, 128, 128)},
    };
    for (const auto& f : frames) {
        CScreen cell(0, &m_render);
        cell.SetVisible(true);
        cell.SetRect(10, 10, 100, 80);
        cell.SetFocusMark(f.focus);
        cell.SetShowFocusFrame(f.showFocus);
        cell.SetAlarmMark(f.alarm);
        const QImage image = draw(cell);
        EXPECT_EQ(image.pixel(10, 10) & 0xFFFFFF, f.colour & 0xFFFFFF);
        EXPECT_EQ(image.pixel(109, 89) & 0xFFFFFF, f.colour & 0xFFFFFF);
    }
}

TEST_F(CellTest, DigitalZoom)
{
    CScreen cell(0, &m_render);
    cell.SetVisible(true);
    cell.SetRect(0, 0, 400, 300);
    cell.SetOSDFlags(0);
    const auto data = solid(800, 600, {0, 0, 0, 255});
    SCREENPICTURE p = picture(data, 800, 600);
    cell.TakePicture(&p);

    EXPECT_FALSE(cell.ZoomWheel(200, 150, -1)) << "zoom off: nothing happens";
    EXPECT_EQ(cell.ZoomFactor(), 2.0f);
    cell.SetDigitalZoom(true);

    // Wheel on the picture centres the zoom there: the region's corner is a third of the region
    // before the centre.
    EXPECT_FALSE(cell.ZoomWheel(200, 150, 0));
    int ox, oy;
    cell.ZoomOrigin(&ox, &oy);
    EXPECT_EQ(ox, 264);
    EXPECT_EQ(oy, 200);

    // Factor limits 1..10.
    for (int i = 0; i < 20; ++i)
        cell.ZoomWheel(1000, 1000, -1);
    EXPECT_EQ(cell.ZoomFactor(), 10.0f);
    for (int i = 0; i < 20; ++i)
        cell.ZoomWheel(1000, 1000, 3);
    EXPECT_EQ(cell.ZoomFactor(), 1.0f);

    // At factor 1 the white frame covers the whole overview (top-right quarter of the cell).
    QImage image = draw(cell);
    EXPECT_EQ(image.pixel(300, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image.pixel(399, 74) & 0xFFFFFF, 0xFFFFFFu);

    // A point on the overview is a hit and moves the centre there.
    cell.ZoomWheel(1000, 1000, -1); // factor 2
    EXPECT_TRUE(cell.ZoomMapDrag(399, 74));
    image = draw(cell);
    // The white frame (50 x 37) is pushed into the overview's bottom-right corner.
    EXPECT_EQ(image.pixel(399, 74) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image.pixel(350, 38) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image.pixel(300, 0) & 0xFFFFFF, 0x808080u);
    EXPECT_FALSE(cell.ZoomMapDrag(100, 100)) << "outside the overview";
}

} // namespace
