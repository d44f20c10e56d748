#pragma once

// The status page of the bottom panel: one row per site with its name, MAC address, camera,
// relay, recording and disk icons and its clock. The row's labels are noted in the site records
// (statusRow, statusLabel, relayLabels, recordLabel, diskLabels, timeLabel) and the status slots
// change them there. GUI thread only.

#include "app/storage/DBRecords.h"

#include <QString>
#include <QVector>

class QLabel;
class QMutex;
class QTableWidget;

namespace statuspictures {

extern const char* const kRelayOff;
extern const char* const kRelayOn;
extern const char* const kRecording;
extern const char* const kNotRecording;
extern const char* const kDiskOff;
extern const char* const kDiskPresent;
extern const char* const kDiskInUse;
extern const char* const kSiteReachable;
extern const char* const kSiteUnreachable;
extern const char* const kNoClock; // the clock cell before the first report

// The numbered camera pictures, number from 1.
QString camera(int number);
QString cameraEvent(int number);
QString cameraLost(int number);

} // namespace statuspictures

namespace StatusPanel {

// The label shows the picture at path; a path that does not load leaves it an empty pixmap.
void setLabelImage(QLabel* label, const QString& path);

// Empties the table and gives every site of the groups a row, groups and sites in order. The
// lock is held while the relay, recording, disk and clock cells are made.
void build(QTableWidget* table, const QVector<GROUP_DB_ITEM*>& groups, QMutex* lock);

// Object name of the inner widget of the icon and clock cells (columns 2 to 6), the part that
// is hidden for an unreachable site.
extern const char* const kContentName;

// Cells 0 and 1 greyed and the icon cells hidden for an unreachable site; all shown again when
// it is reachable.
void setRowReachable(QTableWidget* table, const SITE_DB_ITEM& site, bool reachable);

// Relay i lit when bit i of the site's relayStatus is set (a negative status lights none), for
// the relays of its row.
void showRelays(const SITE_DB_ITEM& site);

// The first count disk icons shown, present (bit i of presentMask) or off; the rest hidden;
// the disk in use marked when it is one of the shown ones.
void showDisks(const SITE_DB_ITEM& site, int count, int presentMask, int inUse);

void showRecording(SITE_DB_ITEM& site, bool on);

// The site's fan report: "cpu fan - ", "system fan - " and "power fan - " each followed by its
// text, for the texts that are not empty, with nothing between them.
QString fanReport(const QString& cpu, const QString& systemFan, const QString& powerFan);

} // namespace StatusPanel
