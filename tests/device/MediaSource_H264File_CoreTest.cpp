// The H.264 file source: units in file order, looping, start codes kept, oversized units
// skipped without writing past the buffer, and a clean stop from every state.
#include "device/MediaSource_H264File_Core.h"
#include "device/IMediaSource.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::string;

// Both start codes are built with an explicit length so their zero bytes stay in the string; built
// from a plain literal they would end at the first zero.
const Bytes kCode4("\0\0\0\1", 4);
const Bytes kCode3("\0\0\1", 3);

// A NAL-like body without any zero byte, so it never holds a start code.
Bytes body(char tag, size_t size)
{
    // The size must be at least 1, since byte 0 is overwritten with 0x65. Every other byte is the
    // tag, which the callers pass as a nonzero letter.
    Bytes b(size, tag);
    b[0] = 0x65;
    return b;
}

// Collects delivered units until `wanted` have arrived; later ones are counted only.
class CCollector
{
public:
    // The collector keeps at most `wanted` units; the tests size it to the exact number of units
    // they check.
    explicit CCollector(size_t wanted) : m_wanted(wanted) {}

    // Runs on the source's delivery thread. Each frame is checked to borrow its bytes (ownsData 0)
    // and to carry no key flag, and its bytes are copied into a string because the frame does not
    // own them.
    void operator()(READVSTREAM* frame)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // On failure ASSERT_NE returns from this call, and the guard still releases the lock.
        ASSERT_NE(frame->data, nullptr);
        EXPECT_EQ(frame->ownsData, 0);
        EXPECT_EQ(frame->keyFrame, 0);
        if (m_units.size() < m_wanted)
            m_units.emplace_back(reinterpret_cast<const char*>(frame->data), frame->length);
        // Only the call that reaches exactly `wanted` notifies; any later unit is neither stored
        // nor signalled.
        if (m_units.size() == m_wanted)
            m_done.notify_all();
    }
    // Waits (bounded) for the wanted units.
    std::vector<Bytes> wait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The wait is bounded at 15 s. On a timeout the units gathered so far come back, so every
        // caller checks the size itself.
        m_done.wait_for(lock, 15s, [this] { return m_units.size() >= m_wanted; });
        return m_units;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    size_t m_wanted;
    std::vector<Bytes> m_units;
};

class H264FileSourceTest : public ::testing::Test
{
protected:
    // Every call writes to the same path and truncates it, so each case in a loop replaces the
    // previous file.
    QString write(const Bytes& content)
    {
        const QString path = m_dir.path() + "/clip.h264";
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content.data(), static_cast<qint64>(content.size()));
        return path;
    }

    // Opens a source of the factory on the file, delivering into collector.
    std::unique_ptr<IMediaSource> open(const QString& path, CCollector& collector)
    {
        // Creates the source through the factory. If creation fails, an empty pointer is returned
        // and the caller's ASSERT_TRUE(source) stops the test.
        IMediaSource* raw = nullptr;
        EXPECT_TRUE(CreateMediaSource(MEDIASOURCE_H264FILE, nullptr, 0, &raw));
        std::unique_ptr<IMediaSource> source(raw);
        if (!source)
            return source;
        OPENSOURCEPARAM param;
        param.host = path.toStdString();
        // The callback holds the collector by reference, so the source must be stopped or
        // destroyed before the collector goes out of scope. In the tests the source is declared
        // after the collector, so it is destroyed first.
        param.videoCallback = [&collector](READVSTREAM* f) { collector(f); };
        EXPECT_TRUE(source->Open(&param));
        return source;
    }

    QTemporaryDir m_dir;
};

struct UnitCase
{
    const char* name;
    Bytes leading;            // bytes before the first start code
    std::vector<Bytes> units; // each with its own start code
    size_t bufferSize;        // 0: the default
};

TEST_F(H264FileSourceTest, DeliversUnitsInFileOrderAndLoops)
{
    // In the last case the first unit (4 + 56 bytes) plus the next four-byte start code is exactly
    // 64 bytes, the buffer size set for that case.
    const UnitCase cases[] = {
        {"four-byte codes",
         "",
         {kCode4 + "\x67"
                   "ab",
          kCode4 + "\x68"
                   "c",
          kCode4 + body('x', 9000)},
         0},
        {"three-byte codes keep their three bytes",
         "",
         {kCode3 + "\x67"
                   "ab",
          kCode3 + body('y', 5000),
          kCode3 + "\x65"
                   "z"},
         0},
        {"mixed codes, zero bytes inside bodies",
         "",
         {kCode4 + Bytes("\x67\0\x02\0\0\x03", 6), kCode3 + Bytes("\x41\0\0\x02", 4),
          kCode4 + "\x65"},
         0},
        {"leading bytes join the first unit",
         "\x09\x10",
         {kCode4 + "\x67"
                   "q",
          kCode4 + "\x65"
                   "r"},
         0},
        {"units across many small reads",
         "",
         {kCode4 + body('a', 20000), kCode3 + body('b', 4095), kCode4 + body('c', 4097)},
         0},
        {"a unit and the next start code filling the buffer",
         "",
         {kCode4 + body('d', 56), kCode4 + body('e', 59)},
         64},
    };
    // Each case delivers three full passes plus the first unit of a fourth, so the wrap back to
    // the file start is crossed three times. For example, n = 3 gives 10 units.
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.leading;
        for (const Bytes& u : c.units)
            file += u;
        const size_t n = c.units.size();
        CCollector collector(3 * n + 1);
        IMediaSource* raw = nullptr;
        ASSERT_TRUE(CreateMediaSource(MEDIASOURCE_H264FILE, nullptr, 0, &raw));
        // The cast relies on the H.264-file factory type being MediaSource_H264File_Core, which
        // the test needs in order to reach SetBufferSize and SkippedUnits.
        std::unique_ptr<MediaSource_H264File_Core> source(
            static_cast<MediaSource_H264File_Core*>(raw));
        // The buffer size is set before Open, so the reader is opened with the smaller buffer.
        if (c.bufferSize)
            source->SetBufferSize(c.bufferSize);
        OPENSOURCEPARAM param;
        param.host = write(file).toStdString();
        param.videoCallback = [&collector](READVSTREAM* f) { collector(f); };
        ASSERT_TRUE(source->Open(&param));
        ASSERT_TRUE(source->Start());
        const std::vector<Bytes> got = collector.wait();
        EXPECT_TRUE(source->Stop());
        ASSERT_EQ(got.size(), 3 * n + 1);
        for (size_t i = 0; i < got.size(); ++i) {
            // The leading bytes belong to the first unit of every pass. With n = 2, unit 2 is
            // expected as "\x09\x10" followed by unit 0.
            Bytes expected = c.units[i % n];
            if (i % n == 0)
                expected = c.leading + expected;
            EXPECT_EQ(got[i], expected) << "unit " << i;
        }
        // No case here holds a unit too big for the buffer, so nothing may be skipped.
        EXPECT_EQ(source->SkippedUnits(), 0);
    }
}

TEST_F(H264FileSourceTest, RealStreamComesBackByteForByte)
{
    QFile fixture(zux2test::binaryPath("fixtures/d1_25fps.h264"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly)) << "fixture missing";
    const QByteArray bytes = fixture.readAll();
    const Bytes file(bytes.constData(), static_cast<size_t>(bytes.size()));

    // Count the units of one pass, then take two passes and one unit more.
    size_t units = 0;
    // Scans for 00 00 01, which also matches the tail of a four-byte code, so each unit is counted
    // once. The `i += 2` plus the loop's `++i` resumes the scan after the match. The count depends
    // on the fixture's unit bodies holding no 00 00 01, as H.264 emulation prevention keeps them.
    for (size_t i = 0; i + 3 <= file.size(); ++i) {
        if (file.compare(i, 3, kCode3) == 0) {
            ++units;
            i += 2;
        }
    }
    // The bound guards against an empty or truncated fixture giving a trivially small count.
    ASSERT_GT(units, 100u);
    CCollector collector(2 * units + 1);
    auto source = open(fixture.fileName(), collector);
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->Start());
    const std::vector<Bytes> got = collector.wait();
    EXPECT_TRUE(source->Stop());
    ASSERT_EQ(got.size(), 2 * units + 1);

    Bytes joined;
    for (size_t i = 0; i < 2 * units; ++i)
        joined += got[i];
    // Joining two passes back into the file twice shows that no byte was lost, added or moved, and
    // that start codes stay attached to their units.
    EXPECT_TRUE(joined == file + file) << "two passes do not rebuild the file";
    // The unit after two passes equals the first unit, so reading restarts at the file start.
    EXPECT_EQ(got[2 * units], got[0]);
    EXPECT_EQ(got[0].compare(0, 4, kCode4), 0);
}

// A unit far longer than the reader's buffer, with or without a start code of its own, is
// skipped and the units around it still come out whole.
TEST_F(H264FileSourceTest, OversizedUnitIsSkipped)
{
    // 5 MiB of a single unit, meant to be far beyond the reader's buffer.
    const size_t kHuge = 5u * 1024u * 1024u;
    const Bytes u1 = kCode4 + "\x67"
                              "one";
    const Bytes u2 = kCode4 + body('t', 3000);
    struct
    {
        const char* name;
        Bytes file;
        std::vector<Bytes> expected; // one pass
    } cases[] = {
        {"at the start without a start code", body('h', kHuge) + u1 + u2, {u1, u2}},
        {"between units with its start code", u1 + kCode4 + body('h', kHuge) + u2, {u1, u2}},
        {"at the end", u1 + u2 + kCode3 + body('h', kHuge), {u1, u2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t n = c.expected.size();
        // Two passes are collected, so the skip is seen again after the loop back.
        CCollector collector(2 * n);
        auto source = open(write(c.file), collector);
        ASSERT_TRUE(source);
        ASSERT_TRUE(source->Start());
        const std::vector<Bytes> got = collector.wait();
        EXPECT_TRUE(source->Stop());
        ASSERT_EQ(got.size(), 2 * n);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], c.expected[i % n]) << "unit " << i;
        EXPECT_GE(static_cast<MediaSource_H264File_Core*>(source.get())->SkippedUnits(), 1);
    }
}

// Nothing to deliver: the reader waits between passes and Stop still ends it at once.
TEST_F(H264FileSourceTest, FileWithoutUnitsDeliversNothingAndStops)
{
    // The three files are: empty, 10000 bytes with no zero, and two zero bytes, which are too
    // short to hold a start code.
    const Bytes cases[] = {"", Bytes(10000, '\x55'), Bytes(2, '\0')};
    for (const Bytes& content : cases) {
        CCollector collector(1);
        MediaSource_H264File_Core source;
        // The one-hour pause between passes means the test passes only if Stop interrupts the idle
        // wait instead of sleeping it out.
        source.SetIdlePause(1h);
        OPENSOURCEPARAM param;
        param.host = write(content).toStdString();
        param.videoCallback = [&collector](READVSTREAM* f) { collector(f); };
        ASSERT_TRUE(source.Open(&param));
        ASSERT_TRUE(source.Start());
        // Gives the reader thread time to finish its empty pass and reach the idle wait.
        std::this_thread::sleep_for(50ms);
        // Stop runs on another thread so that a hang shows up as a timed-out future.
        auto stopped = std::async(std::launch::async, [&source] { return source.Stop(); });
        ASSERT_EQ(stopped.wait_for(15s), std::future_status::ready) << "Stop hangs";
        EXPECT_TRUE(stopped.get());
    }
}

TEST_F(H264FileSourceTest, OpenStartStopLifecycle)
{
    MediaSource_H264File_Core source;
    OPENSOURCEPARAM param;
    // The file does not exist. Open fails, Start then refuses, and Stop on a source that never
    // started still reports success.
    param.host = (m_dir.path() + "/missing.h264").toStdString();
    EXPECT_FALSE(source.Open(&param));
    EXPECT_FALSE(source.Start()) << "started without a file";
    EXPECT_TRUE(source.Stop());

    // Stop from inside the callback must not wait for itself; Open after Stop reopens.
    const Bytes file = kCode4 +
                       "\x67"
                       "a" +
                       kCode4 +
                       "\x65"
                       "b";
    std::promise<void> inside;
    int calls = 0;
    param.host = write(file).toStdString();
    param.videoCallback = [&](READVSTREAM*) {
        // Stop is called from the delivery callback on the first unit. The promise is set only
        // after Stop returns, so the future becomes ready only if Stop did not wait for its own
        // thread.
        if (++calls == 1) {
            source.Stop();
            inside.set_value();
        }
    };
    ASSERT_TRUE(source.Open(&param));
    ASSERT_TRUE(source.Start());
    ASSERT_EQ(inside.get_future().wait_for(15s), std::future_status::ready);
    EXPECT_TRUE(source.Stop());
    // calls stays 1, so no unit arrived after the in-callback Stop, and a second Stop still
    // succeeds.
    EXPECT_EQ(calls, 1);

    // Four units are two passes of the two-unit file, delivered after reopening the same source.
    CCollector collector(4);
    param.videoCallback = [&collector](READVSTREAM* f) { collector(f); };
    ASSERT_TRUE(source.Open(&param));
    ASSERT_TRUE(source.Start());
    EXPECT_EQ(collector.wait().size(), 4u);
    EXPECT_TRUE(source.Stop());

    // The remaining interface calls give fixed answers: one stream, never disconnected, PTZ
    // refused, and GetPlaySpeed leaves its argument as it was (7).
    EXPECT_EQ(source.GetStreamNum(0), 1);
    EXPECT_FALSE(source.IsDisconnected());
    EXPECT_FALSE(source.PTZControl(0, 1, 1, 0, 0));
    int speed = 7;
    source.GetPlaySpeed(speed);
    EXPECT_EQ(speed, 7);
}

} // namespace
