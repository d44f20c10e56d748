// The tables of the bottom lists on small fixtures: row texts, category filters, the kept rows
// of a live table, and the CSV files read back by Python's csv module.

#include "mainwindow/LiveEvents.h"
#include "device/MediaRecords.h"
#include "mainwindow/CsvList.h"
#include "mainwindow/LiveEventModel.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

using LiveEvents::CLiveTable;

// dateTimeText takes the date as a yyyymmdd integer and the time as an hhmmss integer. Each part
// is padded to two digits, so 93005 becomes 09:30:05 and 0 becomes 00:00:00, and the order is
// month/day/year.
TEST(LiveEventTexts, DateTimeTextHasItsTrailingBlankAndReadsBack)
{
    EXPECT_EQ(LiveEvents::dateTimeText(20150301, 93005), "03/01/2015 09:30:05 ");
    EXPECT_EQ(LiveEvents::dateTimeText(20261214, 0), "12/14/2026 00:00:00 ");
    // Each case gives a text, whether parsing should succeed, and the year, month, day, hour,
    // minute and second it must yield. The trailing blank is optional. An impossible day, hour 24,
    // a date alone, event text, letters in a field and the empty text are all refused.
    const struct
    {
        const char* text;
        bool ok;
        int parts[6];
    } cases[] = {
        {"03/01/2015 09:30:05 ", true, {2015, 3, 1, 9, 30, 5}},
        {"12/31/1999 23:59:59", true, {1999, 12, 31, 23, 59, 59}},
        {"02/30/2015 09:30:05 ", false, {}},
        {"03/01/2015 24:00:00 ", false, {}},
        {"03/01/2015", false, {}},
        {"Video loss ", false, {}},
        {"aa/01/2015 09:30:05", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        // Zeroed so a failed parse leaves known values; the parts are only compared when the case
        // expects success.
        int v[6] = {};
        // The six outputs come back through pointers in the order year, month, day, hour, minute,
        // second, matching the layout of parts.
        EXPECT_EQ(LiveEvents::parseDateTimeText(c.text, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]),
                  c.ok)
            << c.text;
        if (c.ok) {
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(v[i], c.parts[i]) << c.text << " part " << i;
        }
    }
}

// categoryPasses picks the event list or the system list by its first argument, then tests a code
// against the category at that index. Index 0 of either list passes every code tried here. Event
// index 5 and system index 4 pass none of the codes tried.
TEST(LiveEventTexts, CategoriesPassTheirCodesOnly)
{
    const struct
    {
        bool system;
        int index;
        int code;
        bool passes;
    } cases[] = {
        {false, 0, 0, true},
        {false, 0, 0x4000, true},
        {false, 1, 0x1, true},
        {false, 1, 0x2, true},
        {false, 1, 0x4, false},
        {false, 2, 0x4, true},
        {false, 2, 0x8, true},
        {false, 2, 0x1, false},
        {false, 3, 0x80, true},
        {false, 3, 0x100, true},
        {false, 3, 0x40, false},
        {false, 4, 0x40, true},
        {false, 4, 0, false},
        {false, 5, 0x1, false},
        {true, 1, 0x2000000, true},
        {true, 1, 0x4000000, true},
        {true, 2, 0x4000, true},
        {true, 2, 0x40000, true},
        {true, 2, 0x80000, false},
        {true, 3, 0x10000000, true},
        {true, 3, 0x20000000, true},
        {true, 3, int(0x80000000), false},
        {true, 1, 0x1, false},
        {true, 4, 0x2000000, false},
        {true, 0, int(0x80000000), true},
    };
    // The code is printed in hex so a failing case can be found in the table as written.
    for (const auto& c : cases)
        EXPECT_EQ(LiveEvents::categoryPasses(c.system, c.index, c.code), c.passes)
            << (c.system ? "system " : "event ") << c.index << " code " << std::hex << c.code;
}

// logCategoryPasses tests a row's bit set against a category index. Index 3 passes 0x41 and 0x80
// but not 0x1 alone, so bit 0x1 by itself is not enough for it. Index -1 passes even with no bits
// set.
TEST(LiveEventTexts, LogCategoriesTestThePendingBits)
{
    const struct
    {
        int index;
        int bits;
        bool passes;
    } cases[] = {
        {0, 0x20, true},  {1, 0x41, true}, {1, 0x40, false}, {2, 0x8, true},
        {3, 0x41, true},  {3, 0x1, false}, {3, 0x80, true},  {4, 0x4000, true},
        {4, 0x10, false}, {5, 0x10, true}, {6, 0x20, true},  {-1, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LiveEvents::logCategoryPasses(c.index, c.bits), c.passes)
            << c.index << " bits " << std::hex << c.bits;
}

// makeRow copies the event into a fixed-size row and cuts text fields without splitting a UTF-8
// character.
TEST(LiveEventTexts, RowsCutLongTextsAtACharacterBoundary)
{
    EVENTDATA event;
    event.siteId = 7;
    event.eventChannel = 2;
    event.siteName = std::string(62, 'a') + "\xc3\xa9" + "tail"; // é straddles the end
    event.mac = "00:11:22:33:44:55";
    event.text = std::string(600, 'x');
    event.host = "10.0.0.1";
    event.date = 20150301;
    event.time = 93005;
    // The second argument becomes the row's event type, and the row's category is derived from it.
    // With the false flag, code 0x80 yields category 1.
    const std::unique_ptr<LOG_DB_ITEM> row = LiveEvents::makeRow(event, 0x80, false);
    EXPECT_EQ(row->siteid, 7);
    EXPECT_EQ(row->eventtype, 0x80);
    EXPECT_EQ(row->category, 1);
    EXPECT_EQ(QByteArray(row->name), QByteArray(62, 'a'));
    EXPECT_EQ(qstrlen(row->evttext), 511u);
    // For a row of category 1 the cell starts with "Ch." and the channel number plus one, padded
    // to two digits: channel 2 shows as Ch.03. The given label and then the event text follow.
    EXPECT_EQ(LiveEvents::eventCellText(*row, "Video loss ").left(18), "Ch.03 Video loss x");
    // With category 0 no channel prefix is written, so the cell starts with the label itself.
    row->category = 0;
    EXPECT_TRUE(LiveEvents::eventCellText(*row, "Disk Full ").startsWith("Disk Full x"));
}

// A live table on its own, with its kept rows.
struct Table
{
    // The live table keeps the addresses of the view, the kept-row list and the running row
    // number, so these members are declared before it and built first.
    Table() : live(&table, &rows, &number) {}
    // The kept rows are freed here. The live table only adds to and trims the list.
    ~Table() { qDeleteAll(rows); }
    // Adds a row and, unless batched, shows it at once as one pass of the event loop would.
    void add(int code, const char* name, int most, bool batched = false)
    {
        EVENTDATA event;
        event.siteName = name;
        event.date = 20150301;
        event.time = 93005;
        // "text " is the label shown before the event text, most is the largest number of kept
        // rows, and true asks the view to follow new rows.
        live.add(LiveEvents::makeRow(event, code, false), "text ", most, true);
        if (!batched)
            live.flush();
    }
    // Counts what the view's model shows, which can lag behind rows until a flush.
    int rowCount() const { return table.model()->rowCount(); }
    QString cell(int row, int column) const
    {
        return table.model()->index(row, column).data().toString();
    }
    QTableView table;
    QList<LOG_DB_ITEM*> rows;
    // Running number given to each added row; it keeps counting when older rows are dropped.
    int number = 0;
    CLiveTable live;
};

// Five rows into a table of three: the two oldest are dropped from both the view and the kept
// list. The survivors keep their numbers 3 to 5, and the date and event columns follow the row
// texts above.
TEST(LiveEventTable, AFullTableDropsItsTopRowAndKeepsNumbering)
{
    Table t;
    for (int i = 0; i < 5; ++i)
        t.add(0x1, "site", 3);
    ASSERT_EQ(t.rowCount(), 3);
    ASSERT_EQ(t.rows.size(), 3);
    EXPECT_EQ(t.cell(0, 0), "3");
    EXPECT_EQ(t.cell(2, 0), "5");
    EXPECT_EQ(t.rows.first()->number, 3);
    EXPECT_EQ(t.cell(2, 3), "03/01/2015 09:30:05 ");
    EXPECT_EQ(t.cell(2, 4), "Ch.01 text ");

    // A maximum below 1 still ends and keeps the newest row.
    t.add(0x1, "site", 0);
    // A maximum of 0 is treated as a maximum of 1, so only the sixth row remains.
    EXPECT_EQ(t.rowCount(), 1);
    EXPECT_EQ(t.rows.size(), 1);
    EXPECT_EQ(t.cell(0, 0), "6");
}

// refill rebuilds the view from the kept rows. The first function chooses which rows show, and the
// second maps an event code to the label text, so code 8 becomes "8 " after the channel prefix.
TEST(LiveEventTable, RefillShowsThePassingRowsWithTheirFirstNumbers)
{
    Table t;
    t.add(0x1, "one", 100);
    t.add(0x4, "two", 100);
    t.add(0x8, "one", 100);
    t.live.refill([](const LOG_DB_ITEM& r) { return r.eventtype != 0x1; },
                  [](int code) { return QString::number(code) + " "; });
    ASSERT_EQ(t.rowCount(), 2);
    // The rows that pass keep the numbers they were given when added, 2 and 3, rather than being
    // renumbered.
    EXPECT_EQ(t.cell(0, 0), "2");
    EXPECT_EQ(t.cell(1, 0), "3");
    EXPECT_EQ(t.cell(1, 4), "Ch.01 8 ");
    // A filter that passes everything shows all three again, because refill hides rows without
    // removing them from the kept list.
    t.live.refill([](const LOG_DB_ITEM&) { return true; }, [](int) { return QString(); });
    EXPECT_EQ(t.rowCount(), 3);
    EXPECT_EQ(t.cell(0, 0), "1");
    EXPECT_EQ(t.rows.size(), 3);
}

// Four rows are shown first, numbered 1 to 4, and then nine batched rows numbered 5 to 13 arrive.
TEST(LiveEventTable, ABatchLeavesAndEntersTheViewInOneStepEach)
{
    Table t;
    for (int i = 0; i < 4; ++i)
        t.add(0x1, "site", 6);
    // Each removal and insertion the view is told of, as first and last row.
    std::vector<std::pair<int, int>> removed, inserted;
    QObject::connect(
        t.table.model(), &QAbstractItemModel::rowsRemoved,
        [&](const QModelIndex&, int first, int last) { removed.emplace_back(first, last); });
    QObject::connect(
        t.table.model(), &QAbstractItemModel::rowsInserted,
        [&](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
    // Nine rows for a table of six that shows four: the four leave the top in one step and the
    // newest six enter in one; the three oldest of the batch are never shown.
    for (int i = 0; i < 9; ++i)
        t.add(0x1, "site", 6, true);
    // A batched add changes only the kept list; the model still shows the four earlier rows.
    EXPECT_EQ(t.rowCount(), 4) << "shown before its pass ended";
    // The kept list is trimmed to six at each add, before any flush.
    EXPECT_EQ(t.rows.size(), 6);
    t.live.flush();
    // One removal covering view rows 0 to 3 and one insertion covering rows 0 to 5, not one signal
    // per row.
    EXPECT_EQ(removed, (std::vector<std::pair<int, int>>{{0, 3}}));
    EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{0, 5}}));
    ASSERT_EQ(t.rowCount(), 6);
    // Of rows 1 to 13, the newest six are 8 to 13.
    EXPECT_EQ(t.cell(0, 0), "8");
    EXPECT_EQ(t.cell(5, 0), "13");
    EXPECT_EQ(t.rows.first()->number, 8);

    // Left alone, the event loop shows the batch.
    t.add(0x1, "late", 6, true);
    // The late row is batched and not yet flushed, so the last shown row is still an earlier
    // "site" row.
    EXPECT_EQ(t.cell(5, 1), "site");
    // The pending batch is shown when the event loop runs, without an explicit flush.
    QApplication::processEvents();
    EXPECT_EQ(t.cell(5, 1), "late");
    EXPECT_EQ(t.cell(5, 0), "14");
}

// After rows are added or refilled, the first column's width matches what the view would compute
// from its contents.
TEST(LiveEventTable, TheNumberColumnFitsItsWidestNumber)
{
    Table t;
    t.table.resize(600, 200);
    // The view must be shown for its header to size columns from their contents.
    t.table.show();
    QHeaderView* header = t.table.horizontalHeader();
    // What the view measures itself, going over every row; the kept width is put back.
    const auto measured = [&] {
        // Saves the current width, lets the view fit the column, reads the fitted width and puts
        // the old one back, so the check does not itself change the table's state.
        const int kept = header->sectionSize(0);
        t.table.resizeColumnToContents(0);
        const int width = header->sectionSize(0);
        header->resizeSection(0, kept);
        return width;
    };
    // 300 rows in one batch, numbered 1 to 300, so the widest number has three digits.
    for (int i = 0; i < 300; ++i)
        t.add(0x1, "site", 1000, true);
    QApplication::processEvents();
    const int wide = header->sectionSize(0);
    EXPECT_EQ(wide, measured());
    // Only rows 1 to 9 remain shown, all one digit, so the column must shrink rather than keep its
    // three-digit width.
    t.live.refill([](const LOG_DB_ITEM& r) { return r.number < 10; },
                  [](int) { return QString(); });
    QApplication::processEvents();
    EXPECT_EQ(header->sectionSize(0), measured());
    EXPECT_LT(header->sectionSize(0), wide);
}

// Each pass builds its own live table, because the scroll flag is given per add.
TEST(LiveEventTable, NewRowsScrollToTheBottomUnlessFixed)
{
    for (bool scroll : {true, false}) {
        QTableView table;
        QList<LOG_DB_ITEM*> rows;
        int number = 0;
        CLiveTable live(&table, &rows, &number);
        table.resize(400, 120);
        table.show();
        EVENTDATA event;
        event.siteName = "site";
        for (int i = 0; i < 50; ++i)
            live.add(LiveEvents::makeRow(event, 0x1, false), "text ", 100, scroll);
        QApplication::processEvents();
        QScrollBar* bar = table.verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        // With scrolling on, the bar ends at its maximum; with it off, the bar stays away from the
        // bottom.
        EXPECT_EQ(bar->value() == bar->maximum(), scroll);
        // The kept rows of this pass are freed before the next pass builds new ones.
        qDeleteAll(rows);
    }
}

// A cell is quoted only when it holds a comma, a quote or a line break, and inner quotes are
// doubled. A leading =, +, - or @ gets a ' prefix. With both, the prefix is added first and the
// result is then quoted, as "=a,b" shows. Blanks alone force nothing.
TEST(CsvList, CellsAreQuotedOnlyWhenTheyMustBe)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"=1+2", "'=1+2"},
        {"+49", "'+49"},
        {"-x", "'-x"},
        {"@sum", "'@sum"},
        {"=a,b", "\"'=a,b\""},
        {"03/01/2015 09:30:05 ", "03/01/2015 09:30:05 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CsvList::cell(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    // line joins the cells with commas and ends the line with CR LF, so an empty first cell leaves
    // the line starting with a comma.
    EXPECT_EQ(CsvList::line({"", "b"}), ",b\r\n");
}

TEST(CsvList, AWrittenTableReadsBackWithPythonsCsvModule)
{
    // The readback needs python3 on PATH; without it the test is skipped, not failed.
    if (!zux2test::haveProgram("python3"))
        GTEST_SKIP() << "no python3";
    QTableWidget table(2, 5);
    const QStringList headers = {"", "Site Name", "MAC Address", "Date / Time", "Event"};
    for (int c = 0; c < 5; ++c)
        table.setHorizontalHeaderItem(c, new QTableWidgetItem(headers[c]));
    // The first name holds a comma, quotes and a bare line feed. The second row holds a non-ASCII
    // name, an empty cell and a formula-like event.
    const QStringList rows[] = {
        {"1", "Gate, \"north\"\nside", "00:11", "03/01/2015 09:30:05 ", "Ch.01 Motion On "},
        {"2", QString::fromUtf8("Caf\xc3\xa9"), "", "03/01/2015 09:30:06 ", "=cmd"},
    };
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 5; ++c)
            table.setItem(r, c, new QTableWidgetItem(rows[r][c]));

    QTemporaryDir dir;
    const QString path = dir.filePath("list.csv");
    // The column list picks which model columns are written and in what order, and the header row
    // is written with them.
    ASSERT_TRUE(CsvList::write(path, CsvList::tableText(table.model(), {0, 1, 2, 3, 4})));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith(",Site Name,"));
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    // Three line ends, each CR LF; the name's own line break stays as it was.
    EXPECT_EQ(bytes.count("\r\n"), 3);
    // Four line feeds: three from the CR LF line ends and one inside the quoted name.
    EXPECT_EQ(bytes.count('\n'), 4);

    // newline='' lets the csv module keep the quoted line break inside its field, and json output
    // makes the parsed rows comparable as text.
    const char* script = "import csv,sys,json\n"
                         "rows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8')))\n"
                         "print(json.dumps({'rows':rows,'counts':[len(r) for r in rows]}))\n";
    QByteArray out;
    ASSERT_EQ(zux2test::runProgram("python3", {"-c", script, path}, &out), 0);
    const QString text = QString::fromUtf8(out);
    EXPECT_TRUE(text.contains("[\"\", \"Site Name\", \"MAC Address\", \"Date / Time\", \"Event\"]"))
        << qPrintable(text);
    // json escapes the quotes and the line feed, so this is the name exactly as written into the
    // table.
    EXPECT_TRUE(text.contains("\"Gate, \\\"north\\\"\\nside\"")) << qPrintable(text);
    EXPECT_TRUE(text.contains("\"'=cmd\"")) << qPrintable(text);
    EXPECT_TRUE(text.contains("\"Caf\\u00e9\"")) << qPrintable(text);
    // Three records of five fields each: header and two rows, so the embedded line break did not
    // split a record.
    EXPECT_TRUE(text.contains("\"counts\": [5, 5, 5]")) << qPrintable(text);
}

TEST(CsvList, AFileThatCannotBeWrittenIsReportedAndLeavesTheOldOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.csv");
    // A first file with known bytes, to check afterwards that a failed write elsewhere left it
    // untouched.
    ASSERT_TRUE(CsvList::write(path, "old\r\n"));
    QString error;
    // The parent folders do not exist, so the write fails and the error text is filled.
    EXPECT_FALSE(CsvList::write(dir.filePath("missing/folder/list.csv"), "x\r\n", &error));
    EXPECT_FALSE(error.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "old\r\n");
}

} // namespace
