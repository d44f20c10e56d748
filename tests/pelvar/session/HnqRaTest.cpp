/*
 * Runs whole sessions against the simulated device over loopback: login, raw send and receive of
 * framed commands, remote file info, download, upload and connect failures. Each test builds a
 * JSON scenario whose protocol selects the framing, logs in with hnq_ra_login before any other
 * call, and checks the results along with the session's reason, error count, buffer size and state
 * fields. Transferred files are compared byte for byte with simBytes and with a CRC-32 computed
 * here.
 */
#include "ZubraSim.h"

#include "pelvar/src/common/dl_limits.h"
#include "pelvar/src/common/dl_reason.h"
#include "pelvar/src/session/hnq_ra.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using zux2test::CZubraSim;

// Lets unique_ptr free a session through hnq_ra_delete.
struct SessionDeleter
{
    void operator()(hnq_ra_t* s) const { hnq_ra_delete(s); }
};
using SessionPtr = std::unique_ptr<hnq_ra_t, SessionDeleter>;

// Points a new session at the local simulator with the user and password every scenario holds; the
// timeout defaults to 3.
SessionPtr session(int port, int timeout = 3)
{
    SessionPtr s(hnq_ra_new(1, 0x1234));
    hnq_ra_set_login(s.get(), "127.0.0.1", port, "admin", "1234", timeout);
    return s;
}

// Reflected CRC-32 with polynomial 0xEDB88320 and all-ones start and final inversion; 0u - (c &
// 1u) is all ones only when the low bit is set, so the polynomial is XORed only then.
uint32_t crc32(const std::vector<uint8_t>& data)
{
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The bytes the simulator makes for {"size": n, "seed": s}.
std::vector<uint8_t> simBytes(size_t size, int seed)
{
    std::vector<uint8_t> out(size);
    // Low byte of i * 131 + seed * 17 + i / 256; with seed 3, byte 0 is 51 and byte 1 is 182.
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<uint8_t>((i * 131 + size_t(seed) * 17 + (i >> 8)) & 0xFF);
    return out;
}

// Reads the whole file as binary; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Creates a unique empty file under /tmp with mkstemp and closes its descriptor at once, so the
// session opens the path itself; the destructor removes it.
class CTempFile
{
public:
    CTempFile()
    {
        char name[] = "/tmp/hnqra-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        m_path = name;
    }
    ~CTempFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// A current (0x5AA5) device and an older (0x55AA) one with the same services.
std::string scenario(const char* protocol, const char* model, const std::string& extra = "")
{
    // Every scenario has two channels, one admin user with rights 31, three files and a
    // 300000-byte answer of 7s for command 0x0130; extra is spliced in before the final brace, so
    // it can add keys or repeat one.
    return std::string(R"({"device": {"protocol": ")") + protocol + R"(", "model": ")" + model +
           R"(", "firmware": "1.5.0.0", "channels": [{"name": "A"}, {"name": "B"}],
           "users": [{"id": "admin", "password": "1234", "rights": 31}]},
           "files": {"/dvr/exact.bin": {"size": 65536, "seed": 3},
                     "/dvr/odd.bin": {"size": 70001, "seed": 5},
                     "/dvr/small.txt": {"text": "hello"}},
           "replies": {"0x0130": {"size": 300000, "fill": 7}})" +
           extra + "}";
}

TEST(HnqRa, LargePayloadArrivesWholeAndGrowsTheBuffer)
{
    CZubraSim sim(scenario("5aa5", "ZR-0800"));
    ASSERT_TRUE(sim.ok());
    SessionPtr s = session(sim.port());
    ASSERT_EQ(0, hnq_ra_login(s.get()));
    // Right after login the receive buffer is at its first size.
    EXPECT_EQ(dl_limits::kFirstRxBuffer, s->rx_size);
    ASSERT_GT(hnq_ra_send(s.get(), 0x0130, nullptr, 0), 0);
    ASSERT_NE(nullptr, hnq_ra_recv(s.get()));
    EXPECT_EQ(0x0130, s->rx_cmd);
    ASSERT_EQ(300000u, s->rx_len);
    // The 300000-byte answer grows the buffer to exactly the payload plus kRxHeadroom.
    EXPECT_EQ(300000 + dl_limits::kRxHeadroom, s->rx_size);
    const uint8_t* p = hnq_ra_payload(s.get());
    size_t wrong = 0;
    // Mismatches are counted rather than checked one by one, so a bad answer gives one failure
    // instead of thousands.
    for (uint32_t i = 0; i < s->rx_len; ++i)
        wrong += p[i] != 7;
    EXPECT_EQ(0u, wrong);
}

TEST(HnqRa, BrokenAnswersGiveTheirReasons)
{
    struct Case
    {
        const char* protocol;
        const char* model;
        uint16_t command;
        const char* fault;
        int reason;
    };
    // A bad marker gives RecvSync, a short payload or a close mid packet SockRead, an oversize
    // length Malloc and a short header Recv.
    const Case cases[] = {
        {"5aa5", "ZR-0800", 0x0131, "bad_marker", dl_reason::RecvSync},
        {"5aa5", "ZR-0800", 0x0132, "short_payload", dl_reason::SockRead},
        {"5aa5", "ZR-0800", 0x0133, "oversize_length", dl_reason::Malloc},
        {"5aa5", "ZR-0800", 0x0134, "short_header", dl_reason::Recv},
        {"5aa5", "ZR-0800", 0x0135, "close_mid_packet", dl_reason::SockRead},
        {"55aa", "HN-RB4", 0x0131, "bad_marker", dl_reason::RecvSync},
        {"55aa", "HN-RB4", 0x0133, "oversize_length", dl_reason::Malloc},
        {"55aa", "HN-RB4", 0x0132, "short_payload", dl_reason::SockRead},
        // The OEM framing reports no reason of its own, except for a length it will not take.
        {"dvrs", "", 0x0131, "bad_marker", 0},
        {"dvrs", "", 0x0136, "undersize_total", 0},
        {"dvrs", "", 0x0133, "oversize_length", dl_reason::Malloc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.fault);
        const std::string extra = R"(, "faults": [{"command": )" + std::to_string(c.command) +
                                  R"(, "kind": ")" + c.fault + R"("}], "replies": {")" +
                                  std::to_string(c.command) + R"(": {"size": 1000, "fill": 1}})";
        // The later "replies" key replaces the default one: only the faulty command answers.
        CZubraSim sim(scenario(c.protocol, c.model, extra));
        ASSERT_TRUE(sim.ok());
        SessionPtr s = session(sim.port());
        // oem selects the third framing and is set before login.
        s->oem = std::string(c.protocol) == "dvrs" ? 1 : 0;
        ASSERT_EQ(0, hnq_ra_login(s.get()));
        ASSERT_GT(hnq_ra_send(s.get(), c.command, nullptr, 0), 0);
        // Each broken answer must add exactly one error.
        const int errorsBefore = s->err_count;
        EXPECT_EQ(nullptr, hnq_ra_recv(s.get()));
        EXPECT_EQ(c.reason, s->reason);
        EXPECT_EQ(errorsBefore + 1, s->err_count);
        // For every fault rx_size must stay within 262144 plus kRxHeadroom, so a refused length
        // never grows the buffer to its size.
        EXPECT_LE(s->rx_size, 262144 + dl_limits::kRxHeadroom) << "allocated for a broken length";
    }
}

// file_info gives the size and CRC; get_file returns the byte count, and the local copy must equal
// simBytes and match that CRC, for a power-of-two size and an odd one under both framings.
TEST(HnqRa, FileDownloadMatchesTheDeviceCrc)
{
    struct Case
    {
        const char* protocol;
        const char* model;
        const char* name;
        size_t size;
        int seed;
    };
    const Case cases[] = {
        {"5aa5", "ZR-0800", "/dvr/exact.bin", 65536, 3},
        {"5aa5", "ZR-0800", "/dvr/odd.bin", 70001, 5},
        {"55aa", "HN-RB4", "/dvr/exact.bin", 65536, 3},
        {"55aa", "HN-RB4", "/dvr/odd.bin", 70001, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.name);
        CZubraSim sim(scenario(c.protocol, c.model));
        ASSERT_TRUE(sim.ok());
        SessionPtr s = session(sim.port());
        ASSERT_EQ(0, hnq_ra_login(s.get()));
        // Both start at 0, so a call that left them unset would fail the size and CRC checks.
        uint32_t size = 0, crc = 0;
        ASSERT_EQ(0, hnq_ra_file_info(s.get(), c.name, &size, &crc));
        EXPECT_EQ(c.size, size);
        CTempFile local;
        EXPECT_EQ(static_cast<int64_t>(c.size),
                  hnq_ra_get_file(s.get(), c.name, local.path().c_str()));
        const std::vector<uint8_t> got = readFile(local.path());
        EXPECT_EQ(simBytes(c.size, c.seed), got);
        EXPECT_EQ(crc, crc32(got));
        // The session still works after the transfer.
        ASSERT_GT(hnq_ra_send(s.get(), 0x0130, nullptr, 0), 0);
        EXPECT_NE(nullptr, hnq_ra_recv(s.get()));
    }
}

TEST(HnqRa, MissingRemoteFileIsReported)
{
    struct Case
    {
        const char* protocol;
        const char* model;
        int openReason;
    };
    for (const Case c : {Case{"5aa5", "ZR-0800", dl_reason::DvrFileOpen},
                         Case{"55aa", "HN-RB4", dl_reason::FileOpen}}) {
        CZubraSim sim(scenario(c.protocol, c.model));
        ASSERT_TRUE(sim.ok());
        SessionPtr s = session(sim.port());
        ASSERT_EQ(0, hnq_ra_login(s.get()));
        uint32_t size = 1, crc = 1;
        EXPECT_EQ(-1, hnq_ra_file_info(s.get(), "/dvr/none.bin", &size, &crc));
        // file_info reports DvrFileInfo with the path as reason_text; get_file then reports an
        // open reason that depends on the framing, DvrFileOpen for 5aa5 and FileOpen for 55aa,
        // again with the path.
        EXPECT_EQ(dl_reason::DvrFileInfo, s->reason);
        EXPECT_STREQ("/dvr/none.bin", s->reason_text);
        CTempFile local;
        EXPECT_EQ(-1, hnq_ra_get_file(s.get(), "/dvr/none.bin", local.path().c_str()));
        EXPECT_EQ(c.openReason, s->reason);
        EXPECT_STREQ("/dvr/none.bin", s->reason_text);
    }
}

// Progress callback that stores each percent in the vector given as user and returns 0 so the
// upload goes on.
int recordProgress(void* user, int percent)
{
    static_cast<std::vector<int>*>(user)->push_back(percent);
    return 0;
}

// Returns -1 at its first call; the upload test expects that to end the transfer with reason
// Progress.
int stopAtOnce(void*, int)
{
    return -1;
}

TEST(HnqRa, FileUploadReachesTheDevice)
{
    struct Case
    {
        const char* protocol;
        const char* model;
        size_t size;
    };
    for (const Case c : {Case{"5aa5", "ZR-0800", 0}, Case{"5aa5", "ZR-0800", 100000},
                         Case{"55aa", "HN-RB4", 32768}, Case{"55aa", "HN-RB4", 40000}}) {
        SCOPED_TRACE(std::string(c.protocol) + " " + std::to_string(c.size));
        CZubraSim sim(scenario(c.protocol, c.model));
        ASSERT_TRUE(sim.ok());
        SessionPtr s = session(sim.port());
        ASSERT_EQ(0, hnq_ra_login(s.get()));
        CTempFile local;
        const std::vector<uint8_t> data = simBytes(c.size, 9);
        std::ofstream(local.path(), std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
        std::vector<int> progress;
        ASSERT_EQ(0, hnq_ra_put_file(s.get(), local.path().c_str(), recordProgress, &progress));
        // The simulator logs the stored name, size and CRC; the comma after the size keeps 100000
        // from matching a longer number such as 1000000.
        EXPECT_TRUE(
            sim.logged({"\"stored\": \"/dvr/fwr.tmp\"", "\"size\": " + std::to_string(c.size) + ",",
                        "\"crc\": " + std::to_string(crc32(data))}));
        // Progress is checked only for a non-empty file; its last report must be 100.
        if (c.size) {
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(100, progress.back());
        }
    }
}

TEST(HnqRa, UploadStoppedByProgressGivesItsReason)
{
    CZubraSim sim(scenario("5aa5", "ZR-0800"));
    ASSERT_TRUE(sim.ok());
    SessionPtr s = session(sim.port());
    ASSERT_EQ(0, hnq_ra_login(s.get()));
    CTempFile local;
    const std::vector<uint8_t> data = simBytes(100000, 1);
    std::ofstream(local.path(), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
    // Stopping from the progress callback fails the upload with -1.
    EXPECT_EQ(-1, hnq_ra_put_file(s.get(), local.path().c_str(), stopAtOnce, nullptr));
    EXPECT_EQ(dl_reason::Progress, s->reason);
}

TEST(HnqRa, ConnectFailures)
{
    using Clock = std::chrono::steady_clock;
    struct Case
    {
        const char* host;
        int port;
        int reason;
        const char* text;
    };
    const int closed = zux2test::closedLoopbackPort();
    // A closed port and port 70000, beyond the 16-bit range, give IpOrPort with empty text; a name
    // that cannot be resolved gives HostLookup with the name as text.
    const Case cases[] = {
        {"127.0.0.1", closed, dl_reason::IpOrPort, ""},
        {"no such host", 8000, dl_reason::HostLookup, "no such host"},
        {"127.0.0.1", 70000, dl_reason::IpOrPort, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        SessionPtr s(hnq_ra_new(1, 1));
        hnq_ra_set_login(s.get(), c.host, c.port, "admin", "1234", 3);
        const auto begin = Clock::now();
        EXPECT_EQ(-1, hnq_ra_login(s.get()));
        // Each failure must come back within the 3-second timeout and leave sock at -1 and
        // logged_in and busy at 0.
        EXPECT_LT(Clock::now() - begin, std::chrono::seconds(3));
        EXPECT_EQ(c.reason, s->reason);
        EXPECT_STREQ(c.text, s->reason_text);
        EXPECT_EQ(-1, s->sock.load());
        EXPECT_EQ(0, s->logged_in.load());
        EXPECT_EQ(0, s->busy.load());
    }
}

} // namespace
