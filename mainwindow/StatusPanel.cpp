/*
 * Builds and updates the status table of the bottom panel, one row per site with seven cells:
 * name, MAC address, camera icons, relay icons, recording icon, disk icons and clock. build fills
 * the table through addRow, which stores each new label and the row number in the site and channel
 * records. The show functions, setRowReachable and setLabelImage later change those stored labels
 * in place, so build must run before any of them for a site. Labels are told apart by the
 * "picture" property that setLabelImage sets, not by their pixels.
 */
#include "mainwindow/StatusPanel.h"

#include "mainwindow/KelvoLimits.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMutex>
#include <QPixmap>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace statuspictures {

const char* const kRelayOff = ":/Kelvo/images/DeviceStaus/icon_device_alarm_off.png";
const char* const kRelayOn = ":/Kelvo/images/DeviceStaus/icon_device_alarm.png";
const char* const kRecording = ":/Kelvo/images/DeviceStaus/icon_rec.png";
const char* const kNotRecording = ":/Kelvo/images/DeviceStaus/icon_rec_off.png";
const char* const kDiskOff = ":/Kelvo/images/DeviceStaus/icon_device_hdd_off.png";
const char* const kDiskPresent = ":/Kelvo/images/DeviceStaus/icon_device_hdd_w.png";
const char* const kDiskInUse = ":/Kelvo/images/DeviceStaus/icon_device_hdd_r.png";
const char* const kSiteReachable = ":/Kelvo/images/icon_site.png";
const char* const kSiteUnreachable = ":/Kelvo/images/icon_site_dis.png";
const char* const kNoClock = "00/00/0000 00:00:00";

QString camera(int number)
{
    return QStringLiteral(":/Kelvo/images/cam/icon_cam%1.png").arg(number);
}

QString cameraEvent(int number)
{
    return QStringLiteral(":/Kelvo/images/cam/icon_cam%1_on.png").arg(number);
}

QString cameraLost(int number)
{
    return QStringLiteral(":/Kelvo/images/cam/icon_cam%1_dis.png").arg(number);
}

} // namespace statuspictures

namespace StatusPanel {

using namespace kelvolimits;

const char* const kContentName = "statusContent";

void setLabelImage(QLabel* label, const QString& path)
{
    if (!label)
        return;
    QPixmap picture;
    // A failed load is replaced by a default pixmap, so the label is cleared rather than left with
    // its old picture.
    if (!picture.load(path))
        picture = QPixmap();
    label->setPixmap(picture);
    // The path is kept so the picture a label shows can be told without comparing pixels.
    label->setProperty("picture", picture.isNull() ? QString() : path);
}

namespace {

QLabel* pictureLabel(QWidget* parent, const QString& path)
{
    auto* label = new QLabel(parent);
    setLabelImage(label, path);
    return label;
}

QWidget* textCell(QTableWidget* table, const QString& text)
{
    auto* cell = new QWidget(table);
    auto* layout = new QVBoxLayout(cell);
    layout->addWidget(new QLabel(text, cell));
    return cell;
}

// The table shows its cell widgets again whenever it lays them out, so a cell that is to be
// hidden hides an inner content widget instead of itself.
QWidget* contentCell(QTableWidget* table, QWidget** content)
{
    auto* cell = new QWidget(table);
    cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* outer = new QVBoxLayout(cell);
    outer->setContentsMargins(0, 0, 0, 0);
    *content = new QWidget(cell);
    (*content)->setObjectName(QString::fromLatin1(kContentName));
    (*content)->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    outer->addWidget(*content);
    return cell;
}

// A cell of count labels, 8 to a row; each label is handed to fill with its index.
QWidget* iconGrid(QTableWidget* table, int count, const std::function<void(int, QLabel*)>& fill)
{
    QWidget* content = nullptr;
    QWidget* cell = contentCell(table, &content);
    auto* grid = new QGridLayout(content);
    for (int j = 0; j < count; ++j) {
        auto* label = new QLabel(content);
        fill(j, label);
        // Index j goes to row j / kStatusIconsPerRow, column j % kStatusIconsPerRow. With 8 per
        // row, index 10 lands at row 1, column 2.
        grid->addWidget(label, j / kStatusIconsPerRow, j % kStatusIconsPerRow);
    }
    return cell;
}

void addRow(QTableWidget* table, SITE_DB_ITEM* site, QMutex* lock)
{
    const int row = table->rowCount();
    table->insertRow(row);
    // The row number is stored first, so setRowReachable can later find this row. build empties
    // the table before adding rows, so row numbers follow the order of the sites.
    site->statusRow = row;
    table->setCellWidget(row, 0, textCell(table, QString::fromUtf8(site->name)));
    table->setCellWidget(row, 1, textCell(table, QString::fromUtf8(site->mac)));

    // One icon per camera that has its channel record, 32 at most.
    for (CHANNEL_DB_ITEM* channel : qAsConst(site->channels))
        if (channel)
            channel->statusLabel = nullptr;
    // The count is bounded by the channel list, so channels[j] below stays in range. For example,
    // totalcamera 16 with 12 channel records and a limit of 32 gives 12 icons.
    const int cameraCount =
        std::min({site->totalcamera, int(site->channels.size()), kStatusCameraIcons});
    // The lambda captures by reference, but iconGrid calls it at once for each index, before this
    // function goes on.
    table->setCellWidget(row, 2, iconGrid(table, cameraCount, [&](int j, QLabel* label) {
                             setLabelImage(label, statuspictures::camera(j + 1));
                             if (site->channels[j])
                                 site->channels[j]->statusLabel = label;
                         }));

    // The locker holds from here to the end of the function, so it covers the relay, recording,
    // disk and clock cells.
    QMutexLocker locker(lock);
    // All relay slots are cleared first, so the slots past relayCount stay null.
    std::fill(std::begin(site->relayLabels), std::end(site->relayLabels), nullptr);
    const int relayCount = std::min(site->totalrelay, kStatusRelayIcons);
    table->setCellWidget(row, 3, iconGrid(table, relayCount, [&](int j, QLabel* label) {
                             setLabelImage(label, statuspictures::kRelayOff);
                             site->relayLabels[j] = label;
                         }));

    QWidget* recordContent = nullptr;
    QWidget* recordCell = contentCell(table, &recordContent);
    auto* recordLayout = new QHBoxLayout(recordContent);
    // A new row starts with the recording picture, until showRecording sets it.
    site->recordLabel = pictureLabel(recordContent, statuspictures::kRecording);
    recordLayout->addWidget(site->recordLabel, 0, Qt::AlignHCenter | Qt::AlignVCenter);
    table->setCellWidget(row, 4, recordCell);

    // The disk cell always gets the full set of kStatusDiskIcons labels. showDisks later hides the
    // ones past the reported count.
    table->setCellWidget(row, 5, iconGrid(table, kStatusDiskIcons, [&](int j, QLabel* label) {
                             setLabelImage(label, statuspictures::kDiskOff);
                             site->diskLabels[j] = label;
                         }));

    QWidget* clockContent = nullptr;
    QWidget* clockCell = contentCell(table, &clockContent);
    auto* clockLayout = new QVBoxLayout(clockContent);
    site->timeLabel = new QLabel(QString::fromLatin1(statuspictures::kNoClock), clockContent);
    clockLayout->addWidget(site->timeLabel);
    table->setCellWidget(row, 6, clockCell);
}

} // namespace

void build(QTableWidget* table, const QVector<GROUP_DB_ITEM*>& groups, QMutex* lock)
{
    // Removing all rows also removes their cell widgets, so every label is made anew by addRow.
    table->setRowCount(0);
    // At least seven columns are needed for the cells addRow sets. A table that already has more
    // keeps them.
    if (table->columnCount() < 7)
        table->setColumnCount(7);
    for (GROUP_DB_ITEM* group : groups)
        for (SITE_DB_ITEM* site : qAsConst(group->sites))
            addRow(table, site, lock);
    table->resizeColumnsToContents();
    table->resizeRowsToContents();
}

void setRowReachable(QTableWidget* table, const SITE_DB_ITEM& site, bool reachable)
{
    // A row number outside the table, such as a negative one, is ignored.
    if (site.statusRow < 0 || site.statusRow >= table->rowCount())
        return;
    for (int column = 0; column < table->columnCount(); ++column) {
        QWidget* cell = table->cellWidget(site.statusRow, column);
        if (!cell)
            continue;
        if (column < 2) {
            cell->setEnabled(reachable);
            continue;
        }
        // Icon and clock cells stay enabled. Only their inner content is shown or hidden, because
        // the table would show the cell itself again. A cell with no content child is only
        // re-enabled.
        cell->setEnabled(true);
        if (QWidget* content = cell->findChild<QWidget*>(QString::fromLatin1(kContentName),
                                                         Qt::FindDirectChildrenOnly))
            content->setVisible(reachable);
    }
}

void showRelays(const SITE_DB_ITEM& site)
{
    const int count = std::min(site.totalrelay, kStatusRelayIcons);
    for (int i = 0; i < count; ++i) {
        // For example, relayStatus 5 (binary 101) with four relays lights relays 0 and 2.
        const bool on = site.relayStatus >= 0 && (site.relayStatus & (1 << i));
        setLabelImage(site.relayLabels[i],
                      on ? statuspictures::kRelayOn : statuspictures::kRelayOff);
    }
}

void showDisks(const SITE_DB_ITEM& site, int count, int presentMask, int inUse)
{
    // A recorder may report more disks than the row has icons; the row shows its first 16.
    const int shown = std::clamp(count, 0, kStatusDiskIcons);
    for (int i = 0; i < shown; ++i) {
        QLabel* label = site.diskLabels[i];
        if (!label)
            continue;
        setLabelImage(label, presentMask & (1 << i) ? statuspictures::kDiskPresent
                                                    : statuspictures::kDiskOff);
        label->setVisible(true);
    }
    for (int i = shown; i < kStatusDiskIcons; ++i)
        if (site.diskLabels[i])
            site.diskLabels[i]->setVisible(false);
    // The in-use mark is set after the loop, so it replaces the present or off picture. For
    // example, count 3, presentMask 5 and inUse 1 gives icon 0 present, icon 1 in use, icon 2
    // present and the rest hidden. An inUse of 3 or more would mark nothing.
    if (inUse >= 0 && inUse < shown)
        setLabelImage(site.diskLabels[inUse], statuspictures::kDiskInUse);
}

void showRecording(SITE_DB_ITEM& site, bool on)
{
    setLabelImage(site.recordLabel,
                  on ? statuspictures::kRecording : statuspictures::kNotRecording);
    // The state is also kept in the site record, next to the picture that shows it.
    site.recording = on;
}

QString fanReport(const QString& cpu, const QString& systemFan, const QString& powerFan)
{
    // For example, cpu "ok", an empty systemFan and powerFan "fail" give "cpu fan - okpower fan -
    // fail".
    QString report;
    if (!cpu.isEmpty())
        report += QStringLiteral("cpu fan - ") + cpu;
    if (!systemFan.isEmpty())
        report += QStringLiteral("system fan - ") + systemFan;
    if (!powerFan.isEmpty())
        report += QStringLiteral("power fan - ") + powerFan;
    return report;
}

} // namespace StatusPanel
