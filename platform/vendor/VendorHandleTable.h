#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

// The open log-ins and handles of one vendor family, and the gates their callbacks pass.
// Every callback a backend makes goes through a gate: while the gate is open the caller's
// function runs; closing it (stop, close, log-out, last Cleanup) waits until no call of it runs
// on another thread, and later calls are dropped. A call that closes from inside its own
// callback does not wait for itself. The callers' functions run with no lock of the table held.
class CVendorHandleTable
{
public:
    enum Kind : int {
        Login,
        Live,
        Playback,
        Alarm,
        LogFind,
        FileFind,
        Download,
        TimeFind,
        DateFind,
    };

    // What a gate calls: the stream-data and draw functions of a handle with their user values.
    struct Targets
    {
        void* data = nullptr;
        void* dataUser = nullptr;
        void* draw = nullptr;
        void* drawUser = nullptr;
    };

    // One callback passing a gate; while it lives, closing the gate waits for it.
    class CPass
    {
    public:
        CPass() = default;
        CPass(CVendorHandleTable* table, uint64_t gate, const Targets& targets);
        CPass(CPass&& other) noexcept;
        CPass& operator=(CPass&& other) noexcept;
        CPass(const CPass&) = delete;
        ~CPass();
        explicit operator bool() const { return m_table != nullptr; }
        const Targets& targets() const { return m_targets; }

    private:
        CVendorHandleTable* m_table = nullptr;
        uint64_t m_gate = 0;
        Targets m_targets;
    };

    // A gate for a handle the backend has not returned yet (a stream's data callback may come
    // before the open call returns). Its id is the user value the backend gets.
    uint64_t newGate(const Targets& targets);
    // Closes and forgets a gate that no handle took (the open call failed).
    void dropGate(uint64_t gate);
    // Records an open handle under a log-in (-1 for a log-in itself) with its gate (0: new).
    uint64_t add(Kind kind, int32_t handle, int32_t loginId, uint64_t gate = 0);
    bool isOpen(Kind kind, int32_t handle) const;
    // The first of the kinds under which the handle is open, or -1.
    int kindOf(int32_t handle, std::initializer_list<Kind> kinds) const;
    // Sets the draw function of an open handle; its gate id goes to gate. False when not open.
    bool setDraw(Kind kind, int32_t handle, void* draw, void* user, uint64_t* gate);
    // Closes the handle's gate, and for a log-in those of every handle under it, then forgets
    // them. Returns false when the handle was not open.
    bool remove(Kind kind, int32_t handle);
    // Closes and forgets everything (last Cleanup).
    void removeAll();

    CPass enterGate(uint64_t gate);
    CPass enterHandle(Kind kind, int32_t handle);

private:
    struct Gate
    {
        bool open = true;
        int active = 0;
        std::vector<std::thread::id> threads; // one entry per running call
        Targets targets;
    };
    struct Handle
    {
        uint64_t gate = 0;
        int32_t loginId = -1;
    };
    using Key = std::pair<int, int32_t>;

    CPass enterLocked(uint64_t gate);
    void leave(uint64_t gate);
    void closeAndWait(std::unique_lock<std::mutex>& lock, const std::vector<uint64_t>& gates);

    // All members are guarded by m_mutex; m_changed signals a call leaving a gate.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_nextGate = 1;
    std::unordered_map<uint64_t, Gate> m_gates;
    std::map<Key, Handle> m_handles;
};
