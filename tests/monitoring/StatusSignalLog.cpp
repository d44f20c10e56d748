/*
 * Records each status signal of a DeviceStatus poller as one text line in calls, so tests can
 * check the order and count of signals. The constructor connects eight signals to lambdas with
 * this log as context object, so the connections end when the log is destroyed. The SystemTime,
 * Relay and PTZMask lambdas read the site's fields when the signal is delivered. note appends each
 * line and then runs onCall, if set. countPrefix and after search the recorded list.
 */
#include "StatusSignalLog.h"

namespace zux2test {

StatusSignalLog::StatusSignalLog(DeviceStatus* poller, const SITE_DB_ITEM* site) : m_site(site)
{
    // Booleans are written as words, giving lines like "Connected(7,true)".
    auto b = [](bool on) { return QString(on ? "true" : "false"); };
    // [=] captures this, so m_site is read at delivery time, not when connecting.
    QObject::connect(poller, &DeviceStatus::signalConnected, this, [=](int id, bool on) {
        note(QString("Connected(%1,%2)").arg(id).arg(b(on)));
    });
    QObject::connect(poller, &DeviceStatus::signalRefreshChannelInfo, this,
                     [=](int id) { note(QString("ChannelInfo(%1)").arg(id)); });
    QObject::connect(poller, &DeviceStatus::signalRefreshSystemTime, this, [=](int id) {
        note(QString("SystemTime(%1,%2)").arg(id).arg(m_site->systemTime));
    });
    QObject::connect(poller, &DeviceStatus::signalRefreshRelay, this, [=](int id) {
        note(QString("Relay(%1,%2)").arg(id).arg(m_site->relayStatus));
    });
    QObject::connect(poller, &DeviceStatus::signalCheckDiskInfo, this,
                     [=](int id, int count, int current, QString a, QString c, QString d) {
                         // The three-string arg replaces %4, %5 and %6 in one pass, so a '%'
                         // inside the texts is not substituted again.
                         note(QString("DiskInfo(%1,%2,%3,\"%4\",\"%5\",\"%6\")")
                                  .arg(id)
                                  .arg(count)
                                  .arg(current)
                                  .arg(a, c, d));
                     });
    QObject::connect(poller, &DeviceStatus::signalRefreshPTZMask, this, [=](int id, int mask) {
        // Logs both the mask carried by the signal and the one stored on the site.
        note(QString("PTZMask(%1,%2,%3)").arg(id).arg(mask).arg(m_site->ptzMask));
    });
    QObject::connect(poller, &DeviceStatus::signalRecordingState, this, [=](int id, bool on) {
        note(QString("Recording(%1,%2)").arg(id).arg(b(on)));
    });
    QObject::connect(poller, &DeviceStatus::signalDeviceChangeErr, this,
                     [=](int id) { note(QString("DeviceChangeErr(%1)").arg(id)); });
}

void StatusSignalLog::note(const QString& call)
{
    // The line is appended before onCall runs, so the callback already finds it in calls.
    calls << call;
    if (onCall)
        onCall(call);
}

int StatusSignalLog::countPrefix(const QString& prefix) const
{
    int n = 0;
    for (const QString& call : calls)
        n += call.startsWith(prefix) ? 1 : 0;
    return n;
}

QStringList StatusSignalLog::after(const QString& call) const
{
    const int at = calls.indexOf(call);
    // Uses the first exact match only; later copies of the same call stay in the result.
    return at < 0 ? QStringList() : calls.mid(at + 1);
}

} // namespace zux2test
