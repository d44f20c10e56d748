// The site-list import of an exported list of 1,000 sites with 32 channels each, next to the same
// inserts made straight through CDBManager in one transaction (the floor any import pays), and
// the export of that list. Prints the times and the ratio import / inserts (target: at most 1.5).
#include "app/storage/DBManager.h"
#include "mainwindow/SiteListFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Times the site-list file against raw database inserts. makeList builds 10 groups of 100 sites
// with 32 channels each on the heap. Each of kRounds rounds saves that list to one XML file,
// imports the file into a new database and inserts the same list directly into another. The import
// and direct runs take turns going first, and each result is the median over the rounds. An export
// or import failure exits with 1; a missed target is printed, but the exit code stays 0.
constexpr int kGroups = 10;
constexpr int kSites = 1000;
constexpr int kChannels = 32;
constexpr int kRounds = 7;

QVector<GROUP_DB_ITEM*> makeList()
{
    QVector<GROUP_DB_ITEM*> groups;
    for (int g = 0; g < kGroups; ++g) {
        auto* group = new GROUP_DB_ITEM;
        copyDBText(group->name, QString("Group %1").arg(g));
        group->seq = g;
        // kSites / kGroups gives 100 sites per group, so 10 groups make 1,000 sites and 32,000
        // channels.
        for (int s = 0; s < kSites / kGroups; ++s) {
            auto* site = new SITE_DB_ITEM;
            copyDBText(site->name, QString("Site %1-%2").arg(g).arg(s));
            // Addresses run 10.g.s.1, unique per site since g < 10 and s < 100.
            copyDBText(site->ip, QString("10.%1.%2.1").arg(g).arg(s));
            copyDBText(site->userid, "admin");
            copyDBText(site->password, "password");
            copyDBText(site->mac, "00:11:22:33:44:55");
            copyDBText(site->version, "4.1.7");
            site->totalcamera = kChannels;
            site->seq = s;
            site->modelgroup = 4;
            for (int c = 0; c < kChannels; ++c) {
                auto* channel = new CHANNEL_DB_ITEM;
                // Names are zero-padded to two digits: CH 01 to CH 32.
                copyDBText(channel->name, QString("CH %1").arg(c + 1, 2, 10, QChar('0')));
                channel->seq = c;
                channel->brightness = 40 + c;
                site->channels.append(channel);
            }
            group->sites.append(site);
        }
        groups.append(group);
    }
    return groups;
}

// The reference: the same rows through the database manager in one transaction.
void insertDirectly(CDBManager& db, const QVector<GROUP_DB_ITEM*>& groups)
{
    db.beginTransaction();
    int seq = 0;
    for (const GROUP_DB_ITEM* read : groups) {
        // Only the name is carried over to a fresh group, numbered in list order. Sites and
        // channels are inserted from the list's own items, and their new group_id and siteid are
        // written back into them.
        GROUP_DB_ITEM group;
        copyDBText(group.name, read->name);
        group.seq = seq++;
        const qint64 groupId = db.insertGroup(&group);
        for (SITE_DB_ITEM* site : read->sites) {
            site->group_id = int(groupId);
            const qint64 siteId = db.insertSite(site);
            for (CHANNEL_DB_ITEM* channel : site->channels) {
                channel->siteid = int(siteId);
                db.insertChannel(channel);
            }
        }
    }
    db.commitTransaction();
}

// Takes a copy and returns the element at size/2; with 7 rounds that is index 3, the true middle.
// The vector must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // The protected password form keeps its key below the home folder: use a private one.
    qputenv("HOME", dir.path().toUtf8());
    QVector<GROUP_DB_ITEM*> list = makeList();
    const QString file = dir.filePath("sites.xml");

    std::vector<double> exportMs, importMs, parseMs, directMs;
    qint64 bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        if (!sitelistfile::save(file, list)) {
            std::fprintf(stderr, "export failed\n");
            return 1;
        }
        exportMs.push_back(clock.nsecsElapsed() / 1e6);
        bytes = QFileInfo(file).size();

        const auto runImport = [&] {
            CDBManager db;
            const QByteArray path = dir.filePath(QString("import%1.db").arg(round)).toUtf8();
            db.open(path.constData());
            QVector<GROUP_DB_ITEM*> read;
            // The clock restarts after the database is opened, so opening is not timed. parseMs
            // gets load alone and importMs gets load plus store, since the clock runs on between
            // them.
            clock.restart();
            bool ok = sitelistfile::load(file, read);
            parseMs.push_back(clock.nsecsElapsed() / 1e6);
            ok = ok && sitelistfile::store(db, read, 0);
            importMs.push_back(clock.nsecsElapsed() / 1e6);
            // The read list is freed before the result is checked, so it is freed on failure too.
            CDBManager::deleteGroupList(read);
            if (!ok) {
                std::fprintf(stderr, "import failed\n");
                return false;
            }
            return true;
        };
        const auto runDirect = [&] {
            CDBManager db;
            const QByteArray path = dir.filePath(QString("direct%1.db").arg(round)).toUtf8();
            db.open(path.constData());
            clock.restart();
            // The direct time covers the whole transaction, begin and commit included, but not the
            // open.
            insertDirectly(db, list);
            directMs.push_back(clock.nsecsElapsed() / 1e6);
            return true;
        };
        // Alternating which goes first, so neither always meets a warmer cache or a quieter
        // machine.
        const bool ok = round % 2 ? runDirect() && runImport() : runImport() && runDirect();
        // Only runImport can return false. When it goes first and fails, && skips runDirect, and
        // the benchmark exits with 1.
        if (!ok)
            return 1;
    }
    CDBManager::deleteGroupList(list);

    const double import = median(importMs);
    const double direct = median(directMs);
    std::printf("site list: %d sites x %d channels, file %lld bytes, median of %d rounds\n", kSites,
                kChannels, static_cast<long long>(bytes), kRounds);
    std::printf("%-36s %10.1f ms\n", "export (write + save)", median(exportMs));
    std::printf("%-36s %10.1f ms\n", "import (read + parse + store)", import);
    std::printf("%-36s %10.1f ms\n", "  of which read + parse", median(parseMs));
    std::printf("%-36s %10.1f ms\n", "CDBManager inserts, one transaction", direct);
    std::printf("%-36s %10.2f (target <= 1.5): %s\n", "ratio import / inserts", import / direct,
                import / direct <= 1.5 ? "met" : "MISSED");
    return 0;
}
