#pragma once

#include "device/INetworkService.h"

#include <boost/asio/executor_work_guard.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class CNetworkService : public INetworkService
{
public:
    CNetworkService();
    // Stops and joins a service its owner left running, so no thread outlives the object.
    ~CNetworkService() override;
    CNetworkService(const CNetworkService&) = delete;
    CNetworkService& operator=(const CNetworkService&) = delete;

    bool Start() override;
    void Stop() override;
    void Join() override;
    boost::asio::io_context& GetIOService() override { return m_io; }

    // True on the service's own worker thread.
    bool IsServiceThread() const;

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    void Run();

    boost::asio::io_context m_io;
    // Written by Start and Join on the owner's thread, under m_lock; the worker never touches
    // them.
    std::mutex m_lock;
    std::unique_ptr<WorkGuard> m_work;
    std::thread m_thread;
    std::atomic<bool> m_started{false};
    std::atomic<std::thread::id> m_threadId{};
};
