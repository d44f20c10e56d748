/*
 * Converts groups, sites and channels between database records and a site-list XML file, and
 * stores imported records. Export runs write, which builds the bytes, then save, which puts them
 * on disk through QSaveFile. Import runs load, which reads at most one byte past the size cap,
 * then parse, which builds new records while tracking element depth, then store, which inserts
 * them in one transaction. parse and load empty the output vector first, and parse frees partial
 * records on failure. Colour values are shifted by kColourNeutral between the records' range and
 * the file's.
 */
#include "mainwindow/SiteListFile.h"

#include "app/Base64.h"
#include "app/storage/DBManager.h"

#include <QFile>
#include <QSaveFile>
#include <QUuid>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

// Example: a stored brightness of 75 is written as 25, and 25 reads back as 75.
constexpr int kColourNeutral = 50; // records hold 0..100 around 50; the file -50..+50
constexpr int kColourMax = 99;     // what the reader stores for 100 or more

QString text(const char* field)
{
    return QString::fromUtf8(field);
}

void writeUnit(QXmlStreamWriter& xml, const SITE_DB_ITEM& site)
{
    xml.writeStartElement(QStringLiteral("unit"));
    // A new uuid on every call, so two exports of the same site differ in this attribute.
    xml.writeAttribute(QStringLiteral("uuid"), QUuid::createUuid().toString());
    xml.writeAttribute(QStringLiteral("name"), text(site.name));
    xml.writeAttribute(QStringLiteral("id"), encodeBase64(text(site.userid)));
    xml.writeAttribute(QStringLiteral("pw"), encodeBase64(text(site.password)));
    // Attributes with literal values are the same for every site; readUnit ignores them on import.
    xml.writeAttribute(QStringLiteral("model"), QStringLiteral("DVR"));
    xml.writeAttribute(QStringLiteral("mac"), text(site.mac));
    xml.writeAttribute(QStringLiteral("ip"), text(site.ip));
    xml.writeAttribute(QStringLiteral("port"), QString::number(site.port));
    xml.writeAttribute(QStringLiteral("webport"), QString::number(site.webport));
    xml.writeAttribute(QStringLiteral("camera"), QString::number(site.totalcamera));
    xml.writeAttribute(QStringLiteral("sensor"), QStringLiteral("16"));
    xml.writeAttribute(QStringLiteral("relay"), QString::number(site.totalrelay));
    xml.writeAttribute(QStringLiteral("serial"), QStringLiteral("3"));
    xml.writeAttribute(QStringLiteral("audio"), QStringLiteral("16"));
    xml.writeAttribute(QStringLiteral("text"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("speakerEn"), QStringLiteral("1"));
    xml.writeAttribute(QStringLiteral("micEn"), QStringLiteral("1"));
    xml.writeAttribute(QStringLiteral("type"), QStringLiteral("512"));
    xml.writeAttribute(QStringLiteral("report"), QStringLiteral("1"));
    xml.writeAttribute(QStringLiteral("protocoltype"), QStringLiteral("512"));
    xml.writeAttribute(QStringLiteral("ssl"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("modelgroup"), QString::number(site.modelgroup));
    xml.writeAttribute(QStringLiteral("version"), text(site.version));
    // Null channels are skipped, so the file can list fewer devices than the record has channels;
    // the reader numbers devices by their order in the file.
    for (const CHANNEL_DB_ITEM* channel : site.channels) {
        if (!channel)
            continue;
        xml.writeStartElement(QStringLiteral("device"));
        xml.writeAttribute(QStringLiteral("name"), text(channel->name));
        xml.writeAttribute(QStringLiteral("brightness"),
                           QString::number(channel->brightness - kColourNeutral));
        xml.writeAttribute(QStringLiteral("contrast"),
                           QString::number(channel->contrast - kColourNeutral));
        xml.writeAttribute(QStringLiteral("hue"), QString::number(channel->hue - kColourNeutral));
        xml.writeAttribute(QStringLiteral("saturation"),
                           QString::number(channel->saturation - kColourNeutral));
        xml.writeAttribute(QStringLiteral("deinterlaced"), QString::number(channel->deinterlaced));
        xml.writeAttribute(QStringLiteral("blue"), QStringLiteral("0"));
        xml.writeAttribute(QStringLiteral("sharpness"), QStringLiteral("0"));
        xml.writeEndElement();
    }
    xml.writeEndElement();
}

// Base 10; anything that is not a number reads as 0.
int number(const QStringRef& value)
{
    // toInt also gives 0 for a number outside the int range, such as "99999999999".
    return value.toInt(nullptr, 10);
}

int colour(const QStringRef& value)
{
    // Widened to qint64 so that a value near INT_MAX cannot overflow when 50 is added; "60" gives
    // 110, stored as 99, and "-80" gives -30, stored as 0.
    const qint64 stored = qint64(number(value)) + kColourNeutral;
    return int(std::clamp<qint64>(stored, 0, kColourMax));
}

void setText(char* field, size_t size, const QStringRef& value)
{
    copyDBText(field, size, value.toUtf8().constData());
}
// N comes from the array type, so the field's own size is passed on to copyDBText.
template <size_t N> void setText(char (&field)[N], const QStringRef& value)
{
    setText(field, N, value);
}
template <size_t N> void setDecoded(char (&field)[N], const QStringRef& value)
{
    copyDBText(field, decodeBase64Text(value.toString()));
}

void readUnit(const QXmlStreamAttributes& attributes, SITE_DB_ITEM& site)
{
    for (const QXmlStreamAttribute& a : attributes) {
        const QStringRef name = a.name();
        const QStringRef value = a.value();
        if (name == QLatin1String("name")) {
            // Every other attribute with an empty value is skipped below, so its field keeps the
            // record's default.
            setText(site.name, value); // even when empty
            continue;
        }
        if (value.isEmpty())
            continue;
        // Names not handled here, such as uuid, model or sensor, are ignored; id and pw are
        // Base64-decoded before they are stored.
        if (name == QLatin1String("id"))
            setDecoded(site.userid, value);
        else if (name == QLatin1String("pw"))
            setDecoded(site.password, value);
        else if (name == QLatin1String("mac"))
            setText(site.mac, value);
        else if (name == QLatin1String("ip"))
            setText(site.ip, value);
        else if (name == QLatin1String("port"))
            site.port = number(value);
        else if (name == QLatin1String("webport"))
            site.webport = number(value);
        else if (name == QLatin1String("camera"))
            site.totalcamera = number(value);
        else if (name == QLatin1String("relay"))
            site.totalrelay = number(value);
        else if (name == QLatin1String("modelgroup"))
            site.modelgroup = number(value);
        else if (name == QLatin1String("version"))
            setText(site.version, value);
    }
}

void readDevice(const QXmlStreamAttributes& attributes, CHANNEL_DB_ITEM& channel)
{
    for (const QXmlStreamAttribute& a : attributes) {
        const QStringRef name = a.name();
        const QStringRef value = a.value();
        if (name == QLatin1String("name")) {
            setText(channel.name, value);
            continue;
        }
        if (value.isEmpty())
            continue;
        if (name == QLatin1String("brightness"))
            channel.brightness = colour(value);
        else if (name == QLatin1String("contrast"))
            channel.contrast = colour(value);
        else if (name == QLatin1String("hue"))
            channel.hue = colour(value);
        else if (name == QLatin1String("saturation"))
            channel.saturation = colour(value);
        else if (name == QLatin1String("deinterlaced"))
            channel.deinterlaced = std::clamp(number(value), 0, 1);
    }
}

bool refuse(QString* error, const QString& why)
{
    // Returning false lets each caller report and fail in one return statement; error may be null.
    if (error)
        *error = why;
    return false;
}

} // namespace

namespace sitelistfile {

QByteArray write(const QVector<GROUP_DB_ITEM*>& groups)
{
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    // writeStartDocument then emits the XML declaration naming this encoding.
    xml.setCodec("UTF-8");
    xml.setAutoFormatting(false);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("siteinfo"));
    // Groups are written flat in vector order, with no parent link; null groups and null sites are
    // skipped.
    for (const GROUP_DB_ITEM* group : groups) {
        if (!group)
            continue;
        xml.writeStartElement(QStringLiteral("folder"));
        xml.writeAttribute(QStringLiteral("name"), text(group->name));
        for (const SITE_DB_ITEM* site : group->sites)
            if (site)
                writeUnit(xml, *site);
        xml.writeEndElement();
    }
    // writeEndDocument() would add a line break after the root: the format has none.
    xml.writeEndElement();
    return bytes;
}

bool save(const QString& path, const QVector<GROUP_DB_ITEM*>& groups, QString* error)
{
    // The bytes are built before the file is opened. QSaveFile writes to a temporary file and only
    // commit replaces path, so every early return leaves an earlier file as it was.
    const QByteArray bytes = write(groups);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return refuse(error, file.errorString());
    // Before any byte: the credentials are only encoded, not protected.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return refuse(error, file.errorString());
    if (file.write(bytes) != bytes.size())
        return refuse(error, file.errorString());
    if (!file.commit())
        return refuse(error, file.errorString());
    return true;
}

bool parse(const QByteArray& bytes, QVector<GROUP_DB_ITEM*>& groups, QString* error)
{
    // Frees whatever the caller passed in, so groups is empty on every false return.
    CDBManager::deleteGroupList(groups);
    // load reads at most kMaxFileBytes + 1 bytes, so a file one byte over the cap arrives here one
    // byte too large and is refused.
    if (bytes.size() > kMaxFileBytes)
        return refuse(error, QStringLiteral("the file is larger than 16 MiB"));

    QVector<GROUP_DB_ITEM*> read;
    // Frees every record built so far before reporting, so nothing leaks on a failed read.
    const auto fail = [&](const QString& why) {
        CDBManager::deleteGroupList(read);
        return refuse(error, why);
    };

    QXmlStreamReader xml(bytes);
    // Depth of the element being read: 1 root, 2 folder, 3 unit, 4 device. skipBelow > 0 passes
    // over everything deeper than it (a nameless folder, an element of another name).
    int depth = 0;
    int skipBelow = 0;
    bool sawRoot = false;
    GROUP_DB_ITEM* group = nullptr;
    SITE_DB_ITEM* site = nullptr;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            // The format has none; refusing it means no entity is ever declared or expanded.
            return fail(QStringLiteral("the file has a document type declaration"));
        case QXmlStreamReader::EntityReference:
            return fail(QStringLiteral("the file refers to an entity"));
        case QXmlStreamReader::StartElement: {
            ++depth;
            const QXmlStreamAttributes attributes = xml.attributes();
            // The length check runs on every element, including the root and elements inside
            // skipped ones.
            for (const QXmlStreamAttribute& a : attributes)
                if (a.value().size() > kMaxAttributeChars)
                    return fail(QStringLiteral("an attribute value is longer than %1 characters")
                                    .arg(kMaxAttributeChars));
            // The root is accepted whatever its name, and its attributes are not read.
            if (depth == 1) {
                sawRoot = true;
                continue;
            }
            if (skipBelow > 0)
                continue;
            const QStringRef name = xml.name();
            if (depth == 2 && name == QLatin1String("folder")) {
                const QStringRef folderName = attributes.value(QLatin1String("name"));
                // A folder with a missing or empty name is passed over with all its units, since
                // skipBelow stays 2 until its end tag.
                if (folderName.isEmpty()) {
                    skipBelow = depth;
                    continue;
                }
                group = new GROUP_DB_ITEM;
                read.append(group);
                setText(group->name, folderName);
                group->parent_group_id = 0;
                // seq counts only the folders that were read, from 0.
                group->seq = read.size() - 1;
                site = nullptr;
            } else if (depth == 3 && group && name == QLatin1String("unit")) {
                site = new SITE_DB_ITEM;
                site->seq = group->sites.size();
                site->modelgroup = 0;
                group->sites.append(site);
                readUnit(attributes, *site);
            } else if (depth == 4 && site && name == QLatin1String("device")) {
                auto* channel = new CHANNEL_DB_ITEM;
                channel->seq = site->channels.size();
                site->channels.append(channel);
                readDevice(attributes, *channel);
                skipBelow = depth; // a device holds nothing
            } else {
                // Any other element, such as a unit at depth 2 or an unknown element at depth 3,
                // is skipped with everything inside it.
                skipBelow = depth;
            }
            continue;
        }
        case QXmlStreamReader::EndElement:
            // Example: an unknown element at depth 3 sets skipBelow to 3; its children at depths 4
            // and 5 are passed over, and its own end tag at depth 3 clears skipBelow. Ending a
            // unit or a folder clears site or group, so a later device or unit cannot attach to
            // it.
            if (depth == skipBelow)
                skipBelow = 0;
            else if (depth == 3)
                site = nullptr;
            else if (depth == 2)
                group = nullptr;
            --depth;
            continue;
        // Text, comments, processing instructions and the document's start and end carry nothing
        // the format reads.
        default:
            continue;
        }
    }
    // Input that is not well-formed ends the loop with an error; fail frees the records built so
    // far.
    if (xml.hasError())
        return fail(QStringLiteral("line %1, column %2: %3")
                        .arg(xml.lineNumber())
                        .arg(xml.columnNumber())
                        .arg(xml.errorString()));
    if (!sawRoot)
        return fail(QStringLiteral("the file has no root element"));
    // Only now does the caller receive the records, and with them their ownership.
    groups = read;
    return true;
}

bool store(CDBManager& db, const QVector<GROUP_DB_ITEM*>& groups, int firstGroupSeq, QString* error)
{
    if (!db.isOpen())
        return refuse(error, QStringLiteral("the database is not open"));
    // beginTransaction reports failure by throwing; no transaction is open then, so nothing is
    // rolled back.
    try {
        db.beginTransaction();
    } catch (const CppSQLite3Exception& e) {
        return refuse(error, QString::fromUtf8(e.errorMessage()));
    }
    const auto rollBack = [&](const QString& why) {
        // A failed rollback is only logged; the reason returned stays the one that caused the
        // rollback.
        try {
            db.rollbackTransaction();
        } catch (const CppSQLite3Exception& e) {
            qCritical("The import could not be rolled back: %s", e.errorMessage());
        }
        return refuse(error, why);
    };
    int groupSeq = firstGroupSeq;
    for (const GROUP_DB_ITEM* read : groups) {
        if (!read)
            continue;
        // A fresh local record is inserted, so the parsed group keeps its fields, and its seq is
        // renumbered: with firstGroupSeq 4, two groups get 4 and 5.
        GROUP_DB_ITEM group;
        copyDBText(group.name, read->name);
        group.parent_group_id = 0;
        group.seq = groupSeq++;
        const qint64 groupId = db.insertGroup(&group);
        // A negative id is how insertGroup, insertSite and insertChannel signal failure.
        if (groupId < 0)
            return rollBack(QStringLiteral("a group could not be stored"));
        for (SITE_DB_ITEM* site : read->sites) {
            const QVector<CHANNEL_DB_ITEM*> channels = site->channels;
            // Unlike groups, the parsed site and channel records themselves are inserted, and
            // their group_id and siteid are overwritten with the new ids.
            site->group_id = int(groupId);
            const qint64 siteId = db.insertSite(site);
            if (siteId < 0)
                return rollBack(QStringLiteral("a site could not be stored"));
            for (CHANNEL_DB_ITEM* channel : channels) {
                channel->siteid = int(siteId);
                if (db.insertChannel(channel) < 0)
                    return rollBack(QStringLiteral("a channel could not be stored"));
            }
        }
    }
    try {
        db.commitTransaction();
    } catch (const CppSQLite3Exception& e) {
        // A failed commit is rolled back too, so nothing of the import stays.
        return rollBack(QString::fromUtf8(e.errorMessage()));
    }
    return true;
}

bool load(const QString& path, QVector<GROUP_DB_ITEM*>& groups, QString* error)
{
    // As in parse, the output is emptied first, so a failure to open or read the file also leaves
    // it empty.
    CDBManager::deleteGroupList(groups);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(error, file.errorString());
    // Read no more than the cap and one byte: a bigger file is refused without being held.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return refuse(error, file.errorString());
    return parse(bytes, groups, error);
}

} // namespace sitelistfile
