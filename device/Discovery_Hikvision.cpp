/*
 * Only stores the callback; this family never searches, so the callback is never called.
 */
#include "device/Discovery_Hikvision.h"

bool CDiscovery_Hikvision::Init(int /*port*/, FoundCallback callback)
{
    m_callback = std::move(callback);
    return true;
}
