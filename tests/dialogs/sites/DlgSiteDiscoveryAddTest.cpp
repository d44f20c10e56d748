// ">>" in the site manager: a found recorder becomes a site of the chosen group. The site manager
// is opened the way the main window opens it (a connection of its own, one transaction, OK
// commits and Cancel rolls back); rows are read back with the sqlite3 program.
#include "PelvarCallCounts.h"
#include "app/ModalBoxes.h"
#include "app/storage/StorageTestSupport.h"
#include "device/DiscoveryTestSupport.h"
#include "pelvar/ZubraSim.h"
#include "sim/SimulatorProcess.h"

#include "app/storage/DBManager.h"
#include "dialogs/sites/DlgAddSite.h"
#include "dialogs/sites/DlgSite.h"
#include "dialogs/sites/SiteManagerSupport.h"

#include <pelvar.h>

#include <QDir>
#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

using storagetest::CStorageFixture;
using zux2test::CSimulatorProcess;
using zux2test::CZubraSim;

// Drives the site manager's add-from-discovery button from end to end. Each test opens the dialog
// through sitetest::runSiteManager on the fixture's database, lists a found recorder with
// listFound (or lets a real search find one), makes it current and clicks the button. Meanwhile
// CCredentialsAnswer fills in the credentials dialog and CModalAnswer collects the message boxes.
// Results are checked three ways: the rows read back through cli, the items in the dialog's two
// trees, and the counts of calls into the device access library kept by pelvarCalls. The counters
// are reset before and after every test, and ZubraAdd also records the thread count first so it
// can check that the library ended its threads.
constexpr int kHarlo = 0;
// These family numbers go into FINDSTREAM.modelGroup and come back as the last column of a stored
// row: the Harlo cases expect 0, the Pinetron cases 1 and the Zubra case 4.
constexpr int kPinetron = 1;
constexpr int kHikvision = 2;
constexpr int kZubra = 4;
// Every poll for the dialog, a simulator or the library gives up only after this many
// milliseconds, so a slow machine still passes while a hang fails instead of blocking the run.
constexpr int kWaitMs = 60000; // upper bound for what should happen soon

// Counts the directories under /proc/self/task, one per thread of this process on Linux, so a
// count before and after shows whether the threads the library started have ended.
int threadCount()
{
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Builds the record a search would report. Each string is copied with strncpy bounded to one less
// than its field, so an over-long name is cut rather than written past the field. The MAC, model
// and version are fixed, which is why expected rows show them unless a family reads its own.
FINDSTREAM found(const char* name, const char* ip, int port, int group, int cameras = 4,
                 int relays = 2)
{
    FINDSTREAM r;
    std::strncpy(r.name, name, sizeof r.name - 1);
    std::strncpy(r.ip, ip, sizeof r.ip - 1);
    std::strncpy(r.mac, "00:1a:2b:3c:4d:5e", sizeof r.mac - 1);
    std::strncpy(r.model, "FOUND-MODEL", sizeof r.model - 1);
    std::strncpy(r.version, "1.2.3.4", sizeof r.version - 1);
    r.port = port;
    r.modelGroup = group;
    r.cameraCount = cameras;
    r.relayCount = relays;
    return r;
}

// Answers the credentials dialog of ">>": records what it was preset with, then fills in the
// given values and presses OK (or Cancel).
class CCredentialsAnswer : public QObject
{
public:
    // What the credentials dialog showed on appearing: its preset texts, whether IP and port could
    // be edited, and its parent, which tests compare with the site manager.
    struct Seen
    {
        QString name, ip, port, webPort;
        bool ipReadOnly = false, portReadOnly = false;
        QWidget* parent = nullptr;
    };

    // A filter on the whole application sees the Show event of any dialog created later, so no
    // pointer to a dialog is needed in advance. The destructor removes the filter so a later test
    // is not answered by a dead object.
    CCredentialsAnswer() { qApp->installEventFilter(this); }
    ~CCredentialsAnswer() override { qApp->removeEventFilter(this); }

    // Settings read only when the dialog is answered, so a test may change them after construction
    // and before clicking. name and webPort leave the dialog's preset untouched while empty.
    bool accept = true;
    QString user = "admin";
    QString password = "1234";
    std::optional<QString> name;
    std::optional<QString> webPort;
    // One entry per distinct dialog shown, in order; tests use its size to tell whether the
    // credentials were asked for at all.
    QList<Seen> seen;

protected:
    // Handles only the first Show of each CDlgAddSite. m_seen keeps a dialog shown again from
    // being answered twice. The destroyed connection drops the entry, so a later dialog at the
    // same address counts as new.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* dlg = qobject_cast<CDlgAddSite*>(o);
        if (!dlg || e->type() != QEvent::Show || m_seen.contains(dlg))
            return false;
        m_seen.append(dlg);
        QObject::connect(dlg, &QObject::destroyed, this,
                         [this](QObject* gone) { m_seen.removeAll(gone); });
        seen.append({dlg->leSiteName->text(), dlg->leIP->text(), dlg->lePort->text(),
                     dlg->leWebPort->text(), dlg->leIP->isReadOnly(), dlg->lePort->isReadOnly(),
                     dlg->parentWidget()});
        // The answer is posted to a zero timer so the fields are set once the dialog is up.
        // Because dlg is the timer's context object, the call is dropped if the dialog is
        // destroyed first.
        QTimer::singleShot(0, dlg, [this, dlg] {
            dlg->leUserName->setText(user);
            dlg->lePassword->setText(password);
            if (name)
                dlg->leSiteName->setText(*name);
            if (webPort)
                dlg->leWebPort->setText(*webPort);
            if (accept)
                dlg->accept();
            else
                dlg->reject();
        });
        // Returning false lets the dialog handle its own Show as usual.
        return false;
    }

private:
    // Dialogs already answered, held as QObject pointers so the argument of destroyed can be
    // removed directly.
    QList<QObject*> m_seen;
};

// Lists a found recorder the way a search reports it and makes it the current entry.
QTreeWidgetItem* listFound(CDlgSite& dlg, FINDSTREAM record)
{
    // The record is handed over by the address of this local copy, as a search would report it.
    // The wait keeps the event loop running until an entry with the same IP is listed. Entries are
    // matched by IP only, so if two share an IP the last one wins.
    dlg.discoveryThread().onFound(&record);
    QTreeWidgetItem* entry = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (int i = 0; i < dlg.treeWidgetDiscovery->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = dlg.treeWidgetDiscovery->topLevelItem(i);
                const auto* r = item->data(0, Qt::UserRole).value<FINDSTREAM*>();
                if (r && std::strcmp(r->ip, record.ip) == 0)
                    entry = item;
            }
            return entry != nullptr;
        },
        kWaitMs);
    // On timeout nullptr is returned and the current entry is left alone; callers assert on the
    // result.
    if (entry)
        dlg.treeWidgetDiscovery->setCurrentItem(entry);
    return entry;
}

// Top-level items of the site tree are the groups; in these tests index 0 holds the group in first
// and index 1 the group in second.
QTreeWidgetItem* groupItem(CDlgSite& dlg, int index)
{
    return dlg.treeWidgetDB->topLevelItem(index);
}

class DlgSiteDiscoveryAddTest : public ::testing::Test
{
protected:
    // The library is set up once for the whole suite, before any dialog uses it.
    static void SetUpTestSuite() { pelvar_init(); }
    // Builds two groups, the first with two sites and the second with one, so a new site's group
    // and its seq (the number of sites before it) can be told apart.
    void SetUp() override
    {
        pelvarCalls().reset();
        // Sites without cameras: reading them adds no channel rows.
        first = store.addGroup("My Sites", 0, -1);
        store.addSite(first, "Lobby", 0, 0, "10.0.0.1");
        store.addSite(first, "Hall", 0, 1, "10.0.0.2");
        second = store.addGroup("Branch", 0, 0);
        store.addSite(second, "Yard", 0, 0, "10.0.0.3");
    }
    void TearDown() override { pelvarCalls().reset(); }

    // Output rows come back one per line with columns joined by '|', which the expected strings
    // mirror.
    QString cli(const QString& sql) { return store.cli(sql); }
    // Columns in this order: group id, seq, ip, port, webport, user, model, mac, version, cameras,
    // relays, family.
    QString siteRow(const QString& name)
    {
        return cli("select group_id, seq, ip, port, webport, userid, model, mac, version, "
                   "totalcamera, totalrelay, modelgroup from sites where name = '" +
                   name + "';");
    }
    // One line per channel as name:seq in seq order, for example "CH 01:0" for the first.
    QString channelsOf(const QString& name)
    {
        return cli("select c.name || ':' || c.seq from channels c join sites s on s.id = c.siteid "
                   "where s.name = '" +
                   name + "' order by c.seq;");
    }
    // The password as stored, read back through the database manager.
    std::string storedPassword(const QString& name)
    {
        // Goes through selectSite rather than the sqlite3 output, so the check sees the password
        // the way the application reads it back. A missing site yields "<no site>", which matches
        // no expected password.
        const qint64 id = cli("select id from sites where name = '" + name + "';").toLongLong();
        SITE_DB_ITEM site;
        if (!store.db().selectSite(id, &site))
            return "<no site>";
        return site.password;
    }

    // Owns the database file that each dialog opens and that cli reads.
    CStorageFixture store;
    // Ids of the two groups made in SetUp; expected rows use them as group_id.
    qint64 first = 0;
    qint64 second = 0;
};

// The lines one dump has and the other lacks, for a short failure message.
std::string dumpDifference(const QString& before, const QString& after)
{
    // Compares whole lines as sets: a line only in before is printed with "- ", a line only in
    // after with "+ ". A line that is repeated or moved does not show.
    const QStringList a = before.split('\n'), b = after.split('\n');
    std::string out;
    for (const QString& line : a)
        if (!b.contains(line))
            out += "- " + line.toStdString() + "\n";
    for (const QString& line : b)
        if (!a.contains(line))
            out += "+ " + line.toStdString() + "\n";
    return out;
}

// after is evaluated once into now, so a cli call runs once. before is evaluated again only for
// the failure message.
#define EXPECT_SAME_DUMP(before, after)                                                            \
    do {                                                                                           \
        const QString now = (after);                                                               \
        EXPECT_TRUE(now == (before)) << dumpDifference((before), now);                             \
    } while (false)

// QIcon has no equality, so both icons are rendered at 16 by 16 and the images are compared.
bool sameIcon(const QIcon& a, const char* resource)
{
    return a.pixmap(16, 16).toImage() == QIcon(resource).pixmap(16, 16).toImage();
}

// ---------------------------------------------------------------------------------------------
// Families taken as discovery reported them

TEST_F(DlgSiteDiscoveryAddTest, HarloRecordBecomesASiteAtTheEndOfTheCurrentItemsGroup)
{
    // One run per choice of current item in the site tree; the new site should land at the end of
    // the group that holds the current item.
    struct Case
    {
        const char* what;
        int group;      // top-level item of the current item
        int siteIndex;  // -1: the group itself is current
        int groupIndex; // where the new site is expected
    };
    for (const Case& c :
         {Case{"first group current", 0, -1, 0}, Case{"a site of the first group current", 0, 1, 0},
          Case{"a site of the second group current", 1, 0, 1}}) {
        SCOPED_TRACE(c.what);
        // Gives each case its own name: group 0 with site -1 yields "DVR 0", group 0 with site 1
        // "DVR 2", and group 1 with site 0 "DVR 11".
        const QString name = QString("DVR %1").arg(c.group * 10 + c.siteIndex + 1);
        // The target group's size before the add. It is 2 for the first group and 1 for the
        // second, which is both the new child's index and its stored seq.
        const int before = cli(QString("select count(*) from sites where group_id = %1;")
                                   .arg(c.groupIndex == 0 ? first : second))
                               .toInt();
        {
            sitetest::runSiteManager(store.dbPath(), [&](CDlgSite& dlg) {
                QTreeWidgetItem* current = groupItem(dlg, c.group);
                if (c.siteIndex >= 0)
                    current = current->child(c.siteIndex);
                dlg.treeWidgetDB->setCurrentItem(current);
                ASSERT_TRUE(listFound(
                    dlg, found(name.toUtf8().constData(), "192.0.2.10", 7000, kHarlo, 4, 3)));
                CCredentialsAnswer credentials;
                // The padded password is expected back as "s3cret", so surrounding spaces are
                // trimmed before storing.
                credentials.password = "  s3cret  ";
                CModalAnswer boxes;
                // For this family the whole add, its message box included, ends within the click,
                // so the checks follow with no wait.
                dlg.pbAddFromDiscovery->click();

                ASSERT_EQ(credentials.seen.size(), 1);
                const CCredentialsAnswer::Seen& shown = credentials.seen.front();
                EXPECT_EQ(shown.name, name);
                EXPECT_EQ(shown.ip, "192.0.2.10");
                EXPECT_EQ(shown.port, "7000");
                // For this family the web port offered equals the reported port.
                EXPECT_EQ(shown.webPort, "7000");
                EXPECT_TRUE(shown.ipReadOnly);
                EXPECT_TRUE(shown.portReadOnly);
                EXPECT_EQ(shown.parent, &dlg);
                EXPECT_EQ(boxes.texts, QStringList{"Site added successfully."});
                EXPECT_EQ(boxes.titles, QStringList{"Information"});

                QTreeWidgetItem* target = groupItem(dlg, c.groupIndex);
                ASSERT_EQ(target->childCount(), before + 1);
                // child(before) is the last child, because the group grew by exactly one.
                QTreeWidgetItem* item = target->child(before);
                EXPECT_EQ(item->text(0), name);
                EXPECT_TRUE(sameIcon(item->icon(0), ":/Kelvo/images/icon_site.png"));
                const auto* site = item->data(0, Qt::UserRole).value<SITE_DB_ITEM*>();
                ASSERT_NE(site, nullptr);
                // Four channels, one for each of the four cameras the record reported.
                EXPECT_EQ(site->channels.size(), 4);
                // OK commits the dialog's transaction, so the rows checked below are visible to
                // the sqlite3 program.
                dlg.pushButtonOK->click();
            });
        }
        // For example, with the first group current the row starts with first's id and seq 2, and
        // ends with 4 cameras, 3 relays and family 0.
        EXPECT_EQ(siteRow(name), QString("%1|%2|192.0.2.10|7000|7000|admin|FOUND-MODEL|"
                                         "00:1a:2b:3c:4d:5e|1.2.3.4|4|3|0")
                                     .arg(c.groupIndex == 0 ? first : second)
                                     .arg(before));
        EXPECT_EQ(channelsOf(name), "CH 01:0\nCH 02:1\nCH 03:2\nCH 04:3");
        EXPECT_EQ(storedPassword(name), "s3cret");
    }
}

TEST_F(DlgSiteDiscoveryAddTest, WebPortOfferedAndNameStoredAsConfirmed)
{
    struct Case
    {
        int group;
        const char* webOffered;
        std::optional<QString> typedName;
        std::optional<QString> typedWebPort;
        const char* storedName;
        int storedWebPort;
    };
    // Hikvision is offered web port 80 and the others 8000. A typed name is trimmed, while a name
    // of only spaces keeps the found name. A web port that is not a number is stored as 0, and "
    // 8080 " is stored as 8080.
    for (const Case& c :
         {Case{kHikvision, "80", std::nullopt, std::nullopt, "found", 80},
          Case{3, "8000", QString("  Edited name "), std::nullopt, "Edited name", 8000},
          Case{kHarlo, "8000", QString("   "), QString("web"), "found", 0},
          Case{kHarlo, "8000", std::nullopt, QString(" 8080 "), "found", 8080}}) {
        SCOPED_TRACE(c.group);
        {
            sitetest::runSiteManager(store.dbPath(), [&](CDlgSite& dlg) {
                // Zero cameras, so no channel rows are expected.
                ASSERT_TRUE(listFound(dlg, found("found", "192.0.2.20", 8000, c.group, 0)));
                CCredentialsAnswer credentials;
                credentials.name = c.typedName;
                credentials.webPort = c.typedWebPort;
                CModalAnswer boxes;
                dlg.pbAddFromDiscovery->click();
                ASSERT_EQ(credentials.seen.size(), 1);
                EXPECT_EQ(credentials.seen.front().webPort, c.webOffered);
                EXPECT_EQ(boxes.texts, QStringList{"Site added successfully."});
                dlg.pushButtonOK->click();
            });
        }
        EXPECT_EQ(cli("select name || '|' || webport || '|' || totalcamera from sites "
                      "where ip = '192.0.2.20';"),
                  QString("%1|%2|0").arg(c.storedName).arg(c.storedWebPort));
        EXPECT_EQ(cli("select count(*) from channels c join sites s on s.id = c.siteid "
                      "where s.ip = '192.0.2.20';"),
                  "0");
        // Removes the site so the next case's query by this IP finds only its own row.
        cli("delete from sites where ip = '192.0.2.20';");
    }
}

TEST_F(DlgSiteDiscoveryAddTest, NothingIsAddedWithoutAnEntryAGroupOrConsent)
{
    // A full dump is compared after each case, so any written row shows up, even in a table the
    // cases do not name.
    const QString before = cli(".dump");
    struct Case
    {
        const char* what;
        std::function<void(CDlgSite&)> arrange;
        bool credentialsAsked;
        bool accept;
        QStringList boxes;
    };
    // The first two cases and the bad ports stop before the credentials are asked for. The others
    // stop after they are asked, and two of those stop without any message box.
    const std::vector<Case> cases = {
        {"no current entry",
         [](CDlgSite& o) {
             listFound(o, found("x", "192.0.2.30", 7000, kHarlo));
             // The entry stays listed, but nothing is current.
             o.treeWidgetDiscovery->setCurrentItem(nullptr);
         },
         false,
         true,
         {}},
        {"an entry without a record",
         [](CDlgSite& o) {
             listFound(o, found("x", "192.0.2.30", 7000, kHarlo));
             // An entry with no record in its UserRole data.
             auto* bare = new QTreeWidgetItem(o.treeWidgetDiscovery, {"bare"});
             o.treeWidgetDiscovery->setCurrentItem(bare);
         },
         false,
         true,
         {}},
        {"credentials cancelled",
         [](CDlgSite& o) { listFound(o, found("x", "192.0.2.30", 7000, kHarlo)); },
         true,
         false,
         {}},
        {"no current site-tree item",
         [](CDlgSite& o) {
             listFound(o, found("x", "192.0.2.30", 7000, kHarlo));
             o.treeWidgetDB->setCurrentItem(nullptr);
         },
         true,
         true,
         {}},
        {"a top-level item without a record",
         [](CDlgSite& o) {
             listFound(o, found("x", "192.0.2.30", 7000, kHarlo));
             auto* bare = new QTreeWidgetItem(o.treeWidgetDB, {"bare"});
             o.treeWidgetDB->setCurrentItem(bare);
         },
         true,
         true,
         {}},
        {"a top-level item that is no group",
         [](CDlgSite& o) {
             listFound(o, found("x", "192.0.2.30", 7000, kHarlo));
             // A site record where a group belongs.
             QTreeWidgetItem* site = groupItem(o, 0)->child(0);
             auto* odd = new QTreeWidgetItem(o.treeWidgetDB, {"odd"});
             // Copies a site's record onto a top-level item, so the item carries a record but not
             // a group's.
             odd->setData(0, Qt::UserRole, site->data(0, Qt::UserRole));
             o.treeWidgetDB->setCurrentItem(odd);
         },
         true,
         true,
         {"First, select a group."}},
        {"port 0",
         [](CDlgSite& o) { listFound(o, found("x", "192.0.2.30", 0, kHarlo)); },
         false,
         true,
         {"The recorder reported no usable port (0); it cannot be added."}},
        {"port 65536",
         [](CDlgSite& o) { listFound(o, found("x", "192.0.2.30", 65536, kZubra)); },
         false,
         true,
         {"The recorder reported no usable port (65536); it cannot be added."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sitetest::runSiteManager(store.dbPath(), [&](CDlgSite& dlg) {
            c.arrange(dlg);
            // Counted after arrange, so the check below sees only what the click adds.
            const int items = groupItem(dlg, 0)->childCount();
            CCredentialsAnswer credentials;
            credentials.accept = c.accept;
            CModalAnswer boxes;
            dlg.pbAddFromDiscovery->click();
            EXPECT_EQ(credentials.seen.size(), c.credentialsAsked ? 1 : 0);
            EXPECT_EQ(boxes.texts, c.boxes);
            EXPECT_EQ(groupItem(dlg, 0)->childCount(), items);
            // No case gets as far as making a library handle.
            EXPECT_EQ(pelvarCalls().liveNew, 0);
            dlg.pushButtonOK->click();
        });
        // OK commits, yet the dump is unchanged, so nothing was written at all.
        EXPECT_SAME_DUMP(before, cli(".dump"));
    }
}

TEST_F(DlgSiteDiscoveryAddTest, CameraCountsAreCappedAtTheChannelLimit)
{
    {
        sitetest::runSiteManager(store.dbPath(), [&](CDlgSite& dlg) {
            // 100000 cameras are reported, far above the per-site limit.
            ASSERT_TRUE(listFound(dlg, found("Big", "192.0.2.40", 7000, kHarlo, 100000)));
            CCredentialsAnswer credentials;
            CModalAnswer boxes;
            dlg.pbAddFromDiscovery->click();
            EXPECT_EQ(boxes.texts, QStringList{"Site added successfully."});
            dlg.pushButtonOK->click();
        });
    }
    const int limit = StorageLimits::kMaxChannelsPerSite;
    EXPECT_EQ(cli("select totalcamera from sites where name = 'Big';").toInt(), limit);
    // Exactly limit channel rows with seq running from 0 to limit - 1: capping trims the channels
    // as well as the count.
    EXPECT_EQ(cli("select count(*), max(c.seq) from channels c join sites s on s.id = c.siteid "
                  "where s.name = 'Big';"),
              QString("%1|%2").arg(limit).arg(limit - 1));
}

TEST_F(DlgSiteDiscoveryAddTest, ARefusedSiteInsertStoresNoChannelsAndSaysSo)
{
    // The trigger aborts every insert into sites, so the add fails at the database.
    cli("create trigger no_more_sites before insert on sites begin "
        "select raise(abort, 'refused'); end;");
    {
        sitetest::runSiteManager(store.dbPath(), [&](CDlgSite& dlg) {
            ASSERT_TRUE(listFound(dlg, found("Refused", "192.0.2.50", 7000, kHarlo)));
            const int items = groupItem(dlg, 0)->childCount();
            CCredentialsAnswer credentials;
            CModalAnswer boxes;
            dlg.pbAddFromDiscovery->click();
            EXPECT_EQ(boxes.texts, QStringList{"The site could not be added."});
            EXPECT_EQ(groupItem(dlg, 0)->childCount(), items);
            dlg.pushButtonOK->click();
        });
    }
    // No channel row was left behind with a negative site id after the refused insert.
    EXPECT_EQ(cli("select count(*) from channels where siteid < 0;"), "0");
    EXPECT_EQ(cli("select count(*) from sites where name = 'Refused';"), "0");
}

// ---------------------------------------------------------------------------------------------
// Pinetron: model, MAC and version from the recorder's pages, behind Digest

QJsonObject pinetronScenario(const QJsonObject& pages)
{
    // The simulator accepts only admin with 1234 and serves the given pages as the recorder's
    // status.
    return QJsonObject{{"user", "admin"}, {"password", "1234"}, {"status_pages", pages}};
}

// Each request line the simulator logged, with " +digest" appended when the request carried a
// nonce, that is, when it answered the Digest challenge.
std::vector<std::string> requestLines(const CSimulatorProcess& sim)
{
    std::vector<std::string> lines;
    for (const zux2test::HttpRequest& r : zux2test::httpRequests(sim.log()))
        lines.push_back(r.line + (r.nonce.empty() ? "" : " +digest"));
    return lines;
}

TEST_F(DlgSiteDiscoveryAddTest, PinetronIdentityComesFromItsPages)
{
    struct Case
    {
        const char* what;
        QJsonObject pages;
        const char* mac; // stored
    };
    const QJsonObject identity{{"model", "PNR-1616"},
                               {"version", "3.9.7"},
                               {"mac", "00:0c:28:00:00:01"},
                               {"system_mac", "00:0c:28:00:00:02"}};
    // Same identity, but the system menu page answers with an error.
    QJsonObject failingMenu = identity;
    failingMenu["faults"] = QJsonObject{{"system", "error"}};
    // Both MAC lines are null, so neither page yields a MAC.
    QJsonObject noMac = identity;
    noMac["mac"] = QJsonValue::Null;
    noMac["system_mac"] = QJsonValue::Null;
    // The menu's system_mac is preferred. When the menu fails, the info page's mac is used, and
    // with neither the MAC from the search is kept.
    for (const Case& c : {Case{"menu mac wins", identity, "00:0c:28:00:00:02"},
                          Case{"failing menu page", failingMenu, "00:0c:28:00:00:01"},
                          Case{"no mac line", noMac, "00:1a:2b:3c:4d:5e"}}) {
        SCOPED_TRACE(c.what);
        CSimulatorProcess sim;
        ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(), pinetronScenario(c.pages)))
            << sim.error().toStdString();
        {
            sitetest::runSiteManager(store.dbPath(), [&](CDlgSite& dlg) {
                ASSERT_TRUE(
                    listFound(dlg, found("Birch", "127.0.0.1", sim.port(), kPinetron, 8, 1)));
                CCredentialsAnswer credentials;
                CModalAnswer boxes;
                dlg.pbAddFromDiscovery->click();
                EXPECT_EQ(credentials.seen.front().webPort, QString::number(sim.port()));
                EXPECT_EQ(boxes.texts, QStringList{"Site added successfully."});
                dlg.pushButtonOK->click();
            });
        }
        // seq 2 because the first group already held two sites; both port and web port are the
        // simulator's port, and the family is 1.
        EXPECT_EQ(siteRow("Birch"), QString("%1|2|127.0.0.1|%2|%2|admin|PNR-1616|%3|3.9.7|8|1|1")
                                        .arg(first)
                                        .arg(sim.port())
                                        .arg(c.mac));
        EXPECT_EQ(cli("select count(*) from channels c join sites s on s.id = c.siteid "
                      "where s.name = 'Birch';"),
                  "8");
        const std::vector<std::string> asked = requestLines(sim);
        EXPECT_NE(std::find(asked.begin(), asked.end(), "GET /info.cgi HTTP/1.1 +digest"),
                  asked.end());
        EXPECT_NE(std::find(asked.begin(), asked.end(),
                            "GET /info.cgi?mode=menu_system_t HTTP/1.1 +digest"),
                  asked.end());
        // Removes the site so the next case starts with the same two sites in the first group.
        cli("delete from sites where name = 'Birch';");
    }
}

TEST_F(DlgSiteDiscoveryAddTest, PinetronRefusingTheCredentialsGivesNoSite)
{
    CSimulatorProcess sim;
    // An empty page set is enough, because the log-in fails before any page content matters.
    ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(), pinetronScenario({})))
        << sim.error().toStdString();
    const QString before = cli(".dump");
    {
        sitetest::runSiteManager(store.dbPath(), [&](CDlgSite& dlg) {
            ASSERT_TRUE(listFound(dlg, found("Birch", "127.0.0.1", sim.port(), kPinetron)));
            const int items = groupItem(dlg, 0)->childCount();
            CCredentialsAnswer credentials;
            credentials.password = "wrong";
            CModalAnswer boxes;
            dlg.pbAddFromDiscovery->click();
            EXPECT_EQ(boxes.texts, QStringList{"The user name or password is incorrect."});
            EXPECT_EQ(groupItem(dlg, 0)->childCount(), items);
            dlg.pushButtonOK->click();
        });
    }
    EXPECT_SAME_DUMP(before, cli(".dump"));
    // The page was asked for and the answer to the challenge refused; the menu never asked.
    const std::vector<std::string> asked = requestLines(sim);
    // First the unauthenticated request, then its Digest answer with the wrong password.
    EXPECT_NE(std::find(asked.begin(), asked.end(), "GET /info.cgi HTTP/1.1"), asked.end());
    EXPECT_NE(std::find(asked.begin(), asked.end(), "GET /info.cgi HTTP/1.1 +digest"), asked.end());
    for (const std::string& line : asked)
        EXPECT_EQ(line.find("menu_system_t"), std::string::npos) << line;
}

// ---------------------------------------------------------------------------------------------
// Zubra family: the credentials are proven by a log-in through the device access library

std::string zubraScenario(const char* password, const char* extra = "")
{
    // The JSON is built by concatenation: password goes in unescaped, so it must hold no quote or
    // backslash, and extra is placed inside the device object after the user list.
    return std::string(R"({"device": {"protocol": "5aa5", "model": "ZR-1648",
        "name": "Not the site's name", "firmware": "2.1.10.3", "num_cam": 6, "alarms": 3,
        "users": [{"id": "admin", "password": ")") +
           password + R"(", "rights": 31}])" + extra + "}}";
}

// No channel or audio was asked for and nothing was streamed: the library's session start
// (0x0301) carries an empty channel mask and audio channel -1, and no mask change (0x0303)
// names a channel.
bool streamRequested(const CZubraSim& sim)
{
    // Any logged frame or audio line counts as streaming.
    for (const std::string& line : sim.log()) {
        if (line.find("\"frame\"") != std::string::npos ||
            line.find("\"audio\"") != std::string::npos)
            return true;
        const long long command = zux2test::logNumber(line, "command");
        const size_t at = line.find("\"payload\": \"");
        // Takes the 16 characters that follow the 12-character prefix "payload": " in the log
        // line, or an empty string when the key is absent.
        const std::string payload = at == std::string::npos ? "" : line.substr(at + 12, 16);
        if (command == 0x0301 && payload != "00000000ffffffff")
            return true;
        if (command == 0x0303)
            return true;
    }
    return false;
}

class ZubraAdd : public DlgSiteDiscoveryAddTest
{
protected:
    void SetUp() override
    {
        DlgSiteDiscoveryAddTest::SetUp();
        // Taken after the base SetUp, so only threads started during the test count against it.
        threadsBefore = threadCount();
    }
    // Every handle made was stopped and deleted, and no thread of the library is left.
    void expectReleased()
    {
        // Every handle made was deleted and stopped at least as often. Threads are polled for,
        // because the library's threads may end some time after the delete.
        EXPECT_EQ(pelvarCalls().liveDelete.load(), pelvarCalls().liveNew.load());
        EXPECT_GE(pelvarCalls().liveStop.load(), pelvarCalls().liveDelete.load());
        EXPECT_TRUE(QTest::qWaitFor([&] { return threadCount() <= threadsBefore; }, kWaitMs))
            << threadCount() << " threads, " << threadsBefore << " before";
    }
    int threadsBefore = 0;
};

TEST_F(ZubraAdd, LoggedInRecorderBecomesASiteWithTheLibrarysData)
{
    // A 40-character password, stored and read back whole.
    const std::string password(40, 'p');
    CZubraSim sim(zubraScenario(password.c_str()));
    ASSERT_TRUE(sim.ok());
    {
        sitetest::runSiteManager(store.dbPath(), [&](CDlgSite& dlg) {
            // The second group is current, so the site is expected there.
            dlg.treeWidgetDB->setCurrentItem(groupItem(dlg, 1));
            ASSERT_TRUE(listFound(dlg, found("Alder HD", "127.0.0.1", sim.port(), kZubra, 2, 1)));
            CCredentialsAnswer credentials;
            credentials.password = QString::fromStdString(password);
            CModalAnswer boxes;
            dlg.pbAddFromDiscovery->click();
            ASSERT_EQ(credentials.seen.size(), 1);
            // This family is offered web port 80, whatever port the search reported.
            EXPECT_EQ(credentials.seen.front().webPort, "80");
            // The result arrives after the click returns, so the test waits for the first message
            // box.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, kWaitMs));
            EXPECT_EQ(boxes.texts, QStringList{"Site added successfully."});
            // The second group held one site, so it now holds two.
            EXPECT_EQ(groupItem(dlg, 1)->childCount(), 2);
            // The button is enabled again once the pending add has ended.
            EXPECT_TRUE(dlg.pbAddFromDiscovery->isEnabled());
            expectReleased();
            dlg.pushButtonOK->click();
        });
    }
    // The name stays the one from discovery, not the recorder's own name. Cameras 6 and relays 3
    // come from the simulator, not from the 2 and 1 the search reported. The MAC is empty, and seq
    // 1 follows the second group's one site.
    EXPECT_EQ(
        siteRow("Alder HD"),
        QString("%1|1|127.0.0.1|%2|80|admin|ZR-1648||2.1.a.3|6|3|4").arg(second).arg(sim.port()));
    EXPECT_EQ(channelsOf("Alder HD"), "CH 01:0\nCH 02:1\nCH 03:2\nCH 04:3\nCH 05:4\nCH 06:5");
    EXPECT_EQ(storedPassword("Alder HD"), password);
    // The log-in reached the recorder with user admin.
    EXPECT_TRUE(sim.logged({"\"login\"", "\"user\": \"admin\""}));
    EXPECT_FALSE(streamRequested(sim));
    // One handle for the whole add.
    EXPECT_EQ(pelvarCalls().liveNew, 1);
}

TEST_F(ZubraAdd, ARefusingRecorderGivesTheMessageAfterTheLogInAndNoSite)
{
    CZubraSim sim(zubraScenario("1234"));
    ASSERT_TRUE(sim.ok());
    const QString before = cli(".dump");
    {
        sitetest::runSiteManager(store.dbPath(), [&](CDlgSite& dlg) {
            ASSERT_TRUE(listFound(dlg, found("Alder HD", "127.0.0.1", sim.port(), kZubra)));
            CCredentialsAnswer credentials;
            credentials.password = "wrong";
            CModalAnswer boxes;
            dlg.pbAddFromDiscovery->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, kWaitMs));
            EXPECT_EQ(boxes.texts, QStringList{"The user name or password is incorrect."});
            // The message appears only after the recorder refused the log-in it was sent.
            EXPECT_TRUE(sim.logged({"\"login\"", "\"password\": \"wrong\""}));
            EXPECT_TRUE(dlg.pbAddFromDiscovery->isEnabled());
            expectReleased();
            dlg.pushButtonOK->click();
        });
    }
    EXPECT_SAME_DUMP(before, cli(".dump"));
    EXPECT_FALSE(streamRequested(sim));
}

TEST_F(ZubraAdd, ResultWithoutACurrentTreeItemAddsNothingSilentlyAndReleasesTheHandle)
{
    CZubraSim sim(zubraScenario("1234"));
    ASSERT_TRUE(sim.ok());
    const QString before = cli(".dump");
    {
        sitetest::runSiteManager(store.dbPath(), [&](CDlgSite& dlg) {
            ASSERT_TRUE(listFound(dlg, found("Alder HD", "127.0.0.1", sim.port(), kZubra)));
            CCredentialsAnswer credentials;
            CModalAnswer boxes;
            dlg.pbAddFromDiscovery->click();
            // The group is the one current when the result arrives: none.
            dlg.treeWidgetDB->setCurrentItem(nullptr);
            // Waits for the handle to be deleted, then allows 200 ms for any late message box
            // before checking that none came.
            ASSERT_TRUE(QTest::qWaitFor([] { return pelvarCalls().liveDelete == 1; }, kWaitMs));
            QTest::qWait(200);
            EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join("|").toStdString();
            expectReleased();
            dlg.pushButtonOK->click();
        });
    }
    EXPECT_SAME_DUMP(before, cli(".dump"));
}

TEST_F(ZubraAdd, NoHandleFromTheLibraryEndsTheAddWithTheMessage)
{
    const QString before = cli(".dump");
    {
        sitetest::runSiteManager(store.dbPath(), [&](CDlgSite& dlg) {
            ASSERT_TRUE(listFound(dlg, found("Alder HD", "127.0.0.1", 9000, kZubra)));
            // Makes the library's handle creation fail; the creation is still counted in liveNew.
            pelvarCalls().failNew = true;
            CCredentialsAnswer credentials;
            CModalAnswer boxes;
            dlg.pbAddFromDiscovery->click();
            EXPECT_EQ(boxes.texts, QStringList{"The user name or password is incorrect."});
            EXPECT_EQ(pelvarCalls().liveNew, 1);
            // No callback is registered when no handle was made, and the same message as for wrong
            // credentials is shown.
            EXPECT_EQ(pelvarCalls().setCb, 0);
            EXPECT_TRUE(dlg.pbAddFromDiscovery->isEnabled());
            dlg.pushButtonOK->click();
        });
    }
    EXPECT_SAME_DUMP(before, cli(".dump"));
}

// A recorder that answers nothing keeps the add pending for the library's whole log-in time.
const char* const kSilent = R"(, "silent_framings": ["5aa5", "55aa", "dvrs"])";

TEST_F(ZubraAdd, OnlyOneAddIsPendingAtATime)
{
    CZubraSim silent(zubraScenario("1234", kSilent));
    ASSERT_TRUE(silent.ok());
    sitetest::runSiteManager(store.dbPath(), [&](CDlgSite& dlg) {
        ASSERT_TRUE(listFound(dlg, found("Silent", "127.0.0.1", silent.port(), kZubra)));
        CCredentialsAnswer credentials;
        CModalAnswer boxes;
        dlg.pbAddFromDiscovery->click();
        EXPECT_EQ(pelvarCalls().liveNew, 1);
        // While an add is pending the button is disabled.
        EXPECT_FALSE(dlg.pbAddFromDiscovery->isEnabled());

        // Neither the button nor the slot itself starts a second one.
        ASSERT_TRUE(listFound(dlg, found("Other", "127.0.0.2", 7000, kHarlo)));
        dlg.pbAddFromDiscovery->click();
        // Calling the slot directly is refused as well, not only a click on the disabled button.
        dlg.slotAddSitrFromDiscovery();
        EXPECT_EQ(credentials.seen.size(), 1);
        EXPECT_EQ(pelvarCalls().liveNew, 1);
        EXPECT_TRUE(boxes.texts.isEmpty());
        // Cancel while the add is still pending; expectReleased then checks, after the dialog is
        // gone, that its handle was released.
        dlg.pushButtonCancel->click();
    });
    expectReleased();
}

TEST_F(ZubraAdd, CancelWhilePendingStopsTheHandleFirstAndLeavesTheDatabaseAsItWas)
{
    CZubraSim silent(zubraScenario("1234", kSilent));
    ASSERT_TRUE(silent.ok());
    CZubraSim answering(zubraScenario("1234"));
    ASSERT_TRUE(answering.ok());
    const QString before = cli(".dump");
    // The silent recorder never answers, while the answering one may send its result just as
    // Cancel is pressed.
    for (const CZubraSim* sim : {&silent, &answering}) {
        // Counters start at zero for each recorder, so the stop and delete counts below belong to
        // this run.
        pelvarCalls().reset();
        CCredentialsAnswer credentials;
        CModalAnswer boxes;
        {
            sitetest::runSiteManager(store.dbPath(), [&](CDlgSite& dlg) {
                // Something else added first: the rollback takes it back too.
                ASSERT_TRUE(listFound(dlg, found("Harlo", "192.0.2.60", 7000, kHarlo)));
                // This Harlo add finishes within the click and shows the only message box
                // expected.
                dlg.pbAddFromDiscovery->click();
                ASSERT_TRUE(listFound(dlg, found("Alder HD", "127.0.0.1", sim->port(), kZubra)));
                dlg.pbAddFromDiscovery->click();
                ASSERT_EQ(pelvarCalls().liveNew, 1);
                EXPECT_EQ(pelvarCalls().liveStop, 0);
                // The answering recorder's result may be on its way; Cancel comes first.
                dlg.pushButtonCancel->click();
            });
        }
        // Cancel stopped and deleted the one pending handle before the dialog was destroyed.
        EXPECT_EQ(pelvarCalls().liveStop, 1);
        EXPECT_EQ(pelvarCalls().liveDelete, 1);
        // Nothing reaches the destroyed dialog later (the sanitizers watch for it).
        QTest::qWait(300);
        // Only the Harlo add's message: the pending add's result showed nothing.
        EXPECT_EQ(boxes.texts, QStringList{"Site added successfully."});
        expectReleased();
        // Cancel rolled back the Harlo site as well.
        EXPECT_SAME_DUMP(before, cli(".dump"));
    }
}

// ---------------------------------------------------------------------------------------------
// Real broadcasts, in namespaces of their own

// Moves the calling thread into a named network namespace for the object's lifetime, so that
// the dialog's searches and its requests leave from there.
class CEnteredNamespace
{
public:
    explicit CEnteredNamespace(const std::string& name)
    {
        // The current namespace is opened first so the destructor can return to it.
        m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        // Counts as entered only when both opens and setns succeed; setns moves only the calling
        // thread.
        m_entered = m_home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        // The target descriptor can be closed once joined, because the thread stays in the
        // namespace.
        if (target >= 0)
            ::close(target);
    }
    ~CEnteredNamespace()
    {
        // Returns to the original namespace only if it was left.
        if (m_entered)
            ::setns(m_home, CLONE_NEWNET);
        if (m_home >= 0)
            ::close(m_home);
    }
    bool ok() const { return m_entered; }

private:
    int m_home = -1;
    bool m_entered = false;
};

TEST_F(DlgSiteDiscoveryAddTest, BroadcastFoundPinetronRecorderIsStoredWithItsIdentity)
{
    discoverytest::CNetNamespaces ns;
    // Skips rather than fails where namespaces for broadcasting are not available.
    if (!ns.ok())
        GTEST_SKIP() << "no network namespace for broadcasting: " << ns.error();
    CSimulatorProcess sim;
    // The HTTP simulator runs on the responder's side and listens on the responder address.
    sim.setNetworkNamespace(QString::fromStdString(ns.responderNamespace()));
    ASSERT_TRUE(sim.start(CSimulatorProcess::pinetronScript(),
                          pinetronScenario({{"model", "PNR-0404"},
                                            {"version", "5.0.1"},
                                            {"mac", "00:0c:28:aa:bb:cc"},
                                            {"system_mac", "00:0c:28:aa:bb:cd"}}),
                          {}, {"--host", QString::fromStdString(ns.kResponderAddress)}))
        << sim.error().toStdString();
    discoverytest::CResponder responder;
    // The responder answers broadcasts as a Pinetron recorder on port 9998 with this name and
    // these counts, giving the simulator's port as its service port.
    ASSERT_TRUE(responder.start({"--family", "pinetron", "--port", "9998", "--name", "Yard NVR",
                                 "--channels", "4", "--relays", "2", "--service-port",
                                 QString::number(sim.port())},
                                ns.responderNamespace()));
    {
        // Entered before the dialog is created, so its sockets are opened in the client namespace.
        CEnteredNamespace client(ns.clientNamespace());
        ASSERT_TRUE(client.ok());
        // the real searches
        sitetest::runSiteManager(
            store.dbPath(),
            [&](CDlgSite& dlg) {
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return dlg.treeWidgetDiscovery->topLevelItemCount() > 0; }, kWaitMs));
                QTreeWidgetItem* entry = dlg.treeWidgetDiscovery->topLevelItem(0);
                // The name as the recorder announced it.
                EXPECT_EQ(entry->text(0), "Yard NVR");
                dlg.treeWidgetDiscovery->setCurrentItem(entry);
                CCredentialsAnswer credentials;
                CModalAnswer boxes;
                dlg.pbAddFromDiscovery->click();
                ASSERT_EQ(credentials.seen.size(), 1);
                EXPECT_EQ(credentials.seen.front().ip,
                          QString::fromStdString(ns.kResponderAddress));
                EXPECT_EQ(boxes.texts, QStringList{"Site added successfully."});
                dlg.pushButtonOK->click();
            },
            CDiscoveryThread::DiscoveryMaker(&CreateDiscovery));
    }
    // The name comes from the announcement, the port from the simulator, the model, system_mac and
    // version from its pages, the counts from the responder, and the family is 1.
    EXPECT_EQ(cli("select name, ip, port, model, mac, version, totalcamera, totalrelay, "
                  "modelgroup from sites where ip = '" +
                  QString::fromStdString(ns.kResponderAddress) + "';"),
              QString("Yard NVR|%1|%2|PNR-0404|00:0c:28:aa:bb:cd|5.0.1|4|2|1")
                  .arg(QString::fromStdString(ns.kResponderAddress))
                  .arg(sim.port()));
}

} // namespace
