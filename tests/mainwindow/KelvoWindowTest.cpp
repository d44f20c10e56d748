// The main window built offscreen with a temporary home: its start-up, timers, meta-object,
// wiring of the form's controls, close and settings.

#include "support/EventLoopWait.h"
#include "KelvoProbe.h"
#include "KelvoWindowFixture.h"

#include "app/AppPaths.h"
#include "app/Base64.h"
#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "mainwindow/KelvoLimits.h"
#include "media/IScreenManager.h"
#include "support/TestSupport.h"
#include "videowall/DisplayFrame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QProgressBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

using mainwindowtest::CMessageLog;
using mainwindowtest::runEventsFor;
using mainwindowtest::runEventsUntil;
using mainwindowtest::Window;

} // namespace

// Reads the methods Kelvo declares itself from its static meta-object, so no window or temporary
// home is built, and checks each one's name, parameter count, kind and access against the table,
// position by position. A name appears once for each argument count moc records, so
// slotShowHideLeftView has one entry with one argument and one with none.
TEST(KelvoWindow, MetaObjectHasItsSignalsAndSlotsInDeclaredOrder)
{
    // The loop compares by index, so the rows must follow the order moc records, and one inserted
    // or dropped row shifts every later comparison.
    const struct
    {
        // Compared with QMetaMethod::name(), which is the bare name without the parameter list.
        const char* name;
        // Compared with parameterCount(), so overloads that differ only in argument types would
        // not be told apart here.
        int arguments;
    } expected[] = {
        {"signalAlarmNotify", 0},
        {"signalGotoLive", 0},
        {"signalGotoPB", 0},
        {"signalPlayPB", 0},
        {"signalHideMessage", 0},
        {"clickLive", 0},
        {"clickPB", 0},
        {"clickDisconnect", 0},
        {"clickDisconnectAll", 0},
        {"slotSiteListContextMenu", 1},
        {"slotFavoriteListContextMenu", 1},
        {"slotDisplayContextMenu", 1},
        {"slotMultiScreenContextMenu", 1},
        {"slotEventContextMenu", 1},
        {"slotAddSite", 0},
        {"slotDeleteSite", 0},
        {"slotActivateTab", 1},
        {"slotFloatting", 0},
        {"slotTabbed", 0},
        {"slotCloseTab", 1},
        {"slotFocusedDisplay", 1},
        {"slotChanedScreenMode", 1},
        {"slotPreviousGroup", 0},
        {"slotNextGroup", 0},
        {"slotEmap", 0},
        {"slotShowHideLeftView", 1},
        {"slotShowHideLeftView", 0},
        {"slotShowHideBottomView", 1},
        {"slotShowHideBottomView", 0},
        {"slotFullScreenCancel", 1},
        {"slotTimetableZoomIn", 0},
        {"slotTimetableZoomOut", 0},
        {"slotSyncPlay", 0},
        {"slotOneSecTimer", 0},
        {"slotOneMinTimer", 0},
        {"slotStartTimer", 0},
        {"slotStatusReportTimer", 0},
        {"slotShutdown", 0},
        {"slotRecvTimetable", 0},
        {"slotRecvCalendar", 0},
        {"slotTimeGoto", 0},
        {"slotCalendarSelChanged", 0},
        {"slotIndicatorChanged", 2},
        {"slotIndicatorChanged", 1},
        {"slotArriveEvent", 0},
        {"slotArriveDiskInfo", 5},
        {"slotArriveSystime", 2},
        {"slotArriveRecInfo", 2},
        {"slotArriveConnectedAudioInfo", 2},
        {"slotArriveSystemInfo", 5},
        {"slotPbEvtSearch", 0},
        {"slotArriveEventLog", 1},
        {"slotAddFavorite", 0},
        {"slotDeleteFavorite", 0},
        {"slotDZoom", 0},
        {"slotDZoomShow", 0},
        {"slotDZoomHide", 0},
        {"slotDZoomOff", 0},
        {"slotBrightnessChanged", 1},
        {"slotContrastChanged", 1},
        {"slotHueChanged", 1},
        {"slotSaturationChanged", 1},
        {"slotFocusChanged", 3},
        {"slotColorControlReset", 0},
        {"slotReceiveNetworkError", 5},
        {"slotReceiveErrorMsgBox", 3},
        {"slotRefreshChannelInfo", 1},
        {"slotRefreshPTZMask", 2},
        {"slotRefreshSystemTime", 1},
        {"slotRefreshRelay", 1},
        {"slotCheckDiskInfo", 6},
        {"slotPBEventChgCat", 1},
        {"slotEventChgCat", 1},
        {"slotSysEventChgCat", 1},
        {"slotEventSiteNameChanged", 1},
        {"slotSysEventSiteNameChanged", 1},
        {"slotEvtLogDateChanged", 1},
        {"slotSysEvtLogDateChanged", 1},
        {"slotPBFW", 0},
        {"slotPBChangeSpeed", 1},
        {"slotPBRW", 0},
        {"slotPBPause", 0},
        {"slotGotoFirst", 0},
        {"slotGotoLast", 0},
        {"slotPBFFStep", 0},
        {"slotPBRWStep", 0},
        {"slotPTZControl", 0},
        {"slotImageControl", 0},
        {"slotMultiScreen", 0},
        {"slotPrint", 0},
        {"slotCaptureScreen", 0},
        {"slotVideoExport", 0},
        {"slotGotoLive", 0},
        {"slotGotoPB", 0},
        {"slotPlayPB", 0},
        {"slotAutoStream", 0},
        {"slotFirstStream", 0},
        {"slotSecondStream", 0},
        {"clickConfiguration", 0},
        {"slotColorControlSave", 0},
        {"slotDeinterlaced", 1},
        {"clickFullscreen", 0},
        {"slotImportSiteList", 0},
        {"slotExportSiteList", 0},
        {"slotCheckSiteConnectableStatus", 2},
        {"slotCloseDisplay", 1},
        {"slotExportEventList", 0},
        {"printPreview", 1},
        {"slotFillLog", 1},
        {"slotFillSysLog", 1},
        {"slotSiteListClicked", 2},
        {"slotFavoriteListClicked", 2},
        {"slotDlgAbout", 0},
        {"slotChangePBCalender", 2},
        {"slotChangeScreenMode", 0},
        {"slotOpenSetup", 0},
        {"slotControl", 0},
        {"slotChangeConnctedState", 2},
        {"slotFavoriteChangeConnctedState", 2},
        {"slotTryConnect", 0},
        {"slotSequence", 0},
        {"slotRestartRender", 3},
        {"slotTbZoomIn_pressed", 0},
        {"slotTbZoomOut_pressed", 0},
        {"slotTbFocusIn_pressed", 0},
        {"slotTbFocusOut_pressed", 0},
        {"slotTbIrisOpen_pressed", 0},
        {"slotTbIrisClose_pressed", 0},
        {"slotTbPTZEnable_pressed", 0},
        {"slotTbRF_pressed", 0},
        {"slotTbESC_pressed", 0},
        {"slotTbPTZLU_pressed", 0},
        {"slotTbPTZUP_pressed", 0},
        {"slotTbPTZRU_pressed", 0},
        {"slotTbPTZLeft_pressed", 0},
        {"slotTbPTZMenu_pressed", 0},
        {"slotTbPTZRight_pressed", 0},
        {"slotTBPTZLD_pressed", 0},
        {"slotTBPTZDown_pressed", 0},
        {"slotTBPTZRD_pressed", 0},
        {"slotTbZoomIn_released", 0},
        {"slotTbZoomOut_released", 0},
        {"slotTbFocusIn_released", 0},
        {"slotTbFocusOut_released", 0},
        {"slotTbIrisOpen_released", 0},
        {"slotTbIrisClose_released", 0},
        {"slotTbPTZLU_released", 0},
        {"slotTbPTZUP_released", 0},
        {"slotTbPTZRU_released", 0},
        {"slotTbPTZLeftreleased", 0},
        {"slotTbPTZRight_released", 0},
        {"slotTBPTZLD_released", 0},
        {"slotTBPTZDown_released", 0},
        {"slotTBPTZRD_released", 0},
        {"slotRelayOn", 1},
        {"slotRelayOff", 1},
        {"slotButtonNumClick", 1},
        {"slotButtonBackspace", 0},
        {"slotButtonShfit", 0},
        {"mailSent", 1},
        {"slotButtonPreset", 0},
        {"slotButtonScan", 0},
        {"slotButtonTurbo", 0},
        {"slotButtonTour", 0},
        {"slotButtonPattern", 0},
        {"slotButtonHome", 0},
        {"slotButtonAlarm", 0},
        {"slotCamAlarmOutOn", 0},
        {"slotCamAlarmOutOff", 0},
        {"slotButtonEnter", 0},
        {"slotAlarmNotifyTimeout", 0},
        {"slotAlarmNotify", 0},
        {"slotAudio", 0},
        {"slotTimeoutMsgTimeOut", 0},
        {"slotPBEventListGoto", 1},
        {"slotButtonEvtScrollFix", 0},
        {"slotButtonSysScrollFix", 0},
        {"slotButtonEvtListExport", 0},
        {"slotButtonSysListExport", 0},
        {"slotButtonTTpre", 0},
        {"slotButtonTTnext", 0},
        {"pbSearchTimeOut", 0},
        {"pbSearchCancel", 0},
        {"slotShortkeyCtrlEnter", 0},
        {"slotShortkeyCtrlLeft", 0},
        {"slotShortkeyCtrlRight", 0},
        {"slotShortkeyCtrl1", 0},
        {"slotShortkeyCtrl2", 0},
        {"slotShortkeyCtrl3", 0},
        {"slotShortkeyCtrl4", 0},
        {"slotShortkeyCtrl5", 0},
        {"slotShortkeyCtrl6", 0},
        {"slotShortkeyCtrl7", 0},
        {"slotShortkeyCtrl8", 0},
        {"slotShortkeyCtrl9", 0},
        {"slotShortkeyCtrl0", 0},
        {"slotShortkeyCtrlBackslash", 0},
        {"slotShortkeyCtrlAltInsert", 0},
        {"slotShortkeyCtrlMinus", 0},
        {"slotShortkeyCtrlEqual", 0},
        {"slotShortKeyESC", 0},
        {"slotPBFFStepPressed", 0},
        {"slotPBRWStepPressed", 0},
        {"slotPBFFStepReleased", 0},
        {"slotPBRWStepReleased", 0},
        {"slotStepForwardTimerTimeOut", 0},
        {"slotStepBackwardTimerTimeOut", 0},
        {"slotShortKeyShfitSpace", 0},
        {"slotShortKeyShfitShift", 0},
        {"slotShortKeyShfitLeft", 0},
        {"slotShortKeyShfitRight", 0},
        {"slotShortKeyShfitDown", 0},
        {"slotShortKeyShfitUp", 0},
        {"slotShortKeyShfitPageUp", 0},
        {"slotShortKeyShfitPageDown", 0},
        {"slotDownload", 0},
        {"slotCtrRecordOn", 0},
        {"responseGetRecord", 2},
        {"slotCtrRecordOff", 0},
        {"slotHideMessage", 0},
        {"slotAfterSiteDialog", 0},
        {"slotAfterConfigDialog", 0},
        {"slotAfterImport", 0},
        {"slotAfterRemoveSite", 0},
        {"slotDeviceChangeErr", 1},
    };
    // staticMetaObject belongs to the class, so these checks need no Kelvo instance and no
    // settings on disk.
    const QMetaObject& meta = Kelvo::staticMetaObject;
    EXPECT_STREQ(meta.className(), "Kelvo");
    // Methods below methodOffset() are inherited from the base classes; only those from the offset
    // up to methodCount() are Kelvo's own.
    const int own = meta.methodCount() - meta.methodOffset();
    // An assert rather than an expect, so the loop never reads past the end of the table when the
    // counts differ.
    ASSERT_EQ(own, int(std::size(expected)));
    for (int i = 0; i < own; ++i) {
        const QMetaMethod m = meta.method(meta.methodOffset() + i);
        EXPECT_EQ(m.name(), expected[i].name) << "method " << i;
        EXPECT_EQ(m.parameterCount(), expected[i].arguments) << expected[i].name;
        // The first five rows are the signals; every row after them must be a slot.
        EXPECT_EQ(m.methodType(), i < 5 ? QMetaMethod::Signal : QMetaMethod::Slot) << i;
        // Signals are listed as public by moc, which the i < 5 test covers; of the slots, only
        // these five names may be public and all the others must be private.
        const bool isPublic =
            i < 5 || QByteArrayList{"slotAfterSiteDialog", "slotAfterConfigDialog",
                                    "slotAfterImport", "slotAfterRemoveSite", "slotDeviceChangeErr"}
                         .contains(m.name());
        EXPECT_EQ(m.access(), isPublic ? QMetaMethod::Public : QMetaMethod::Private)
            << expected[i].name;
    }
}

// Builds and starts a window, destroys it, then searches everything logged for the warnings Qt
// prints when a SIGNAL/SLOT connection made by string cannot be resolved at run time.
TEST(KelvoWindow, BuildingTheWindowMakesNoBrokenConnection)
{
    // The temporary home comes first, so writeSettings puts the account and user files under it
    // before the window reads them.
    zux2test::CTempHome home;
    // The log is set up before the window exists, so it also captures messages from construction
    // and destruction.
    CMessageLog log;
    {
        // Kept inside its own block so the destructor, which closes the window and the database,
        // has run before the log is searched.
        Window window;
        // started() runs the event loop until the start-up timer has stopped and the wait box is
        // gone.
        ASSERT_TRUE(window.started());
    }
    // Failed string connections only warn and do not fail, so their text in the log is the only
    // trace; any line holding one of these fragments fails the test.
    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("QObject::connect") || line.contains("No such signal") ||
                     line.contains("No such slot"))
            << line.toStdString();
}

// The checks before started() look at the window just as the constructor leaves it, before any
// event has been processed.
TEST(KelvoWindow, StartUpBoxRunsThroughItsStepsOnceAndStartsTheThreads)
{
    zux2test::CTempHome home;
    CMessageLog log;
    Window window;
    KelvoProbe probe(*window.w);
    // The wait box already exists when the constructor returns, before any timer has fired.
    ASSERT_NE(probe.waitBox(), nullptr);
    // The bar is found among the box's children rather than through a member, so any progress bar
    // inside the box counts.
    auto* bar = probe.waitBox()->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(probe.waitBox()->isVisible());
    // Intervals are in milliseconds: a 500 ms start-up tick, a one-second timer and a one-minute
    // timer of 60000 ms.
    EXPECT_EQ(probe.startUpTimer().interval(), 500);
    EXPECT_EQ(probe.oneSecTimer().interval(), 1000);
    EXPECT_EQ(probe.oneMinTimer().interval(), 60000);
    // The one-second and one-minute timers already run from construction, unlike the start-up
    // work, which moves forward only through events.
    EXPECT_TRUE(probe.oneSecTimer().isActive());
    EXPECT_TRUE(probe.oneMinTimer().isActive());

    ASSERT_TRUE(window.started());
    // 1500 ms spans three start-up intervals of 500 ms, so a start-up timer that restarted would
    // log further progress lines in this time.
    runEventsFor(1500); // time for a second start-up round, which must not come
    QStringList steps;
    // The prefix "Wait box progress " has 18 characters, so mid(18) keeps only the number, as
    // "Wait box progress 50" gives "50".
    for (const QString& line : log.lines())
        if (line.startsWith("Wait box progress "))
            steps << line.mid(18);
    // Exactly five steps, in rising order, and each one only once; a repeated round would add a
    // second "20" and fail the comparison.
    EXPECT_EQ(steps, (QStringList{"20", "50", "80", "90", "100"}));
    EXPECT_TRUE(probe.event().ranWithSetUp()) << "configuration and running mark come first";
    // The event object must hold the address of the global configuration that the fixture reset
    // just before building the window.
    EXPECT_EQ(probe.event().configuration(), &g_Configuration);
    // The status thread has not been asked to stop after start-up.
    EXPECT_FALSE(probe.statusThread().isStopRequested());
    // The settings hold none of the given keys, and with them no frame of the window should carry
    // a site.
    for (CDisplayFrame* frame : probe.frames())
        EXPECT_EQ(frame->siteCount(), 0) << "AUTOCONNECTION is off";
}

// Rejects the box before the first start-up tick, to check that the window still finishes start-up
// and stops its timer.
TEST(KelvoWindow, AStartUpBoxCancelledEarlyLeavesNothingToClose)
{
    zux2test::CTempHome home;
    Window window;
    KelvoProbe probe(*window.w);
    ASSERT_NE(probe.waitBox(), nullptr);
    // reject() is called while no event has yet run, so the start-up timer has not fired even
    // once.
    probe.waitBox()->reject();
    // The box vanishes only as events are processed, so the check has to spin the event loop and
    // cannot test at once.
    ASSERT_TRUE(runEventsUntil([&] { return !probe.waitBox(); })) << "the box deletes itself";
    // started() needs both the timer stopped and the box gone, so this shows the timer still
    // stopped after an early cancel.
    ASSERT_TRUE(window.started());
    EXPECT_FALSE(probe.startUpTimer().isActive());
}

// Each case writes the report and shutdown settings and checks that each timer runs only when
// enabled, with its minutes turned into milliseconds; for example {true, 5, ...} must give a
// running report timer of 5 * 60000 = 300000 ms.
TEST(KelvoWindow, ReportAndShutdownTimersFollowTheSettings)
{
    const struct
    {
        bool sendMail;
        int reportMinutes;
        bool autoShutdown;
        int shutdownMinutes;
    } cases[] = {
        {false, 60, false, 60}, {true, 5, false, 60}, {false, 60, true, 30}, {true, 1, true, 1}};
    for (const auto& c : cases) {
        // A new temporary home in each round, so the settings of one case cannot leak into the
        // next.
        zux2test::CTempHome home;
        // These keys go into the user settings file before construction, so the window reads them
        // while it sets up its timers.
        Window window({{"REPORT_SENDMAIL", c.sendMail},
                       {"REPORT_INTERVAL", c.reportMinutes},
                       {"ENABLEAUTOSHUTDOWN", c.autoShutdown},
                       {"AUTOSHUTDOWNMIN", c.shutdownMinutes}});
        KelvoProbe probe(*window.w);
        // The interval is checked only for a running timer; when the option is off, only
        // inactivity is required.
        EXPECT_EQ(probe.statusReportTimer().isActive(), c.sendMail) << c.reportMinutes;
        if (c.sendMail) {
            EXPECT_EQ(probe.statusReportTimer().interval(), c.reportMinutes * 60000);
        }
        EXPECT_EQ(probe.shutdownTimer().isActive(), c.autoShutdown) << c.shutdownMinutes;
        if (c.autoShutdown) {
            EXPECT_EQ(probe.shutdownTimer().interval(), c.shutdownMinutes * 60000);
        }
        // Closing without waiting for start-up must still stop both timers, whatever the settings
        // were.
        window.w->close();
        EXPECT_FALSE(probe.statusReportTimer().isActive());
        EXPECT_FALSE(probe.shutdownTimer().isActive());
    }
}

// Checks that each colour slider starts at 50, that its label did not change when that start value
// was set, that moving it updates the label, and that its signal reaches the window's slot.
TEST(KelvoWindow, ColourSlidersReachTheirLabelsAndSlotsOnlyWhenMoved)
{
    zux2test::CTempHome home;
    Window window;
    KelvoProbe probe(*window.w);
    // The form's own label texts, untouched by the window's start value.
    QMainWindow plain;
    Ui::KelvoClass form;
    form.setupUi(&plain);
    auto& ui = probe.ui();
    // Each row ties a window slider to its label, to the same label in the bare form and to the
    // window slot its valueChanged(int) must reach.
    const struct
    {
        QSlider* slider;
        QLabel* label;
        QLabel* formLabel;
        const char* slot;
    } sliders[] = {
        {ui.hsBrightness, ui.lBrightness, form.lBrightness, SLOT(slotBrightnessChanged(int))},
        {ui.hsContrast, ui.lContrast, form.lContrast, SLOT(slotContrastChanged(int))},
        {ui.hsHue, ui.lHue, form.lHue, SLOT(slotHueChanged(int))},
        {ui.hsSaturation, ui.lSaturation, form.lSaturation, SLOT(slotSaturationChanged(int))},
    };
    for (const auto& s : sliders) {
        EXPECT_EQ(s.slider->value(), 50);
        // If setting the start value had been passed on to the label, it would show "50" rather
        // than the text from the form.
        EXPECT_EQ(s.label->text(), s.formLabel->text()) << "the start value reached the label";
        // 71 differs from the start value 50, so valueChanged is emitted and the label must follow
        // it.
        s.slider->setValue(71);
        EXPECT_EQ(s.label->text(), "71");
        // A disconnect finds the connection only when it was made.
        EXPECT_TRUE(
            QObject::disconnect(s.slider, SIGNAL(valueChanged(int)), window.w.get(), s.slot))
            << s.slot;
    }
    // The playback speed slider has fifteen positions, 0 to 14, and moves one position per page
    // step.
    EXPECT_EQ(ui.hsPBSpeed->minimum(), 0);
    EXPECT_EQ(ui.hsPBSpeed->maximum(), 14);
    EXPECT_EQ(ui.hsPBSpeed->pageStep(), 1);
    // The three stream choices in the context menu can be checked; adding a site is a plain action
    // and cannot.
    for (const char* name : {"actionAutoStream", "actionFirstStream", "actionSecondStream"})
        EXPECT_TRUE(probe.contextAction(name)->isCheckable()) << name;
    EXPECT_FALSE(probe.contextAction("actionAddSite")->isCheckable());
}

// Clicks relay and number buttons and checks the id that each button group sends, then that each
// group's signal is connected to its window slot.
TEST(KelvoWindow, RelayAndNumberButtonsGiveTheirIds)
{
    zux2test::CTempHome home;
    Window window;
    KelvoProbe probe(*window.w);
    auto& ui = probe.ui();
    // Spies on the group signals with their int argument, so each recorded call holds the id of
    // the clicked button.
    QSignalSpy on(ui.btnGroupRelayOn, SIGNAL(buttonClicked(int)));
    QSignalSpy off(ui.btnGroupRelayOff, SIGNAL(buttonClicked(int)));
    QSignalSpy digits(ui.btnPTZNum, SIGNAL(buttonClicked(int)));
    // Without a site and PTZ mode the relay and number buttons are dark; only their ids count
    // here.
    for (QButtonGroup* group : {ui.btnGroupRelayOn, ui.btnGroupRelayOff, ui.btnPTZNum})
        for (QAbstractButton* button : group->buttons())
            button->setEnabled(true);
    // The ids run one below the number in the button name: pbRelayOn5 gives 4, pbRelayOff16 gives
    // 15 and pbRelayOn1 gives 0.
    ui.pbRelayOn5->click();
    ui.pbRelayOff16->click();
    ui.pbRelayOn1->click();
    ASSERT_EQ(on.size(), 2);
    EXPECT_EQ(on[0][0].toInt(), 4);
    EXPECT_EQ(on[1][0].toInt(), 0);
    ASSERT_EQ(off.size(), 1);
    EXPECT_EQ(off[0][0].toInt(), 15);
    // The digit buttons are clicked from 0 to 9, and each must send the id equal to its own digit.
    QAbstractButton* const numbers[] = {ui.tbPTZ0, ui.tbPTZ1, ui.tbPTZ2, ui.tbPTZ3, ui.tbPTZ4,
                                        ui.tbPTZ5, ui.tbPTZ6, ui.tbPTZ7, ui.tbPTZ8, ui.tbPTZ9};
    for (QAbstractButton* b : numbers)
        b->click();
    ASSERT_EQ(digits.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(digits[i][0].toInt(), i);
    // As with the sliders, a true result from disconnect() shows that each group was connected to
    // the window slot that takes its id.
    const struct
    {
        QObject* group;
        const char* slot;
    } wiring[] = {{ui.btnGroupRelayOn, SLOT(slotRelayOn(int))},
                  {ui.btnGroupRelayOff, SLOT(slotRelayOff(int))},
                  {ui.btnPTZNum, SLOT(slotButtonNumClick(int))}};
    for (const auto& c : wiring)
        EXPECT_TRUE(
            QObject::disconnect(c.group, SIGNAL(buttonClicked(int)), window.w.get(), c.slot))
            << c.slot;
    // The relay-on group is not exclusive, so its buttons do not behave as one radio set.
    EXPECT_FALSE(ui.btnGroupRelayOn->exclusive());
}

// The PTZ number field accepts only whole numbers from 0 to 255; numbers out of range, a minus
// sign, letters and the empty text are all rejected.
TEST(KelvoWindow, PtzNumberTakesZeroTo255Only)
{
    zux2test::CTempHome home;
    Window window;
    KelvoProbe probe(*window.w);
    QLineEdit* edit = probe.ui().lePTZNumberEdit;
    const struct
    {
        const char* text;
        bool acceptable;
    } cases[] = {{"0", true},   {"7", true},     {"255", true},  {"256", false},
                 {"-1", false}, {"1000", false}, {"abc", false}, {"", false}};
    for (const auto& c : cases) {
        // hasAcceptableInput() is false both for text the validator rejects and for text it calls
        // intermediate, such as the empty string.
        edit->setText(c.text);
        EXPECT_EQ(edit->hasAcceptableInput(), c.acceptable) << c.text;
    }
}

// Pressing the step-forward button starts a 100 ms repeat timer, and releasing it must stop the
// ticks at once.
TEST(KelvoWindow, HoldingTheStepButtonRepeatsUntilReleased)
{
    zux2test::CTempHome home;
    Window window;
    KelvoProbe probe(*window.w);
    QAbstractButton* step = probe.ui().tbPBFFStep;
    QTimer& timer = probe.stepForwardTimer();
    QSignalSpy ticks(&timer, SIGNAL(timeout()));
    EXPECT_FALSE(timer.isActive());
    // The signal is emitted directly, so neither a mouse nor an enabled button is needed.
    emit step->pressed();
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), 100);
    // Waits for at least three ticks, which is about 300 ms of holding the button.
    ASSERT_TRUE(runEventsUntil([&] { return ticks.size() >= 3; }));
    emit step->released();
    EXPECT_FALSE(timer.isActive());
    // The tick count at release is kept so that any late tick shows up as a difference.
    const int held = ticks.size();
    // 400 ms is four intervals, enough for a timer still running to tick again.
    runEventsFor(400);
    EXPECT_EQ(ticks.size(), held) << "steps went on after the release";
}

// Checks that closing stops the event receiver, the status pollers and the log loaders in that
// order before saving, and that it saves the live frame's layout even when the playback tab is the
// current one.
TEST(KelvoWindow, ClosingStopsTheThreadsBeforeSavingAndKeepsTheLiveLayout)
{
    zux2test::CTempHome home;
    CMessageLog log;
    // The screen mode starts at 16 and is changed later, and the report and shutdown timers are
    // switched on so that close has to stop them.
    Window window({{"SCREENMODE", 16}, {"REPORT_SENDMAIL", true}, {"ENABLEAUTOSHUTDOWN", true}});
    KelvoProbe probe(*window.w);
    window.w->show();
    ASSERT_TRUE(window.started());
    // value(0) yields null when there is no frame, so the asserts stop the test before a null
    // frame is used.
    CDisplayFrame* live = probe.frames().value(0);
    ASSERT_NE(live, nullptr);
    // The live frame needs a screen manager here; a later test covers saving without one.
    ASSERT_NE(live->screenManager(), nullptr);
    // Sets 9 on the live frame, so a saved 16 would mean the start value and some other number
    // would point to another frame.
    live->setScreenMode(9);
    // Makes playback the current frame, so close has to go back to the live frame itself.
    probe.ui().twDisplay->setCurrentIndex(1);
    ASSERT_EQ(probe.currentFrame(), probe.frames().value(1));

    // close() returns true only when the close event was accepted.
    EXPECT_TRUE(window.w->close());
    // Only the receiver's line is asserted as present; each later line must come after the one
    // before it, so a missing later line, with a negative index, fails its comparison.
    const int receiver = log.indexOf("Closing: event receiver stopped");
    const int pollers = log.indexOf("Closing: status pollers stopped");
    const int loaders = log.indexOf("Closing: log loaders stopped");
    const int saved = log.indexOf("Closing: settings saved");
    ASSERT_GE(receiver, 0);
    EXPECT_LT(receiver, pollers);
    EXPECT_LT(pollers, loaders);
    EXPECT_LT(loaders, saved);
    EXPECT_FALSE(probe.event().isRunning());
    EXPECT_FALSE(probe.event().isReceiving());
    EXPECT_TRUE(probe.statusThread().isStopRequested());
    EXPECT_TRUE(probe.eventLogLoader().isStopRequested());
    EXPECT_TRUE(probe.sysLogLoader().isStopRequested());
    EXPECT_FALSE(probe.statusReportTimer().isActive());
    EXPECT_FALSE(probe.shutdownTimer().isActive());
    // After close the live frame is the current frame again.
    EXPECT_EQ(probe.currentFrame(), live);

    QSettings user(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
    // Reads the file the window saved on close, not the in-memory configuration.
    EXPECT_EQ(user.value("SCREENMODE").toInt(), 9) << "the live frame's layout, not playback's";
}

// With the live frame's screen manager gone, close saves mode 64 with focus and start 0 instead of
// the mode and start written at the beginning.
TEST(KelvoWindow, ALiveFrameWithoutScreenManagerSavesTheFullLayout)
{
    zux2test::CTempHome home;
    Window window({{"SCREENMODE", 4}, {"SCREENSTART", 4}});
    KelvoProbe probe(*window.w);
    ASSERT_TRUE(window.started());
    // stopRender() leaves the live frame without a screen manager, as the next line asserts.
    probe.frames().value(0)->stopRender();
    ASSERT_EQ(probe.frames().value(0)->screenManager(), nullptr);
    window.w->close();
    QSettings user(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
    // Mode 4 and start 4 were written before the window was built, so these values must come from
    // the save on close.
    EXPECT_EQ(user.value("SCREENMODE").toInt(), 64);
    EXPECT_EQ(user.value("SCREENFOCUS").toInt(), 0);
    EXPECT_EQ(user.value("SCREENSTART").toInt(), 0);
}

// First checks a settings round trip through close, then which bottom tabs are enabled for each
// mix of refresh options and user rights.
TEST(KelvoWindow, SettingsRoundTripAndTheBottomPagesFollowOptionsAndRights)
{
    {
        zux2test::CTempHome home;
        Window window({{"SCREENFOCUS", 5}, {"SEQUENCE_INTERVAL", 17}, {"AUTOCONNECTION", false}});
        // SCREENFOCUS 5 was written, yet the configuration holds 0 after loading.
        EXPECT_EQ(g_Configuration.screenFocus, 0) << "the focused cell is never read";
        EXPECT_EQ(g_Configuration.sequenceInterval, 17);
        // Changed in memory only; the saved file must show this value, which shows that close
        // writes the configuration back.
        g_Configuration.sequenceInterval = 23;
        window.w->close();
        QSettings user(AppPaths::userSettingsFile("admin"), QSettings::IniFormat);
        EXPECT_EQ(user.value("SEQUENCE_INTERVAL").toInt(), 23);
        // OSD was never written by the fixture, so 63 is what the window stores when the key was
        // missing.
        EXPECT_EQ(user.value("OSD").toInt(), 63) << "first-start default";
    }
    // In each row a tab must be enabled only when its refresh option is on and the rights allow
    // it: 0x08 alone enables only status, 0x30 enables system and event but not status, and an
    // option set false disables its tab even with all rights 1023.
    const struct
    {
        bool status, system, event;
        int rights;
        bool statusOn, systemOn, eventOn;
    } cases[] = {
        {true, true, true, 0x38, true, true, true},
        {true, false, true, 0x38, true, false, true},
        {true, true, true, 0x08, true, false, false},
        {false, false, false, 1023, false, false, false},
        {true, true, true, 0x30, false, true, true},
    };
    for (const auto& c : cases) {
        zux2test::CTempHome home;
        // The rights go into the account store as USER_PERM0 for the admin user in slot 0.
        Window window({{"REFRESH_STATUS", c.status},
                       {"REFRESH_SYSTEM", c.system},
                       {"REFRESH_LIVEEVENT", c.event}},
                      c.rights);
        KelvoProbe probe(*window.w);
        auto& ui = probe.ui();
        EXPECT_EQ(ui.tabBottom->isTabEnabled(ui.tabBottom->indexOf(ui.tabStatus)), c.statusOn)
            << c.rights;
        EXPECT_EQ(ui.tabBottom->isTabEnabled(ui.tabBottom->indexOf(ui.tabSystem)), c.systemOn)
            << c.rights;
        EXPECT_EQ(ui.tabBottom->isTabEnabled(ui.tabBottom->indexOf(ui.tabEvent)), c.eventOn)
            << c.rights;
    }
}

// Checks the tab layout and that switching tabs changes the current frame and emits the matching
// go-to signal exactly once.
TEST(KelvoWindow, ThePlaybackTabBecomesCurrentAndAsksForPlayback)
{
    zux2test::CTempHome home;
    Window window;
    KelvoProbe probe(*window.w);
    auto& ui = probe.ui();
    // Live, playback and a third tab for adding; only the first two have their text checked.
    ASSERT_EQ(ui.twDisplay->count(), 3) << "live, playback and the add tab";
    EXPECT_EQ(ui.twDisplay->tabText(0), "Live");
    EXPECT_EQ(ui.twDisplay->tabText(1), "Playback");
    EXPECT_EQ(probe.currentFrame(), probe.frames().value(0));
    // The live frame reports mode 0 and the playback frame mode 1.
    EXPECT_EQ(probe.frames().value(0)->getMode(), 0);
    EXPECT_EQ(probe.frames().value(1)->getMode(), 1);

    // The spies are made before any tab switch, so they count only the switches below.
    QSignalSpy gotoPB(window.w.get(), SIGNAL(signalGotoPB()));
    QSignalSpy gotoLive(window.w.get(), SIGNAL(signalGotoLive()));
    // setCurrentIndex changes the tab synchronously, so the counts are checked right away without
    // running events.
    ui.twDisplay->setCurrentIndex(1);
    EXPECT_EQ(probe.currentFrame(), probe.frames().value(1));
    EXPECT_EQ(gotoPB.size(), 1);
    EXPECT_EQ(gotoLive.size(), 0);
    ui.twDisplay->setCurrentIndex(0);
    EXPECT_EQ(probe.currentFrame(), probe.frames().value(0));
    EXPECT_EQ(gotoLive.size(), 1);
    // Switching to playback and back leaves the playback frame with no sites.
    EXPECT_EQ(probe.frames().value(1)->siteCount(), 0);
}

// lastErrorText() turns the current errno into text, known codes give the system message and an
// unknown one gives "Unknown Error" followed by the number.
TEST(KelvoWindow, LastErrorTextReadsErrno)
{
    const struct
    {
        int code;
        const char* text;
    } cases[] = {{ENOENT, "No such file or directory"},
                 {EACCES, "Permission denied"},
                 {99999, "Unknown Error 99999"}};
    for (const auto& c : cases) {
        // errno is set right before the call so that nothing else can overwrite it in between.
        errno = c.code;
        EXPECT_EQ(lastErrorText(), c.text) << c.code;
    }
}

// A group whose parent is itself must neither stop start-up nor appear more than once in the site
// tree.
TEST(KelvoWindow, ADatabaseWithAGroupUnderItselfStillStartsTheWindow)
{
    // The database is changed with the sqlite3 command-line program, so the test is skipped where
    // that program is absent.
    if (!zux2test::haveProgram("sqlite3"))
        GTEST_SKIP() << "sqlite3 not installed";
    zux2test::CTempHome home;
    {
        Window first; // makes the database and "My Sites"
    }
    // The database file of the admin user made by the first window.
    const QString db = AppPaths::userFolder("admin") + "/zux2.db";
    // Inserts group 0 with parent 0, so it is its own parent, plus one site inside it; runProgram
    // must return exit code 0.
    ASSERT_EQ(zux2test::runProgram(
                  "sqlite3",
                  {db, "insert into groups(id, name, parent_group_id, seq) values(0, 'Loop', 0, 0);"
                       "insert into sites(group_id, name, ip, port, modelgroup, totalcamera, seq) "
                       "values(0, 'Inside', '127.0.0.1', 9, -1, 2, 0);"}),
              0);
    // A second window reads the changed database from the same temporary home.
    Window window;
    KelvoProbe probe(*window.w);
    window.w->show();
    ASSERT_TRUE(window.started());
    EXPECT_TRUE(window.w->isVisible());
    // The default group and the looping one.
    EXPECT_EQ(probe.groups().size(), 2);
    // The tree may show the looping group at top level or leave it out, but may not place it
    // twice.
    EXPECT_GE(probe.ui().siteListWidget->topLevelItemCount(), 1);
    EXPECT_LE(probe.ui().siteListWidget->topLevelItemCount(), 2) << "a group placed twice";
}

// For each refresh slot, a site stored behind the window's back must appear in the status thread
// and in the tree, the wait box must be cleared and closed, and the pollers and event receiver
// must be running again.
TEST(KelvoWindow, RefreshesReloadTheSitesRestartThePollersAndCloseTheBox)
{
    zux2test::CTempHome home;
    Window window;
    KelvoProbe probe(*window.w);
    ASSERT_TRUE(window.started());
    // Only the default group exists after start-up, and every new site goes into it.
    ASSERT_EQ(probe.groups().size(), 1);
    const int groupId = probe.groups()[0]->id;
    for (const char* slot :
         {"slotAfterSiteDialog", "slotAfterRemoveSite", "slotAfterConfigDialog"}) {
        // A site stored while the dialog was open; unknown family, so no poller talks to it.
        SITE_DB_ITEM site;
        site.group_id = groupId;
        copyDBText(site.name, QString("Site %1").arg(slot));
        copyDBText(site.ip, QStringLiteral("127.0.0.1"));
        site.port = 9;
        // Each round adds one site, so the expected count grows by one per slot.
        site.totalcamera = 1;
        // insertSite() gives a negative result when storing fails.
        ASSERT_GE(g_DBManager.insertSite(&site), 0);

        // A real box is shown and set as the window's wait box, so the slot has to clear it.
        auto* box = new CTimeoutMsg("Please, Wait...", CTimeoutMsg::kMessageOnly, window.w.get());
        box->show();
        // The QPointer turns null if the box is deleted, so its later checks never reach a deleted
        // object.
        QPointer<CTimeoutMsg> guard(box);
        probe.setWaitBox(box);
        // invokeMethod reaches private slots by name and, with a direct connection, runs them
        // before returning; it returns false when no such slot exists.
        ASSERT_TRUE(QMetaObject::invokeMethod(window.w.get(), slot, Qt::DirectConnection)) << slot;
        EXPECT_EQ(probe.waitBox(), nullptr) << slot;
        // Either deleted or hidden is accepted; a box still visible fails.
        EXPECT_TRUE(guard.isNull() || !guard->isVisible()) << slot << ": box left open";
        // Runs pending deferred deletions now, so a box deleted later cannot affect the next
        // round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(probe.statusThread().isStopRequested()) << slot << ": pollers not restarted";
        // Either the event object was started again with its set-up or it is receiving.
        EXPECT_TRUE(probe.event().ranWithSetUp() || probe.event().isReceiving()) << slot;
        // The site counts are not checked after the configuration dialog slot.
        if (qstrcmp(slot, "slotAfterConfigDialog") != 0) {
            int sites = 0;
            // Adds up the sites of every group the window holds, as the expected count for both
            // the poller list and the tree.
            for (const GROUP_DB_ITEM* g : probe.groups())
                sites += g->sites.size();
            EXPECT_EQ(probe.statusThread().siteList().size(), sites) << slot;
            // The first top-level item is the default group, whose children must match the site
            // count.
            QTreeWidgetItem* group = probe.ui().siteListWidget->topLevelItem(0);
            ASSERT_NE(group, nullptr);
            EXPECT_EQ(group->childCount(), sites) << slot;
        }
    }
}
