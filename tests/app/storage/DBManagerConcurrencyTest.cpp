/*
 * Checks how CDBManager behaves when several connections share one SQLite file: the busy time-out
 * setting, a write that meets another connection's open transaction, and several threads inserting
 * at once. Each worker thread opens its own CDBManager on the fixture's path, so SQLite's file
 * locking decides who waits, not shared state inside one manager. In the second test the fixture's
 * own connection holds the lock until commitTransaction releases it. Worker results go into plain
 * values or an atomic counter, and the main thread reads them only after future::get or join has
 * waited for the worker. The file is then checked directly through the fixture's cli.
 */
#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using storagetest::CStorageFixture;

namespace {

// A manager that was never opened already reports a 60000 ms busy time-out, and setBusyTimeout
// changes the value that busyTimeout returns.
TEST(DBManagerConcurrency, BusyTimeoutDefaultsToOneMinute)
{
    CDBManager db;
    EXPECT_EQ(db.busyTimeout(), std::chrono::milliseconds(60000));
    db.setBusyTimeout(25ms);
    EXPECT_EQ(db.busyTimeout(), 25ms);
}

// While one connection holds a write transaction, another thread's insert fails cleanly after
// its busy time-out; once the lock is gone it succeeds, and nothing stored is lost.
TEST(DBManagerConcurrency, WriterWaitsForTheLockThenFailsCleanly)
{
    CStorageFixture f;
    ASSERT_TRUE(f.db().isOpen());
    const qint64 group = f.addGroup("g");
    ASSERT_GT(f.addSite(group, "stored before", 2), 0);

    // From here until commitTransaction the fixture connection holds the write lock, and the site
    // added inside the transaction is not yet committed for other connections.
    f.db().beginTransaction();
    ASSERT_GT(f.addSite(group, "in the transaction", 1), 0);

    // Filled on the worker thread and returned by value. sitesSeen starts at -1 so that a worker
    // that never opened the file shows up in the checks.
    struct WorkerResult
    {
        qint64 insertWhileLocked = 0;
        QString wrapperError;
        int sitesSeen = -1;
    };
    const QByteArray path = f.dbPathUtf8();
    // launch::async runs the lambda on its own thread, and get() blocks until it returns, so the
    // fixture's transaction stays open for the whole worker run; the 30 ms busy time-out keeps the
    // expected failure short.
    WorkerResult locked = std::async(std::launch::async, [&] {
                              WorkerResult r;
                              CDBManager worker;
                              worker.setBusyTimeout(30ms);
                              worker.open(path.constData());
                              if (!worker.isOpen())
                                  return r;
                              SITE_DB_ITEM site;
                              site.group_id = static_cast<int>(group);
                              copyDBText(site.name, "from the worker");
                              // Expected to give -1 once the busy wait runs out, because the other
                              // connection holds the lock.
                              r.insertWhileLocked = worker.insertSite(&site);
                              // The raw connection reports the same lock by throwing instead of
                              // returning a value; the message is kept so the exact SQLITE_BUSY
                              // text can be compared.
                              try {
                                  worker.connection().runStatement("delete from sites;");
                              } catch (const CppSQLite3Exception& e) {
                                  r.wrapperError = QString::fromUtf8(e.errorMessage());
                              }
                              QVector<SITE_DB_ITEM*> sites;
                              // A read still works while the other connection writes, and it sees
                              // only the one committed site, not the row inside the open
                              // transaction.
                              worker.selectAllSites(sites);
                              r.sitesSeen = sites.size();
                              CDBManager::deleteSiteList(sites);
                              return r;
                          }).get();
    EXPECT_EQ(locked.insertWhileLocked, -1);
    EXPECT_EQ(locked.wrapperError, "SQLITE_BUSY[5]: database is locked");
    EXPECT_EQ(locked.sitesSeen, 1) << "readers see what was committed";

    // Releases the lock, so the next worker's insert can succeed.
    f.db().commitTransaction();

    const qint64 afterCommit = std::async(std::launch::async, [&] {
                                   CDBManager worker;
                                   worker.setBusyTimeout(30ms);
                                   worker.open(path.constData());
                                   SITE_DB_ITEM site;
                                   site.group_id = static_cast<int>(group);
                                   copyDBText(site.name, "from the worker");
                                   return worker.insertSite(&site);
                               }).get();
    EXPECT_GT(afterCommit, 0);
    // Ordered by id, the rows show that the commit kept the row made inside the transaction, that
    // the worker's insert came last, and that the failed delete removed nothing.
    EXPECT_EQ(f.cli("select group_concat(name, ',') from (select name from sites order by id);"),
              "stored before,in the transaction,from the worker");
    EXPECT_EQ(f.cli("select count(*) from channels;"), "0");
}

// Worker threads with their own managers write at the same time; SQLite's locking with the
// busy time-out serialises them and every row arrives.
TEST(DBManagerConcurrency, ThreadsWithTheirOwnManagersAllGetThrough)
{
    CStorageFixture f;
    const qint64 group = f.addGroup("g");
    const QByteArray path = f.dbPathUtf8();
    constexpr int kThreads = 4;
    constexpr int kSitesEach = 20;
    // Incremented from several threads at once, hence atomic; each loop pass that fails to insert
    // or read back adds one.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value so each thread keeps its own index; path, group and failures are
        // shared by reference and stay valid because every thread is joined below.
        threads.emplace_back([&, t] {
            CDBManager worker;
            // A 10 s busy wait lets each insert wait its turn while another thread writes, instead
            // of failing.
            worker.setBusyTimeout(10s);
            worker.open(path.constData());
            for (int i = 0; i < kSitesEach; ++i) {
                SITE_DB_ITEM site;
                site.group_id = static_cast<int>(group);
                site.totalcamera = 2;
                copyDBText(site.name, QString("t%1-%2").arg(t).arg(i));
                const qint64 id = worker.insertSite(&site);
                SITE_DB_ITEM read;
                // Reading the site back must yield two channels because totalcamera is 2; that
                // read also writes the channel rows, which the channel count below relies on.
                if (id <= 0 || !worker.selectSite(id, &read) || read.channels.size() != 2)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // 4 threads times 20 sites gives 80 site rows and, at two channels each, 160 channel rows.
    EXPECT_EQ(f.cli("select count(*) from sites;"), QString::number(kThreads * kSitesEach));
    EXPECT_EQ(f.cli("select count(*) from channels;"), QString::number(kThreads * kSitesEach * 2));
}

} // namespace
