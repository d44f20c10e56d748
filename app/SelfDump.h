#pragma once

#include <QString>

// Crash reports of the program: arming writes a report into the dump folder and a section into
// its CrashDmp.log whenever the process dies of a fatal signal. The armed state is process-wide
// and stays in place after the object is gone.
class CSelfDump
{
public:
    // Arms at once; a null folder means the program's folder followed by "/dump".
    explicit CSelfDump(const QString& dumpFolder = QString());
    virtual ~CSelfDump();

    // Arms (again) with another folder; false when no folder could be formed.
    bool arm(const QString& dumpFolder);
    bool isArmed() const { return m_armed; }

private:
    bool m_armed = false;
};
