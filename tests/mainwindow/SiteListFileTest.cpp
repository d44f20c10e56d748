// The site-list file: what the writer puts out (read back by Python's xml.etree and xmllint),
// what the reader takes in and stores (checked with the sqlite3 program), and the files it
// refuses.

#include "mainwindow/SiteListFile.h"

#include "app/Base64.h"
#include "app/storage/DBManager.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using zux2test::runProgram;

// One channel's name and the five values makeSite copies into its channel record.
struct ChannelSpec
{
    const char* name;
    int brightness, contrast, hue, saturation, deinterlaced;
};

// Builds a heap site with fixed fields and one channel per spec. The caller owns it, and here it
// is handed on to a group that deleteGroupList later releases.
SITE_DB_ITEM* makeSite(const char* name, const char* ip, int modelgroup,
                       std::initializer_list<ChannelSpec> channels)
{
    auto* site = new SITE_DB_ITEM;
    copyDBText(site->name, name);
    copyDBText(site->ip, ip);
    copyDBText(site->userid, "admin");
    // Holds XML special characters and a non-ASCII letter, to exercise escaping and Base64 in the
    // export.
    copyDBText(site->password, "p&ss<\"w>'ö");
    copyDBText(site->mac, "00:11:22:33:44:55");
    copyDBText(site->model, "NV-16");
    copyDBText(site->version, "v1.2 ü");
    site->port = 9000;
    site->webport = 8080;
    // The camera count follows the given channels; the export writes it as the unit's camera
    // attribute (3 for the first site).
    site->totalcamera = int(channels.size());
    site->totalrelay = 2;
    site->modelgroup = modelgroup;
    for (const ChannelSpec& c : channels) {
        auto* channel = new CHANNEL_DB_ITEM;
        copyDBText(channel->name, c.name);
        channel->brightness = c.brightness;
        channel->contrast = c.contrast;
        channel->hue = c.hue;
        channel->saturation = c.saturation;
        channel->deinterlaced = c.deinterlaced;
        site->channels.append(channel);
    }
    return site;
}

// Builds a heap group that takes the given sites; the name and parent id are copied as given.
GROUP_DB_ITEM* makeGroup(const char* name, int parent, std::initializer_list<SITE_DB_ITEM*> sites)
{
    auto* group = new GROUP_DB_ITEM;
    copyDBText(group->name, name);
    group->parent_group_id = parent;
    for (SITE_DB_ITEM* s : sites)
        group->sites.append(s);
    return group;
}

// Three groups, one of them a subgroup, with non-ASCII names and colours at both ends.
struct CSampleList
{
    // The first site's channels hold colour values at both ends of their range, 100 and 0 as well
    // as 1 and 99, to check how the export and import map them.
    CSampleList()
    {
        groups << makeGroup("Zentrale Süd", 0,
                            {makeSite("Kamera Nord – 北", "127.0.0.10", 4,
                                      {{"Tor", 100, 0, 50, 73, 1},
                                       {"Hof ü", 50, 50, 50, 50, 0},
                                       {"", 1, 99, 2, 3, 0}}),
                             makeSite("Lager", "localhost", 1, {{"CH 01", 10, 20, 30, 40, 0}})})
               << makeGroup("Branch", 1,
                            {makeSite("Gate", "127.0.0.11", 2, {{"Gate", 55, 45, 50, 50, 1}})})
               << makeGroup("Empty", 0, {});
    }
    // Releases the groups through CDBManager::deleteGroupList, the same call the tests use for
    // lists they read back.
    ~CSampleList() { CDBManager::deleteGroupList(groups); }
    QVector<GROUP_DB_ITEM*> groups;
};

QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

// The element tree as Python's xml.etree reads it: tags and attributes in document order.
QJsonObject etreeView(const QString& path)
{
    // Prints each element's tag, its attributes as name–value pairs in the order ElementTree
    // reports them, its text and its children, all as one JSON object.
    const char* script = R"(
import json, sys, xml.etree.ElementTree as ET
def view(e):
    return {"tag": e.tag, "attrs": [[k, v] for k, v in e.attrib.items()],
            "text": (e.text or ""), "children": [view(c) for c in e]}
print(json.dumps(view(ET.parse(sys.argv[1]).getroot())))
)";
    QByteArray out;
    // A failed run yields an object with an "error" key holding the program output, which the test
    // checks for before reading the tree.
    if (runProgram(QStringLiteral(ZUX2_SYSTEM_PYTHON), {"-c", script, path}, &out) != 0)
        return QJsonObject{{"error", QString::fromUtf8(out)}};
    return QJsonDocument::fromJson(out).object();
}

QStringList keys(const QJsonObject& element)
{
    QStringList out;
    for (const QJsonValue& pair : element.value("attrs").toArray())
        out << pair.toArray().at(0).toString();
    return out;
}

// A missing attribute reads as "<absent>", so it never compares equal to an empty value.
QString attr(const QJsonObject& element, const QString& key)
{
    for (const QJsonValue& pair : element.value("attrs").toArray())
        if (pair.toArray().at(0).toString() == key)
            return pair.toArray().at(1).toString();
    return QStringLiteral("<absent>");
}

QJsonArray children(const QJsonObject& element)
{
    return element.value("children").toArray();
}

// One query through the sqlite3 program: rows joined by new lines, columns by "|".
QString sql(const QString& db, const QString& query)
{
    QByteArray out;
    // The output is prefixed with "error: " so a failed query shows up in the failing comparison.
    if (runProgram(QStringLiteral("sqlite3"), {db, query}, &out) != 0)
        return "error: " + QString::fromUtf8(out);
    // Trimmed so the final line feed of sqlite3 does not enter comparisons.
    return QString::fromUtf8(out).trimmed();
}

// dir must be declared before path and db, because path is built from it and db opens that path in
// the constructor.
struct CDatabase
{
    CDatabase() : path(dir.filePath("zux2.db")) { db.open(path.toUtf8().constData()); }
    ~CDatabase() { db.close(); }
    // The group, site and channel counts as one "groups|sites|channels" line.
    QString counts() const
    {
        return sql(path, "select (select count(*) from groups), (select count(*) from sites), "
                         "(select count(*) from channels);");
    }
    QTemporaryDir dir;
    QString path;
    CDBManager db;
};

TEST(SiteListFile, ExportHasTheElementTreeTheAttributeOrderAndUtf8)
{
    CSampleList list;
    const QByteArray bytes = sitelistfile::write(list.groups);
    // The declaration is followed directly by the root element with nothing between them.
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?><siteinfo>"))
        << bytes.left(80).constData();
    EXPECT_FALSE(bytes.contains('\n')) << "no indentation and no line breaks";
    QTemporaryDir dir;
    const QString path = writeTemp(dir, "list.xml", bytes);
    ASSERT_FALSE(path.isEmpty());
    // xmllint with --noout only checks that the file is well formed; exit code 0 means it is.
    EXPECT_EQ(runProgram("xmllint", {"--noout", path}), 0);

    const QJsonObject root = etreeView(path);
    ASSERT_FALSE(root.contains("error")) << qPrintable(root.value("error").toString());
    EXPECT_EQ(root.value("tag").toString(), "siteinfo");
    const QJsonArray folders = children(root);
    ASSERT_EQ(folders.size(), 3) << "groups are written flat, a subgroup too";
    EXPECT_EQ(attr(folders[0].toObject(), "name"), "Zentrale Süd");
    EXPECT_EQ(attr(folders[1].toObject(), "name"), "Branch");
    EXPECT_TRUE(children(folders[2].toObject()).isEmpty());

    const QJsonObject unit = children(folders[0].toObject())[0].toObject();
    EXPECT_EQ(unit.value("tag").toString(), "unit");
    // The attributes are written in this fixed order, which the test holds to exactly.
    EXPECT_EQ(keys(unit),
              (QStringList{"uuid",   "name",         "id",      "pw",         "model",  "mac",
                           "ip",     "port",         "webport", "camera",     "sensor", "relay",
                           "serial", "audio",        "text",    "speakerEn",  "micEn",  "type",
                           "report", "protocoltype", "ssl",     "modelgroup", "version"}));
    // A lower-case hex UUID in braces, grouped 8-4-4-4-12.
    EXPECT_TRUE(QRegularExpression("^\\{[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\\}$")
                    .match(attr(unit, "uuid"))
                    .hasMatch())
        << qPrintable(attr(unit, "uuid"));
    const QStringList values{
        attr(unit, "name"),         attr(unit, "id"),      attr(unit, "pw"),
        attr(unit, "model"),        attr(unit, "mac"),     attr(unit, "ip"),
        attr(unit, "port"),         attr(unit, "webport"), attr(unit, "camera"),
        attr(unit, "sensor"),       attr(unit, "relay"),   attr(unit, "serial"),
        attr(unit, "audio"),        attr(unit, "text"),    attr(unit, "speakerEn"),
        attr(unit, "micEn"),        attr(unit, "type"),    attr(unit, "report"),
        attr(unit, "protocoltype"), attr(unit, "ssl"),     attr(unit, "modelgroup"),
        attr(unit, "version")};
    // The id and password are written Base64-encoded. The record's model "NV-16" is written as
    // "DVR". The camera count and modelgroup come from the record, and the other attributes are
    // fixed texts that do not depend on it.
    EXPECT_EQ(values, (QStringList{"Kamera Nord – 北",
                                   encodeBase64("admin"),
                                   encodeBase64("p&ss<\"w>'ö"),
                                   "DVR",
                                   "00:11:22:33:44:55",
                                   "127.0.0.10",
                                   "9000",
                                   "8080",
                                   "3",
                                   "16",
                                   "2",
                                   "3",
                                   "16",
                                   "0",
                                   "1",
                                   "1",
                                   "512",
                                   "1",
                                   "512",
                                   "0",
                                   "4",
                                   "v1.2 ü"}));

    const QJsonArray devices = children(unit);
    ASSERT_EQ(devices.size(), 3);
    const QJsonObject device = devices[0].toObject();
    EXPECT_EQ(device.value("tag").toString(), "device");
    EXPECT_EQ(keys(device), (QStringList{"name", "brightness", "contrast", "hue", "saturation",
                                         "deinterlaced", "blue", "sharpness"}));
    QStringList deviceValues;
    for (const QString& k : keys(device))
        deviceValues << attr(device, k);
    // Each colour is written as its value minus 50: brightness 100 gives 50, contrast 0 gives -50,
    // hue 50 gives 0 and saturation 73 gives 23.
    EXPECT_EQ(deviceValues, (QStringList{"Tor", "50", "-50", "0", "23", "1", "0", "0"}));
    EXPECT_EQ(attr(devices[1].toObject(), "name"), "Hof ü");

    // Every export names its units anew.
    const QByteArray again = sitelistfile::write(list.groups);
    const QRegularExpression uuid("uuid=\"([^\"]+)\"");
    // Two writes of the same list give different uuid values for the first unit.
    EXPECT_NE(uuid.match(QString::fromUtf8(bytes)).captured(1),
              uuid.match(QString::fromUtf8(again)).captured(1));
}

TEST(SiteListFile, SaveIsForTheOwnerAloneAndReportsAFailedWrite)
{
    CSampleList list;
    QTemporaryDir dir;
    const QString path = dir.filePath("sites.xml");
    // A zero umask means the file's mode comes only from what save asks for, so the 0600 check
    // cannot pass merely because of the process umask.
    const mode_t old = umask(0);
    const bool saved = sitelistfile::save(path, list.groups);
    umask(old);
    ASSERT_TRUE(saved);
    struct stat st = {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    QString error;
    EXPECT_FALSE(sitelistfile::save(dir.filePath("missing/folder/sites.xml"), list.groups, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
}

TEST(SiteListFile, ExportThenImportIntoAnEmptyDatabaseGivesTheSameList)
{
    CSampleList list;
    QTemporaryDir dir;
    const QString path = dir.filePath("sites.xml");
    ASSERT_TRUE(sitelistfile::save(path, list.groups));

    CDatabase target;
    ASSERT_TRUE(target.db.isOpen());
    QVector<GROUP_DB_ITEM*> read;
    QString error;
    ASSERT_TRUE(sitelistfile::load(path, read, &error)) << qPrintable(error);
    ASSERT_TRUE(sitelistfile::store(target.db, read, 0, &error)) << qPrintable(error);
    CDBManager::deleteGroupList(read);

    // The subgroup comes back with parent 0, because the file is flat.
    EXPECT_EQ(sql(target.path, "select name, parent_group_id, seq from groups order by id;"),
              "Zentrale Süd|0|0\nBranch|0|1\nEmpty|0|2");
    // The model column comes back empty, since the reader never takes the model attribute.
    EXPECT_EQ(
        sql(target.path,
            "select g.name, s.name, s.ip, s.port, s.webport, s.mac, s.version, "
            "s.totalcamera, s.totalrelay, s.modelgroup, s.seq, s.model from sites s join "
            "groups g on g.id = s.group_id order by s.id;"),
        "Zentrale Süd|Kamera Nord – 北|127.0.0.10|9000|8080|00:11:22:33:44:55|v1.2 ü|3|2|4|0|\n"
        "Zentrale Süd|Lager|localhost|9000|8080|00:11:22:33:44:55|v1.2 ü|1|2|1|1|\n"
        "Branch|Gate|127.0.0.11|9000|8080|00:11:22:33:44:55|v1.2 ü|1|2|2|0|");
    // 100 comes back as 99; every other value as it was.
    EXPECT_EQ(sql(target.path,
                  "select s.name, c.name, c.seq, c.brightness, c.contrast, c.hue, c.saturation, "
                  "c.deinterlaced from channels c join sites s on s.id = c.siteid order by c.id;"),
              "Kamera Nord – 北|Tor|0|99|0|50|73|1\n"
              "Kamera Nord – 北|Hof ü|1|50|50|50|50|0\n"
              "Kamera Nord – 北||2|1|99|2|3|0\n"
              "Lager|CH 01|0|10|20|30|40|0\n"
              "Gate|Gate|0|55|45|50|50|1");

    // The credentials come back as they were, through the database's own reading.
    QVector<GROUP_DB_ITEM*> stored;
    // Reads the groups back through the database manager, which decodes the stored credentials.
    target.db.selectGroups(stored);
    ASSERT_EQ(stored.size(), 3);
    ASSERT_EQ(stored[0]->sites.size(), 2);
    EXPECT_STREQ(stored[0]->sites[0]->userid, "admin");
    EXPECT_STREQ(stored[0]->sites[0]->password, "p&ss<\"w>'ö");
    // Storing gave the site a database id.
    EXPECT_NE(stored[0]->sites[0]->id, -1);
    CDBManager::deleteGroupList(stored);

    // A second import adds the whole list again, numbered after the groups already there.
    ASSERT_TRUE(sitelistfile::load(path, read, &error));
    // Starting at 3 makes the second copy's groups numbered 3 to 5 after the existing 0 to 2.
    ASSERT_TRUE(sitelistfile::store(target.db, read, 3, &error));
    CDBManager::deleteGroupList(read);
    // Each import adds 3 groups, 3 sites and 5 channels, so two imports give 6, 6 and 10.
    EXPECT_EQ(target.counts(), "6|6|10");
    EXPECT_EQ(sql(target.path, "select group_concat(seq) from groups;"), "0,1,2,3,4,5");
}

// A file with one folder holding one unit with one device, with the given attribute texts.
QByteArray oneDevice(const QByteArray& unitAttributes, const QByteArray& deviceAttributes)
{
    // The declaration names no encoding, and the unit's and device's attribute texts are pasted in
    // unescaped.
    return "<?xml version=\"1.0\"?><siteinfo><folder name=\"F\"><unit " + unitAttributes +
           "><device " + deviceAttributes + "/></unit></folder></siteinfo>";
}

// A colour is read as its file value plus 50, clamped to 0 to 99. So 60 and 50 give 99, 49 gives
// 99, -80 and -50 give 0, and -49 gives 1. A non-number or absent value reads as 0 and so gives
// 50, and the int extremes clamp without wrapping. deinterlaced 5 gives 1, and -3 or a non-number
// gives 0.
TEST(SiteListFile, ColoursAndDeinterlacingAreReadByTheFormatsRules)
{
    const struct
    {
        QByteArray device;
        int brightness, contrast, deinterlaced;
    } cases[] = {
        {"brightness=\"60\" contrast=\"-80\" deinterlaced=\"5\"", 99, 0, 1},
        {"brightness=\"50\" contrast=\"-50\" deinterlaced=\"-3\"", 99, 0, 0},
        {"brightness=\"49\" contrast=\"-49\" deinterlaced=\"1\"", 99, 1, 1},
        {"brightness=\"abc\" contrast=\"\" deinterlaced=\"x\"", 50, 50, 0},
        {"brightness=\"2147483647\" contrast=\"-2147483648\"", 99, 0, 0},
        {"", 50, 50, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.constData());
        QVector<GROUP_DB_ITEM*> groups;
        // parse works on bytes in memory, without going through a file.
        ASSERT_TRUE(sitelistfile::parse(oneDevice("name=\"U\"", c.device), groups));
        const CHANNEL_DB_ITEM* channel = groups.at(0)->sites.at(0)->channels.at(0);
        EXPECT_EQ(channel->brightness, c.brightness);
        EXPECT_EQ(channel->contrast, c.contrast);
        // No case sets hue, so it is always the absent-value result of 50.
        EXPECT_EQ(channel->hue, 50);
        EXPECT_EQ(channel->deinterlaced, c.deinterlaced);
        CDBManager::deleteGroupList(groups);
    }
}

TEST(SiteListFile, FoldersUnitsAndDevicesAreReadByTheFormatsRules)
{
    const QByteArray longName = QString(200, QChar(0xE9)).toUtf8(); // 400 bytes of "é"
    // The root tag is not checked. A folder with no name or an empty name is skipped along with
    // its units, and a folder inside another element is not read. Unknown elements are ignored and
    // do not disturb the positions of the devices around them.
    const QByteArray file =
        "<?xml version=\"1.0\"?><anything>"
        "<folder><unit name=\"lost\"/></folder>"
        "<folder name=\"\"><unit name=\"lost too\"/></folder>"
        "<note name=\"x\"><folder name=\"nested, not read\"/></note>"
        "<folder name=\"A\">"
        "<unit name=\"\" id=\"\" pw=\"\" model=\"NVR\" port=\"x\"><extra/><device name=\"d0\"/>"
        "<device name=\"d1\"><inner/></device><other/><device name=\"d2\"/></unit>"
        "<comment>text</comment>"
        "<unit name=\"" +
        longName + "\" pw=\"" + encodeBase64("pw").toUtf8() +
        "\" modelgroup=\"3\" ip=\"10.0.0.1\"/>"
        "</folder><folder name=\"B\"><unit/></folder></anything>";
    QVector<GROUP_DB_ITEM*> groups;
    QString error;
    ASSERT_TRUE(sitelistfile::parse(file, groups, &error)) << qPrintable(error);
    ASSERT_EQ(groups.size(), 2) << "folders without a name are skipped with all inside them";
    EXPECT_STREQ(groups[0]->name, "A");
    // Every folder that is read comes back as a top-level group.
    EXPECT_EQ(groups[0]->parent_group_id, 0);
    ASSERT_EQ(groups[0]->sites.size(), 2);

    const SITE_DB_ITEM* first = groups[0]->sites[0];
    EXPECT_STREQ(first->name, "");
    EXPECT_STREQ(first->userid, "");
    EXPECT_STREQ(first->password, "");
    EXPECT_STREQ(first->model, "") << "the model is never read";
    EXPECT_EQ(first->modelgroup, 0) << "no modelgroup: Harlo";
    // Also shows that a unit with empty name, id and pw attributes is still taken.
    EXPECT_EQ(first->port, 0) << "not a number reads as 0";
    EXPECT_EQ(first->webport, SITE_DB_ITEM().webport) << "absent: the record's default";
    // Sites and channels get seq values from their position among their own kind, starting at 0.
    EXPECT_EQ(first->seq, 0);
    ASSERT_EQ(first->channels.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first->channels[i]->seq, i);
        EXPECT_EQ(QByteArray(first->channels[i]->name), "d" + QByteArray::number(i));
    }

    const SITE_DB_ITEM* second = groups[0]->sites[1];
    EXPECT_EQ(second->seq, 1);
    EXPECT_STREQ(second->password, "pw");
    EXPECT_EQ(second->modelgroup, 3);
    EXPECT_STREQ(second->ip, "10.0.0.1");
    // Cut to the field at a character boundary: 63 whole "é" in 127 bytes.
    EXPECT_EQ(QByteArray(second->name), longName.left(126));

    ASSERT_EQ(groups[1]->sites.size(), 1);
    // A unit with no attributes and no devices still makes a site.
    EXPECT_EQ(groups[1]->sites[0]->channels.size(), 0);
    CDBManager::deleteGroupList(groups);
}

TEST(SiteListFile, AFailedInsertLeavesNothingBehind)
{
    CDatabase target;
    ASSERT_TRUE(target.db.isOpen());
    // The database refuses one channel halfway through the list.
    ASSERT_EQ(sql(target.path, "create trigger refuse before insert on channels when "
                               "new.name = 'Hof ü' begin select raise(abort, 'refused'); end;"),
              "");
    // Taken after the trigger is created, so it counts the rows of the empty database.
    const QString before = target.counts();
    CSampleList list;
    QVector<GROUP_DB_ITEM*> read;
    // The sample list goes through the writer and the parser, so the second channel of the first
    // site carries the refused name.
    ASSERT_TRUE(sitelistfile::parse(sitelistfile::write(list.groups), read));
    QString error;
    EXPECT_FALSE(sitelistfile::store(target.db, read, 0, &error));
    EXPECT_FALSE(error.isEmpty());
    CDBManager::deleteGroupList(read);
    // The first group and site were inserted before the refused channel, yet no rows remain: the
    // store is undone as a whole.
    EXPECT_EQ(target.counts(), before);
    EXPECT_EQ(before, "0|0|0");
}

// Files an importer must refuse whole, quickly and without holding much memory.
struct HostileFile
{
    const char* what;
    std::function<bool(const QString& path)> make;
};

// Succeeds only if the file opens and every byte is written.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file of about 20 MB whose unit name is one attribute, written in pieces.
bool writeHugeAttribute(const QString& path)
{
    // Twenty chunks of 1 MiB go between the opening and closing quote, so the file is never held
    // whole in memory.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write("<?xml version=\"1.0\"?><siteinfo><folder name=\"F\"><unit name=\"");
    const QByteArray chunk(1 << 20, 'A');
    for (int i = 0; i < 20; ++i)
        if (f.write(chunk) != chunk.size())
            return false;
    f.write("\"/></folder></siteinfo>");
    // The single writes are not checked one by one; the device error after all of them covers
    // them.
    return f.error() == QFileDevice::NoError;
}

std::vector<HostileFile> hostileFiles(const QString& secretPath)
{
    // Ten entity levels, each being ten references to the one before. l0 is 2 bytes, so l9 would
    // expand to 10^9 copies, about 2 GB.
    QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE siteinfo [<!ENTITY l0 \"ha\">";
    for (int i = 1; i < 10; ++i)
        laughs += "<!ENTITY l" + QByteArray::number(i) + " \"" +
                  QByteArray("&l" + QByteArray::number(i - 1) + ";").repeated(10) + "\">";
    laughs += "]><siteinfo><folder name=\"&l9;\"/></siteinfo>";
    // An external entity whose system id points to the marker file, used as a folder name.
    const QByteArray external = "<?xml version=\"1.0\"?><!DOCTYPE siteinfo [<!ENTITY x SYSTEM "
                                "\"file://" +
                                QFile::encodeName(secretPath) +
                                "\">]><siteinfo><folder name=\"&x;\"/></siteinfo>";
    // A 5,000-byte unit name, which the load must refuse outright rather than cut to the field.
    const QByteArray longName =
        "<?xml version=\"1.0\"?><siteinfo><folder name=\"F\"><unit name=\"" +
        QByteArray(5000, 'n') + "\"/></folder></siteinfo>";
    // The lambdas capture the byte arrays by value, so these outlive this function's locals.
    return {
        {"nested entities", [=](const QString& p) { return writeBytes(p, laughs); }},
        {"external entity naming a local file",
         [=](const QString& p) { return writeBytes(p, external); }},
        {"20 MB attribute", writeHugeAttribute},
        {"5,000-character name", [=](const QString& p) { return writeBytes(p, longName); }},
        {"unclosed element",
         [](const QString& p) {
             return writeBytes(p, "<?xml version=\"1.0\"?><siteinfo><folder name=\"F\">");
         }},
        {"undeclared entity",
         [](const QString& p) {
             // Uses an entity that no DOCTYPE declares.
             return writeBytes(p, "<siteinfo><folder name=\"&x;\"/></siteinfo>");
         }},
        {"two roots",
         [](const QString& p) {
             // Two root elements, so the document is not well formed.
             return writeBytes(p, "<siteinfo/><siteinfo><folder name=\"F\"/></siteinfo>");
         }},
        {"empty file", [](const QString& p) { return writeBytes(p, ""); }},
        {"not XML",
         [](const QString& p) { return writeBytes(p, QByteArray("\x00\x01\xff\xfe", 4)); }},
    };
}

// ru_maxrss is the peak resident size, in kilobytes on Linux. A difference between two readings
// therefore shows only how much a call raised the peak.
long maxResidentKb()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(SiteListFile, HostileFilesAreRefusedWhole)
{
    QTemporaryDir dir;
    const QString secret = dir.filePath("secret.txt");
    // A known marker, so the test can tell if the file's contents ever leak into the error text.
    ASSERT_TRUE(writeBytes(secret, "TOP-SECRET-MARKER"));
    for (const HostileFile& h : hostileFiles(secret)) {
        SCOPED_TRACE(h.what);
        // Each case reuses one path, and the file is removed at the end of the pass before the
        // next is written.
        const QString path = dir.filePath("hostile.xml");
        ASSERT_TRUE(h.make(path));
        const long before = maxResidentKb();
        QElapsedTimer clock;
        clock.start();
        QVector<GROUP_DB_ITEM*> groups;
        QString error;
        EXPECT_FALSE(sitelistfile::load(path, groups, &error));
        // Under ten seconds, far less than expanding the nested entities would take.
        EXPECT_LT(clock.elapsed(), 10000) << "refused at once, not after expanding anything";
        // A refused file must leave the output list empty, with no partial groups.
        EXPECT_TRUE(groups.isEmpty());
        EXPECT_FALSE(error.isEmpty());
        // The error text must not carry the contents of the file named by the external entity.
        EXPECT_FALSE(error.contains("TOP-SECRET-MARKER"));
        // The reader holds at most the capped file, never an expansion of it.
        EXPECT_LT(maxResidentKb() - before, 128 * 1024);
        QFile::remove(path);
    }
}

} // namespace
