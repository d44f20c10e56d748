#pragma once

#include "app/storage/DBRecords.h"
#include "monitoring/DeviceStatus.h"

#include <QObject>
#include <QStringList>

#include <functional>

namespace zux2test {

// Writes down every status signal of a poller with its arguments, in order, as
//   Connected(7,true)  ChannelInfo(7)  SystemTime(7,<site's systemTime>)  Relay(7,<relayStatus>)
//   DiskInfo(7,2,-1,"","","")  PTZMask(7,15)  Recording(7,true)  DeviceChangeErr(7)
// The site values are read when the signal arrives: the poller must have stored them before.
// Connections end with the log.
class StatusSignalLog : public QObject
{
public:
    StatusSignalLog(DeviceStatus* poller, const SITE_DB_ITEM* site);

    QStringList calls;
    std::function<void(const QString&)> onCall; // runs inside the signal, on the GUI thread

    int count(const QString& call) const { return calls.count(call); }
    int countPrefix(const QString& prefix) const;
    // The calls after the first one equal to call (all when absent: empty).
    QStringList after(const QString& call) const;

private:
    void note(const QString& call);
    const SITE_DB_ITEM* m_site;
};

} // namespace zux2test
