// Capture and print of the wall, the MP4 export toggle and floating live windows, offscreen with
// a temporary home; the printed page is read back with pdftoppm.

#include "KelvoWindowFixture.h"

#include "app/ModalBoxes.h"
#include "mainwindow/CapturePage.h"
#include "mainwindow/KelvoLimits.h"
#include "support/TestSupport.h"
#include "videowall/DisplayFrame.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>

using mainwindowtest::runEventsUntil;
using mainwindowtest::Window;

namespace {

// A picture with a distinct colour in each corner, so its placement shows.
QImage cornerPicture(int w, int h)
{
    QImage picture(w, h, QImage::Format_RGB32);
    // The fill counts as dark for rowHasDark: qGray of (0, 0, 128) is 128 × 5 / 32 = 20. Memo
    // checks must therefore look below the picture.
    picture.fill(QColor(0, 0, 128));
    QPainter p(&picture);
    // One 4×4 corner at each end pins both where the picture lands and that it keeps its size once
    // composed.
    p.fillRect(0, 0, 4, 4, Qt::red);
    p.fillRect(w - 4, h - 4, 4, 4, Qt::green);
    return picture;
}

// Scans columns x0..x1-1 of one row. A pixel counts as dark below gray 128, so rows of the white
// strip return false.
bool rowHasDark(const QImage& image, int y, int x0, int x1)
{
    for (int x = x0; x < x1; ++x) {
        if (qGray(image.pixel(x, y)) < 128)
            return true;
    }
    return false;
}

TEST(CapturePage, PictureAtTenTenAndTheMemoBelowIt)
{
    const QImage picture = cornerPicture(1280, 720);
    const QImage image = capturepage::composeCapture(picture, QStringLiteral("Gate 3 at night"));
    // Width is 1280 plus a 10-pixel margin on each side, 1300. Height is 720 plus 10 above and a
    // 42-row strip below, 772.
    EXPECT_EQ(image.size(), QSize(1300, 772));
    EXPECT_EQ(image.format(), QImage::Format_RGB888);
    // Red at (10, 10) with white diagonally before it: the picture starts exactly 10 pixels in.
    EXPECT_EQ(image.pixel(10, 10), QColor(Qt::red).rgb());
    EXPECT_EQ(image.pixel(9, 9), QColor(Qt::white).rgb());
    // The green corner's last pixel is at 10 + 1279 = 1289 and 10 + 719 = 729. White one past both
    // means the picture was not scaled.
    EXPECT_EQ(image.pixel(1289, 729), QColor(Qt::green).rgb());
    EXPECT_EQ(image.pixel(1290, 730), QColor(Qt::white).rgb());
    // The memo's glyphs sit on the baseline h + 30, inside the white strip below the picture.
    bool memo = false;
    // Rows 730 to 750 lie wholly below the picture's last row, 729, so only the memo's glyphs can
    // be dark here.
    for (int y = 730; y <= 750; ++y)
        memo = memo || rowHasDark(image, y, 10, 400);
    EXPECT_TRUE(memo);
    // With an empty memo the whole strip, rows 730 to 771, stays white across the full width.
    const QImage empty = capturepage::composeCapture(picture, QString());
    for (int y = 730; y < 772; ++y)
        ASSERT_FALSE(rowHasDark(empty, y, 0, 1300)) << y;
}

// One frame size, the page's paintable rectangle, and the picture rectangle expected on it.
struct AreaCase
{
    QSize frame;
    QRect page;
    QRect area;
};

class PrintArea : public ::testing::TestWithParam<AreaCase>
{
};

TEST_P(PrintArea, LandscapeSpansTheWidthPortraitNinetyPercentOfTheHeight)
{
    const AreaCase c = GetParam();
    EXPECT_EQ(capturepage::printPictureArea(c.frame, c.page), c.area);
}

// Worked for the first case: a 1000-wide page gives a height of 1000 × 720 / 1280, about 562. In
// the second, full width would need 1125 rows of a 1000-row page, so 90 % gives 900 rows and 900 ×
// 1280 / 720 = 1600 wide.
INSTANTIATE_TEST_SUITE_P(
    Pages, PrintArea,
    ::testing::Values(
        // landscape frame, portrait page: full width
        AreaCase{{1280, 720}, {100, 200, 1000, 1400}, {100, 200, 1000, 562}},
        // landscape frame on a page too flat for it: 90 % of the height, narrower
        AreaCase{{1280, 720}, {0, 0, 2000, 1000}, {0, 0, 1600, 900}},
        // portrait frame: 90 % of the height
        AreaCase{{720, 1280}, {0, 0, 1000, 1400}, {0, 0, 708, 1260}},
        // portrait frame on a narrow page: full width, shorter
        AreaCase{{720, 1280}, {0, 0, 500, 1400}, {0, 0, 500, 889}},
        // square frame counts as portrait
        AreaCase{{500, 500}, {0, 0, 1000, 1000}, {0, 0, 900, 900}}));

TEST(CapturePage, TwoCapturesInOneSecondKeepBoth)
{
    QTemporaryDir dir;
    // One fixed time for both saves, so both name the same second.
    const QDateTime now(QDate(2026, 12, 14), QTime(20, 1, 2));
    const QImage first = capturepage::composeCapture(cornerPicture(64, 48), QStringLiteral("one"));
    const QImage second = capturepage::composeCapture(cornerPicture(32, 24), QStringLiteral("two"));
    const auto a = capturepage::saveCapture(first, dir.path(), now);
    const auto b = capturepage::saveCapture(second, dir.path(), now);
    ASSERT_TRUE(a.ok) << a.error.toStdString();
    ASSERT_TRUE(b.ok) << b.error.toStdString();
    // The name is the 14 digits of the time, year first down to seconds. The clash in the same
    // second gets _1 before the extension.
    EXPECT_EQ(a.path, dir.filePath("20261214200102.png"));
    EXPECT_EQ(b.path, dir.filePath("20261214200102_1.png"));
    // The two composed images differ in size, so reading each file back shows which picture it
    // holds.
    EXPECT_EQ(QImage(a.path).size(), first.size()); // the first was not replaced
    EXPECT_EQ(QImage(b.path).size(), second.size());
}

// A fresh account may have no Desktop folder yet: it is made, with any missing parent, and
// only its owner may look into it.
TEST(CapturePage, AMissingFolderIsMadeAsTheUsersOwn)
{
    QTemporaryDir dir;
    const QImage image = capturepage::composeCapture(cornerPicture(8, 8), QString());
    // Neither home nor its Desktop folder exists yet inside the temporary folder.
    const QString folder = dir.filePath("home/Desktop");
    const auto saved =
        capturepage::saveCapture(image, folder, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    ASSERT_TRUE(saved.ok) << saved.error.toStdString();
    EXPECT_EQ(saved.path, folder + "/20260102030405.png");
    EXPECT_EQ(QImage(saved.path).size(), image.size());
    // Both the missing parent and the folder itself must come out as mode 0700, owned by the
    // effective user.
    for (const QString& made : {dir.filePath("home"), folder}) {
        struct stat info = {};
        ASSERT_EQ(stat(QFile::encodeName(made).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << made.toStdString();
        EXPECT_EQ(info.st_uid, geteuid());
    }
    // A folder that is there keeps its mode.
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0755), 0);
    QString error;
    // makeCaptureFolder on a folder that is already there must leave the 0755 set just above
    // alone.
    ASSERT_TRUE(capturepage::makeCaptureFolder(folder, &error)) << error.toStdString();
    struct stat info = {};
    ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST(CapturePage, AFailedWriteTellsItsOwnReasonAndLeavesNoFile)
{
    QTemporaryDir dir;
    const QImage image = capturepage::composeCapture(cornerPicture(8, 8), QString());
    // A file where a folder of the path should be: no folder can be made there.
    QFile file(dir.filePath("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The plain file itself and a path through it both fail with the text of ENOTDIR.
    for (const QString& folder : {dir.filePath("plain"), dir.filePath("plain/captures")}) {
        // errno is preset to a different error, so the expected text shows that the reason comes
        // from the call that failed.
        errno = ENOSPC; // a stale error from before must not be the one told
        const auto blocked = capturepage::saveCapture(image, folder, QDateTime());
        EXPECT_FALSE(blocked.ok) << folder.toStdString();
        EXPECT_EQ(blocked.error, QStringLiteral("Not a directory")) << folder.toStdString();
    }

    // The superuser ignores mode bits, so the refused write is checked only for other users.
    if (geteuid() != 0) { // root writes anywhere
        const QString locked = dir.filePath("locked");
        ASSERT_TRUE(QDir().mkdir(locked));
        // With 0500 the owner may list and enter but not write, so the save fails and must leave
        // no partial file behind.
        chmod(QFile::encodeName(locked).constData(), 0500);
        const auto denied = capturepage::saveCapture(image, locked, QDateTime::currentDateTime());
        EXPECT_FALSE(denied.ok);
        EXPECT_EQ(denied.error, QStringLiteral("Permission denied"));
        EXPECT_TRUE(QDir(locked).isEmpty());
    }
}

// A frame whose MP4 export only counts.
class CExportFrame : public CDisplayFrame
{
public:
    using CDisplayFrame::CDisplayFrame;
    // Records the folder it was given instead of encoding anything.
    void startRecord(std::string folder) override
    {
        folders.push_back(folder);
        recording = true;
    }
    void stopRecord() override
    {
        ++stops;
        recording = false;
    }
    // The export slot reads this to choose between starting and stopping, as the toggle test below
    // relies on.
    bool isRecording() override { return recording; }
    std::vector<std::string> folders;
    int stops = 0;
    bool recording = false;
};

class KelvoCapture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The probe is built on the started window, and every capture goes to a temporary folder.
        window = std::make_unique<Window>();
        probe = std::make_unique<KelvoProbe>(*window->w);
        ASSERT_TRUE(window->started());
        g_Configuration.capturePath = captures.path();
        // Each memo prompt counts itself and hands back memoText, accepted or rejected as
        // memoAccepted says. Tests set those fields before invoking a slot.
        probe->setCaptureMemoAnswer([this](QString* memo) {
            ++memoAsked;
            *memo = memoText;
            return memoAccepted;
        });
    }
    void TearDown() override
    {
        // The probe was built on the window, so it is released first.
        probe.reset();
        window.reset();
    }
    // Calls a slot by name through the meta-object system. A name the window does not know fails
    // the test.
    void invoke(const char* slot) { ASSERT_TRUE(QMetaObject::invokeMethod(window->w.get(), slot)); }
    // A floating live window whose picture is w x h, and the renderer's first picture in it.
    CDisplayFrame* floatingFrame(int w, int h)
    {
        invoke("slotMultiScreen");
        // The window just opened is the last frame the probe lists.
        CDisplayFrame* frame = probe->frames().last();
        // The new window becomes the current frame once the window system has activated it.
        EXPECT_TRUE(runEventsUntil([&] { return probe->currentFrame() == frame; }));
        // The frame's size minus its picture area is the caption and borders. Adding that back
        // makes the picture area exactly w × h.
        const QSize outside = frame->size() - frame->pictureArea().size();
        frame->resize(QSize(w, h) + outside);
        // Waits until the renderer has drawn at the new size: a w × h picture that is dark an
        // eighth of the way in.
        EXPECT_TRUE(runEventsUntil([&] {
            const QImage picture = frame->grabPicture();
            return picture.size() == QSize(w, h) && qGray(picture.pixel(w / 8, h / 8)) < 100;
        }));
        return frame;
    }
    QStringList captureFiles() const
    {
        // Sorted by name, so a plain name comes before its _1 sibling.
        return QDir(captures.path()).entryList({"*.png"}, QDir::Files, QDir::Name);
    }

    // The temporary home the window runs in; its Desktop folder does not exist at the start.
    zux2test::CTempHome home;
    QTemporaryDir captures;
    std::unique_ptr<Window> window;
    std::unique_ptr<KelvoProbe> probe;
    QString memoText = QStringLiteral("North gate");
    bool memoAccepted = true;
    // How often the memo prompt has been shown so far.
    int memoAsked = 0;
};

TEST_F(KelvoCapture, CaptureOfTheWallWithItsMemo)
{
    // A 1280 × 720 picture, so each capture should be 1300 × 772, as composeCapture gives above.
    CDisplayFrame* frame = floatingFrame(1280, 720);
    ASSERT_EQ(frame->pictureArea().size(), QSize(1280, 720));
    CModalAnswer boxes;
    invoke("slotCaptureScreen");
    // Both captures may fall in the same second, so the pattern below accepts an _1 suffix.
    invoke("slotCaptureScreen");
    const QStringList files = captureFiles();
    ASSERT_EQ(files.size(), 2) << files.join(' ').toStdString();
    const QRegularExpression name(QStringLiteral("^\\d{14}(_1)?\\.png$"));
    for (const QString& file : files)
        EXPECT_TRUE(name.match(file).hasMatch()) << file.toStdString();
    const QImage image(captures.filePath(files.first()));
    EXPECT_EQ(image.size(), QSize(1300, 772));
    EXPECT_EQ(image.pixel(5, 5), QColor(Qt::white).rgb());
    // An eighth of 1280 and 720 plus the 10-pixel margin: the point floatingFrame waited to see
    // dark.
    EXPECT_LT(qGray(image.pixel(10 + 160, 10 + 90)), 100); // the wall's first cell
    bool memo = false;
    // Rows in the strip under the picture's last row, 729, where only memo glyphs can be dark.
    for (int y = 735; y <= 750; ++y)
        memo = memo || rowHasDark(image, y, 10, 300);
    EXPECT_TRUE(memo);
    // Each capture reports success in its own Information box.
    ASSERT_EQ(boxes.texts.size(), 2);
    EXPECT_EQ(boxes.titles, (QStringList{"Information", "Information"}));
    // files[0] sorts first, so it is the plain name; left(14) keeps its digits for the path the
    // box names.
    EXPECT_EQ(boxes.texts[0], "Capture a screen sucessfully. : " + captures.path() + "/" +
                                  files[0].left(14) + ".png");
    EXPECT_TRUE(boxes.texts[1].startsWith("Capture a screen sucessfully. : " + captures.path()));
}

TEST_F(KelvoCapture, RejectedMemoAndUnwritableFolder)
{
    CModalAnswer boxes;
    // A rejected memo stops before any file is written or any message shown.
    memoAccepted = false;
    invoke("slotCaptureScreen");
    EXPECT_EQ(memoAsked, 1);
    EXPECT_TRUE(captureFiles().isEmpty());
    EXPECT_TRUE(boxes.texts.isEmpty());

    memoAccepted = true;
    // A plain file named plain blocks making plain/folder. The box then gives the system's reason
    // text.
    QFile file(captures.filePath("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    g_Configuration.capturePath = captures.filePath("plain/folder");
    invoke("slotCaptureScreen");
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.titles.value(0), "Information");
    EXPECT_EQ(boxes.texts[0], "Capture a screen failed. : Not a directory");
}

// The capture folder of a fresh home (its Desktop folder) does not exist yet: capture and export
// make it.
TEST_F(KelvoCapture, CaptureAndExportMakeAMissingFolder)
{
    CModalAnswer boxes;
    // A fresh home has no Desktop folder; capture must make it.
    const QString desktop = home.path() + "/Desktop";
    ASSERT_FALSE(QFileInfo::exists(desktop));
    g_Configuration.capturePath = desktop;
    invoke("slotCaptureScreen");
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith("Capture a screen sucessfully. : " + desktop + "/"))
        << boxes.texts[0].toStdString();
    EXPECT_EQ(QDir(desktop).entryList({"*.png"}, QDir::Files).size(), 1);

    const QString exports = home.path() + "/Videos/exports";
    g_Configuration.capturePath = exports;
    // The counting frame is made current, so the export slot acts on it instead of a real cell.
    CExportFrame frame(&g_Configuration);
    CDisplayFrame* before = probe->currentFrame();
    probe->setCurrentFrame(&frame);
    invoke("slotVideoExport");
    // Export makes the folder, along with its missing Videos parent, before starting.
    EXPECT_TRUE(QFileInfo(exports).isDir());
    EXPECT_EQ(frame.folders, std::vector<std::string>{exports.toStdString()});

    // A folder that cannot be made starts no export and says why.
    frame.recording = false;
    // recording was reset above so this call tries to start, not stop. A plain file blocks the
    // exports path.
    QFile file(home.path() + "/plain");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    g_Configuration.capturePath = home.path() + "/plain/exports";
    invoke("slotVideoExport");
    // No second start is recorded, and the reason is the second box text.
    EXPECT_EQ(frame.folders.size(), 1u);
    ASSERT_EQ(boxes.texts.size(), 2);
    EXPECT_EQ(boxes.texts[1], "Video export failed. : Not a directory");
    // The earlier current frame is restored before the local frame goes out of scope.
    probe->setCurrentFrame(before);
}

// The page as pdftoppm draws it, and where the printer's paintable area lies on it.
struct PrintedPage
{
    // The page as rendered at 50 dpi.
    QImage image;
    // The printer's printable area, scaled into the rendered image's pixels.
    QRect paintable;
};

// Prints through the print command, its preview painting into a PDF file instead of the screen.
PrintedPage printToPdf(Kelvo& w, KelvoProbe& probe, const QString& path)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setPageOrientation(QPageLayout::Portrait);
    // Stands in for showing the preview: it paints straight through printPreview into the PDF
    // printer.
    probe.setPrintPreviewRunner([&](QPrintPreviewDialog*) {
        EXPECT_TRUE(QMetaObject::invokeMethod(&w, "printPreview", Q_ARG(QPrinter*, &printer)));
    });
    EXPECT_TRUE(QMetaObject::invokeMethod(&w, "slotPrint"));
    PrintedPage page;
    const QString png = path + ".out";
    // Renders at 50 dpi to path.out.png; -singlefile leaves no page number in the name.
    QProcess::execute("pdftoppm", {"-r", "50", "-png", "-singlefile", path, png});
    page.image = QImage(png + ".png");
    // The whole sheet against its printable part, both in device pixels. Their ratio to the image
    // size scales each axis separately.
    const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
    const QRectF paint = printer.pageRect(QPrinter::DevicePixel);
    const double sx = page.image.width() / paper.width();
    const double sy = page.image.height() / paper.height();
    page.paintable = QRect(qRound(paint.left() * sx), qRound(paint.top() * sy),
                           qRound(paint.width() * sx), qRound(paint.height() * sy));
    return page;
}

// The bounding box of the dark pixels of the page from row top down to row bottom.
QRect darkBox(const QImage& image, int top = 0, int bottom = -1)
{
    // The threshold of 60 is stricter than rowHasDark's 128. A null box grows to the first dark
    // pixel and stays null when none is found.
    QRect box;
    if (bottom < 0)
        bottom = image.height();
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 60)
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

TEST_F(KelvoCapture, PrintedPageHoldsTheWallAtItsSize)
{
    QTemporaryDir out;
    floatingFrame(1280, 720);
    const PrintedPage landscape = printToPdf(*window->w, *probe, out.filePath("landscape.pdf"));
    ASSERT_FALSE(landscape.image.isNull()) << "pdftoppm gave no page";
    // Searches only down to the expected picture bottom plus 6 rows. That bottom is the paintable
    // top plus width × 720 / 1280, so the memo stays out.
    const QRect wide =
        darkBox(landscape.image, 0,
                landscape.paintable.top() + landscape.paintable.width() * 720 / 1280 + 6);
    // The memo, somewhere below the picture.
    EXPECT_FALSE(darkBox(landscape.image, wide.bottom() + 8).isNull());
    // The picture is drawn 10 frame pixels in, as on screen: a few page pixels at 50 dpi.
    EXPECT_NEAR(wide.left(), landscape.paintable.left(), 5);
    EXPECT_NEAR(wide.right(), landscape.paintable.right(), 5);
    EXPECT_NEAR(wide.height(), landscape.paintable.width() * 720.0 / 1280.0, 4);

    // The least width of a floating window leaves a 904-pixel picture.
    floatingFrame(904, 1600);
    // A run of wide letters gives the memo dark pixels to find under a tall picture.
    memoText = QStringLiteral("WWWWWWWW");
    const PrintedPage portrait = printToPdf(*window->w, *probe, out.filePath("portrait.pdf"));
    // A portrait picture takes 90 % of the paintable height. The memo is searched from 8 rows
    // below that and must end within the paintable area.
    const int pictureBottom = portrait.paintable.top() + int(portrait.paintable.height() * 0.9);
    const QRect tall = darkBox(portrait.image, 0, pictureBottom + 4);
    // Below a picture of 90 % of the page the memo still shows, at the page's foot.
    const QRect memo = darkBox(portrait.image, pictureBottom + 8);
    EXPECT_FALSE(memo.isNull());
    EXPECT_LE(memo.bottom(), portrait.paintable.bottom());
    EXPECT_NEAR(tall.top(), portrait.paintable.top(), 5);
    EXPECT_NEAR(tall.height(), portrait.paintable.height() * 0.9, 5);
    // Width follows the height kept at 90 %, times 904 / 1600.
    EXPECT_NEAR(tall.width(), portrait.paintable.height() * 0.9 * 904 / 1600, 5);
}

TEST_F(KelvoCapture, PrintRunsThePreviewWithoutItsLaterToolBarEntries)
{
    QPrinter reference(QPrinter::HighResolution);
    // A plain preview dialog supplies the reference toolbar. The window's preview must keep
    // entries 0..9 and from 20 on, and drop 10..19.
    QPrintPreviewDialog plain(&reference);
    const QList<QAction*> all = plain.findChild<QToolBar*>()->actions();
    ASSERT_GT(all.size(), 10);

    int previews = 0;
    QStringList kept;
    probe->setPrintPreviewRunner([&](QPrintPreviewDialog* preview) {
        ++previews;
        // The preview must be its own top-level window.
        EXPECT_TRUE(preview->windowFlags().testFlag(Qt::Window));
        // Entries are compared by object name, text and separator flag, so both order and identity
        // count.
        for (QAction* a : preview->findChild<QToolBar*>()->actions())
            kept << a->objectName() + "|" + a->text() + "|" + QString::number(a->isSeparator());
    });
    memoAccepted = false;
    invoke("slotPrint");
    EXPECT_EQ(previews, 0); // a rejected memo prints nothing
    memoAccepted = true;
    memoText = QStringLiteral("Shift B");
    invoke("slotPrint");
    EXPECT_EQ(previews, 1);
    // The accepted memo is kept by the window.
    EXPECT_EQ(probe->captureMemo(), "Shift B");
    QStringList expected;
    for (int i = 0; i < all.size(); ++i) {
        if (i < 10 || i >= 20)
            expected << all[i]->objectName() + "|" + all[i]->text() + "|" +
                            QString::number(all[i]->isSeparator());
    }
    EXPECT_EQ(kept, expected);
}

TEST_F(KelvoCapture, FourFloatingWindowsAtMostAndTitlesNeverReused)
{
    // Two frames are there before any floating window, so four more bring the count to six.
    ASSERT_EQ(probe->frames().size(), 2);
    CModalAnswer boxes;
    for (int i = 1; i <= 4; ++i) {
        invoke("slotMultiScreen");
        ASSERT_EQ(probe->frames().size(), 2 + i);
        CDisplayFrame* frame = probe->frames().last();
        EXPECT_TRUE(runEventsUntil([&] { return probe->currentFrame() == frame; }));
        // Titles number from 1 in the order the windows are made.
        EXPECT_EQ(frame->windowTitle(), QStringLiteral("Live %1").arg(i));
        EXPECT_TRUE(frame->isWindow());
        EXPECT_TRUE(frame->isVisible());
        EXPECT_TRUE(frame->hasOwnCaption());
        EXPECT_TRUE(frame->isFloating());
        EXPECT_EQ(frame->getTabIndex(), -1);
        // The minimum is 920 × 570, and a new window opens at exactly that size.
        EXPECT_EQ(frame->minimumSize(), QSize(920, 570));
        EXPECT_EQ(frame->size(), QSize(920, 570));
        EXPECT_EQ(frame->contextMenuPolicy(), Qt::CustomContextMenu);
        EXPECT_EQ(frame->parentWidget(), window->w.get());
    }
    EXPECT_TRUE(boxes.texts.isEmpty());
    // The fifth request is refused with one Warning box, and the count stays at the limit.
    invoke("slotMultiScreen");
    EXPECT_EQ(probe->frames().size(), kelvolimits::kMaxFrames);
    EXPECT_EQ(boxes.titles, QStringList{"Warning"});
    EXPECT_EQ(boxes.texts, QStringList{"Multi-windows exceeded the maximum number. (Up to 4)"});

    // Closing by the caption's close button: R - 9 at the bottom edge closes, R - 8 does not.
    CDisplayFrame* second = probe->frames()[3];
    // The inner right edge of the caption; the two clicks below probe the close button's left
    // edge.
    const int right = second->width() - CCaptionBand::kBorder;
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(right - 8, CCaptionBand::kBorder));
    QCoreApplication::processEvents();
    EXPECT_EQ(probe->frames().size(), kelvolimits::kMaxFrames);
    QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(right - 9, CCaptionBand::kBorder + 16));
    // The hit removes the second floating window, leaving one below the limit.
    ASSERT_TRUE(runEventsUntil([&] { return probe->frames().size() == 5; }));
    EXPECT_FALSE(probe->frames().contains(second));

    invoke("slotMultiScreen");
    // The next window is titled Live 5 although Live 2 is closed. liveViewCount is 5 while four
    // floating windows are open.
    EXPECT_EQ(probe->frames().last()->windowTitle(), "Live 5");
    EXPECT_EQ(probe->liveViewCount(), 5);
}

// A pointer move without a button, as the window system sends it to a tracking widget.
void hover(QWidget* w, const QPoint& pos)
{
    // Sent directly, so it is handled before hover returns and the next grab shows its effect.
    QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

TEST_F(KelvoCapture, FloatingCaptionHoverAndMaximise)
{
    invoke("slotMultiScreen");
    CDisplayFrame* frame = probe->frames().last();
    const int right = frame->width() - CCaptionBand::kBorder;
    const QRect close =
        CCaptionBand::buttonImageRect(CCaptionBand::CloseButton, CCaptionBand::kBorder, right);
    // The close button's image before any hover. A hover must change it, and moving elsewhere on
    // the strip must restore it exactly.
    const QImage plain = frame->grab(close).toImage();
    hover(frame, close.center());
    const QImage hovered = frame->grab(close).toImage();
    EXPECT_NE(plain, hovered);
    hover(frame, QPoint(200, 15)); // elsewhere on the strip: no tint
    EXPECT_EQ(frame->grab(close).toImage(), plain);

    // Maximising then restoring must give back exactly this geometry.
    const QRect normal = frame->geometry();
    const QPoint maximise =
        CCaptionBand::buttonImageRect(CCaptionBand::MaximizeButton, CCaptionBand::kBorder, right)
            .center();
    QTest::mouseClick(frame, Qt::LeftButton, {}, maximise);
    ASSERT_TRUE(runEventsUntil([&] { return frame->isMaximized(); }));
    // Maximised, the frame takes the maxSize worked out for the current screen.
    EXPECT_EQ(frame->size(), CDisplayFrame::fillMinMaxInfo(CaptionScreens::current()).maxSize);
    // The button position is worked out again from the new width, because the caption's right edge
    // has moved.
    const int maxRight = frame->width() - CCaptionBand::kBorder;
    QTest::mouseClick(
        frame, Qt::LeftButton, {},
        CCaptionBand::buttonImageRect(CCaptionBand::MaximizeButton, CCaptionBand::kBorder, maxRight)
            .center());
    ASSERT_TRUE(runEventsUntil([&] { return !frame->isMaximized(); }));
    EXPECT_EQ(frame->geometry(), normal);
}

TEST_F(KelvoCapture, VideoExportTogglesTheFocusedCellsExport)
{
    g_Configuration.capturePath = captures.filePath("caps");
    CExportFrame frame(&g_Configuration);
    CDisplayFrame* before = probe->currentFrame();
    probe->setCurrentFrame(&frame);
    // The first call starts an export into the configured folder.
    invoke("slotVideoExport");
    EXPECT_EQ(frame.folders, std::vector<std::string>{captures.filePath("caps").toStdString()});
    EXPECT_TRUE(frame.recording);
    // The second call stops the running export.
    invoke("slotVideoExport");
    EXPECT_EQ(frame.stops, 1);
    EXPECT_FALSE(frame.recording);
    invoke("slotVideoExport");
    // The third call starts again and records the folder a second time.
    EXPECT_EQ(frame.folders.size(), 2u); // a new export
    probe->setCurrentFrame(before);
}

} // namespace
