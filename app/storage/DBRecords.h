#pragma once

// The rows of the database as they travel through the program. Text fields are fixed,
// zero-terminated UTF-8 arrays (widths include the terminator); ids are the low 32 bits of the
// 64-bit row ids, -1 while a record has no row. Records that own other records delete them in
// their destructor and copy them deeply.

#include "app/storage/StorageLimits.h"

#include <QMetaType>
#include <QString>
#include <QVector>

class QLabel;
class QTreeWidgetItem;

// The record type carried in the first field of every kinded record.
enum DBItemKind {
    kDBItemGroup = 0,
    kDBItemSite = 1,
    kDBItemChannel = 2,
    kDBItemFavorite = 3,
    kDBItemEvtLog = 4,
    kDBItemEmap = 5,
    kDBItemChannelEmap = 6,
};

struct CHANNEL_DB_ITEM
{
    int kind = kDBItemChannel;
    int id = -1;
    int siteid = 0;
    char name[128] = {};
    int seq = 0;
    QTreeWidgetItem* treeItem = nullptr; // not owned
    QLabel* statusLabel = nullptr;       // not owned
    int brightness = 50;
    int contrast = 50;
    int hue = 50;
    int saturation = 50;
    int deinterlaced = 0;
};

// The site's row plus run-time state of the pollers and the status table, none of it stored.
// The pollers write the run-time fields; the GUI thread reads them.
struct SITE_DB_ITEM
{
    SITE_DB_ITEM() = default;
    SITE_DB_ITEM(const SITE_DB_ITEM& other);
    SITE_DB_ITEM& operator=(const SITE_DB_ITEM& other);
    ~SITE_DB_ITEM();

    int kind = kDBItemSite;
    int id = -1;
    int group_id = 0;
    char name[128] = {};
    char ip[128] = {};
    char userid[128] = {};
    char password[128] = {}; // plain: the device protocols need it
    char mac[40] = {};
    char model[128] = {};
    int port = 0;
    int webport = 80;
    char version[128] = {};
    int totalcamera = 32;
    int totalrelay = 4;
    int seq = 0;
    int modelgroup = -1; // -1: not yet known
    QTreeWidgetItem* treeItem = nullptr;
    QVector<CHANNEL_DB_ITEM*> channels; // owned
    QLabel* timeLabel = nullptr;
    QString systemTime;
    int relayStatus = 0;
    QLabel* relayLabels[16] = {};
    QLabel* recordLabel = nullptr;
    QLabel* diskLabels[16] = {};
    QString loginGrant;
    bool recording = false;
    QString swVersion;
    QString hwVersion;
    QString powerOnTime;
    QString lastUpdate;
    int isPal = 0;
    QString fanStatus;
    QString diskStatus;
    QString smartStatus;
    QString smartTemperature;
    QString smartBad;
    int statusRow = -1;
    int audioChannel = 0;
    int ptzMask = 0;
    bool connectable = false;
    bool spareFlag = true;
};

struct GROUP_DB_ITEM
{
    GROUP_DB_ITEM() = default;
    GROUP_DB_ITEM(const GROUP_DB_ITEM& other);
    GROUP_DB_ITEM& operator=(const GROUP_DB_ITEM& other);
    ~GROUP_DB_ITEM();

    int kind = kDBItemGroup;
    int id = -1;
    int parent_group_id = 0;
    char name[128] = {};
    int seq = 0;
    QVector<SITE_DB_ITEM*> sites; // owned
};

// One screen of a favorite; the only record without a kind.
struct FAVORITE_SCREEN_DB_ITEM
{
    int id = 0;
    int site_id = -1;
    int channel_id = -1;
    int screenno = -1;
};

struct FAVORITE_DB_ITEM
{
    int kind = kDBItemFavorite;
    int id = -1;
    char name[128] = {};
    int screenmode = 64;
    int seq = 0;
    int duration = 0;
    bool flag = false;
    FAVORITE_SCREEN_DB_ITEM screens[StorageLimits::kFavoriteScreens]; // index = screen number
};

struct CHANNELEMAP_DB_ITEM
{
    int kind = kDBItemChannelEmap;
    int id = -1;
    int parentEmapId = 0;
    int iconType = 0;
    char camName[128] = {};
    char deviceName[128] = {};
    int camNamePos = 0;
    int camAngle = 0;
    int camFlip = 0;
    int xPercent = 0;
    int yPercent = 0;
    char dev_ip[128] = {};
    char dev_userId[128] = {};
    char dev_password[128] = {}; // plain
    char dev_mac[40] = {};
    char dev_model[128] = {};
    char dev_version[128] = {};
    int dev_port = 0;
    int dev_webport = 0;
    int camIndex = 0;
};

struct EMAP_DB_ITEM
{
    EMAP_DB_ITEM() = default;
    EMAP_DB_ITEM(const EMAP_DB_ITEM& other);
    EMAP_DB_ITEM& operator=(const EMAP_DB_ITEM& other);
    ~EMAP_DB_ITEM();

    int kind = kDBItemEmap;
    int id = -1;
    int mapIndex = -1;
    char mapName[128] = {};
    char imagePath[128] = {};
    QVector<CHANNELEMAP_DB_ITEM*> icons; // owned
};

struct LOG_DB_ITEM
{
    int kind = kDBItemEvtLog;
    int id = -1;
    int siteid = -1;
    int channel = 0;
    int eventtype = 0;
    char evttext[512] = {};
    char ip[128] = {};
    char name[64] = {};
    int date = 0; // yyyymmdd
    int time = 0; // hhmmss
    char mac[32] = {};
    int category = 0;
    int number = 0; // running number of the event list
};

// Copies UTF-8 text into a record field, cut at a character boundary so that it fits with its
// terminator.
void copyDBText(char* field, size_t fieldSize, const char* text);
template <size_t N> void copyDBText(char (&field)[N], const char* text)
{
    copyDBText(field, N, text);
}
template <size_t N> void copyDBText(char (&field)[N], const QString& text)
{
    copyDBText(field, N, text.toUtf8().constData());
}

// Registers the record pointer types under their names, for item data and queued signals.
void registerDBItemMetaTypes();

Q_DECLARE_METATYPE(SITE_DB_ITEM*)
Q_DECLARE_METATYPE(GROUP_DB_ITEM*)
Q_DECLARE_METATYPE(CHANNEL_DB_ITEM*)
Q_DECLARE_METATYPE(FAVORITE_DB_ITEM*)
Q_DECLARE_METATYPE(FAVORITE_SCREEN_DB_ITEM*)
Q_DECLARE_METATYPE(EMAP_DB_ITEM*)
Q_DECLARE_METATYPE(CHANNELEMAP_DB_ITEM*)
Q_DECLARE_METATYPE(QVector<LOG_DB_ITEM*>*)
