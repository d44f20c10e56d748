// Capture and print of the wall, the MP4 export toggle, floating live windows.
#include "mainwindow/Kelvo.h"

// Operations that later work fills in; the constructor and the connections already use them.
void Kelvo::slotMultiScreen() {}
void Kelvo::slotPrint() {}
void Kelvo::slotCaptureScreen() {}
void Kelvo::slotVideoExport() {}
void Kelvo::printPreview(QPrinter*) {}
