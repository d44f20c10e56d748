/*
 * Keeps a mutex-guarded map of open vendor handles, each pointing to a numbered gate, and lets
 * callback threads enter a gate through a move-only CPass that leaves it on destruction. Entering
 * counts the call and records its thread id. Closing a gate (dropGate, remove, removeAll, or
 * reusing a handle number in add) first marks it closed so that no new pass is issued. It then
 * waits on m_changed until the only calls still inside are on the closing thread. Gates are erased
 * either at the end of that wait or, if still busy, by the last leave.
 */
#include "platform/vendor/VendorHandleTable.h"

#include <algorithm>

CVendorHandleTable::CPass::CPass(CVendorHandleTable* table, uint64_t gate, const Targets& targets)
    : m_table(table), m_gate(gate), m_targets(targets)
{
}

// The source's table is nulled so that only one of the two objects calls leave for this gate.
CVendorHandleTable::CPass::CPass(CPass&& other) noexcept
    : m_table(other.m_table), m_gate(other.m_gate), m_targets(other.m_targets)
{
    other.m_table = nullptr;
}

CVendorHandleTable::CPass& CVendorHandleTable::CPass::operator=(CPass&& other) noexcept
{
    if (this != &other) {
        // The pass already held here is released before taking over the other's, so its gate's
        // active count drops by one and is not left counted forever.
        if (m_table)
            m_table->leave(m_gate);
        m_table = other.m_table;
        m_gate = other.m_gate;
        m_targets = other.m_targets;
        other.m_table = nullptr;
    }
    return *this;
}

CVendorHandleTable::CPass::~CPass()
{
    if (m_table)
        m_table->leave(m_gate);
}

uint64_t CVendorHandleTable::newGate(const Targets& targets)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids come from a counter that starts at 1, so a real gate never has id 0 and add can read 0
    // as "make one".
    uint64_t id = m_nextGate++;
    m_gates[id].targets = targets;
    return id;
}

void CVendorHandleTable::dropGate(uint64_t gate)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    closeAndWait(lock, {gate});
}

uint64_t CVendorHandleTable::add(Kind kind, int32_t handle, int32_t loginId, uint64_t gate)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // With gate 0 the handle gets a fresh gate whose Targets are all null until setDraw fills the
    // draw pair.
    if (gate == 0) {
        gate = m_nextGate++;
        m_gates[gate];
    }
    // A backend that hands out a number still open here has closed it behind our back: the old
    // handle's callbacks end before the new one starts.
    auto old = m_handles.find(Key(kind, handle));
    if (old != m_handles.end()) {
        uint64_t oldGate = old->second.gate;
        // The stale entry is dropped and its gate closed before the new handle is recorded. While
        // closeAndWait waits with the mutex released, enterHandle for this key finds no handle and
        // returns an empty pass.
        m_handles.erase(old);
        closeAndWait(lock, {oldGate});
    }
    m_handles[Key(kind, handle)] = Handle{gate, loginId};
    return gate;
}

bool CVendorHandleTable::isOpen(Kind kind, int32_t handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handles.count(Key(kind, handle)) != 0;
}

int CVendorHandleTable::kindOf(int32_t handle, std::initializer_list<Kind> kinds) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The kinds are tried in the caller's order, so with {Live, Playback} a handle open under both
    // answers Live.
    for (Kind kind : kinds)
        if (m_handles.count(Key(kind, handle)))
            return kind;
    return -1;
}

bool CVendorHandleTable::setDraw(Kind kind, int32_t handle, void* draw, void* user, uint64_t* gate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handles.find(Key(kind, handle));
    if (it == m_handles.end())
        return false;
    // Only the draw pair is replaced; data and dataUser set at newGate stay as they were.
    Gate& g = m_gates[it->second.gate];
    g.targets.draw = draw;
    g.targets.drawUser = user;
    *gate = it->second.gate;
    return true;
}

bool CVendorHandleTable::remove(Kind kind, int32_t handle)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = m_handles.find(Key(kind, handle));
    if (it == m_handles.end())
        return false;
    std::vector<uint64_t> gates{it->second.gate};
    m_handles.erase(it);
    // Removing a log-in also sweeps every non-log-in handle whose loginId equals this handle
    // number, and all their gates are closed in one wait. For example, removing Login 5 also
    // closes Live 12 recorded with loginId 5.
    if (kind == Login) {
        for (auto child = m_handles.begin(); child != m_handles.end();) {
            if (child->first.first != Login && child->second.loginId == handle) {
                gates.push_back(child->second.gate);
                child = m_handles.erase(child);
            } else {
                ++child;
            }
        }
    }
    closeAndWait(lock, gates);
    return true;
}

void CVendorHandleTable::removeAll()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<uint64_t> gates;
    // Every gate is collected, including ones from newGate that no handle took yet.
    for (const auto& gate : m_gates)
        gates.push_back(gate.first);
    m_handles.clear();
    closeAndWait(lock, gates);
}

CVendorHandleTable::CPass CVendorHandleTable::enterGate(uint64_t gate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return enterLocked(gate);
}

CVendorHandleTable::CPass CVendorHandleTable::enterHandle(Kind kind, int32_t handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_handles.find(Key(kind, handle));
    if (it == m_handles.end())
        return CPass();
    return enterLocked(it->second.gate);
}

CVendorHandleTable::CPass CVendorHandleTable::enterLocked(uint64_t gate)
{
    auto it = m_gates.find(gate);
    if (it == m_gates.end() || !it->second.open)
        return CPass();
    // The thread id is stored once per entry, so nested entries by one thread give several
    // entries, matching active.
    it->second.active++;
    it->second.threads.push_back(std::this_thread::get_id());
    // The pass holds its own copy of the targets taken now, so a setDraw during the call does not
    // change what this call uses.
    return CPass(this, gate, it->second.targets);
}

void CVendorHandleTable::leave(uint64_t gate)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_gates.find(gate);
    // A gate that is no longer in the map is ignored.
    if (it == m_gates.end())
        return;
    Gate& g = it->second;
    g.active--;
    auto self = std::find(g.threads.begin(), g.threads.end(), std::this_thread::get_id());
    if (self != g.threads.end())
        g.threads.erase(self);
    // A gate closed while this thread's own calls were still inside is erased here, when its last
    // call leaves.
    if (!g.open && g.active == 0)
        m_gates.erase(it);
    // Every waiting closer is woken, because each one rechecks only its own list of gates.
    m_changed.notify_all();
}

void CVendorHandleTable::closeAndWait(std::unique_lock<std::mutex>& lock,
                                      const std::vector<uint64_t>& gates)
{
    // Gates are marked closed before waiting, so enterLocked refuses new calls from the start of
    // the wait.
    for (uint64_t id : gates) {
        auto it = m_gates.find(id);
        if (it != m_gates.end())
            it->second.open = false;
    }
    const auto self = std::this_thread::get_id();
    // Calls running on this thread are the closer's own callers further up: not waited for.
    auto othersRunning = [&] {
        for (uint64_t id : gates) {
            auto it = m_gates.find(id);
            if (it == m_gates.end())
                continue;
            const Gate& g = it->second;
            // Only calls on other threads hold the closer back. For example, active 3 with one
            // entry for this thread means two foreign calls still run, so the wait goes on until
            // active falls to 1.
            if (g.active > std::count(g.threads.begin(), g.threads.end(), self))
                return true;
        }
        return false;
    };
    // The wait releases m_mutex, which lets leave run and decrement the counts it checks.
    m_changed.wait(lock, [&] { return !othersRunning(); });
    for (uint64_t id : gates) {
        auto it = m_gates.find(id);
        // Gates still active here are held only by this thread's own callers; leave erases them
        // later.
        if (it != m_gates.end() && it->second.active == 0)
            m_gates.erase(it);
    }
}
