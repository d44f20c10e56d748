/*
 * Drives firmware uploads through the pelvar firmware handle against the simulated recorder, for
 * each recorder generation. image builds a marker, body and CRC file that CFiles writes into a
 * temporary folder. CFwr wraps one handle with its login, callback log and connection, and its
 * upload starts a transfer and waits for the next FWR_END callback, whose value is 0 for an
 * install and -1 for a refusal or stop. Each test then checks the handle's reason code and text,
 * the simulator's logged lines and how often each command reached it. The held-clock fixture lets
 * a test advance time so that keepalives become due.
 */
#include "AuxModuleKit.h"
#include "TestModule.h"
#include "ZubraSim.h"

#include "pelvar.h"
#include "pelvar/src/common/dl_reason.h"
#include "pelvar/src/firmware/pelvar_fwr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace zux2test;

using FwrTest = CHeldClockTest;

// Bitwise reflected CRC-32 with polynomial 0xEDB88320, starting from all ones and inverted at the
// end. 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
// XORed in only then.
uint32_t crc32(const std::string& data)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// A firmware image as the simulated recorder checks it (tests/sim/zubra/README.md): its marker,
// the body, and the CRC-32 of both, little-endian.
std::string image(size_t bodySize)
{
    std::string data = "ZFWR";
    for (size_t i = 0; i < bodySize; ++i)
        data += static_cast<char>((i * 7 + i / 251) & 0xFF);
    const uint32_t crc = crc32(data);
    // The CRC is appended low byte first. The file is 4 + bodySize + 4 bytes, so image(100000) is
    // 100008 bytes, the size the recorder is told.
    for (int i = 0; i < 4; ++i)
        data += static_cast<char>(crc >> (8 * i));
    return data;
}

// A folder of firmware files, removed with the object.
class CFiles
{
public:
    CFiles()
    {
        char dir[] = "/tmp/fwrtest-XXXXXX";
        // mkdtemp fills the X's of dir in place, and m_dir copies the result before dir goes out
        // of scope.
        m_dir = mkdtemp(dir) ? dir : "/tmp";
    }
    ~CFiles()
    {
        // Files go first, then sub-folders, then the folder itself, since rmdir only removes empty
        // folders.
        for (const std::string& f : m_made)
            std::remove(f.c_str());
        for (const std::string& f : m_folders)
            rmdir(f.c_str());
        rmdir(m_dir.c_str());
    }
    std::string make(const std::string& name, const std::string& data)
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << data;
        m_made.push_back(path);
        return path;
    }
    // Builds a path without creating anything, which is how a test names a file that does not
    // exist.
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    // A file in a sub-folder of its own.
    std::string makeIn(const std::string& folder, const std::string& name, const std::string& data)
    {
        mkdir(path(folder).c_str(), 0700);
        m_folders.push_back(path(folder));
        return make(folder + "/" + name, data);
    }

private:
    std::string m_dir;
    std::vector<std::string> m_made;
    std::vector<std::string> m_folders;
};

// A firmware handle connected to the simulator, deleted with the object.
class CFwr
{
public:
    explicit CFwr(const CZubraSim& sim)
    {
        m_handle = pelvar_fwr_new(0);
        pelvar_set_login(m_handle, "127.0.0.1", sim.port(), "admin", "admin", 10);
        pelvar_set_cb(m_handle, CNotifyLog::callback, &log);
    }
    ~CFwr() { pelvar_fwr_delete(m_handle); }
    void* h() const { return m_handle; }
    bool connect()
    {
        // All three are needed: the call accepted, a connect callback within the log's wait, and
        // that callback's value 0.
        return pelvar_fwr_connect(m_handle) == 0 && log.waitFor(CB_PELVAR_CONNECT) &&
               log.value(CB_PELVAR_CONNECT) == 0;
    }
    // Uploads a file and waits for its end; the end's value, or 99 when none came.
    int64_t upload(const std::string& path)
    {
        // Ends are counted before the start, so an end left by an earlier upload on this handle is
        // not taken for this one.
        const size_t before = ends();
        if (pelvar_fwr_start(m_handle, path.c_str()) != 0)
            return 99;
        if (!waitUntil([&] { return ends() > before; }))
            return 99;
        // The newest FWR_END in the log belongs to this upload. 99 is never an expected end value,
        // so it marks a start refused outright or a wait that ran out.
        int64_t last = 99;
        for (auto& c : log.calls())
            if (c.first == CB_PELVAR_FWR_END)
                last = c.second;
        return last;
    }
    // A start refused before anything is sent: its reason, told with its end.
    int refusal(const std::string& path)
    {
        const int64_t end = upload(path);
        // -99 marks an end that was not a refusal, so a comparison with any reason code fails.
        return end == -1 ? code() : -99;
    }
    size_t ends() { return static_cast<size_t>(log.count(CB_PELVAR_FWR_END)); }
    // With no buffer, only the returned code is used; reason() also reads the text.
    int code() { return pelvar_get_reason(m_handle, nullptr, 0); }
    std::string reason()
    {
        char buf[256];
        pelvar_get_reason(m_handle, buf, sizeof buf);
        return buf;
    }
    std::vector<int64_t> progress()
    {
        std::vector<int64_t> v;
        for (auto& c : log.calls())
            if (c.first == CB_PELVAR_FWR_PROGRESS)
                v.push_back(c.second);
        return v;
    }
    CNotifyLog log;

private:
    void* m_handle = nullptr;
};

TEST(FwrVersionText, TakesTheTextAfterTheLastSeparatorOfTheFileName)
{
    // The version is what follows the last '_', '-' or '#' in the file name, up to ".fwr" when
    // present. Separators inside folders, after '/' or '\\', are ignored, and a name with none
    // gives "".
    const std::pair<const char*, const char*> cases[] = {
        {"/fw/fw_1.2.3.fwr", "1.2.3"},
        {"C:\\fw\\fw#2.0.fwr.bak", "2.0"},
        {"/fw/image.fwr", ""},
        {"/fw-2024/image.fwr", ""}, // a folder's separator is not the file's
        {"/fw_x/ZR-3.1.fwr", "3.1"},
        {"a-b_c#4.5", "4.5"}, // no ".fwr": the whole rest
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dl_fwr_version_text(c.first), c.second) << c.first;
}

TEST_F(FwrTest, Generation4UploadIsInstalledUnderTheAnnouncedVersion)
{
    CZubraSim sim(scenario(kGen4));
    ASSERT_TRUE(sim.ok());
    CFiles files;
    const std::string path = files.make("fw_1.2.3.fwr", image(100000));
    CFwr fwr(sim);
    ASSERT_TRUE(fwr.connect());
    EXPECT_EQ(fwr.upload(path), 0);
    EXPECT_EQ(fwr.log.count(CB_PELVAR_FWR_BEGIN), 1);
    const auto progress = fwr.progress();
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1], progress[i]);
    EXPECT_EQ(progress.back(), 100);
    // The announce carries the full file size, the 100000 body bytes plus 8, and the version taken
    // from the file name.
    EXPECT_TRUE(sim.logged(
        {"\"announce\": \"/dvr/fwr.tmp\"", "\"size\": \"100008\"", "\"version\": \"1.2.3\""}));
    EXPECT_TRUE(sim.logged({"\"installed\": \"1.2.3\""}));
    // For this generation an upload sends 0x0220 and 0x0221 once each.
    EXPECT_EQ(requests(sim, 0x0220), 1);
    EXPECT_EQ(requests(sim, 0x0221), 1);

    // Idle, the session is kept alive on the clock.
    EXPECT_EQ(requests(sim, 0x0102), 0);
    advance(30000);
    EXPECT_TRUE(waitUntil([&] { return requests(sim, 0x0102) == 1; }));
    EXPECT_EQ(pelvar_fwr_disconnect(fwr.h()), 0);
    EXPECT_EQ(fwr.log.count(CB_PELVAR_DISCONNECT), 1);
}

// What the recorder says of an image it does not take, and of an upgrade already running.
TEST_F(FwrTest, Generation4RefusalsGiveTheirReasons)
{
    std::string corrupted = image(70000);
    // Flipping one bit in the body keeps the marker but breaks the CRC, so the recorder's check
    // reports "checksum".
    corrupted[5000] ^= 0x20;
    struct Case
    {
        const char* name;
        std::string data;
        const char* rest;
        int reason;
        const char* check; // the recorder's verdict, if it got as far
    };
    // Each case's rest is extra scenario text. "already running" makes the recorder report an
    // upgrade in progress, so the refusal comes before any 0x0203 data request. The other two
    // cases get as far as the image check.
    const Case cases[] = {
        {"corrupted", corrupted, "", dl_reason::FwrChecksum, "checksum"},
        {"no image", std::string(70000, 'x'), "", dl_reason::FwrFileError, "file"},
        {"already running", image(1000), R"("upgrade": {"running": true})",
         dl_reason::UpgradeRunning, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZubraSim sim(scenario(kGen4, c.rest));
        ASSERT_TRUE(sim.ok());
        CFiles files;
        CFwr fwr(sim);
        ASSERT_TRUE(fwr.connect());
        EXPECT_EQ(fwr.upload(files.make("fw_9.9.fwr", c.data)), -1);
        EXPECT_EQ(fwr.code(), c.reason);
        EXPECT_FALSE(sim.logged({"\"installed\""}));
        if (c.check)
            EXPECT_TRUE(sim.logged({"\"image_check\": \"" + std::string(c.check) + "\""}));
        else
            EXPECT_EQ(requests(sim, 0x0203), 0); // nothing uploaded
    }
}

// A stop lands while the slowed recorder acknowledges the data: the upload ends by the user's
// wish, the recorder hears the cancel, and the next upload on the same connection goes through.
TEST_F(FwrTest, StopMidUploadKeepsTheModuleConnected)
{
    // ack_delay_ms slows each acknowledgement by 60 ms. With a 393224-byte image, this gives the
    // stop, sent after the first progress, time to land before the upload completes.
    CZubraSim sim(scenario(kGen4, R"("upgrade": {"ack_delay_ms": 60})"));
    ASSERT_TRUE(sim.ok());
    CFiles files;
    const std::string path = files.make("fw-5.0.fwr", image(12 * 32768));
    CFwr fwr(sim);
    ASSERT_TRUE(fwr.connect());
    ASSERT_EQ(pelvar_fwr_start(fwr.h(), path.c_str()), 0);
    ASSERT_TRUE(fwr.log.waitFor(CB_PELVAR_FWR_PROGRESS));
    ASSERT_EQ(pelvar_fwr_stop(fwr.h()), 0);
    ASSERT_TRUE(fwr.log.waitFor(CB_PELVAR_FWR_END));
    EXPECT_EQ(fwr.log.value(CB_PELVAR_FWR_END), -1);
    EXPECT_EQ(fwr.code(), dl_reason::ExitByUser);
    EXPECT_EQ(fwr.reason(), "Exit By User!!");
    // 0x0222 is the cancel the recorder hears. Progress staying below 100 and the connection
    // surviving without a DISCONNECT let the second upload reuse the same handle.
    EXPECT_TRUE(waitUntil([&] { return requests(sim, 0x0222) == 1; }));
    EXPECT_LT(fwr.progress().back(), 100);
    EXPECT_EQ(pelvar_connected(fwr.h()), 1);
    EXPECT_EQ(fwr.log.count(CB_PELVAR_DISCONNECT), 0);

    EXPECT_EQ(fwr.upload(path), 0);
    EXPECT_TRUE(sim.logged({"\"installed\": \"5.0\""}));
    EXPECT_EQ(fwr.progress().back(), 100);
}

TEST_F(FwrTest, Generation3And2UploadsAndTheirRefusals)
{
    CFiles files;
    const std::string good = image(50000);
    std::string corrupted = good;
    // Flipping the lowest bit of byte 100 breaks the CRC while keeping the marker.
    corrupted[100] ^= 1;
    {
        SCOPED_TRACE("generation 3 takes any .fwr name");
        CZubraSim sim(scenario(kGen3));
        ASSERT_TRUE(sim.ok());
        CFwr fwr(sim);
        ASSERT_TRUE(fwr.connect());
        EXPECT_EQ(fwr.upload(files.make("plain_3.0.fwr", good)), 0);
        EXPECT_TRUE(sim.logged({"\"installed\": \"3.0\""}));
        // Generation 3 uses 0x0010 and 0x0011 for the upload, and later 0x0001 as its keepalive.
        EXPECT_EQ(requests(sim, 0x0010), 1);
        EXPECT_EQ(requests(sim, 0x0011), 1);
        // The device's own text other than "success" is the reason.
        EXPECT_EQ(fwr.upload(files.make("bad_3.1.fwr", corrupted)), -1);
        EXPECT_EQ(fwr.code(), dl_reason::Text);
        EXPECT_EQ(fwr.reason(), "checksum error");
        advance(30000);
        EXPECT_TRUE(waitUntil([&] { return requests(sim, 0x0001) == 1; }));
    }
    {
        SCOPED_TRACE("generation 2 checks the name");
        CZubraSim sim(scenario(kGen2));
        ASSERT_TRUE(sim.ok());
        CFwr fwr(sim);
        ASSERT_TRUE(fwr.connect());
        EXPECT_EQ(fwr.refusal(files.make("fw_1.0.fwr", good)), dl_reason::InvalidFileName);
        // "RB" in a folder name does not make the file's name right.
        CFwr second(sim);
        ASSERT_TRUE(second.connect());
        EXPECT_EQ(second.refusal(files.makeIn("RB-2024", "fw_1.fwr", good)),
                  dl_reason::InvalidFileName);
        // Neither refused handle sent 0x0010, and fwr's log holds no FWR_BEGIN after its refusal.
        EXPECT_EQ(requests(sim, 0x0010), 0);
        EXPECT_EQ(fwr.log.count(CB_PELVAR_FWR_BEGIN), 0);
        // A file name containing "RB" passes the generation-2 check, and its version "1.2" is the
        // text after the last '_'.
        EXPECT_EQ(fwr.upload(files.make("HN-RB4_1.2.fwr", good)), 0);
        EXPECT_TRUE(sim.logged({"\"installed\": \"1.2\""}));
    }
    {
        SCOPED_TRACE("a missing file is named");
        CZubraSim sim(scenario(kGen3));
        ASSERT_TRUE(sim.ok());
        CFwr fwr(sim);
        ASSERT_TRUE(fwr.connect());
        const std::string missing = files.path("gone_1.fwr");
        EXPECT_EQ(fwr.refusal(missing), dl_reason::FileNotExist);
        // The reason text carries the full path exactly as given.
        EXPECT_EQ(fwr.reason(), "File " + missing + " not exist!!");
    }
    {
        SCOPED_TRACE("generation 1 has no upgrade");
        CZubraSim sim(scenario(kGen1));
        ASSERT_TRUE(sim.ok());
        CFwr fwr(sim);
        ASSERT_TRUE(fwr.connect());
        // Generation 1 refuses even a name that generation 2 would take, with NotSupportedModel.
        EXPECT_EQ(fwr.refusal(files.make("RB_1.fwr", good)), dl_reason::NotSupportedModel);
    }
}

// The recorder never answers the announce: the disconnect gives up on the thread after its wait
// and tells the caller itself, once.
TEST_F(FwrTest, DisconnectGivingUpOnAStuckUploadTellsOnce)
{
    // The silence fault means the recorder never answers 0x0220, so the upload stays waiting on
    // the announce.
    CZubraSim sim(scenario(kGen4, R"("faults": [{"command": "0x0220", "kind": "silence"}])"));
    ASSERT_TRUE(sim.ok());
    CFiles files;
    CFwr fwr(sim);
    ASSERT_TRUE(fwr.connect());
    ASSERT_EQ(pelvar_fwr_start(fwr.h(), files.make("fw_1.fwr", image(100)).c_str()), 0);
    ASSERT_TRUE(waitUntil([&] { return requests(sim, 0x0220) == 1; }));
    // -1 marks a disconnect that gave up on the thread, and its one DISCONNECT callback carries -1
    // too.
    EXPECT_EQ(pelvar_fwr_disconnect(fwr.h()), -1);
    EXPECT_EQ(fwr.log.count(CB_PELVAR_DISCONNECT), 1);
    EXPECT_EQ(fwr.log.value(CB_PELVAR_DISCONNECT), -1);
    // Even after every thread has returned, the given-up upload has sent no second DISCONNECT and
    // no FWR_END.
    ASSERT_TRUE(waitUntil([] { return hnq_thread_live_count() == 0; }));
    EXPECT_EQ(fwr.log.count(CB_PELVAR_DISCONNECT), 1);
    EXPECT_EQ(fwr.log.count(CB_PELVAR_FWR_END), 0);
}

TEST_F(FwrTest, RequestsNeedAConnectedModule)
{
    // This handle never connects. start is refused with or without a path, stop and disconnect
    // return 0, and connect on a null handle returns -1.
    void* h = pelvar_fwr_new(3);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(pelvar_fwr_start(h, "/tmp/x.fwr"), -1);
    EXPECT_EQ(pelvar_fwr_start(h, nullptr), -1);
    EXPECT_EQ(pelvar_fwr_stop(h), 0);
    EXPECT_EQ(pelvar_fwr_disconnect(h), 0);
    EXPECT_EQ(pelvar_fwr_connect(nullptr), -1);
    EXPECT_EQ(pelvar_fwr_delete(h), 0);
}

} // namespace
