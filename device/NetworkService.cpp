/*
 * Runs one io_context on a worker thread of its own. Start holds a work guard so the loop waits
 * for work instead of returning, then starts the thread. Stop ends the loop, and Join waits for
 * the thread and drops the guard. The destructor does both for a service still running.
 */
#include "device/NetworkService.h"

#include <exception>
#include <iostream>

CNetworkService::CNetworkService() = default;

CNetworkService::~CNetworkService()
{
    bool running;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        running = m_thread.joinable();
    }
    if (running) {
        Stop();
        Join();
    }
}

bool CNetworkService::Start()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Only the first call starts a thread; later calls report whether it is still joinable, so a
    // joined service stays stopped.
    if (m_started.exchange(true))
        return m_thread.joinable();
    try {
        m_work = std::make_unique<WorkGuard>(m_io.get_executor());
        m_thread = std::thread([this] { Run(); });
    } catch (const std::exception&) {
        m_work.reset();
        return false;
    }
    return true;
}

void CNetworkService::Stop()
{
    if (m_started)
        m_io.stop();
}

void CNetworkService::Join()
{
    if (!m_started)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    else if (m_thread.joinable())
        m_thread.detach(); // joining itself would deadlock; the run loop is already ending
    m_thread = std::thread();
    m_work.reset();
}

bool CNetworkService::IsServiceThread() const
{
    return m_threadId.load() == std::this_thread::get_id();
}

void CNetworkService::Run()
{
    m_threadId = std::this_thread::get_id();
    // A handler that throws must not end the thread while the service is meant to run.
    for (;;) {
        try {
            m_io.run();
            break;
        } catch (const std::exception& e) {
            std::cout << "Exception: " << e.what() << std::endl;
        } catch (...) {
            std::cout << "Exception: unknown" << std::endl;
        }
    }
    // Cleared so that IsServiceThread is false once the loop has ended.
    m_threadId = std::thread::id();
}

bool CreateNetworkService(INetworkService** service)
{
    if (!service)
        return true;
    try {
        *service = new CNetworkService();
    } catch (const std::exception&) {
        *service = nullptr;
    }
    // True even when construction failed; *service is then null.
    return true;
}

bool ReleaseNetworkService(INetworkService** service)
{
    if (service && *service)
        delete *service;
    return true;
}
