/*
 * Arms the process-wide crash handler with the version text and the dump folder in file-system
 * encoding (a null folder passes a null pointer), keeping the result for isArmed.
 */
#include "app/SelfDump.h"

#include "app/Version.h"

#include "platform/CrashHandler.h"

#include <QFile>

CSelfDump::CSelfDump(const QString& dumpFolder)
{
    arm(dumpFolder);
}

CSelfDump::~CSelfDump() = default;

bool CSelfDump::arm(const QString& dumpFolder)
{
    if (dumpFolder.isNull()) {
        m_armed = CrashHandler::arm(nullptr, AppVersion::kText);
    } else {
        const QByteArray native = QFile::encodeName(dumpFolder);
        m_armed = CrashHandler::arm(native.constData(), AppVersion::kText);
    }
    return m_armed;
}
