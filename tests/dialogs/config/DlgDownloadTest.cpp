// The download dialog offscreen on a temporary home: its form, the split list and the request
// it fills, the target types per model group, the checks before a start, following a download
// through the engine's signals, and closing while a range query or a download is under way.
#include "DlgDownloadSupport.h"
#include "app/ModalBoxes.h"
#include "app/StyleSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace dlgtest;

namespace {

// Each test gets a fresh temporary home and database from `home`, a listening and a mute server, a
// target folder and a recorder of message boxes. Members are built in declaration order, so the
// database is open before `site()` is first called.
class DlgDownload : public ::testing::Test
{
protected:
    // Writes one site row of the given model group and camera count into the fixture's database
    // and returns its id. Rows add up over a test: each loop iteration that calls this inserts
    // another site.
    int site(int modelGroup, int cameras = 16)
    {
        SiteSpec spec;
        spec.modelGroup = modelGroup;
        spec.cameras = cameras;
        // Harlo and Pinetron queries stay pending on the silent server, Zubra's log-in on the
        // mute one.
        spec.port = modelGroup == 4 ? mute.port() : silent.port();
        // `addSite` expects an id above zero, so a failed insert is reported there while the id is
        // still returned.
        return home.addSite(spec);
    }
    // Builds a path inside the temporary target folder. The file itself is not created.
    QString file(const char* name) const { return target.path() + "/" + name; }

    CDownloadHome home;
    CSilentServer silent;
    // The mute server never writes a byte, so a client waiting for a reply on it stays waiting.
    CSilentServer mute{true};
    // The folder the chooser hands back in the tests. It is removed when the fixture ends, which
    // needs write rights on every folder inside it.
    QTemporaryDir target;
    CModalAnswer boxes; // every message box is answered and recorded
};

// How far the text of a picture stands out from its background: the grey-level distance from
// the most common colour (the background) to the colour farthest from it (the text), with a
// few pixels of the edge left out.
int inkContrast(const QImage& picture)
{
    // The picture is converted to 32-bit RGB so that `pixel()` returns comparable `QRgb` values
    // whatever format the grab had.
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    // Three pixels are cut from each side so borders and frame edges do not count as text. For a
    // picture narrower or lower than six pixels the rectangle is empty, no pixel is counted, and
    // the result is 0.
    const QRect inner = image.rect().adjusted(3, 3, -3, -3);
    QHash<QRgb, int> counts;
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            ++counts[image.pixel(x, y)];
    // The background is the colour seen most often. On a tie, the colour met first in the hash's
    // unspecified order wins.
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    // `qGray` gives a weighted grey level from 0 to 255, so the result lies in that range; 0 means
    // a single colour throughout.
    int contrast = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        contrast = std::max(contrast, std::abs(qGray(it.key()) - qGray(background)));
    return contrast;
}

// Item texts in combo order; an empty combo gives an empty list.
QStringList comboItems(const QComboBox* c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

// Checks the dialog's size, font, title, locale and flags, every named child's exact class and
// text, the channel grid and the bottom row's stretches.
TEST_F(DlgDownload, FormHasTheNamedWidgetsInTheirPlaces)
{
    CSpiedDialog s(site(0));
    CDlgDownload& d = *s.dialog;
    EXPECT_EQ(d.size(), QSize(803, 423));
    EXPECT_EQ(d.font().family(), "Tahoma");
    EXPECT_EQ(d.font().pointSize(), 10);
    EXPECT_EQ(d.windowTitle(), "Download");
    EXPECT_EQ(d.locale(), QLocale(QLocale::English, QLocale::UnitedStates));
    // Masking with `kFlags` requires all four flags while letting the dialog carry further ones.
    EXPECT_EQ(d.windowFlags() & kFlags, kFlags);

    // A `nullptr` text checks only the class; an empty string requires the widget to show no text.
    const struct
    {
        const char* name;
        const char* kind;
        const char* text;
    } widgets[] = {
        {"groupBox", "QGroupBox", "From"},
        {"groupBox_2", "QGroupBox", "To"},
        {"groupBox_3", "QGroupBox", "Channel"},
        {"groupBox_4", "QGroupBox", "Target"},
        {"cbAll", "QCheckBox", "All"},
        {"cbSplit", "QCheckBox", "Splite File"},
        {"label", "QLabel", "File Name"},
        {"pbPath", "QPushButton", "..."},
        {"okButton", "QPushButton", "Start"},
        {"cancelButton", "QPushButton", "Cancel"},
        {"lbRectStartDate", "QLabel", ""},
        {"lbRectStartTime", "QLabel", ""},
        {"lbRectEndDate", "QLabel", ""},
        {"lbRectEndTime", "QLabel", ""},
        {"cbSplitSize", "QComboBox", nullptr},
        {"cbType", "QComboBox", nullptr},
        {"lePath", "QLineEdit", ""},
        {"pbProcess", "QProgressBar", nullptr},
        {"deStart", "QDateEdit", nullptr},
        {"teStart", "QTimeEdit", nullptr},
        {"deEnd", "QDateEdit", nullptr},
        {"teEnd", "QTimeEdit", nullptr},
    };
    for (const auto& w : widgets) {
        SCOPED_TRACE(w.name);
        // Widgets are found by object name, so renaming one in the form breaks this lookup before
        // any other check.
        QWidget* found = d.findChild<QWidget*>(w.name);
        ASSERT_NE(found, nullptr);
        // `className()` is the most derived class, so a subclass of the listed kind fails here.
        EXPECT_STREQ(found->metaObject()->className(), w.kind);
        if (!w.text)
            continue;
        // The group box is tried first. Check boxes and push buttons both match `QAbstractButton`;
        // other kinds leave the text empty.
        QString shownText;
        if (auto* box = qobject_cast<QGroupBox*>(found))
            shownText = box->title();
        else if (auto* b = qobject_cast<QAbstractButton*>(found))
            shownText = b->text();
        else if (auto* l = qobject_cast<QLabel*>(found))
            shownText = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(found))
            shownText = e->text();
        EXPECT_EQ(shownText, w.text);
    }
    for (QDateTimeEdit* e :
         {static_cast<QDateTimeEdit*>(d.deStart), static_cast<QDateTimeEdit*>(d.deEnd)})
        EXPECT_EQ(e->displayFormat(), "MM/dd/yyyy");
    for (QDateTimeEdit* e :
         {static_cast<QDateTimeEdit*>(d.teStart), static_cast<QDateTimeEdit*>(d.teEnd)})
        EXPECT_EQ(e->displayFormat(), "HH:mm:ss");
    // The start date defaults to the current date.
    EXPECT_EQ(d.deStart->date(), QDate::currentDate());
    EXPECT_TRUE(d.lePath->isReadOnly());
    EXPECT_FALSE(d.cbSplitSize->isEnabled());
    EXPECT_TRUE(d.pbProcess->isHidden());
    EXPECT_EQ(d.pbProcess->value(), 0);
    EXPECT_EQ(d.okButton->minimumWidth(), 75);
    EXPECT_EQ(d.cancelButton->minimumWidth(), 75);

    // Channels: "All" over three columns of row 0, then four rows of eight.
    auto* grid = qobject_cast<QGridLayout*>(d.groupBox_3->layout());
    ASSERT_NE(grid, nullptr);
    int row, column, rowSpan, columnSpan;
    // "All" sits at row 0, column 0 and spans three columns; its row span is read but not checked.
    grid->getItemPosition(grid->indexOf(d.cbAll), &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(std::make_tuple(row, column, columnSpan), std::make_tuple(0, 0, 3));
    EXPECT_FALSE(d.btnChannelGroup->exclusive());
    const QList<QAbstractButton*> boxes = d.btnChannelGroup->buttons();
    ASSERT_EQ(boxes.size(), 32);
    EXPECT_FALSE(boxes.contains(d.cbAll));
    // Buttons are listed in the order they were added, so index n-1 must be box `cbChn`.
    for (int n = 1; n <= 32; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(boxes[n - 1]->objectName(), QString("cbCh%1").arg(n));
        EXPECT_EQ(boxes[n - 1]->text(), QString::number(n));
        grid->getItemPosition(grid->indexOf(boxes[n - 1]), &row, &column, &rowSpan, &columnSpan);
        // Channel n sits at row 1+(n-1)/8 and column (n-1)%8. For example, 9 is at row 2, column 0
        // and 32 at row 4, column 7.
        EXPECT_EQ(row, 1 + (n - 1) / 8);
        EXPECT_EQ(column, (n - 1) % 8);
    }
    // The bottom row: bar, spacer, buttons at 7:1:2.
    QHBoxLayout* bottom = nullptr;
    // The last horizontal layout found that holds the progress bar is taken as the bottom row.
    for (QHBoxLayout* l : d.findChildren<QHBoxLayout*>())
        if (l->indexOf(d.pbProcess) >= 0)
            bottom = l;
    ASSERT_NE(bottom, nullptr);
    ASSERT_EQ(bottom->count(), 3);
    EXPECT_EQ(bottom->stretch(0), 7);
    EXPECT_EQ(bottom->stretch(1), 1);
    EXPECT_EQ(bottom->stretch(2), 2);
    // The row's third item is a nested layout that holds the Start button.
    EXPECT_NE(bottom->itemAt(2)->layout()->indexOf(d.okButton), -1);
}

// The split list runs from 0.7 to 4.0 in steps of 0.1 (0.7 + 33·0.1 = 4.0, entry 3 is 1.0). Each
// case then starts a download and compares the request the spy recorded.
TEST_F(DlgDownload, SplitListAndTheSizesARequestCarries)
{
    CSpiedDialog harlo(site(0));
    const QStringList sizes = comboItems(harlo.dialog->cbSplitSize);
    ASSERT_EQ(sizes.size(), 34);
    EXPECT_EQ(sizes.first(), "0.7Gbyte");
    EXPECT_EQ(sizes.at(3), "1.0Gbyte");
    EXPECT_EQ(sizes.last(), "4.0Gbyte");
    EXPECT_EQ(harlo.dialog->cbSplitSize->currentIndex(), 0);

    // With splitting off, only model group 1 still carries a nonzero size; the other groups carry
    // 0.
    const struct
    {
        int modelGroup;
        const char* type; // chosen before the split box
        bool split;
        int entry;
        long long splitSize;
    } cases[] = {
        {0, "QOF", true, 0, 751619264LL},
        {0, "QOF", true, 3, 1073741811LL},
        {0, "QOF", true, 33, 4294967283LL},
        {0, "QOF", false, 5, 0},
        {1, "MP4", true, 3, 1073741811LL},
        {1, "ZUX", false, 3, 4294967296LL},
        {1, "MP4", false, 0, 4294967296LL},
        {3, "", false, 0, 0},
        {4, "EXE", false, 0, 0},
        {2, "MP4", false, 0, 0},
    };
    // The same sequence of steps, and the same 2015-03-12 window, runs for every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.modelGroup << " " << c.type << " " << c.split << " " << c.entry);
        // Each case opens a dialog on a new site row.
        CSpiedDialog s(site(c.modelGroup));
        CDlgDownload& d = *s.dialog;
        // The type is set before the split box because a type change sets the split box's enabled
        // state. Setting an empty text on group 3's empty combo changes nothing.
        d.cbType->setCurrentText(c.type);
        d.cbSplit->setChecked(c.split);
        d.cbSplitSize->setCurrentIndex(c.entry);
        // A folder for ZUX, else a file without an ending: the type stays.
        const QString chosen = QString(c.type) == "ZUX" ? target.path() : file("clip");
        // "clip" has no ending, and a chosen ending would change the type. The request's file type
        // is therefore `FILETYPE_QOF_ZUX` in every case.
        s.choose(chosen);
        // Group 2 keeps a single checked channel, so only channel 3 is ticked there.
        s.check(c.modelGroup == 2 ? std::initializer_list<int>{3}
                                  : std::initializer_list<int>{1, 3});
        d.deStart->setDate(QDate(2015, 3, 12));
        d.teStart->setTime(QTime(9, 50, 0));
        d.deEnd->setDate(QDate(2015, 3, 12));
        d.teEnd->setTime(QTime(9, 55, 7));
        d.okButton->click();
        ASSERT_EQ(s.sent.size(), 1u);
        const DOWNLOADPARAM& p = s.sent[0];
        EXPECT_EQ(p.splitSize, c.splitSize);
        EXPECT_EQ(p.splitFile, c.split);
        // Channel n sets bit n-1. Channels 1 and 3 give 1+4 = 5; channel 3 alone gives 4.
        EXPECT_EQ(p.channelMask, c.modelGroup == 2 ? 4 : 5);
        EXPECT_EQ(p.siteId, d.site().id);
        // Dates are packed as yyyymmdd and times as hhmmss. For example, 09:50:00 becomes 95000
        // and 09:55:07 becomes 95507.
        EXPECT_EQ(p.fromDate, 20150312);
        EXPECT_EQ(p.fromTime, 95000);
        EXPECT_EQ(p.toDate, 20150312);
        EXPECT_EQ(p.toTime, 95507);
        EXPECT_EQ(p.targetPath, chosen);
        // The box recorder is not cleared between cases, so this also proves that no earlier case
        // raised a message.
        EXPECT_TRUE(boxes.texts.isEmpty());
        EXPECT_EQ(p.fileType, DOWNLOADPARAM::FILETYPE_QOF_ZUX);
    }
}

// What each model group offers, and the split controls at opening and after each type change.
TEST_F(DlgDownload, TypesAndSplitStateFollowTheModelGroupAndType)
{
    // One step of a case: a type choice, or the opening state, followed by the expected enabled
    // state of both split controls.
    struct Step
    {
        const char* type; // nullptr: the state at opening
        bool checkSplit;  // check the split box after choosing
        bool split;       // cbSplit enabled
        bool size;        // cbSplitSize enabled
    };
    // `all` is whether the "All" box is enabled; only group 2 turns it off.
    const struct
    {
        int modelGroup;
        QStringList items;
        bool all;
        std::vector<Step> steps;
    } cases[] = {
        {0,
         {"QOF", "EXE"},
         true,
         {{nullptr, false, true, false}, {"QOF", true, true, true}, {"EXE", false, true, true}}},
        {1,
         {"ZUX", "MP4"},
         true,
         {{nullptr, false, false, false},
          {"MP4", false, true, false},
          {"MP4", true, true, true},
          {"ZUX", false, false, false}}},
        {2, {"MP4"}, false, {{nullptr, false, false, false}}},
        {3, {}, true, {{nullptr, false, true, false}}},
        {4,
         {"EXE", "AVI"},
         true,
         {{nullptr, false, false, false},
          {"AVI", false, false, false},
          {"EXE", false, true, false}}},
        {-1, {}, true, {{nullptr, false, true, false}}}, // no such site row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modelGroup);
        // Id 4711 has no row in this database. The dialog then behaves like group 3: no types,
        // "All" enabled, split box enabled.
        CSpiedDialog s(c.modelGroup < 0 ? 4711 : site(c.modelGroup));
        CDlgDownload& d = *s.dialog;
        EXPECT_EQ(comboItems(d.cbType), c.items);
        // An empty `QComboBox` reports index -1.
        EXPECT_EQ(d.cbType->currentIndex(), c.items.isEmpty() ? -1 : 0);
        EXPECT_EQ(d.cbAll->isEnabled(), c.all);
        // Steps run in order on the same dialog, so each one starts from the state the previous
        // one left.
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.type ? step.type : "opening");
            if (step.type)
                d.cbType->setCurrentText(step.type);
            if (step.checkSplit)
                d.cbSplit->setChecked(true);
            EXPECT_EQ(d.cbSplit->isEnabled(), step.split);
            EXPECT_EQ(d.cbSplitSize->isEnabled(), step.size);
        }
    }
}

// The size list is enabled exactly while the split box is checked.
TEST_F(DlgDownload, SplitBoxEnablesTheSizeList)
{
    CSpiedDialog s(site(0));
    CDlgDownload& d = *s.dialog;
    d.cbSplit->setChecked(true);
    EXPECT_TRUE(d.cbSplitSize->isEnabled());
    d.cbSplit->setChecked(false);
    EXPECT_FALSE(d.cbSplitSize->isEnabled());
    // The type given by its text follows the same rule and clears the target.
    s.choose(file("a.qof"));
    // The slot is called directly with a type text that group 0 does not offer. It still disables
    // the split box and drops the target chosen just before.
    d.slotTypeChanged(QStringLiteral("ZUX"));
    EXPECT_FALSE(d.cbSplit->isEnabled());
    EXPECT_TRUE(d.target().isEmpty());
    EXPECT_TRUE(d.lePath->text().isEmpty());
}

// A site with 16 cameras: only boxes 1 to 16 are enabled.
TEST_F(DlgDownload, ChannelBoxesFollowTheCameraCount)
{
    CSpiedDialog s(site(0, 16));
    CDlgDownload& d = *s.dialog;
    const QList<QAbstractButton*> boxes = d.btnChannelGroup->buttons();
    // Checking "All" checks only the enabled boxes. Unchecking it clears all 32.
    d.cbAll->setChecked(true);
    for (int n = 1; n <= 32; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(boxes[n - 1]->isEnabled(), n <= 16);
        EXPECT_EQ(boxes[n - 1]->isChecked(), n <= 16);
    }
    d.cbAll->setChecked(false);
    for (QAbstractButton* b : boxes)
        EXPECT_FALSE(b->isChecked());
    // Several boxes at once outside Hikvision.
    s.check({2, 7});
    EXPECT_TRUE(boxes[1]->isChecked() && boxes[6]->isChecked());
}

// Hikvision (group 2) keeps exactly one channel checked, and clicking that channel again does not
// uncheck it.
TEST_F(DlgDownload, HikvisionDownloadsOneChannel)
{
    // No vendor backend: the log-in fails, nothing is shown and the boxes stay enabled.
    CSpiedDialog s(site(2, 8));
    CDlgDownload& d = *s.dialog;
    const QList<QAbstractButton*> b = d.btnChannelGroup->buttons();
    // Box 32 stays enabled although the site has 8 cameras, because the failed log-in leaves the
    // boxes as they were.
    EXPECT_TRUE(b[31]->isEnabled());
    EXPECT_TRUE(d.lbRectStartDate->text().isEmpty());
    // Box 3 is clicked and then box 5, so only 5 remains checked.
    s.check({3, 5});
    for (int n = 1; n <= 32; ++n)
        EXPECT_EQ(b[n - 1]->isChecked(), n == 5) << n;
    // Clicking the checked box again leaves it checked instead of toggling it off.
    s.check({5});
    for (int n = 1; n <= 32; ++n)
        EXPECT_EQ(b[n - 1]->isChecked(), n == 5) << n;
    // Lets queued events run, to show that the failed log-in raised no message box.
    spin(50);
    EXPECT_TRUE(boxes.texts.isEmpty());
}

// TVT (group 3) offers no type and makes no connection. A download still starts, with the default
// file type.
TEST_F(DlgDownload, TvtHasNoTypeAndNoQueryYetStarts)
{
    CSpiedDialog s(site(3));
    CDlgDownload& d = *s.dialog;
    EXPECT_EQ(d.cbType->count(), 0);
    // Group 3 is given the listening server's port too, yet no connection reaches it before or
    // after the start.
    EXPECT_EQ(silent.connections(), 0);
    s.check({1});
    s.choose(file("clip"));
    d.deStart->setDate(QDate(2001, 1, 1));
    d.deEnd->setDate(QDate(2001, 1, 1));
    d.teStart->setTime(QTime(10, 0, 0));
    d.teEnd->setTime(QTime(10, 0, 1));
    // The button turns to "Stop" at once, since the spy replaces the engine's start.
    d.okButton->click();
    EXPECT_EQ(d.okButton->text(), "Stop");
    EXPECT_TRUE(d.downloading());
    EXPECT_TRUE(boxes.texts.isEmpty());
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(s.sent[0].fileType, DOWNLOADPARAM::FILETYPE_QOF_ZUX);
    spin(100);
    EXPECT_EQ(silent.connections(), 0);
}

// The chosen ending sets the type and the request's file type; the choice itself stays.
TEST_F(DlgDownload, ChosenEndingSetsTypeAndFileType)
{
    // The ending of the chosen file sets the combo type and the file type, regardless of case. An
    // ending the group does not offer, such as avi on group 0, leaves both at their defaults.
    const struct
    {
        int modelGroup;
        const char* startType;
        const char* name;
        const char* type; // after the choice
        int fileType;
    } cases[] = {
        {0, "QOF", "clip.exe", "EXE", DOWNLOADPARAM::FILETYPE_EXE},
        {0, "EXE", "clip.QoF", "QOF", DOWNLOADPARAM::FILETYPE_QOF_ZUX},
        {0, "QOF", "clip.avi", "QOF", DOWNLOADPARAM::FILETYPE_QOF_ZUX},
        {1, "MP4", "clip.mp4", "MP4", DOWNLOADPARAM::FILETYPE_MP4},
        {1, "MP4", "clip.MP4", "MP4", DOWNLOADPARAM::FILETYPE_MP4},
        {2, "MP4", "clip.mp4", "MP4", DOWNLOADPARAM::FILETYPE_MP4},
        {4, "AVI", "clip.exe", "EXE", DOWNLOADPARAM::FILETYPE_EXE},
        {4, "EXE", "backup", "EXE", DOWNLOADPARAM::FILETYPE_QOF_ZUX},
    };
    // Every case opens a new dialog on a new site row and sends one request.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.modelGroup << " " << c.name);
        CSpiedDialog s(site(c.modelGroup));
        CDlgDownload& d = *s.dialog;
        // The starting type is chosen before the file, so the tests show that the ending overrides
        // it.
        d.cbType->setCurrentText(c.startType);
        // The target and the path field keep the chosen text exactly, including the ending's case.
        s.choose(file(c.name));
        EXPECT_EQ(d.cbType->currentText(), c.type);
        EXPECT_EQ(d.target(), file(c.name));
        EXPECT_EQ(d.lePath->text(), file(c.name));
        s.check({1});
        // The end is one minute after the start. `addSecs` wraps the time of day past midnight, so
        // at hour 23 the end date moves one day forward to stay after the start.
        d.teEnd->setTime(d.teStart->time().addSecs(60));
        d.deEnd->setDate(d.deStart->date().addDays(d.teStart->time().hour() == 23 ? 1 : 0));
        d.okButton->click();
        ASSERT_EQ(s.sent.size(), 1u);
        EXPECT_EQ(s.sent[0].fileType, c.fileType);
    }
    // A Zubra AVI folder.
    CSpiedDialog z(site(4));
    z.dialog->cbType->setCurrentText("AVI");
    z.choose(target.path());
    z.check({2});
    z.dialog->teEnd->setTime(z.dialog->teStart->time().addSecs(60));
    // Here the date always moves forward one day, so the end is after the start whatever the
    // current time is.
    z.dialog->deEnd->setDate(z.dialog->deStart->date().addDays(1));
    z.dialog->okButton->click();
    ASSERT_EQ(z.sent.size(), 1u);
    EXPECT_EQ(z.sent[0].fileType, DOWNLOADPARAM::FILETYPE_AVI);
    EXPECT_EQ(z.sent[0].channelMask, 2);
}

// How the chooser is set up for each model group and type, and the suffix a filter gives.
TEST_F(DlgDownload, FileChooserFollowsGroupAndType)
{
    // Each case records how the chooser dialog is set up when `pbPath` is clicked: title, starting
    // folder, folder or file mode, filters and preselected filter.
    const struct
    {
        int modelGroup;
        const char* type;
        bool folders;
        QStringList filters;
        const char* selected;
    } cases[] = {
        {1, "ZUX", true, {}, nullptr},
        {1, "MP4", false, {"MP4 files (*.MP4)"}, "MP4 files (*.MP4)"},
        {2, "MP4", false, {"MP4 files (*.MP4)"}, "MP4 files (*.MP4)"},
        {4, "AVI", true, {}, nullptr},
        {4, "EXE", false, {"EXE files (*.EXE)"}, "EXE files (*.EXE)"},
        {0, "QOF", false, {"QOF files (*.QOF)", "EXE files (*.EXE)"}, "QOF files (*.QOF)"},
        {0, "EXE", false, {"QOF files (*.QOF)", "EXE files (*.EXE)"}, "EXE files (*.EXE)"},
        {3, "", false, {"QOF files (*.QOF)", "EXE files (*.EXE)"}, "QOF files (*.QOF)"},
    };
    // The injected chooser receives the `QFileDialog` the dialog prepared and can inspect it
    // before answering.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.modelGroup << " " << c.type);
        CSpiedDialog s(site(c.modelGroup));
        CDlgDownload& d = *s.dialog;
        d.cbType->setCurrentText(c.type);
        bool ran = false;
        d.setPathChooser([&](QFileDialog& f, QString*) {
            ran = true;
            EXPECT_EQ(f.windowTitle(), "Path");
            // The chooser starts in the temporary home. Canonical paths are compared so symbolic
            // links in the temporary location do not matter.
            EXPECT_EQ(QDir(f.directory()).canonicalPath(), QDir(home.home()).canonicalPath());
            EXPECT_EQ(f.fileMode() == QFileDialog::Directory, c.folders);
            EXPECT_EQ(f.testOption(QFileDialog::ShowDirsOnly), c.folders);
            if (!c.folders) {
                EXPECT_EQ(f.fileMode(), QFileDialog::AnyFile);
                EXPECT_EQ(f.nameFilters(), c.filters);
                EXPECT_EQ(f.selectedNameFilter(), c.selected);
            }
            // Returning false stands for a cancel, so the target stays empty.
            return false; // cancelled: nothing changes
        });
        d.pbPath->click();
        EXPECT_TRUE(ran);
        EXPECT_TRUE(d.target().isEmpty());
    }

    // Selecting a filter sets the default suffix to the lower-cased ending of its pattern. The AVI
    // filter gives none.
    const struct
    {
        const char* filter;
        const char* suffix;
    } suffixes[] = {{"QOF files (*.QOF)", "qof"},
                    {"ZUX files (*.ZUX)", "zux"},
                    {"mp4 files (*.mp4)", "mp4"},
                    {"EXE files (*.EXE)", "exe"},
                    {"AVI files (*.AVI)", ""}};
    // One group 0 dialog serves every filter, since the filter is emitted by hand rather than
    // taken from the chooser's own list.
    CSpiedDialog s(site(0));
    for (const auto& x : suffixes) {
        SCOPED_TRACE(x.filter);
        s.dialog->setPathChooser([&](QFileDialog& f, QString*) {
            // The chooser emits the filter signal on the prepared dialog and then reads back the
            // suffix the dialog set.
            emit f.filterSelected(x.filter);
            EXPECT_EQ(f.defaultSuffix(), x.suffix);
            return false;
        });
        s.dialog->pbPath->click();
    }
}

// A choice the program cannot write to must show one Info box and leave the previous target and
// path field untouched.
TEST_F(DlgDownload, FolderWithoutWriteRightIsRefused)
{
    const QString locked = target.path() + "/locked";
    QDir().mkpath(locked);
    const QString plain = target.path() + "/plain.txt";
    {
        QFile f(plain);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Targets in a writable folder that cannot be written themselves.
    const QString folderQof = target.path() + "/folder.qof";
    const QString folderMp4 = target.path() + "/folder.mp4";
    const QString readOnly = target.path() + "/read-only.exe";
    // Folders named like target files, used to show that a file target that is really a folder is
    // refused.
    QDir().mkpath(folderQof);
    QDir().mkpath(folderMp4);
    {
        QFile f(readOnly);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The read-only file lies in a writable folder, so only the file itself refuses writing.
    ASSERT_EQ(chmod(readOnly.toUtf8().constData(), 0444), 0);
    struct Case
    {
        int modelGroup;
        const char* type;
        QString choice;
    };
    std::vector<Case> cases = {
        {0, "QOF", plain + "/clip.qof"},        // the folder part is no folder
        {1, "ZUX", target.path() + "/missing"}, // the folder itself is missing
        {0, "QOF", folderQof},                  // the file is a folder
        {2, "MP4", folderMp4},
    };
    // Permission bits do not bind the root user, so the cases that rely on them are added only for
    // other users.
    const bool root = geteuid() == 0; // root may write anywhere
    if (!root) {
        cases.push_back({0, "QOF", locked + "/clip.qof"}); // the folder part
        cases.push_back({1, "ZUX", locked});               // the folder itself
        cases.push_back({4, "AVI", locked + "/inner"});    // a folder inside
        cases.push_back({0, "EXE", readOnly});             // the file refuses writing
        // The folder is locked only after its cases are listed and before any choice is made.
        ASSERT_EQ(chmod(locked.toUtf8().constData(), 0555), 0);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice.toStdString());
        // The recorder is cleared for each case, because each case expects exactly one box.
        boxes.texts.clear();
        boxes.titles.clear();
        CSpiedDialog s(site(c.modelGroup));
        s.dialog->cbType->setCurrentText(c.type);
        // A valid choice comes first: a file for groups 0 and 2, and the target folder itself for
        // the folder groups 1 and 4.
        const QString ok = c.modelGroup == 0 ? "/ok.qof" : c.modelGroup == 2 ? "/ok.mp4" : "";
        s.choose(target.path() + ok);
        const QString before = s.dialog->target();
        EXPECT_FALSE(before.isEmpty());
        // The refused choice is made on the same dialog, right after the valid one.
        s.choose(c.choice);
        EXPECT_EQ(boxes.texts, QStringList{"Cannot write files in this folder"});
        EXPECT_EQ(boxes.titles, QStringList{"Info"});
        EXPECT_EQ(s.dialog->target(), before);
        EXPECT_EQ(s.dialog->lePath->text(), before);
    }
    // Write rights are restored so the temporary folder can be removed.
    chmod(locked.toUtf8().constData(), 0755);
}

// Checks before a start run in a fixed order: channels, then target, then start before end. A
// refused start leaves the button, bar and target as they were.
TEST_F(DlgDownload, ChecksComeInOrderAndLeaveTheDialogAsItWas)
{
    const QDateTime t0(QDate(2015, 3, 12), QTime(9, 0, 0));
    // Each case lists which inputs are set and the one Error text expected, or `nullptr` when the
    // start is accepted.
    const struct
    {
        const char* what;
        bool channel;
        bool target;
        QDateTime from;
        QDateTime to;
        const char* message; // nullptr: accepted
    } cases[] = {
        {"nothing chosen", false, false, t0, t0.addSecs(60), "Select channels."},
        {"no target", true, false, t0, t0.addSecs(60), "Select a target folder or file."},
        {"start equals end", true, true, t0, t0, "Invalid Start and End."},
        {"end before start", true, true, t0, t0.addSecs(-1), "Invalid Start and End."},
        {"one second", true, true, t0, t0.addSecs(1), nullptr},
        {"any window before a range", true, true, t0.addYears(-20), t0.addYears(5), nullptr},
    };
    // Each case uses a new dialog on a group 0 site, whose range query stays pending on the
    // listening server.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.texts.clear();
        boxes.titles.clear();
        CSpiedDialog s(site(0));
        CDlgDownload& d = *s.dialog;
        // With neither channel nor target set, the channel message is the only one shown, so the
        // channel check comes first.
        if (c.channel)
            s.check({2});
        if (c.target)
            s.choose(file("clip.qof"));
        d.deStart->setDate(c.from.date());
        d.teStart->setTime(c.from.time());
        d.deEnd->setDate(c.to.date());
        d.teEnd->setTime(c.to.time());
        // Start and end are compared to the second: equal times are refused, while a one-second
        // window is accepted.
        d.okButton->click();
        if (c.message) {
            EXPECT_EQ(boxes.texts, QStringList{c.message});
            EXPECT_EQ(boxes.titles, QStringList{"Error"});
            EXPECT_TRUE(s.sent.empty());
            EXPECT_EQ(d.okButton->text(), "Start");
            EXPECT_FALSE(d.downloading());
            EXPECT_TRUE(d.pbProcess->isHidden());
            // A refused start keeps a target chosen before it.
            EXPECT_EQ(d.target(), c.target ? file("clip.qof") : QString());
        } else {
            EXPECT_TRUE(boxes.texts.isEmpty());
            EXPECT_EQ(s.sent.size(), 1u);
            EXPECT_EQ(d.okButton->text(), "Stop");
        }
    }
}

// Drives the dialog through the engine's signals: a completed download, a stop by hand, and errors
// with and without closing.
TEST_F(DlgDownload, FollowsTheEngineToCompletionStopAndErrors)
{
    CSpiedDialog s(site(0));
    CDlgDownload& d = *s.dialog;
    d.show();
    // Starts a download on channel 1 with an end one day later, choosing a target only if none is
    // set yet.
    auto start = [&] {
        s.check({1});
        // The target of the first start is kept for the second, so the chooser runs only once.
        if (d.target().isEmpty())
            s.choose(file("clip.qof"));
        d.deEnd->setDate(d.deStart->date().addDays(1));
        d.okButton->click();
    };
    start();
    EXPECT_EQ(d.okButton->text(), "Stop");
    EXPECT_TRUE(d.pbProcess->isVisible());
    // States 0 and 2 change neither the button nor the boxes.
    emit d.engine().signalCurrentState(0);
    emit d.engine().signalCurrentState(2);
    emit d.engine().signalCurrentPos(40);
    EXPECT_EQ(d.pbProcess->value(), 40);
    EXPECT_TRUE(boxes.texts.isEmpty());
    // State 1 marks completion. It shows one box titled "Info.", turns the button back to "Start",
    // fills the bar to 100 and leaves it visible.
    emit d.engine().signalCurrentState(1);
    EXPECT_EQ(boxes.texts, QStringList{"Download completed."});
    EXPECT_EQ(boxes.titles, QStringList{"Info."});
    EXPECT_EQ(d.okButton->text(), "Start");
    EXPECT_FALSE(d.downloading());
    EXPECT_EQ(d.pbProcess->value(), 100); // a completed download shows all of it
    EXPECT_TRUE(d.pbProcess->isVisible());

    // Stop mid-way: the bar hides and keeps its value; no completion box.
    boxes.texts.clear();
    boxes.titles.clear();
    // `check()` clicks, so channel 1, still checked from the first start, is unchecked first or
    // the click would turn it off.
    d.btnChannelGroup->buttons()[0]->setChecked(false);
    start();
    ASSERT_EQ(s.sent.size(), 2u);
    emit d.engine().signalCurrentPos(55);
    // Clicking "Stop" ends the download without a completion box. The bar hides and keeps 55.
    d.okButton->click();
    EXPECT_EQ(d.okButton->text(), "Start");
    EXPECT_TRUE(d.pbProcess->isHidden());
    EXPECT_EQ(d.pbProcess->value(), 55);
    spin(50);
    EXPECT_TRUE(boxes.texts.isEmpty());
    EXPECT_TRUE(d.isVisible());

    // An error that does not close leaves everything; one that closes rejects.
    emit d.engine().signalDownloadError(QStringLiteral("Something"), false);
    EXPECT_EQ(boxes.texts, QStringList{"Something"});
    EXPECT_EQ(boxes.titles, QStringList{"Error"});
    EXPECT_TRUE(d.isVisible());
    // An error that closes rejects the dialog after its message is shown.
    emit d.engine().signalDownloadError(QStringLiteral("Gone"), true);
    EXPECT_EQ(boxes.texts.last(), "Gone");
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Rejected);
}

// The operator sees one outcome: a completion still on its way when the error came is not
// shown, also while the error's message is open.
TEST_F(DlgDownload, AnErrorIsTheDownloadsOnlyOutcome)
{
    // A completion queued behind an error must not show a second box, whether or not the error
    // closes the dialog.
    for (bool isClose : {true, false}) {
        SCOPED_TRACE(isClose);
        boxes.texts.clear();
        CSpiedDialog s(site(0));
        CDlgDownload& d = *s.dialog;
        d.show();
        s.check({1});
        s.choose(file("clip.qof"));
        d.deEnd->setDate(d.deStart->date().addDays(1));
        d.okButton->click();
        // Stops the case at once if the download did not start, since the following checks need
        // one running.
        ASSERT_TRUE(d.downloading());
        // Queued behind the error: delivered by the event loop of the error's message box.
        CDownload* engine = &d.engine();
        // Queued, this completion runs only when an event loop runs next. The error's message box
        // or the later `spin` provides that loop.
        QMetaObject::invokeMethod(
            engine, [engine] { emit engine->signalCurrentState(1); }, Qt::QueuedConnection);
        emit d.engine().signalDownloadError(QStringLiteral("Failed"), isClose);
        // Gives a late completion time to arrive and be ignored.
        spin(100);
        EXPECT_EQ(boxes.texts, QStringList{"Failed"});
        EXPECT_FALSE(d.downloading());
        EXPECT_EQ(d.okButton->text(), "Start");
        EXPECT_EQ(d.isVisible(), !isClose);
    }
}

// The percentage on the bar reads as well as the dialog's other texts under the program's
// style sheet.
TEST_F(DlgDownload, PercentageIsAsReadableAsTheOtherTexts)
{
    QWidget window; // stands for the main window, which carries the style sheet
    // The dialog is given this window as parent so the style sheet read from the resource file
    // reaches it.
    window.setStyleSheet(StyleSheet::filePiece(0, zux2test::sourcePath("resources/css/style.css")));
    ASSERT_FALSE(window.styleSheet().isEmpty());
    const int id = site(0);
    // Unlike the other tests, the dialog has a real parent and a real engine start, though the
    // engine is never started here.
    CDlgDownload d(id, &window, kFlags);
    d.show();
    d.pbProcess->show();
    d.pbProcess->setValue(0);
    // Showing is waited for so the grab below paints the bar.
    ASSERT_TRUE(waitUntil([&] { return d.pbProcess->isVisible(); }));
    // One picture of the dialog, so every part has the background it is drawn on.
    const QImage shot = d.grab().toImage();
    auto area = [&](const QWidget* w) {
        // Each widget's area is cut from the one grab by mapping its origin into dialog
        // coordinates.
        return shot.copy(QRect(w->mapTo(&d, QPoint(0, 0)), w->size()));
    };
    // The bar shows its percentage text at value 0. Its contrast is compared with that of the
    // "File Name" label.
    const int barContrast = inkContrast(area(d.pbProcess));
    const int labelContrast = inkContrast(area(d.label));
    EXPECT_GT(labelContrast, 100);
    // The label's contrast must exceed 100 on the 0 to 255 grey scale, and the bar's must be at
    // least as high.
    EXPECT_GE(barContrast, labelContrast) << "bar " << barContrast << ", label " << labelContrast;
}

TEST_F(DlgDownload, CancelAndEscapeReject)
{
    // Both the Cancel button and the Escape key must hide the dialog with a rejected result.
    for (bool escape : {false, true}) {
        CSpiedDialog s(site(0));
        CDlgDownload& d = *s.dialog;
        d.show();
        if (escape)
            QTest::keyClick(&d, Qt::Key_Escape);
        else
            d.cancelButton->click();
        EXPECT_FALSE(d.isVisible());
        EXPECT_EQ(d.result(), QDialog::Rejected);
    }
}

// A right-button drag moves the dialog by the mouse's global offset. A group 3 site is used so no
// query is running.
TEST_F(DlgDownload, DraggingMovesTheDialog)
{
    CSpiedDialog s(site(3));
    CDlgDownload& d = *s.dialog;
    d.move(100, 100);
    d.show();
    const QPoint inside(30, 400);
    // The press records where the drag starts, in both local and global coordinates.
    QMouseEvent press(QEvent::MouseButtonPress, inside, d.mapToGlobal(inside), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&d, &press);
    // The global point moves by (40, 25), so the dialog at (100, 100) should end at (140, 125).
    const QPoint moved = d.mapToGlobal(inside) + QPoint(40, 25);
    QMouseEvent move(QEvent::MouseMove, inside, moved, Qt::NoButton, Qt::RightButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&d, &move);
    EXPECT_EQ(d.pos(), QPoint(140, 125));
    QMouseEvent release(QEvent::MouseButtonRelease, inside, moved, Qt::RightButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&d, &release);
    // After the release, a further move with no button held leaves the position unchanged.
    QMouseEvent after(QEvent::MouseMove, inside, moved + QPoint(50, 50), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&d, &after);
    EXPECT_EQ(d.pos(), QPoint(140, 125));
}

// Closing while a Harlo or Pinetron query waits for its recorder: nothing of the query follows.
TEST_F(DlgDownload, DestroyedDuringAPendingHttpQueryLeavesNoLateCallback)
{
    // For groups 0 and 1 the dialog is destroyed while its query waits on the listening server,
    // which never finishes a reply.
    for (int group : {0, 1}) {
        SCOPED_TRACE(group);
        // Connections accumulate over the loop, so the count before this group's dialog is taken
        // as the baseline.
        const int before = silent.connections();
        auto s = std::make_unique<CSpiedDialog>(site(group));
        // Waits until this dialog's own query has connected, so it is surely pending when the
        // dialog is destroyed.
        ASSERT_TRUE(waitUntil([&] { return silent.connections() > before; }));
        s.reset();
        // Gives any late callback of the destroyed query time to run and raise a box.
        spin(200);
    }
    EXPECT_TRUE(boxes.texts.isEmpty());
}

} // namespace
