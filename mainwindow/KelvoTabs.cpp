// More live tabs, floating and tabbed frames, panels shown or hidden, keyboard shortcuts.
#include "mainwindow/Kelvo.h"

// Operations that later work fills in; the constructor and the connections already use them.
void Kelvo::installShortcuts(QWidget*) {}
void Kelvo::slotFloatting() {}
void Kelvo::slotTabbed() {}
void Kelvo::slotCloseTab(int) {}
void Kelvo::slotShowHideLeftView(int) {}
void Kelvo::slotFullScreenCancel(CDisplayFrame*) {}
void Kelvo::slotShortkeyCtrlLeft() {}
void Kelvo::slotShortkeyCtrlRight() {}
void Kelvo::slotShortkeyCtrl1() {}
void Kelvo::slotShortkeyCtrl2() {}
void Kelvo::slotShortkeyCtrl3() {}
void Kelvo::slotShortkeyCtrl4() {}
void Kelvo::slotShortkeyCtrl5() {}
void Kelvo::slotShortkeyCtrl6() {}
void Kelvo::slotShortkeyCtrl7() {}
void Kelvo::slotShortkeyCtrl8() {}
void Kelvo::slotShortkeyCtrl9() {}
void Kelvo::slotShortkeyCtrl0() {}
void Kelvo::slotShortkeyCtrlBackslash() {}
void Kelvo::slotShortkeyCtrlAltInsert() {}
void Kelvo::slotShortkeyCtrlMinus() {}
void Kelvo::slotShortkeyCtrlEqual() {}
void Kelvo::slotShortKeyESC() {}
void Kelvo::slotShortKeyShfitSpace() {}
void Kelvo::slotShortKeyShfitShift() {}
void Kelvo::slotShortKeyShfitLeft() {}
void Kelvo::slotShortKeyShfitRight() {}
void Kelvo::slotShortKeyShfitDown() {}
void Kelvo::slotShortKeyShfitUp() {}
void Kelvo::slotShortKeyShfitPageUp() {}
void Kelvo::slotShortKeyShfitPageDown() {}
