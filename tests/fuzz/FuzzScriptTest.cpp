// scripts/fuzz.sh on a build folder of its own shape: cmake is a stand-in that builds nothing, and
// the listed fuzz programs are stand-ins that answer as libFuzzer does. Every target runs and its
// rate is told; a target without its seeds or its program, or one that ends before libFuzzer has
// started, ends the script with a non-zero exit naming it, in bounded time.

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// A program that reads its corpus and reports as libFuzzer does; with no seeds it fails before
// libFuzzer's INITED, as the real one would have nothing to start from.
const char* const kFuzzer = "[ -n \"$(ls -A \"$1\")\" ] || { echo 'no seeds' >&2; exit 3; }\n"
                            "echo 'INFO: Seed: 1'\n"
                            "echo \"#2\tINITED cov: 4 ft: 4 corp: $(ls \"$1\" | wc -l)/8b\"\n"
                            "echo 'stat::number_of_executed_units: 5000'\n"
                            "echo 'stat::average_exec_per_sec:     1234'\n"
                            "exit 0\n";
// A program that cannot run at all.
const char* const kUnloadable =
    "echo 'error while loading shared libraries: libgone.so.1' >&2\nexit 127\n";

// How a listed target stands in the build folder.
enum class Kind {
    Runs,       // its program and its seeds are there
    NoSeeds,    // its seed corpus was never made
    EmptySeeds, // its seed corpus is an empty folder
    NoProgram,  // its program was never built
    Unloadable, // its program ends before libFuzzer starts
};

struct Target
{
    const char* name;
    Kind kind;
};

void writeScript(const QString& path, const QString& body)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + body).toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

// A libFuzzer build folder with its target list, and a stand-in cmake.
class CFuzzBuild
{
public:
    void make(const std::vector<Target>& targets)
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath("tools")));
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath("build")));
        writeScript(m_dir.filePath("tools/cmake"), "exit 0\n");
        QFile cache(m_dir.filePath("build/CMakeCache.txt"));
        ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
        cache.close();
        QByteArray list;
        for (const Target& t : targets) {
            const QString program = m_dir.filePath(QString("build/%1_libfuzzer").arg(t.name));
            const QString seeds = m_dir.filePath(QString("build/%1_seeds").arg(t.name));
            if (t.kind != Kind::NoProgram)
                writeScript(program, t.kind == Kind::Unloadable ? kUnloadable : kFuzzer);
            if (t.kind != Kind::NoSeeds) {
                ASSERT_TRUE(QDir().mkpath(seeds));
            }
            if (t.kind != Kind::NoSeeds && t.kind != Kind::EmptySeeds) {
                QFile seed(seeds + "/seed-1");
                ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
                seed.write("seed");
            }
            list += QString("%1 %2 %3\n").arg(t.name, program, seeds).toUtf8();
        }
        QFile file(m_dir.filePath("build/libfuzzers.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(list);
    }

    QString buildDir() const { return m_dir.filePath("build"); }

    // Runs the script with the given arguments; -1 when it had not ended after a bound far
    // beyond what a few stand-in programs take.
    int run(const QStringList& args, QString* output) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("FUZZ_TARGETS");
        env.insert("PATH", m_dir.filePath("tools") + ":" + env.value("PATH"));
        env.insert("FUZZ_BUILD_DIR", buildDir());
        env.insert("JOBS", "2");
        p.setProcessEnvironment(env);
        p.start("bash", QStringList{zux2test::sourcePath("scripts/fuzz.sh")} + args);
        const bool ended = p.waitForStarted(10000) && p.waitForFinished(180000);
        if (!ended) {
            p.kill();
            p.waitForFinished(10000);
        }
        *output = QString::fromUtf8(p.readAll());
        if (!ended)
            return -1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

TEST(FuzzScript, EveryTargetRunsOnACopyOfItsSeedsAndItsRateIsTold)
{
    CFuzzBuild build;
    ASSERT_NO_FATAL_FAILURE(build.make(
        {{"AlphaFuzz", Kind::Runs}, {"BetaFuzz", Kind::Runs}, {"GammaFuzz", Kind::Runs}}));
    QString output;
    ASSERT_EQ(build.run({"1"}, &output), 0) << output.toStdString();
    for (const char* name : {"AlphaFuzz", "BetaFuzz", "GammaFuzz"}) {
        EXPECT_TRUE(output.contains(QString("  %1: nothing found (1234 inputs/s)").arg(name)))
            << output.toStdString();
        EXPECT_TRUE(QFile::exists(build.buildDir() + "/fuzz-run/" + name + "/corpus/seed-1"))
            << name;
    }
    EXPECT_TRUE(output.contains("fuzz: no findings")) << output.toStdString();
}

TEST(FuzzScript, ATargetThatCannotStartEndsTheScriptNamingIt)
{
    struct Case
    {
        Kind kind;
        const char* says;     // after "fuzz: BrokenFuzz "
        bool seenByBuildOnly; // found without running anything
    };
    const Case cases[] = {
        {Kind::NoSeeds, "cannot start: its seed corpus", true},
        {Kind::EmptySeeds, "cannot start: its seed corpus", true},
        {Kind::NoProgram, "cannot start: its program", true},
        {Kind::Unloadable, "could not start (exit 127): error while loading shared libraries",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // Among targets that run, first and last, with the one that cannot in the middle.
        CFuzzBuild build;
        ASSERT_NO_FATAL_FAILURE(build.make(
            {{"AlphaFuzz", Kind::Runs}, {"BrokenFuzz", c.kind}, {"GammaFuzz", Kind::Runs}}));
        const QString expected = QString("fuzz: BrokenFuzz ") + c.says;
        QString output;
        const int code = build.run({"1"}, &output);
        EXPECT_NE(code, -1) << "still waiting: " << output.toStdString();
        EXPECT_GT(code, 0) << output.toStdString();
        EXPECT_TRUE(output.contains(expected)) << output.toStdString();
        EXPECT_FALSE(output.contains("fuzz: no findings")) << output.toStdString();

        // What scripts/test.sh runs: compile only, yet a missing program or corpus fails it.
        const int buildOnly = build.run({"--build-only"}, &output);
        if (c.seenByBuildOnly) {
            EXPECT_EQ(buildOnly, 1) << output.toStdString();
            EXPECT_TRUE(output.contains(expected)) << output.toStdString();
        } else {
            EXPECT_EQ(buildOnly, 0) << output.toStdString();
        }
    }
}

TEST(FuzzScript, BuildOnlyRunsNothing)
{
    CFuzzBuild build;
    ASSERT_NO_FATAL_FAILURE(build.make({{"AlphaFuzz", Kind::Runs}}));
    QString output;
    ASSERT_EQ(build.run({"--build-only"}, &output), 0) << output.toStdString();
    EXPECT_FALSE(QDir(build.buildDir() + "/fuzz-run").exists()) << output.toStdString();
}
