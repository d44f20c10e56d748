/*
 * Maps a fixture name to its .h264 file in the build's fixture directory.
 */
#include "sim/vendor/SimVendorBackends.h"

QString simVendorFixture(const char* name)
{
    return QStringLiteral(ZUX2_FIXTURE_DIR "/%1.h264").arg(QLatin1String(name));
}
