#pragma once

#include "device/IHTTPSocket.h"
#include "monitoring/DeviceStatus.h"
#include "monitoring/MonitoringLimits.h"

#include <QTimer>

#include <functional>
#include <string>
#include <vector>

class HTTPSource;

// What the HTTP status pollers share: one request slot per step of their chain, the retry timer
// whose tick starts a new chain after one ended or failed, and the rule that a reply of a request
// made before the last stop is dropped. GUI thread only; a poller adds its steps and its first
// step, and names its refresh signal.
class HttpStatusPoller : public DeviceStatus
{
    Q_OBJECT
public:
    ~HttpStatusPoller() override;

    void init(CNetworkService* networkService, SITE_DB_ITEM* site) override;
    void stop() override;
    void start() override;
    SITE_DB_ITEM* getSite() override { return m_site; }

    bool isStopped() const { return stopped; }
    bool isRetryPending() const { return retryPending; }
    bool isTimerRunning() const { return retryTimer.isActive(); }

public slots:
    // Starts the retry timer unless it runs.
    void slotStartRefresh();
    // A tick: a new chain when the last one ended or failed.
    void slotRefreshTimer();

protected:
    using Lines = std::vector<std::string>;
    using Reply = std::function<void(Lines*, HTTPERRORCODE)>;

    // mode: of the HTTPSource of every step; period: of the retry timer.
    HttpStatusPoller(const PollerTiming& timing, std::chrono::milliseconds period, int mode,
                     int stepCount);

    // The chain's first step, called by start and by a tick.
    virtual void firstStep() = 0;
    // Emits the poller's own refresh signal (connected to slotStartRefresh).
    virtual void refreshLater() = 0;

    // Sends one step in its slot; the reply reaches handler unless the poller stopped since. A
    // request that cannot be sent is a failed reply at once.
    template <class Poller>
    void sendStep(int slot, const std::string& path, void (Poller::*handler)(Lines*, HTTPERRORCODE),
                  const std::string& user, const std::string& password)
    {
        Poller* self = static_cast<Poller*>(this);
        sendReply(
            slot, path,
            [self, handler](Lines* lines, HTTPERRORCODE code) { (self->*handler)(lines, code); },
            user, password);
    }
    // A failed step: not connected, and the chain again at the next tick.
    void stepFailed();
    // True when the poller was stopped (or stopped and started) since generation was read, e.g.
    // by a receiver's slot during an emit: the handler must not go on.
    bool cutShort(unsigned generation) const { return stopped || generation != m_generation; }
    unsigned generation() const { return m_generation; }
    int siteId() const;

    CNetworkService* networkService = nullptr; // kept for the interface; HTTP needs no service
    SITE_DB_ITEM* m_site = nullptr;
    QTimer retryTimer;
    bool stopped = true;
    bool retryPending = false;

private:
    void sendReply(int slot, const std::string& path, Reply handler, const std::string& user,
                   const std::string& password);
    // Drops the request of the slot (later: its callback may be on the stack).
    void releaseRequest(int slot);
    // Puts a new client of the poller's mode into the slot.
    HTTPSource* renewRequest(int slot);

    const PollerTiming m_timing;
    const std::chrono::milliseconds m_period;
    const int m_mode;
    std::vector<HTTPSource*> requests; // one per step, owned; released with deleteLater
    unsigned m_generation = 0;         // changes with every stop; older replies are dropped
};
