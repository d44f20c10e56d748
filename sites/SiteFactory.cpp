/*
 * Creates a site object for a numeric family type and hands it back through the out pointer. A
 * null out pointer, an unknown type or a failed allocation returns false and leaves *out
 * untouched.
 */
#include "sites/H264FileSite.h"
#include "sites/HarloSite.h"
#include "sites/HikvisionSite.h"
#include "sites/ISite.h"
#include "sites/PinetronSite.h"
#include "sites/TvtSite.h"
#include "sites/ZubraSite.h"

#include <new>

bool CreateSite(ISite** out, unsigned int type)
{
    if (!out)
        return false;
    ISite* site = nullptr;
    switch (type) {
    case SITETYPE_H264FILE:
        site = new (std::nothrow) CH264FileSite();
        break;
    case SITETYPE_HARLO:
        site = new (std::nothrow) CHarloSite();
        break;
    case SITETYPE_PINETRON:
        site = new (std::nothrow) CPinetronSite();
        break;
    case SITETYPE_ZUBRA:
        site = new (std::nothrow) CMZubraSite();
        break;
    case SITETYPE_HIKVISION:
        site = new (std::nothrow) CHikvisionSite();
        break;
    case SITETYPE_TVT:
        site = new (std::nothrow) CTvtSite();
        break;
    default:
        return false; // a family this build does not make
    }
    if (!site)
        return false;
    // The requested type is written over whatever the constructor set, as CTvtSite's constructor
    // does.
    site->typeId = type;
    *out = site;
    return true;
}
