// The Hikvision calls over a simulated recorder on 127.0.0.1: log-in, live view into the cells
// of the widget screen manager, Init/Cleanup pairing, and answers that follow the script.
#include "VendorTestSupport.h"

#include "platform/vendor/HikvisionSdk.h"
#include "sim/vendor/SimHikIdentity.h"
#include "sim/vendor/SimVendorBackends.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace {

using namespace vendortest;

// The port the simulated recorder listens on; a log-in to kPort + 1 finds no recorder.
constexpr uint16_t kPort = 18100;

class HikvisionSimTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The recorder plays the "cif_25fps" fixture and reports 8 analog channels. Connect and
        // reconnect settings are applied once NET_DVR_Init has succeeded.
        m_recorder = makeSimulatedRecorder(CSimulatedVendorRecorder::Family::Hikvision, kPort);
        m_recorder->script.fixture = simVendorFixture("cif_25fps");
        m_recorder->script.analogChannels = 8;
        ASSERT_TRUE(NET_DVR_Init());
        ASSERT_TRUE(NET_DVR_SetConnectTime(2000, 1));
        ASSERT_TRUE(NET_DVR_SetReconnect(10000, 1));
    }
    // Logs out only after a log-in succeeded, then pairs SetUp's Init with Cleanup.
    void TearDown() override
    {
        if (m_login >= 0)
            NET_DVR_Logout_V30(m_login);
        NET_DVR_Cleanup();
    }
    void logIn()
    {
        HIK_DEVICE_INFO info{};
        m_login = NET_DVR_Login_V30("127.0.0.1", kPort, "admin", "4321", &info);
        ASSERT_GE(m_login, 0);
    }
    // Starts live view of one channel into the given native window and returns its handle, or -1
    // when refused. Some tests pass window 0.
    int32_t live(int channel, ZUX2_NATIVE_WINDOW window)
    {
        HIK_PREVIEW_INFO preview{};
        preview.channel = channel;
        preview.streamType = 1;
        zux2_put_window(preview.window, window);
        preview.blocked = 1;
        return NET_DVR_RealPlay_V40(m_login, &preview, nullptr, nullptr);
    }
    // Converts both times to the recorder's time record and asks for playback of that range on the
    // channel. The tests treat a negative handle as failure.
    int32_t playback(int channel, const QDateTime& begin, const QDateTime& end)
    {
        HIK_PLAYBACK_COND cond{};
        cond.channel = channel;
        cond.begin = simHikTime(begin);
        cond.end = simHikTime(end);
        return NET_DVR_PlayBackByTime_V40(m_login, &cond);
    }

    CSimVendorBackends m_backends;
    std::shared_ptr<CSimulatedVendorRecorder> m_recorder;
    int32_t m_login = -1;
};

TEST_F(HikvisionSimTest, LogInFillsTheChannelCountAndRefusalsDiffer)
{
    HIK_DEVICE_INFO info{};
    // The 0xEE fill shows that log-in really writes what the test reads: byte 52 must hold the
    // scripted 8 channels rather than the fill.
    std::memset(&info, 0xEE, sizeof info);
    m_login = NET_DVR_Login_V30("127.0.0.1", kPort, "admin", "4321", &info);
    ASSERT_GE(m_login, 0);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&info)[52], 8);

    // A wrong password and an unknown port both fail with -1, but they must leave different
    // nonzero error codes.
    EXPECT_EQ(NET_DVR_Login_V30("127.0.0.1", kPort, "admin", "nope", &info), -1);
    const uint32_t wrongPassword = NET_DVR_GetLastError();
    EXPECT_EQ(NET_DVR_Login_V30("127.0.0.1", kPort + 1, "admin", "4321", &info), -1);
    const uint32_t unknownPort = NET_DVR_GetLastError();
    EXPECT_NE(wrongPassword, 0u);
    EXPECT_NE(unknownPort, 0u);
    EXPECT_NE(wrongPassword, unknownPort);
    // Called with nullptr, NET_DVR_GetErrorMsg must still give a non-empty message.
    EXPECT_NE(std::string(NET_DVR_GetErrorMsg(nullptr)), "");
}

// Draws a mark over every picture and remembers what it was given as the context.
struct DrawProbe
{
    std::atomic<int> calls{0};
    std::atomic<bool> painterOnLabel{false};
    QWidget* label = nullptr;
    // Called for each picture with a context the test treats as a QPainter. It records whether
    // that painter paints on the cell label, marks an 8×8 white square and counts the call.
    static void onDraw(int32_t, void* context, void* user)
    {
        auto* probe = static_cast<DrawProbe*>(user);
        auto* painter = static_cast<QPainter*>(context);
        probe->painterOnLabel = painter && painter->device() == probe->label;
        if (painter)
            painter->fillRect(0, 0, 8, 8, Qt::white);
        probe->calls++;
    }
};

TEST_F(HikvisionSimTest, LiveViewDrawsIntoTheCellAndFreezesAfterStop)
{
    logIn();
    auto cells = makeCells();
    DrawProbe probe;
    // Cell 1 gets the stream, and cell 0 stays empty as a control.
    probe.label = cells->CellLabel(1);
    const auto start = std::chrono::steady_clock::now();
    const int32_t handle = live(2, cellWindow(*cells, 1));
    ASSERT_GE(handle, 0);
    ASSERT_TRUE(NET_DVR_RigisterDrawFun(handle, &DrawProbe::onDraw, &probe));
    // More than 30 percent lit pixels counts as a picture in the cell.
    ASSERT_TRUE(waitWithEvents([&] { return litShare(grabCell(*cells, 1)) > 0.3; }));
    // The bound on start-up time is checked only in builds without sanitizers.
    if (!kSanitized) {
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
    EXPECT_LT(litShare(grabCell(*cells, 0)), 0.01) << "another cell was drawn into";
    ASSERT_TRUE(waitWithEvents([&] { return probe.calls > 0; }));
    EXPECT_TRUE(probe.painterOnLabel.load());
    // The fixture moves: the picture changes while the stream runs.
    const QImage running = grabCell(*cells, 1);
    // A picture that keeps changing shows the stream is running rather than one frame left behind.
    ASSERT_TRUE(waitWithEvents([&] { return grabCell(*cells, 1) != running; }));

    ASSERT_TRUE(NET_DVR_StopRealPlay(handle));
    // 200 ms lets pictures already under way arrive before the frozen image is taken. Over the
    // next 400 ms, neither the cell nor the draw count may change.
    runEventsFor(200ms);
    const QImage stopped = grabCell(*cells, 1);
    const int calls = probe.calls;
    runEventsFor(400ms);
    EXPECT_EQ(grabCell(*cells, 1), stopped);
    EXPECT_EQ(probe.calls.load(), calls);
}

TEST_F(HikvisionSimTest, OneUsersCleanupLeavesTheOtherUsersStreamRunning)
{
    logIn();
    // Init is counted, so this second call makes two users and the first Cleanup must not end the
    // library, as ends() == 0 below checks.
    ASSERT_TRUE(NET_DVR_Init()); // a second user, e.g. a status poller
    const int32_t handle = live(1, 0);
    ASSERT_GE(handle, 0);
    auto stream = m_backends.hikvision->stream(handle);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(NET_DVR_Cleanup());
    const int decoded = stream->picturesDecoded();
    // The stream must decode more than 3 further pictures after the first Cleanup.
    ASSERT_TRUE(waitWithEvents([&] { return stream->picturesDecoded() > decoded + 3; }));
    EXPECT_EQ(m_backends.hikvision->ends(), 0);

    ASSERT_TRUE(NET_DVR_Cleanup());
    // The second Cleanup ends the library: ends() becomes 1, decoding stops and the old handle is
    // no longer known.
    EXPECT_EQ(m_backends.hikvision->ends(), 1);
    const int atEnd = stream->picturesDecoded();
    runEventsFor(200ms);
    EXPECT_EQ(stream->picturesDecoded(), atEnd);
    EXPECT_FALSE(NET_DVR_StopRealPlay(handle));
    // The log-in ended with the library, so TearDown must not log out. TearDown still calls
    // Cleanup, which this Init pairs.
    m_login = -1;
    ASSERT_TRUE(NET_DVR_Init()); // for TearDown
}

TEST_F(HikvisionSimTest, RefusedChannelsAndInjectedFailuresReportTheirCodes)
{
    logIn();
    // A refusal scripted after log-in takes effect on the open session.
    m_recorder->script.refusedChannels = {3};
    EXPECT_EQ(live(3, 0), -1);
    EXPECT_EQ(NET_DVR_GetLastError(), uint32_t(HIK_ERR_REFUSED));
    // Channel 9 lies past the 8 scripted channels.
    EXPECT_EQ(live(9, 0), -1) << "the recorder has 8 channels";
    // An injected failure returns the given code. 0x1234 is 4660 in decimal, the form the error
    // message must contain.
    m_recorder->injectFailure("InquiryRecordTimeSpan", 0x1234);
    HIK_SPAN_INQUIRY inquiry{};
    // The inquiry carries its own size.
    inquiry.size = sizeof inquiry;
    HIK_SPAN_RESULT span{};
    EXPECT_FALSE(NET_DVR_InquiryRecordTimeSpan(m_login, 1, &inquiry, &span));
    EXPECT_EQ(NET_DVR_GetLastError(), 0x1234u);
    EXPECT_NE(std::string(NET_DVR_GetErrorMsg(nullptr)).find("4660"), std::string::npos);
}

TEST_F(HikvisionSimTest, SpanInquiryAndMonthDistributionFollowTheScript)
{
    // Only channel 2 gets a scripted span; channel 1 has none.
    m_recorder->script.spans[2] = {simDateTime(2026, 3, 1, 8, 0, 0),
                                   simDateTime(2026, 3, 4, 12, 30, 15)};
    // The month key is channel, year and month. Days 1, 4 and 31 go in the first list and day 4 in
    // the second.
    m_recorder->script.months[std::make_tuple(2, 2026, 3)] = {{1, 4, 31}, {4}};
    logIn();
    HIK_SPAN_INQUIRY inquiry{};
    inquiry.size = sizeof inquiry;
    HIK_SPAN_RESULT span{};
    ASSERT_TRUE(NET_DVR_InquiryRecordTimeSpan(m_login, 2, &inquiry, &span));
    // The result is read as 32-bit words. Word 0 is skipped; words 1 to 6 hold the begin and 7 to
    // 12 the end, each as year, month, day, hour, minute, second.
    const auto* bytes = reinterpret_cast<const int32_t*>(&span);
    EXPECT_EQ((std::vector<int32_t>(bytes + 1, bytes + 13)),
              (std::vector<int32_t>{2026, 3, 1, 8, 0, 0, 2026, 3, 4, 12, 30, 15}));
    // Channel 1 has no scripted span, so the inquiry fails.
    EXPECT_FALSE(NET_DVR_InquiryRecordTimeSpan(m_login, 1, &inquiry, &span)) << "no recording";

    // The month request is built by byte offset: size at 0, channel at 40, a 16-bit year at 76 and
    // the month at 78.
    unsigned char request[112] = {};
    const uint32_t size = 112, channel = 2;
    const uint16_t year = 2026;
    std::memcpy(request, &size, 4);
    std::memcpy(request + 40, &channel, 4);
    std::memcpy(request + 76, &year, 2);
    request[78] = 3;
    // The 0xEE fill makes any byte the answer leaves unwritten read as set.
    unsigned char answer[68];
    std::memset(answer, 0xEE, sizeof answer);
    ASSERT_TRUE(
        NET_DVR_GetDeviceConfig(m_login, HIK_CONFIG_MONTH, 0, request, 112, nullptr, answer, 68));
    // One byte per day from offset 4 for the first scripted list and from offset 36 for the
    // second. Day 31, for example, is byte 34 in the first table and byte 66 in the second.
    for (int day = 1; day <= 31; ++day) {
        SCOPED_TRACE(day);
        EXPECT_EQ(answer[4 + day - 1] != 0, day == 1 || day == 4 || day == 31);
        EXPECT_EQ(answer[36 + day - 1] != 0, day == 4);
    }
    // A month with no script entry must clear both day tables, bytes 4 to 67.
    request[78] = 2; // a month without recordings answers all clear
    ASSERT_TRUE(
        NET_DVR_GetDeviceConfig(m_login, HIK_CONFIG_MONTH, 0, request, 112, nullptr, answer, 68));
    EXPECT_EQ(std::vector<unsigned char>(answer + 4, answer + 68), std::vector<unsigned char>(64));
}

// A recorder can answer a span no calendar holds; the simulator hands its fields over as they
// stand and leaves judging them to the caller.
TEST_F(HikvisionSimTest, SpanFieldsGivenAsTheyStandReachTheCallerUnchanged)
{
    // Day 30 of month 2 and month 13 exist in no calendar, while hour13 is valid and is paired
    // with each of them.
    const HIK_TIME feb30{2015, 2, 30, 9, 0, 0};
    const HIK_TIME hour13{2015, 3, 12, 13, 0, 0};
    const HIK_TIME month13{2015, 13, 1, 0, 0, 0};
    m_recorder->script.spans[1] = CSimulatedVendorRecorder::Span::asGiven(feb30, hour13);
    m_recorder->script.spans[2] = CSimulatedVendorRecorder::Span::asGiven(hour13, month13);
    logIn();
    const std::vector<std::vector<int32_t>> expected = {
        {2015, 2, 30, 9, 0, 0, 2015, 3, 12, 13, 0, 0},
        {2015, 3, 12, 13, 0, 0, 2015, 13, 1, 0, 0, 0},
    };
    // Words 1 to 12 must equal the scripted fields exactly, with no check or correction in
    // between.
    for (int channel = 1; channel <= 2; ++channel) {
        SCOPED_TRACE(channel);
        HIK_SPAN_INQUIRY inquiry{};
        inquiry.size = sizeof inquiry;
        HIK_SPAN_RESULT span{};
        ASSERT_TRUE(NET_DVR_InquiryRecordTimeSpan(m_login, uint32_t(channel), &inquiry, &span));
        const auto* words = reinterpret_cast<const int32_t*>(&span);
        EXPECT_EQ(std::vector<int32_t>(words + 1, words + 13), expected[size_t(channel - 1)]);
    }
}

TEST_F(HikvisionSimTest, LogSearchAnswersBusyThenRowsThenEnd)
{
    HIK_LOG_ROW first{}, second{};
    first.time = simHikTime(simDateTime(2026, 3, 1, 9, 0, 1));
    first.minorType = 3;
    first.channel = 2;
    second.minorType = 40;
    second.channel = 5;
    // Each scripted pair puts a number ahead of its row. The loop below keeps every answer, busy
    // ones included, so the whole sequence can be compared.
    m_recorder->script.logRows = {{2, first}, {1, second}};
    logIn();
    HIK_TIME from = simHikTime(simDateTime(2026, 3, 1, 0, 0, 0));
    HIK_TIME to = simHikTime(simDateTime(2026, 3, 1, 23, 59, 59));
    const int32_t find = NET_DVR_FindDVRLog_V30(m_login, 2, 0, 0, &from, &to, 0);
    ASSERT_GE(find, 0);
    std::vector<int32_t> results;
    std::vector<HIK_LOG_ROW> rows;
    // At most 8 calls. The loop stops at the first answer that is neither a row nor busy, and only
    // row answers add to rows.
    for (int i = 0; i < 8; ++i) {
        HIK_LOG_ROW row{};
        const int32_t r = NET_DVR_FindNextLog_V30(find, &row);
        results.push_back(r);
        if (r == HIK_FIND_FOUND)
            rows.push_back(row);
        if (r != HIK_FIND_FOUND && r != HIK_FIND_BUSY)
            break;
    }
    EXPECT_EQ(results, (std::vector<int32_t>{1002, 1002, 1000, 1002, 1000, 1003}));
    ASSERT_EQ(rows.size(), 2u);
    // The first row is read at raw offsets, which pins its layout: year at byte 0, minorType at 28
    // and channel at 212.
    const auto* raw = reinterpret_cast<const unsigned char*>(&rows[0]);
    int32_t minor = 0, channel = 0, year = 0;
    std::memcpy(&year, raw, 4);
    std::memcpy(&minor, raw + 28, 4);
    std::memcpy(&channel, raw + 212, 4);
    EXPECT_EQ(year, 2026);
    EXPECT_EQ(minor, 3);
    EXPECT_EQ(channel, 2);
    EXPECT_EQ(rows[1].minorType, 40);
    EXPECT_TRUE(NET_DVR_FindLogClose_V30(find));
    // Once the search is closed, its handle is unknown and the next call reports failure.
    EXPECT_EQ(NET_DVR_FindNextLog_V30(find, &rows[0]), HIK_FIND_FAILED);
}

TEST_F(HikvisionSimTest, ConfigurationReadsAnswerTheScriptedRecords)
{
    // Copies a structure's bytes into the record the script answers with.
    auto record = [](const void* data, size_t size) {
        return QByteArray(static_cast<const char*>(data), int(size));
    };
    // picture is zeroed so the bytes past the name are known. disks is static and therefore zero
    // apart from diskCount.
    static HIK_PICTURE_CONFIG picture;
    std::memset(&picture, 0, sizeof picture);
    // Exactly 32 bytes with no terminator; the read must give all 32 back unchanged.
    std::memcpy(picture.channelName, "Gate camera with a long name!!!!", 32); // unterminated
    HIK_TIME clock = simHikTime(simDateTime(2015, 3, 1, 9, 30, 5));
    static HIK_DISK_CONFIG disks;
    disks.diskCount = 2;
    HIK_NET_CONFIG network{};
    const uint8_t mac[6] = {0x00, 0x40, 0x8c, 0xab, 0xcd, 0xef};
    std::memcpy(network.ethernet[0].mac, mac, 6);
    HIK_DEVICE_CONFIG device{};
    std::memset(device.deviceName, 'N', sizeof device.deviceName); // unterminated
    std::strcpy(device.deviceTypeName, "DS-SIM");
    device.channels = 8;
    device.alarmOutputs = 4;
    device.softwareVersion = 0x03020100;
    m_recorder->script.configs[{HIK_CONFIG_PICTURE, 1}] = record(&picture, sizeof picture);
    // Records are keyed by command and channel, and the time record uses -1 as its channel.
    m_recorder->script.configs[{HIK_CONFIG_TIME, -1}] = record(&clock, sizeof clock);
    m_recorder->script.configs[{HIK_CONFIG_DISK, 0}] = record(&disks, sizeof disks);
    m_recorder->script.configs[{HIK_CONFIG_NETWORK, 0}] = record(&network, sizeof network);
    m_recorder->script.configs[{HIK_CONFIG_DEVICE, 0}] = record(&device, sizeof device);
    QByteArray work(sizeof(HIK_WORK_STATE), '\0');
    // Sets channel 5's byte at 404 + 892 × 5 = 4864. The check at the end reads every channel at
    // the same stride.
    work[404 + 892 * 5] = 1;
    m_recorder->script.workState = work;
    logIn();

    static HIK_PICTURE_CONFIG readPicture;
    uint32_t returned = 0;
    ASSERT_TRUE(NET_DVR_GetDVRConfig(m_login, HIK_CONFIG_PICTURE, 1, &readPicture,
                                     sizeof readPicture, &returned));
    EXPECT_EQ(std::string(readPicture.channelName, 32), "Gate camera with a long name!!!!");
    // Channel 2 has no scripted picture record, so this read fails.
    EXPECT_FALSE(NET_DVR_GetDVRConfig(m_login, HIK_CONFIG_PICTURE, 2, &readPicture,
                                      sizeof readPicture, &returned));
    int32_t six[6] = {};
    // The time record is read as six 32-bit words: year, month, day, hour, minute, second.
    ASSERT_TRUE(NET_DVR_GetDVRConfig(m_login, HIK_CONFIG_TIME, -1, six, sizeof six, &returned));
    EXPECT_EQ((std::vector<int32_t>(six, six + 6)), (std::vector<int32_t>{2015, 3, 1, 9, 30, 5}));
    static HIK_DISK_CONFIG readDisks;
    ASSERT_TRUE(
        NET_DVR_GetDVRConfig(m_login, HIK_CONFIG_DISK, 0, &readDisks, sizeof readDisks, &returned));
    // diskCount lies in the second 32-bit word of the disk record.
    EXPECT_EQ(reinterpret_cast<const int32_t*>(&readDisks)[1], 2);
    HIK_NET_CONFIG readNetwork{};
    ASSERT_TRUE(NET_DVR_GetDVRConfig(m_login, HIK_CONFIG_NETWORK, 0, &readNetwork,
                                     sizeof readNetwork, &returned));
    EXPECT_EQ(std::memcmp(readNetwork.ethernet[0].mac, mac, 6), 0);
    HIK_DEVICE_CONFIG readDevice{};
    ASSERT_TRUE(NET_DVR_GetDVRConfig(m_login, HIK_CONFIG_DEVICE, 0, &readDevice, sizeof readDevice,
                                     &returned));
    // A name filled with 'N' over its whole length comes back cut to 31 characters and terminated.
    EXPECT_EQ(std::string(readDevice.deviceName), std::string(31, 'N')) << "terminated";
    EXPECT_EQ(std::string(readDevice.deviceTypeName), "DS-SIM");
    EXPECT_EQ(readDevice.channels, 8);
    EXPECT_EQ(readDevice.alarmOutputs, 4);
    // Only the top three bytes of the version are compared.
    EXPECT_EQ(readDevice.softwareVersion >> 8, 0x030201u);

    static HIK_WORK_STATE_COND cond;
    static HIK_WORK_STATE state;
    // Starting at 77 shows the status is really written: success sets it to 0.
    uint32_t status = 77;
    ASSERT_TRUE(NET_DVR_GetDeviceConfig(m_login, HIK_CONFIG_WORK_STATE, 1, &cond, sizeof cond,
                                        &status, &state, sizeof state));
    EXPECT_EQ(status, 0u);
    // Only channel 5's byte may be set, matching the scripted work state.
    for (int channel = 0; channel < 8; ++channel)
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(&state)[404 + 892 * channel], channel == 5);
}

TEST_F(HikvisionSimTest, FileSearchAndDownloadWriteTheFixtureWithRisingProgress)
{
    QFile fixture(simVendorFixture("cif_25fps"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray content = fixture.readAll();
    ASSERT_GT(content.size(), 1000);
    m_recorder->script.files = {
        {3, "ch03_0001.mp4", simDateTime(2026, 3, 1, 9, 0, 0), simDateTime(2026, 3, 1, 9, 10, 0),
         content},
        {3, "ch03_0002.mp4", simDateTime(2026, 3, 2, 9, 0, 0), simDateTime(2026, 3, 2, 9, 10, 0),
         "other day"},
    };
    // At twice the file size per second the download takes about half a second, enough time to
    // sample several progress values.
    m_recorder->script.downloadBytesPerSecond = content.size() * 2; // about half a second
    logIn();
    HIK_FILE_COND cond{};
    cond.channel = 3;
    cond.fileType = 0xFF;
    cond.lockState = 0xFF;
    cond.start = simHikTime(simDateTime(2026, 3, 1, 0, 0, 0));
    // The search window covers only the day of the first file, so the second file must not be
    // found.
    cond.stop = simHikTime(simDateTime(2026, 3, 1, 23, 59, 59));
    const int32_t find = NET_DVR_FindFile_V30(m_login, &cond);
    ASSERT_GE(find, 0);
    HIK_FOUND_FILE file{};
    int32_t r;
    // Busy answers are skipped until a row or another code arrives.
    while ((r = NET_DVR_FindNextFile_V30(find, &file)) == HIK_FIND_BUSY) {
    }
    ASSERT_EQ(r, HIK_FIND_FOUND);
    EXPECT_STREQ(file.fileName, "ch03_0001.mp4");
    EXPECT_EQ(NET_DVR_FindNextFile_V30(find, &file), HIK_FIND_NO_MORE);

    QTemporaryDir dir;
    const QByteArray target = dir.filePath("download.mp4").toUtf8();
    const int32_t transfer = NET_DVR_GetFileByName(m_login, file.fileName, target.constData());
    ASSERT_GE(transfer, 0);
    // The transfer is set up by NET_DVR_GetFileByName and started here with HIK_PLAY_START.
    ASSERT_TRUE(NET_DVR_PlayBackControl(transfer, HIK_PLAY_START, 0, nullptr));
    std::vector<int> positions;
    // Records each change of position. A negative position also ends the wait, and then the check
    // for 100 below fails.
    ASSERT_TRUE(waitWithEvents([&] {
        const int p = NET_DVR_GetDownloadPos(transfer);
        if (positions.empty() || positions.back() != p)
            positions.push_back(p);
        return p >= 100 || p < 0;
    }));
    EXPECT_EQ(positions.back(), 100);
    // At least three distinct values, in rising order and ending at 100.
    EXPECT_GE(positions.size(), 3u) << "progress rose in steps";
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_TRUE(NET_DVR_StopGetFile(transfer));
    EXPECT_TRUE(NET_DVR_FindClose_V30(find));
    QFile written(QString::fromUtf8(target));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The written file must equal the fixture byte for byte.
    EXPECT_EQ(written.readAll(), content);
}

TEST_F(HikvisionSimTest, PlaybackTimeFollowsPositionSpeedAndPause)
{
    m_recorder->script.frameRate = 50;
    logIn();
    const int32_t handle =
        playback(1, simDateTime(2026, 3, 1, 10, 0, 0), simDateTime(2026, 3, 1, 23, 59, 59));
    ASSERT_GE(handle, 0);
    auto osd = [&] {
        HIK_TIME time{};
        EXPECT_TRUE(NET_DVR_GetPlayBackOsdTime(handle, &time));
        return simFromHik(time);
    };
    // Before HIK_PLAY_START, the OSD time is the requested begin.
    EXPECT_EQ(osd(), simDateTime(2026, 3, 1, 10, 0, 0)) << "not started yet";
    ASSERT_TRUE(NET_DVR_PlayBackControl(handle, HIK_PLAY_START, 0, nullptr));
    const HIK_TIME jump = simHikTime(simDateTime(2026, 3, 1, 15, 0, 0));
    ASSERT_TRUE(NET_DVR_PlayBackControl_V40(handle, HIK_PLAY_SET_TIME, &jump, sizeof jump, nullptr,
                                            nullptr));
    // After the jump, the OSD time must reach at least one second past the jump target.
    ASSERT_TRUE(waitWithEvents([&] { return osd() >= simDateTime(2026, 3, 1, 15, 0, 1); }));

    ASSERT_TRUE(NET_DVR_PlayBackControl_V40(handle, HIK_PLAY_PAUSE, nullptr, 0, nullptr, nullptr));
    // 100 ms lets a step already under way finish. The 1200 ms after it must leave the time
    // unchanged, though more than a whole second would pass at normal rate.
    runEventsFor(100ms);
    const QDateTime paused = osd();
    runEventsFor(1200ms);
    EXPECT_EQ(osd(), paused);

    // Backward at four times the normal rate: the time runs back by whole seconds quickly.
    ASSERT_TRUE(NET_DVR_PlayBackControl_V40(handle, HIK_PLAY_RESUME, nullptr, 0, nullptr, nullptr));
    ASSERT_TRUE(
        NET_DVR_PlayBackControl_V40(handle, HIK_PLAY_BACKWARD, nullptr, 0, nullptr, nullptr));
    ASSERT_TRUE(NET_DVR_PlayBackControl_V40(handle, HIK_PLAY_FAST, nullptr, 0, nullptr, nullptr));
    ASSERT_TRUE(NET_DVR_PlayBackControl_V40(handle, HIK_PLAY_FAST, nullptr, 0, nullptr, nullptr));
    // BACKWARD sets the direction, and the two FAST steps bring the rate to 4, giving -4. NORMAL
    // later sets the rate back to 1 but keeps the direction, giving -1.
    EXPECT_EQ(m_backends.hikvision->stream(handle)->speed(), -4);
    // At four times the rate, running four seconds back takes about one second of real time.
    ASSERT_TRUE(waitWithEvents([&] { return osd() <= paused.addSecs(-4); }));
    ASSERT_TRUE(NET_DVR_PlayBackControl_V40(handle, HIK_PLAY_NORMAL, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(m_backends.hikvision->stream(handle)->speed(), -1);
    EXPECT_TRUE(NET_DVR_StopPlayBack(handle));
}

} // namespace

TEST_F(HikvisionSimTest, ProbeConfigurationsAnswerTheScriptedIdentityAtFullSize)
{
    SimHikIdentity identity;
    identity.mac = {0x00, 0x40, 0x8c, 0xAB, 0xcd, 0xEF};
    identity.deviceName = "Warehouse";
    identity.deviceTypeName = "DS-7608";
    identity.channels = 8;
    identity.alarmOutputs = 3;
    identity.softwareVersion = 0x03040506;
    // Scripts the network and device records that the reads below must return.
    scriptHikIdentity(*m_recorder, identity);
    logIn();

    HIK_NET_CONFIG network{};
    uint32_t returned = 0;
    ASSERT_TRUE(
        NET_DVR_GetDVRConfig(m_login, HIK_CONFIG_NETWORK, 0, &network, sizeof network, &returned));
    // returned must be the full record length: 1956 bytes for the network record here, and 180 for
    // the device record below.
    EXPECT_EQ(returned, 1956u);
    EXPECT_EQ(std::memcmp(network.ethernet[0].mac, identity.mac.data(), 6), 0);

    HIK_DEVICE_CONFIG device{};
    returned = 0;
    ASSERT_TRUE(
        NET_DVR_GetDVRConfig(m_login, HIK_CONFIG_DEVICE, 0, &device, sizeof device, &returned));
    EXPECT_EQ(returned, 180u);
    EXPECT_STREQ(device.deviceName, "Warehouse");
    EXPECT_STREQ(device.deviceTypeName, "DS-7608");
    EXPECT_EQ(device.channels, 8);
    EXPECT_EQ(device.alarmOutputs, 3);
    EXPECT_EQ(device.softwareVersion, 0x03040506u);

    // A buffer shorter than the record is refused before the recorder is asked.
    uint8_t small[100] = {};
    for (uint32_t command : {uint32_t(HIK_CONFIG_NETWORK), uint32_t(HIK_CONFIG_DEVICE)}) {
        SCOPED_TRACE(command);
        // Clearing the call log first lets the check below show that no GetDVRConfig call reached
        // the recorder.
        m_backends.hikvision->callLog().clear();
        returned = 77;
        // The 100-byte buffer is shorter than either record, so the call must fail with
        // HIK_ERR_BAD_ARGUMENT.
        EXPECT_EQ(NET_DVR_GetDVRConfig(m_login, command, 0, small, sizeof small, &returned), 0);
        EXPECT_EQ(NET_DVR_GetLastError(), uint32_t(HIK_ERR_BAD_ARGUMENT));
        EXPECT_TRUE(m_backends.hikvision->callLog().matching("GetDVRConfig(").empty());
    }

    // A failure scripted for one command leaves the other answering.
    m_recorder->injectFailure("GetDVRConfig 1100", HIK_ERR_REFUSED);
    // The pairs of calls here show that the key ending in 1100 fails only the device read and the
    // key ending in 1000 only the network read. Injecting code 0 removes a failure.
    EXPECT_EQ(
        NET_DVR_GetDVRConfig(m_login, HIK_CONFIG_DEVICE, 0, &device, sizeof device, &returned), 0);
    EXPECT_EQ(NET_DVR_GetLastError(), uint32_t(HIK_ERR_REFUSED));
    EXPECT_TRUE(
        NET_DVR_GetDVRConfig(m_login, HIK_CONFIG_NETWORK, 0, &network, sizeof network, &returned));
    m_recorder->injectFailure("GetDVRConfig 1100", 0);
    m_recorder->injectFailure("GetDVRConfig 1000", HIK_ERR_REFUSED);
    EXPECT_EQ(
        NET_DVR_GetDVRConfig(m_login, HIK_CONFIG_NETWORK, 0, &network, sizeof network, &returned),
        0);
    EXPECT_TRUE(
        NET_DVR_GetDVRConfig(m_login, HIK_CONFIG_DEVICE, 0, &device, sizeof device, &returned));
}
