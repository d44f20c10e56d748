// Status report mail, automatic shut-down, site list export and import.
#include "mainwindow/Kelvo.h"

#include "app/Configuration.h"
#include "app/MessageBox.h"
#include "app/storage/DBManager.h"
#include "mainwindow/KelvoLimits.h"
#include "mainwindow/SiteListFile.h"
#include "sitetree/SiteTree.h"
#include "monitoring/Smtp.h"
#include "monitoring/StatusReport.h"

#include <QFileDialog>

#include <algorithm>

namespace {

// Seconds passed to the shut-down box's count-down.
constexpr int kShutdownCountdownSeconds = 10;
// Delay in ms before slotAfterImport runs. The import's storing finishes before the event loop can
// deliver it.
constexpr int kAfterImportMs = 1000;

} // namespace

void Kelvo::armPeriodicTimers()
{
    // Both timers are stopped first, so calling this again after a settings change restarts both
    // periods from zero.
    statusReportTimer.stop();
    shutdownTimer.stop();
    if (g_Configuration.reportSendMail)
        statusReportTimer.start(std::max(1, g_Configuration.reportInterval) * periodMinuteMs);
    if (g_Configuration.autoShutdown)
        shutdownTimer.start(std::max(1, g_Configuration.autoShutdownMinutes) * periodMinuteMs);
}

void Kelvo::slotStatusReportTimer()
{
    auto* smtp = new Smtp(&g_Configuration); // deletes itself when the exchange ends
    connect(smtp, SIGNAL(status(QString)), this, SLOT(mailSent(QString)));
    smtp->setSubject(QStringLiteral("Zux2 Status Report"));
    // The report body is built from the current group list and settings and decoded as UTF-8.
    smtp->appendBodyLine(QString::fromUtf8(statusreport::build(groupList, g_Configuration)));
    smtp->sendMessage();
}

void Kelvo::mailSent(QString _str)
{
    // The next period sends a new report whatever became of this one.
    qDebug("Status report: %s", qPrintable(_str));
}

void Kelvo::slotShutdown()
{
    // One count-down at a time: a box still counting (or left open) is not stacked on.
    if (shutdownBox)
        return;
    // When the count-down ends, signalTimeout reaches slotTimeoutMsgTimeOut.
    shutdownBox = new CTimeoutMsg(tr("Auto shutdown, Shutting down...after %dsec."),
                                  kShutdownCountdownSeconds, this);
    connect(shutdownBox, SIGNAL(signalTimeout()), this, SLOT(slotTimeoutMsgTimeOut()));
    shutdownBox->show();
}

void Kelvo::slotExportSiteList()
{
    if (!permitted(CConfiguration::RightSite))
        return;
    // The askSiteListFile hook replaces the standard dialog when it is set. An empty path means
    // nothing was chosen.
    const QString path = askSiteListFile ? askSiteListFile(true)
                                         : QFileDialog::getSaveFileName(this, tr("Save"), QString(),
                                                                        tr("Site Files (*.xml)"));
    if (path.isEmpty())
        return;
    QString error;
    // A write failure is only logged. No message box is shown.
    if (!sitelistfile::save(path, groupList, &error)) {
        qWarning("The site list could not be written to %s: %s", qPrintable(path),
                 qPrintable(error));
        return;
    }
    showMessageBox(1, tr("Information"), tr("File exported successfully."));
}

void Kelvo::slotImportSiteList()
{
    if (!permitted(CConfiguration::RightSite))
        return;
    const QString path = askSiteListFile ? askSiteListFile(false)
                                         : QFileDialog::getOpenFileName(this, tr("Open"), QString(),
                                                                        tr("Site Files (*.xml)"));
    QVector<GROUP_DB_ITEM*> read;
    // The error text is preset so that an empty path still logs a reason. load is never called in
    // that case.
    QString error = tr("no file was chosen");
    if (path.isEmpty() || !sitelistfile::load(path, read, &error)) {
        qWarning("The site list could not be imported: %s", qPrintable(error));
        showMessageBox(1, tr("Information"), tr("Import a file failed."));
        return;
    }

    // The wait box goes up, and the timer is started, before the storing step, which blocks.
    waitBox = new CTimeoutMsg(tr("Please, Wait..."), CTimeoutMsg::kMessageOnly, this);
    waitBox->setProgress(0);
    waitBox->show();
    afterImportTimer.start(kAfterImportMs);

    const bool stored = sitelistfile::store(g_DBManager, read, groupList.size(), &error);
    // The list that was read is freed whether or not storing succeeded.
    CDBManager::deleteGroupList(read);
    if (!stored) {
        // On failure the timer is stopped before it can fire, so slotAfterImport never reloads
        // views from a failed import.
        afterImportTimer.stop();
        emit signalHideMessage();
        qWarning("The site list could not be imported: %s", qPrintable(error));
        showMessageBox(1, tr("Information"), tr("Import a file failed."));
    }
}

void Kelvo::slotAfterImport()
{
    // Stopping the timer makes it fire once per import.
    afterImportTimer.stop();
    // Monitoring is stopped before the site views are reloaded and is started again only after
    // events restart, so it never runs over a half-built list.
    stopMonitoring();
    reloadSiteViews();
    SiteTree::selectFirstSite(ui.siteListWidget);
    event.start(&g_Configuration);
    startMonitoring();
    showMessageBox(1, tr("Information"), tr("File imported successfully."));
    emit signalHideMessage();
}
