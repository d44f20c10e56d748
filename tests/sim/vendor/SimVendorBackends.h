#pragma once

#include "sim/vendor/SimHikvisionBackend.h"
#include "sim/vendor/SimTvtBackend.h"

#include <QString>

#include <memory>

// Installs simulated Hikvision and TVT backends for its lifetime and removes them after. A
// family still initialised keeps its backend until its last Cleanup.
class CSimVendorBackends
{
public:
    CSimVendorBackends()
        : hikvision(std::make_shared<CSimHikvisionBackend>()),
          tvt(std::make_shared<CSimTvtBackend>())
    {
        setHikvisionBackend(hikvision);
        setTvtBackend(tvt);
    }
    ~CSimVendorBackends()
    {
        setHikvisionBackend(nullptr);
        setTvtBackend(nullptr);
    }
    CSimVendorBackends(const CSimVendorBackends&) = delete;
    CSimVendorBackends& operator=(const CSimVendorBackends&) = delete;

    const std::shared_ptr<CSimHikvisionBackend> hikvision;
    const std::shared_ptr<CSimTvtBackend> tvt;
};

// The build's H.264 fixture of that name ("cif_25fps", "d1_25fps").
QString simVendorFixture(const char* name);
