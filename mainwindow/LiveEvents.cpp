/*
 * Turns event records into the rows of the live Event and System tables and filters them by
 * category. makeRow builds a kept LOG_DB_ITEM from a queued event. CLiveTable::add numbers it,
 * trims the window-owned list and passes a display copy, made by shownRow and eventCellText, to
 * the CLiveEventModel, which shows its batch on flush. refill rebuilds the model from the kept
 * list, so a filter change never renumbers rows.
 */
#include "mainwindow/LiveEvents.h"

#include "device/MediaRecords.h"
#include "mainwindow/LiveEventModel.h"

#include <QDate>
#include <QStringList>
#include <QTableView>
#include <QTime>

#include <algorithm>

namespace LiveEvents {

QString dateTimeText(int date, int time)
{
    // The packed integers are split by division: month is date / 100 % 100, day is date % 100 and
    // year is date / 10000; a time of 93005 gives "09:30:05".
    return QString::asprintf("%02d/%02d/%04d %02d:%02d:%02d ", date / 100 % 100, date % 100,
                             date / 10000, time / 10000, time / 100 % 100, time % 100);
}

bool parseDateTimeText(const QString& text, int* year, int* month, int* day, int* hour, int* minute,
                       int* second)
{
    // SkipEmptyParts drops the trailing blank and any doubled spaces; only the first two parts are
    // read, so any text after the time is ignored.
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return false;
    const QStringList d = parts[0].split(QLatin1Char('/'));
    const QStringList t = parts[1].split(QLatin1Char(':'));
    if (d.size() != 3 || t.size() != 3)
        return false;
    int values[6];
    // Reordered to year, month, day, hour, minute, second, because the date part is
    // month/day/year.
    const QString* texts[6] = {&d[2], &d[0], &d[1], &t[0], &t[1], &t[2]};
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        values[i] = texts[i]->toInt(&ok, 10);
        if (!ok)
            return false;
    }
    // Rejects numbers that parse but name no real moment, such as month 13 or minute 60; the
    // outputs are written only after every check passes.
    if (!QDate::isValid(values[0], values[1], values[2]) ||
        !QTime::isValid(values[3], values[4], values[5]))
        return false;
    *year = values[0];
    *month = values[1];
    *day = values[2];
    *hour = values[3];
    *minute = values[4];
    *second = values[5];
    return true;
}

bool categoryPasses(bool system, int categoryIndex, int code)
{
    if (categoryIndex == 0)
        return true;
    struct Rule
    {
        bool system;
        int index;
        int codes[5];
    };
    static const Rule rules[] = {
        {true, 1, {0x2000000, 0x4000000}},
        {true, 2, {0x4000, 0x8000, 0x10000, 0x20000, 0x40000}},
        {true, 3, {0x10000000, 0x20000000}},
        {false, 1, {0x1, 0x2}},
        {false, 2, {0x4, 0x8}},
        {false, 3, {0x80, 0x100}},
        {false, 4, {0x40}},
    };
    for (const Rule& rule : rules) {
        if (rule.system != system || rule.index != categoryIndex)
            continue;
        // Unused slots of codes are zero-filled, so the code != 0 test keeps a code of 0 from
        // matching the padding; an index with no rule falls through to false.
        return code != 0 && std::find(std::begin(rule.codes), std::end(rule.codes), code) !=
                                std::end(rule.codes);
    }
    return false;
}

bool logCategoryPasses(int categoryIndex, int bits)
{
    switch (categoryIndex) {
    case 1:
        // The masked int converts to bool, so any one of the listed bits passes.
        return bits & (0x1 | 0x2);
    case 2:
        return bits & (0x4 | 0x8);
    case 3:
        return bits & (0x40 | 0x80);
    case 4:
        return bits & 0x4000;
    case 5:
        return bits & 0x10;
    default:
        return true;
    }
}

const CameraMark* cameraMarkFor(int bit)
{
    static const CameraMark marks[] = {
        {0x1, ":/Kelvo/images/icon_cam_on.png", 1, -1, true, true},
        {0x2, ":/Kelvo/images/icon_cam.png", 0, -1, false, false},
        {0x80, ":/Kelvo/images/icon_cam_off.png", 2, 1, true, true},
        {0x100, ":/Kelvo/images/icon_cam.png", 0, 0, false, false},
    };
    for (const CameraMark& mark : marks)
        if (mark.bit == bit)
            return &mark;
    return nullptr;
}

std::unique_ptr<LOG_DB_ITEM> makeRow(const EVENTDATA& event, int bit, bool system)
{
    auto row = std::make_unique<LOG_DB_ITEM>();
    row->id = -1;
    row->siteid = event.siteId;
    row->channel = event.eventChannel;
    row->eventtype = bit;
    copyDBText(row->evttext, event.text.c_str());
    copyDBText(row->ip, event.host.c_str());
    copyDBText(row->name, event.siteName.c_str());
    row->date = event.date;
    row->time = event.time;
    copyDBText(row->mac, event.mac.c_str());
    // Category 0 is what makes eventCellText leave out the channel part.
    row->category = system ? 0 : 1;
    return row;
}

QString eventCellText(const LOG_DB_ITEM& row, const QString& eventText)
{
    const QString own = QString::fromUtf8(row.evttext);
    if (row.category == 0)
        return eventText + own;
    // channel is 0-based: channel 0 shows as "Ch.01 ", channel 11 as "Ch.12 ".
    return QString::asprintf("Ch.%02d ", row.channel + 1) + eventText + own;
}

namespace {

LiveRow shownRow(const LOG_DB_ITEM& row, const QString& eventText)
{
    LiveRow shown;
    shown.number = row.number;
    shown.date = row.date;
    shown.time = row.time;
    shown.name = QString::fromUtf8(row.name);
    shown.mac = QString::fromUtf8(row.mac);
    shown.event = eventCellText(row, eventText);
    return shown;
}

} // namespace

CLiveTable::CLiveTable(QTableView* view, QList<LOG_DB_ITEM*>* rows, int* rowNumber)
    : m_view(view), m_model(CLiveEventModel::attach(view)), m_rows(rows), m_rowNumber(rowNumber)
{
}

void CLiveTable::add(std::unique_ptr<LOG_DB_ITEM> row, const QString& eventText, int maxRows,
                     bool scroll)
{
    // A hand-edited maximum below 1 still leaves room for the new row.
    const int most = std::max(1, maxRows);
    // Trimming before the append leaves most - 1 rows, so the list ends with at most most rows:
    // with most 3 and 3 kept, one is deleted and the new row makes 3 again. The model gets the
    // same limit, so both stay bounded alike.
    while (m_rows->size() >= most)
        delete m_rows->takeFirst();

    // Pre-increment: the shared counter holds the last number given out.
    row->number = ++*m_rowNumber;
    m_model->append(shownRow(*row, eventText), most, scroll);
    // The display copy is made first; the list then owns the record, which the trim above later
    // deletes.
    m_rows->append(row.release());
}

void CLiveTable::flush()
{
    m_model->flush();
}

void CLiveTable::refill(const std::function<bool(const LOG_DB_ITEM&)>& passes,
                        const std::function<QString(int code)>& eventTextOf)
{
    std::vector<LiveRow> shown;
    shown.reserve(size_t(m_rows->size()));
    // Rows keep the numbers add gave them, so a filtered table can show gaps; rows still queued in
    // the model are in this list too, so they return here after reset drops the queue.
    for (const LOG_DB_ITEM* row : qAsConst(*m_rows))
        if (passes(*row))
            shown.push_back(shownRow(*row, eventTextOf(row->eventtype)));
    m_model->reset(std::move(shown));
}

} // namespace LiveEvents
