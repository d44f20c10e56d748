// Bottom panels: site status, live events, event and system lists, the device log.
#include "mainwindow/Kelvo.h"

// Operations that later work fills in; the constructor and the connections already use them.
void Kelvo::buildStatusPanel() {}
void Kelvo::fillSiteNameFilters() {}
void Kelvo::slotArriveEvent() {}
void Kelvo::slotArriveDiskInfo(int, int, int, int, int) {}
void Kelvo::slotArriveSystime(int, QString) {}
void Kelvo::slotArriveRecInfo(int, bool) {}
void Kelvo::slotArriveConnectedAudioInfo(int, int) {}
void Kelvo::slotArriveSystemInfo(int, QString, QString, QString, QString) {}
void Kelvo::slotPbEvtSearch() {}
void Kelvo::slotArriveEventLog(int) {}
void Kelvo::slotRefreshChannelInfo(int) {}
void Kelvo::slotRefreshPTZMask(int, int) {}
void Kelvo::slotRefreshSystemTime(int) {}
void Kelvo::slotRefreshRelay(int) {}
void Kelvo::slotCheckDiskInfo(int, int, int, QString, QString, QString) {}
void Kelvo::slotPBEventChgCat(int) {}
void Kelvo::slotEventChgCat(int) {}
void Kelvo::slotSysEventChgCat(int) {}
void Kelvo::slotEventSiteNameChanged(int) {}
void Kelvo::slotSysEventSiteNameChanged(int) {}
void Kelvo::slotEvtLogDateChanged(QDate) {}
void Kelvo::slotSysEvtLogDateChanged(QDate) {}
void Kelvo::slotExportEventList() {}
void Kelvo::slotFillLog(int) {}
void Kelvo::slotFillSysLog(int) {}
void Kelvo::slotAlarmNotifyTimeout() {}
void Kelvo::slotAlarmNotify() {}
void Kelvo::slotPBEventListGoto(QTableWidgetItem*) {}
void Kelvo::slotButtonEvtScrollFix() {}
void Kelvo::slotButtonSysScrollFix() {}
void Kelvo::slotButtonEvtListExport() {}
void Kelvo::slotButtonSysListExport() {}
void Kelvo::pbSearchTimeOut() {}
void Kelvo::pbSearchCancel() {}
void Kelvo::slotDeviceChangeErr(int) {}
