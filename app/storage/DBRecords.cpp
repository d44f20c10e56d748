/*
 * Implements deep copying and destruction for the records that own other records, plus the bounded
 * UTF-8 text copy and the registration of the record pointer types. Assignment clones every owned
 * child into new objects before deleting the old ones, then copies the plain fields. Copy
 * constructors reuse that assignment, and destructors delete the owned children, so each child has
 * exactly one owning record.
 */
#include "app/storage/DBRecords.h"

#include <cstring>

namespace {

// Keeps null entries as null, so the copy has the same size and order as the source; the caller
// owns every new object.
template <typename T> QVector<T*> cloneAll(const QVector<T*>& items)
{
    QVector<T*> copies;
    copies.reserve(items.size());
    for (const T* item : items)
        copies.append(item ? new T(*item) : nullptr);
    return copies;
}

// Clearing after deletion leaves no dangling pointers behind in the vector.
template <typename T> void deleteAll(QVector<T*>& items)
{
    qDeleteAll(items);
    items.clear();
}

} // namespace

// A zero-sized field is left untouched, and null text stores an empty string. Example: a 4-byte
// field and "abé" (bytes a, b, 0xC3, 0xA9) gives length 3; text[3] is the continuation byte 0xA9,
// so length drops to 2 and the field gets "ab".
void copyDBText(char* field, size_t fieldSize, const char* text)
{
    if (fieldSize == 0)
        return;
    size_t length = text ? std::strlen(text) : 0;
    if (length >= fieldSize) {
        length = fieldSize - 1;
        // Step back over continuation bytes so that no character is cut in half.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    if (length > 0)
        std::memcpy(field, text, length);
    field[length] = '\0';
}

// Members start from their defaults, so the assignment sees an empty channel list and deletes
// nothing.
SITE_DB_ITEM::SITE_DB_ITEM(const SITE_DB_ITEM& other)
{
    *this = other;
}

SITE_DB_ITEM& SITE_DB_ITEM::operator=(const SITE_DB_ITEM& other)
{
    if (this == &other)
        return *this;
    // The clones are made before the old channels are deleted, so a failing allocation leaves this
    // record's own channels as they were.
    QVector<CHANNEL_DB_ITEM*> channelsCopy = cloneAll(other.channels);
    deleteAll(channels);
    kind = other.kind;
    id = other.id;
    group_id = other.group_id;
    std::memcpy(name, other.name, sizeof name);
    std::memcpy(ip, other.ip, sizeof ip);
    std::memcpy(userid, other.userid, sizeof userid);
    std::memcpy(password, other.password, sizeof password);
    std::memcpy(mac, other.mac, sizeof mac);
    std::memcpy(model, other.model, sizeof model);
    port = other.port;
    webport = other.webport;
    std::memcpy(version, other.version, sizeof version);
    totalcamera = other.totalcamera;
    totalrelay = other.totalrelay;
    seq = other.seq;
    modelgroup = other.modelgroup;
    // Tree item and label pointers are copied as they are: both records then point to the same
    // widgets, and neither owns them.
    treeItem = other.treeItem;
    channels = channelsCopy;
    timeLabel = other.timeLabel;
    systemTime = other.systemTime;
    relayStatus = other.relayStatus;
    std::memcpy(relayLabels, other.relayLabels, sizeof relayLabels);
    recordLabel = other.recordLabel;
    std::memcpy(diskLabels, other.diskLabels, sizeof diskLabels);
    loginGrant = other.loginGrant;
    recording = other.recording;
    swVersion = other.swVersion;
    hwVersion = other.hwVersion;
    powerOnTime = other.powerOnTime;
    lastUpdate = other.lastUpdate;
    isPal = other.isPal;
    fanStatus = other.fanStatus;
    diskStatus = other.diskStatus;
    smartStatus = other.smartStatus;
    smartTemperature = other.smartTemperature;
    smartBad = other.smartBad;
    statusRow = other.statusRow;
    audioChannel = other.audioChannel;
    ptzMask = other.ptzMask;
    connectable = other.connectable;
    spareFlag = other.spareFlag;
    return *this;
}

SITE_DB_ITEM::~SITE_DB_ITEM()
{
    deleteAll(channels);
}

GROUP_DB_ITEM::GROUP_DB_ITEM(const GROUP_DB_ITEM& other)
{
    *this = other;
}

GROUP_DB_ITEM& GROUP_DB_ITEM::operator=(const GROUP_DB_ITEM& other)
{
    if (this == &other)
        return *this;
    // Cloning a site also clones its channels, so a group copy is deep down to the channels.
    QVector<SITE_DB_ITEM*> sitesCopy = cloneAll(other.sites);
    deleteAll(sites);
    kind = other.kind;
    id = other.id;
    parent_group_id = other.parent_group_id;
    std::memcpy(name, other.name, sizeof name);
    seq = other.seq;
    sites = sitesCopy;
    return *this;
}

GROUP_DB_ITEM::~GROUP_DB_ITEM()
{
    deleteAll(sites);
}

EMAP_DB_ITEM::EMAP_DB_ITEM(const EMAP_DB_ITEM& other)
{
    *this = other;
}

EMAP_DB_ITEM& EMAP_DB_ITEM::operator=(const EMAP_DB_ITEM& other)
{
    if (this == &other)
        return *this;
    QVector<CHANNELEMAP_DB_ITEM*> iconsCopy = cloneAll(other.icons);
    deleteAll(icons);
    kind = other.kind;
    id = other.id;
    mapIndex = other.mapIndex;
    std::memcpy(mapName, other.mapName, sizeof mapName);
    std::memcpy(imagePath, other.imagePath, sizeof imagePath);
    icons = iconsCopy;
    return *this;
}

EMAP_DB_ITEM::~EMAP_DB_ITEM()
{
    deleteAll(icons);
}

// The names match the Q_DECLARE_METATYPE declarations; call this before a queued signal carries
// any of these types.
void registerDBItemMetaTypes()
{
    qRegisterMetaType<SITE_DB_ITEM*>("SITE_DB_ITEM*");
    qRegisterMetaType<GROUP_DB_ITEM*>("GROUP_DB_ITEM*");
    qRegisterMetaType<CHANNEL_DB_ITEM*>("CHANNEL_DB_ITEM*");
    qRegisterMetaType<FAVORITE_DB_ITEM*>("FAVORITE_DB_ITEM*");
    qRegisterMetaType<FAVORITE_SCREEN_DB_ITEM*>("FAVORITE_SCREEN_DB_ITEM*");
    qRegisterMetaType<EMAP_DB_ITEM*>("EMAP_DB_ITEM*");
    qRegisterMetaType<CHANNELEMAP_DB_ITEM*>("CHANNELEMAP_DB_ITEM*");
    qRegisterMetaType<QVector<LOG_DB_ITEM*>*>("QVector<LOG_DB_ITEM*>*");
}
