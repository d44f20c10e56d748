// Favorites, tours, group paging and the stream choice of the display frame.

#include "videowall/DisplayFrame.h"

void CDisplayFrame::connectFavorite(qint64 /*favoriteId*/) {}

void CDisplayFrame::slotHikvisionConnectFavoriteTimer()
{
    m_hikvisionFavoriteConnectTimer.stop();
    slotHikvisionFavoriteConnect();
}

void CDisplayFrame::slotHikvisionFavoriteConnect() {}

void CDisplayFrame::startSequence(bool /*favorites*/, int /*siteId*/) {}

void CDisplayFrame::slotSequence() {}

void CDisplayFrame::nextGroup() {}

void CDisplayFrame::previousGroup() {}

void CDisplayFrame::changeStream(int /*stream*/) {}
