// The tree read of the main window: every group with its sites and their channels, from a
// database of 1,000 sites with 32 channels each. Reports the time per site.
#include "app/storage/DBManager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kGroups = 10;
constexpr int kSites = 1000;
constexpr int kChannels = 32;

// The file is made once: sites inserted, then read once so that their channel rows exist.
struct SampleDatabase
{
    SampleDatabase()
    {
        // The protected password form keeps its key below the home folder: use a private one.
        qputenv("HOME", dir.path().toUtf8());
        path = (dir.path() + "/zux2.db").toUtf8();
        CDBManager db;
        db.open(path.constData());
        db.beginTransaction();
        for (int g = 0; g < kGroups; ++g) {
            GROUP_DB_ITEM group;
            copyDBText(group.name, QString("Group %1").arg(g));
            group.seq = g;
            const qint64 groupId = db.insertGroup(&group);
            for (int s = 0; s < kSites / kGroups; ++s) {
                SITE_DB_ITEM site;
                site.group_id = static_cast<int>(groupId);
                copyDBText(site.name, QString("Site %1-%2").arg(g).arg(s));
                copyDBText(site.ip, QString("10.%1.%2.1").arg(g).arg(s));
                copyDBText(site.userid, "admin");
                copyDBText(site.password, "password");
                site.totalcamera = kChannels;
                site.seq = s;
                db.insertSite(&site);
            }
        }
        QVector<GROUP_DB_ITEM*> groups;
        db.selectGroups(groups); // makes the channel rows
        CDBManager::deleteGroupList(groups);
        db.commitTransaction();
    }
    QTemporaryDir dir;
    QByteArray path;
};

SampleDatabase& sample()
{
    static SampleDatabase database;
    return database;
}

void BM_SiteTreeRead(benchmark::State& state)
{
    CDBManager db;
    db.open(sample().path.constData());
    if (!db.isOpen()) {
        state.SkipWithError("the database could not be opened");
        return;
    }
    for (auto _ : state) {
        QVector<GROUP_DB_ITEM*> groups;
        db.selectGroups(groups);
        int sites = 0;
        for (const GROUP_DB_ITEM* g : groups)
            sites += g->sites.size();
        if (sites != kSites) {
            state.SkipWithError("the tree read lost sites");
            break;
        }
        CDBManager::deleteGroupList(groups);
    }
    // Seconds per site of the tree read.
    state.counters["per_site"] = benchmark::Counter(
        kSites, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SiteTreeRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
