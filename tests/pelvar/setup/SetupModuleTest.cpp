// The remote setup module against the simulated recorder: the fetch of a current recorder's setup
// package and the start of its program, and the older recorders' setup modules shown in a window
// of a private X server.

#include "SetupTestKit.h"
#include "TestModule.h"
#include "ZubraSim.h"
#include "pelvar.h"
#include "pelvar/src/setup/setup_sign.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

using namespace zux2test;

namespace {

// Lowercase hex of each byte, high nibble first, so "ab" becomes "6162"; the simulator log carries
// request payloads in this form.
std::string hexOf(const std::string& s)
{
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// How often the device was asked to open the remote file for reading.
int opens(const CZubraSim& sim, const std::string& remote)
{
    // The read request holds "fname:<path> mode:r"; each log line containing its hex form counts
    // once.
    const std::string payload = hexOf("fname:" + remote + " mode:r");
    int n = 0;
    for (const std::string& line : sim.log())
        n += line.find(payload) != std::string::npos;
    return n;
}

// Copies the handle's reason text into a zeroed 256-byte buffer; the returned reason number is
// dropped here.
std::string reasonText(void* h)
{
    char buf[256] = {};
    pelvar_get_reason(h, buf, sizeof buf);
    return buf;
}

// The same CRC-32 as the device side, used to build the CRC parts of the cache file names.
uint32_t crcOf(const std::string& data)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// Eight lowercase hex digits with leading zeros, the form cache names use for CRC and size; 65536
// gives 00010000.
std::string hex8(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// Polls done every 20 ms and returns false once ms have passed without it holding; done runs at
// least once.
bool waitUntil(const std::function<bool()>& done, int ms = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One setup handle with its notify log; deleted with the object.
struct CSetupHandle
{
    void* h = pelvar_setup_new(0);
    CNotifyLog notify;
    // Callbacks go to this object's log unless runToEnd(log) redirects them.
    CSetupHandle() { pelvar_set_cb(h, &CNotifyLog::callback, &notify); }
    ~CSetupHandle() { pelvar_setup_delete(h); }
    // Connects and waits for the worker to end; its disconnect value.
    int64_t runToEnd() { return runToEnd(notify); }
    // The callback is switched before connect, so no event of this run reaches an earlier log.
    // Returns -999 if connect keeps failing for the whole wait, -998 if no disconnect callback
    // arrives, and otherwise the value that callback carried.
    int64_t runToEnd(CNotifyLog& log)
    {
        pelvar_set_cb(h, &CNotifyLog::callback, &log);
        // The worker of an earlier run may still be on its way out after its last callback.
        if (!waitUntil([&] { return pelvar_setup_connect(h) == 0; }))
            return -999;
        if (!log.waitFor(CB_PELVAR_DISCONNECT))
            return -998;
        return log.value(CB_PELVAR_DISCONNECT);
    }
};

// What every test shares: a signing authority trusted by the library, and its own folders.
class SetupModule : public ::testing::Test
{
protected:
    // Built once per suite: the own signer, whose trust file each test installs, and a foreign
    // one, whose signatures the tests expect to be refused.
    static void SetUpTestSuite()
    {
        s_keys = makeTempDir("setup-keys");
        mkdir((s_keys + "/own").c_str(), 0755);
        mkdir((s_keys + "/foreign").c_str(), 0755);
        s_signer = std::make_unique<CSigner>(s_keys + "/own");
        s_foreign = std::make_unique<CSigner>(s_keys + "/foreign");
    }
    static void TearDownTestSuite()
    {
        s_signer.reset();
        s_foreign.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_signer->ok() && s_foreign->ok());
        // Trust is installed before any test fetches or starts a signed file.
        dl_setup_set_trust(s_signer->trustFile().c_str());
        m_dir = makeTempDir("setup-module");
        m_home = m_dir + "/home";
        mkdir(m_home.c_str(), 0755);
        // Fetched files of the older recorders go to the home folder.
        setenv("HOMEDRIVE", "", 1);
        setenv("HOMEPATH", m_home.c_str(), 1);
    }
    void TearDown() override { dl_setup_set_trust(nullptr); }

    // Writes a signed copy of from into the test folder under name; a failed signing is reported,
    // yet the path is still returned.
    std::string signedCopy(const std::string& from, const std::string& name,
                           const CSigner& signer) const
    {
        const std::string out = m_dir + "/" + name;
        EXPECT_TRUE(signer.sign(from, out));
        return out;
    }

    static std::string s_keys;
    static std::unique_ptr<CSigner> s_signer, s_foreign;
    std::string m_dir, m_home;
};
std::string SetupModule::s_keys;
std::unique_ptr<CSigner> SetupModule::s_signer, SetupModule::s_foreign;

// A current recorder serving a setup package: the archive holds the signed setup program.
class SetupPackage : public SetupModule
{
protected:
    void SetUp() override
    {
        SetupModule::SetUp();
        const std::string program = signedCopy(SETUP_PROGRAM_PROBE, "program.signed", *s_signer);
        m_program = readWholeFile(program);
        // 70000 L's followed by "end" make a 70003-byte entry whose tail shows it was unpacked
        // whole.
        m_lang = std::string(70000, 'L') + "end";
        m_archive = m_dir + "/rs.7z";
        ASSERT_TRUE(write7z(m_archive, {{"rs.win32.exe", m_program, CArchiveEntry::File, 0755},
                                        {"lang/en.qm", m_lang, CArchiveEntry::File, 0644}}));
        // The folder name has a space; the run test expects paths inside it to reach the program
        // as one argument each.
        m_folder = m_dir + "/setup files";
    }

    // setup is spliced in as the value of the "setup" key to turn faults on; rights and conf vary
    // per test.
    std::string scenario(const std::string& setup = "{}", int rights = 31,
                         const std::string& conf = "conf text") const
    {
        return R"({"device": {"protocol": "5aa5", "model": "ZR-1648",
                   "users": [{"id": "admin", "password": "pw1", "rights": )" +
               std::to_string(rights) + R"(}]},
                  "files": {"/dvr/rs.7z": {"path": ")" +
               m_archive + R"("}, "/dvr/rs.conf": {"text": ")" + conf +
               R"("}, "/dvr/rs.png": {"hex": "89504e470d0a1a0a"}},
                  "setup": )" +
               setup + "}";
    }

    void prepare(CSetupHandle& s, int port) const
    {
        pelvar_set_login(s.h, "127.0.0.1", port, "admin", "pw1", 10);
        // A window of 1 is given because connect refuses a handle with no window, as the end of
        // FailuresByTheirCause shows.
        pelvar_setup_set_wnd(s.h, 1, -1, -1, 0, 0);
        pelvar_setup_set_dll_path(s.h, m_folder.c_str());
    }

    std::string m_program, m_lang, m_archive, m_folder;
};

TEST_F(SetupPackage, FetchesCachesAndUnpacks)
{
    CZubraSim sim(scenario());
    ASSERT_TRUE(sim.ok());
    const std::string conf = "conf text", png("\x89PNG\r\n\x1a\n", 8);
    const std::string archive = readWholeFile(m_archive);
    // Cache names carry model, CRC and size, the last two as eight hex digits, so any change to
    // the archive yields a new name.
    const std::string archiveName = m_folder + "/rs.win32#ZR-1648#" + hex8(crcOf(archive)) + "#" +
                                    hex8(static_cast<uint32_t>(archive.size())) + ".7z";
    const std::string confName = m_folder + "/ZR-1648#" + hex8(crcOf(conf)) + ".conf";
    const std::string pngName = m_folder + "/ZR-1648#" + hex8(crcOf(png)) + ".png";
    {
        CSetupHandle s;
        prepare(s, sim.port());
        EXPECT_EQ(s.runToEnd(), 0) << reasonText(s.h);
        EXPECT_EQ(s.notify.count(CB_PELVAR_SETUP_READY), 1);
        EXPECT_EQ(s.notify.value(CB_PELVAR_SETUP_READY), 0);
        EXPECT_EQ(s.notify.value(CB_PELVAR_CONNECT), 0);
        EXPECT_EQ(readWholeFile(archiveName), archive);
        EXPECT_EQ(readWholeFile(confName), conf);
        EXPECT_EQ(readWholeFile(pngName), png);
        EXPECT_EQ(readWholeFile(m_folder + "/rs.win32.exe"), m_program);
        EXPECT_EQ(readWholeFile(m_folder + "/lang/en.qm"), m_lang);
        // No .tmp copy is left behind, so the download ended under its final name.
        EXPECT_FALSE(pathExists(archiveName + ".tmp"));
        // The package run ends disconnected, and the simulator must see the session close.
        EXPECT_EQ(pelvar_connected(s.h), 0);
        EXPECT_TRUE(waitUntil([&] { return sim.logged({"\"event\": \"close\""}); }));
        EXPECT_EQ(opens(sim, "/dvr/rs.7z"), 1);

        // A second connect finds every copy current and downloads nothing.
        CNotifyLog second;
        EXPECT_EQ(s.runToEnd(second), 0) << reasonText(s.h);
        EXPECT_EQ(second.count(CB_PELVAR_SETUP_READY), 1);
        EXPECT_EQ(opens(sim, "/dvr/rs.7z"), 1);
        EXPECT_EQ(opens(sim, "/dvr/rs.conf"), 1);
        EXPECT_EQ(opens(sim, "/dvr/rs.png"), 1);
        // The disconnect takes the configuration away; the package stays cached.
        EXPECT_EQ(pelvar_setup_disconnect(s.h), 0);
        EXPECT_FALSE(pathExists(confName));
        EXPECT_TRUE(pathExists(archiveName));
    }
    // A changed file is fetched again under its new CRC; the others stay as they are.
    CZubraSim changed(scenario("{}", 31, "conf text 2"));
    ASSERT_TRUE(changed.ok());
    CSetupHandle s;
    prepare(s, changed.port());
    EXPECT_EQ(s.runToEnd(), 0) << reasonText(s.h);
    EXPECT_EQ(opens(changed, "/dvr/rs.conf"), 1);
    // The new simulator serves the same archive, with the same CRC and size, so the cached copy is
    // used and nothing is opened.
    EXPECT_EQ(opens(changed, "/dvr/rs.7z"), 0);
    EXPECT_EQ(readWholeFile(m_folder + "/ZR-1648#" + hex8(crcOf("conf text 2")) + ".conf"),
              "conf text 2");
}

TEST_F(SetupPackage, FailuresByTheirCause)
{
    struct Case
    {
        const char* what;
        std::string setup;
        int rights;
        int reason;
    } cases[] = {
        {"caps without its zero", R"({"caps_terminated": false})", 31, 83},
        {"caps without log:", R"({"caps": "dll:/dvr/rs.7z conf:/dvr/rs.conf img:/dvr/rs.png"})", 31,
         84},
        {"caps out of order",
         R"({"caps": "dll:/dvr/rs.7z conf:/dvr/rs.conf log:/l img:/dvr/rs.png"})", 31, 85},
        {"caps with an empty value",
         R"({"caps": "dll:/dvr/rs.7z conf:/dvr/rs.conf img:/dvr/rs.png log:"})", 31, 85},
        {"start refused", R"({"start_result": 1})", 31, 86},
        {"no setup right", "{}", 0x10 | 0x02, 101},
        {"archive missing",
         R"({"caps": "dll:/dvr/none.7z conf:/dvr/rs.conf img:/dvr/rs.png log:/l"})", 31, 32},
    };
    // caps must list dll:, conf:, img: and log: in that order, each with a value: a missing key
    // gives 84, a wrong order or empty value 85, and no terminating zero 83. Rights 0x12, which
    // lack bits 0x01, 0x04 and 0x08 of 31, give 101.
    for (const Case& c : cases) {
        CZubraSim sim(scenario(c.setup, c.rights));
        ASSERT_TRUE(sim.ok());
        CSetupHandle s;
        prepare(s, sim.port());
        EXPECT_LT(s.runToEnd(), 0) << c.what;
        char buf[256] = {};
        EXPECT_EQ(pelvar_get_reason(s.h, buf, sizeof buf), c.reason) << c.what << ": " << buf;
        EXPECT_EQ(s.notify.count(CB_PELVAR_SETUP_READY), 0) << c.what;
    }

    CSetupHandle s;
    pelvar_set_login(s.h, "127.0.0.1", 1, "admin", "pw1", 10);
    // With no window set, connect fails at once with -1 and names the missing window.
    EXPECT_EQ(pelvar_setup_connect(s.h), -1);
    EXPECT_EQ(reasonText(s.h), "Invalid Parameter!! wnd is NULL!!");
}

TEST_F(SetupPackage, RunStartsOnlyTheSignedProgramWithItsArguments)
{
    CZubraSim sim(scenario());
    ASSERT_TRUE(sim.ok());
    CSetupHandle s;
    prepare(s, sim.port());
    ASSERT_EQ(s.runToEnd(), 0) << reasonText(s.h);

    const std::string argsFile = m_dir + "/args.txt";
    // The probe program writes its arguments, one per line, to the file named here.
    setenv("SETUP_PROBE_ARGS", argsFile.c_str(), 1);
    const std::string cwd = m_dir + "/cwd";
    mkdir(cwd.c_str(), 0755);
    char old[4096];
    ASSERT_TRUE(getcwd(old, sizeof old));
    // The start runs in an empty folder, so any file the host text could create would show there.
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    // A host text that a shell would take as a second command.
    pelvar_set_login(s.h, "; touch x", 8000, "admin", "p w\"1", 10);
    EXPECT_EQ(pelvar_setup_run(s.h), 0) << reasonText(s.h);
    ASSERT_TRUE(waitUntil([&] { return pathExists(argsFile); }));
    EXPECT_EQ(chdir(old), 0);

    const std::string confPath = m_folder + "/ZR-1648#" + hex8(crcOf("conf text")) + ".conf";
    const std::string imgPath =
        m_folder + "/ZR-1648#" + hex8(crcOf(std::string("\x89PNG\r\n\x1a\n", 8))) + ".png";
    // Order is program name, -i host, -p port, -c conf, -r image, user, password; the host, the
    // password with its space and quote, and the paths with a space each arrive whole.
    EXPECT_EQ(readWholeFile(argsFile), "rs.win32.exe\n-i\n; touch x\n-p\n8000\n-c\n" + confPath +
                                           "\n-r\n" + imgPath + "\nadmin\np w\"1\n");
    // No file named x and an empty folder show the host text was never run as a command.
    EXPECT_FALSE(pathExists(cwd + "/x"));
    EXPECT_EQ(listTree(cwd), std::vector<std::string>{});

    // What is not started: a program unsigned, altered or signed by another, and bad values.
    const std::string program = m_folder + "/rs.win32.exe";
    const std::string good = readWholeFile(program);
    std::string altered = good;
    // One flipped bit inside the signed program must fail the check.
    altered[1000] = static_cast<char>(altered[1000] ^ 1);
    writeWholeFile(m_dir + "/unsigned", readWholeFile(SETUP_PROGRAM_PROBE));
    struct Bad
    {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"unsigned", readWholeFile(SETUP_PROGRAM_PROBE)},
        {"altered", altered},
        {"foreign", readWholeFile(signedCopy(SETUP_PROGRAM_PROBE, "foreign", *s_foreign))},
    };
    for (const Bad& b : bad) {
        std::remove(argsFile.c_str());
        writeWholeFile(program, b.bytes);
        chmod(program.c_str(), 0755);
        // A program failing the check gives 1 and a LoadLibrary reason naming its path.
        EXPECT_EQ(pelvar_setup_run(s.h), 1) << b.what;
        EXPECT_EQ(reasonText(s.h), "LoadLibrary " + program + " Fail!!") << b.what;
    }
    writeWholeFile(program, good);
    struct Login
    {
        const char* host;
        int port;
        const char* user;
    } logins[] = {{"127.0.0.1", 65535, "admin"},
                  {"", 8000, "admin"},
                  {"127.0.0.1", 8000, ""},
                  {"127.0.0.1", -1, "admin"}};
    // Port 65535 or -1, an empty host and an empty user are each refused with 1.
    for (const Login& l : logins) {
        pelvar_set_login(s.h, l.host, l.port, l.user, "pw", 10);
        EXPECT_EQ(pelvar_setup_run(s.h), 1) << l.host << ":" << l.port << " " << l.user;
    }
    CSetupHandle fresh; // nothing fetched: no conf, no image
    pelvar_set_login(fresh.h, "127.0.0.1", 8000, "admin", "pw", 10);
    pelvar_setup_set_dll_path(fresh.h, m_folder.c_str());
    EXPECT_EQ(pelvar_setup_run(fresh.h), 1);
    // None of them started anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // After the pause, a started program would have written this file.
    EXPECT_FALSE(pathExists(argsFile));
    unsetenv("SETUP_PROBE_ARGS");
}

// Older recorders: their setup module is loaded and shown in the caller's window.
class SetupDialog : public SetupModule
{
protected:
    // Each test gets a private X server with an 800 x 600 parent; the probe module logs one line
    // per call to calls.txt and takes 400 x 300 as its size, and New succeeds unless a case sets
    // SETUP_PROBE_NEW_ZERO.
    void SetUp() override
    {
        SetupModule::SetUp();
        ASSERT_TRUE(m_x.ok());
        m_parent = m_x.makeWindow(800, 600);
        ASSERT_NE(m_parent, 0u);
        m_log = m_dir + "/calls.txt";
        setenv("SETUP_PROBE_LOG", m_log.c_str(), 1);
        unsetenv("SETUP_PROBE_NEW_ZERO");
        setenv("SETUP_PROBE_SIZE", "400x300", 1);
        m_module = signedCopy(SETUP_MODULE_PROBE, "rs.signed.dll", *s_signer);
    }
    void TearDown() override
    {
        unsetenv("SETUP_PROBE_LOG");
        SetupModule::TearDown();
    }

    // Lines of the call log; empty if the module never wrote it.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> lines;
        std::istringstream in(readWholeFile(m_log));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // rfind(prefix, 0) == 0 tests whether a line starts with prefix.
    bool called(const std::string& prefix) const
    {
        for (const std::string& l : calls())
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    // A generation-3 recorder (or generation 2 with model "HN-RB04") serving its module.
    static std::string scenario(const std::string& model, const std::string& module,
                                const std::string& setup = "{}", const char* version = "1.0.0.0")
    {
        // Both module paths serve the same file; each model has its own conf text.
        return R"({"device": {"protocol": "55aa", "model": ")" + model +
               R"(", "oem": "ACME", "firmware": ")" + version +
               R"(", "num_cam": 8, "ntsc": true,
                   "users": [{"id": "admin", "password": "pw1", "rights": 31}]},
                  "files": {"/dvr/rs.dll": {"path": ")" +
               module + R"("}, "/dvr/rs_rb04_0012.dll": {"path": ")" + module +
               R"("}, "/dvr/ACME-ZOVR08.conf": {"text": "zovr conf"},
                   "/dvr/HN-RB04.conf": {"text": "rb conf"}},
                  "setup": )" +
               setup + "}";
    }

    void prepare(CSetupHandle& s, int port) const
    {
        pelvar_set_login(s.h, "127.0.0.1", port, "admin", "pw1", 10);
        // -1, -1, 0, 0 leave placement to the library, which centres the 400 x 300 dialog: (800 -
        // 400) / 2 = 200 and (600 - 300) / 2 = 150.
        pelvar_setup_set_wnd(s.h, m_parent, -1, -1, 0, 0);
    }

    CXvfb m_x;
    uintptr_t m_parent = 0;
    std::string m_log, m_module;
};

TEST_F(SetupDialog, Generation3ModuleShownInTheWindowUntilDisconnect)
{
    CZubraSim sim(scenario("ZOVR08", m_module));
    ASSERT_TRUE(sim.ok());
    CSetupHandle s;
    prepare(s, sim.port());
    ASSERT_EQ(pelvar_setup_connect(s.h), 0);
    ASSERT_TRUE(waitUntil([&] { return called("DoModal"); })) << reasonText(s.h);
    EXPECT_EQ(s.notify.count(CB_PELVAR_SETUP_READY), 1);
    const std::string conf = m_home + "/ACME-ZOVR08.";
    const std::vector<std::string> c = calls();
    ASSERT_GE(c.size(), 5u);
    EXPECT_EQ(c[0], "New");
    EXPECT_EQ(c[1], "SetLogin 127.0.0.1 " + std::to_string(sim.port()) + " admin pw1");
    // SetCfg gets the fetched conf path in the home folder, then the model and three numbers.
    EXPECT_EQ(c[2].rfind("SetCfg " + conf, 0), 0u) << c[2];
    EXPECT_NE(c[2].find(".conf ZOVR08 1 0 0"), std::string::npos) << c[2];
    EXPECT_EQ(c[3], "GetWndHandle");
    // Centred in the 800 x 300 parent at its own size, and a child of it.
    EXPECT_EQ(c[4], "DoModal " + std::to_string(m_parent) +
                        " 0 0 0 0 placed 200 150 400 300 "
                        "parent 1");
    // The path runs from after "SetCfg " (7 characters) to the next space.
    const std::string confPath = c[2].substr(7, c[2].find(' ', 7) - 7);
    EXPECT_EQ(readWholeFile(confPath), "zovr conf");
    EXPECT_EQ(pelvar_connected(s.h), 1);

    // Disconnect calls Exit and then Delete on the module, removes the fetched conf and ends the
    // worker with 0.
    EXPECT_EQ(pelvar_setup_disconnect(s.h), 0);
    const std::vector<std::string> after = calls();
    ASSERT_GE(after.size(), 7u);
    EXPECT_EQ(after[5], "Exit");
    EXPECT_EQ(after[6].rfind("Delete", 0), 0u);
    EXPECT_EQ(after.size(), 7u); // deleted once
    EXPECT_FALSE(pathExists(confPath));
    EXPECT_EQ(s.notify.value(CB_PELVAR_DISCONNECT), 0);
}

TEST_F(SetupDialog, DisconnectRightAfterConnectReachesTheDialog)
{
    CZubraSim sim(scenario("ZOVR08", m_module));
    ASSERT_TRUE(sim.ok());
    CSetupHandle s;
    prepare(s, sim.port());
    ASSERT_EQ(pelvar_setup_connect(s.h), 0);
    // Disconnect straight after connect still reaches the shown dialog: DoModal, Exit and Delete
    // are all logged by the time it returns.
    EXPECT_EQ(pelvar_setup_disconnect(s.h), 0) << reasonText(s.h);
    const std::vector<std::string> c = calls();
    ASSERT_GE(c.size(), 7u) << reasonText(s.h);
    EXPECT_EQ(c[4].rfind("DoModal", 0), 0u);
    EXPECT_EQ(c[5], "Exit");
    EXPECT_EQ(c[6].rfind("Delete", 0), 0u);
}

TEST_F(SetupDialog, FetchedModulesLoadOnlyWhenSignedAndComplete)
{
    struct Case
    {
        const char* what;
        std::string module;
        bool newZero;
        int reason;
        const char* text; // before the path
    } cases[] = {
        {"unsigned", SETUP_MODULE_PROBE, false, 87, "LoadLibrary "},
        {"foreign", signedCopy(SETUP_MODULE_PROBE, "foreign.dll", *s_foreign), false, 87,
         "LoadLibrary "},
        {"without Exit", signedCopy(SETUP_MODULE_PROBE_NOEXIT, "noexit.dll", *s_signer), false, 93,
         "Exit in "},
        {"New fails", m_module, true, 95, "New in "},
    };
    for (const Case& c : cases) {
        // The log is removed first, so a module that never ran leaves none.
        std::remove(m_log.c_str());
        if (c.newZero)
            setenv("SETUP_PROBE_NEW_ZERO", "1", 1);
        CZubraSim sim(scenario("ZOVR08", c.module));
        ASSERT_TRUE(sim.ok());
        CSetupHandle s;
        prepare(s, sim.port());
        // Each case ends the worker with -1; the reason text starts with its prefix and the cached
        // module's path in the home folder.
        EXPECT_EQ(s.runToEnd(), -1) << c.what;
        char buf[256] = {};
        EXPECT_EQ(pelvar_get_reason(s.h, buf, sizeof buf), c.reason) << c.what;
        EXPECT_EQ(std::string(buf).rfind(c.text + m_home + "/rs#ACME-ZOVR08#", 0), 0u)
            << c.what << ": " << buf;
        // A module that failed its check never ran any code of its own.
        if (c.reason == 87) {
            EXPECT_FALSE(pathExists(m_log)) << c.what;
        }
        unsetenv("SETUP_PROBE_NEW_ZERO");
        // Every copy is named by its CRC: a different module is a different file.
        for (const std::string& f : listTree(m_home))
            std::remove((m_home + "/" + f).c_str());
    }
}

TEST_F(SetupDialog, Generation2ReusesItsModuleAndHonoursRefusals)
{
    CZubraSim sim(scenario("HN-RB04", m_module, R"({"module_version": "12"})"));
    ASSERT_TRUE(sim.ok());
    CSetupHandle s;
    prepare(s, sim.port());
    for (int round = 0; round < 2; ++round) {
        std::remove(m_log.c_str());
        ASSERT_EQ(pelvar_setup_connect(s.h), 0);
        ASSERT_TRUE(waitUntil([&] { return called("DoModal"); })) << reasonText(s.h);
        const std::vector<std::string> c = calls();
        EXPECT_NE(c[2].find("/HN-RB04."), std::string::npos) << c[2];
        EXPECT_NE(c[2].find(".conf HN-RB04 1 0 0"), std::string::npos) << c[2];
        EXPECT_EQ(pelvar_setup_disconnect(s.h), 0);
    }
    // Over two rounds the module is opened once and cached under a name with model, oem and the
    // four-digit version, while the conf is fetched each round.
    EXPECT_EQ(opens(sim, "/dvr/rs_rb04_0012.dll"), 1);
    EXPECT_EQ(opens(sim, "/dvr/HN-RB04.conf"), 2);
    EXPECT_TRUE(pathExists(m_home + "/rs#HN-RB04#ACME#0012.dll"));

    struct Refusal
    {
        int code;
        const char* text;
    } refusals[] = {{-100, "Network Port Mismatched!!"},
                    {-101, "Invalid Parameter!!"},
                    {-102, "DVR Storage is not initialized!!"},
                    {5, "reason:47"}};
    for (const Refusal& r : refusals) {
        for (const char* model : {"HN-RB04", "ZOVR08"}) {
            CZubraSim refusing(
                scenario(model, m_module, "{\"refusal\": " + std::to_string(r.code) + "}"));
            ASSERT_TRUE(refusing.ok());
            CSetupHandle h;
            prepare(h, refusing.port());
            // Each refusal code becomes the worker's result with reason 47, for both generations;
            // -100 to -102 have texts of their own and any other code reads reason:47.
            EXPECT_EQ(h.runToEnd(), r.code) << model;
            char buf[256] = {};
            EXPECT_EQ(pelvar_get_reason(h.h, buf, sizeof buf), 47) << model;
            EXPECT_STREQ(buf, r.text) << model;
        }
    }
}

TEST_F(SetupDialog, Generation1RunsTheCallersModule)
{
    const std::string scenario1 = R"({"device": {"protocol": "55aa", "model": "HN-Q04",
        "version_text": "HNQ#1.3.8.0", "num_cam": 4,
        "users": [{"id": "admin", "password": "pw1", "rights": 31}]}})";
    CZubraSim sim(scenario1);
    ASSERT_TRUE(sim.ok());
    {
        CSetupHandle s;
        prepare(s, sim.port());
        // A generation 1 recorder needs the caller's module: none set fails with this text, and a
        // missing path is named in the reason.
        EXPECT_EQ(s.runToEnd(), -1);
        EXPECT_EQ(reasonText(s.h), "Dll Path Not Initialized!!");
        pelvar_setup_set_dll(s.h, (m_dir + "/none.dll").c_str());
        CNotifyLog second;
        EXPECT_EQ(s.runToEnd(second), -1);
        EXPECT_EQ(reasonText(s.h), "File " + m_dir + "/none.dll Not Found!!");
    }
    {
        // The caller's own module is loaded as given, signed or not.
        CSetupHandle s;
        prepare(s, sim.port());
        // An explicit position and size, 5, 6, 300, 200, reach DoModal unchanged.
        pelvar_setup_set_wnd(s.h, m_parent, 5, 6, 300, 200);
        pelvar_setup_set_dll(s.h, SETUP_MODULE_PROBE);
        pelvar_setup_set_lang(s.h, "deu");
        ASSERT_EQ(pelvar_setup_connect(s.h), 0);
        ASSERT_TRUE(waitUntil([&] { return called("DoModal"); })) << reasonText(s.h);
        const std::vector<std::string> c = calls();
        ASSERT_GE(c.size(), 4u);
        EXPECT_EQ(c[0], "New");
        EXPECT_EQ(c[1], "SetLogin 127.0.0.1 " + std::to_string(sim.port()) + " admin pw1");
        EXPECT_EQ(c[2], "SetLang deu");
        EXPECT_EQ(c[3], "DoModal " + std::to_string(m_parent) + " 5 6 300 200");
        EXPECT_EQ(pelvar_setup_disconnect(s.h), 0);
        // The module's own answer is the worker's result.
        EXPECT_EQ(s.notify.value(CB_PELVAR_DISCONNECT), 7);
    }
    std::remove(m_log.c_str());
    // With New forced to return zero, the run fails with a create reason naming the module.
    setenv("SETUP_PROBE_NEW_ZERO", "1", 1);
    CSetupHandle s;
    prepare(s, sim.port());
    pelvar_setup_set_dll(s.h, SETUP_MODULE_PROBE);
    EXPECT_EQ(s.runToEnd(), -1);
    EXPECT_EQ(reasonText(s.h), std::string("create in ") + SETUP_MODULE_PROBE + " Fail!!");
    unsetenv("SETUP_PROBE_NEW_ZERO");
}

} // namespace
