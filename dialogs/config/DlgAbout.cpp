#include "dialogs/config/DlgAbout.h"

#include "app/Version.h"

#include <QTextDocument>

namespace {

// The contact block. Placeholders on the reserved example domain and fictional numbers: an
// installation that has real contact data puts it here.
struct AboutContacts
{
    const char* rights;
    const char* web;
    const char* headquarters;
    const char* address;
    const char* tollFree;
    const char* telephone;
    const char* fax;
    const char* sales;
    const char* internationalSales;
    const char* customerService;
    const char* technicalSupport;
};

constexpr AboutContacts kContacts = {
    "Copyright &copy; QUORVI. All rights reserved.",
    "https://www.example.com",
    "Headquarters",
    "100 Example Street, Example City 00000",
    "+1-555-0100",
    "+1-555-0101",
    "+1-555-0102",
    "sales@example.com",
    "international@example.com",
    "service@example.com",
    "support@example.com",
};

QString mailLine(const char* what, const char* address)
{
    return QStringLiteral("%1: <a href='mailto:%2'>%2</a><br>")
        .arg(QLatin1String(what), QLatin1String(address));
}

} // namespace

CDlgAbout::CDlgAbout(QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    setupUi(this);
    // Links in the program's light blue: the default dark blue is unreadable on its dark ground.
    teContent->document()->setDefaultStyleSheet(QStringLiteral("a { color: #409cdc; }"));
    teContent->setHtml(contentHtml());
}

QString CDlgAbout::contentHtml()
{
    const AboutContacts& c = kContacts;
    QString html = QStringLiteral("<img src=':/Kelvo/images/app_24.png'>");
    html += QStringLiteral("<center><font size='5'>QUORVI ZUX2</font></center><br>");
    html += QStringLiteral("<b>Version ") + QLatin1String(AppVersion::kText) +
            QStringLiteral("</b><br>");
    html += QLatin1String(c.rights) + QStringLiteral("<br>");
    html += QStringLiteral("<a href='%1'>%1</a><br>").arg(QLatin1String(c.web));
    html += QStringLiteral("<b>%1</b><br>").arg(QLatin1String(c.headquarters));
    html += QLatin1String(c.address) + QStringLiteral("<br>");
    html += QStringLiteral("Toll Free: %1<br>").arg(QLatin1String(c.tollFree));
    html += QStringLiteral("Tel: %1<br>").arg(QLatin1String(c.telephone));
    html += QStringLiteral("Fax: %1<br>").arg(QLatin1String(c.fax));
    html += QStringLiteral("<br>");
    html += mailLine("Sales", c.sales);
    html += mailLine("International Sales", c.internationalSales);
    html += mailLine("Customer Service", c.customerService);
    html += mailLine("Technical Support", c.technicalSupport);
    return html;
}

// The base handlers are left out on purpose: the press belongs to the drag alone.
void CDlgAbout::mousePressEvent(QMouseEvent* e)
{
    m_drag.press(this, e);
}

void CDlgAbout::mouseMoveEvent(QMouseEvent* e)
{
    m_drag.move(this, e);
}

void CDlgAbout::mouseReleaseEvent(QMouseEvent*)
{
    m_drag.release();
}
