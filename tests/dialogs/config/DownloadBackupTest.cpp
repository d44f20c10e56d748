// The engine's Zubra path against a link-time stand-in of the library's backup calls.
#include "dialogs/config/Download.h"
#include "dialogs/config/FakeBackupPelvar.h"

#include "app/storage/DBRecords.h"
#include "support/MessageLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The one error text every failure case in this file expects, whatever the cause; the trailing
// close flag is what tells the cases apart.
const std::string kGeneric = "An error has occurred. Cannot download.";

class DownloadBackupTest : public ::testing::Test
{
protected:
    DownloadBackupTest()
    {
        fakebackup::reset();
        fakebackup::state().dates = {QDate(2015, 3, 3), QDate(2015, 3, 4), QDate(2015, 3, 5)};
        m_engine = std::make_unique<CDownload>();
        QObject::connect(m_engine.get(), &CDownload::signalCurrentPos,
                         [this](int p) { m_events.push_back("pos " + std::to_string(p)); });
        QObject::connect(m_engine.get(), &CDownload::signalCurrentState,
                         [this](int s) { m_events.push_back("state " + std::to_string(s)); });
        QObject::connect(m_engine.get(), &CDownload::signalDownloadError,
                         [this](const QString& m, bool c) {
                             m_events.push_back("error " + m.toStdString() + (c ? " 1" : " 0"));
                         });
        // Whatever siteId is asked for, the engine gets this one site; these values reappear in
        // the expected login call of the first test.
        m_engine->setSiteReader([](int id, SITE_DB_ITEM* site) {
            site->id = id;
            site->modelgroup = 4;
            site->port = 9100;
            std::strcpy(site->ip, "127.0.0.1");
            std::strcpy(site->userid, "admin");
            std::strcpy(site->password, "1234");
            return true;
        });
    }

    // Times are packed as hhmmss, so 102030 is 10:20:30 and 10001 is 01:00:01; the first test
    // expects them as seconds of the day, 37230 and 3601.
    void start(int fromDate, int toDate, int fileType = 3)
    {
        DOWNLOADPARAM p;
        p.siteId = 2;
        p.fromDate = fromDate;
        p.fromTime = 102030;
        p.toDate = toDate;
        p.toTime = 10001;
        p.channelMask = 5;
        p.targetPath = "/tmp/backup-target";
        p.fileType = fileType;
        m_engine->start(&p);
    }

    // Queued signals only reach the lambdas once the event loop runs; the swap empties m_events,
    // so each call returns only what arrived since the previous one.
    std::vector<std::string> events()
    {
        QCoreApplication::processEvents();
        std::vector<std::string> out;
        out.swap(m_events);
        return out;
    }
    bool called(const std::string& what) const
    {
        const auto& c = fakebackup::state().calls;
        return std::find(c.begin(), c.end(), what) != c.end();
    }

    std::unique_ptr<CDownload> m_engine;
    std::vector<std::string> m_events;
};

// Progress is a share of the notified total: 50 of 200 gives 25, and 199 of 200 gives 99 because
// it is rounded down; the end then gives 100 and state 1.
TEST_F(DownloadBackupTest, ARangeInTheDateListIsBackedUpWithProgress)
{
    start(20150304, 20150305);
    EXPECT_EQ(fakebackup::state().calls,
              (std::vector<std::string>{"new 0 1", "login 1 127.0.0.1 9100 admin pw-ok 20", "cb 1",
                                        "connect 1"}));
    fakebackup::notify(CB_PELVAR_CONNECT, 0);
    fakebackup::notify(CB_PELVAR_BACKUP_DATE, 3);
    EXPECT_TRUE(called("from 1 37230"));
    EXPECT_TRUE(called("to 2 3601"));
    EXPECT_TRUE(called("cam 5 0"));
    EXPECT_TRUE(called("name /tmp/backup-target"));
    EXPECT_TRUE(called("start 1"));
    fakebackup::notify(CB_PELVAR_BACKUP_TOTAL, 200);
    fakebackup::notify(CB_PELVAR_BACKUP_PROGRESS, 50);
    fakebackup::notify(CB_PELVAR_BACKUP_PROGRESS, 199);
    fakebackup::notify(CB_PELVAR_BACKUP_END, 0);
    EXPECT_EQ(events(), (std::vector<std::string>{"pos 25", "pos 99", "pos 100", "state 1"}));
}

// The library writes name.exe, its scratch copy name.exe.tmp and continuations name_NN.exe:
// the name it is handed is the first under which none of them is there, so a backup never
// deletes or continues another one's files. AVI files go into the folder chosen, as before.
TEST_F(DownloadBackupTest, TheBackupIsHandedTheFirstNameWhoseFilesAreAllFree)
{
    const struct
    {
        const char* name;
        QStringList there; // files (or, with a leading "@", dangling links)
        const char* target;
        int fileType;
        const char* handed;
    } cases[] = {
        {"nothing there", {}, "clip.exe", 2, "clip.exe"},
        {"the bundle", {"clip.exe"}, "clip.exe", 2, "clip(1).exe"},
        {"a continuation only", {"clip_01.exe"}, "clip.exe", 2, "clip(1).exe"},
        {"a later continuation", {"clip_12.exe"}, "clip.exe", 2, "clip(1).exe"},
        {"the scratch copy", {"clip.exe.tmp"}, "clip.exe", 2, "clip(1).exe"},
        {"a dangling link", {"@clip.exe"}, "clip.exe", 2, "clip(1).exe"},
        {"the next ones too", {"clip.exe", "clip(1)_02.exe"}, "clip.exe", 2, "clip(2).exe"},
        {"upper case", {"CLIP.EXE.tmp"}, "CLIP.EXE", 2, "CLIP(1).EXE"},
        {"other names do not count", {"clip(1).exe", "clip_x.exe", "clip.avi"}, "clip.exe", 2,
         "clip.exe"},
        {"an AVI folder", {"clip.exe"}, "", 3, ""},
    };
    // The engine is stopped and the call log cleared between cases, so the name and start checks
    // can only match calls made for this case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine->stop();
        fakebackup::state().calls.clear();
        QTemporaryDir dir;
        for (const QString& name : c.there) {
            // A leading "@" makes a symbolic link to a file that does not exist, to show that a
            // name taken by a dangling link also counts as used.
            if (name.startsWith('@')) {
                ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath(name.mid(1))));
            } else {
                QFile f(dir.filePath(name));
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            }
        }
        DOWNLOADPARAM p;
        p.siteId = 2;
        p.fromDate = p.toDate = 20150304;
        p.channelMask = 1;
        // An empty target stands for the folder itself, which is how the AVI case hands over a
        // directory rather than a file name.
        p.targetPath = QString(c.target).isEmpty() ? dir.path() : dir.filePath(c.target);
        p.fileType = c.fileType;
        m_engine->start(&p);
        fakebackup::notify(CB_PELVAR_BACKUP_DATE, 3);
        const QString handed = QString(c.handed).isEmpty() ? dir.path() : dir.filePath(c.handed);
        EXPECT_TRUE(called("name " + handed.toStdString()));
        // handles holds the number of the most recent handle, so the backup must have been started
        // on the handle created for this case.
        EXPECT_TRUE(called("start " + std::to_string(fakebackup::state().handles)));
        // Choosing a name and starting the backup give no signal; signals only come with progress,
        // the end or an error.
        EXPECT_TRUE(events().empty());
    }
}

// The bool sent with each error differs by case: 1 for failures before or at the start of the
// backup, 0 when the recorder ends a backup that was already running.
TEST_F(DownloadBackupTest, FailuresAndTheirCloseFlags)
{
    struct Case
    {
        const char* name;
        int from, to;
        int code;
        long long value;
        std::string event;
        const char* call; // a call the engine must have made
    };
    const Case cases[] = {
        {"from date not listed", 20150301, 20150304, CB_PELVAR_BACKUP_DATE, 3,
         "error " + kGeneric + " 1", "stop 1"},
        {"to date not listed", 20150304, 20150309, CB_PELVAR_BACKUP_DATE, 3,
         "error " + kGeneric + " 1", "stop 1"},
        {"connect failed", 20150304, 20150304, CB_PELVAR_CONNECT, -3, "error " + kGeneric + " 1",
         nullptr},
        {"range refused", 20150304, 20150304, CB_PELVAR_BACKUP_TOTAL, -1,
         "error " + kGeneric + " 1", nullptr},
        {"stopped by the recorder", 20150304, 20150304, CB_PELVAR_BACKUP_END, 1,
         "error " + kGeneric + " 0", nullptr},
        {"nothing recorded", 20150304, 20150304, CB_PELVAR_BACKUP_END, -1,
         "error " + kGeneric + " 0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine->stop();
        fakebackup::state().calls.clear();
        start(c.from, c.to);
        const int handle = fakebackup::state().handles;
        // Created just before the notification, so its count is checked against the failure this
        // case causes.
        zux2test::CMessageLog log;
        fakebackup::notify(c.code, c.value);
        EXPECT_EQ(events(), std::vector<std::string>{c.event});
        if (c.call) {
            // Index 5 is the number in "stop 1", and it is replaced with this case's handle; with
            // handle 3 the expected call becomes "stop 3".
            EXPECT_TRUE(called(std::string(c.call).replace(5, 1, std::to_string(handle))));
        }
        // No failure case may get as far as starting the backup.
        EXPECT_FALSE(called("start " + std::to_string(handle)));
        // A date missing from the list is turned away before anything is asked of the recorder, so
        // only the other failures have to log the refusal line.
        if (c.code != CB_PELVAR_BACKUP_DATE) {
            EXPECT_EQ(log.count("backup refused\r\n"), 1);
        }
    }
}

// fileType 2 creates the handle with mode 2 and fileType 3 with mode 1. A stop leaves its handle
// in place; only the next start or the engine's destruction deletes it.
TEST_F(DownloadBackupTest, ModeFollowsTheFileTypeAndANewStartDeletesTheEarlierHandle)
{
    start(20150304, 20150304, 2);
    EXPECT_TRUE(called("new 0 2"));
    m_engine->stop();
    EXPECT_TRUE(called("stop 1"));
    EXPECT_TRUE(called("disconnect 1"));
    EXPECT_FALSE(called("delete 1"));
    start(20150304, 20150304, 3);
    EXPECT_TRUE(called("delete 1"));
    EXPECT_TRUE(called("new 0 1"));
    m_engine.reset();
    EXPECT_TRUE(called("delete 2"));
}

// The progress notified before the stop also gives no event, so signals still waiting in the queue
// are dropped as well as those notified afterwards.
TEST_F(DownloadBackupTest, NothingFollowsAStop)
{
    start(20150304, 20150304);
    fakebackup::notify(CB_PELVAR_BACKUP_TOTAL, 100);
    fakebackup::notify(CB_PELVAR_BACKUP_PROGRESS, 10);
    m_engine->stop();
    fakebackup::notify(CB_PELVAR_BACKUP_END, 0);
    EXPECT_TRUE(events().empty());
}

} // namespace
