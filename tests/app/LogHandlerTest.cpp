/*
 * Runs LogHandler under test conditions, writing into a temporary folder with a clock the test
 * controls. LogHandlerFormat calls formatLine and fileName directly, with no file involved. The
 * fixture tests install messageHandler as Qt's message handler, send messages through qDebug and
 * the other macros, and read back the day's file named by file(). SetUp must run before any
 * message is sent, and TearDown undoes it. Tests move the clock by assigning m_now between
 * messages.
 */
#include "app/LogHandler.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sends messages of this test through the handler into a temporary folder.
class LogHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        LogHandler::setFolder(m_dir.path());
        LogHandler::setEcho(false);
        // The lambda reads m_now on every message, so changing m_now in a test moves the handler's
        // time from the next message on.
        LogHandler::setClock([this] { return m_now; });
        // The previous handler is kept so TearDown can put it back; otherwise messages from later
        // tests would keep going to this folder after it is deleted.
        m_previous = qInstallMessageHandler(LogHandler::messageHandler);
    }
    void TearDown() override
    {
        // The handler is removed first, so no message reaches LogHandler while its clock and
        // folder are being reset.
        qInstallMessageHandler(m_previous);
        LogHandler::setClock({});
        LogHandler::setFolder(QString());
        LogHandler::setEcho(true);
    }
    // Derived from m_now, so once a test moves the clock past midnight this names the new day's
    // file.
    QString file() const { return m_dir.path() + "/" + LogHandler::fileName(m_now); }

    QTemporaryDir m_dir;
    // Two seconds before midnight: adding 4 s gives 00:00:02 on Tue Mar 10, so one step crosses
    // into a new day's file.
    QDateTime m_now{QDate(2026, 3, 9), QTime(23, 59, 58)};
    QtMessageHandler m_previous = nullptr;
};

} // namespace

TEST(LogHandlerFormat, LineAndFileName)
{
    const QDateTime t(QDate(2026, 3, 9), QTime(7, 5, 3));
    const QMessageLogContext ctx("src/site.cpp", 42, "void CSite::Open()", "default");
    struct Case
    {
        QtMsgType type;
        QByteArray line;
    };
    const QByteArray stamp = "[Mon Mar 9 07:05:03 2026] ";
    // Warning and Info give an empty result and so are not written. The message's own %s and %
    // come through unchanged rather than being treated as format codes.
    const Case cases[] = {
        {QtDebugMsg, stamp + "Debug: hello %s 50% (src/site.cpp:42, void CSite::Open())\r\n"},
        {QtCriticalMsg, stamp + "Critical: hello %s 50% (src/site.cpp:42, void CSite::Open())\r\n"},
        {QtFatalMsg, stamp + "Fatal: hello %s 50% (src/site.cpp:42, void CSite::Open())\r\n"},
        {QtWarningMsg, ""},
        {QtInfoMsg, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogHandler::formatLine(c.type, ctx, "hello %s 50%", t), c.line) << c.type;

    const QMessageLogContext none; // a build without file, line and function
    EXPECT_EQ(LogHandler::formatLine(QtDebugMsg, none, "x", t), stamp + "Debug: x (:0, )\r\n");
    // The file name carries only the date, so every time within one day maps to the same file.
    EXPECT_EQ(LogHandler::fileName(t), "Mon Mar 9 2026_ZUX2_log.txt");
}

TEST_F(LogHandlerTest, DebugWritesALineAndWarningsNothing)
{
    qWarning("not written");
    // A warning alone must not create the day's file.
    EXPECT_FALSE(QFile::exists(file()));
    qDebug("first");
    qCritical("second");
    qInfo("not written either");
    qWarning("nor this");
    const QList<QByteArray> lines = readAll(file()).split('\n');
    // Splitting on '\n' leaves an empty piece after the last "\r\n", so two lines give three
    // pieces.
    ASSERT_EQ(lines.size(), 3); // two lines and the empty rest
    EXPECT_TRUE(lines[0].startsWith("[Mon Mar 9 23:59:58 2026] Debug: first ("));
    EXPECT_TRUE(lines[1].startsWith("[Mon Mar 9 23:59:58 2026] Critical: second ("));
    // Each line ends in "\r\n"; the split removes the '\n' and leaves ")\r".
    EXPECT_TRUE(lines[0].endsWith(")\r"));
}

TEST_F(LogHandlerTest, MidnightStartsANewFile)
{
    qDebug("before");
    const QString first = file();
    m_now = m_now.addSecs(4);
    qDebug("after");
    const QString second = file();
    ASSERT_NE(first, second);
    EXPECT_TRUE(readAll(first).contains("before"));
    EXPECT_FALSE(readAll(first).contains("after"));
    EXPECT_TRUE(readAll(second).contains("] Debug: after"));
}

TEST_F(LogHandlerTest, ALogFileDeletedMeanwhileIsMadeAgainWithinASecond)
{
    // 23:59:58 minus 10 s is 23:59:48, still Mar 9, so file() names the same file before and after
    // removal.
    m_now = m_now.addSecs(-10); // the same file's day
    qDebug("kept open");
    ASSERT_TRUE(QFile::remove(file()));
    m_now = m_now.addSecs(1);
    qDebug("after removal");
    EXPECT_TRUE(readAll(file()).contains("] Debug: after removal"));
    // The file made again holds only the line written after the removal.
    EXPECT_FALSE(readAll(file()).contains("kept open"));
}

TEST_F(LogHandlerTest, MissingFolderLosesTheMessageQuietly)
{
    LogHandler::setFolder(m_dir.path() + "/absent");
    qDebug("lost");
    // The handler does not create a missing folder, and the message is dropped without failing.
    EXPECT_FALSE(QDir(m_dir.path() + "/absent").exists());
}

TEST_F(LogHandlerTest, LinesOfManyThreadsNeverMix)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 1000;
    // 8 threads × 1000 lines of 120 padding bytes give many long writes that could interleave.
    const QByteArray padding(120, 'x'); // long lines make torn writes likelier
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i)
                qDebug("thread %d line %d %s", t, i, padding.constData());
        });
    }
    for (auto& th : threads)
        th.join();

    const QList<QByteArray> lines = readAll(file()).split('\n');
    // 8000 lines plus the empty piece after the last newline.
    ASSERT_EQ(lines.size(), kThreads * kLines + 1);
    // Each line must match as a whole: stamp, level, thread number, line number, the full padding
    // and the context suffix ending in "\r".
    const QRegularExpression re(
        "^\\[[^\\]]+\\] Debug: thread (\\d) line (\\d+) x{120} \\(.*:\\d+, .*\\)\\r$");
    QSet<QString> seen;
    for (int i = 0; i < kThreads * kLines; ++i) {
        const auto m = re.match(QString::fromLatin1(lines[i]));
        ASSERT_TRUE(m.hasMatch()) << "torn line " << i << ": " << lines[i].toStdString();
        seen.insert(m.captured(1) + "/" + m.captured(2));
    }
    // 8000 distinct thread/line pairs means no line was lost, repeated or merged with another.
    EXPECT_EQ(seen.size(), kThreads * kLines);
}
