// The main window's form on its own: names, classes, start states and pictures.
#include "support/TestSupport.h"
#include "ui_Kelvo.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds a plain QMainWindow and runs the generated setupUi on it. Each test therefore sees only
// what the form sets, without the main window class's own code.
class KelvoFormTest : public ::testing::Test
{
protected:
    // A fresh window per test keeps resizes and checked states from one test out of the next.
    void SetUp() override
    {
        window = std::make_unique<QMainWindow>();
        ui.setupUi(window.get());
    }

    // Searches the whole child tree by object name. T defaults to QObject so layouts, actions and
    // button groups can be found too. Because findChild casts, a name whose object is not a T
    // yields nullptr.
    template <typename T = QObject> T* find(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }

    // The window owns every object setupUi creates, and ui only points into it, so ui is valid
    // only while window lives.
    std::unique_ptr<QMainWindow> window;
    Ui_KelvoClass ui;
};

// Pairs an object name with the exact class name the meta-object must report.
struct NamedClass
{
    const char* name;
    const char* className;
};

// Every element the window's code reaches by name, with the class it must be.
const NamedClass kElements[] = {
    {"centralWidget", "QWidget"},
    {"mainToolBar", "QToolBar"},
    {"actionLive", "QAction"},
    {"actionPB", "QAction"},
    {"actionDisconnect", "QAction"},
    {"actionDisconnectAll", "QAction"},
    {"actionConfiguration", "QAction"},
    {"actionAbout", "QAction"},
    {"actionFullScreen", "QAction"},
    {"actionPreviousGroup", "QAction"},
    {"actionNextGroup", "QAction"},
    {"actionMap_Editor", "QAction"},
    {"horizontalLayout_3", "QHBoxLayout"},
    {"vlLeft", "QVBoxLayout"},
    {"vlCenter", "QVBoxLayout"},
    {"tbDeviceList", "QToolBox"},
    {"pageSite", "QWidget"},
    {"pageFavorite", "QWidget"},
    {"siteListWidget", "KelvoTreeWidget"},
    {"favoriteListWidget", "KelvoTreeWidget"},
    {"tbControl", "QToolBox"},
    {"pagePTZ", "QWidget"},
    {"pageImageControl", "QWidget"},
    {"pageAlarm", "QWidget"},
    {"pagePBControl", "QWidget"},
    {"verticalLayout_7", "QVBoxLayout"},
    {"gridLayout", "QGridLayout"},
    {"gridLayout_2", "QGridLayout"},
    {"gridLayout_3", "QGridLayout"},
    {"gridLayout_4", "QGridLayout"},
    {"cbPTZSpeed", "QComboBox"},
    {"lePTZNumberEdit", "QLineEdit"},
    {"tbZoomIn", "QToolButton"},
    {"tbZoomOut", "QToolButton"},
    {"tbFocusIn", "QToolButton"},
    {"tbFocusOut", "QToolButton"},
    {"tbIrisOpen", "QToolButton"},
    {"tbIrisClose", "QToolButton"},
    {"tbPTZEnable", "QToolButton"},
    {"tbRF", "QToolButton"},
    {"tbESC", "QToolButton"},
    {"tbPTZLU", "QToolButton"},
    {"tbPTZUP", "QToolButton"},
    {"tbPTZRU", "QToolButton"},
    {"tbPTZLEFT", "QToolButton"},
    {"tbPTZMenu", "QToolButton"},
    {"tbPTZRIGHT", "QToolButton"},
    {"tbPTZLD", "QToolButton"},
    {"tbPTZDOWN", "QToolButton"},
    {"tbPTZRD", "QToolButton"},
    {"tbPTZBackspace", "QToolButton"},
    {"tbPTZ0", "QToolButton"},
    {"tbPTZ5", "QToolButton"},
    {"tbPTZ9", "QToolButton"},
    {"tbPreset", "QToolButton"},
    {"tbScan", "QToolButton"},
    {"tbTurbo", "QToolButton"},
    {"tbTour", "QToolButton"},
    {"tbPattern", "QToolButton"},
    {"tbHome", "QToolButton"},
    {"tbAlarm", "QToolButton"},
    {"tbCamAlarmOutOn", "QToolButton"},
    {"tbCamAlarmOutOff", "QToolButton"},
    {"tbShift", "QToolButton"},
    {"tbEnter", "QToolButton"},
    {"btnPTZNum", "QButtonGroup"},
    {"hsBrightness", "QSlider"},
    {"hsContrast", "QSlider"},
    {"hsHue", "QSlider"},
    {"hsSaturation", "QSlider"},
    {"lBrightness", "QLabel"},
    {"lContrast", "QLabel"},
    {"lHue", "QLabel"},
    {"lSaturation", "QLabel"},
    {"cbDeinterlaced", "QComboBox"},
    {"pbImageControlSave", "QPushButton"},
    {"pbColorControlReset", "QPushButton"},
    {"horizontalLayout_11", "QHBoxLayout"},
    {"pbRelayOn1", "QToolButton"},
    {"pbRelayOff16", "QToolButton"},
    {"label_30", "QLabel"},
    {"btnGroupRelayOn", "QButtonGroup"},
    {"btnGroupRelayOff", "QButtonGroup"},
    {"formLayout", "QFormLayout"},
    {"dePcDate", "QDateEdit"},
    {"tePcTime", "QTimeEdit"},
    {"tbTimeGoto", "QToolButton"},
    {"hsPBSpeed", "QSlider"},
    {"lPbControlSpeed", "QLabel"},
    {"tbPBFirst", "QToolButton"},
    {"tbPBRWStep", "QToolButton"},
    {"tbPBRW", "QToolButton"},
    {"tbPBPause", "QToolButton"},
    {"tbPBFW", "QToolButton"},
    {"tbPBFFStep", "QToolButton"},
    {"tbPBLast", "QToolButton"},
    {"frameDisplay", "QFrame"},
    {"twDisplay", "QTabWidget"},
    {"tab_5", "QWidget"},
    {"tabBottom", "QTabWidget"},
    {"tabStatus", "QWidget"},
    {"tabSystem", "QWidget"},
    {"tabEvent", "QWidget"},
    {"tabPlaybackEvent", "QWidget"},
    {"tabTimetableFrame", "QWidget"},
    {"twStatus", "QTableWidget"},
    {"twSystem", "QTableView"},
    {"twEvent", "QTableView"},
    {"twPbEvent", "QTableWidget"},
    {"btnSysScrollFix", "QToolButton"},
    {"cbSysSiteName", "QComboBox"},
    {"cbSysCategory", "QComboBox"},
    {"btnSysListExport", "QToolButton"},
    {"btnEvtScrollFix", "QToolButton"},
    {"cbEvtSiteName", "QComboBox"},
    {"cbEvtCategory", "QComboBox"},
    {"btnEvtListExport", "QToolButton"},
    {"cbPBEventCategory", "QComboBox"},
    {"dePbEvtDate", "QDateEdit"},
    {"dePbEvtTimeF", "QTimeEdit"},
    {"dePbEvtTimeT", "QTimeEdit"},
    {"pbPbEvtSearch", "QPushButton"},
    {"cwTtCalendar", "QCalendarWidget"},
    {"leTimetableCurrentTs", "QLineEdit"},
    {"tbSyncPlay", "QToolButton"},
    {"tbTTZoomIn", "QToolButton"},
    {"tbTTZoomOut", "QToolButton"},
    {"btnTTpre", "QToolButton"},
    {"btnTTnext", "QToolButton"},
    {"timetableTitleWidget", "TimetableTimeTitleWidget"},
    {"scrollArea", "QScrollArea"},
    {"saTimeTable", "TimetableWidget"},
};

// className gives the most-derived class, so promoted widgets such as KelvoTreeWidget must report
// their own name, not their base class.
TEST_F(KelvoFormTest, EveryElementHasItsNameAndClass)
{
    EXPECT_EQ(window->objectName(), "KelvoClass");
    for (const NamedClass& e : kElements) {
        QObject* obj = find(e.name);
        // ASSERT stops at the first missing name, and the streamed name says which one it was.
        ASSERT_NE(obj, nullptr) << e.name;
        EXPECT_STREQ(obj->metaObject()->className(), e.className) << e.name;
    }
}

// Checks the start state as setupUi leaves it, before the window is ever shown.
TEST_F(KelvoFormTest, WindowTitleSizeAndStartPages)
{
    EXPECT_EQ(window->windowTitle(), "Quorvi Zux2");
    EXPECT_EQ(window->size(), QSize(1145, 803));
    EXPECT_EQ(window->centralWidget(), ui.centralWidget);
    EXPECT_EQ(ui.tbDeviceList->currentIndex(), 0);
    // Index 2 is the third page; the next line ties it to its text, "Alarm Control".
    EXPECT_EQ(ui.tbControl->currentIndex(), 2);
    EXPECT_EQ(ui.tbControl->itemText(ui.tbControl->currentIndex()), "Alarm Control");
    EXPECT_EQ(ui.tabBottom->currentIndex(), 0);
    EXPECT_EQ(ui.tabBottom->tabText(0), "Status View");
    EXPECT_EQ(ui.twDisplay->count(), 1);
    EXPECT_EQ(ui.twDisplay->tabText(0), "+");
    // The two tool boxes differ on purpose: the device list has no spacing, the control box 6.
    EXPECT_EQ(ui.tbDeviceList->layout()->spacing(), 0);
    EXPECT_EQ(ui.tbControl->layout()->spacing(), 6);
}

// Checks page and tab order by index, so a reordered page fails even if every text still exists.
TEST_F(KelvoFormTest, PagesAndTabsInOrder)
{
    const char* controlPages[] = {"PTZ Control", "Image Control", "Alarm Control",
                                  "Playback Control"};
    ASSERT_EQ(ui.tbControl->count(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ui.tbControl->itemText(i), controlPages[i]);
    ASSERT_EQ(ui.tbDeviceList->count(), 2);
    EXPECT_EQ(ui.tbDeviceList->widget(0), ui.pageSite);
    EXPECT_EQ(ui.tbDeviceList->itemText(1), "Favorite");
    const char* bottomTabs[] = {"Status View", "System View", "Live Event View",
                                "Playback Event View", "Timetable"};
    ASSERT_EQ(ui.tabBottom->count(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ui.tabBottom->tabText(i), bottomTabs[i]);
    // The last tab is checked by widget as well as text, so the timetable frame must sit at index
    // 4.
    EXPECT_EQ(ui.tabBottom->widget(4), ui.tabTimetableFrame);
}

TEST_F(KelvoFormTest, CheckedDisabledAndHiddenAtStart)
{
    EXPECT_TRUE(ui.actionLive->isCheckable());
    EXPECT_TRUE(ui.actionLive->isChecked());
    EXPECT_TRUE(ui.actionPB->isCheckable());
    EXPECT_FALSE(ui.actionPB->isChecked());
    EXPECT_TRUE(ui.tbShift->isCheckable());
    EXPECT_TRUE(ui.tbShift->isChecked());
    EXPECT_FALSE(ui.actionMap_Editor->isEnabled());
    EXPECT_FALSE(ui.actionMap_Editor->isVisible());
    EXPECT_FALSE(ui.tbTTZoomOut->isEnabled());
    EXPECT_TRUE(ui.tbTTZoomIn->isEnabled());

    // Every other checkable button of the form starts unchecked, and nothing else is disabled;
    // the tool bar's and the calendar's own buttons have no names and follow their actions.
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        // Unnamed buttons and Qt's own "qt_" children, such as those inside the calendar, are
        // skipped.
        if (b->objectName().isEmpty() || b->objectName().startsWith("qt_"))
            continue;
        // tbShift is the one named button expected to start checked.
        if (b != ui.tbShift) {
            EXPECT_FALSE(b->isChecked()) << b->objectName().toStdString();
        }
        // tbTTZoomOut is the one named button expected to start disabled.
        if (b != ui.tbTTZoomOut) {
            EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        }
    }
    // These buttons can be checked even though the loop above proves they start unchecked.
    const char* checkable[] = {"tbPBRW", "tbPBPause", "tbPBFW", "btnSysScrollFix",
                               "btnEvtScrollFix"};
    for (const char* name : checkable)
        EXPECT_TRUE(find<QAbstractButton>(name)->isCheckable()) << name;
    EXPECT_FALSE(ui.tbPBFirst->isCheckable());
    EXPECT_FALSE(ui.tbPBFFStep->isCheckable());
}

// Separators become empty strings in both lists, so their positions are checked too.
TEST_F(KelvoFormTest, ToolBarActionsInOrder)
{
    const QList<QAction*> actions = ui.mainToolBar->actions();
    const char* expected[] = {"actionLive",
                              "actionPB",
                              "",
                              "actionDisconnect",
                              "actionDisconnectAll",
                              "",
                              "actionFullScreen",
                              "actionPreviousGroup",
                              "actionNextGroup",
                              "actionMap_Editor",
                              "",
                              "actionConfiguration",
                              "",
                              "actionAbout"};
    QStringList names;
    for (QAction* a : actions)
        names << (a->isSeparator() ? QString() : a->objectName());
    QStringList want;
    for (const char* e : expected)
        want << e;
    // Comparing whole lists makes an added, missing or moved action fail.
    EXPECT_EQ(names, want);
    EXPECT_FALSE(ui.mainToolBar->isMovable());
    EXPECT_FALSE(ui.mainToolBar->isFloatable());
    EXPECT_EQ(ui.mainToolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    // The bar must stay fixed at the top, neither movable nor floatable.
    EXPECT_EQ(window->toolBarArea(ui.mainToolBar), Qt::TopToolBarArea);
}

// None of the three groups is exclusive, so checking one button never unchecks another.
TEST_F(KelvoFormTest, ButtonGroupsAreNotExclusiveAndKeepTheirOrder)
{
    ASSERT_EQ(ui.btnGroupRelayOn->buttons().size(), 16);
    ASSERT_EQ(ui.btnGroupRelayOff->buttons().size(), 16);
    EXPECT_FALSE(ui.btnGroupRelayOn->exclusive());
    EXPECT_FALSE(ui.btnGroupRelayOff->exclusive());
    EXPECT_FALSE(ui.btnPTZNum->exclusive());
    // Rows of the alarm page, column by column: 1, 5, 9, 13, 2, 6, ...
    const int relayOrder[16] = {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16};
    // The test takes the order of buttons() as the order the form adds them, which follows the
    // page's columns.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(ui.btnGroupRelayOn->buttons()[i]->objectName(),
                  QString("pbRelayOn%1").arg(relayOrder[i]));
        EXPECT_EQ(ui.btnGroupRelayOff->buttons()[i]->objectName(),
                  QString("pbRelayOff%1").arg(relayOrder[i]));
    }
    // The keypad lists 1 to 9 first and 0 last: for index 9, padOrder gives '0', so tbPTZ0 is
    // expected tenth.
    const QString padOrder = "1234567890";
    ASSERT_EQ(ui.btnPTZNum->buttons().size(), 10);
    for (int i = 0; i < 10; ++i) {
        QAbstractButton* b = ui.btnPTZNum->buttons()[i];
        EXPECT_EQ(b->objectName(), QString("tbPTZ") + padOrder[i]);
        EXPECT_FALSE(b->isCheckable());
    }

    // Checking relay buttons leaves the others, the partner of the same relay included, alone.
    ui.pbRelayOn5->setChecked(true);
    // These checks set On and Off for relay 5 at once; both stay checked, which an exclusive group
    // would not allow.
    ui.pbRelayOn9->setChecked(true);
    ui.pbRelayOff5->setChecked(true);
    EXPECT_TRUE(ui.pbRelayOn5->isChecked());
    EXPECT_TRUE(ui.pbRelayOn9->isChecked());
    EXPECT_TRUE(ui.pbRelayOff5->isChecked());
    EXPECT_EQ(ui.pbRelayOn5->text(), "ON");
    EXPECT_EQ(ui.pbRelayOff5->text(), "OFF");
    // label_19 is not in kElements; only its text is checked here.
    EXPECT_EQ(ui.label_19->text(), "5");
}

// Holds a combo box's object name with the item texts it must hold, in order.
struct ComboItems
{
    const char* name;
    QStringList items;
};

TEST_F(KelvoFormTest, ComboBoxItems)
{
    const ComboItems combos[] = {
        {"cbPTZSpeed", {"Auto", "1", "2", "3", "4", "5"}},
        {"cbDeinterlaced", {"None", "Simple"}},
        {"cbSysCategory", {"All", "Current Login", "HDD Failure", "Offline"}},
        {"cbEvtCategory", {"All", "Motion", "Alarm", "Video Loss", "Text-in"}},
        {"cbPBEventCategory", {"All", "Motion", "Alarm", "Video Loss", "Bookmark", "Text-In"}},
        {"cbSysSiteName", {}},
        {"cbEvtSiteName", {}},
    };
    // The site-name combos are expected empty, since the form gives them no items.
    for (const ComboItems& c : combos) {
        auto* box = find<QComboBox>(c.name);
        ASSERT_NE(box, nullptr) << c.name;
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        // Comparing whole lists catches extra, missing or reordered items.
        EXPECT_EQ(items, c.items) << c.name;
    }
}

// Compares texts, formats, tool tips and icon sizes exactly as the form sets them.
TEST_F(KelvoFormTest, TextsFormatsAndTips)
{
    EXPECT_EQ(ui.tePcTime->displayFormat(), "AP h:mm:ss");
    EXPECT_EQ(ui.lBrightness->text(), "50");
    EXPECT_EQ(ui.lSaturation->text(), "50");
    EXPECT_EQ(ui.lPbControlSpeed->text(), "100");
    EXPECT_EQ(ui.tbPTZBackspace->text(), "<-");
    EXPECT_EQ(ui.tbTimeGoto->text(), "Go");
    // The far-focus picture says "near" and the near one "far", as the operators know them.
    EXPECT_EQ(ui.tbFocusIn->toolTip(), "Focus near");
    EXPECT_EQ(ui.tbFocusOut->toolTip(), "Focus far");
    EXPECT_EQ(ui.actionPB->toolTip(), "PLAYBACK");
    EXPECT_EQ(ui.actionAbout->text(), "Help");
    EXPECT_EQ(ui.btnEvtListExport->toolTip(), "Save Live Event");
    EXPECT_EQ(ui.tbPBFFStep->toolTip(), "Step Forward");
    // The icon sizes differ between button sets, so each set is checked once.
    EXPECT_EQ(ui.tbPTZ1->iconSize(), QSize(20, 20));
    EXPECT_EQ(ui.tbZoomIn->iconSize(), QSize(17, 19));
    EXPECT_EQ(ui.tbTTZoomOut->iconSize(), QSize(17, 17));
}

// Columns without a header item give an empty string, so the list length always equals the column
// count.
QStringList headerTexts(QTableWidget* table)
{
    QStringList texts;
    for (int i = 0; i < table->columnCount(); ++i) {
        QTableWidgetItem* item = table->horizontalHeaderItem(i);
        texts << (item ? item->text() : QString());
    }
    return texts;
}

// Header texts are checked only for the two QTableWidgets, because the form fills in their
// headers.
TEST_F(KelvoFormTest, TableHeadersAndRules)
{
    EXPECT_EQ(headerTexts(ui.twStatus), QStringList({"Site Name", "MAC Address", "Event", "Relay",
                                                     "REC", "HDD", "Date / Time"}));
    EXPECT_EQ(headerTexts(ui.twPbEvent), QStringList({"Date / Time", "Log"}));
    for (QTableWidget* t : {ui.twStatus, ui.twPbEvent})
        EXPECT_EQ(t->rowCount(), 0);
    // The live Event and System views get their rows and header texts from the window.
    for (QTableView* t : {static_cast<QTableView*>(ui.twStatus), ui.twSystem, ui.twEvent,
                          static_cast<QTableView*>(ui.twPbEvent)}) {
        // All four tables are read-only and do not highlight header sections.
        EXPECT_EQ(t->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_FALSE(t->verticalHeader()->highlightSections());
    }
    // System and Live Event views hide row numbers; the Playback Event view keeps them and wraps
    // long text.
    EXPECT_TRUE(ui.twSystem->verticalHeader()->isHidden());
    EXPECT_TRUE(ui.twEvent->verticalHeader()->isHidden());
    EXPECT_FALSE(ui.twPbEvent->verticalHeader()->isHidden());
    EXPECT_TRUE(ui.twPbEvent->wordWrap());
}

// On a window 2400 wide, the left tool boxes must stay within 225 while the display frame takes
// the rest.
TEST_F(KelvoFormTest, LeftBoxesStayNarrowOnAWideWindow)
{
    window->resize(2400, 1000);
    window->show();
    // Activating the layout applies the geometry at once, so the widths read below are the resized
    // ones.
    ui.centralWidget->layout()->activate();
    EXPECT_LE(ui.tbDeviceList->width(), 225);
    EXPECT_LE(ui.tbControl->width(), 225);
    EXPECT_GT(ui.frameDisplay->width(), 1500);
    // Stretch 20 to 80 splits the row between the left column and the centre; the bounds above
    // still cap the left boxes.
    EXPECT_EQ(ui.horizontalLayout_3->stretch(0), 20);
    EXPECT_EQ(ui.horizontalLayout_3->stretch(1), 80);
    EXPECT_EQ(ui.vlCenter->stretch(0), 80);
    EXPECT_EQ(ui.vlLeft->stretch(1), 52);
}

// Every built-in picture or sound the form, the trees and the window name must load.
TEST(KelvoPictures, EveryNamedResourceLoads)
{
    // Reads the form's source file, not the compiled form, to collect every resource path it
    // names.
    QFile form(zux2test::sourcePath("mainwindow/Kelvo.ui"));
    ASSERT_TRUE(form.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(form.readAll());
    QSet<QString> paths;
    // Matches from ":/Kelvo/" through letters, digits, '_', '.' and '/', stopping at a quote or
    // '<'. For example, `>:/Kelvo/images/a.png</` yields ":/Kelvo/images/a.png".
    QRegularExpression re(":/Kelvo/[A-Za-z0-9_./]+");
    for (auto it = re.globalMatch(text); it.hasNext();)
        paths.insert(it.next().captured(0));
    // More than 60 distinct paths guards against the pattern silently matching nothing.
    EXPECT_GT(paths.size(), 60);
    // Paths that the trees and the window use in code are added by hand; because paths is a set,
    // any that the form also names are counted once.
    const char* alsoNamed[] = {
        ":/Kelvo/images/icon_folder.png",          ":/Kelvo/images/icon_cam.png",
        ":/Kelvo/images/icon_monitor16.png",       ":/Kelvo/images/icon_site_dis.png",
        ":/Kelvo/images/toolbar/icon_live_24.png", ":/Kelvo/images/toolbar/icon_help_24.png",
        ":/Kelvo/images/DeviceStaus/icon_rec.png"};
    for (const char* p : alsoNamed)
        paths.insert(p);
    for (const QString& path : paths) {
        // QImage stays null when the resource is missing or cannot be decoded.
        QImage img(path);
        EXPECT_FALSE(img.isNull()) << path.toStdString();
    }

    // The alarm sound: a RIFF/WAVE file with a PCM format chunk and some samples.
    QFile wav(":/Kelvo/wav/alarm.wav");
    ASSERT_TRUE(wav.open(QIODevice::ReadOnly));
    const QByteArray data = wav.readAll();
    // A PCM WAV header is 44 bytes, so anything longer holds at least some sample data.
    ASSERT_GT(data.size(), 44);
    EXPECT_EQ(data.left(4), "RIFF");
    // "WAVE" at offset 8 is followed directly by the "fmt " chunk id.
    EXPECT_EQ(data.mid(8, 8), "WAVEfmt ");
    // "data" at 36 means the format chunk is the plain 16-byte PCM form.
    EXPECT_EQ(data.mid(36, 4), "data");
}

} // namespace
