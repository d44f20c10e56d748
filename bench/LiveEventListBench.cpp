// The live Event list's arrival path (row record, texts, trimming, numbering, the table) per
// event into a full table of 10,000 rows, which drops its top row for every new one, and into
// a table that starts empty; their ratio (target: at most 2); and one filter change rebuilding
// the table from 10,000 kept rows. The table is shown offscreen so the view does its work.
// Events come as the window takes them: a pass of the event loop brings at most
// kLiveEventBurst of them (a longer burst is cut to its newest few), and the view gets each
// pass's rows when the pass ends.
//   QT_QPA_PLATFORM=offscreen ./LiveEventListBench
#include "device/MediaRecords.h"
#include "mainwindow/KelvoLimits.h"
#include "mainwindow/LiveEventModel.h"
#include "mainwindow/LiveEvents.h"
#include "monitoring/Event.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kFull = 10000;
constexpr int kEvents = 2000;
constexpr int kRounds = 5;

struct Table
{
    Table() : live(&table, &rows, &number)
    {
        // As the window sets its live tables up.
        LiveEvents::CLiveEventModel::setColumnModes(&table);
        table.verticalHeader()->hide();
        table.resize(1200, 300);
        table.show();
    }
    ~Table() { qDeleteAll(rows); }
    QTableView table;
    QList<LOG_DB_ITEM*> rows;
    int number = 0;
    LiveEvents::CLiveTable live;
};

EVENTDATA sampleEvent(int i)
{
    EVENTDATA e;
    e.siteId = 1 + i % 7;
    e.eventChannel = i % 16;
    e.eventType = i % 3 ? 0x1 : 0x4;
    e.siteName = "Site " + std::to_string(i % 7);
    e.mac = "00:11:22:33:44:55";
    e.date = 20150301;
    e.time = 93005;
    return e;
}

// What the window does per queued event, minus the lock and the pictures.
void arrive(Table& t, const EVENTDATA& e)
{
    int pending = e.eventType;
    do {
        bool system = false;
        int code = 0;
        const QString text = CEvent::eventText(&pending, &system, &code);
        std::unique_ptr<LOG_DB_ITEM> row = LiveEvents::makeRow(e, code, system);
        if (LiveEvents::categoryPasses(system, 0, code))
            t.live.add(std::move(row), text, kFull, true);
    } while (pending != 0);
}

// The end of slotArriveEvent, then the rest of the event loop's pass (layout, scrolling).
void endPass(Table& t)
{
    t.live.flush();
    QApplication::processEvents();
}

double microsPerEvent(Table& t)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kEvents; ++i) {
        arrive(t, sampleEvent(i));
        if ((i + 1) % kelvolimits::kLiveEventBurst == 0)
            endPass(t);
    }
    endPass(t);
    return double(clock.nsecsElapsed()) / 1000.0 / kEvents;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    std::vector<double> full, empty, refill;
    for (int round = 0; round < kRounds; ++round) {
        {
            Table t;
            for (int i = 0; i < kFull; ++i)
                arrive(t, sampleEvent(i));
            endPass(t);
            full.push_back(microsPerEvent(t));
            if (t.table.model()->rowCount() != kFull || t.rows.size() != kFull) {
                std::fprintf(stderr, "the full table did not stay at %d rows\n", kFull);
                return 1;
            }
            QElapsedTimer clock;
            clock.start();
            t.live.refill([](const LOG_DB_ITEM& r) { return r.eventtype == 0x4; },
                          [](int code) {
                              bool system = false;
                              int handled = 0;
                              return CEvent::eventText(&code, &system, &handled);
                          });
            QApplication::processEvents();
            refill.push_back(double(clock.nsecsElapsed()) / 1e6);
        }
        {
            Table t;
            empty.push_back(microsPerEvent(t));
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double f = median(full), e = median(empty);
    std::printf("arrival into a full table (%d rows, top row dropped): %.1f us/event\n", kFull, f);
    std::printf("arrival into an empty table (%d events):              %.1f us/event\n", kEvents,
                e);
    std::printf("ratio full/empty: %.2f (target at most 2): %s\n", f / e,
                f / e <= 2.0 ? "met" : "missed");
    std::printf("filter change over %d kept rows: %.1f ms\n", kFull, median(refill));
    return 0;
}
