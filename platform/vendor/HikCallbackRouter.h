#pragma once

#include "platform/vendor/HikvisionSdk.h"
#include "platform/vendor/VendorHandleTable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

// The one user of the Hikvision process-wide callbacks (exceptions and device messages). Every
// user of a log-in (a site, a status poller) subscribes its handlers for its own log-in id
// after logging in and unsubscribes before logging out; a message for a log-in nobody
// subscribed is dropped. Handlers run on the vendor's threads.
class CHikCallbackRouter
{
public:
    using ExceptionHandler = std::function<void(uint32_t type, int32_t loginId, int32_t handle)>;
    // info/length: the message's record (a HIK_ALARM_INFO for HIK_COMMAND_ALARM).
    using AlarmHandler = std::function<void(int32_t command, const HIK_ALARMER& alarmer,
                                            const char* info, uint32_t length)>;

    static CHikCallbackRouter& instance();

    // Either handler may be empty. Returns the subscription's id (never 0).
    uint64_t subscribe(int32_t loginId, ExceptionHandler onException, AlarmHandler onAlarm);
    // Returns once no handler of the subscription runs (one running on this very thread, that
    // is the caller itself, excepted); none starts afterwards. Unknown ids are ignored.
    void unsubscribe(uint64_t id);

private:
    CHikCallbackRouter();

    struct Subscription
    {
        int32_t loginId = -1;
        std::shared_ptr<const ExceptionHandler> onException;
        std::shared_ptr<const AlarmHandler> onAlarm;
    };

    template <class Call> void dispatch(int32_t loginId, Call call);
    static void onException(uint32_t type, int32_t loginId, int32_t handle, void* user);
    static int onMessage(int32_t command, HIK_ALARMER* alarmer, char* info, uint32_t length,
                         void* user);

    // Subscriptions by id, guarded by m_mutex; each id is also a gate of m_gates, which a
    // running handler holds open and unsubscribe closes.
    std::mutex m_mutex;
    std::unordered_map<uint64_t, Subscription> m_subscriptions;
    CVendorHandleTable m_gates; // locks itself
};
