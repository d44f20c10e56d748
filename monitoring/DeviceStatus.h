#pragma once

#include <QObject>
#include <QString>

class CNetworkService;
struct SITE_DB_ITEM;

// A status poller of one site. Its signals are the only way results leave it; each carries the
// site's id first. Created without a parent, driven on the GUI thread, deleted through the
// virtual destructor.
class DeviceStatus : public QObject
{
    Q_OBJECT
public:
    ~DeviceStatus() override = default;

    // Both pointers are borrowed and outlive the poller. Called once, before the first start.
    virtual void init(CNetworkService* networkService, SITE_DB_ITEM* site) = 0;
    // No further request, requests under way dropped, timers stopped; harmless when stopped.
    virtual void stop() = 0;
    // A new cycle from its first step; also after stop.
    virtual void start() = 0;
    virtual SITE_DB_ITEM* getSite() = 0;

    // True while one of the poller's own handlers is on the stack. A receiver's slot may run a
    // nested event loop that destroys the pollers; such a poller must be deleted later.
    bool inHandler() const { return m_handlerDepth > 0; }

signals:
    void signalRefreshChannelInfo(int siteId);
    void signalRefreshSystemTime(int siteId);
    void signalRefreshRelay(int siteId);
    void signalCheckDiskInfo(int siteId, int diskCount, int diskInUse, QString smartStatus,
                             QString smartTemperature, QString smartBad);
    void signalConnected(int siteId, bool connected);
    void signalRefreshPTZMask(int siteId, int ptzMask);
    void signalRecordingState(int siteId, bool recording);
    void signalDeviceChangeErr(int siteId);

protected:
    // Marks a handler as running for its lifetime.
    class HandlerScope
    {
    public:
        explicit HandlerScope(DeviceStatus* poller) : m_poller(poller)
        {
            ++m_poller->m_handlerDepth;
        }
        ~HandlerScope() { --m_poller->m_handlerDepth; }
        HandlerScope(const HandlerScope&) = delete;
        HandlerScope& operator=(const HandlerScope&) = delete;

    private:
        DeviceStatus* m_poller;
    };

private:
    int m_handlerDepth = 0; // GUI thread only
};
