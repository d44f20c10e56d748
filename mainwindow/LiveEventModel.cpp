/*
 * Keeps a bounded, scrolling list of live event rows and shows it in a QTableView. append queues
 * each row and posts a single flush for the current event-loop pass. flush drops the oldest rows
 * to stay within the limit, inserts the batch at the bottom and emits batchShown. attach installs
 * one model per view and answers batchShown and modelReset by refitting the fixed first column,
 * scrolling down when asked. reset replaces every row and discards anything still queued.
 */
#include "mainwindow/LiveEventModel.h"

#include "mainwindow/LiveEvents.h"

#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <iterator>

namespace LiveEvents {

namespace {

// Numbers grow down the table: the bottom row holds the widest.
void fitNumberColumn(QTableView* view)
{
    QHeaderView* header = view->horizontalHeader();
    // Only a Fixed first column is sized here. In any other mode the header sizes the column
    // itself.
    if (header->sectionResizeMode(0) != QHeaderView::Fixed)
        return;
    int width = header->sectionSizeHint(0);
    const int rows = view->model()->rowCount();
    if (rows > 0) {
        const QModelIndex widest = view->model()->index(rows - 1, 0);
        // The width never drops below the header's own hint. For example, a hint of 40 and a
        // bottom cell of 55 with the grid shown gives 56.
        width =
            std::max(width, view->sizeHintForIndex(widest).width() + (view->showGrid() ? 1 : 0));
    }
    // Equal widths skip the resize, so a batch that does not change the width causes no relayout.
    if (header->sectionSize(0) != width)
        header->resizeSection(0, width);
}

} // namespace

CLiveEventModel::CLiveEventModel(QObject* parent) : QAbstractTableModel(parent) {}

CLiveEventModel* CLiveEventModel::attach(QTableView* view)
{
    // A second attach returns the same model and adds no second pair of connections.
    if (CLiveEventModel* existing = of(view))
        return existing;
    // The view becomes the model's parent, so the model is deleted along with the view.
    auto* model = new CLiveEventModel(view);
    view->setModel(model);
    // Rows of one height: the row header keeps no measure per row and the view asks no cell
    // for its height.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view->verticalHeader()->setMinimumSectionSize(1);
    setColumnModes(view);
    // The view is the context object, so both connections end when the view is destroyed.
    connect(model, &CLiveEventModel::batchShown, view, [view](bool scroll) {
        fitNumberColumn(view);
        if (scroll)
            view->scrollToBottom();
    });
    connect(model, &QAbstractItemModel::modelReset, view, [view] { fitNumberColumn(view); });
    return model;
}

void CLiveEventModel::setColumnModes(QTableView* view)
{
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    view->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    // Fitting reads the view's model, so it runs only once this model is installed.
    if (of(view))
        fitNumberColumn(view);
}

CLiveEventModel* CLiveEventModel::of(const QTableView* view)
{
    return view ? qobject_cast<CLiveEventModel*>(view->model()) : nullptr;
}

int CLiveEventModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int CLiveEventModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumns;
}

QString CLiveEventModel::text(int row, int column) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return QString();
    const LiveRow& r = m_rows[size_t(row)];
    switch (column) {
    case 0:
        return QString::number(r.number);
    case 1:
        return r.name;
    case 2:
        return r.mac;
    case 3:
        return dateTimeText(r.date, r.time);
    case 4:
        return r.event;
    default:
        return QString();
    }
}

QVariant CLiveEventModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return QVariant();
    return text(index.row(), index.column());
}

QVariant CLiveEventModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and out-of-range sections fall back to the base class.
    if (orientation != Qt::Horizontal || section < 0 || section >= kColumns)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return section < m_headers.size() ? m_headers[section] : QString();
    if (role == Qt::FontRole)
        return m_headerFont;
    return QVariant();
}

void CLiveEventModel::setHeaders(const QStringList& texts, const QFont& font)
{
    m_headers = texts;
    m_headerFont = font;
    emit headerDataChanged(Qt::Horizontal, 0, kColumns - 1);
}

void CLiveEventModel::append(LiveRow row, int maxRows, bool scroll)
{
    m_pending.push_back(std::move(row));
    // A maxRows below 1 becomes 1. The limit and scroll flag from the last append before the flush
    // apply to the whole batch.
    m_maxRows = std::max(1, maxRows);
    m_scroll = scroll;
    if (m_flushPosted)
        return;
    m_flushPosted = true;
    // Because the call is queued, many appends in one pass end up as one removal and one
    // insertion.
    QMetaObject::invokeMethod(this, &CLiveEventModel::flush, Qt::QueuedConnection);
}

void CLiveEventModel::flush()
{
    // The flag is cleared first, so any append after this point posts a new flush.
    m_flushPosted = false;
    if (m_pending.empty())
        return;
    // A batch longer than the table shows only its newest rows.
    auto first = m_pending.begin();
    if (m_pending.size() > size_t(m_maxRows))
        first += std::ptrdiff_t(m_pending.size() - size_t(m_maxRows));
    const int adding = int(std::distance(first, m_pending.end()));
    // For example, with a limit of 100, 95 rows shown and 10 pending, rows 0–4 are removed and the
    // batch fills rows 90–99. With 150 pending, only the newest 100 are kept and all 95 old rows
    // go.
    const int dropping = std::max(0, int(m_rows.size()) + adding - m_maxRows);
    if (dropping > 0) {
        beginRemoveRows(QModelIndex(), 0, dropping - 1);
        m_rows.erase(m_rows.begin(), m_rows.begin() + dropping);
        endRemoveRows();
    }
    const int at = int(m_rows.size());
    beginInsertRows(QModelIndex(), at, at + adding - 1);
    std::move(first, m_pending.end(), std::back_inserter(m_rows));
    endInsertRows();
    m_pending.clear();
    emit batchShown(m_scroll);
}

void CLiveEventModel::reset(std::vector<LiveRow> rows)
{
    beginResetModel();
    // A flush that is already posted then finds nothing pending and returns.
    m_pending.clear();
    m_rows.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endResetModel();
}

} // namespace LiveEvents
