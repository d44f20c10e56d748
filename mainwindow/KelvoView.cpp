// View state, tree clicks, live view controls, tool bar commands and context menus.
#include "mainwindow/Kelvo.h"

// Operations that later work fills in; the constructor and the connections already use them.
void Kelvo::createScreenModeCombo() {}
void Kelvo::updateWindowState(bool) {}
void Kelvo::setupControlPanel(int) {}
void Kelvo::updateRelayButtons() {}
void Kelvo::clickLive() {}
void Kelvo::clickPB() {}
void Kelvo::clickDisconnect() {}
void Kelvo::clickDisconnectAll() {}
void Kelvo::slotSiteListContextMenu(const QPoint&) {}
void Kelvo::slotFavoriteListContextMenu(const QPoint&) {}
void Kelvo::slotDisplayContextMenu(const QPoint&) {}
void Kelvo::slotMultiScreenContextMenu(const QPoint&) {}
void Kelvo::slotEventContextMenu(const QPoint&) {}
void Kelvo::slotAddSite() {}
void Kelvo::slotDeleteSite() {}
void Kelvo::slotFocusedDisplay(CDisplayFrame*) {}
void Kelvo::slotChanedScreenMode(int) {}
void Kelvo::slotPreviousGroup() {}
void Kelvo::slotNextGroup() {}
void Kelvo::slotEmap() {}
void Kelvo::slotAddFavorite() {}
void Kelvo::slotDeleteFavorite() {}
void Kelvo::slotDZoom() {}
void Kelvo::slotDZoomShow() {}
void Kelvo::slotDZoomHide() {}
void Kelvo::slotDZoomOff() {}
void Kelvo::slotBrightnessChanged(int) {}
void Kelvo::slotContrastChanged(int) {}
void Kelvo::slotHueChanged(int) {}
void Kelvo::slotSaturationChanged(int) {}
void Kelvo::slotFocusChanged(CDisplayFrame*, int, int) {}
void Kelvo::slotColorControlReset() {}
void Kelvo::slotReceiveNetworkError(int, int, QString, CDisplayFrame*, qlonglong) {}
void Kelvo::slotReceiveErrorMsgBox(int, int, QString) {}
void Kelvo::slotPTZControl() {}
void Kelvo::slotGotoLive() {}
void Kelvo::clickConfiguration() {}
void Kelvo::clickFullscreen() {}
void Kelvo::slotCloseDisplay(QObject*) {}
void Kelvo::slotSiteListClicked(QTreeWidgetItem*, int) {}
void Kelvo::slotFavoriteListClicked(QTreeWidgetItem*, int) {}
void Kelvo::slotDlgAbout() {}
void Kelvo::slotChangeScreenMode() {}
void Kelvo::slotOpenSetup() {}
void Kelvo::slotChangeConnctedState(int, bool) {}
void Kelvo::slotTryConnect() {}
