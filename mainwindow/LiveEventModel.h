#pragma once

// The rows of a live Event or System table: number, site name, MAC address, date and time, and
// the event text. A table holds thousands of rows and loses its top one for each new row, so the
// rows live in a deque of small records, not in one item per cell; new rows wait in a batch and
// reach the view together, with one removal at the top and one insertion at the bottom.
// GUI thread only.

#include <QAbstractTableModel>
#include <QFont>
#include <QString>
#include <QStringList>

#include <deque>
#include <vector>

class QTableView;

namespace LiveEvents {

struct LiveRow
{
    int number = 0;
    int date = 0; // yyyymmdd
    int time = 0; // hhmmss
    QString name;
    QString mac;
    QString event; // the whole Event/System cell
};

class CLiveEventModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kColumns = 5;

    explicit CLiveEventModel(QObject* parent = nullptr);

    // Sets the model on the view with rows of one fixed height, so neither the view nor its row
    // header measures rows one by one; new batches scroll the view down when asked.
    static CLiveEventModel* attach(QTableView* view);
    // The model attach set on the view; null when there is none.
    static CLiveEventModel* of(const QTableView* view);
    // Columns share the width but the number column, which is kept as wide as the newest
    // (widest) number by the model: measured once per batch, not row by row over the table.
    static void setColumnModes(QTableView* view);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    void setHeaders(const QStringList& texts, const QFont& font);
    // The text of a cell as shown.
    QString text(int row, int column) const;

    // Queues a row for the bottom; the table then keeps at most maxRows (at least 1) rows, the
    // newest. The batch is shown by flush, which the event loop runs by itself if no one does
    // first. scroll: the view goes to the new bottom.
    void append(LiveRow row, int maxRows, bool scroll);
    // Shows the queued rows: the surplus leaves the top in one step, the batch enters at the
    // bottom in one step.
    void flush();
    // Replaces every row at once (a filter change); queued rows are dropped.
    void reset(std::vector<LiveRow> rows);

signals:
    void batchShown(bool scroll);

private:
    std::deque<LiveRow> m_rows;     // shown, top first
    std::vector<LiveRow> m_pending; // queued for the bottom, oldest first
    int m_maxRows = 1;
    bool m_scroll = false;
    bool m_flushPosted = false;
    QStringList m_headers;
    QFont m_headerFont;
};

} // namespace LiveEvents
