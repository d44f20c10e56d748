#include "sim/vendor/SimulatedVendorRecorder.h"

#include <chrono>
#include <cstring>

namespace {

using Key = std::pair<int, uint16_t>;

// Recorders by family and port, guarded by registryMutex().
std::mutex& registryMutex()
{
    // Function-local statics are built on first use, so calls from other files' static
    // initialisers cannot find them unbuilt.
    static std::mutex mutex;
    return mutex;
}

std::map<Key, std::weak_ptr<CSimulatedVendorRecorder>>& registry()
{
    static std::map<Key, std::weak_ptr<CSimulatedVendorRecorder>> recorders;
    return recorders;
}

} // namespace

std::shared_ptr<CSimulatedVendorRecorder>
makeSimulatedRecorder(CSimulatedVendorRecorder::Family family, uint16_t port)
{
    auto recorder = std::make_shared<CSimulatedVendorRecorder>(family, port);
    std::lock_guard<std::mutex> lock(registryMutex());
    // A newer recorder on the same family and port replaces the entry; the older one's destructor
    // then leaves it alone, as it is not expired.
    registry()[Key(int(family), port)] = recorder;
    return recorder;
}

CSimulatedVendorRecorder::CSimulatedVendorRecorder(Family family, uint16_t port)
    : m_family(family), m_port(port)
{
}

CSimulatedVendorRecorder::~CSimulatedVendorRecorder()
{
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(Key(int(m_family), m_port));
    // Erased only when expired, so an entry that a newer recorder on the same key put there stays.
    if (it != registry().end() && it->second.expired())
        registry().erase(it);
}

std::shared_ptr<CSimulatedVendorRecorder>
CSimulatedVendorRecorder::find(Family family, const char* address, uint16_t port)
{
    // Only the loopback address reaches a simulated recorder; a null or any other address finds
    // nothing.
    if (!address || std::strcmp(address, "127.0.0.1") != 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(Key(int(family), port));
    // lock() gives null when the recorder has been destroyed.
    return it == registry().end() ? nullptr : it->second.lock();
}

void CSimulatedVendorRecorder::injectFailure(const std::string& call, int32_t code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Code 0 clears the injection, so failure() only reports non-zero codes.
    if (code)
        m_failures[call] = code;
    else
        m_failures.erase(call);
}

bool CSimulatedVendorRecorder::failure(const std::string& call, int32_t* code) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_failures.find(call);
    if (it == m_failures.end())
        return false;
    *code = it->second;
    return true;
}

void CSimulatedVendorRecorder::raiseAlarm(int32_t command, const QByteArray& record)
{
    Event event;
    event.kind = Event::Alarm;
    event.code = command;
    event.record = record;
    raise(event);
}

void CSimulatedVendorRecorder::raiseException(int32_t type, int32_t handle)
{
    Event event;
    event.kind = Event::Exception;
    event.code = type;
    event.handle = handle;
    raise(event);
}

int CSimulatedVendorRecorder::addListener(std::function<void(const Event&)> listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners[m_nextListener] = std::move(listener);
    // Each call takes the next id, so removing one listener leaves the others' ids valid.
    return m_nextListener++;
}

void CSimulatedVendorRecorder::removeListener(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.erase(id);
}

void CSimulatedVendorRecorder::raise(const Event& event)
{
    // Listeners only queue the event onto their backend's event thread, so calling them under
    // the lock cannot come back here.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& listener : m_listeners)
        listener.second(event);
}

void CSimulatedVendorRecorder::refuseLogins(int count, int32_t code)
{
    std::lock_guard<std::mutex> lock(m_changeMutex);
    // The next count log-ins are refused with code; a count of 0 or less refuses none.
    m_refusals = count;
    m_refusalCode = code;
}

bool CSimulatedVendorRecorder::takeLoginRefusal(int32_t* code)
{
    std::lock_guard<std::mutex> lock(m_changeMutex);
    if (m_refusals <= 0)
        return false;
    // Each refused log-in uses up one refusal.
    --m_refusals;
    *code = m_refusalCode;
    return true;
}

void CSimulatedVendorRecorder::replaceConfig(uint32_t command, int32_t channel,
                                             const QByteArray& record)
{
    std::lock_guard<std::mutex> lock(m_changeMutex);
    // An empty record removes the replacement, so the script's config shows again.
    if (record.isEmpty())
        m_replacedConfigs.erase({command, channel});
    else
        m_replacedConfigs[{command, channel}] = record;
}

bool CSimulatedVendorRecorder::config(uint32_t command, int32_t channel, QByteArray* record) const
{
    {
        std::lock_guard<std::mutex> lock(m_changeMutex);
        auto it = m_replacedConfigs.find({command, channel});
        if (it != m_replacedConfigs.end()) {
            *record = it->second;
            return true;
        }
    }
    // With no replacement, the script's config for the same command and channel is used.
    auto it = script.configs.find({command, channel});
    if (it == script.configs.end())
        return false;
    *record = it->second;
    return true;
}

void CSimulatedVendorRecorder::holdCall(const std::string& call)
{
    std::lock_guard<std::mutex> lock(m_changeMutex);
    m_holds.insert(call);
}

void CSimulatedVendorRecorder::releaseCall(const std::string& call)
{
    {
        std::lock_guard<std::mutex> lock(m_changeMutex);
        m_holds.erase(call);
    }
    m_held.notify_all();
}

bool CSimulatedVendorRecorder::waitHeld(const std::string& call, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_changeMutex);
    // True once some caller is blocked in passHold on that call; false when the timeout passes
    // first.
    return m_held.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return m_waiting[call] > 0; });
}

void CSimulatedVendorRecorder::passHold(const std::string& call)
{
    std::unique_lock<std::mutex> lock(m_changeMutex);
    // A call that is not held passes straight through.
    if (!m_holds.count(call))
        return;
    // The count lets waitHeld see a blocked caller; the notify wakes it.
    ++m_waiting[call];
    m_held.notify_all();
    // The wait releases m_changeMutex, so releaseCall can take it and end the hold.
    m_held.wait(lock, [&] { return !m_holds.count(call); });
    --m_waiting[call];
}
