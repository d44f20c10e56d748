/*
 * Maps a family number to a new discovery object that the caller owns and later passes to
 * ReleaseDiscovery.
 */
#include "device/Discovery_Harlo.h"
#include "device/Discovery_Hikvision.h"
#include "device/Discovery_Pinetron.h"
#include "device/Discovery_Zubra.h"

#include <new>

bool CreateDiscovery(IDiscovery** discovery, int family)
{
    IDiscovery* made = nullptr;
    // These are the maker's numbers (0 Harlo, 1 Pinetron, 2 Hikvision, 4 Zubra), which differ from
    // the dialog's filter numbers.
    switch (family) {
    case 0:
        made = new (std::nothrow) CDiscovery_Harlo();
        break;
    case 1:
        made = new (std::nothrow) CDiscovery_Pinetron();
        break;
    case 2:
        made = new (std::nothrow) CDiscovery_Hikvision();
        break;
    case 4:
        made = new (std::nothrow) CDiscovery_Zubra();
        break;
    default:
        return false; // 3 (TVT) has no discovery
    }
    // Without an out-pointer the new object is deleted at once, and true is still returned.
    if (discovery)
        *discovery = made;
    else
        delete made;
    return true;
}

bool ReleaseDiscovery(IDiscovery** discovery)
{
    if (discovery && *discovery)
        delete *discovery;
    return true;
}
