/*
 * Runs one search thread per chosen family; each thread initialises and starts its discovery under
 * that family's mutex. Found records are copied into foundList and announced by sigRecv.
 * initialize first releases the previous search, then publishes the new discovery pointers under
 * their mutexes, and only then launches the threads. release stops and frees the discoveries under
 * the same mutexes before it joins the threads, so a thread that runs late finds a null pointer
 * and returns.
 */
#include "device/DiscoveryThread.h"

#include "device/NetworkLimits.h"

#include <QDebug>

#include <new>

// An empty maker falls back to CreateDiscovery, so a default-constructed object searches the real
// families.
CDiscoveryThread::CDiscoveryThread(DiscoveryMaker maker)
    : m_maker(maker ? std::move(maker) : DiscoveryMaker(&CreateDiscovery))
{
}

CDiscoveryThread::~CDiscoveryThread()
{
    release();
}

void CDiscoveryThread::initialize(int family)
{
    // A new search must not leave the previous one running (or leak it).
    release();

    IDiscovery* harlo = nullptr;
    IDiscovery* pinetron = nullptr;
    IDiscovery* zubra = nullptr;
    // Filter 1 makes only Harlo (maker 0), 2 only Pinetron (maker 1) and 5 only Zubra (maker 4).
    // Filter 0 makes all three; any other value makes none, so no thread starts.
    if (family == 0 || family == 1)
        m_maker(&harlo, 0);
    if (family == 0 || family == 2)
        m_maker(&pinetron, 1);
    if (family == 0 || family == 5)
        m_maker(&zubra, 4);
    {
        std::lock_guard<std::mutex> a(m_harloMutex);
        m_harlo = harlo;
    }
    {
        std::lock_guard<std::mutex> a(m_pinetronMutex);
        m_pinetron = pinetron;
    }
    {
        std::lock_guard<std::mutex> a(m_zubraMutex);
        m_zubra = zubra;
    }

    qDebug("Discovery initialize Start.\n");
    // A thread that cannot be made leaves its discovery unstarted; release still frees it.
    const auto launch = [](std::unique_ptr<std::thread>& slot, auto body) {
        // std::thread's constructor throws std::system_error, which derives from std::exception,
        // when no thread can be made; catching it lets the remaining families still start.
        try {
            slot = std::make_unique<std::thread>(body);
        } catch (const std::exception&) {
            slot.reset();
        }
    };
    if (harlo) {
        qDebug("Discovery initialize Harlo.\n");
        launch(m_harloThread, [this] { runHarloSearch(); });
    }
    if (pinetron) {
        qDebug("Discovery initialize Pinetron.\n");
        launch(m_pinetronThread, [this] { runPinetronSearch(); });
    }
    if (zubra) {
        qDebug("Discovery initialize Zubra.\n");
        launch(m_zubraThread, [this] { runZubraSearch(); });
    }
    qDebug("Discovery initialize end.\n");
}

void CDiscoveryThread::stopAndRelease(IDiscovery*& discovery)
{
    if (!discovery)
        return;
    discovery->Stop();
    ReleaseDiscovery(&discovery);
    discovery = nullptr;
}

void CDiscoveryThread::release()
{
    {
        std::lock_guard<std::mutex> a(m_harloMutex);
        stopAndRelease(m_harlo);
    }
    {
        std::lock_guard<std::mutex> a(m_pinetronMutex);
        stopAndRelease(m_pinetron);
    }
    stopAndRelease(m_hikvision);
    {
        std::lock_guard<std::mutex> a(m_zubraMutex);
        stopAndRelease(m_zubra);
    }
    // The joins come after every discovery is stopped and freed; a search thread holds its family
    // mutex only while it calls Init and Start.
    for (auto* slot : {&m_harloThread, &m_pinetronThread, &m_zubraThread}) {
        if (*slot) {
            (*slot)->join();
            slot->reset();
        }
    }
    // Records the dialog has not taken are owned by the list, so they are deleted here.
    std::lock_guard<std::mutex> a(listMutex);
    qDeleteAll(foundList);
    foundList.clear();
}

void CDiscoveryThread::search(std::mutex& mutex, IDiscovery*& discovery, int port)
{
    std::lock_guard<std::mutex> a(mutex);
    if (!discovery)
        return; // released before this thread ran
    // The callback captures this, so every discovery must be released before the object goes away;
    // the destructor's release does that.
    discovery->Init(port, [this](FINDSTREAM* record) { onFound(record); });
    discovery->Start();
}

void CDiscoveryThread::runHarloSearch()
{
    search(m_harloMutex, m_harlo, DiscoveryLimits::kHarloPort);
}

void CDiscoveryThread::runPinetronSearch()
{
    search(m_pinetronMutex, m_pinetron, DiscoveryLimits::kPinetronPort);
}

void CDiscoveryThread::runZubraSearch()
{
    search(m_zubraMutex, m_zubra, DiscoveryLimits::kZubraPort);
}

void CDiscoveryThread::onFound(FINDSTREAM* record)
{
    if (!record)
        return;
    // The callback's record lives only for the call, so a heap copy goes into the list; when
    // allocation fails the record is dropped.
    auto* copy = new (std::nothrow) FINDSTREAM(*record);
    if (!copy)
        return;
    {
        std::lock_guard<std::mutex> a(listMutex);
        foundList.append(copy);
    }
    // Emitted after the lock is released, so a directly connected slot can take listMutex itself
    // without deadlocking on the non-recursive mutex.
    emit sigRecv();
}
