#pragma once

#include <QByteArray>
#include <QVector>

class CConfiguration;
struct GROUP_DB_ITEM;
struct SITE_DB_ITEM;

namespace statusreport {

// Whether the report's site list (reportSiteAddresses / reportSiteMacs) names the site: an entry
// whose address equals the site's address, or else whose MAC equals the site's MAC, exactly.
// An empty part names nothing, so an entry without a MAC never picks the sites whose MAC is
// still unknown.
bool isSelected(const SITE_DB_ITEM& site, const CConfiguration& configuration);

// The status report on the selected sites of every group, in list order, as UTF-8 with CR LF
// line ends: network section, then the information and system sections when the configuration
// asks for them, then a line of underscores. Empty when no site is selected.
QByteArray build(const QVector<GROUP_DB_ITEM*>& groups, const CConfiguration& configuration);

} // namespace statusreport
