// The playback panel of the real window offscreen, its playback frame holding fake sites that
// record what they are asked: the playback bar per family, speed and direction, the calendar
// colours and resets, go-tos from the editors, the calendar and the timetable, the one-second
// follow of the play time, held step buttons and the start of playback.

#include "support/EventLoopWait.h"
#include "KelvoProbe.h"
#include "PlaybackWindowSupport.h"

#include "app/Configuration.h"
#include "app/storage/DBManager.h"
#include "support/TestSupport.h"
#include "videowall/DisplayFrame.h"
#include "videowall/PlaybackSite.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTextCharFormat>
#include <QToolButton>

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

using mainwindowtest::runEventsFor;
using mainwindowtest::runEventsUntil;
using walltest::CPlaybackSite;

// Fixture that opens the real window on a database holding one site row per model group, with the
// playback tab current; fake sites added by the tests append what they are asked to `calls`, which
// `count` searches.
class KelvoPlayback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mainwindowtest::writePlaybackSettings(false);
        {
            // The first window makes the database and its group; the family rows go in then.
            g_Configuration = CConfiguration();
            auto first = std::make_unique<Kelvo>();
            KelvoProbe probe(*first);
            ASSERT_FALSE(probe.groups().isEmpty());
            // Groups 0 to 4 inclusive give five rows, keyed by group in `rows`, so
            // `addSite(group)` can bind a cell to the row of the same family.
            for (int group = 0; group <= 4; ++group) {
                SITE_DB_ITEM site;
                site.group_id = probe.groups()[0]->id;
                site.modelgroup = group;
                site.totalcamera = 4;
                site.port = 9;
                copyDBText(site.name, QStringLiteral("Family %1").arg(group));
                copyDBText(site.ip, QStringLiteral("127.0.0.1"));
                rows[group] = static_cast<int>(g_DBManager.insertSite(&site));
                // Every later `bindCell` uses these ids, so a zero or negative id stops the test
                // here rather than in a confusing later check.
                ASSERT_GT(rows[group], 0);
            }
            // The first window is destroyed and the database closed before the second window is
            // built, so the second one starts from a database that already holds the five rows.
            first.reset();
            g_DBManager.close();
        }
        // Reset again so the second window reads its settings fresh instead of keeping the state
        // the first window left in the global.
        g_Configuration = CConfiguration();
        w = std::make_unique<Kelvo>();
        probe = std::make_unique<KelvoProbe>(*w);
        // Playback without connecting the tree's site: no current item.
        probe->ui().siteListWidget->setCurrentItem(nullptr);
        // Index 1 is the playback tab; the asserts check that switching to it made the playback
        // frame, in mode 1, the current frame.
        probe->ui().twDisplay->setCurrentIndex(1);
        frame = probe->frames().value(1);
        ASSERT_EQ(probe->currentFrame(), frame);
        ASSERT_EQ(frame->getMode(), 1);
        // Set to zero because the tests count `TimeGoto` calls right after the action that
        // triggers them, with no wait.
        frame->setTimeGotoPause(std::chrono::milliseconds(0));
    }
    void TearDown() override
    {
        // `frame` stays null when an assert in `SetUp` returned early, and then there are no sites
        // to drop.
        if (frame)
            dropSites();
        // The probe is reset before the window it refers to is closed and destroyed.
        probe.reset();
        if (w && w->isVisible())
            w->close();
        w.reset();
        g_DBManager.close();
    }

    // Empties the cells before the sites go, as the window's disconnect does.
    void dropSites()
    {
        frame->resetCells();
        frame->releaseAllSites();
    }
    // A fake site of a family in the playback frame, shown in cell 0 (the focused one).
    CPlaybackSite* addSite(int group, const CPlaybackSite::Answers& answers = {}, int channel = 0)
    {
        // The fake site gets id group + 1 (group 0 gives 1) and shares the fixture's `calls` log
        // by pointer.
        auto site =
            std::make_unique<CPlaybackSite>(static_cast<unsigned int>(group) + 1, &calls, answers);
        // The frame takes ownership of the moved site; the returned base pointer is cast back to
        // reach the fake's own type.
        auto* raw = static_cast<CPlaybackSite*>(
            frame->addSiteEntry(std::move(site), OPENSITEPARAM(), group));
        // Each call rebinds cell 0, so after two `addSite` calls the later site is the one in the
        // focused cell.
        frame->bindCell(0, raw, rows[group], channel, 100, "CH", "site");
        return raw;
    }
    // Substring match: "TimeGoto" counts every go-to whatever its time, and "Timetable" every map
    // request whatever its day.
    int count(const std::string& call) const
    {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const auto& c) {
            return c.find(call) != std::string::npos;
        }));
    }
    Ui::KelvoClass& ui() { return probe->ui(); }

    zux2test::CTempHome home;
    // Model group to the site row id inserted for it in `SetUp`.
    std::map<int, int> rows;
    std::unique_ptr<Kelvo> w;
    std::unique_ptr<KelvoProbe> probe;
    CDisplayFrame* frame = nullptr;
    // Cleared by tests between cases, so each count covers only the calls since the last clear.
    std::vector<std::string> calls;
};

// With no site in the frame, all eleven controls of the bar and the go-to editors are disabled.
TEST_F(KelvoPlayback, WithoutAnOpenSiteTheBarIsDisabled)
{
    probe->updatePlaybackBar();
    for (QWidget* control :
         {static_cast<QWidget*>(ui().dePcDate), static_cast<QWidget*>(ui().tePcTime),
          static_cast<QWidget*>(ui().tbTimeGoto), static_cast<QWidget*>(ui().hsPBSpeed),
          static_cast<QWidget*>(ui().tbPBFirst), static_cast<QWidget*>(ui().tbPBRWStep),
          static_cast<QWidget*>(ui().tbPBRW), static_cast<QWidget*>(ui().tbPBPause),
          static_cast<QWidget*>(ui().tbPBFW), static_cast<QWidget*>(ui().tbPBFFStep),
          static_cast<QWidget*>(ui().tbPBLast)})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
}

TEST_F(KelvoPlayback, TheSliderAndTheStepButtonsFollowTheFocusedSitesFamily)
{
    const struct
    {
        int group;
        int minimum;
        int maximum;
        bool steps;
    } cases[] = {
        {0, 0, 14, true}, {1, 2, 12, false}, {2, 5, 9, false}, {3, 0, 14, true}, {4, 0, 14, true}};
    for (const auto& c : cases) {
        // Dropping first leaves one site per case, so the bar is read from that family alone.
        dropSites();
        addSite(c.group);
        probe->updatePlaybackBar();
        SCOPED_TRACE("model group " + std::to_string(c.group));
        EXPECT_EQ(ui().hsPBSpeed->minimum(), c.minimum);
        EXPECT_EQ(ui().hsPBSpeed->maximum(), c.maximum);
        EXPECT_EQ(ui().tbPBFFStep->isEnabled(), c.steps);
        EXPECT_EQ(ui().tbPBRWStep->isEnabled(), c.steps);
        EXPECT_TRUE(ui().tbPBFW->isEnabled());
        EXPECT_TRUE(ui().tbTimeGoto->isEnabled());
        // The site's speed 8 (1x) is shown without reaching the sites again.
        EXPECT_EQ(ui().hsPBSpeed->value(), 8);
        EXPECT_EQ(ui().lPbControlSpeed->text(), "1 x");
        // `calls` is cleared at the end of each case, so this zero holds for each family
        // separately.
        EXPECT_EQ(count("SetPlaySpeed"), 0);
        calls.clear();
    }
}

TEST_F(KelvoPlayback, ASpeedTheSliderCannotShowLeavesItLowWithTheTrueLabel)
{
    CPlaybackSite::Answers answers;
    answers.speed = 0; // -64x, outside a Hikvision slider
    addSite(2, answers);
    probe->updatePlaybackBar();
    // A slider clamps its value into its range, so for family 2 the value sits at the minimum 5
    // while the label still shows the site's speed.
    EXPECT_EQ(ui().hsPBSpeed->value(), 5);
    EXPECT_EQ(ui().lPbControlSpeed->text(), "-64 x");
    EXPECT_EQ(count("SetPlaySpeed"), 0) << "a new range is no speed change for the sites";
}

TEST_F(KelvoPlayback, MovingTheSliderSetsEverySitesSpeedAndTheDirectionButtons)
{
    const struct
    {
        int index;
        const char* label;
        bool forward, backward, paused;
    } cases[] = {{7, "0 x", false, false, true},
                 {3, "-8 x", false, true, false},
                 {12, "16 x", true, false, false},
                 {6, "-1 x", false, true, false}};
    addSite(0);
    addSite(4);
    frame->bindCell(0, frame->cells()->at(0)->site, rows[4], 0, 100, "CH", "site");
    for (const auto& c : cases) {
        calls.clear();
        ui().hsPBSpeed->setValue(c.index);
        SCOPED_TRACE("index " + std::to_string(c.index));
        // Two sites were added, so the exact speed index must reach both: a count of 2.
        EXPECT_EQ(count("SetPlaySpeed " + std::to_string(c.index)), 2) << "every site";
        EXPECT_EQ(ui().lPbControlSpeed->text(), c.label);
        EXPECT_EQ(ui().tbPBFW->isChecked(), c.forward);
        EXPECT_EQ(ui().tbPBRW->isChecked(), c.backward);
        EXPECT_EQ(ui().tbPBPause->isChecked(), c.paused);
        EXPECT_EQ(ui().hsPBSpeed->value(), c.index);
    }
}

TEST_F(KelvoPlayback, PlayButtonsReachEverySiteAndTheDirectionIsReadBack)
{
    CPlaybackSite::Answers answers;
    answers.direction = 4;
    addSite(0);
    // The second site is bound to cell 0 last, so its answered direction is the one read back for
    // the buttons.
    addSite(0, answers); // the focused one
    ui().tbPBPause->click();
    // Each button goes to both sites, so every count here is 2.
    EXPECT_EQ(count("Pause"), 2);
    EXPECT_TRUE(ui().tbPBPause->isChecked());
    EXPECT_FALSE(ui().tbPBFW->isChecked());
    ui().tbPBFW->click();
    ui().tbPBRW->click();
    EXPECT_EQ(count("PlayForward"), 2);
    EXPECT_EQ(count("PlayBackward"), 2);
}

// Calendar bytes of one month, channel count 2: (day, hour, channel, mark).
std::vector<unsigned char> calendarOf(int month, const std::vector<std::array<int, 4>>& marks)
{
    const int count = 2;
    // Every month gets 31 day slots, so February 30 and 31 still have room in the buffer and are
    // written without overflow.
    std::vector<unsigned char> data(size_t(count) * 12 * 31 * 24, 0);
    for (const auto& m : marks)
        data[size_t(m[2] + count * (m[1] + 24 * ((m[0] - 1) + 31 * (month - 1))))] =
            static_cast<unsigned char>(m[3]);
    return data;
}

TEST_F(KelvoPlayback, CalendarDaysTakeTheColourOfTheirStrongestMark)
{
    ui().cwTtCalendar->setCurrentPage(2026, 2);
    CPlaybackSite::Answers answers;
    answers.calendarCount = 2;
    answers.calendar = calendarOf(2, {{3, 1, 0, 0x04},
                                      {3, 5, 1, 0x08},
                                      {4, 0, 0, 0x04},
                                      {4, 23, 1, 0x04},
                                      {5, 7, 0, 0x01},
                                      {6, 7, 1, 0x02},
                                      {7, 7, 0, 0x20},
                                      {9, 12, 1, 0x10},
                                      {10, 12, 1, 0x01},
                                      {10, 13, 0, 0x04},
                                      {30, 2, 0, 0x08},
                                      {31, 2, 0, 0x04}});
    addSite(0, answers);
    // Formats are reset first so only the colours set from this answer are checked.
    probe->resetCalendarFormats();
    ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "slotRecvCalendar"));
    // The strongest mark wins across hours and channels: day 3 has 0x04 and 0x08 and shows red,
    // day 10 has 0x01 and 0x04 and shows green, and day 7 with only 0x20 shows the same light gray
    // as the unmarked day 8.
    const std::map<int, QColor> expected = {{3, Qt::red},    {4, Qt::green},     {5, Qt::yellow},
                                            {6, Qt::yellow}, {7, Qt::lightGray}, {8, Qt::lightGray},
                                            {9, Qt::red},    {10, Qt::green}};
    for (const auto& day : expected)
        EXPECT_EQ(ui().cwTtCalendar->dateTextFormat(QDate(2026, 2, day.first)).foreground().color(),
                  day.second)
            << "February " << day.first;
    // February 30 and 31 are no dates: nothing spills into March.
    const auto formats = ui().cwTtCalendar->dateTextFormat();
    // February 2026 has 28 days and every one of them gets a format, including those with no mark.
    EXPECT_EQ(formats.size(), 28);
    EXPECT_FALSE(formats.contains(QDate(2026, 3, 2)));
    EXPECT_FALSE(formats.contains(QDate(2026, 3, 3)));
}

TEST_F(KelvoPlayback, CalendarAnswersWithABadChannelCountColourNothing)
{
    // A count of zero, one above 32 or a negative one leaves the date formats empty.
    for (int bad : {0, 33, -1}) {
        dropSites();
        ui().cwTtCalendar->setCurrentPage(2026, 2);
        probe->resetCalendarFormats();
        CPlaybackSite::Answers answers;
        answers.calendarCount = bad;
        addSite(0, answers);
        ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "slotRecvCalendar"));
        EXPECT_TRUE(ui().cwTtCalendar->dateTextFormat().isEmpty()) << bad;
    }
}

TEST_F(KelvoPlayback, ResettingTheCalendarClearsShortMonthsAndBlackensLongOnes)
{
    QCalendarWidget* calendar = ui().cwTtCalendar;
    QTextCharFormat marked;
    marked.setForeground(Qt::green);
    // A green mark set before the reset shows that the reset removes earlier formats.
    calendar->setDateTextFormat(QDate(2026, 2, 10), marked);
    calendar->setCurrentPage(2026, 2);
    probe->resetCalendarFormats();
    EXPECT_TRUE(calendar->dateTextFormat().isEmpty());
    EXPECT_EQ(calendar->weekdayTextFormat(Qt::Sunday).foreground().color(), QColor(Qt::red));
    EXPECT_EQ(calendar->weekdayTextFormat(Qt::Saturday).foreground().color(), QColor(Qt::blue));
    EXPECT_EQ(calendar->weekdayTextFormat(Qt::Wednesday).foreground().color(), QColor(Qt::black));

    // A 31-day month is not emptied: each of its days gets an explicit black foreground.
    calendar->setCurrentPage(2026, 3);
    probe->resetCalendarFormats();
    const auto formats = calendar->dateTextFormat();
    EXPECT_EQ(formats.size(), 31);
    for (int day = 1; day <= 31; ++day)
        EXPECT_EQ(formats.value(QDate(2026, 3, day)).foreground().color(), QColor(Qt::black));
}

TEST_F(KelvoPlayback, AGoToFromTheEditorsAsksForMapsExceptForVendorFamilies)
{
    const struct
    {
        int group;
        int maps;
    } cases[] = {{0, 1}, {1, 1}, {4, 1}, {2, 0}, {3, 0}};
    for (const auto& c : cases) {
        dropSites();
        calls.clear();
        addSite(c.group);
        ui().dePcDate->setDate(QDate(2026, 3, 15));
        ui().tePcTime->setTime(QTime(13, 20, 5));
        ui().tbTimeGoto->click();
        SCOPED_TRACE("model group " + std::to_string(c.group));
        EXPECT_EQ(count("TimeGoto 2026-03-15 13:20:05"), 1);
        EXPECT_EQ(count("Timetable 20260315"), c.maps);
        EXPECT_EQ(count("Calendar 20260315"), c.maps);
        EXPECT_EQ(ui().cwTtCalendar->selectedDate(), QDate(2026, 3, 15));
        EXPECT_EQ(count("TimeGoto"), 1) << "selecting the day asks no second go-to";
    }
}

TEST_F(KelvoPlayback, PickingADayKeepsThePlayTimeOfDay)
{
    CPlaybackSite::Answers answers;
    answers.hasTime = true;
    const int time[6] = {2026, 3, 15, 7, 45, 30};
    std::copy(time, time + 6, answers.time);
    addSite(0, answers);
    addSite(0);
    ui().cwTtCalendar->setSelectedDate(QDate(2026, 3, 20));
    // The time of day comes from the focused site's answer and the go-to reaches both sites, while
    // each map is asked for only once.
    EXPECT_EQ(count("TimeGoto 2026-03-20 07:45:30"), 2);
    EXPECT_EQ(count("Timetable 20260320"), 1);
    EXPECT_EQ(count("Calendar 20260320"), 1);

    dropSites();
    calls.clear();
    addSite(0); // no play time: the start of the day
    ui().cwTtCalendar->setSelectedDate(QDate(2026, 3, 21));
    EXPECT_EQ(count("TimeGoto 2026-03-21 00:00:00"), 1);
}

TEST_F(KelvoPlayback, TimetablePicksGoToTheirTimeOnTheSelectedOrTheirOwnDay)
{
    addSite(0);
    addSite(0);
    ui().cwTtCalendar->setSelectedDate(QDate(2026, 3, 15));
    calls.clear();
    // The first argument is the time as HHMMSS (131500 is 13:15:00); a date of 0 keeps the
    // calendar's selected day.
    emit ui().saTimeTable->changedIndicator(131500, 0);
    EXPECT_EQ(count("TimeGoto 2026-03-15 13:15:00"), 2);
    // A pick that carries its own date goes to the start of that day on both sites.
    emit ui().saTimeTable->changedIndicator(0, 20260314);
    EXPECT_EQ(count("TimeGoto 2026-03-14 00:00:00"), 2);

    // The previous-window button at zoom 0 goes to the start of the previous day.
    ui().saTimeTable->setIndicator(600, 20260315);
    ui().timetableTitleWidget->setIndicator(600, 20260315);
    calls.clear();
    ui().btnTTpre->click();
    EXPECT_EQ(count("TimeGoto 2026-03-14 00:00:00"), 2);
    // The title widget's date follows the step back to the 14th.
    EXPECT_EQ(ui().timetableTitleWidget->indicatorDate(), 20260314);
}

TEST_F(KelvoPlayback, TheOneSecondTimerMovesCursorsTimeFieldAndCalendarWithoutAGoTo)
{
    CPlaybackSite::Answers answers;
    answers.hasTime = true;
    const int time[6] = {2026, 3, 15, 13, 20, 5};
    std::copy(time, time + 6, answers.time);
    addSite(0, answers);
    ui().cwTtCalendar->setSelectedDate(QDate(2026, 3, 1));
    calls.clear();
    // The slot is invoked directly instead of waiting a real second for the timer.
    ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "slotOneSecTimer"));
    EXPECT_EQ(ui().saTimeTable->indicatorMinute(), 13 * 60 + 20);
    EXPECT_EQ(ui().saTimeTable->indicatorDate(), 20260315);
    EXPECT_EQ(ui().timetableTitleWidget->indicatorMinute(), 13 * 60 + 20);
    // The time field shows month/day/year and seconds of the play time.
    EXPECT_EQ(ui().leTimetableCurrentTs->text(), "03/15/2026 13:20:05");
    EXPECT_EQ(ui().cwTtCalendar->selectedDate(), QDate(2026, 3, 15));
    EXPECT_EQ(count("TimeGoto"), 0);
    // The go-to editors show the play position as well, not the time of the login.
    EXPECT_EQ(ui().dePcDate->date(), QDate(2026, 3, 15));
    EXPECT_EQ(ui().tePcTime->time(), QTime(13, 20, 5));
    // ... but leave alone what the operator is typing.
    w->show();
    QApplication::setActiveWindow(w.get());
    ui().tePcTime->setFocus();
    // An offscreen window may not get keyboard focus; the check runs only when the editor actually
    // has it.
    if (ui().tePcTime->hasFocus()) {
        ui().tePcTime->setTime(QTime(9, 0, 0));
        ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "slotOneSecTimer"));
        EXPECT_EQ(ui().tePcTime->time(), QTime(9, 0, 0));
    }

    ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "slotOneMinTimer"));
    // The minute timer asks for the timetable of the play day, the 15th, once.
    EXPECT_EQ(count("Timetable 20260315"), 1);
}

TEST_F(KelvoPlayback, TheTimetableAnswerReachesTheGrid)
{
    CPlaybackSite::Answers answers;
    // Keys pack minute * 128 + channel: 600 * 128 + 2 = 76802 is minute 600 of channel 2.
    answers.timetable = {{600 * 128 + 2, 0x04}, {601 * 128 + 2, 0x08}};
    addSite(0, answers);
    ASSERT_TRUE(QMetaObject::invokeMethod(w.get(), "slotRecvTimetable"));
    EXPECT_EQ(ui().saTimeTable->timetable()->channelCount, 7);
    EXPECT_EQ(ui().saTimeTable->timetable()->minutes[600][2], 0x04);
    EXPECT_EQ(ui().saTimeTable->timetable()->minutes[601][2], 0x08);
}

TEST_F(KelvoPlayback, FirstAndLastRecordAskForThatDaysMaps)
{
    // With records from January 1 to 31, going to the first or last record asks for the maps of
    // that day.
    addSite(0, CPlaybackSite::recordSpan(20260101, 20260131));
    ui().tbPBFirst->click();
    EXPECT_EQ(count("Timetable 20260101"), 1);
    EXPECT_EQ(count("Calendar 20260101"), 1);
    ui().tbPBLast->click();
    EXPECT_EQ(count("Timetable 20260131"), 1);

    dropSites();
    calls.clear();
    addSite(0); // no recording: no maps
    ui().tbPBFirst->click();
    // Without a recording the go-to is still sent, but no day is known, so no map is asked for.
    EXPECT_EQ(count("GotoFirstRecord"), 1);
    EXPECT_EQ(count("Timetable"), 0);
}

TEST_F(KelvoPlayback, TheFocusedScreenScrollsTheTimetable)
{
    // The window is shown and sized and events run, so the scroll area has a real range before it
    // is checked.
    w->resize(1200, 900);
    w->show();
    runEventsFor(200);
    addSite(0, {}, 9);
    // The range must reach 192 first, or a clamped scroll value would hide the result.
    ASSERT_GE(ui().scrollArea->verticalScrollBar()->maximum(), 192);
    probe->updatePlaybackBar();
    EXPECT_EQ(ui().scrollArea->verticalScrollBar()->value(), 192);
}

TEST_F(KelvoPlayback, HoldingAStepButtonStepsEveryTenthOfASecond)
{
    addSite(0);
    emit ui().tbPBFFStep->pressed();
    runEventsFor(1000);
    emit ui().tbPBFFStep->released();
    const int steps = count("StepForward");
    // About ten; a busy machine may fire fewer ticks, never more.
    EXPECT_GE(steps, 3);
    EXPECT_LE(steps, 11);
    // Events run on after the release to check that stepping stopped with it.
    runEventsFor(300);
    EXPECT_EQ(count("StepForward"), steps) << "steps went on after the release";

    emit ui().tbPBRWStep->pressed();
    runEventsFor(500);
    emit ui().tbPBRWStep->released();
    EXPECT_GE(count("StepBackward"), 1);
}

TEST_F(KelvoPlayback, AClickOnAStepButtonStepsOnce)
{
    addSite(0);
    probe->updatePlaybackBar();
    struct Case
    {
        QToolButton* button;
        const char* call;
    };
    for (const Case& c :
         {Case{ui().tbPBFFStep, "StepForward"}, Case{ui().tbPBRWStep, "StepBackward"}}) {
        SCOPED_TRACE(c.call);
        calls.clear();
        ASSERT_TRUE(c.button->isEnabled());
        c.button->click(); // press and release at once: no timer tick between them
        runEventsFor(300);
        EXPECT_EQ(count(c.call), 1);
    }
}

TEST_F(KelvoPlayback, StartingPlaybackWithAGroupSelectedConnectsNothing)
{
    // The farm's factory would create a site for any connection, so a site count of zero shows
    // none was attempted.
    walltest::CSiteFarm farm;
    frame->setSiteFactory(farm.Factory());
    // The top-level item is the group, not a site.
    QTreeWidgetItem* group = ui().siteListWidget->topLevelItem(0);
    ASSERT_NE(group, nullptr);
    ui().siteListWidget->setCurrentItem(group);
    // The indicator and one map cell are set first so their reset to minute 0, date 20000000 and
    // an empty map is visible.
    ui().saTimeTable->setIndicator(700, 20260315);
    ui().saTimeTable->timetable()->minutes[10][0] = 4;
    emit w->signalPlayPB();
    EXPECT_EQ(frame->siteCount(), 0);
    EXPECT_EQ(ui().saTimeTable->indicatorMinute(), 0);
    EXPECT_EQ(ui().saTimeTable->indicatorDate(), 20000000);
    EXPECT_EQ(ui().timetableTitleWidget->indicatorDate(), 20000000);
    EXPECT_EQ(ui().saTimeTable->timetable()->minutes[10][0], 0);
    EXPECT_EQ(ui().cwTtCalendar->selectedDate(), QDate::currentDate());
}

// A Qt message handler can be called from any thread, so the captured lines are guarded by this
// lock.
std::mutex g_linesLock;
std::vector<std::string> g_lines;

// Keeps only the message text; type and context are ignored.
void keepLine(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard<std::mutex> hold(g_linesLock);
    g_lines.push_back(text.toStdString());
}

TEST_F(KelvoPlayback, PlayControlsWriteTheirTimedDebugLines)
{
    addSite(0, CPlaybackSite::recordSpan(20260101, 20260131));
    const QtMessageHandler previous = qInstallMessageHandler(keepLine);
    ui().tbPBFW->click();
    ui().tbPBRW->click();
    ui().tbPBPause->click();
    ui().hsPBSpeed->setValue(10);
    ui().tbPBFirst->click();
    ui().tbPBLast->click();
    // The previous handler is restored before checking, so later output no longer goes into
    // `g_lines`.
    qInstallMessageHandler(previous);
    const char* expected[] = {"PlayControl _ slotPBFW >>>>>>>>>> (",
                              "PlayControl _ slotPBRW >>>>>>>>>>>>>>>>> (",
                              "PlayControl _ slotPBPause >>>>>>>>>>>>>>>>> (",
                              "PlayControl _ slotPBChangeSpeed >>>>>>>>>> (",
                              "PlayControl _ slotGotoFirst >>>>>>>>>>>>>>>>> (",
                              "PlayControl _ slotGotoLast >>>>>>>>>>>>>>>>> ("};
    std::lock_guard<std::mutex> hold(g_linesLock);
    for (const char* line : expected) {
        // A line matches when it starts with the expected prefix and ends with ") \r\n"; the size
        // test keeps the start of `compare` inside short lines.
        const bool found = std::any_of(g_lines.begin(), g_lines.end(), [&](const std::string& l) {
            return l.rfind(line, 0) == 0 && l.size() > 4 &&
                   l.compare(l.size() - 4, 4, ") \r\n") == 0;
        });
        EXPECT_TRUE(found) << line;
    }
}

} // namespace
