// The status report's text: which sites it names and what it says of each, against golden text.

#include "monitoring/StatusReport.h"

#include "app/Configuration.h"
#include "app/storage/DBManager.h"

#include <gtest/gtest.h>

namespace {

// 52 underscores and CRLF: the line that closes every site's block in the expected text.
const QByteArray kRule = QByteArray(52, '_') + "\r\n";

struct SiteSpec
{
    const char* name;
    const char* ip;
    const char* mac;
    int modelgroup;
};

// One group of sites with every field the report reads filled in.
class CSiteList
{
public:
    // All sites go into a single group. The group and its sites are heap items freed through
    // CDBManager::deleteGroupList in the destructor. The fixed values must match network(): port
    // 9000 and web port 8080.
    explicit CSiteList(std::initializer_list<SiteSpec> specs)
    {
        auto* group = new GROUP_DB_ITEM;
        for (const SiteSpec& spec : specs) {
            auto* site = new SITE_DB_ITEM;
            copyDBText(site->name, spec.name);
            copyDBText(site->ip, spec.ip);
            copyDBText(site->mac, spec.mac);
            copyDBText(site->model, "NV-16");
            copyDBText(site->version, "4.1.7");
            site->port = 9000;
            site->webport = 8080;
            site->modelgroup = spec.modelgroup;
            // Differs from version ("4.1.7") so a case can show which one a family's Information
            // section prints.
            site->swVersion = "2.3.1";
            site->hwVersion = "1.0";
            site->lastUpdate = "2026-12-01";
            site->powerOnTime = "12 days";
            site->isPal = 1;
            site->recording = true;
            site->fanStatus = "no";
            // "yes" is the one text that gives "HDD Fail : NO" for the Pinetron family.
            site->diskStatus = "yes";
            site->smartTemperature = "41";
            site->smartStatus = "good";
            site->smartBad = "0";
            group->sites.append(site);
        }
        groups.append(group);
    }
    ~CSiteList() { CDBManager::deleteGroupList(groups); }
    // Index into the single group's sites, in construction order.
    SITE_DB_ITEM* site(int i) { return groups.first()->sites.at(i); }
    QVector<GROUP_DB_ITEM*> groups;
};

CConfiguration configuration(const QString& list, bool information, bool system)
{
    CConfiguration c;
    c.reportSiteList = list;
    // The list text is set before splitReportSiteList runs, so the split works on this case's
    // text.
    c.splitReportSiteList();
    c.reportInformation = information;
    c.reportSystem = system;
    return c;
}

QByteArray network(const char* name, const char* ip)
{
    // Expected block of one site with no optional section: CRLF, the name header, then a Network
    // section with the address and the fixed ports.
    return QByteArray("\r\n[Site Name : ") + name + "]\r\n- Network\r\nIP Address : " + ip +
           "\r\nPort : 9000\r\nWebPort : 8080\r\n";
}

TEST(StatusReport, SelectsSitesByAddressOrMacExactly)
{
    CSiteList list({{"Depot", "10.0.0.1", "00:11:22:33:44:55", 0},
                    {"Gate", "10.0.0.12", "00:11:22:33:44:66", 0},
                    {"Yard", "10.0.0.2", "", 0}});
    const struct
    {
        const char* what;
        const char* reportList;
        QByteArray expected;
    } cases[] = {
        {"an empty list selects none", "", ""},
        {"address with another MAC", "10.0.0.1/AA:AA:AA:AA:AA:AA|",
         network("Depot", "10.0.0.1") + kRule},
        {"MAC with another address", "192.168.9.9/00:11:22:33:44:66|",
         network("Gate", "10.0.0.12") + kRule},
        {"a further trailing digit does not match", "10.0.0.1/|",
         network("Depot", "10.0.0.1") + kRule},
        {"the address's prefix does not match", "10.0.0.11/|", ""},
        {"an entry without a MAC does not pick sites whose MAC is unknown", "10.0.0.9/|", ""},
        {"case counts", "10.0.0.9/00:11:22:33:44:5A|", ""},
        {"sites come in list order, each once", "10.0.0.2/|10.0.0.1/00:11:22:33:44:55|",
         network("Depot", "10.0.0.1") + kRule + network("Yard", "10.0.0.2") + kRule},
    };
    for (const auto& c : cases) {
        // Labels any failing EXPECT with the case's description.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(statusreport::build(list.groups, configuration(c.reportList, false, false)),
                  c.expected);
    }
}

TEST(StatusReport, SectionsByFamily)
{
    // modelgroup picks each site's family (0, 1, 2), which decides the fields of its sections.
    CSiteList list({{"Harlo", "10.0.0.1", "m1", 0},
                    {"Pinetron", "10.0.0.2", "m2", 1},
                    {"Hikvision", "10.0.0.3", "m3", 2}});
    // Pinetron therefore reports "Record : Off", and Hikvision's isPal of 0 gives "Video Type :
    // NTSC".
    list.site(1)->recording = false;
    list.site(2)->isPal = 0;
    const QString all = "10.0.0.1/|10.0.0.2/|10.0.0.3/|";

    const QByteArray harloInfo = "\r\n- Information\r\nModel : NV-16\r\nSite Name : Harlo\r\n"
                                 "F/W Ver. : 2.3.1\r\nH/W Ver. : 1.0\r\n"
                                 "Last updated : 2026-12-01\r\n"
                                 "Power-on Time(or Elapsed time) : 12 days\r\n"
                                 "Video Type : PAL\r\nMAC Address : m1\r\n";
    const QByteArray pinetronInfo = "\r\n- Information\r\nModel : NV-16\r\nSite Name : Pinetron\r\n"
                                    "F/W Ver. : 2.3.1\r\nH/W Ver. : 1.0\r\n"
                                    "Last updated : 2026-12-01\r\n"
                                    "Power-on Time(or Elapsed time) : 12 days\r\n"
                                    "Video Type : PAL\r\nMAC Address : m2\r\n";
    // The stored firmware version, and none of the poller's other texts.
    const QByteArray hikvisionInfo = "\r\n- Information\r\nModel : NV-16\r\n"
                                     "Site Name : Hikvision\r\nF/W Ver. : 4.1.7\r\n"
                                     "Video Type : NTSC\r\nMAC Address : m3\r\n";
    const QByteArray harloSystem = "\r\n- System\r\nRecord : On\r\n";
    const QByteArray pinetronSystem = "\r\n- System\r\nRecord : Off\r\nFan Fail : no\r\n"
                                      "HDD Fail : NO\r\nHDD Temperature : 41\r\n"
                                      "HDD Smart : good\r\nHDD Bad : 0\r\n";
    const QByteArray hikvisionSystem = "\r\n- System\r\nRecord : On\r\n";

    const QByteArray harlo = network("Harlo", "10.0.0.1");
    const QByteArray pinetron = network("Pinetron", "10.0.0.2");
    const QByteArray hikvision = network("Hikvision", "10.0.0.3");
    // All four on/off combinations. Within a block, Information always comes before System, and
    // the rule closes it.
    const struct
    {
        bool information, system;
        QByteArray expected;
    } cases[] = {
        {false, false, harlo + kRule + pinetron + kRule + hikvision + kRule},
        {true, false,
         harlo + harloInfo + kRule + pinetron + pinetronInfo + kRule + hikvision + hikvisionInfo +
             kRule},
        {false, true,
         harlo + harloSystem + kRule + pinetron + pinetronSystem + kRule + hikvision +
             hikvisionSystem + kRule},
        {true, true,
         harlo + harloInfo + harloSystem + kRule + pinetron + pinetronInfo + pinetronSystem +
             kRule + hikvision + hikvisionInfo + hikvisionSystem + kRule},
    };
    for (const auto& c : cases) {
        // Shows the two flags as 0 or 1.
        SCOPED_TRACE(std::to_string(c.information) + " " + std::to_string(c.system));
        EXPECT_EQ(statusreport::build(list.groups, configuration(all, c.information, c.system)),
                  c.expected);
    }
}

TEST(StatusReport, PinetronDiskFailsUnlessTheTextIsExactlyYes)
{
    CSiteList list({{"Pinetron", "10.0.0.2", "m2", 1}});
    const struct
    {
        const char* disk;
        const char* line;
    } cases[] = {{"yes", "HDD Fail : NO"},
                 {"", "HDD Fail : YES"},
                 {"Yes", "HDD Fail : YES"},
                 {"no", "HDD Fail : YES"},
                 {"yes ", "HDD Fail : YES"}};
    // Only the exact text "yes" gives NO. Empty, another case ("Yes"), "no" and a trailing space
    // all give YES.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disk);
        list.site(0)->diskStatus = c.disk;
        const QList<QByteArray> lines =
            statusreport::build(list.groups, configuration("10.0.0.2/|", false, true)).split('\n');
        EXPECT_TRUE(lines.contains(QByteArray(c.line) + "\r"));
    }
}

TEST(StatusReport, NamesGoOutAsUtf8)
{
    CSiteList list({{"Lager Süd", "10.0.0.1", "m1", 0}});
    // The expected bytes come from the same source literal, so the report must write the name's
    // UTF-8 bytes unchanged.
    EXPECT_EQ(statusreport::build(list.groups, configuration("10.0.0.1/|", false, false)),
              network("Lager Süd", "10.0.0.1") + kRule);
}

} // namespace
