// The window's PTZ page, relay page and live view commands, offscreen with recording sites in
// the frames' cells: the commands each button sends, the buttons each family may use, the relay
// states, PTZ mode and its right, the frame signals, streams, sequence and download.

#include "KelvoViewSupport.h"

#include "app/ModalBoxes.h"
#include "mainwindow/PtzPanel.h"
#include "sitetree/SiteTree.h"
#include "media/IScreenManager.h"
#include "videowall/HandlingTestSupport.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QTimer>
#include <QLineEdit>
#include <QToolBox>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace viewtest;
using mainwindowtest::runEventsUntil;
using mainwindowtest::Window;
using walltest::CHandlingSite;
using walltest::HandlingRecord;

namespace {

// Defaults every window to a four-cell layout with all rights; a test passes other keys or a
// reduced right mask when it needs them.
class KelvoPtz : public CWindowTest
{
protected:
    void open(const QVariantMap& keys = {{"LAYOUT", 4}}, int rights = kAllRights)
    {
        CWindowTest::open(keys, rights);
    }
    int focus(CDisplayFrame* frame) { return frame->screenManager()->GetFocus(); }

    // Null when no cell of the frame shows that screen.
    static CELLINFO* cellOf(CDisplayFrame* frame, int screen)
    {
        for (CELLINFO* cell : *frame->cells())
            if (cell->screenId == screen)
                return cell;
        return nullptr;
    }
    // A recording site of that model group in a cell of the frame (the focused one unless
    // given), with or without the cell's PTZ flag; what the site is asked.
    std::shared_ptr<HandlingRecord> placeSite(CDisplayFrame* frame, int group, int siteId, bool ptz,
                                              int screen = -1, int channel = 0)
    {
        // Shared between the test and the fake site, so the test can read the calls after the
        // frame owns the site.
        auto record = std::make_shared<HandlingRecord>();
        ISite* site =
            frame->addSiteEntry(std::make_unique<CHandlingSite>(group + 1, record), {}, group);
        // A negative screen means the focused cell.
        const int cell = screen < 0 ? focus(frame) : screen;
        frame->bindCell(cell, site, siteId, channel, -1, "CH 01", "V");
        // The cell's PTZ flag is set after binding, on the cell just bound.
        cellOf(frame, cell)->ptzMode = ptz;
        return record;
    }
    // Empties the focused cell and drops the sites placed so far.
    void clearFocus(CDisplayFrame* frame)
    {
        // Unbinds the focused cell, then releases every site entry, so pointers to sites placed
        // earlier must not be used afterwards.
        frame->bindCell(focus(frame), nullptr, 0, -1, -1, "", "");
        frame->releaseAllSites();
    }
    // Looks a widget up by object name and returns null if none has it; the panel test asserts
    // non-null before use.
    QWidget* widget(const char* name) { return window->w->findChild<QWidget*>(name); }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Commands

TEST_F(KelvoPtz, EachButtonSendsItsCommandThroughTheFramesStep)
{
    open();
    auto record = placeSite(live(), 0, 1, true);
    probe().updatePTZPanel();
    auto& u = ui();
    // The frame's repeat timer; the steps check that only a held direction keeps it running.
    const QTimer& timer = live()->ptzTimer();
    // Emitting pressed and released drives the slots without mouse events, so the window need not
    // be shown.
    auto press = [](QAbstractButton* b) { return [b] { emit b->pressed(); }; };
    auto release = [](QAbstractButton* b) { return [b] { emit b->released(); }; };
    auto click = [](QAbstractButton* b) { return [b] { b->click(); }; };
    // Clicks the number pad button whose id is each digit's value, then runs the final action.
    // Digits append to whatever the field already holds.
    auto type = [&](const char* digits, std::function<void()> then) {
        return [&u, digits, then] {
            for (const char* d = digits; *d; ++d)
                u.btnPTZNum->button(*d - '0')->click();
            then();
        };
    };
    const struct
    {
        const char* what;
        int speed; // index of the speed combo
        std::function<void()> act;
        // Only the channel and the numbers are compared, so the test does not depend on command
        // names.
        std::vector<std::string> sent; // "channel command speed preset extra"
        bool timerRuns;
        const char* field; // the number field afterwards
    } steps[] = {
        {"RU at Auto", 0, press(u.tbPTZRU), {"PTZ 0 10 1 -1 0"}, true, ""},
        {"RU released", 0, release(u.tbPTZRU), {"PTZ 0 11 1 -1 0"}, false, ""},
        {"ZoomIn at 3", 3, press(u.tbZoomIn), {"PTZ 0 32 3 -1 0"}, false, ""},
        {"ZoomIn released", 3, release(u.tbZoomIn), {"PTZ 0 33 3 -1 0"}, false, ""},
        {"Menu", 2, click(u.tbPTZMenu), {"PTZ 0 54 4 -1 0"}, false, ""},
        {"Up in menu mode", 0, press(u.tbPTZUP), {"PTZ 0 4 4 -1 0"}, false, ""},
        {"Up released in menu mode", 0, release(u.tbPTZUP), {"PTZ 0 5 4 -1 0"}, false, ""},
        {"Escape", 2, click(u.tbESC), {"PTZ 0 55 2 -1 0"}, false, ""},
        {"Up after Escape", 2, press(u.tbPTZUP), {"PTZ 0 4 2 -1 0"}, false, ""},
        {"Up released", 2, release(u.tbPTZUP), {"PTZ 0 5 2 -1 0"}, false, ""},
        {"Preset with Shift",
         1,
         type("12",
              [&u] {
                  u.tbShift->setChecked(true);
                  u.tbPreset->click();
              }),
         {"PTZ 0 58 1 12 0"},
         false,
         ""},
        {"Preset without Shift",
         1,
         type("12",
              [&u] {
                  u.tbShift->setChecked(false);
                  u.tbPreset->click();
              }),
         {"PTZ 0 24 1 12 0"},
         false,
         ""},
        {"Scan starts", 1, type("5", [&u] { u.tbScan->click(); }), {"PTZ 0 18 1 5 0"}, false, ""},
        {"Scan stops", 1, type("6", [&u] { u.tbScan->click(); }), {"PTZ 0 19 1 -1 0"}, false, "6"},
        {"Tour starts", 1, type("7", [&u] { u.tbTour->click(); }), {"PTZ 0 28 1 67 0"}, false, ""},
        {"Tour stops", 1, click(u.tbTour), {"PTZ 0 29 1 -1 0"}, false, ""},
        {"Pattern starts", 1, type("2", click(u.tbPattern)), {"PTZ 0 30 1 2 0"}, false, ""},
        {"Pattern stops", 1, click(u.tbPattern), {"PTZ 0 31 1 -1 0"}, false, ""},
        {"Enter keeps the field", 4, type("7", click(u.tbEnter)), {"PTZ 0 61 4 7 0"}, false, "7"},
        {"Backspace", 4, click(u.tbPTZBackspace), {}, false, ""},
        {"Backspace on empty", 4, click(u.tbPTZBackspace), {}, false, ""},
        {"Alarm out on", 1, type("3", click(u.tbCamAlarmOutOn)), {"PTZ 0 63 1 3 0"}, false, ""},
        {"Alarm out off", 1, type("4", click(u.tbCamAlarmOutOff)), {"PTZ 0 64 1 4 0"}, false, ""},
        {"Home", 5, click(u.tbHome), {"PTZ 0 60 5 -1 0"}, false, ""},
        {"RF", 5, click(u.tbRF), {"PTZ 0 59 5 -1 0"}, false, ""},
        {"Turbo and Alarm send nothing",
         5,
         [&u] {
             u.tbTurbo->click();
             u.tbAlarm->click();
         },
         {},
         false,
         ""},
    };
    // Each step sets the speed and clears the record first, so a step sees only its own commands.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        u.cbPTZSpeed->setCurrentIndex(s.speed);
        record->Clear();
        s.act();
        EXPECT_EQ(record->Calls("PTZ"), s.sent);
        EXPECT_EQ(timer.isActive(), s.timerRuns);
        EXPECT_EQ(u.lePTZNumberEdit->text(), QString(s.field));
    }
    // Each toggle ended on a stop and Escape ended menu mode, so the panel ends with nothing
    // running.
    EXPECT_FALSE(u.tbScan->isChecked());
    EXPECT_FALSE(u.tbTour->isChecked());
    EXPECT_FALSE(u.tbPattern->isChecked());
    EXPECT_FALSE(live()->isPTZMenuMode());
}

TEST_F(KelvoPtz, ScanTourAndPatternShowWhetherTheyRunAndStopWithoutANumber)
{
    open();
    auto record = placeSite(live(), 0, 1, true);
    probe().updatePTZPanel();
    auto& u = ui();
    const struct
    {
        QAbstractButton* button;
        int start;
        int stop;
    } cases[] = {{u.tbScan, 18, 19}, {u.tbTour, 28, 29}, {u.tbPattern, 30, 31}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        record->Clear();
        // The number is put straight into the field; starting reads it as the preset (9) and
        // clears the field.
        u.lePTZNumberEdit->setText("9");
        c.button->click();
        EXPECT_TRUE(c.button->isChecked());
        EXPECT_TRUE(u.lePTZNumberEdit->text().isEmpty());
        u.lePTZNumberEdit->setText("8");
        // Stopping sends -1 and leaves "8" in the field untouched.
        c.button->click();
        EXPECT_FALSE(c.button->isChecked());
        EXPECT_EQ(u.lePTZNumberEdit->text(), "8") << "stopping reads no number";
        const std::vector<std::string> sent{"PTZ 0 " + std::to_string(c.start) + " 1 9 0",
                                            "PTZ 0 " + std::to_string(c.stop) + " 1 -1 0"};
        EXPECT_EQ(record->Calls("PTZ"), sent);
    }
}

TEST_F(KelvoPtz, EveryDirectionAndLensButtonStartsAndStopsItsMotion)
{
    open();
    // Channel 2 and speed index 2 make every command read "PTZ 2 <code> 2 -1 0".
    auto record = placeSite(live(), 0, 1, true, -1, 2);
    probe().updatePTZPanel();
    auto& u = ui();
    u.cbPTZSpeed->setCurrentIndex(2);
    const struct
    {
        QAbstractButton* button;
        int pressed;
    } cases[] = {{u.tbPTZLEFT, 0},   {u.tbPTZRIGHT, 2},  {u.tbPTZUP, 4},    {u.tbPTZDOWN, 6},
                 {u.tbPTZLU, 8},     {u.tbPTZRU, 10},    {u.tbPTZLD, 12},   {u.tbPTZRD, 14},
                 {u.tbZoomIn, 32},   {u.tbZoomOut, 34},  {u.tbFocusIn, 36}, {u.tbFocusOut, 38},
                 {u.tbIrisOpen, 42}, {u.tbIrisClose, 44}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pressed);
        record->Clear();
        emit c.button->pressed();
        emit c.button->released();
        // Each press sends an even code and its release the next odd one; for example LEFT sends 0
        // then 1, and Iris Close sends 44 then 45.
        const std::vector<std::string> sent{"PTZ 2 " + std::to_string(c.pressed) + " 2 -1 0",
                                            "PTZ 2 " + std::to_string(c.pressed + 1) + " 2 -1 0"};
        EXPECT_EQ(record->Calls("PTZ"), sent);
    }
}

TEST_F(KelvoPtz, ACellWithoutThePtzFlagOrWithoutASiteKeepsTheCommandButSendsNothing)
{
    open();
    auto record = placeSite(live(), 0, 1, false);
    auto& u = ui();
    u.cbPTZSpeed->setCurrentIndex(0);
    emit u.tbPTZRU->pressed();
    EXPECT_TRUE(record->Calls("PTZ").empty());
    // Without the flag the command still goes through the frame's step and starts the repeat
    // timer; only the site is not asked.
    EXPECT_TRUE(live()->ptzTimer().isActive()) << "the step ran: the held button repeats";
    emit u.tbPTZRU->released();
    EXPECT_FALSE(live()->ptzTimer().isActive());

    // The next screen has no site bound, so no site exists to receive the menu command, yet menu
    // mode still turns on.
    live()->screenManager()->SetFocus(focus(live()) + 1); // an empty cell
    emit u.tbPTZMenu->clicked();
    EXPECT_TRUE(live()->isPTZMenuMode());
    EXPECT_TRUE(record->Calls("PTZ").empty());
}

// ---------------------------------------------------------------------------------------------
// The panel

TEST_F(KelvoPtz, ThePanelEnablesWhatTheFamilyOfTheFocusedCellServes)
{
    open();
    const struct
    {
        int family; // -1: an empty cell
        bool ptz;
        bool zoom;
        int column;
    } cases[] = {
        {0, false, false, ptzpanel::kColumnA}, {1, false, false, ptzpanel::kColumnA},
        {-1, true, false, ptzpanel::kColumnB}, {0, true, false, ptzpanel::kColumnC},
        {1, true, false, ptzpanel::kColumnD},  {2, true, false, ptzpanel::kColumnE},
        {3, true, false, ptzpanel::kColumnE},  {4, true, false, ptzpanel::kColumnF},
        {0, true, true, ptzpanel::kColumnA},   {4, true, true, ptzpanel::kColumnA},
    };
    // The zoom flag lives on the concrete screen manager, so the cast must succeed for the zoom
    // cases.
    auto* manager = dynamic_cast<CViewScreenManager*>(live()->screenManager());
    ASSERT_NE(manager, nullptr);
    // kKeep rows leave a widget's enabled state as it was, so each case runs once with the number
    // field disabled and once enabled beforehand.
    for (const bool fieldBefore : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "family " << c.family << " ptz " << c.ptz << " zoom "
                                            << c.zoom << " field " << fieldBefore);
            // Cleared before each case so that the previous case's site does not linger in the
            // focused cell.
            clearFocus(live());
            if (c.family >= 0)
                placeSite(live(), c.family, 1, c.ptz);
            else
                cellOf(live(), focus(live()))->ptzMode = c.ptz;
            // Digital zoom overrides the family: with it on, even families 0 and 4 fall back to
            // column A.
            manager->zoom = c.zoom;
            ui().lePTZNumberEdit->setEnabled(fieldBefore);
            ui().tbShift->setChecked(true);
            probe().updatePTZPanel();
            for (const ptzpanel::Row& row : ptzpanel::kMatrix) {
                for (const char* const* name = row.widgets; *name; ++name) {
                    QWidget* w = widget(*name);
                    ASSERT_NE(w, nullptr) << *name;
                    const int state = row.state[c.column];
                    EXPECT_EQ(w->isEnabled(), state == ptzpanel::kKeep ? fieldBefore : state == 1)
                        << *name;
                }
            }
            // Shift is checked beforehand; only the columns ordered before kColumnC leave it
            // checked.
            EXPECT_EQ(ui().tbShift->isChecked(), c.column < ptzpanel::kColumnC);
            EXPECT_EQ(ui().tbPTZEnable->isChecked(), c.ptz);
        }
    }

    // The rules as the operator meets them, independent of the table.
    clearFocus(live());
    manager->zoom = false;
    placeSite(live(), 1, 1, true);
    probe().updatePTZPanel();
    // Checked by name as well as through the matrix, so a wrong table cannot hide a wrong panel
    // for family 1.
    for (const char* off : {"tbRF", "tbESC", "tbShift", "tbTurbo", "tbHome", "tbAlarm",
                            "tbCamAlarmOutOn", "tbCamAlarmOutOff"})
        EXPECT_FALSE(widget(off)->isEnabled()) << off;
    EXPECT_TRUE(ui().tbPTZMenu->isEnabled());
    manager->zoom = true;
    probe().updatePTZPanel();
    // With digital zoom on, the PTZ Enable button is the only button on the page left enabled.
    for (QWidget* w : ui().pagePTZ->findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(w)) {
            EXPECT_EQ(w->isEnabled(), w == ui().tbPTZEnable) << w->objectName().toStdString();
        }
    }
}

TEST_F(KelvoPtz, RelaysFollowTheSitesCountAndStatusAndGoDarkWithoutASite)
{
    const int group = seed->group("Depot");
    // The site is seeded with four relays, so of the 16 buttons in each group, only the first four
    // may be enabled.
    const int four = seed->site(group, {"Four", 0, 4, 4});
    open();
    auto record = placeSite(live(), 0, four, true);
    SITE_DB_ITEM* site = SiteTree::findSite(probe().groups(), four);
    ASSERT_NE(site, nullptr);
    auto& u = ui();
    auto on = [&](int i) { return u.btnGroupRelayOn->button(i); };
    auto off = [&](int i) { return u.btnGroupRelayOff->button(i); };

    const struct
    {
        int status;
        std::vector<bool> lit; // relays 1 to 4
    } cases[] = {{5, {true, false, true, false}}, {-1, {false, false, false, false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        site->relayStatus = c.status;
        probe().updatePTZPanel();
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(on(i)->isEnabled(), i < 4) << i;
            EXPECT_EQ(off(i)->isEnabled(), i < 4) << i;
            if (i < 4) {
                EXPECT_EQ(on(i)->isChecked(), c.lit[i]) << i;
                EXPECT_EQ(off(i)->isChecked(), !c.lit[i]) << i;
            } else {
                EXPECT_FALSE(on(i)->isChecked() || off(i)->isChecked()) << i;
            }
        }
    }

    // The operator switches relay 2.
    record->Clear();
    on(1)->click();
    EXPECT_TRUE(on(1)->isChecked());
    EXPECT_FALSE(off(1)->isChecked());
    off(1)->click();
    EXPECT_FALSE(on(1)->isChecked());
    EXPECT_TRUE(off(1)->isChecked());
    // Relay index 1 is the second relay; the last number is the state, 1 for on and 0 for off.
    const std::vector<std::string> sent{"Relay 0 1 1", "Relay 0 1 0"};
    EXPECT_EQ(record->Calls("Relay"), sent);

    // A cell without a site: nothing to switch.
    site->relayStatus = 0xf;
    live()->screenManager()->SetFocus(focus(live()) + 1);
    probe().updatePTZPanel();
    for (int i = 0; i < 16; ++i) {
        EXPECT_FALSE(on(i)->isEnabled() || off(i)->isEnabled()) << i;
        EXPECT_FALSE(on(i)->isChecked() || off(i)->isChecked()) << i;
    }
}

TEST_F(KelvoPtz, PtzModeNeedsItsRightAndLeavesOnlyTheCurrentFrameOn)
{
    {
        // Every right except PTZ.
        open({{"LAYOUT", 4}}, kAllRights & ~CConfiguration::RightPtz);
        placeSite(live(), 0, 1, false);
        live()->setPTZMask(~0);
        CModalAnswer boxes;
        // The page is out of reach without the right; the slot refuses all the same.
        EXPECT_FALSE(ui().pagePTZ->isEnabled());
        // Emitting clicked reaches the slot even though the page is disabled, which shows that the
        // slot checks the right itself.
        emit ui().tbPTZEnable->clicked();
        ASSERT_TRUE(runEventsUntil([&] { return !boxes.texts.isEmpty(); }));
        EXPECT_EQ(boxes.texts, QStringList{"Access is denied."});
        EXPECT_FALSE(live()->isPTZMode());
        EXPECT_FALSE(ui().tbPTZEnable->isChecked());
        // Destroys this window so that open() below can build a fresh one with all rights.
        window.reset();
    }
    open();
    for (CDisplayFrame* frame : {live(), playback()}) {
        placeSite(frame, 0, 1, false);
        // An all-ones mask marks every channel as PTZ, so the cell's own flag is no longer needed.
        frame->setPTZMask(~0);
    }
    playback()->setPTZMode(true);
    ASSERT_TRUE(playback()->isPTZMode());
    ASSERT_EQ(probe().currentFrame(), live());
    CModalAnswer boxes;
    // The current frame is live, so the click turns live on and turns off playback's PTZ mode as
    // well.
    ui().tbPTZEnable->click();
    EXPECT_TRUE(live()->isPTZMode());
    EXPECT_FALSE(playback()->isPTZMode());
    EXPECT_TRUE(ui().tbPTZEnable->isChecked());
    EXPECT_TRUE(ui().tbPTZRU->isEnabled()) << "the panel follows";
    ui().tbPTZEnable->click();
    EXPECT_FALSE(live()->isPTZMode());
    EXPECT_FALSE(ui().tbPTZEnable->isChecked());
    EXPECT_FALSE(ui().tbPTZRU->isEnabled());
    // With the right, turning PTZ mode on and off raises no box.
    EXPECT_TRUE(boxes.texts.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Frame signals and live view commands

TEST_F(KelvoPtz, EveryFrameSignalReachesItsSlot)
{
    open();
    Kelvo* w = window->w.get();

    // Some of them by what their slot does.
    emit playback()->displayFocused(playback());
    EXPECT_EQ(probe().currentFrame(), playback());
    emit live()->displayFocused(live());
    EXPECT_EQ(probe().currentFrame(), live());
    {
        CModalAnswer boxes;
        emit live()->signalsErrorMsgBox(1, 2, QStringLiteral("Disk full"));
        ASSERT_TRUE(runEventsUntil([&] { return !boxes.texts.isEmpty(); }));
        EXPECT_EQ(boxes.texts, QStringList{"Disk full"});
    }
    // A frame made and wired the way the window wires its own, so its destroyed signal reaches the
    // window.
    CDisplayFrame* extra = w->createDisplayFrame(0);
    w->connectFrameSignals(extra);
    ASSERT_TRUE(probe().frames().contains(extra));
    delete extra;
    // Deleting the frame emits destroyed, and slotCloseDisplay drops it from the list.
    EXPECT_FALSE(probe().frames().contains(extra)) << "destroyed took it off the list";

    // Every one of them by its connection: taking it away succeeds only where it was made.
    const struct
    {
        const char* signal;
        const char* slot;
    } wiring[] = {
        {SIGNAL(displayFocused(CDisplayFrame*)), SLOT(slotFocusedDisplay(CDisplayFrame*))},
        {SIGNAL(signalFocusChanged(CDisplayFrame*, int, int)),
         SLOT(slotFocusChanged(CDisplayFrame*, int, int))},
        {SIGNAL(signalsNetworkError(int, int, QString, CDisplayFrame*, qlonglong)),
         SLOT(slotReceiveNetworkError(int, int, QString, CDisplayFrame*, qlonglong))},
        {SIGNAL(signalsErrorMsgBox(int, int, QString)),
         SLOT(slotReceiveErrorMsgBox(int, int, QString))},
        {SIGNAL(destroyed(QObject*)), SLOT(slotCloseDisplay(QObject*))},
        {SIGNAL(showHideLeftView()), SLOT(slotShowHideLeftView())},
        {SIGNAL(signalFullScreenCancel(CDisplayFrame*)),
         SLOT(slotFullScreenCancel(CDisplayFrame*))},
        {SIGNAL(showHideBottomView()), SLOT(slotShowHideBottomView())},
        {SIGNAL(signalsReceiveTimetable()), SLOT(slotRecvTimetable())},
        {SIGNAL(signalsReceiveCalendar()), SLOT(slotRecvCalendar())},
        {SIGNAL(signalChangeScreenMode()), SLOT(slotChangeScreenMode())},
        {SIGNAL(signalChangeConnectedState(int, bool)), SLOT(slotChangeConnctedState(int, bool))},
        {SIGNAL(signalTryConnect()), SLOT(slotTryConnect())},
    };
    for (CDisplayFrame* frame : {live(), playback()}) {
        for (const auto& c : wiring) {
            // A disconnect succeeds only if such a connection existed; the second attempt fails
            // because none remains.
            EXPECT_TRUE(QObject::disconnect(frame, c.signal, w, c.slot)) << c.signal;
            EXPECT_FALSE(QObject::disconnect(frame, c.signal, w, c.slot)) << "once: " << c.signal;
            // Reconnected at once because the rest of the test and the window's teardown use these
            // signals.
            QObject::connect(frame, c.signal, w, c.slot); // the window still needs them
        }
    }
}

TEST_F(KelvoPtz, StreamActionsSwitchOnlyTheFocusedCell)
{
    open();
    // A site on the next screen with channel 1, placed to show that stream actions leave unfocused
    // cells alone.
    auto other = placeSite(live(), 0, 1, false, focus(live()) + 1, 1);
    auto focused = placeSite(live(), 0, 1, false, -1, 3);
    other->Clear();
    focused->Clear();
    probe().contextAction("actionSecondStream")->trigger();
    // "Stream 2 3" asks for the second stream on channel 3, the focused cell's channel.
    EXPECT_EQ(focused->Calls("Stream"), std::vector<std::string>{"Stream 2 3"});
    probe().contextAction("actionFirstStream")->trigger();
    EXPECT_EQ(focused->Calls("Stream").back(), "Stream 1 3");
    probe().contextAction("actionAutoStream")->trigger();
    EXPECT_EQ(focused->Calls("Stream").size(), 3u) << "Auto hands the choice back to the frame";
    EXPECT_TRUE(other->Calls("Stream").empty());
    // Auto hands the choice back to the frame, leaving the cell's stream at 0.
    EXPECT_EQ(cellOf(live(), focus(live()))->stream, 0);
}

TEST_F(KelvoPtz, SequenceCyclesFavoritesOrTheSitesChannelsAndStopsAtOnce)
{
    const int group = seed->group("Depot");
    const int four = seed->site(group, {"Four", 0, 4});
    seed->favorite("Gate", 4);
    open();
    QAction* sequence = probe().contextAction("actionSequence");
    // Made checkable so that setChecked holds a state; emitting triggered then runs the slot with
    // that state.
    sequence->setCheckable(true);
    auto& u = ui();

    // The favorite tree shown: favorites, whatever the hidden site tree has selected.
    u.siteListWidget->setCurrentItem(siteItem(u.siteListWidget, "Four"));
    u.tbDeviceList->setCurrentIndex(1);
    sequence->setChecked(true);
    emit sequence->triggered();
    EXPECT_TRUE(live()->isSequenceRunning());
    EXPECT_TRUE(live()->sequenceTimer().isActive());
    // The favorites are cycled, not the site selected in the hidden site tree.
    EXPECT_NE(live()->getFocusedSiteId(), four);
    sequence->setChecked(false);
    emit sequence->triggered();
    EXPECT_FALSE(live()->isSequenceRunning());
    EXPECT_FALSE(live()->sequenceTimer().isActive());

    // The site tree shown: that site's channels.
    live()->disconnectAll();
    u.tbDeviceList->setCurrentIndex(0);
    sequence->setChecked(true);
    emit sequence->triggered();
    EXPECT_TRUE(live()->isSequenceRunning());
    EXPECT_TRUE(live()->sequenceTimer().isActive());
    EXPECT_TRUE(live()->isConnected());
    sequence->setChecked(false);
    emit sequence->triggered();
    EXPECT_FALSE(live()->isSequenceRunning());
    EXPECT_FALSE(live()->sequenceTimer().isActive());

    // A group is no site: nothing starts.
    u.siteListWidget->setCurrentItem(u.siteListWidget->topLevelItem(0));
    sequence->setChecked(true);
    emit sequence->triggered();
    EXPECT_FALSE(live()->isSequenceRunning());
}

TEST_F(KelvoPtz, AudioTogglesTheFramesAudio)
{
    open();
    placeSite(live(), 0, 1, false);
    QAction* audio = probe().contextAction("actionAudio");
    audio->trigger();
    EXPECT_TRUE(live()->isAudioOn());
    audio->trigger();
    EXPECT_FALSE(live()->isAudioOn());
}

TEST_F(KelvoPtz, DownloadOpensTheDialogOnlyForASite)
{
    const int group = seed->group("Depot");
    const int four = seed->site(group, {"Four", 0, 4});
    const int bare = seed->site(group, {"Bare", 0, 0});
    seed->favorite("Gate", 4);
    open();
    struct Opened
    {
        int siteId;
        Qt::WindowFlags flags;
        QWidget* parent;
    };
    std::vector<Opened> opened;
    // Records each request instead of showing the dialog; the scripted dialog rejects at once, so
    // trigger returns.
    probe().dialogs().download = [&](int siteId, QWidget* parent, Qt::WindowFlags flags) {
        opened.push_back({siteId, flags, parent});
        return std::unique_ptr<QDialog>(new CScriptedDialog([] { return QDialog::Rejected; }));
    };
    auto& u = ui();
    QTreeWidgetItem* siteFour = siteItem(u.siteListWidget, "Four");
    QTreeWidgetItem* siteBare = siteItem(u.siteListWidget, "Bare");
    ASSERT_TRUE(siteFour && siteBare);
    ASSERT_EQ(siteBare->childCount(), 0);
    QAction* download = probe().contextAction("actionDownload");

    const struct
    {
        const char* what;
        int page;
        QTreeWidgetItem* item;
        int opens; // site id, 0 for none
    } cases[] = {
        {"group", 0, siteFour->parent(), 0}, {"channel", 0, siteFour->child(0), 0},
        {"site", 0, siteFour, four},         {"site without channels", 0, siteBare, bare},
        {"favorite page", 1, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        opened.clear();
        // On the favorite page the site tree still selects Four, which shows that the hidden
        // tree's selection is ignored.
        u.siteListWidget->setCurrentItem(c.item ? c.item : siteFour);
        u.tbDeviceList->setCurrentIndex(c.page);
        if (c.page == 1 && u.favoriteListWidget->topLevelItemCount() > 0) {
            QTreeWidgetItem* fav = u.favoriteListWidget->topLevelItem(0);
            u.favoriteListWidget->setCurrentItem(fav->childCount() ? fav->child(0) : fav);
        }
        download->trigger();
        if (!c.opens) {
            EXPECT_TRUE(opened.empty());
            continue;
        }
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].siteId, c.opens);
        EXPECT_EQ(opened[0].parent, window->w.get());
        // The dialog is parented to the window and drawn frameless but keeps its title, system
        // menu and close button.
        EXPECT_EQ(opened[0].flags, Qt::FramelessWindowHint | Qt::WindowTitleHint |
                                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    }
    // The program's own dialog reads the site through the window's database; its range query
    // ends with it.
    std::unique_ptr<QDialog> real = KelvoDialogs::standard().download(four, nullptr, {});
    ASSERT_NE(real, nullptr);
    EXPECT_TRUE(real->inherits("CDlgDownload"));
    EXPECT_EQ(real->windowTitle(), "Download");
    auto* type = real->findChild<QComboBox*>("cbType");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->count(), 2);
    // cbType offers two types, the first of them "QOF".
    EXPECT_EQ(type->itemText(0), "QOF");
    real.reset();

    // The window's Download makes that dialog for the site and runs it modally; it is closed
    // from its own event loop, and a failed range query's box is answered.
    CModalAnswer boxes;
    QString seen;
    bool ran = false;
    probe().dialogs().download = [&](int siteId, QWidget* parent, Qt::WindowFlags flags) {
        std::unique_ptr<QDialog> d = KelvoDialogs::standard().download(siteId, parent, flags);
        seen = QString("%1 %2 %3").arg(d->metaObject()->className(), d->windowTitle()).arg(siteId);
        // A zero-delay shot with the dialog as context runs inside the dialog's own modal loop. It
        // records that the dialog was visible, then rejects, which ends the run.
        QTimer::singleShot(0, d.get(), [&ran, dialog = d.get()] {
            ran = dialog->isVisible();
            dialog->reject();
        });
        return d;
    };
    u.tbDeviceList->setCurrentIndex(0);
    u.siteListWidget->setCurrentItem(siteFour);
    download->trigger();
    // The captured strings are filled during trigger, so references to these locals stay valid
    // while the lambda runs.
    EXPECT_EQ(seen, QString("CDlgDownload Download %1").arg(four));
    EXPECT_TRUE(ran);
}
