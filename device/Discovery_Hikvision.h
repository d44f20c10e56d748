#pragma once

#include "device/IDiscovery.h"

// Hikvision recorders are not searched for: the family never finds anything.
class CDiscovery_Hikvision : public IDiscovery
{
public:
    bool Init(int port, FoundCallback callback) override;
    bool Start() override { return true; }
    bool Stop() override { return true; }

private:
    FoundCallback m_callback;
};
