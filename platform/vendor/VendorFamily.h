#pragma once

#include "platform/vendor/VendorHandleTable.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

// A gate id travels to the backend as the callbacks' user value.
inline void* vendorGateUser(uint64_t gate)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(gate));
}

inline uint64_t vendorGateOf(void* user)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(user));
}

// Texts a backend fills end inside their field, whatever it wrote.
template <size_t N> void vendorTerminate(char (&text)[N])
{
    text[N - 1] = '\0';
}

// The state one vendor family's calls share: the installed backend, the one started by the
// first Init, the Init count, the open handles with their callback gates and the process-wide
// callbacks. One object per family, never destroyed (backend threads may call in during exit).
template <class Backend> class CVendorFamily
{
public:
    enum ProcessCallback { kException, kMessage, kProcessCallbacks };

    void install(std::shared_ptr<Backend> backend)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_installed = std::move(backend);
    }

    bool installed() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_installed != nullptr;
    }

    // The backend of this family's start, or null (not initialised, or none installed).
    std::shared_ptr<Backend> running() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }

    // Counts one Init. The first starts the installed backend (its Init, then start(backend)
    // to hand it the stored callbacks and settings); without a backend it still counts.
    // False when the backend's own Init failed: nothing is counted then.
    template <class Start> bool init(Start start)
    {
        std::lock_guard<std::mutex> life(m_lifeMutex);
        std::shared_ptr<Backend> backend;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_initCount > 0) {
                ++m_initCount;
                return true;
            }
            backend = m_installed;
        }
        if (backend) {
            if (!backend->Init())
                return false;
            start(*backend);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = backend;
        m_initCount = 1;
        return true;
    }

    // Counts one Cleanup; the last closes every gate (waiting for running callbacks), then
    // ends the backend. False for a Cleanup without a matching Init.
    bool cleanup()
    {
        std::lock_guard<std::mutex> life(m_lifeMutex);
        std::shared_ptr<Backend> backend;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_initCount == 0)
                return false;
            if (--m_initCount > 0)
                return true;
            backend = std::move(m_started);
            m_started.reset();
        }
        m_table.removeAll();
        if (backend)
            backend->Cleanup();
        return true;
    }

    CVendorHandleTable& table() { return m_table; }

    // Stores a process-wide callback; a replaced one has finished running when this returns.
    void setProcessCallback(ProcessCallback which, void* function, void* user)
    {
        uint64_t gate =
            m_processTable.newGate(CVendorHandleTable::Targets{function, user, nullptr, nullptr});
        uint64_t old = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            old = m_processGates[which];
            m_processGates[which] = gate;
        }
        if (old)
            m_processTable.dropGate(old);
    }

    // A process-wide callback about one log-in passes the log-in's gate and its own.
    struct CProcessPass
    {
        CVendorHandleTable::CPass login;
        CVendorHandleTable::CPass process;
        explicit operator bool() const { return bool(process); }
    };
    CProcessPass enterProcess(ProcessCallback which, int32_t loginId)
    {
        uint64_t gate = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            gate = m_processGates[which];
        }
        CProcessPass pass;
        if (gate == 0)
            return pass;
        pass.login = m_table.enterHandle(CVendorHandleTable::Login, loginId);
        if (!pass.login)
            return pass;
        CVendorHandleTable::CPass process = m_processTable.enterGate(gate);
        if (process && process.targets().data)
            pass.process = std::move(process);
        return pass;
    }

private:
    std::mutex m_lifeMutex;     // serialises Init and Cleanup of the family
    mutable std::mutex m_mutex; // guards the members below
    std::shared_ptr<Backend> m_installed;
    std::shared_ptr<Backend> m_started;
    int m_initCount = 0;
    uint64_t m_processGates[kProcessCallbacks] = {};
    CVendorHandleTable m_table;        // log-ins and handles; locks itself
    CVendorHandleTable m_processTable; // gates of the process-wide callbacks; locks itself
};
