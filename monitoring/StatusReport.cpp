/*
 * Builds the plain-text body of the status report. build walks the groups in order, and each site
 * that the configuration selects by IP or MAC gets a block through CReportText, which ends every
 * line with CR LF. The configuration's information and system flags decide which sections a block
 * has, and the model group decides which fields they hold.
 */
#include "monitoring/StatusReport.h"

#include "app/Configuration.h"
#include "app/storage/DBRecords.h"

namespace {

constexpr int kHikvisionGroup = 2;
constexpr int kPinetronGroup = 1;

class CReportText
{
public:
    // With no argument this writes an empty line, which is how blocks and sections are set apart.
    CReportText& line(const QByteArray& text = QByteArray())
    {
        m_text += text;
        m_text += "\r\n";
        return *this;
    }
    CReportText& line(const char* label, const QString& value)
    {
        return line(QByteArray(label) + value.toUtf8());
    }
    CReportText& line(const char* label, const char* value)
    {
        return line(QByteArray(label) + QByteArray(value));
    }
    CReportText& line(const char* label, int value)
    {
        return line(QByteArray(label) + QByteArray::number(value));
    }
    QByteArray text() const { return m_text; }

private:
    QByteArray m_text;
};

void appendSite(CReportText& out, const SITE_DB_ITEM& site, const CConfiguration& configuration)
{
    out.line();
    out.line("[Site Name : " + QByteArray(site.name) + "]");
    out.line("- Network");
    out.line("IP Address : ", site.ip);
    out.line("Port : ", site.port);
    out.line("WebPort : ", site.webport);

    if (configuration.reportInformation) {
        out.line();
        out.line("- Information");
        out.line("Model : ", site.model);
        out.line("Site Name : ", site.name);
        // The Hikvision group shows a single version line; every other group gets software and
        // hardware versions, the last update and the power-on time.
        if (site.modelgroup == kHikvisionGroup) {
            out.line("F/W Ver. : ", site.version);
        } else {
            out.line("F/W Ver. : ", site.swVersion);
            out.line("H/W Ver. : ", site.hwVersion);
            out.line("Last updated : ", site.lastUpdate);
            out.line("Power-on Time(or Elapsed time) : ", site.powerOnTime);
        }
        out.line("Video Type : ", site.isPal ? "PAL" : "NTSC");
        out.line("MAC Address : ", site.mac);
    }

    if (configuration.reportSystem) {
        out.line();
        out.line("- System");
        out.line("Record : ", site.recording ? "On" : "Off");
        // Fan, disk and SMART lines appear only for the Pinetron group.
        if (site.modelgroup == kPinetronGroup) {
            out.line("Fan Fail : ", site.fanStatus);
            // "NO" is printed only when diskStatus is exactly "yes", in lower case; any other
            // value, empty included, prints "YES".
            out.line("HDD Fail : ", site.diskStatus == QLatin1String("yes") ? "NO" : "YES");
            out.line("HDD Temperature : ", site.smartTemperature);
            out.line("HDD Smart : ", site.smartStatus);
            out.line("HDD Bad : ", site.smartBad);
        }
    }

    // 52 underscores close every site block.
    out.line(QByteArray(52, '_'));
}

} // namespace

namespace statusreport {

bool isSelected(const SITE_DB_ITEM& site, const CConfiguration& configuration)
{
    const QString ip = QString::fromUtf8(site.ip);
    const QString mac = QString::fromUtf8(site.mac);
    const QStringList& addresses = configuration.reportSiteAddresses;
    const QStringList& macs = configuration.reportSiteMacs;
    for (int i = 0; i < addresses.size(); ++i) {
        const QString& address = addresses.at(i);
        if (!address.isEmpty() && address == ip)
            return true;
        // value(i) gives an empty string when macs is shorter, and empty entries never match, so
        // an empty site IP or MAC is never selected.
        const QString entryMac = macs.value(i);
        if (!entryMac.isEmpty() && entryMac == mac)
            return true;
    }
    return false;
}

// Null groups and sites are skipped; when no site is selected, the result is empty.
QByteArray build(const QVector<GROUP_DB_ITEM*>& groups, const CConfiguration& configuration)
{
    CReportText out;
    for (const GROUP_DB_ITEM* group : groups) {
        if (!group)
            continue;
        for (const SITE_DB_ITEM* site : group->sites)
            if (site && isSelected(*site, configuration))
                appendSite(out, *site, configuration);
    }
    return out.text();
}

} // namespace statusreport
