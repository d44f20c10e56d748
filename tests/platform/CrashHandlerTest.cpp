/*
 * Most tests start the CrashChild program on a fresh temporary folder, let it die the way they
 * ask, and then read the report file and the CrashDmp.log settings file it leaves behind. runChild
 * starts that program and records whether it ended by crashing and its process id, which the log
 * entry must repeat. dumps lists the report files by name, hidden ones included. The other tests
 * call pruneDumps, prefixFromProgramPath and arm directly in this process, and the last of them
 * restores the default signal actions so that arming here does not change how this test program
 * itself faults.
 */
#include "platform/CrashHandler.h"
#include "platform/CrashLimits.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <QCoreApplication>
#include <QThread>

#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// CRASH_CHILD is given at build time as the path of the child program.
const QString kChild = QStringLiteral(CRASH_CHILD);
// Report names begin with the program name, the version the child arms with in parentheses, and an
// underscore: 10 + 9 + 1 = 20 characters.
const QString kDumpPrefix = "CrashChild(1.6.0.7)_";

// Gives the file its size by resizing, without writing content. A failed assertion here returns
// from this helper only, and the calling test goes on.
void makeFile(const QString& path, qint64 size)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(size));
}

struct SChildRun
{
    bool crashed = false;
    qint64 pid = 0;
};

// Gives the child up to 10 seconds to start and 60 to end. When it never starts, the run reports
// no crash and a process id of 0. The child's standard error goes to this process's, so the
// handler's own output shows in the test log.
SChildRun runChild(const QString& folder, const QString& how)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(kChild, {folder, how});
    SChildRun run;
    if (!p.waitForStarted(10000))
        return run;
    run.pid = p.processId();
    p.waitForFinished(60000);
    // Only a death by signal counts. A child that returns an exit code, even 2 or 3 from bad
    // arguments or a failed arm, leaves crashed false.
    run.crashed = p.exitStatus() == QProcess::CrashExit;
    return run;
}

QStringList dumps(const QString& folder)
{
    // Hidden files are listed too, so a dump whose name starts with a dot still counts. Name order
    // makes the list stable.
    return QDir(folder).entryList({"*.dmp"}, QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

TEST(CrashHandler, FatalSignalsLeaveAReportAndACrashLogSection)
{
    struct Case
    {
        const char* how;
        const char* signalLine;
    };
    // "overflow" runs out of stack and "thread" faults on another thread, yet both must report
    // SIGSEGV. For SIGILL only the name in parentheses is matched.
    const Case cases[] = {
        {"segv", "Signal: 11 (SIGSEGV)"},     {"abort", "Signal: 6 (SIGABRT)"},
        {"fpe", "Signal: 8 (SIGFPE)"},        {"ill", "(SIGILL)"},
        {"overflow", "Signal: 11 (SIGSEGV)"}, {"thread", "Signal: 11 (SIGSEGV)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // A fresh folder per case, so each case sees only its own dump and its own log section.
        QTemporaryDir dir;
        const SChildRun run = runChild(dir.path(), c.how);
        ASSERT_TRUE(run.crashed) << "the default action still ends the process";

        const QStringList found = dumps(dir.path());
        ASSERT_EQ(found.size(), 1);
        EXPECT_TRUE(found[0].startsWith(kDumpPrefix));
        // The 20-character prefix, 14 time digits and ".dmp" give a name of exactly 38 characters.
        EXPECT_EQ(found[0].size(), kDumpPrefix.size() + 14 + 4); // yyyyMMddhhmmss.dmp
        const QString dumpPath = dir.path() + "/" + found[0];
        QFile dump(dumpPath);
        ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
        const QByteArray report = dump.readAll();
        EXPECT_TRUE(report.contains(c.signalLine)) << report.left(200).toStdString();
        EXPECT_TRUE(report.contains("Fault address: 0x"));
        EXPECT_TRUE(report.contains("Stack trace:\n"));
        EXPECT_TRUE(report.contains("CrashChild")) << "the trace names the program's frames";
        EXPECT_TRUE(report.contains("Memory map:\n"));
        EXPECT_TRUE(report.contains("[stack]"));
        // The report must be readable by neither group nor others.
        EXPECT_EQ(QFileInfo(dumpPath).permissions() & (QFile::ReadOther | QFile::ReadGroup),
                  QFile::Permissions());

        // The log sits beside the dumps, and each crash adds one INI section to it.
        QSettings log(dir.path() + "/CrashDmp.log", QSettings::IniFormat);
        const QStringList sections = log.childGroups();
        ASSERT_EQ(sections.size(), 1);
        // 8 date digits, the underscore at index 8, then 9 digits of time down to the millisecond.
        EXPECT_EQ(sections[0].size(), 18); // yyyyMMdd_hhmmssmmm
        EXPECT_EQ(sections[0][8], '_');
        log.beginGroup(sections[0]);
        EXPECT_EQ(log.value("Prefix").toString(), "CrashChild");
        EXPECT_EQ(log.value("DumpPath").toString(), dumpPath);
        EXPECT_EQ(log.value("ProcessId").toLongLong(), run.pid);
        EXPECT_EQ(QFileInfo(log.value("CrashModulePath").toString()).canonicalFilePath(),
                  QFileInfo(kChild).canonicalFilePath());
        EXPECT_EQ(log.value("SuccessWriteDump").toString(), "yes");
        // The first 8 characters of the section and the 8 digits after the dump prefix must name
        // the same day.
        EXPECT_EQ(sections[0].left(8), found[0].mid(kDumpPrefix.size(), 8))
            << "section and dump are named by the same local time";
    }
}

TEST(CrashHandler, EachCrashAddsASection)
{
    QTemporaryDir dir;
    ASSERT_TRUE(runChild(dir.path(), "segv").crashed);
    // Section names change only from one millisecond to the next, so the pause keeps the two
    // crashes from sharing a name.
    QThread::msleep(5); // another millisecond, another section name
    ASSERT_TRUE(runChild(dir.path(), "abort").crashed);
    QSettings log(dir.path() + "/CrashDmp.log", QSettings::IniFormat);
    EXPECT_EQ(log.childGroups().size(), 2);
}

// Before writing its report, the handler removes the oldest dumps of its own program and version.
// These two sizes delete exactly one file in the first case of PruneKeepsTheTotalUnderTheLimit.
TEST(CrashHandler, CrashPrunesOldDumpsFirst)
{
    QTemporaryDir dir;
    makeFile(dir.path() + "/" + kDumpPrefix + "20200101000000.dmp", 600000);
    makeFile(dir.path() + "/" + kDumpPrefix + "20200102000000.dmp", 500000);
    // Both files are older and larger than the own dumps, yet pruning must leave them: one belongs
    // to another program and the other is hidden.
    makeFile(dir.path() + "/other(1.6.0.7)_20190101000000.dmp", 2000000);      // another program
    makeFile(dir.path() + "/." + kDumpPrefix + "20190101000000.dmp", 2000000); // hidden
    ASSERT_TRUE(runChild(dir.path(), "segv").crashed);
    const QStringList found = dumps(dir.path());
    EXPECT_FALSE(found.contains(kDumpPrefix + "20200101000000.dmp"));
    EXPECT_TRUE(found.contains(kDumpPrefix + "20200102000000.dmp"));
    EXPECT_TRUE(found.contains("other(1.6.0.7)_20190101000000.dmp"));
    EXPECT_TRUE(found.contains("." + kDumpPrefix + "20190101000000.dmp"));
    // The newer own dump, the two left-alone files and the report of this crash.
    EXPECT_EQ(found.size(), 4);
}

TEST(CrashHandler, ADumpThatCannotBeMadeIsLoggedAsNo)
{
    QTemporaryDir dir;
    // A folder under every dump name of the next seconds: the report file cannot be made.
    const QDateTime start = QDateTime::currentDateTime();
    // The range runs from two seconds before the start to thirty after, so the second the child
    // uses for its report name falls inside it even if the child is slow to start.
    for (int s = -2; s <= 30; ++s) {
        const QString name = kDumpPrefix + start.addSecs(s).toString("yyyyMMddhhmmss") + ".dmp";
        ASSERT_TRUE(QDir(dir.path()).mkdir(name));
    }
    ASSERT_TRUE(runChild(dir.path(), "segv").crashed);
    QSettings log(dir.path() + "/CrashDmp.log", QSettings::IniFormat);
    const QStringList sections = log.childGroups();
    ASSERT_EQ(sections.size(), 1);
    log.beginGroup(sections[0]);
    EXPECT_EQ(log.value("SuccessWriteDump").toString(), "no");
    const QString dumpPath = log.value("DumpPath").toString();
    // DumpPath still records the path the handler tried, which is one of the folders made above.
    EXPECT_TRUE(QFileInfo(dumpPath).isDir()) << dumpPath.toStdString();
    EXPECT_TRUE(dumps(dir.path()).isEmpty());
}

TEST(CrashHandler, MissingFolderWritesNothingAndStillCrashes)
{
    QTemporaryDir dir;
    const QString missing = dir.path() + "/dump";
    // Arming on a missing folder still succeeds, or the child would exit with 3 instead of
    // crashing. The crash then creates neither the folder nor any file.
    EXPECT_TRUE(runChild(missing, "segv").crashed);
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(CrashHandler, PruneKeepsTheTotalUnderTheLimit)
{
    struct Case
    {
        std::vector<qint64> sizes; // oldest first
        unsigned long limit;
        int deleted;
    };
    // Worked cases: a total of 1000 against a limit of 1000 is not below it, so the oldest file
    // (400) goes and 600 stays. With a limit of 300, removing 400, 300 and 200 leaves 100, the
    // first total below 300. The last case would have to remove all 40 files but is stopped at
    // kMaxPruneDeletions.
    const Case cases[] = {
        {{600000, 500000}, CrashLimits::kDumpFolderLimit, 1},
        {{100, 200, 300}, 1000, 0},
        {{400, 300, 200, 100}, 1000, 1}, // 1000 is not below the limit
        {{400, 300, 200, 100}, 300, 3},
        {{5000, 5000}, 10, 2},
        {{}, 10, 0},
        {std::vector<qint64>(40, 10), 1, CrashLimits::kMaxPruneDeletions}, // at most 32
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        for (size_t i = 0; i < c.sizes.size(); ++i)
            makeFile(dir.path() + QString("/zux2(1.6.0.7)_2020%1.dmp").arg(i + 1000), c.sizes[i]);
        // Same prefix but another version, and a non-.dmp file with this version: pruning must
        // keep both.
        makeFile(dir.path() + "/zux2(1.6.0.8)_20200101.dmp", 100000); // other version
        makeFile(dir.path() + "/zux2(1.6.0.7)_2020.txt", 100000);
        const int n = CrashHandler::pruneDumps(QFile::encodeName(dir.path()).constData(), "zux2",
                                               "1.6.0.7", c.limit, CrashLimits::kMaxPruneDeletions);
        EXPECT_EQ(n, c.deleted);
        // The oldest ones went, the newest stayed.
        const QStringList left =
            QDir(dir.path()).entryList({"zux2(1.6.0.7)_*.dmp"}, QDir::Files, QDir::Name);
        EXPECT_EQ(left.size(), int(c.sizes.size()) - c.deleted);
        for (int i = 0; i < left.size(); ++i)
            EXPECT_EQ(left[i], QString("zux2(1.6.0.7)_2020%1.dmp").arg(c.deleted + i + 1000));
        // The one extra dump is the other version's file; the .txt file is not a dump.
        EXPECT_EQ(dumps(dir.path()).size(), left.size() + 1);
    }
    // A folder that cannot be opened gives -1 instead of a count.
    EXPECT_EQ(CrashHandler::pruneDumps("/nonexistent-folder", "zux2", "1.6.0.7", 1, 32), -1);
}

TEST(CrashHandler, PrefixFromProgramPath)
{
    struct Case
    {
        const char* path;
        const char* prefix;
    };
    // The prefix is the last path part up to its first dot. A part that starts with a dot, an
    // empty part after a trailing slash, or no path at all gives "UnKnown".
    const Case cases[] = {
        {"/usr/bin/zux2", "zux2"},   {"/opt/a.b/zux2.x.y", "zux2"}, {"zux2.bin", "zux2"},
        {"/opt/.hidden", "UnKnown"}, {"/opt/dir/", "UnKnown"},      {nullptr, "UnKnown"},
    };
    for (const Case& c : cases) {
        char out[CrashLimits::kPrefixMax + 1];
        CrashHandler::prefixFromProgramPath(c.path, out, sizeof out);
        EXPECT_STREQ(out, c.prefix) << (c.path ? c.path : "(null)");
    }
    char small[4];
    CrashHandler::prefixFromProgramPath("/bin/longname", small, sizeof small);
    // The prefix is cut to fit the buffer with its terminator, so 4 bytes hold "lon".
    EXPECT_STREQ(small, "lon");
}

TEST(CrashHandler, ArmWithoutFolderUsesTheProgramFolder)
{
    // With no folder given, arm uses a "dump" folder inside the program's own folder and takes the
    // prefix from the running program's name.
    ASSERT_TRUE(CrashHandler::arm(nullptr, "1.6.0.7"));
    const QString expected = QFileInfo(QFile::decodeName(CrashHandler::armedFolder())).path();
    EXPECT_EQ(QFileInfo(expected).canonicalFilePath(),
              QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
    EXPECT_TRUE(QString(CrashHandler::armedFolder()).endsWith("/dump"));
    EXPECT_STREQ(CrashHandler::armedPrefix(), "CrashHandlerTest");

    // A folder name longer than the handler keeps is cut to kFolderMax characters rather than
    // refused.
    const std::string longFolder(3000, 'd');
    ASSERT_TRUE(CrashHandler::arm(longFolder.c_str(), "1.6.0.7"));
    EXPECT_EQ(std::strlen(CrashHandler::armedFolder()), CrashLimits::kFolderMax);
    // Leave the test program without our handler, so a real fault reports as usual.
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        std::signal(sig, SIG_DFL);
}
