#pragma once

// The live Event and System lists of the bottom panel and the Playback Event list: their row
// texts, their category filters and the kept rows the filters rebuild the tables from.

#include "app/storage/DBRecords.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QTableView;
struct EVENTDATA;

namespace LiveEvents {

// "MM/DD/YYYY hh:mm:ss " (trailing blank) of a yyyymmdd date and an hhmmss time.
QString dateTimeText(int date, int time);
// The date and time of such a text (a row's first cell); false when it is not a valid one.
bool parseDateTimeText(const QString& text, int* year, int* month, int* day, int* hour, int* minute,
                       int* second);

// Whether an entry with this event code passes the category chosen on the System (system
// true) or Event page; index 0 ("All") passes everything, an unknown index nothing.
bool categoryPasses(bool system, int categoryIndex, int code);
// Whether a device log entry with these pending bits passes the Playback Event category.
bool logCategoryPasses(int categoryIndex, int bits);

// What an event bit does to the channel's pictures and to the frames.
struct CameraMark
{
    int bit = 0;
    const char* treeIcon = nullptr; // the channel's site-tree icon
    int statusPicture = 0;          // 0 plain, 1 event, 2 lost video (numbered picture)
    int cellEvent = -1;             // -1 none, else the lost-video mark of the current frame
    bool popup = false;             // the popup state given to every frame
    bool alarm = false;             // notification: the alarm sounds
};
// The mark of motion on/off and video loss on/off; null for any other bit.
const CameraMark* cameraMarkFor(int bit);

// A kept row made from a queued event for one of its bits; texts cut to the field widths.
std::unique_ptr<LOG_DB_ITEM> makeRow(const EVENTDATA& event, int bit, bool system);

// Column 4 of a row: "Ch.NN " with the 1-based channel, the event text and the event's own text
// on the Event page; the System page has no channel part.
QString eventCellText(const LOG_DB_ITEM& row, const QString& eventText);

class CLiveEventModel;

// One live table (Event or System) with its kept rows, oldest first, and its running number.
// The view, the list and the number belong to the window; GUI thread only. The view shows a
// CLiveEventModel (attached when missing).
class CLiveTable
{
public:
    CLiveTable(QTableView* view, QList<LOG_DB_ITEM*>* rows, int* rowNumber);

    // Trims the kept rows below maxRows (at least 1), numbers the row and keeps it; the table
    // gets it with the rest of its batch, keeps at most maxRows and scrolls to the bottom
    // unless fixed.
    void add(std::unique_ptr<LOG_DB_ITEM> row, const QString& eventText, int maxRows, bool scroll);
    // Shows the rows added since the last batch; the event loop does it when no one does first.
    void flush();

    // Shows every kept row that passes, with the number it got, in one step.
    void refill(const std::function<bool(const LOG_DB_ITEM&)>& passes,
                const std::function<QString(int code)>& eventTextOf);

    QTableView* view() const { return m_view; }
    CLiveEventModel* model() const { return m_model; }

private:
    QTableView* m_view;
    CLiveEventModel* m_model;
    QList<LOG_DB_ITEM*>* m_rows;
    int* m_rowNumber;
};

} // namespace LiveEvents
