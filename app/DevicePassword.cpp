/*
 * Returns the build-time device password; defining ZUX2_DEFAULT_DEVICE_PASSWORD overrides it.
 */
#include "app/DevicePassword.h"

#ifndef ZUX2_DEFAULT_DEVICE_PASSWORD
#define ZUX2_DEFAULT_DEVICE_PASSWORD "517342"
#endif

QString defaultDevicePassword()
{
    return QStringLiteral(ZUX2_DEFAULT_DEVICE_PASSWORD);
}
