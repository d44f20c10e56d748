// The site manager's list of found recorders against discovery responders on 127.0.0.1: the
// real Harlo, Pinetron and Zubra searches, pointed at the responders instead of the network.
#include "SiteManagerSupport.h"

#include "device/DiscoveryTestSupport.h"
#include "device/Discovery_Harlo.h"
#include "device/Discovery_Pinetron.h"
#include "device/Discovery_Zubra.h"
#include "device/LoopbackDiscovery.h"

#include <pelvar.h>

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace {

using discoverytest::CResponder;
using discoverytest::loopbackTo;
using sitetest::outline;
using sitetest::runSiteManager;
using namespace std::chrono_literals;

constexpr int kWaitMs = 30000; // generous: a loaded machine

// What the searches did, shared by every discovery a maker made.
struct SearchLog
{
    std::atomic<int> made{0};
    std::atomic<int> alive{0};
    std::atomic<int> found{0};
    std::atomic<bool> dialogGone{false};
    std::atomic<int> foundAfterDialog{0};
};

// A family's discovery on a local port of our choosing (the usual ones may be taken by a test
// running beside this one), counted in the log.
class CCountedDiscovery : public IDiscovery
{
public:
    CCountedDiscovery(std::unique_ptr<IDiscovery> inner, int localPort,
                      std::shared_ptr<SearchLog> log)
        : m_inner(std::move(inner)), m_localPort(localPort), m_log(std::move(log))
    {
        ++m_log->made;
        ++m_log->alive;
    }
    ~CCountedDiscovery() override
    {
        m_inner.reset();
        --m_log->alive;
    }
    bool Init(int, FoundCallback callback) override
    {
        auto log = m_log;
        return m_inner->Init(m_localPort, [log, callback](FINDSTREAM* record) {
            ++log->found;
            if (log->dialogGone)
                ++log->foundAfterDialog;
            callback(record);
        });
    }
    bool Start() override { return m_inner->Start(); }
    bool Stop() override { return m_inner->Stop(); }

private:
    std::unique_ptr<IDiscovery> m_inner;
    int m_localPort;
    std::shared_ptr<SearchLog> m_log;
};

// Responder ports by family (0 Harlo, 1 Pinetron, 4 Zubra); a family without one is not made.
CDiscoveryThread::DiscoveryMaker loopbackMaker(std::map<int, int> ports,
                                               std::shared_ptr<SearchLog> log)
{
    return [ports, log](IDiscovery** d, int family) {
        *d = nullptr;
        const auto it = ports.find(family);
        if (it == ports.end())
            return false;
        std::unique_ptr<IDiscovery> inner;
        if (family == 0) {
            inner = std::make_unique<CDiscovery_Harlo>(loopbackTo(it->second));
        } else if (family == 1) {
            inner = std::make_unique<CDiscovery_Pinetron>(loopbackTo(it->second));
        } else {
            auto zubra = std::make_unique<CDiscovery_Zubra>();
            zubra->SetTarget("127.0.0.1", it->second);
            zubra->SetReceiveTimeout(kWaitMs);
            inner = std::move(zubra);
        }
        *d = new CCountedDiscovery(std::move(inner), discoverytest::freeUdpPort(), log);
        return true;
    };
}

class SiteManagerDiscovery : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { pelvar_init(); }

    bool startAll()
    {
        return harlo.start({"--family", "harlo", "--bind", "127.0.0.1", "--name", "Front",
                            "--address", "10.0.0.7", "--mac", "00:1a:2b:3c:4d:5e", "--version",
                            "2.3.4.5"}) &&
               pinetron.start({"--family", "pinetron", "--bind", "127.0.0.1", "--name", "birch"}) &&
               zubra.start({"--family", "zubra", "--bind", "127.0.0.1", "--name", "Yard",
                            "--address", "10.0.0.9"});
    }
    std::map<int, int> ports() const
    {
        return {{0, harlo.port()}, {1, pinetron.port()}, {4, zubra.port()}};
    }

    sitetest::CSiteDatabase db;
    CResponder harlo, pinetron, zubra;
    std::shared_ptr<SearchLog> log = std::make_shared<SearchLog>();
};

bool waitForItems(CDlgSite& d, int n)
{
    return QTest::qWaitFor([&] { return d.treeWidgetDiscovery->topLevelItemCount() >= n; },
                           kWaitMs);
}

TEST_F(SiteManagerDiscovery, RecordersOfTheThreeFamiliesAreListedWithTheirDetails)
{
    ASSERT_TRUE(startAll());
    QStringList listed;
    runSiteManager(
        db.path(),
        [&](CDlgSite& d) {
            ASSERT_TRUE(waitForItems(d, 3));
            QTest::qWait(300); // nothing more arrives
            QStringList blocks;
            for (int i = 0; i < d.treeWidgetDiscovery->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = d.treeWidgetDiscovery->topLevelItem(i);
                QStringList block{item->text(0)};
                for (int j = 0; j < item->childCount(); ++j)
                    block << item->child(j)->text(0);
                blocks << block.join(" / ");
            }
            blocks.sort();
            listed = blocks;
            d.pushButtonCancel->click();
        },
        loopbackMaker(ports(), log));
    EXPECT_EQ(listed, (QStringList{"Front / IP:10.0.0.7 / MAC:00:1a:2b:3c:4d:5e / Ver.:2.3.4",
                                   "Yard / IP:10.0.0.9 / MAC: / Ver.:",
                                   "birch / IP:127.0.0.1 / MAC: / Ver.:"}));
    EXPECT_EQ(log->alive, 0);
}

TEST_F(SiteManagerDiscovery, TwoAnswersFromOneAddressAreListedOnce)
{
    // The Pinetron answer carries its sender's address, the Harlo one says the same.
    ASSERT_TRUE(harlo.start(
        {"--family", "harlo", "--bind", "127.0.0.1", "--name", "Front", "--address", "127.0.0.1"}));
    ASSERT_TRUE(pinetron.start({"--family", "pinetron", "--bind", "127.0.0.1", "--name", "birch"}));
    runSiteManager(
        db.path(),
        [&](CDlgSite& d) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return log->found >= 2; }, kWaitMs));
            QTest::qWait(300);
            EXPECT_EQ(d.treeWidgetDiscovery->topLevelItemCount(), 1)
                << outline(d.treeWidgetDiscovery).join("|").toStdString();
            d.pushButtonCancel->click();
        },
        loopbackMaker({{0, harlo.port()}, {1, pinetron.port()}}, log));
}

TEST_F(SiteManagerDiscovery, RefreshWithCedarEmptiesTheListAndFindsNothing)
{
    ASSERT_TRUE(startAll());
    runSiteManager(
        db.path(),
        [&](CDlgSite& d) {
            ASSERT_TRUE(waitForItems(d, 3));
            const int made = log->made;
            d.cbDiscoveryCatergory->setCurrentIndex(
                d.cbDiscoveryCatergory->findText("Cedar Series"));
            EXPECT_EQ(d.treeWidgetDiscovery->topLevelItemCount(), 3) << "only Refresh acts";
            d.pbDiscoveryRefresh->click();
            EXPECT_EQ(d.treeWidgetDiscovery->topLevelItemCount(), 0);
            EXPECT_EQ(log->alive, 0) << "the searches were released";
            QTest::qWait(500);
            EXPECT_EQ(d.treeWidgetDiscovery->topLevelItemCount(), 0);
            EXPECT_EQ(log->made, made) << "no family is searched";

            // And back to one family: only it is listed again.
            d.cbDiscoveryCatergory->setCurrentIndex(
                d.cbDiscoveryCatergory->findText("Alder Series"));
            d.pbDiscoveryRefresh->click();
            ASSERT_TRUE(waitForItems(d, 1));
            QTest::qWait(300);
            EXPECT_EQ(
                outline(d.treeWidgetDiscovery),
                (QStringList{"Front", "  IP:10.0.0.7", "  MAC:00:1a:2b:3c:4d:5e", "  Ver.:2.3.4"}));
            d.pushButtonCancel->click();
        },
        loopbackMaker(ports(), log));
}

// Run under the address and thread checkers too: the dialog goes while every family's search is
// still open, and nothing of it may run afterwards.
TEST_F(SiteManagerDiscovery, DestroyingTheDialogDuringASearchEndsEverySearch)
{
    ASSERT_TRUE(startAll());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        log->dialogGone = false;
        {
            CDBManager manager;
            manager.open(db.path().toUtf8().constData());
            manager.beginTransaction();
            auto d = std::make_unique<CDlgSite>(&manager, nullptr, Qt::WindowFlags(),
                                                loopbackMaker(ports(), log));
            d->show();
            // The requests are out (and, in later rounds, perhaps answered) while it goes.
            ASSERT_TRUE(QTest::qWaitFor([&] { return log->alive == 3; }, kWaitMs));
            if (round > 0)
                (void)QTest::qWaitFor([&] { return log->found >= 1; }, kWaitMs);
            d.reset();
            log->dialogGone = true;
            EXPECT_EQ(log->alive, 0) << "every search was stopped and freed";
            manager.rollbackTransaction();
        }
        // Nothing reaches the freed dialog: no found record, no queued call.
        QTest::qWait(300);
        EXPECT_EQ(log->foundAfterDialog, 0);
    }
}

} // namespace
