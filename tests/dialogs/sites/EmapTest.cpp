// The e-map editor offscreen on a temporary home and database (checked with the sqlite3 program):
// its icons, its map view's drops, maps added, saved and deleted, links, pictures chosen and
// copied, and the caption's buttons.

#include "EmapSupport.h"
#include "dialogs/sites/DlgImageOpen.h"
#include "dialogs/sites/EmapImageFile.h"
#include "dialogs/sites/SiteDialogLimits.h"
#include "videowall/DisplayFrame.h"
#include "videowall/WindowShortcuts.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QMimeData>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

using namespace emaptest;

namespace {

// Builds a mouse event whose global position is mapped from the widget; sendEvent delivers it
// synchronously, so the handler has run on return. button is the one that changed, held the
// buttons down after the event.
void sendMouse(QWidget* w, QEvent::Type type, const QPoint& pos, Qt::MouseButton button,
               Qt::MouseButtons held)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Renders the icon at 16 x 16 and converts it to ARGB32, so comparisons and qAlpha see one format
// whatever the icon was made from.
QImage iconImage(const QPushButton& b)
{
    return b.icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// ---- the map view ----

TEST(KelvoGraphicsView, DropTextsGiveSiteAndChannelOrNothing)
{
    // Each case gives the dragged text, whether a drop signal is expected, and the site and
    // channel it should carry. The table asks that a zero or non-numeric site part give its place
    // to the number after the colon ("0:7" becomes site 7, channel -1); that 4294967301, which is
    // 2^32 + 5, arrive as site 5; and that a lone "0" or "abc" emit nothing.
    const struct
    {
        const char* text;
        bool emits;
        int site;
        int channel;
    } cases[] = {
        {"5:12", true, 5, 12},   {"5", true, 5, -1},       {"0:7", true, 7, -1},
        {"abc:7", true, 7, -1},  {"0", false, 0, 0},       {"abc", false, 0, 0},
        {"4294967301:2", true, 5, 2}, {"0:", true, 0, -1}, {"3::", true, 3, 0},
    };
    KelvoGraphicsView view;
    view.resize(300, 300);
    view.show();
    QSignalSpy drops(&view, &KelvoGraphicsView::signalsDrop);
    for (const auto& c : cases) {
        drops.clear();
        QMimeData data;
        data.setText(c.text);
        QDragEnterEvent enter(QPoint(40, 50), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &enter);
        // Every text, including those whose drop emits nothing, must be accepted on entering as a
        // move, with the closed-hand cursor.
        EXPECT_TRUE(enter.isAccepted()) << c.text;
        EXPECT_EQ(enter.dropAction(), Qt::MoveAction) << c.text;
        EXPECT_EQ(view.viewport()->cursor().shape(), Qt::ClosedHandCursor) << c.text;
        QDropEvent drop(QPointF(40, 50), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &drop);
        // ASSERT rather than EXPECT, so drops[0] is never read when no signal came.
        ASSERT_EQ(drops.size(), c.emits ? 1 : 0) << c.text;
        if (c.emits) {
            EXPECT_EQ(drops[0][0].toInt(), c.site) << c.text;
            EXPECT_EQ(drops[0][1].toInt(), c.channel) << c.text;
            EXPECT_EQ(drops[0][2].toPoint(), QPoint(40, 50)) << c.text;
        }
    }
}

TEST(KelvoGraphicsView, APressReportsItsPlace)
{
    KelvoGraphicsView view;
    view.resize(300, 300);
    view.show();
    QSignalSpy clicks(&view, &KelvoGraphicsView::signalsClicked);
    // The reported point is in viewport coordinates, unchanged.
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, QPoint(12, 34));
    ASSERT_EQ(clicks.size(), 1);
    EXPECT_EQ(clicks[0][0].toPoint(), QPoint(12, 34));
}

// ---- the icon ----

TEST(KelvoEmapButton, StartsAsANewCameraIconAndCopiesNoPassword)
{
    // The button is given the address of this flag rather than its value.
    bool edit = true;
    QWidget parent;
    KelvoEmapButton b("CH 01", &parent, &edit);
    // A new icon is an unstored camera: id and parent map -1, icon type 0, no camera index.
    EXPECT_EQ(b.item.id, -1);
    EXPECT_EQ(b.item.parentEmapId, -1);
    EXPECT_EQ(b.item.iconType, 0);
    EXPECT_EQ(b.item.camIndex, -1);
    EXPECT_EQ(b.text(), "CH 01");
    SITE_DB_ITEM site;
    copyDBText(site.name, "Depot");
    copyDBText(site.ip, "10.1.0.1");
    copyDBText(site.userid, "admin");
    copyDBText(site.password, "secret");
    copyDBText(site.mac, "aa:bb");
    copyDBText(site.model, "M1");
    copyDBText(site.version, "1.2");
    site.port = 9000;
    site.webport = 8080;
    b.setSiteInfo(&site);
    EXPECT_STREQ(b.item.deviceName, "Depot");
    EXPECT_STREQ(b.item.dev_ip, "10.1.0.1");
    EXPECT_STREQ(b.item.dev_userId, "admin");
    EXPECT_STREQ(b.item.dev_mac, "aa:bb");
    EXPECT_STREQ(b.item.dev_model, "M1");
    EXPECT_STREQ(b.item.dev_version, "1.2");
    // Every device field is copied from the site except the password, which stays empty although
    // the site holds "secret".
    EXPECT_STREQ(b.item.dev_password, "");
    EXPECT_EQ(b.item.dev_port, 9000);
    EXPECT_EQ(b.item.dev_webport, 8080);
}

TEST(KelvoEmapButton, FollowsTheMouseInsideItsViewOnly)
{
    bool edit = true;
    QWidget view;
    view.resize(600, 400);
    KelvoEmapButton b("CH 01", &view, &edit);
    b.setGeometry(0, 100, 100, 20);
    view.show();
    QSignalSpy presses(&b, &KelvoEmapButton::signalPressEvent);
    // The press at (10, 5) becomes the grab point; isDown staying false shows QPushButton's own
    // press handling did not run.
    sendMouse(&b, QEvent::MouseButtonPress, QPoint(10, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(presses.size(), 1);
    EXPECT_FALSE(b.isDown()) << "the push button's own press ran";
    // To view position (310, 205).
    sendMouse(&b, QEvent::MouseMove, QPoint(310, 105), Qt::NoButton, Qt::LeftButton);
    // The grab point is kept: view point (310, 205) less (10, 5) puts the button at (300, 200),
    // which is 50 percent of 600 and 50 percent of 400.
    EXPECT_EQ(b.pos(), QPoint(300, 200));
    EXPECT_EQ(b.item.xPercent, 50);
    EXPECT_EQ(b.item.yPercent, 50);
    // Out past the right edge (view x 610), above, left of and below the view: it stays at its
    // last place inside.
    for (const QPoint& outside :
         {QPoint(310, 5), QPoint(-310, 5), QPoint(10, -201), QPoint(10, 205), QPoint(300, 5)}) {
        // With the button at (300, 200) the local points reach the view at (610, 205), (-10, 205),
        // (310, -1), (310, 405) and (600, 205); the last shows x equal to the width already counts
        // as outside.
        sendMouse(&b, QEvent::MouseMove, outside, Qt::NoButton, Qt::LeftButton);
        EXPECT_EQ(b.pos(), QPoint(300, 200)) << outside.x() << "," << outside.y();
        EXPECT_EQ(b.item.xPercent, 50);
        EXPECT_EQ(b.item.yPercent, 50);
    }
    // Back inside, near the corner.
    sendMouse(&b, QEvent::MouseMove, QPoint(-289, -199), Qt::NoButton, Qt::LeftButton);
    // Local (-289, -199) is view (11, 1), inside, so the button moves to (11 - 10, 1 - 5) = (1,
    // -4): only the mouse point is checked, and the button may reach above the view.
    EXPECT_EQ(b.pos(), QPoint(1, -4));
    QSignalSpy releases(&b, &KelvoEmapButton::signalReleaseEvent);
    QSignalSpy clicked(&b, &QPushButton::clicked);
    sendMouse(&b, QEvent::MouseButtonRelease, QPoint(10, 5), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(releases.size(), 1);
    ASSERT_EQ(clicked.size(), 1);
    // The release emits the icon's own signal and clicked, with checked false.
    EXPECT_FALSE(clicked[0][0].toBool());
}

TEST(KelvoEmapButton, LiveWindowsOpenOnlyForACameraPressedInViewModeWithoutTheRightButton)
{
    // Only view mode, icon type 0 and a button other than the right one expect a window; edit
    // mode, the right button or icon type 3 expect none.
    const struct
    {
        bool edit;
        int iconType;
        Qt::MouseButton button;
        int windows;
    } cases[] = {
        {false, 0, Qt::LeftButton, 1}, {false, 0, Qt::MiddleButton, 1},
        {false, 0, Qt::RightButton, 0}, {true, 0, Qt::LeftButton, 0},
        {false, 3, Qt::LeftButton, 0},
    };
    CEmapHome home; // no site has the address: the windows stay empty
    for (const auto& c : cases) {
        bool edit = c.edit;
        QWidget view;
        view.resize(600, 400);
        // Made with new: the view owns the icon, and both go at the end of each pass.
        auto* b = new KelvoEmapButton("CH 01", &view, &edit);
        b->setDatabase(&home.db);
        b->item.iconType = c.iconType;
        // The address matches no stored site, so a window can open without any video.
        copyDBText(b->item.deviceName, "Depot");
        copyDBText(b->item.dev_ip, "10.9.9.9");
        b->item.camIndex = 1;
        b->setGeometry(50, 60, 100, 20);
        view.show();
        QSignalSpy presses(b, &KelvoEmapButton::signalPressEvent);
        sendMouse(b, QEvent::MouseButtonPress, QPoint(4, 4), c.button, c.button);
        EXPECT_EQ(presses.size(), 1);
        EXPECT_EQ(b->popups().size(), c.windows) << c.edit << " " << c.iconType << " " << c.button;
    }
}

TEST(KelvoEmapButton, EveryPressOpensAnotherSmallWindowWithTheVideoKeysAndItsOwnCaption)
{
    CEmapHome home;
    bool edit = false;
    QWidget view;
    view.resize(600, 400);
    auto* b = new KelvoEmapButton("CH 02", &view, &edit);
    b->setDatabase(&home.db);
    copyDBText(b->item.deviceName, "Depot");
    copyDBText(b->item.dev_ip, "10.9.9.9");
    b->setGeometry(50, 60, 100, 20);
    view.show();
    sendMouse(b, QEvent::MouseButtonPress, QPoint(4, 4), Qt::LeftButton, Qt::LeftButton);
    // A second press opens a second window rather than reusing the first.
    sendMouse(b, QEvent::MouseButtonPress, QPoint(6, 6), Qt::LeftButton, Qt::LeftButton);
    const QList<CDisplayFrame*> windows = b->popups();
    ASSERT_EQ(windows.size(), 2);
    CDisplayFrame* w = windows[0];
    EXPECT_NE(windows[0], windows[1]);
    // The window is top-level yet has the icon as its Qt parent, which is why deleting the icon
    // below removes it.
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->parent(), b);
    EXPECT_TRUE(w->hasOwnCaption());
    EXPECT_EQ(w->windowTitle(), "Depot");
    EXPECT_EQ(w->size(), QSize(300, 300));
    EXPECT_EQ(w->minimumSize(), QSize(300, 300));
    // It opens at the global point of the first press, (4, 4) in the icon.
    EXPECT_EQ(w->pos(), b->mapToGlobal(QPoint(4, 4)));
    EXPECT_TRUE(w->isFloating());
    EXPECT_EQ(w->getTabIndex(), -1);
    EXPECT_EQ(w->contextMenuPolicy(), Qt::CustomContextMenu);
    EXPECT_EQ(w->siteCount(), 0) << "no site has the address: nothing is connected";
    // Only direct children, in creation order, compared one by one with WindowShortcuts::keys().
    const QList<QShortcut*> keys = w->findChildren<QShortcut*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(keys.size(), WindowShortcuts::kCount);
    const QVector<QKeySequence> expected = WindowShortcuts::keys();
    for (int i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i]->key(), expected[i]) << i;
        EXPECT_EQ(keys[i]->context(), Qt::WindowShortcut);
        // Nothing to take off: no action is attached.
        EXPECT_FALSE(QObject::disconnect(keys[i], &QShortcut::activated, nullptr, nullptr))
            << "key " << i << " does something";
    }
    // Its caption's close button ends it; the other stays.
    w->captionButtonAction(CCaptionBand::CloseButton);
    // QTRY_COMPARE keeps processing events until its timeout, so a close completed by a later
    // event still counts.
    QTRY_COMPARE(b->popups().size(), 1);
    // The rest go with the icon.
    QPointer<CDisplayFrame> other = b->popups()[0];
    delete b;
    EXPECT_TRUE(other.isNull());
}

TEST(KelvoEmapButton, TurnedCameraIsDrawnClockwiseAboutItsCentre)
{
    bool edit = true;
    QWidget parent;
    KelvoEmapButton b("CH 01", &parent, &edit);
    // A full turn must draw exactly what no turn draws, while a quarter turn must differ.
    b.drawRotatedCamera(0);
    const QImage zero = iconImage(b);
    b.drawRotatedCamera(360);
    EXPECT_EQ(iconImage(b), zero);
    b.drawRotatedCamera(90);
    const QImage quarter = iconImage(b);
    EXPECT_NE(quarter, zero);
    // Turned about the integer centre (8, 8), the picture may sit a pixel off the grid turn of
    // QImage: the best of the small shifts is compared, clockwise against counter-clockwise.
    auto bestMatch = [&](const QImage& turned) {
        // 16 x 16 = 256 is the worst possible count of differing pixels.
        int best = 16 * 16;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                int differing = 0;
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) {
                        // Shifts the reference by one pixel at most in each direction; pixels
                        // shifted off the image count as transparent, and each pixel counts only
                        // as opaque or not, split at alpha 127.
                        const int sx = x + dx, sy = y + dy;
                        const int e = sx >= 0 && sx < 16 && sy >= 0 && sy < 16
                                          ? qAlpha(turned.pixel(sx, sy)) : 0;
                        if ((qAlpha(quarter.pixel(x, y)) > 127) != (e > 127))
                            ++differing;
                    }
                best = std::min(best, differing);
            }
        return best;
    };
    // In Qt's y-down coordinates a positive rotate turns clockwise on screen, so rotate(90) is the
    // expected picture: at most 8 of 256 pixels may differ, and it must match better than
    // rotate(-90).
    const int clockwise = bestMatch(zero.transformed(QTransform().rotate(90)));
    const int counter = bestMatch(zero.transformed(QTransform().rotate(-90)));
    EXPECT_LE(clockwise, 8) << "not the camera turned a quarter";
    EXPECT_LT(clockwise, counter) << "turned the wrong way";
}

// ---- pictures ----

namespace {

// A PNG whose header claims width x height pixels; nothing follows it.
QByteArray pngHeader(quint32 width, quint32 height)
{
    // The header follows the PNG standard: the 8-byte signature, then an IHDR chunk of length 13
    // holding width and height as big-endian 4-byte numbers (100000 is 00 01 86 A0), bit depth 8,
    // colour type 2 and three zero method bytes; four zero bytes sit where the chunk CRC goes, and
    // no image data follows.
    QByteArray b("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr("IHDR");
    for (quint32 v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            ihdr.append(char((v >> shift) & 0xff));
    ihdr.append("\x08\x02\x00\x00\x00", 5);
    b.append(QByteArray("\x00\x00\x00\x0d", 4)).append(ihdr).append(QByteArray(4, '\0'));
    return b;
}

} // namespace

// Each test gets a fresh temporary home; hostileFiles writes its six files under its pictures
// folder.
class EmapPictures : public ::testing::Test
{
protected:
    // Every kind of hostile file, each with a name.
    QList<QPair<QString, QString>> hostileFiles()
    {
        const QString dir = home.home() + "/pictures";
        QDir().mkpath(dir);
        QList<QPair<QString, QString>> files;
        // The header claims 100000 x 100000, i.e. 10^10 pixels, in a file of a few dozen bytes.
        files << qMakePair(QString("huge header"),
                           writeBytes(dir + "/huge.png", pngHeader(100000, 100000)));
        const QString jpeg = writePicture(dir + "/full.jpg", 200, 150, Qt::red, "JPEG");
        QFile full(jpeg);
        full.open(QIODevice::ReadOnly);
        // The first 600 bytes of a real 200 x 150 JPEG: a valid start with the rest missing.
        files << qMakePair(QString("truncated jpeg"),
                           writeBytes(dir + "/cut.jpg", full.readAll().left(600)));
        files << qMakePair(QString("text named png"),
                           writeBytes(dir + "/notes.png", "just some words\n"));
        const QString fifo = dir + "/pipe.png";
        ::mkfifo(fifo.toLocal8Bit().constData(), 0600);
        files << qMakePair(QString("fifo"), fifo);
        // A directory whose name ends like a picture file.
        QDir().mkpath(dir + "/folder.png");
        files << qMakePair(QString("directory"), dir + "/folder.png");
        const QString big = dir + "/big.png";
        {
            QFile f(writePicture(big, 10, 10, Qt::blue));
            f.open(QIODevice::ReadWrite);
            // Grows a real 10 x 10 PNG to 65 x 1024 x 1024 = 68157440 bytes, the added bytes being
            // zeros.
            f.resize(65LL * 1024 * 1024); // sparse
        }
        files << qMakePair(QString("65 MiB"), big);
        return files;
    }

    CEmapHome home;
};

TEST_F(EmapPictures, HostileFilesAreRefusedBeforeDecoding)
{
    for (const auto& f : hostileFiles()) {
        // Each refusal must leave both the image and the raw bytes empty, so nothing of the file
        // was decoded or kept.
        const EmapImageFile::Read r = EmapImageFile::read(f.second);
        EXPECT_FALSE(r.ok()) << f.first.toStdString();
        EXPECT_TRUE(r.image.isNull()) << f.first.toStdString();
        EXPECT_TRUE(r.bytes.isEmpty()) << f.first.toStdString();
    }
    const QString good = writePicture(home.home() + "/ok.png", 64, 48, Qt::green);
    const EmapImageFile::Read r = EmapImageFile::read(good);
    // On failure the reader's reason is printed.
    ASSERT_TRUE(r.ok()) << r.reason.toStdString();
    EXPECT_EQ(r.image.size(), QSize(64, 48));
}

TEST_F(EmapPictures, TheChooserNamesARefusedFileOnceAndKeepsItsChoice)
{
    // Created first so its filter is in place before the chooser shows any box.
    CBoxAnswer boxes;
    CDlgImageOpen chooser;
    const QString good = writePicture(home.home() + "/ok.png", 64, 48, Qt::green);
    chooser.choose(good);
    EXPECT_EQ(chooser.imagePath(), good);
    EXPECT_FALSE(chooser.refused());
    ASSERT_TRUE(chooser.imageView->scene());
    // One scene item: the chosen picture is shown.
    EXPECT_EQ(chooser.imageView->scene()->items().size(), 1);
    for (const auto& f : hostileFiles()) {
        // Cleared per file so the count is the boxes of this one choice.
        boxes.texts.clear();
        chooser.choose(f.second);
        ASSERT_EQ(boxes.texts.size(), 1) << f.first.toStdString();
        EXPECT_EQ(boxes.titles.last(), "Information");
        EXPECT_TRUE(boxes.texts[0].contains(f.second)) << boxes.texts[0].toStdString();
        EXPECT_TRUE(chooser.refused());
        // Each refusal names the file in one Information box, marks the chooser refused and keeps
        // the earlier good path.
        EXPECT_EQ(chooser.imagePath(), good) << f.first.toStdString();
    }
    // Cancelling the file dialog chooses nothing.
    chooser.choose(QString());
    // An empty path clears both the choice and the refused mark.
    EXPECT_TRUE(chooser.imagePath().isEmpty());
    EXPECT_FALSE(chooser.refused());
}

TEST_F(EmapPictures, TheFileDialogIsQtsOwnAtTheRootWithTheTwoFilters)
{
    CDlgImageOpen chooser;
    EXPECT_EQ(chooser.windowTitle(), "Dialog");
    EXPECT_EQ(chooser.size(), QSize(634, 490));
    QString title, directory;
    QStringList filters;
    // The values are read right after click returns, so the poll must already run; it checks every
    // 100 ms for a visible QFileDialog.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QFileDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                dialog = d;
        if (!dialog)
            return;
        // Only the first sighting is recorded, because the dialog may be seen again before the
        // queued rejection closes it.
        if (title.isEmpty()) {
            title = dialog->windowTitle();
            directory = dialog->directory().absolutePath();
            filters = dialog->nameFilters();
        }
        // Cancelled: Qt's dialog under the offscreen platform cannot be relied on to take a
        // typed choice (its file model fills on a thread of its own); the chosen-file path is
        // covered by the tests that hand the path in.
        QMetaObject::invokeMethod(dialog, "done", Qt::QueuedConnection,
                                  Q_ARG(int, QDialog::Rejected));
    });
    poll.start(100);
    chooser.fileOpen->click();
    poll.stop();
    EXPECT_EQ(title, "Image File Open");
    // The dialog opens at the filesystem root.
    EXPECT_EQ(directory, "/");
    EXPECT_EQ(filters, QStringList({"All Files(*.*)", "Image Files(*.png *.jpg *.jpeg)"}));
    EXPECT_TRUE(chooser.imagePath().isEmpty()) << "a cancelled choice keeps no picture";
}

// ---- the editor ----

class EmapEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        group = home.addGroup("Plant");
        depot = home.addSite(group, "Depot", "10.1.0.1");
        gate = home.addSite(group, "Gate", "10.1.0.2");
    }
    // Each call builds a new editor on the test database, so opening again after reset() shows
    // only what was stored.
    std::unique_ptr<CDlgEmap> open()
    {
        auto d = std::make_unique<CDlgEmap>(nullptr,
                                            Qt::Window | Qt::WindowTitleHint |
                                                Qt::CustomizeWindowHint,
                                            &home.db);
        d->show();
        return d;
    }
    // Gives the current view a fixed size, as the layout would.
    static void sizeView(CDlgEmap& d, int w, int h)
    {
        d.currentView()->setFixedSize(w, h);
        // The events are processed so the view has its new size before drops turn points into
        // percentages.
        QApplication::processEvents();
    }
    static QStringList tabs(const CDlgEmap& d)
    {
        QStringList t;
        for (int i = 0; i < d.tabMap->count(); ++i)
            t << d.tabMap->tabText(i);
        return t;
    }
    void drop(CDlgEmap& d, qint64 site, int position, QPoint at)
    {
        // channelId gives -1 for a position past the site's channels.
        d.slotDrop(static_cast<int>(site), home.channelId(site, position), at);
    }
    static void press(KelvoEmapButton* b, Qt::MouseButton button = Qt::LeftButton)
    {
        // A full click at (3, 3): press and then release.
        sendMouse(b, QEvent::MouseButtonPress, QPoint(3, 3), button, button);
        sendMouse(b, QEvent::MouseButtonRelease, QPoint(3, 3), button, Qt::NoButton);
    }
    // The sqlite3 program's output: columns joined by "|", rows by newlines.
    QString rows(const char* sql) { return home.cli(sql); }

    CEmapHome home;
    qint64 group = 0;
    qint64 depot = 0;
    qint64 gate = 0;
};

TEST_F(EmapEditor, TheFormIsAsDrawn)
{
    auto d = open();
    EXPECT_EQ(d->windowTitle(), "E-MAP");
    EXPECT_EQ(d->objectName(), "EmapDialog");
    EXPECT_TRUE(d->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(d->siteListWidget->treeMode, KelvoTreeWidget::kModeEmapEditor);
    EXPECT_EQ(d->siteListWidget->headerItem()->text(0), "Site");
    EXPECT_EQ(d->mapListWidget->headerItem()->text(0), "Map");
    EXPECT_EQ(d->propertiesTable->horizontalHeaderItem(0)->text(), "Properties");
    // Three property rows, relabelled below according to the icon selected.
    EXPECT_EQ(d->propertiesTable->rowCount(), 3);
    EXPECT_EQ(d->tabMap->count(), 1);
    EXPECT_EQ(d->tabMap->tabText(0), "MAP");
    ASSERT_TRUE(d->currentView());
    EXPECT_EQ(d->currentView()->objectName(), "tabImageView");
    // The site tree: the group, its two sites, their channels.
    ASSERT_EQ(d->siteListWidget->topLevelItemCount(), 1);
    QTreeWidgetItem* g = d->siteListWidget->topLevelItem(0);
    EXPECT_EQ(g->text(0), "Plant");
    ASSERT_EQ(g->childCount(), 2);
    EXPECT_EQ(g->child(0)->childCount(), 4);
    // A channel drags as "site id:channel row id".
    EXPECT_EQ(d->siteListWidget->dragText(g->child(0)->child(1)),
              QString("%1:%2").arg(depot).arg(home.channelId(depot, 1)));
    // View mode.
    EXPECT_FALSE(d->isEditMode());
    EXPECT_TRUE(d->viewMap->isChecked());
    EXPECT_FALSE(d->editMap->isChecked());
    // View mode disables these four controls; the edit button enables them again.
    for (QWidget* w : {static_cast<QWidget*>(d->addMap), static_cast<QWidget*>(d->saveMap),
                       static_cast<QWidget*>(d->siteListWidget),
                       static_cast<QWidget*>(d->propertiesTable)})
        EXPECT_FALSE(w->isEnabled());
    d->editMap->click();
    EXPECT_TRUE(d->isEditMode());
    EXPECT_TRUE(d->editMap->isChecked());
    EXPECT_FALSE(d->viewMap->isChecked());
    EXPECT_TRUE(d->addMap->isEnabled());
    EXPECT_TRUE(d->siteListWidget->isEnabled());
}

TEST_F(EmapEditor, WithoutAnyGroupMySitesIsStored)
{
    CEmapHome empty;
    CDlgEmap d(nullptr, Qt::Window, &empty.db);
    // Opening on a database without groups stores "My Sites" with parent group 0 and seq -1.
    EXPECT_EQ(empty.cli("select name, parent_group_id, seq from groups"), "My Sites|0|-1");
    ASSERT_EQ(d.siteListWidget->topLevelItemCount(), 1);
    EXPECT_EQ(d.siteListWidget->topLevelItem(0)->text(0), "My Sites");
}

TEST_F(EmapEditor, TheFirstTabIsStoredAsMAPWithItsIcons)
{
    auto d = open();
    d->slotEditMap();
    sizeView(*d, 600, 400);
    // Channel position 2 is the third camera, hence "CH 03"; (150, 100) in a 600 x 400 view is 25
    // and 25 percent.
    drop(*d, depot, 2, QPoint(150, 100));
    ASSERT_EQ(d->iconButtons().size(), 1);
    KelvoEmapButton* b = d->iconButtons()[0];
    EXPECT_EQ(b->text(), "CH 03");
    EXPECT_EQ(b->item.camIndex, 2);
    EXPECT_EQ(b->item.xPercent, 25);
    EXPECT_EQ(b->item.yPercent, 25);
    EXPECT_EQ(b->geometry(), QRect(150, 100, 100, 20));
    d->slotSaveMap();
    // The first map is stored with index 0, name MAP and no picture path.
    EXPECT_EQ(rows("select mapIndex, mapName, imagePath from emap"), "0|MAP|");
    EXPECT_EQ(rows("select iconType, camName, deviceName, camIndex, xPercent, yPercent, dev_ip, "
                   "dev_userId, dev_password, dev_port, dev_webport from channel_emap"),
              "0|CH 03|Depot|2|25|25|10.1.0.1|admin||9000|8080");
    // Saving writes the new row id back into the icon.
    EXPECT_EQ(b->item.id, rows("select id from channel_emap").toInt());
    // The map list shows the map, the site and the camera.
    ASSERT_EQ(d->mapListWidget->topLevelItemCount(), 1);
    QTreeWidgetItem* map = d->mapListWidget->topLevelItem(0);
    EXPECT_EQ(map->text(0), "MAP");
    ASSERT_EQ(map->childCount(), 1);
    EXPECT_EQ(map->child(0)->text(0), "Depot");
    ASSERT_EQ(map->child(0)->childCount(), 1);
    EXPECT_EQ(map->child(0)->child(0)->text(0), "CH 03");
}

TEST_F(EmapEditor, AddNamesTheSmallestFreeMapNumber)
{
    // The new tab takes the smallest "Map n" not already taken: "MAP" takes no number, a gap such
    // as 2 is filled, and "map 1" in lower case does not take 1.
    const struct
    {
        QStringList before;
        QString added;
    } cases[] = {
        {{"MAP"}, "Map 1"},
        {{"Map 1", "Map 3"}, "Map 2"},
        {{"Map 1", "Map 2"}, "Map 3"},
        {{"map 1"}, "Map 1"},
    };
    for (const auto& c : cases) {
        // A fresh editor per case; the database stays empty, since nothing is saved.
        auto d = open();
        d->slotEditMap();
        // Adds tabs up to the case's count, then gives them the case's names.
        while (d->tabMap->count() < c.before.size())
            d->slotAddMap();
        for (int i = 0; i < c.before.size(); ++i)
            d->tabMap->setTabText(i, c.before[i]);
        d->slotAddMap();
        EXPECT_EQ(tabs(*d).last(), c.added) << c.before.join(",").toStdString();
        EXPECT_EQ(d->tabMap->currentIndex(), 0) << "the new tab became current";
        EXPECT_EQ(rows("select count(*) from emap"), "0") << "an added map was stored";
    }
}

TEST_F(EmapEditor, IconsKeepTheirPercentagesWhenTheViewGrows)
{
    auto d = open();
    d->slotEditMap();
    d->resize(1170, 843);
    sizeView(*d, 600, 600);
    // (150, 300) in a 600 x 600 view is 25 and 50 percent.
    drop(*d, depot, 0, QPoint(150, 300));
    ASSERT_EQ(d->iconButtons().size(), 1);
    EXPECT_EQ(d->iconButtons()[0]->item.xPercent, 25);
    sizeView(*d, 800, 800);
    d->resize(1171, 843);
    QApplication::processEvents();
    // After the view grows to 800 x 800, 25 percent is x 200 and 50 percent is y 400; the
    // one-pixel dialog resize gives a resize event after the view's change.
    EXPECT_EQ(d->iconButtons()[0]->x(), 200);
    EXPECT_EQ(d->iconButtons()[0]->y(), 400);
}

TEST_F(EmapEditor, ARedroppedChannelMovesWithFreshPropertiesAndASiteDropPlacesNothing)
{
    auto d = open();
    d->slotEditMap();
    sizeView(*d, 600, 400);
    drop(*d, depot, 1, QPoint(10, 10));
    // The same channel position on another site is a different channel, so both icons stay.
    drop(*d, gate, 1, QPoint(20, 20)); // same position, another site
    ASSERT_EQ(d->iconButtons().size(), 2);
    KelvoEmapButton* first = d->iconButtons()[0];
    press(first);
    // Combo index 2 becomes the selected icon's camNamePos 2.
    d->positionCombo()->setCurrentIndex(2);
    d->angleSpin()->setValue(90);
    EXPECT_EQ(first->item.camNamePos, 2);
    EXPECT_EQ(first->item.camAngle, 90);
    drop(*d, depot, 1, QPoint(300, 200));
    ASSERT_EQ(d->iconButtons().size(), 2);
    // The redropped icon is now the last in the list, has been moved to the drop point and is
    // deselected.
    KelvoEmapButton* moved = d->iconButtons()[1];
    EXPECT_STREQ(moved->item.dev_ip, "10.1.0.1");
    EXPECT_EQ(moved->pos(), QPoint(300, 200));
    EXPECT_EQ(moved->item.camNamePos, 0);
    // Its name position and angle are back to 0, not the 2 and 90 set before.
    EXPECT_EQ(moved->item.camAngle, 0);
    EXPECT_EQ(d->selectedIcon(), nullptr);
    // A whole site, an unknown channel or site: nothing placed, nothing removed.
    d->slotDrop(static_cast<int>(depot), -1, QPoint(5, 5));
    d->slotDrop(static_cast<int>(depot), 999999, QPoint(5, 5));
    d->slotDrop(999999, home.channelId(depot, 0), QPoint(5, 5));
    EXPECT_EQ(d->iconButtons().size(), 2);
}

TEST_F(EmapEditor, SavesKeepOneRowPerMapAndIconAndDropDeletedIcons)
{
    auto d = open();
    d->slotEditMap();
    sizeView(*d, 600, 400);
    drop(*d, depot, 0, QPoint(10, 10));
    d->slotSaveMap(); // the first icon is stored by this save
    drop(*d, depot, 1, QPoint(50, 10));
    drop(*d, gate, 0, QPoint(90, 10));
    // Repeated saves add no rows: still one map row and three icon rows.
    d->slotSaveMap();
    d->slotSaveMap();
    EXPECT_EQ(rows("select count(*) from emap"), "1");
    EXPECT_EQ(rows("select camName || '@' || dev_ip from channel_emap order by id"),
              "CH 01@10.1.0.1\nCH 02@10.1.0.1\nCH 01@10.1.0.2");
    // Moved and deleted: the move is stored, the deleted rows go.
    KelvoEmapButton* kept = d->iconButtons()[1];
    // Changed directly on the item, with no drag, to show the next save stores the item's
    // percentage.
    kept->item.xPercent = 70;
    press(d->iconButtons()[0]);
    d->slotDeleteDevice();
    // After the first delete the list shifted, so index 1 now holds gate's icon.
    press(d->iconButtons()[1]); // gate's, now second
    d->slotDeleteDevice();
    EXPECT_EQ(d->iconButtons().size(), 1);
    d->slotSaveMap();
    // Only the icon left is stored, with its changed 70.
    EXPECT_EQ(rows("select camName, xPercent from channel_emap"), "CH 02|70");
    EXPECT_EQ(rows("select count(*) from emap"), "1");
}

TEST_F(EmapEditor, DeletingTheSecondOfThreeMapsRenumbersTheOthersAndDropsItsIcons)
{
    auto d = open();
    d->slotEditMap();
    d->slotAddMap();
    d->slotAddMap();
    for (int t = 0; t < 3; ++t) {
        d->tabMap->setCurrentIndex(t);
        sizeView(*d, 600, 400);
        // Tab t gets one icon of camera t, so the maps hold CH 01, CH 02 and CH 03.
        drop(*d, depot, t, QPoint(10 * t, 10));
        d->slotSaveMap();
    }
    EXPECT_EQ(rows("select mapIndex, mapName from emap order by id"), "0|MAP\n1|Map 1\n2|Map 2");
    EXPECT_EQ(rows("select count(*) from channel_emap"), "3");
    d->tabMap->setCurrentIndex(1);
    CBoxAnswer boxes(QMessageBox::Ok);
    d->slotDeleteMap();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.titles[0], "Information");
    EXPECT_EQ(boxes.texts[0], "Do you want to remove 'Map 1' ? ");
    // Events are processed before checking, so work queued by the delete has finished.
    QApplication::processEvents();
    // The map after the deleted one moves from index 2 to 1; CH 02, the deleted map's icon, is
    // gone.
    EXPECT_EQ(rows("select mapIndex, mapName from emap order by id"), "0|MAP\n1|Map 2");
    EXPECT_EQ(rows("select camName from channel_emap order by id"), "CH 01\nCH 03");
    EXPECT_EQ(tabs(*d), QStringList({"MAP", "Map 2"}));
    // The tab now current shows its map.
    EXPECT_EQ(d->currentMap().mapIndex, d->tabMap->currentIndex());
    EXPECT_EQ(d->iconButtons().size(), 1);
    // Reopened, the maps come back in their order with their icons.
    d.reset();
    auto again = open();
    EXPECT_EQ(tabs(*again), QStringList({"MAP", "Map 2"}));
    EXPECT_EQ(again->iconButtons().size(), 1);
    // Tabs rebuilt from stored maps carry this view name, not the first tab's "tabImageView".
    EXPECT_EQ(again->currentView()->objectName(), "_tabImageView");
}

TEST_F(EmapEditor, NoKeepsTheMapAndAnUnsavedTabGoesButTheLastTabStays)
{
    auto d = open();
    d->slotEditMap();
    d->slotSaveMap();
    CBoxAnswer boxes(QMessageBox::No);
    d->slotDeleteMap();
    // Answered No, the stored map and its tab both stay.
    EXPECT_EQ(rows("select count(*) from emap"), "1");
    EXPECT_EQ(d->tabMap->count(), 1);
    boxes.setButton(QMessageBox::Ok);
    d->slotAddMap();
    d->tabMap->setCurrentIndex(1);
    d->slotDeleteMap();
    QApplication::processEvents();
    // An added tab that was never saved goes on Ok, and the one stored row is untouched.
    EXPECT_EQ(tabs(*d), QStringList({"MAP"}));
    EXPECT_EQ(rows("select count(*) from emap"), "1");
    d->slotDeleteMap();
    QApplication::processEvents();
    // Deleting the only tab removes its stored map, yet one tab with a view remains.
    EXPECT_EQ(d->tabMap->count(), 1) << "the last tab went";
    EXPECT_TRUE(d->currentView());
    EXPECT_EQ(rows("select count(*) from emap"), "0");
}

TEST_F(EmapEditor, TheSaveQuestionComesOnlyForATabBarChangeInEditMode)
{
    auto d = open();
    d->slotEditMap();
    d->slotAddMap();
    CBoxAnswer boxes(QMessageBox::No);
    auto clickTab = [&](int index) {
        QTabBar* bar = d->tabMap->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    };
    // Clicking the current tab asks nothing.
    clickTab(0); // already current
    EXPECT_TRUE(boxes.texts.isEmpty());
    clickTab(1);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.titles[0], "Information");
    EXPECT_EQ(boxes.texts[0], "Do you want to save 'MAP' ? ");
    // The switch happens even when the answer is No.
    EXPECT_EQ(d->tabMap->currentIndex(), 1);
    EXPECT_EQ(rows("select count(*) from emap"), "0") << "No saved";
    boxes.setButton(QMessageBox::Ok);
    clickTab(0);
    ASSERT_EQ(boxes.texts.size(), 2);
    // On Ok the stored map is the one shown before the switch: "Map 1" with index 1.
    EXPECT_EQ(rows("select mapName, mapIndex from emap"), "Map 1|1") << "OK saves the map shown";
    d->slotViewMap();
    clickTab(1);
    // No question in view mode.
    EXPECT_EQ(boxes.texts.size(), 2);
    // From code (a link): no question.
    d->slotEditMap();
    d->tabMap->setCurrentIndex(0);
    // Nor for a change made with setCurrentIndex, as a link's jump does.
    EXPECT_EQ(boxes.texts.size(), 2);
}

TEST_F(EmapEditor, ALinkIsPlacedOncePerGotoMapAndShowsItsMapInViewMode)
{
    auto d = open();
    d->slotEditMap();
    d->slotAddMap();
    sizeView(*d, 600, 400);
    QTest::mousePress(d->currentView()->viewport(), Qt::LeftButton, {}, QPoint(30, 40));
    // Without gotoMap, a click on the map places nothing.
    EXPECT_TRUE(d->iconButtons().isEmpty()) << "a click without gotoMap placed a link";
    d->gotoMap->click();
    EXPECT_TRUE(d->isPlacingLink());
    // While placing a link the dialog shows a bitmap cursor.
    EXPECT_EQ(d->cursor().shape(), Qt::BitmapCursor);
    QTest::mousePress(d->currentView()->viewport(), Qt::LeftButton, {}, QPoint(60, 80));
    QTest::mousePress(d->currentView()->viewport(), Qt::LeftButton, {}, QPoint(90, 80));
    // Only the first press places a link; the second finds placing mode over.
    ASSERT_EQ(d->iconButtons().size(), 1);
    EXPECT_FALSE(d->isPlacingLink());
    EXPECT_EQ(d->cursor().shape(), Qt::ArrowCursor) << "the cursor was not restored";
    KelvoEmapButton* link = d->iconButtons()[0];
    EXPECT_EQ(link->text(), "gotoMAP");
    EXPECT_EQ(link->item.iconType, 3);
    EXPECT_EQ(link->item.camIndex, -1);
    EXPECT_EQ(link->size(), QSize(100, 24));
    // (60, 80) in the 600 x 400 view is 10 and 20 percent.
    EXPECT_EQ(link->item.xPercent, 10);
    EXPECT_EQ(link->item.yPercent, 20);
    // Selected, its target is the map the combo shows: here the current one until chosen.
    press(link);
    EXPECT_EQ(d->selectedIcon(), link);
    EXPECT_EQ(d->propertiesTable->verticalHeaderItem(0)->text(), "Name");
    EXPECT_EQ(d->propertiesTable->verticalHeaderItem(1)->text(), "Go To Map");
    EXPECT_EQ(d->propertiesTable->verticalHeaderItem(2)->text(), "");
    EXPECT_FALSE(d->angleSpin()->isVisible());
    // The link's target map name is kept in deviceName; until chosen it is the first combo entry,
    // "MAP".
    EXPECT_STREQ(link->item.deviceName, "MAP");
    d->positionCombo()->setCurrentIndex(1);
    EXPECT_STREQ(link->item.deviceName, "Map 1");
    EXPECT_EQ(link->item.camNamePos, 1);
    // Map 0 is stored with its link, then map 1 with setCurrentIndex, which asks no question, so
    // both maps exist when the link is followed.
    d->slotSaveMap();
    d->tabMap->setCurrentIndex(1);
    d->slotSaveMap();
    d->tabMap->setCurrentIndex(0);
    QApplication::processEvents();
    ASSERT_EQ(d->iconButtons().size(), 1);
    // In view mode the link shows its map.
    d->slotViewMap();
    press(d->iconButtons()[0]);
    // Pressed in view mode, the link makes its target map's tab current.
    EXPECT_EQ(d->tabMap->currentIndex(), 1);
    QApplication::processEvents();
    // That map holds no icons.
    EXPECT_EQ(d->iconButtons().size(), 0);
}

TEST_F(EmapEditor, ALinkToAVanishedMapDoesNothing)
{
    auto d = open();
    d->slotEditMap();
    d->slotAddMap();
    d->gotoMap->click();
    d->slotImageViewClicked(QPoint(20, 20));
    KelvoEmapButton* link = d->iconButtons()[0];
    // Points the link at a map name that no tab has.
    copyDBText(link->item.deviceName, "Gone");
    d->slotViewMap();
    press(link);
    EXPECT_EQ(d->tabMap->currentIndex(), 0);
    EXPECT_EQ(d->iconButtons().size(), 1);
    // The press still selects the link, and nothing else changes.
    EXPECT_EQ(d->selectedIcon(), link);
}

TEST_F(EmapEditor, PressingSelectsThePressedIconAndASecondPressInEditModeDeselects)
{
    auto d = open();
    d->slotEditMap();
    sizeView(*d, 600, 400);
    drop(*d, depot, 0, QPoint(10, 10));
    drop(*d, depot, 1, QPoint(10, 50));
    drop(*d, depot, 2, QPoint(10, 90));
    KelvoEmapButton* second = d->iconButtons()[1];
    KelvoEmapButton* third = d->iconButtons()[2];
    press(second);
    EXPECT_EQ(d->selectedIcon(), second);
    // The selected icon gets a one-pixel red border.
    EXPECT_EQ(second->styleSheet(), "border: 1px solid rgb(255, 0, 0)");
    EXPECT_EQ(d->propertiesTable->verticalHeaderItem(0)->text(), "Site:Device");
    EXPECT_EQ(d->propertiesTable->verticalHeaderItem(1)->text(), "Position Name");
    EXPECT_EQ(d->propertiesTable->verticalHeaderItem(2)->text(), "Install Angle");
    EXPECT_EQ(d->propertiesTable->item(0, 0)->text(), "Depot : CH 02");
    // The site and camera cell is read-only.
    EXPECT_FALSE(d->propertiesTable->item(0, 0)->flags() & Qt::ItemIsEditable);
    ASSERT_EQ(d->positionCombo()->count(), 4);
    EXPECT_EQ(d->positionCombo()->itemText(3), "left");
    press(third);
    EXPECT_EQ(d->selectedIcon(), third);
    // Selecting another icon gives the former one a transparent, borderless style.
    EXPECT_EQ(second->styleSheet(),
              "QPushButton{border-image: none; background-color: rgba(255, 255, 255, 0);}");
    EXPECT_EQ(d->propertiesTable->item(0, 0)->text(), "Depot : CH 03");
    press(third);
    // In edit mode a second press on the selected icon clears the selection.
    EXPECT_EQ(d->selectedIcon(), nullptr);
    EXPECT_NE(third->styleSheet(), "border: 1px solid rgb(255, 0, 0)");
    // Without a selection the editors change nothing.
    d->angleSpin()->setValue(45);
    for (KelvoEmapButton* b : d->iconButtons())
        EXPECT_EQ(b->item.camAngle, 0);
}

TEST_F(EmapEditor, OkChangesNothingAndCancelHides)
{
    auto d = open();
    d->slotEditMap();
    sizeView(*d, 600, 400);
    drop(*d, depot, 0, QPoint(10, 10));
    // A full dump of the database, to show neither button writes anything, not even the unsaved
    // dropped icon.
    const QString before = rows(".dump");
    d->okButton->click();
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(rows(".dump"), before);
    d->cancelButton->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(rows(".dump"), before);
}

TEST_F(EmapEditor, TheCaptionButtonsAreWhereTheyAreDrawn)
{
    auto d = open();
    d->resize(1170, 843);
    // Hit tests are measured from r, the width less the border.
    const int r = d->width() - CCaptionBand::kBorder;
    const int y0 = CCaptionBand::kBorder;
    // Each case is a point and the caption button expected there (0, 1 or 2; -1 for none). Buttons
    // are 17 pixels wide and high, side by side: x from r-59 to r-43, r-42 to r-26 and r-25 to
    // r-9, y from y0 to y0+16.
    const struct
    {
        QPoint at;
        int button;
    } cases[] = {
        {{r - 59, y0}, 0},      {{r - 43, y0 + 16}, 0}, {{r - 42, y0}, 1},
        {{r - 26, y0 + 8}, 1},  {{r - 25, y0}, 2},      {{r - 9, y0}, 2},
        {{r - 8, y0}, -1},      {{r - 9, y0 + 17}, -1}, {{r - 60, y0}, -1},
        {{r - 30, y0 - 1}, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(d->captionButtonAt(c.at), c.button) << c.at.x() - r << "," << c.at.y();
    // Close hides it.
    QTest::mouseClick(d.get(), Qt::LeftButton, {}, QPoint(r - 15, y0 + 5));
    // Polled, because the hiding may come from a later event.
    QTRY_VERIFY(!d->isVisible());
}

// ---- the editor's pictures ----

class EmapEditorPictures : public EmapEditor
{
protected:
    // The chooser answers with path (accepted) the next time.
    void choose(CDlgEmap& d, const QString& path, bool accepted = true, bool refused = false)
    {
        // The function captures path, accepted and refused by value and is used by slotOpenImage
        // instead of a file dialog.
        d.setImageChooser([=](QWidget*, QString* p, bool* r) {
            *p = path;
            *r = refused;
            return accepted;
        });
        d.slotOpenImage();
    }
    static int pictureItems(CDlgEmap& d)
    {
        // Before any picture the view may have no scene; that counts as no items.
        return d.currentView()->scene() ? d.currentView()->scene()->items().size() : 0;
    }
    // Files only, sorted by name, so expectations compare ordered lists.
    QStringList folder() { return QDir(home.emapFolder()).entryList(QDir::Files, QDir::Name); }
};

TEST_F(EmapEditorPictures, TheChosenPictureIsCopiedIntoTheEmapFolder)
{
    const QString dir = home.home() + "/pictures";
    QDir().mkpath(dir);
    const QString plan = writePicture(dir + "/plan.png", 320, 200, Qt::darkCyan);
    auto d = open();
    d->slotEditMap();
    choose(*d, plan);
    EXPECT_EQ(pictureItems(*d), 1);
    // Until saved, the map uses the chosen file where it lies.
    EXPECT_EQ(d->currentImagePath(), plan);
    d->slotSaveMap();
    const QString stored = home.emapFolder() + "/plan.png";
    // Saving copies the picture into the emap folder and stores the copy's path.
    EXPECT_EQ(rows("select imagePath from emap"), stored);
    EXPECT_EQ(folder(), QStringList({"plan.png"}));
    // Shown again from the stored copy.
    d.reset();
    auto again = open();
    // Reopened, the map loads from the stored copy.
    EXPECT_EQ(again->currentImagePath(), stored);
    EXPECT_EQ(pictureItems(*again), 1);
    // Saved again: the copy is the file itself, reused.
    again->slotSaveMap();
    EXPECT_EQ(rows("select imagePath from emap"), stored);
    // Saving again with the copy itself adds no second file.
    EXPECT_EQ(folder(), QStringList({"plan.png"}));
}

TEST_F(EmapEditorPictures, ASameNamedFileIsNeverOverwritten)
{
    const QString dir = home.home() + "/pictures";
    QDir().mkpath(dir);
    QDir().mkpath(home.emapFolder());
    const QString existing = writePicture(home.emapFolder() + "/plan.png", 50, 50, Qt::red);
    QFile e(existing);
    e.open(QIODevice::ReadOnly);
    const QByteArray existingBytes = e.readAll();
    e.close();
    // Equal bytes: reused.
    QFile::copy(existing, dir + "/plan.png");
    auto d = open();
    d->slotEditMap();
    choose(*d, dir + "/plan.png");
    d->slotSaveMap();
    EXPECT_EQ(rows("select imagePath from emap"), home.emapFolder() + "/plan.png");
    // Equal bytes under the same name: the existing file is used and nothing is added.
    EXPECT_EQ(folder(), QStringList({"plan.png"}));
    // Other bytes under the same name: a numbered copy, the old file untouched.
    QDir().mkpath(dir + "/b");
    const QString other = writePicture(dir + "/b/plan.png", 80, 40, Qt::blue);
    choose(*d, other);
    d->slotSaveMap();
    // Different bytes under the same name are stored as plan(1).png.
    EXPECT_EQ(rows("select imagePath from emap"), home.emapFolder() + "/plan(1).png");
    EXPECT_EQ(folder(), QStringList({"plan(1).png", "plan.png"}));
    QFile again(existing);
    again.open(QIODevice::ReadOnly);
    // The older file keeps its bytes.
    EXPECT_EQ(again.readAll(), existingBytes);
    EXPECT_EQ(QImage(home.emapFolder() + "/plan(1).png").size(), QSize(80, 40));
}

TEST_F(EmapEditorPictures, AnEmptyChoiceStoresNoPicture)
{
    auto d = open();
    d->slotEditMap();
    choose(*d, writePicture(home.home() + "/plan.png", 40, 40, Qt::gray));
    // An empty choice after a picture removes it from the map.
    choose(*d, QString());
    EXPECT_EQ(pictureItems(*d), 0);
    d->slotSaveMap();
    EXPECT_EQ(rows("select imagePath from emap"), "");
    // The dropped picture is not copied, and the stored path is empty.
    EXPECT_TRUE(folder().isEmpty());
}

TEST_F(EmapEditorPictures, HostileChoicesKeepThePictureAndPutNothingIntoTheFolder)
{
    const QString plan = writePicture(home.home() + "/plan.png", 40, 40, Qt::gray);
    auto d = open();
    d->slotEditMap();
    choose(*d, plan);
    CBoxAnswer boxes;
    // What the chooser itself refused: the map keeps its picture, no further box.
    choose(*d, QString(), true, true);
    EXPECT_EQ(d->currentImagePath(), plan);
    EXPECT_TRUE(boxes.texts.isEmpty());
    // A path that turned bad after the chooser: one box each.
    const QString dir = home.home() + "/bad";
    QDir().mkpath(dir);
    // The first file is just the PNG signature with nothing after it; the second is text named as
    // a PNG.
    const QList<QString> bad = {writeBytes(dir + "/huge.png", QByteArray("\x89PNG\r\n\x1a\n", 8)),
                                writeBytes(dir + "/notes.png", "words")};
    for (const QString& path : bad) {
        boxes.texts.clear();
        choose(*d, path);
        ASSERT_EQ(boxes.texts.size(), 1);
        EXPECT_EQ(boxes.titles.last(), "Information");
        EXPECT_TRUE(boxes.texts[0].contains(path));
        // Each bad path shows one Information box naming it and leaves the picture and its scene
        // item in place.
        EXPECT_EQ(d->currentImagePath(), plan);
        EXPECT_EQ(pictureItems(*d), 1);
    }
    // The emap folder may be missing or present but empty; any file in it fails.
    EXPECT_FALSE(QDir(home.emapFolder()).exists() && !folder().isEmpty());
}

TEST_F(EmapEditorPictures, NamesThatAreNoPlainFileNameStoreNoPicture)
{
    auto d = open();
    d->slotEditMap();
    // The root, an empty string, names ending in ".." or ".", and a name holding a control
    // character give no plain file name; an ordinary path gives its last part.
    EXPECT_EQ(EmapImageFile::plainFileName("/"), QString());
    EXPECT_EQ(EmapImageFile::plainFileName(""), QString());
    EXPECT_EQ(EmapImageFile::plainFileName("/a/.."), QString());
    EXPECT_EQ(EmapImageFile::plainFileName("/a/."), QString());
    EXPECT_EQ(EmapImageFile::plainFileName(QString("/a/b\x01.png")), QString());
    EXPECT_EQ(EmapImageFile::plainFileName("/a/plan.png"), "plan.png");
    d->slotSaveMap();
    // Saving a map without a picture stores an empty path, not the emap folder's own path.
    EXPECT_EQ(rows("select imagePath from emap"), "") << "the folder's own path was stored";
}

TEST_F(EmapEditorPictures, APathLongerThanItsFieldIsRefusedAndNothingIsStored)
{
    // A 134-character file name, which makes the full path longer still.
    const QString name = QString(130, 'p') + ".png";
    const QString plan = writePicture(home.home() + "/" + name, 40, 40, Qt::gray);
    auto d = open();
    d->slotEditMap();
    choose(*d, plan);
    CBoxAnswer boxes;
    d->slotSaveMap();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(boxes.titles[0], "Information");
    // The refused save stores no map row and copies no file.
    EXPECT_EQ(rows("select count(*) from emap"), "0");
    EXPECT_TRUE(folder().isEmpty());
    // And a map name that does not fit.
    boxes.texts.clear();
    choose(*d, QString());
    // A 128-character map name is likewise refused with one box and no row.
    d->tabMap->setTabText(0, QString(128, 'n'));
    d->slotSaveMap();
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_EQ(rows("select count(*) from emap"), "0");
}
