#include "app/SelfDump.h"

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
        m_armed = CrashHandler::arm(nullptr);
    } else {
        const QByteArray native = QFile::encodeName(dumpFolder);
        m_armed = CrashHandler::arm(native.constData());
    }
    return m_armed;
}
