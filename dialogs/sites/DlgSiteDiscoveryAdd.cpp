#include "dialogs/sites/DlgSite.h"

// Adding a recorder found on the network as a site of the chosen group.

void CDlgSite::slotAddSitrFromDiscovery() {}

void CDlgSite::slotRecvMZubra() {}

int32_t CDlgSite::pelvarNotifyCallback(void*, int32_t, int64_t)
{
    return 0;
}

void CDlgSite::onPelvarConnect(int) {}
