/*
 * Checks a single screen cell: first the static helpers that adjust colours, deinterlace and build
 * the caption, statistics and date texts, then how a cell draws through a raster renderer into an
 * offscreen window. CellTest gives each test a renderer with its surface and the nine status
 * icons. A test makes a CScreen on that renderer, sets it visible with a rectangle and options,
 * hands it a picture with TakePicture and reads back the frame that draw produces. Pixel checks
 * count any non-black pixel in a region as drawn, so each draw starts from a cleared surface.
 */
#include "media/Screen.h"
#include "RenderChecks.h"
#include "media/ImageRenderWindow.h"
#include "media/VRender_GDI_Core.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

using Pixel = std::array<unsigned char, 4>; // B, G, R, A

// One row of the colour table: the settings, plus one BGRA pixel before and after AdjustPicture.
struct ColourCase
{
    const char* name;
    PICTUREADJUST adjust;
    Pixel in;
    Pixel out;
};

// 50 is the neutral value of each setting, as the first colour case shows.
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
    // Brightness moves every channel, alpha included, by its distance from 50 and clamps to
    // 0..255, so 5 - 10 gives 0 and 250 + 10 gives 255. Contrast scales every channel: 49 by 1.5,
    // so alpha 200 clamps at 255, and 0 by 0.03, where 255 * 0.03 = 7.65 rounds to 8. Hue 75 turns
    // pure red into cyan and hue 25 leaves it red; saturation 40 lowers red's saturation, so blue
    // and green rise to 10.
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
        // The size is asserted first so that a short output stops the case before it is indexed.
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
        // Only deinterlace is set; the expected values hold only if the other fields of a plain
        // PICTUREADJUST leave colours unchanged.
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
        {0x3, "Gate", "Lobby", false, "[01] Gate"},
        {0x7, "Gate", "", false, "[01] Gate"},
        {0x3, "Gate", "Lobby", true, "[01] Gate [R]"},
        {0x7, "Gate", "Lobby", false, "[01] Gate - Lobby"},
        {0x7, "Gate", "Lobby", true, "[01] Gate - Lobby [R]"},
        {0x7, "", "Lobby", false, "[01]Lobby"},
        {0x6, "Gate", "Lobby", false, " Gate - Lobby"},
        {0x1, "Gate", "Lobby", false, "[01]"},
        {0x0, "Gate", "Lobby", true, " [R]"},
    };
    // From the table, flag 0x1 adds the index label, 0x2 the first caption and 0x4 the second
    // after " - ", a separator left out when the first caption is empty ("[01]Lobby") or the
    // second is. The record mark appends " [R]" even when nothing else is shown.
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
    // Bitrate is shown in units of 1024, rounded down and with thousands separators: 1234567 /
    // 1024 = 1205.6 gives "1,205", 1023 gives 0, and 2199023255552 gives 2,147,483,648, past the
    // int range. Frame rates are truncated (25.7 to 25), negative inputs show as 0, and the height
    // is the decoded one.
    for (const auto& c : cases)
        EXPECT_EQ(CScreen::FormatStatistics(c.bitrate, c.fps, c.width, c.decodedHeight),
                  c.expected);
    // The date comes as year, month, day digits and the time as HHMMSS; both are shown month first
    // with zero-padded fields, so 73009 becomes 07:30:09.
    EXPECT_EQ(CScreen::FormatDate(20240305, 73009), "03/05/2024 07:30:09");
    EXPECT_EQ(CScreen::FormatDate(19991231, 235959), "12/31/1999 23:59:59");
}

class CellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The renderer draws into m_window so draw can read back what a cell drew; each of the
        // nine icons must load or the test stops.
        m_render.init(&m_window);
        ASSERT_TRUE(m_render.createSurface());
        for (int i = 0; i < 9; ++i) {
            m_icons[i] = m_render.loadImage(imagePath(kStatusIconNames[i]).toUtf8().constData(), 0,
                                            nullptr, nullptr);
            ASSERT_NE(m_icons[i], nullptr) << kStatusIconNames[i];
        }
    }

    // Every picture carries the same captions, rate and bitrate, so expected texts such as "[01]
    // Gate - Lobby" and "1,205Kb, 25pps" are fixed; data points into the caller's vector.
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
        // The whole 800 x 600 surface is cleared before each draw, so the frame holds only this
        // cell's output.
        m_render.clear(800, 600);
        cell.Draw();
        m_render.present();
        return m_window.frame();
    }

    CImageRenderWindow m_window{800, 600};
    VRender_GDI_Core m_render;
    HVIMAGE m_icons[9] = {};
};

TEST_F(CellTest, TextsFollowThePicture)
{
    CScreen cell(0, &m_render);
    // The index caption is the cell index plus one, two digits in brackets: 0 gives [01] and 63
    // gives [64].
    EXPECT_EQ(cell.IndexCaption(), "[01]");
    EXPECT_EQ(CScreen(63, &m_render).IndexCaption(), "[64]");

    const auto data = solidPicture(8, 6, 0, 255, 0);
    SCREENPICTURE p = picture(data, 8, 6);
    cell.SetVisible(true);
    cell.TakePicture(&p);
    EXPECT_EQ(cell.StatisticsText(), "") << "statistics are off by default";
    EXPECT_EQ(cell.DateText(), "03/05/2024 12:00:00");
    cell.SetShowStatistics(true);
    cell.SetOSDFlags(0x7);
    // Statistics appear once they are switched on and a picture arrives after that, which is why
    // the same picture is taken a second time.
    cell.TakePicture(&p);
    EXPECT_EQ(cell.StatisticsText(), "1,205Kb, 25pps, 8x6");
    // A field-size picture arrives line-doubled; the statistics give the decoder's own height.
    const auto doubled = solidPicture(8, 12, 0, 255, 0);
    SCREENPICTURE field = picture(doubled, 8, 12);
    field.decodedHeight = 6;
    cell.TakePicture(&field);
    EXPECT_EQ(cell.StatisticsText(), "1,205Kb, 25pps, 8x6");
    // CaptionText is read after a draw, which picks up the OSD flags 0x7 and, further down, the
    // record mark.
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
    // The record mark outlives Clear, so with the camera names gone the caption is the index
    // followed by " [R]".
    EXPECT_EQ(cell.CaptionText(), "[01] [R]");
}

TEST_F(CellTest, BadPicturesAreIgnored)
{
    CScreen cell(0, &m_render);
    const auto data = solidPicture(4, 4, 3, 2, 1);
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
    // A cell built with no renderer takes no picture, and its SetRect reports -1.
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
    const auto data = solidPicture(64, 48, 0, 255, 0);
    SCREENPICTURE p = picture(data, 64, 48);
    cell.TakePicture(&p);
    // The picture fills the cell inside a 1-pixel frame and 20-pixel bands at top and bottom: 200
    // x 150 at the origin gives (1, 20, 198, 110), and 400 x 300 at (100, 100) gives (101, 120,
    // 398, 260).
    EXPECT_EQ(colouredBounds(draw(cell), qRgb(0, 255, 0)), QRect(1, 20, 198, 110));
    cell.SetRect(100, 100, 400, 300);
    EXPECT_EQ(colouredBounds(draw(cell), qRgb(0, 255, 0)), QRect(101, 120, 398, 260));
    cell.SetAspectMode(2);
    // Aspect mode 2 fits the 4:3 picture to the 260-pixel height: 260 * 4 / 3 = 346 wide, centred
    // at 100 + (400 - 346) / 2 = 127.
    EXPECT_EQ(colouredBounds(draw(cell), qRgb(0, 255, 0)), QRect(127, 120, 346, 260));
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
    // With OSD flag 0x8 alone, each status draws its icon in its own 16-pixel slot of the
    // 112-pixel strip left of the frame, at the offset in the table; a 224-wide cell draws none.
    for (const auto& c : cases) {
        CScreen cell(0, &m_render);
        cell.SetStatusIcons(m_icons);
        cell.SetVisible(true);
        cell.SetOSDFlags(0x8);
        cell.SetRect(0, 0, c.width, 200);
        const auto data = solidPicture(16, 16, 0, 0, 0);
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
            // Lit pixels must stay inside the expected slot, so an icon drawn in the wrong slot
            // fails.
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
        // (10, 10) and (109, 89) are opposite corners of the 100 x 80 frame, so the whole frame
        // has one colour.
        EXPECT_EQ(image.pixel(10, 10) & 0xFFFFFF, f.colour & 0xFFFFFF);
        EXPECT_EQ(image.pixel(109, 89) & 0xFFFFFF, f.colour & 0xFFFFFF);
    }
}

// Bounds of the pixels that are not black inside a region of a frame; null when all are black.
QRect litBounds(const QImage& image, const QRect& region)
{
    // The union of a null QRect with another gives the other, so the first lit pixel starts the
    // box and later ones grow it.
    QRect lit;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (image.pixel(x, y) & 0xFFFFFF)
                lit |= QRect(x, y, 1, 1);
    return lit;
}

// The caption falls back to the cell number and the camera name once it would reach the icon
// strip, and to the cell number alone once even that would; the statistics and the date are left
// out once they would take half the cell. Each limit is tried from both sides, at widths taken
// from the texts themselves.
TEST_F(CellTest, NarrowCellsLeaveOutWhatDoesNotFit)
{
    // The widths come from the renderer's own text images, so the limits follow the font in use;
    // one probe image is reused and released once.
    int captionW = 0, cameraW = 0, shortW = 0, statisticsW = 0, dateW = 0, textH = 0;
    HVIMAGE probe = nullptr;
    m_render.createTextImage(&probe, "[01] Gate - Lobby", &captionW, &textH);
    m_render.createTextImage(&probe, "[01] Gate", &cameraW, &textH);
    m_render.createTextImage(&probe, "[01]", &shortW, &textH);
    m_render.createTextImage(&probe, "1,205Kb, 25pps, 8x6", &statisticsW, &textH);
    m_render.createTextImage(&probe, "03/05/2024 12:00:00", &dateW, &textH);
    m_render.releaseImage(&probe);
    // Each caption form is more than 8 pixels wider than the next shorter one, so their right
    // edges tell them apart.
    ASSERT_GT(shortW, 0);
    ASSERT_GT(cameraW, shortW + 8);
    ASSERT_GT(captionW, cameraW + 8);

    enum Item { kCaption, kCamera, kStatistics, kDate };
    const struct
    {
        const char* what;
        int width;
        Item item;
        bool shown; // caption: the whole caption, or the cell number with the camera name
    } cases[] = {
        {"caption ends 4 pixels before the icon strip", captionW + 117, kCaption, true},
        {"caption reaches the icon strip", captionW + 116, kCaption, false},
        {"caption reaches the icon strip", captionW + 116, kCamera, true},
        {"number and camera end 4 pixels before the icon strip", cameraW + 117, kCamera, true},
        {"number and camera reach the icon strip", cameraW + 116, kCamera, false},
        {"statistics narrower than half the cell", 2 * statisticsW + 2, kStatistics, true},
        {"statistics as wide as half the cell", 2 * statisticsW + 1, kStatistics, false},
        {"date and margin narrower than half the cell", 2 * dateW + 10, kDate, true},
        {"date and margin as wide as half the cell", 2 * dateW + 9, kDate, false},
    };
    // At captionW + 116 the caption no longer fits and the number with the camera name is drawn;
    // at cameraW + 116 only the number is. Statistics hide once half the width, rounded down,
    // reaches their width: (2s + 1) / 2 = s hides them and (2s + 2) / 2 = s + 1 shows them. The
    // date needs half the width to exceed its own width plus 4.
    const int h = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CScreen cell(0, &m_render);
        cell.SetVisible(true);
        cell.SetRect(0, 0, c.width, h);
        cell.SetOSDFlags(0x17);
        // The statistics only appear with SetShowStatistics on, besides the OSD flags.
        cell.SetShowStatistics(true);
        const auto data = solidPicture(8, 6, 0, 0, 0);
        SCREENPICTURE p = picture(data, 8, 6);
        cell.TakePicture(&p);
        ASSERT_EQ(cell.StatisticsText(), "1,205Kb, 25pps, 8x6");
        const QImage image = draw(cell);
        switch (c.item) {
        case kCaption: {
            // The caption starts 4 pixels in, so a right edge past 4 + cameraW + 4 means more than
            // the number and camera name was drawn.
            const QRect lit = litBounds(image, QRect(1, 1, c.width - 2, 18));
            ASSERT_FALSE(lit.isNull()) << "a caption is always drawn";
            if (c.shown)
                EXPECT_GT(lit.right(), 4 + cameraW + 4);
            else
                EXPECT_LE(lit.right(), 4 + cameraW);
            break;
        }
        case kCamera: {
            const QRect lit = litBounds(image, QRect(1, 1, c.width - 2, 18));
            ASSERT_FALSE(lit.isNull()) << "a caption is always drawn";
            if (c.shown)
                EXPECT_GT(lit.right(), 4 + shortW + 4);
            else
                EXPECT_LE(lit.right(), 4 + shortW);
            break;
        }
        case kStatistics:
            // The statistics are looked for at x width - 14 to width - 6 on the bottom row, and
            // the date at x 4 to 13.
            EXPECT_EQ(!litBounds(image, QRect(c.width - 14, h - 20, 9, 16)).isNull(), c.shown);
            break;
        case kDate:
            EXPECT_EQ(!litBounds(image, QRect(4, h - 20, 10, 16)).isNull(), c.shown);
            break;
        }
    }
}

// PTZ mode and digital zoom mark the middle of the cell with a cross-hair: solid for PTZ,
// dotted for the zoom.
TEST_F(CellTest, CrossHair)
{
    const struct
    {
        const char* what;
        bool ptz;
        bool zoom;
        int yellowOnLine; // of the 37 pixels checked on each line: -1 all, 0 none, 1 some
    } cases[] = {
        {"PTZ mode", true, false, -1},
        {"digital zoom", false, true, 1},
        {"both: the zoom's dotted lines", true, true, 1},
        {"neither", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CScreen cell(0, &m_render);
        cell.SetVisible(true);
        cell.SetRect(0, 0, 300, 200);
        cell.SetOSDFlags(0);
        cell.SetPTZMode(c.ptz);
        cell.SetDigitalZoom(c.zoom);
        const auto data = solidPicture(16, 16, 0, 0, 0);
        SCREENPICTURE p = picture(data, 16, 16);
        cell.TakePicture(&p);
        const QImage image = draw(cell);
        // Three lines each way through (150, 100), 40 pixels tall and 60 wide.
        for (int offset = -1; offset <= 1; ++offset) {
            int vertical = 0, horizontal = 0;
            for (int i = 0; i < 37; ++i) {
                // For PTZ all three offsets must be fully yellow, so the solid line is at least 3
                // pixels thick; a dotted line lights only some of the 37 pixels.
                vertical += (image.pixel(150 + offset, 82 + i) & 0xFFFFFF) == 0xFFFF00u;
                horizontal += (image.pixel(122 + i, 100 + offset) & 0xFFFFFF) == 0xFFFF00u;
            }
            for (int count : {vertical, horizontal}) {
                if (c.yellowOnLine < 0)
                    EXPECT_EQ(count, 37) << offset;
                else if (c.yellowOnLine == 0)
                    EXPECT_EQ(count, 0) << offset;
                else
                    EXPECT_TRUE(count > 0 && count < 37) << offset << ": " << count;
            }
        }
        // (150, 75) is 25 above the centre and (115, 100) is 35 left of it, beyond the lines'
        // half-lengths of 20 and 30.
        EXPECT_EQ(image.pixel(150, 75) & 0xFFFFFF, 0u) << "the lines end";
        EXPECT_EQ(image.pixel(115, 100) & 0xFFFFFF, 0u) << "the lines end";
    }
}

// The text colour codes: the caption (drawn by the render tick) and the date (rendered as the
// picture arrives) change to the code's colour; an unknown code keeps the colour before it.
TEST_F(CellTest, TextColourCodes)
{
    const struct
    {
        int before;
        int code;
        QRgb colour; // 0: no text visible (black on black)
    } cases[] = {{2, 1, qRgb(255, 255, 255)}, {1, 2, qRgb(255, 255, 0)}, {1, 4, qRgb(255, 0, 0)},
                 {1, 8, qRgb(0, 255, 0)},     {1, 16, qRgb(0, 0, 255)},  {1, 32, 0},
                 {16, 3, qRgb(0, 0, 255)}};
    // Each lit pixel is the colour scaled by its coverage; some are fully covered.
    auto expectColour = [](const QImage& image, const QRect& region, QRgb colour) {
        const QRect lit = litBounds(image, region);
        if (colour == 0) {
            EXPECT_TRUE(lit.isNull());
            return;
        }
        ASSERT_FALSE(lit.isNull());
        int brightest = 0;
        for (int y = lit.top(); y <= lit.bottom(); ++y)
            for (int x = lit.left(); x <= lit.right(); ++x) {
                const QRgb p = image.pixel(x, y);
                const int got[3] = {qRed(p), qGreen(p), qBlue(p)};
                const int want[3] = {qRed(colour), qGreen(colour), qBlue(colour)};
                // A pixel's brightest channel is its coverage level; the channels the colour uses
                // must equal it and the rest must be 0, so yellow text has equal red and green and
                // no blue.
                const int level = std::max({got[0], got[1], got[2]});
                brightest = std::max(brightest, level);
                for (int channel = 0; channel < 3; ++channel)
                    EXPECT_EQ(got[channel], want[channel] ? level : 0)
                        << x << "," << y << " channel " << channel;
            }
        EXPECT_GE(brightest, 200);
    };
    const auto data = solidPicture(16, 16, 0, 0, 0);
    // Codes 1, 2, 4, 8 and 16 select white, yellow, red, green and blue; 32 gives black, invisible
    // on the black cell, and 3 is unknown, so it keeps the blue set before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " then " << c.code);
        CScreen cell(0, &m_render);
        cell.SetVisible(true);
        cell.SetRect(0, 0, 400, 200);
        cell.SetOSDFlags(0x11);
        cell.SetFontColor(c.before);
        // The cell is drawn once in the old colour before the code changes, so the check sees text
        // already drawn being recoloured.
        draw(cell);
        cell.SetFontColor(c.code);
        expectColour(draw(cell), QRect(1, 1, 200, 18), c.colour);

        cell.SetFontColor(c.before);
        SCREENPICTURE p = picture(data, 16, 16);
        // The date follows the same order: the picture arrives under the old colour, then the new
        // code must recolour it on the next draw.
        cell.TakePicture(&p);
        draw(cell);
        cell.SetFontColor(c.code);
        expectColour(draw(cell), QRect(1, 181, 200, 18), c.colour);
    }
}

// In plain mode a cell shows its picture, its message and its frame, nothing else.
TEST_F(CellTest, PlainModeShowsOnlyPictureAndMessage)
{
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain);
        CScreen cell(0, &m_render);
        cell.SetStatusIcons(m_icons);
        cell.SetVisible(true);
        cell.SetRect(0, 0, 400, 200);
        cell.SetPlainMode(plain);
        cell.SetShowStatistics(true);
        cell.SetScreenText("Offline");
        const auto data = solidPicture(16, 16, 0, 0, 0);
        SCREENPICTURE p = picture(data, 16, 16);
        // Alarm and motion status plus statistics give the top and bottom bands something to draw
        // when the cell is not plain.
        p.status = 0x4 | 0x1;
        cell.TakePicture(&p);
        const QImage image = draw(cell);
        EXPECT_EQ(litBounds(image, QRect(1, 1, 398, 18)).isNull(), plain) << "caption, icons";
        EXPECT_EQ(litBounds(image, QRect(1, 181, 398, 18)).isNull(), plain) << "date, statistics";
        EXPECT_FALSE(litBounds(image, QRect(100, 40, 200, 60)).isNull()) << "the message";
        // Column 0 half way down lies on the grey frame, which is drawn in both modes.
        EXPECT_EQ(image.pixel(0, 100) & 0xFFFFFF, 0x808080u) << "the frame";
    }
}

// A video-loss mark shows on the blank cell, and the next picture, which carries its own
// video-loss byte, takes it away.
TEST_F(CellTest, VideoLossMarkLastsUntilThePicture)
{
    CScreen cell(0, &m_render);
    cell.SetStatusIcons(m_icons);
    cell.SetVisible(true);
    cell.SetRect(0, 0, 300, 200);
    cell.SetOSDFlags(0x8);
    // The blank cell's mark sits at width - 96, the same place as the video-loss slot of a
    // picture's strip, width - 112 + 16.
    const QRect blankIcon(300 - 96, 2, 16, 16);
    EXPECT_TRUE(litBounds(draw(cell), blankIcon).isNull());
    cell.SetVideoLoss(true);
    EXPECT_FALSE(litBounds(draw(cell), blankIcon).isNull());

    const auto data = solidPicture(16, 16, 0, 0, 0);
    SCREENPICTURE p = picture(data, 16, 16);
    const QRect pictureIcon(300 - 112 + 16, 2, 16, 16);
    // A picture whose videoLoss byte is clear removes the mark set by SetVideoLoss; one with the
    // byte set brings the icon back.
    cell.TakePicture(&p);
    EXPECT_TRUE(litBounds(draw(cell), pictureIcon).isNull());
    p.videoLoss = 1;
    cell.TakePicture(&p);
    EXPECT_FALSE(litBounds(draw(cell), pictureIcon).isNull());
}

TEST_F(CellTest, DigitalZoom)
{
    CScreen cell(0, &m_render);
    cell.SetVisible(true);
    cell.SetRect(0, 0, 400, 300);
    cell.SetOSDFlags(0);
    const auto data = solidPicture(800, 600, 0, 0, 0);
    SCREENPICTURE p = picture(data, 800, 600);
    cell.TakePicture(&p);

    EXPECT_FALSE(cell.ZoomWheel(200, 150, -1)) << "zoom off: nothing happens";
    // The factor starts at 2 even while the zoom is off.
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
    // Negative steps raise the factor and positive ones lower it; 20 steps either way reach the
    // limits 10 and 1, and a point outside the cell still counts.
    EXPECT_EQ(cell.ZoomFactor(), 10.0f);
    for (int i = 0; i < 20; ++i)
        cell.ZoomWheel(1000, 1000, 3);
    EXPECT_EQ(cell.ZoomFactor(), 1.0f);

    // At factor 1 the white frame covers the whole overview (top-right quarter of the cell).
    QImage image = draw(cell);
    // The overview is the cell's top-right quarter, (300, 0) to (399, 74) on a 400 x 300 cell; at
    // factor 1 its white frame runs through both corners.
    EXPECT_EQ(image.pixel(300, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image.pixel(399, 74) & 0xFFFFFF, 0xFFFFFFu);

    // A point on the overview is a hit and moves the centre there.
    cell.ZoomWheel(1000, 1000, -1); // factor 2
    // (399, 74), the overview's last pixel, is a hit; at factor 2 the frame is half the overview,
    // and it is clamped into the corner instead of being centred on the point.
    EXPECT_TRUE(cell.ZoomMapDrag(399, 74));
    image = draw(cell);
    // The white frame (50 x 37) is pushed into the overview's bottom-right corner.
    EXPECT_EQ(image.pixel(399, 74) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(image.pixel(350, 38) & 0xFFFFFF, 0xFFFFFFu);
    // (300, 0) is now off the white frame and shows the grey cell frame.
    EXPECT_EQ(image.pixel(300, 0) & 0xFFFFFF, 0x808080u);
    EXPECT_FALSE(cell.ZoomMapDrag(100, 100)) << "outside the overview";
}

} // namespace
