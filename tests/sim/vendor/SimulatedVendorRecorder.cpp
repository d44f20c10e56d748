#include "sim/vendor/SimulatedVendorRecorder.h"

#include <cstring>

namespace {

using Key = std::pair<int, uint16_t>;

// Recorders by family and port, guarded by registryMutex().
std::mutex& registryMutex()
{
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
    if (it != registry().end() && it->second.expired())
        registry().erase(it);
}

std::shared_ptr<CSimulatedVendorRecorder>
CSimulatedVendorRecorder::find(Family family, const char* address, uint16_t port)
{
    if (!address || std::strcmp(address, "127.0.0.1") != 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(registryMutex());
    auto it = registry().find(Key(int(family), port));
    return it == registry().end() ? nullptr : it->second.lock();
}

void CSimulatedVendorRecorder::injectFailure(const std::string& call, int32_t code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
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
