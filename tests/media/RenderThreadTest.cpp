// The render thread: set-up order and its failures, the drawing loop with the manager's release
// on the render thread, the widget kind that never loops, and the forwarders' defaults.
#include "media/RenderThread.h"
#include "media/ImageRenderWindow.h"

#include "media/FakeScreenManager.h"
#include "media/ScreenManager.h"
#include "media/ScreenManagerWidget.h"

#include <QCoreApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Polls every millisecond for roughly 15 s, then checks once more, so a condition that turns true
// on the last tick still passes.
bool waitUntil(const std::function<bool()>& done)
{
    for (int i = 0; i < 15000 && !done(); ++i)
        std::this_thread::sleep_for(1ms);
    return done();
}

// A render thread whose managers are fakes; `made` lists them, newest last.
class CFakeRenderThread : public CRenderThread
{
public:
    // Copied into each fake as it is made, so changing it affects only managers made afterwards.
    bool initResult = true;
    bool createResult = true;
    std::vector<CFakeScreenManager*> made;

    bool createScreenManager(IScreenManager** manager, QWidget* parent, int kind) override
    {
        // The widget kind keeps the base behaviour; every other kind gets a fake that records its
        // calls.
        if (kind == KIND_WIDGET)
            return CRenderThread::createScreenManager(manager, parent, kind);
        auto* fake = new CFakeScreenManager();
        fake->initResult = initResult;
        fake->createResult = createResult;
        made.push_back(fake);
        *manager = fake;
        return true;
    }
    CFakeScreenManager* fake() { return made.empty() ? nullptr : made.back(); }
};

// The expected call strings compare these exact paths, so they must be built from the same folder
// the thread loads from.
QString image(const char* name)
{
    return QCoreApplication::applicationDirPath() + "/images/" + name;
}

TEST(RenderThread, SetUpLoadsTheManagerOnce)
{
    CFakeRenderThread thread;
    // hitTest gives -1 both without a manager and with one that is not loaded: the only "HitTest"
    // in the log is the call made after loading.
    EXPECT_EQ(thread.hitTest(5, 5), -1) << "before loading";
    ASSERT_TRUE(thread.init(0, true, nullptr, CRenderThread::KIND_DRAWING, 1));
    EXPECT_EQ(thread.hitTest(5, 5), -1) << "initialised but not loaded";
    ASSERT_TRUE(thread.loadResources(4, 5, 16));
    EXPECT_EQ(thread.hitTest(5, 5), 1);

    // The order is pinned: Init, cells, layout, then each image. loadResources(4, 5, 16) arrives
    // as "SetLayout 5 4 16", and the true passed to init is recorded as 1.
    const QStringList expected = {
        "Init 64 1",
        "CreateScreens 0 0 tahoma.ttf",
        "SetLayout 5 4 16",
        "Blank " + image("blank_1280.bmp"),
        "Icons " + QStringList{image("16X16_alarm.png"), image("16X16_loss.png"),
                               image("16X16_motion.png"), image("16x16_norecord.png"),
                               image("16X16_Panic.png"), image("16X16_PTZ.png"),
                               image("16X16_RecOn.png"), image("16x16_AudioX_Rec.png"),
                               image("16X16_Event.png")}
                       .join(' '),
        "Left " + image("btn_left_up.png") + " " + image("btn_left_down.png"),
        "Bottom " + image("btn_bottom_up.png") + " " + image("btn_bottom_down.png"),
        "Cancel " + image("btn_cancel_80.png"),
        "HitTest 5 5",
    };
    EXPECT_EQ(thread.fake()->Calls(), expected);

    // A second load and a second init change nothing.
    EXPECT_FALSE(thread.loadResources(0, 0, 4));
    EXPECT_TRUE(thread.init(0, false, nullptr, CRenderThread::KIND_DRAWING, 1));
    EXPECT_EQ(thread.made.size(), 1u);
    EXPECT_EQ(thread.fake()->Calls().size(), expected.size());

    // resize forwards to the loaded manager even with a null window.
    thread.resize(nullptr, 800, 600);
    EXPECT_EQ(thread.fake()->Calls().back(), "Resize 800 600");
}

TEST(RenderThread, FailedSetUpLeavesNoHalfLoadedManager)
{
    CFakeRenderThread thread;
    thread.initResult = false;
    EXPECT_FALSE(thread.init(0, true, nullptr, CRenderThread::KIND_DRAWING, 1));
    CFakeScreenManager* first = thread.fake();
    // After a failed Init nothing more is called on that manager.
    EXPECT_EQ(first->Calls(), QStringList{"Init 64 1"});

    // The retry with the other renderer releases and replaces the failed manager.
    thread.initResult = true;
    thread.createResult = false;
    // The retry with false makes a second manager, whose Init records 0.
    EXPECT_TRUE(thread.init(0, false, nullptr, CRenderThread::KIND_DRAWING, 1));
    ASSERT_EQ(thread.made.size(), 2u);
    EXPECT_EQ(thread.fake()->Calls(), QStringList{"Init 64 0"});

    // Cells that cannot be made: the manager is gone and must be made again.
    EXPECT_FALSE(thread.loadResources(0, 0, 4));
    EXPECT_EQ(thread.screenManager(), nullptr);
    EXPECT_FALSE(thread.isLoaded());
    thread.createResult = true;
    EXPECT_TRUE(thread.init(0, false, nullptr, CRenderThread::KIND_DRAWING, 1));
    EXPECT_TRUE(thread.loadResources(0, 0, 4));
    EXPECT_TRUE(thread.isLoaded());
}

TEST(RenderThread, LoopRendersAndReleasesOnItsOwnThread)
{
    CFakeRenderThread thread;
    // A 1 ms period makes five renders arrive quickly.
    thread.setPeriod(1ms);
    ASSERT_TRUE(thread.init(0, false, nullptr, CRenderThread::KIND_DRAWING, 1));
    ASSERT_TRUE(thread.loadResources(0, 0, 16));
    CFakeScreenManager* manager = thread.fake();
    thread.start();
    ASSERT_TRUE(waitUntil([&] { return manager->Renders() >= 5; }));
    thread.stop();
    ASSERT_TRUE(thread.wait(15000));
    // Stopping ends the loop with exactly one Release, made on the thread that rendered and not on
    // the test thread.
    EXPECT_EQ(manager->Calls().filter("Release").size(), 1);
    EXPECT_EQ(manager->ReleaseThread(), manager->RenderThread());
    EXPECT_NE(manager->ReleaseThread(), std::this_thread::get_id());

    // The manager outlives the thread until it is destroyed; the cycle can run again.
    EXPECT_EQ(thread.screenManager(), manager);
    const int renders = manager->Renders();
    thread.start();
    ASSERT_TRUE(waitUntil([&] { return manager->Renders() > renders; }));
    thread.stop();
    ASSERT_TRUE(thread.wait(15000));
    // Only destroyScreenManager drops the manager and clears the loaded state; stopping the loop
    // does neither.
    thread.destroyScreenManager();
    EXPECT_EQ(thread.screenManager(), nullptr);
    EXPECT_FALSE(thread.isLoaded());
}

TEST(RenderThread, NothingRendersBeforeLoading)
{
    CFakeRenderThread thread;
    thread.setPeriod(1ms);
    ASSERT_TRUE(thread.init(0, false, nullptr, CRenderThread::KIND_DRAWING, 1));
    CFakeScreenManager* manager = thread.fake();
    thread.start();
    // The loop runs for 20 ms, but without loadResources it renders nothing.
    std::this_thread::sleep_for(20ms);
    thread.stop();
    ASSERT_TRUE(thread.wait(15000));
    EXPECT_EQ(manager->Renders(), 0);
}

TEST(RenderThread, WidgetKindNeverLoops)
{
    QWidget frame;
    frame.resize(640, 480);
    CRenderThread thread;
    ASSERT_TRUE(thread.init(0, false, &frame, CRenderThread::KIND_WIDGET, 1));
    auto* widget = dynamic_cast<CScreenManagerWidget*>(thread.screenManager());
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget(), &frame);
    EXPECT_EQ(thread.screenManagerKind(), CRenderThread::KIND_WIDGET);
    ASSERT_TRUE(thread.loadResources(0, 0, 4));
    thread.start();
    // For this kind the thread's run returns at once, so wait succeeds without stop; startRender
    // alone then turns rendering on.
    EXPECT_TRUE(thread.wait(15000)) << "the widget kind's thread ends at once";
    frame.show();
    thread.startRender();
    EXPECT_TRUE(thread.isRendering());
    thread.destroyScreenManager();
    // Destroying the manager also removes the widget from the frame's children.
    EXPECT_TRUE(frame.findChildren<CScreenManagerWidget*>().isEmpty());
}

TEST(RenderThread, ForwardersWithoutAManager)
{
    CRenderThread thread;
    // With no manager each getter returns a fixed default, and the void calls must run without
    // one.
    EXPECT_EQ(thread.hitTest(1, 1), -1);
    EXPECT_FALSE(thread.isRendering());
    EXPECT_EQ(thread.getMaxScreens(), 64);
    EXPECT_EQ(thread.getScreenMode(), 64);
    EXPECT_EQ(thread.getFirstScreen(), 0);
    EXPECT_EQ(thread.getFocus(), 0);
    EXPECT_TRUE(thread.isPTZMode(3));
    EXPECT_FALSE(thread.isDigitalZoom());
    EXPECT_EQ(thread.getFocusPicture(nullptr, nullptr, nullptr, nullptr), nullptr);
    thread.clearScreen(2);
    thread.setLayout(0, 0, 4);
    thread.destroyScreenManager();
}

TEST(RenderThread, ClearingACellClearsTextPictureAndPtzMode)
{
    CFakeRenderThread thread;
    ASSERT_TRUE(thread.init(0, false, nullptr, CRenderThread::KIND_DRAWING, 1));
    CFakeScreenManager* manager = thread.fake();
    thread.clearScreen(7);
    thread.clearAllScreens();
    // mid(1) drops the Init call. Each clear sends an empty text, the clear, then PTZ off, and
    // clearAllScreens uses -1 as the cell for the text and PTZ calls.
    const QStringList calls = manager->Calls().mid(1);
    EXPECT_EQ(calls, (QStringList{"Text 7 ''", "Clear 7", "PTZ 7 0", "Text -1 ''", "ClearAll",
                                  "PTZ -1 0"}));
}

// The real drawing manager behind the thread: pictures handed to a cell reach the window.
TEST(RenderThread, DrawsPicturesThroughTheRealManager)
{
    CImageRenderWindow window(320, 240);
    CRenderThread thread;
    thread.setPeriod(5ms);
    // The window is set before init so the real manager draws into it, and it is sized before
    // rendering starts.
    thread.setWindow(&window);
    ASSERT_TRUE(thread.init(0, false, nullptr, CRenderThread::KIND_DRAWING, 1));
    ASSERT_TRUE(thread.loadResources(0, 0, 1));
    thread.resize(&window, 320, 240);
    thread.startRender();
    thread.start();

    // BGRA bytes, so index 1 holds the green of 200.
    std::vector<unsigned char> green(size_t(64) * 48 * 4);
    for (size_t i = 0; i < green.size(); i += 4) {
        green[i] = 0;
        green[i + 1] = 200;
        green[i + 2] = 0;
        green[i + 3] = 255;
    }
    SCREENPICTURE picture;
    picture.screen = 0;
    picture.data = green.data();
    picture.width = 64;
    picture.height = 48;
    picture.decodedHeight = 48;
    picture.caption1 = "";
    picture.caption2 = "";
    thread.screenManager()->PutPicture(&picture);
    // The wall presents only what changed: wait for the tick that drew the picture.
    auto cell = static_cast<CScreenManager*>(thread.screenManager())->Cell(0);
    ASSERT_TRUE(waitUntil([&] { return cell->DrawnPictures() > 0 && window.presents() > 0; }));
    // The frame is taken while the thread still runs, so the check reads what was presented.
    const QImage shown = window.frame();
    thread.stop();
    ASSERT_TRUE(thread.wait(15000));
    ASSERT_FALSE(shown.isNull());
    // Near the middle of the 320x240 window the single cell's picture should show green within 8
    // levels and almost no red.
    const QColor centre = shown.pixelColor(160, 130);
    EXPECT_NEAR(centre.green(), 200, 8);
    EXPECT_LT(centre.red(), 10);
    thread.destroyScreenManager();
}

} // namespace
