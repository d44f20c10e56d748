/*
 * Fans the vendor library's two process-wide callbacks out to per-log-in subscribers. The
 * constructor registers static trampolines with the router as the user pointer. Each trampoline
 * calls dispatch, which copies the matching subscriptions and enters their gates in m_gates under
 * m_mutex, then runs the handlers with the lock released. unsubscribe erases the entry first, so
 * later dispatches skip it, then drops its gate.
 */
#include "platform/vendor/HikCallbackRouter.h"

#include <vector>

CHikCallbackRouter& CHikCallbackRouter::instance()
{
    // Never destroyed: vendor threads may still deliver during exit, and are dropped here.
    static CHikCallbackRouter* router = new CHikCallbackRouter();
    return *router;
}

CHikCallbackRouter::CHikCallbackRouter()
{
    // The layer keeps both registrations across Init/Cleanup cycles, so one is enough.
    NET_DVR_SetExceptionCallBack_V30(0, nullptr, &CHikCallbackRouter::onException, this);
    NET_DVR_SetDVRMessageCallBack_V30(&CHikCallbackRouter::onMessage, this);
}

uint64_t CHikCallbackRouter::subscribe(int32_t loginId, ExceptionHandler onException,
                                       AlarmHandler onAlarm)
{
    // The id comes from the gate table, and the gate exists before the entry is inserted, so
    // dispatch never finds a subscription without a gate.
    uint64_t id = m_gates.newGate(CVendorHandleTable::Targets{});
    Subscription subscription;
    subscription.loginId = loginId;
    if (onException)
        subscription.onException = std::make_shared<const ExceptionHandler>(std::move(onException));
    if (onAlarm)
        subscription.onAlarm = std::make_shared<const AlarmHandler>(std::move(onAlarm));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_subscriptions[id] = std::move(subscription);
    return id;
}

void CHikCallbackRouter::unsubscribe(uint64_t id)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_subscriptions.erase(id))
            return;
    }
    m_gates.dropGate(id);
}

template <class Call> void CHikCallbackRouter::dispatch(int32_t loginId, Call call)
{
    struct Target
    {
        CVendorHandleTable::CPass pass;
        Subscription subscription;
    };
    std::vector<Target> targets;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& entry : m_subscriptions) {
            if (entry.second.loginId != loginId)
                continue;
            CVendorHandleTable::CPass pass = m_gates.enterGate(entry.first);
            // A pass that converts to false means the gate is no longer enterable, and that
            // subscription is skipped for this message.
            if (pass)
                targets.push_back(Target{std::move(pass), entry.second});
        }
    }
    for (const Target& target : targets)
        call(target.subscription);
}

void CHikCallbackRouter::onException(uint32_t type, int32_t loginId, int32_t handle, void* user)
{
    auto* router = static_cast<CHikCallbackRouter*>(user);
    router->dispatch(loginId, [&](const Subscription& subscription) {
        if (subscription.onException)
            (*subscription.onException)(type, loginId, handle);
    });
}

int CHikCallbackRouter::onMessage(int32_t command, HIK_ALARMER* alarmer, char* info,
                                  uint32_t length, void* user)
{
    auto* router = static_cast<CHikCallbackRouter*>(user);
    router->dispatch(alarmer->loginId, [&](const Subscription& subscription) {
        if (subscription.onAlarm)
            (*subscription.onAlarm)(command, *alarmer, info, length);
    });
    // Returns 1 for every message, whether or not any subscriber handled it.
    return 1;
}
