/*
 * Implements the loader thread: its run() returns at once, and its destructor stops and joins it.
 */
#include "monitoring/LoadLogThread.h"

CLoadLogThread::CLoadLogThread() = default;

CLoadLogThread::~CLoadLogThread()
{
    m_stop = true;
    wait();
}

void CLoadLogThread::run() {}
