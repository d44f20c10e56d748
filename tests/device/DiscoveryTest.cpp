/*
 * Tests the recorder discovery families. CreateDiscovery picks a class by family number, and each
 * class's ParseAnswer turns one answer into a FINDSTREAM record. Init, Start and Stop run a search
 * that reports records through a FoundCallback. Answers come from CResponder, started with
 * command-line style options. It runs either on loopback through loopbackTo or, when network
 * namespaces can be made, by real broadcast from a client namespace with two addresses; without
 * namespaces those tests skip. Found collects the records and notes whether callbacks ever
 * overlapped, and record and expectRecord build and compare the expected fields.
 */
#include "device/Discovery_Harlo.h"
#include "device/Discovery_Hikvision.h"
#include "device/Discovery_Pinetron.h"
#include "device/Discovery_Zubra.h"

#include "DiscoveryTestSupport.h"
#include "LoopbackDiscovery.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using discoverytest::CNetNamespaces;
using discoverytest::CResponder;
using discoverytest::kQuiet;
using discoverytest::kWait;
using discoverytest::loopbackTo;

namespace {

// Every record the discovery found, and whether two callbacks ever ran at once.
struct Found
{
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<FINDSTREAM> records;
    // inside counts the callbacks running now; a call that enters while it is nonzero sets
    // overlapped.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};

    FoundCallback callback()
    {
        return [this](FINDSTREAM* r) {
            // fetch_add returns the old count, so anything but 0 means another call was still
            // inside.
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            std::this_thread::sleep_for(1ms); // widen the window two unserialised calls would share
            {
                std::lock_guard<std::mutex> g(lock);
                records.push_back(*r);
                arrived.notify_all();
            }
            inside.fetch_sub(1);
        };
    }
    // Waits for n records, then watches kQuiet for more; returns all.
    std::vector<FINDSTREAM> collect(std::size_t n)
    {
        // The first wait allows kWait for n records. The second then allows kQuiet for any beyond
        // n, so extra or duplicate records are caught. When time runs out, fewer than n come back,
        // and the copy is taken under the lock.
        std::unique_lock<std::mutex> g(lock);
        arrived.wait_for(g, kWait, [&] { return records.size() >= n; });
        arrived.wait_for(g, kQuiet, [&] { return records.size() > n; });
        return records;
    }
};

// A Harlo discovery answer as a recorder writes it (big-endian, NUL-padded texts).
struct HarloAnswer
{
    // The tests expect these defaults back as version "1.2.3" and mac "00:1a:2b:3c:4d:5e".
    std::uint32_t version = 0x01020304;
    std::uint16_t cameras = 16;
    std::string model = "HRL-1600";
    std::uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    std::string address = "192.168.1.20";
    std::string name = "Lobby";
    std::uint32_t port = 9000;
    std::uint16_t relays = 4;

    // Builds all 760 bytes first and then resizes, so a smaller size cuts the tail and a larger
    // one pads with zeros. For example, bytes(300) keeps only four bytes of the name at offset
    // 296, giving "Lobb", and drops the port at 424 and the relays at 496, which then read as 0.
    std::vector<std::uint8_t> bytes(std::size_t size = 760) const
    {
        std::vector<std::uint8_t> b(760, 0);
        // u32 and u16 write the most significant byte first.
        const auto u32 = [&b](std::size_t at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        };
        const auto u16 = [&b](std::size_t at, std::uint16_t v) {
            b[at] = static_cast<std::uint8_t>(v >> 8);
            b[at + 1] = static_cast<std::uint8_t>(v);
        };
        const auto text = [&b](std::size_t at, std::size_t width, const std::string& s) {
            // Copies at most width bytes and adds no NUL, so a text as wide as its field fills it
            // completely.
            std::memcpy(&b[at], s.data(), std::min(width, s.size()));
        };
        u32(48, version);
        u16(58, cameras);
        text(60, 32, model);
        std::memcpy(&b[92], mac, 6);
        text(168, 128, address);
        text(296, 32, name);
        u32(424, port);
        u16(496, relays);
        b.resize(size);
        return b;
    }
};

void expectRecord(const FINDSTREAM& r, const FINDSTREAM& e)
{
    EXPECT_STREQ(r.ip, e.ip);
    EXPECT_STREQ(r.name, e.name);
    EXPECT_STREQ(r.mac, e.mac);
    EXPECT_STREQ(r.model, e.model);
    EXPECT_EQ(r.cameraCount, e.cameraCount);
    EXPECT_EQ(r.relayCount, e.relayCount);
    EXPECT_STREQ(r.version, e.version);
    EXPECT_EQ(r.port, e.port);
    EXPECT_EQ(r.modelGroup, e.modelGroup);
}

FINDSTREAM record(const char* ip, const char* name, const char* mac, const char* model, int cameras,
                  int relays, const char* version, int port, int group)
{
    FINDSTREAM r;
    SetFindText(r.ip, ip);
    SetFindText(r.name, name);
    SetFindText(r.mac, mac);
    SetFindText(r.model, model);
    r.cameraCount = cameras;
    r.relayCount = relays;
    SetFindText(r.version, version);
    r.port = port;
    r.modelGroup = group;
    return r;
}

} // namespace

TEST(DiscoveryTest, FactoryMakesTheSearchingFamiliesOnly)
{
    struct Case
    {
        int family;
        bool made;
        const char* kind;
    };
    // Families 0, 1, 2 and 4 make a class; 3, 5 and -1 make nothing.
    const Case cases[] = {{0, true, "harlo"}, {1, true, "pinetron"}, {2, true, "hikvision"},
                          {4, true, "zubra"}, {3, false, ""},        {5, false, ""},
                          {-1, false, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        // A non-null marker, never dereferenced, shows whether a failed call wrote to d.
        IDiscovery* d = reinterpret_cast<IDiscovery*>(0x1);
        EXPECT_EQ(CreateDiscovery(&d, c.family), c.made);
        if (!c.made) {
            EXPECT_EQ(d, reinterpret_cast<IDiscovery*>(0x1)); // untouched
            continue;
        }
        ASSERT_NE(d, nullptr);
        // The dynamic_cast chain names the class actually made; "?" means none of the four.
        const std::string kind = dynamic_cast<CDiscovery_Harlo*>(d)       ? "harlo"
                                 : dynamic_cast<CDiscovery_Pinetron*>(d)  ? "pinetron"
                                 : dynamic_cast<CDiscovery_Hikvision*>(d) ? "hikvision"
                                 : dynamic_cast<CDiscovery_Zubra*>(d)     ? "zubra"
                                                                          : "?";
        EXPECT_EQ(kind, c.kind);
        EXPECT_TRUE(ReleaseDiscovery(&d));
    }
    IDiscovery* none = nullptr;
    // Releasing a null pointer still reports success.
    EXPECT_TRUE(ReleaseDiscovery(&none));
}

TEST(DiscoveryTest, HarloAnswersBecomeRecords)
{
    HarloAnswer wide;
    wide.name = std::string(32, 'N');     // fills its field with no NUL
    wide.address = std::string(128, '1'); // likewise
    wide.model = std::string(32, 'M');
    HarloAnswer full;
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool ok;
        FINDSTREAM expected;
    };
    // A full-width name of 32 and address of 128 come out as 31 and 127 characters, while the
    // 32-character model is kept whole.
    const Case cases[] = {
        {"a whole answer", full.bytes(), true,
         record("192.168.1.20", "Lobby", "00:1a:2b:3c:4d:5e", "HRL-1600", 16, 4, "1.2.3", 9000, 0)},
        {"a short answer reads its missing end as zero", full.bytes(300), true,
         record("192.168.1.20", "Lobb", "00:1a:2b:3c:4d:5e", "HRL-1600", 16, 0, "1.2.3", 0, 0)},
        {"texts as wide as their fields are cut to fit", wide.bytes(), true,
         record(std::string(127, '1').c_str(), std::string(31, 'N').c_str(), "00:1a:2b:3c:4d:5e",
                std::string(32, 'M').c_str(), 16, 4, "1.2.3", 9000, 0)},
        {"our own request heard back", std::vector<std::uint8_t>(52, 0x7f), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FINDSTREAM r;
        // A short answer like bytes(300) must therefore still set relayCount and port to zero
        // rather than leave this fill.
        std::memset(static_cast<void*>(&r), 0x55, sizeof r); // every field must be written
        ASSERT_EQ(
            CDiscovery_Harlo::ParseAnswer(c.bytes.data(), static_cast<int>(c.bytes.size()), &r),
            c.ok);
        if (c.ok)
            expectRecord(r, c.expected);
    }
    FINDSTREAM r;
    // An empty answer of length 0 fails.
    EXPECT_FALSE(CDiscovery_Harlo::ParseAnswer("", 0, &r));
}

TEST(DiscoveryTest, PinetronAnswersBecomeRecords)
{
    const std::string longName(40, 'x');
    struct Case
    {
        const char* what;
        std::string text;
        bool ok;
        FINDSTREAM expected;
    };
    // The sender's address passed in becomes the record's ip, and each record has modelGroup 1;
    // mac, model and version stay empty.
    const char* from = "10.1.2.3";
    // Keys match in any letter case, and at least one known key must appear for a record. A number
    // is read from its leading digits, so "80x" gives 80 and "many" gives 0.
    const Case cases[] = {
        {"keys in mixed case, the name kept as sent",
         "HostName: Lobby-DVR\r\nChannel-Count: 16\r\nService-Port: 8080\r\nAlarmOutCount: 2\r\n",
         true, record(from, "Lobby-DVR", "", "", 16, 2, "", 8080, 1)},
        {"a key without a colon finds but fills nothing", "hostname\n", true,
         record(from, "", "", "", 0, 0, "", 0, 1)},
        {"a colon that ends the line gives an empty value", "hostname:\nchannel-count:", true,
         record(from, "", "", "", 0, 0, "", 0, 1)},
        {"a later line overrides an earlier one", "channel-count: 4\n\n\nchannel-count: 8\n", true,
         record(from, "", "", "", 8, 0, "", 0, 1)},
        {"a count without digits is 0", "channel-count: many\nservice-port: 80x\n", true,
         record(from, "", "", "", 0, 0, "", 80, 1)},
        {"the text ends at its first NUL", std::string("hostname: a\0channel-count: 9\n", 29), true,
         record(from, "a", "", "", 0, 0, "", 0, 1)},
        {"a long name is cut to fit", "hostname: " + longName + "\n", true,
         record(from, std::string(31, 'x').c_str(), "", "", 0, 0, "", 0, 1)},
        {"no key at all", "model: x\nversion: 1\n", false, {}},
        {"our own request heard back", "PDVRDVRSERARCH", false, {}},
    };
    // The length is passed explicitly, so the NUL case reaches the parser whole.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FINDSTREAM r;
        ASSERT_EQ(CDiscovery_Pinetron::ParseAnswer(c.text.data(), static_cast<int>(c.text.size()),
                                                   from, &r),
                  c.ok);
        if (c.ok)
            expectRecord(r, c.expected);
    }
}

TEST(DiscoveryTest, StartAndStopNeedInit)
{
    CDiscovery_Harlo harlo;
    CDiscovery_Pinetron pinetron;
    CDiscovery_Zubra zubra;
    EXPECT_FALSE(harlo.Start());
    EXPECT_FALSE(harlo.Stop());
    EXPECT_FALSE(pinetron.Start());
    EXPECT_FALSE(pinetron.Stop());
    // Zubra's Stop reports success even before Init.
    EXPECT_TRUE(zubra.Stop()); // nothing was made, nothing is called
}

// The whole road on loopback: request out, the echo of our own request ignored, the answer in.
TEST(DiscoveryTest, HarloFindsARecorderAndIgnoresItsOwnRequest)
{
    CResponder responder;
    ASSERT_TRUE(responder.start({"--family", "harlo", "--bind", "127.0.0.1", "--echo", "--name",
                                 "Front", "--address", "10.0.0.7", "--version", "2.3.4.5",
                                 "--channels", "8", "--relays", "2", "--service-port", "9100"}));
    Found found;
    CDiscovery_Harlo harlo(loopbackTo(responder.port()));
    ASSERT_TRUE(harlo.Init(discoverytest::freeUdpPort(), found.callback()));
    ASSERT_TRUE(harlo.Start());
    // collect(1) also watches kQuiet for a second record, so a record made from the echoed request
    // would fail the size check.
    const auto records = found.collect(1);
    EXPECT_TRUE(harlo.Stop());
    ASSERT_EQ(records.size(), 1u);
    expectRecord(records[0], record("10.0.0.7", "Front", "00:1a:2b:3c:4d:5e", "MODEL-1", 8, 2,
                                    "2.3.4", 9100, 0));
}

TEST(DiscoveryTest, ZubraFindsARecorderThroughTheDeviceLibrary)
{
    CResponder responder;
    ASSERT_TRUE(responder.start({"--family", "zubra", "--bind", "127.0.0.1", "--name", "Yard",
                                 "--model", "ZB-808", "--address", "10.0.0.9", "--channels", "8",
                                 "--service-port", "7000"}));
    Found found;
    CDiscovery_Zubra zubra;
    // SetTarget points the search at the responder, and a receive timeout of kWait keeps the
    // search open long enough for collect.
    zubra.SetTarget("127.0.0.1", responder.port());
    zubra.SetReceiveTimeout(static_cast<int>(std::chrono::milliseconds(kWait).count()));
    ASSERT_TRUE(zubra.Init(0, found.callback()));
    ASSERT_TRUE(zubra.Start());
    const auto records = found.collect(1);
    EXPECT_TRUE(zubra.Stop()); // ends the search at once, though it would wait kWait for more
    ASSERT_EQ(records.size(), 1u);
    // modelGroup 4 matches Zubra's family number in CreateDiscovery, as 0 does for Harlo and 1 for
    // Pinetron; mac and version stay empty.
    expectRecord(records[0], record("10.0.0.9", "Yard", "", "ZB-808", 8, 0, "", 7000, 4));
}

// Broadcast for real, in a namespace: each of the two client addresses asks once, the
// recorder answers each, and the requests the set hears back yield nothing.
TEST(DiscoveryTest, HarloBroadcastFindsTheRecorderFromEveryAddress)
{
    CNetNamespaces ns;
    if (!ns.ok())
        GTEST_SKIP() << "no network namespace for broadcasting: " << ns.error();
    CResponder responder;
    // The responder listens on port 1010, the same port the discovery is given in Init.
    ASSERT_TRUE(responder.start(
        {"--family", "harlo", "--port", "1010", "--name", "Gate", "--address", "10.77.0.100"},
        ns.responderNamespace()));
    std::vector<FINDSTREAM> records;
    ASSERT_TRUE(ns.runInClient([&] {
        // Found is declared before harlo, so harlo is destroyed first and no callback can reach a
        // destroyed Found.
        Found found;
        CDiscovery_Harlo harlo;
        harlo.Init(1010, found.callback());
        harlo.Start();
        // One answer per client address is expected; requests heard back must not add records.
        records = found.collect(CNetNamespaces::kClientAddresses.size());
        harlo.Stop();
    }));
    ASSERT_EQ(records.size(), CNetNamespaces::kClientAddresses.size());
    for (const FINDSTREAM& r : records)
        expectRecord(r, record("10.77.0.100", "Gate", "00:1a:2b:3c:4d:5e", "MODEL-1", 4, 1, "1.2.3",
                               9000, 0));
}

// Two recorders answering at once on the two ports give whole records, never a mix.
TEST(DiscoveryTest, PinetronTwoRecordersAnsweringAtOnceGiveSeparateRecords)
{
    CNetNamespaces ns;
    if (!ns.ok())
        GTEST_SKIP() << "no network namespace for broadcasting: " << ns.error();
    CResponder alpha, beta;
    // The two responders listen on 9998 and 9999, while Init is given only 9998, so a single
    // search must hear both ports.
    ASSERT_TRUE(alpha.start({"--family", "pinetron", "--port", "9998", "--name", "ALPHA",
                             "--channels", "16", "--service-port", "8001", "--relays", "3"},
                            ns.responderNamespace()));
    ASSERT_TRUE(beta.start({"--family", "pinetron", "--port", "9999", "--name", "Beta",
                            "--channels", "8", "--service-port", "8002", "--relays", "1"},
                           ns.responderNamespace()));
    // Found lives outside the client call so that overlapped can be checked afterwards.
    Found found;
    std::vector<FINDSTREAM> records;
    ASSERT_TRUE(ns.runInClient([&] {
        CDiscovery_Pinetron pinetron;
        pinetron.Init(9998, found.callback());
        pinetron.Start();
        // Each recorder answers once per client address, so twice that many records are awaited.
        records = found.collect(2 * CNetNamespaces::kClientAddresses.size());
        pinetron.Stop();
    }));
    // Callbacks fed from both ports must never run at the same time.
    EXPECT_FALSE(found.overlapped);
    const std::map<std::string, FINDSTREAM> expected = {
        {"ALPHA", record("10.77.0.100", "ALPHA", "", "", 16, 3, "", 8001, 1)},
        {"Beta", record("10.77.0.100", "Beta", "", "", 8, 1, "", 8002, 1)}};
    std::map<std::string, int> seen;
    // Each record must carry one recorder's whole set of fields, and records are counted per name.
    for (const FINDSTREAM& r : records) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(expected.count(r.name));
        expectRecord(r, expected.at(r.name));
        ++seen[r.name];
    }
    const int perRecorder = static_cast<int>(CNetNamespaces::kClientAddresses.size());
    EXPECT_EQ(seen, (std::map<std::string, int>{{"ALPHA", perRecorder}, {"Beta", perRecorder}}));
}

TEST(DiscoveryTest, ZubraBroadcastFindsTheRecorder)
{
    CNetNamespaces ns;
    if (!ns.ok())
        GTEST_SKIP() << "no network namespace for broadcasting: " << ns.error();
    CResponder responder;
    ASSERT_TRUE(responder.start(
        {"--family", "zubra", "--port", "8000", "--name", "Dock", "--address", "10.77.0.100"},
        ns.responderNamespace()));
    std::vector<FINDSTREAM> records;
    ASSERT_TRUE(ns.runInClient([&] {
        Found found;
        CDiscovery_Zubra zubra;
        // The same kWait receive timeout keeps the broadcast search open for collect.
        zubra.SetReceiveTimeout(static_cast<int>(std::chrono::milliseconds(kWait).count()));
        zubra.Init(0, found.callback());
        zubra.Start();
        records = found.collect(1);
        zubra.Stop();
    }));
    ASSERT_EQ(records.size(), 1u);
    // Exactly one record is expected here, though the client has two addresses.
    expectRecord(records[0], record("10.77.0.100", "Dock", "", "MODEL-1", 4, 0, "", 9000, 4));
}
