// scripts/run.sh as a new user starts it: without a display it says so before installing or
// building anything, and --demo tells the account and the ports of the simulated recorders. The
// package tools, cmake and the program are stand-ins that note each call.

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A folder of stand-in programs; each one notes its name in the file named by $ZUX2_CALLS.
class CStubTools
{
public:
    CStubTools()
    {
        // The package query answers "installed" for every package it is asked about.
        write("dpkg-query", "for p in \"$@\"; do case $p in -*) ;; *) echo \"$p install ok "
                            "installed\" ;; esac; done\n");
        for (const char* name : {"cmake", "apt-get", "sudo"})
            write(name, "");
    }
    QString path() const { return m_dir.path(); }
    QString callsFile() const { return m_dir.filePath("calls.txt"); }
    QStringList calls() const
    {
        QFile f(callsFile());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    void write(const QString& name, const QString& body) const
    {
        QFile f(m_dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("#!/bin/sh\necho " + name + " >> \"$ZUX2_CALLS\"\n" + body + "exit 0\n").toUtf8());
        f.close();
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }

private:
    QTemporaryDir m_dir;
};

// Runs scripts/run.sh with the stand-ins first on PATH and the given display variables.
int runScript(const CStubTools& tools, const QStringList& args, const QStringList& display,
              const QString& buildDir, QByteArray* output)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "BUILD_DIR"})
        env.remove(name);
    for (const QString& entry : display)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    env.insert("PATH", tools.path() + ":" + env.value("PATH"));
    env.insert("ZUX2_CALLS", tools.callsFile());
    if (!buildDir.isEmpty())
        env.insert("BUILD_DIR", buildDir);
    p.setProcessEnvironment(env);
    p.start("bash", QStringList{zux2test::sourcePath("scripts/run.sh")} + args);
    if (!p.waitForStarted(10000) || !p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished(5000);
        *output = p.readAll();
        return -1;
    }
    *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

TEST(RunScript, WithoutADisplayItSaysSoBeforeInstallingOrBuilding)
{
    for (const QStringList& args : {QStringList{}, QStringList{"--demo"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        CStubTools tools;
        QByteArray output;
        const int code = runScript(tools, args, {}, QString(), &output);
        EXPECT_NE(code, 0) << output.toStdString();
        EXPECT_TRUE(output.contains("No display found.")) << output.toStdString();
        EXPECT_TRUE(tools.calls().isEmpty())
            << "ran first: " << tools.calls().join(", ").toStdString();
    }
}

TEST(RunScript, DemoTellsTheRecordersAccountAndPorts)
{
    const QString demoSites = zux2test::binaryPath("tests/mainwindow/zux2_demo_sites");
    const QString fixture = zux2test::binaryPath("fixtures/cif_25fps.h264");
    ASSERT_TRUE(QFile::exists(demoSites) && QFile::exists(fixture));
    if (!zux2test::haveProgram("sqlite3"))
        GTEST_SKIP() << "no sqlite3";

    // A build folder of the script's own shape: the real demo helper and fixture, and a program
    // that keeps the demo database for a look and ends at once.
    CStubTools tools;
    QTemporaryDir build;
    ASSERT_TRUE(QDir().mkpath(build.filePath("tests/mainwindow")));
    ASSERT_TRUE(QDir().mkpath(build.filePath("fixtures")));
    ASSERT_TRUE(QFile::link(demoSites, build.filePath("tests/mainwindow/zux2_demo_sites")));
    ASSERT_TRUE(QFile::link(fixture, build.filePath("fixtures/cif_25fps.h264")));
    const QString kept = build.filePath("kept.db");
    {
        QFile program(build.filePath("zux2"));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write(
            QString("#!/bin/sh\ncp \"$HOME/ZUX2/admin/zux2.db\" \"%1\"\n").arg(kept).toUtf8());
        program.close();
        program.setPermissions(program.permissions() | QFileDevice::ExeOwner);
    }

    QByteArray output;
    const int code = runScript(tools, {"--demo"}, {"DISPLAY=:99"}, build.path(), &output);
    const QString text = QString::fromUtf8(output);
    ASSERT_EQ(code, 0) << text.toStdString();
    EXPECT_TRUE(text.contains("user name \"admin\", password \"1234\"")) << text.toStdString();
    const QRegularExpressionMatch harlo =
        QRegularExpression("Harlo +127\\.0\\.0\\.1 port (\\d+)").match(text);
    const QRegularExpressionMatch pinetron =
        QRegularExpression("Pinetron +127\\.0\\.0\\.1 port (\\d+)").match(text);
    ASSERT_TRUE(harlo.hasMatch() && pinetron.hasMatch()) << text.toStdString();

    // The ports told are those the demo sites hold, with the account told.
    QByteArray rows;
    ASSERT_EQ(zux2test::runProgram("sqlite3",
                                   {kept, "SELECT modelgroup, port, userid FROM sites "
                                          "ORDER BY modelgroup;"},
                                   &rows),
              0);
    EXPECT_EQ(QString::fromUtf8(rows).trimmed(),
              QString("0|%1|admin\n1|%2|admin").arg(harlo.captured(1), pinetron.captured(1)));
}
