#include "device/DiscoveryThread.h"

#include "DiscoveryTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using discoverytest::CNetNamespaces;
using discoverytest::CResponder;
using discoverytest::kWait;

namespace {

// What happened to every fake discovery, in order: "<what> <family>[ <port>]".
struct Journal
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;

    void add(const std::string& line)
    {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(line);
        changed.notify_all();
    }
    std::size_t countOf(const std::string& what)
    {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.rfind(what, 0) == 0; });
    }
    bool waitFor(const std::string& what, std::size_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, kWait, [&] { return countOf(what) >= n; });
    }
    std::vector<std::string> snapshot()
    {
        std::lock_guard<std::mutex> g(lock);
        return lines;
    }
};

// A discovery that journals its calls and, when started, finds `records` devices at once.
class CFakeDiscovery : public IDiscovery
{
public:
    CFakeDiscovery(int family, Journal& journal, int records)
        : m_family(family), m_journal(journal), m_records(records)
    {
        m_journal.add("make " + std::to_string(m_family));
    }
    ~CFakeDiscovery() override { m_journal.add("free " + std::to_string(m_family)); }
    bool Init(int port, FoundCallback callback) override
    {
        m_journal.add("init " + std::to_string(m_family) + " " + std::to_string(port));
        m_callback = std::move(callback);
        return true;
    }
    bool Start() override
    {
        m_journal.add("start " + std::to_string(m_family));
        for (int i = 0; i < m_records; ++i) {
            FINDSTREAM r;
            r.modelGroup = m_family;
            r.cameraCount = i;
            m_callback(&r);
        }
        m_journal.add("done " + std::to_string(m_family));
        return true;
    }
    bool Stop() override
    {
        m_journal.add("stop " + std::to_string(m_family));
        return true;
    }

private:
    int m_family;
    Journal& m_journal;
    int m_records;
    FoundCallback m_callback;
};

CDiscoveryThread::DiscoveryMaker fakes(Journal& journal, int records = 0)
{
    return [&journal, records](IDiscovery** d, int family) {
        *d = new CFakeDiscovery(family, journal, records);
        return true;
    };
}

// Every discovery made was stopped and freed, and none was started after it was stopped.
void expectAllEnded(const std::vector<std::string>& lines)
{
    std::map<std::string, std::vector<std::string>> byFamily;
    for (const std::string& l : lines)
        byFamily[l.substr(l.find(' ') + 1, 1)].push_back(l.substr(0, l.find(' ')));
    for (const auto& [family, steps] : byFamily) {
        SCOPED_TRACE("family " + family);
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.front(), "make");
        EXPECT_EQ(steps.back(), "free");
        const auto stop = std::find(steps.begin(), steps.end(), "stop");
        ASSERT_NE(stop, steps.end());
        EXPECT_EQ(std::find(stop, steps.end(), "start"), steps.end());
    }
}

} // namespace

TEST(DiscoveryThreadTest, StartsOneSearchPerChosenFamilyOnItsPort)
{
    struct Case
    {
        int family;
        std::set<std::string> inits;
    };
    const Case cases[] = {
        {0, {"init 0 1010", "init 1 9998", "init 4 0"}},
        {1, {"init 0 1010"}},
        {2, {"init 1 9998"}},
        {5, {"init 4 0"}},
        {3, {}},
        {4, {}},
        {7, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        Journal journal;
        CDiscoveryThread thread(fakes(journal));
        thread.initialize(c.family);
        ASSERT_TRUE(journal.waitFor("start", c.inits.size()));
        thread.release();
        const auto lines = journal.snapshot();
        std::set<std::string> inits;
        for (const std::string& l : lines)
            if (l.rfind("init", 0) == 0)
                inits.insert(l);
        EXPECT_EQ(inits, c.inits);
        expectAllEnded(lines);
    }
}

// Released before the search threads have run: every thread is joined, every discovery stopped
// and freed, and none is started afterwards.
TEST(DiscoveryThreadTest, ReleaseRightAfterInitializeEndsEverything)
{
    for (int round = 0; round < 20; ++round) {
        Journal journal;
        {
            CDiscoveryThread thread(fakes(journal));
            thread.initialize(0);
            thread.release();
        }
        expectAllEnded(journal.snapshot());
    }
}

TEST(DiscoveryThreadTest, EveryRecordIsCopiedAndSignalled)
{
    Journal journal;
    CDiscoveryThread thread(fakes(journal, 2));
    std::atomic<int> emitted{0};
    QObject::connect(&thread, &CDiscoveryThread::sigRecv, [&emitted] { ++emitted; });
    thread.initialize(0);
    ASSERT_TRUE(journal.waitFor("done", 3));

    // The dialog takes some records; the rest stay with the list until release frees them.
    QList<LPFINDSTREAM> taken;
    std::map<int, int> families;
    {
        std::lock_guard<std::mutex> lock(thread.listMutex);
        taken = thread.foundList.mid(0, 2);
        thread.foundList.erase(thread.foundList.begin(), thread.foundList.begin() + 2);
        for (LPFINDSTREAM r : taken + thread.foundList)
            ++families[r->modelGroup];
    }
    EXPECT_EQ(emitted, 6);
    EXPECT_EQ(families, (std::map<int, int>{{0, 2}, {1, 2}, {4, 2}}));
    thread.release();
    {
        std::lock_guard<std::mutex> lock(thread.listMutex);
        EXPECT_TRUE(thread.foundList.isEmpty());
    }
    qDeleteAll(taken);
}

// A new search without a release, and an owner that forgets release: nothing keeps running.
TEST(DiscoveryThreadTest, ANewSearchOrDestructionEndsThePreviousSearch)
{
    Journal journal;
    {
        CDiscoveryThread thread(fakes(journal, 1));
        thread.initialize(1);
        ASSERT_TRUE(journal.waitFor("done", 1));
        thread.initialize(2);
        ASSERT_TRUE(journal.waitFor("done", 2));
        const auto lines = journal.snapshot();
        const auto freed = std::find(lines.begin(), lines.end(), "free 0");
        ASSERT_NE(freed, lines.end());
        EXPECT_LT(freed - lines.begin(),
                  std::find(lines.begin(), lines.end(), "make 1") - lines.begin());
        std::lock_guard<std::mutex> lock(thread.listMutex);
        EXPECT_EQ(thread.foundList.size(), 1); // the first search's record went with it
    }
    expectAllEnded(journal.snapshot());
}

// The real families, broadcasting in a namespace: answers flow into the list, and a release
// right after initialize leaves nothing running.
TEST(DiscoveryThreadTest, RealSearchesFindAndReleaseCleanly)
{
    CNetNamespaces ns;
    if (!ns.ok())
        GTEST_SKIP() << "no network namespace for broadcasting: " << ns.error();
    CResponder harlo, pinetron, zubra;
    ASSERT_TRUE(harlo.start({"--family", "harlo", "--port", "1010", "--address", "10.77.0.100"},
                            ns.responderNamespace()));
    ASSERT_TRUE(
        pinetron.start({"--family", "pinetron", "--port", "9998"}, ns.responderNamespace()));
    ASSERT_TRUE(zubra.start({"--family", "zubra", "--port", "8000", "--address", "10.77.0.100"},
                            ns.responderNamespace()));
    std::set<int> groups;
    int emitted = 0, listed = 0;
    ASSERT_TRUE(ns.runInClient([&] {
        for (int round = 0; round < 3; ++round) {
            CDiscoveryThread thread;
            thread.initialize(0);
            thread.release();
        }
        CDiscoveryThread thread;
        std::atomic<int> count{0};
        QObject::connect(&thread, &CDiscoveryThread::sigRecv, [&] { ++count; });
        thread.initialize(0);
        // Harlo and Pinetron answer each client address (Zubra may answer too, in any order):
        // wait until both families are listed and every listed record has been signalled. A
        // record is listed before its signal, so the two are compared once they have settled.
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        for (;;) {
            {
                std::lock_guard<std::mutex> l(thread.listMutex);
                groups.clear();
                for (LPFINDSTREAM r : thread.foundList)
                    groups.insert(r->modelGroup);
                listed = thread.foundList.size();
            }
            emitted = count;
            const bool settled = groups.count(0) && groups.count(1) && emitted == listed;
            if (settled || std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(20ms);
        }
        thread.release();
    }));
    EXPECT_TRUE(groups.count(0));
    EXPECT_TRUE(groups.count(1));
    EXPECT_EQ(emitted, listed);
}
