#pragma once

#include "app/storage/DBRecords.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace zux2test {

// Stands in for the main window: its eight status slots, each call written down as
// "<slot>(<site id>[,<args>])" in order. onCall runs inside the slot, as a modal box would.
class StatusReceiver : public QObject
{
    Q_OBJECT
public:
    QStringList calls;
    std::function<void(const QString& call)> onCall;

    int count(const QString& call) const { return calls.count(call); }
    QStringList slotNames(int siteId) const;

public slots:
    void slotRefreshChannelInfo(int id) { note(QString("ChannelInfo(%1)").arg(id)); }
    void slotRefreshSystemTime(int id) { note(QString("SystemTime(%1)").arg(id)); }
    void slotRefreshRelay(int id) { note(QString("Relay(%1)").arg(id)); }
    void slotCheckDiskInfo(int id, int, int, QString, QString, QString)
    {
        note(QString("DiskInfo(%1)").arg(id));
    }
    void slotCheckSiteConnectableStatus(int id, bool on)
    {
        note(QString("Connected(%1,%2)").arg(id).arg(on ? "true" : "false"));
    }
    void slotRefreshPTZMask(int id, int) { note(QString("PTZMask(%1)").arg(id)); }
    void slotArriveRecInfo(int id, bool) { note(QString("RecInfo(%1)").arg(id)); }
    void slotDeviceChangeErr(int id) { note(QString("DeviceChangeErr(%1)").arg(id)); }

private:
    void note(const QString& call);
};

// A group of sites made for a test; owns them.
struct TestSites
{
    std::vector<std::unique_ptr<GROUP_DB_ITEM>> groups;
    QList<GROUP_DB_ITEM*> list() const;
    SITE_DB_ITEM* add(int id, const char* name, int modelGroup, int port = 0, int channels = 4);
};

// Runs the GUI event loop until pred holds or timeoutMs passed; the last result.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 20000);
// Runs the GUI event loop for ms.
void spin(int ms);
// A loopback port that nothing listens on (closed again at once).
int unusedPort();

// Collects every Qt log message while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
};

} // namespace zux2test
