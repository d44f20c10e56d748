// Status report mail, automatic shut-down, site list export and import.
#include "mainwindow/Kelvo.h"

// Operations that later work fills in; the constructor and the connections already use them.
void Kelvo::slotStatusReportTimer() {}
void Kelvo::slotShutdown() {}
void Kelvo::slotImportSiteList() {}
void Kelvo::slotExportSiteList() {}
void Kelvo::mailSent(QString) {}
void Kelvo::slotAfterImport() {}
