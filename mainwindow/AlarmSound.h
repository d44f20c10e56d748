#pragma once

// The alarm tone of event notifications. The window plays it through this seam so a test can
// count the plays; a machine without a sound device just stays silent.

#include <QString>

#include <memory>

class IAlarmSound
{
public:
    virtual ~IAlarmSound() = default;
    virtual void play() = 0;
    virtual void stop() = 0;
};

// The tone at path (a resource or file) played by Qt Multimedia.
std::unique_ptr<IAlarmSound> makeAlarmSound(const QString& path);
