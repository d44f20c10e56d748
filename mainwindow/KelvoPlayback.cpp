// Playback panel: calendar, timetable and the playback bar.
#include "mainwindow/Kelvo.h"

// Operations that later work fills in; the constructor and the connections already use them.
void Kelvo::resetCalendarFormats() {}
void Kelvo::slotTimetableZoomIn() {}
void Kelvo::slotTimetableZoomOut() {}
void Kelvo::slotSyncPlay() {}
void Kelvo::slotOneMinTimer() {}
void Kelvo::slotRecvTimetable() {}
void Kelvo::slotRecvCalendar() {}
void Kelvo::slotTimeGoto() {}
void Kelvo::slotCalendarSelChanged() {}
void Kelvo::slotIndicatorChanged(int, int) {}
void Kelvo::slotPBFW() {}
void Kelvo::slotPBChangeSpeed(int) {}
void Kelvo::slotPBRW() {}
void Kelvo::slotPBPause() {}
void Kelvo::slotGotoFirst() {}
void Kelvo::slotGotoLast() {}
void Kelvo::slotPBFFStep() {}
void Kelvo::slotPBRWStep() {}
void Kelvo::slotGotoPB() {}
void Kelvo::slotPlayPB() {}
void Kelvo::slotChangePBCalender(int, int) {}
void Kelvo::slotButtonTTpre() {}
void Kelvo::slotButtonTTnext() {}
void Kelvo::slotStepForwardTimerTimeOut() {}
void Kelvo::slotStepBackwardTimerTimeOut() {}
