/*
 * Checks the library's common C entry points on a module handle of the test kind. It covers reason
 * texts, bounded copies of the version and names, init and exit counting, refusal of bad handles,
 * keyed data, channel bounds and the home folder lookup. Handle creates a module with client id
 * 1234 and deletes it at scope end. Tests write its fields directly and read them back through the
 * public calls. Buffers are prefilled with 'x', so a byte written past the allowed length shows
 * up.
 */
#include "TestModule.h"

#include "pelvar.h"
#include "pelvar/src/codec/hnq_codec.h"
#include "pelvar/src/common/dl_common.h"
#include "pelvar/src/common/dl_lock.h"
#include "pelvar/src/common/dl_reason.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using zux2test::CTestModule;
using zux2test::kTestKind;

// A module handle of the test kind, deleted at scope end.
struct Handle
{
    // Creating with id 1234 gives the fixed client id that SettersAndKeys reads back with
    // pelvar_client_id.
    Handle() : m(dl_module_create<CTestModule>(&kTestKind, 1234)) {}
    ~Handle()
    {
        // Skips the delete when create gave no module.
        if (m)
            dl_module_delete(m);
    }
    CTestModule* m;
    // The public calls take an opaque void*, and the module pointer itself serves as that handle.
    void* h() const { return m; }
};

// Sets the reason code, text and number on a fresh module, then returns what pelvar_get_reason
// wrote; the call's return value must equal the code.
std::string reasonText(int code, const char* text, int num)
{
    Handle handle;
    handle.m->reason = code;
    dl_copy_text(handle.m->reason_text, sizeof handle.m->reason_text, text);
    handle.m->reason_num = num;
    char buf[256];
    // Prefilled so that a missing terminator shows as trailing 'x' bytes in the returned string.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(code, pelvar_get_reason(handle.h(), buf, sizeof buf));
    return buf;
}

TEST(PelvarCommon, ReasonTexts)
{
    struct Case
    {
        int code;
        const char* text;
        int num;
        const char* expected;
    };
    // A code with no text of its own falls back to "reason:<code>", as 2, 38, 125, 116 and -3
    // show. Code 47 picks its text by the negative number, and a number it does not know, such as
    // 5, also falls back.
    const Case cases[] = {
        {0, "", 0, "Success"},
        {1, "disk full on device", 0, "disk full on device"},
        {2, "", 0, "reason:2"},
        {38, "", 0, "reason:38"},
        {4, "nvr.example", 0, "Error: gethostbyname nvr.example failed!!"},
        {14, "", 10054, "WSAGetLastError 10054"},
        {18, "", 104, "Function Netowrk recv Error!! errno = 104"},
        {21, "", 300000, "sock_read 300000 failed!!"},
        {29, "/tmp/a.bin", 0, "/tmp/a.bin open failed!!"},
        {34, "", 0, "Kill!!"},
        {47, "", -100, "Network Port Mismatched!!"},
        {47, "", -101, "Invalid Parameter!!"},
        {47, "", -102, "DVR Storage is not initialized!!"},
        {47, "", 5, "reason:47"},
        {61, "1.2.0.0", 0, "Error!! Firmware 1.2.0.0 (At Least 1.3.8.0)"},
        {64, "", 0x0501, "DB Ver0501 Not supported!!"},
        {103, "", 0, "User Connection is Full!"},
        {124, "", 0, "P2P Server Program Update!"},
        {125, "", 0, "reason:125"},
        {-3, "", 0, "reason:-3"},
        {116, "", 0, "reason:116"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, reasonText(c.code, c.text, c.num)) << c.code;
}

TEST(PelvarCommon, ReasonTextIsCutAndTerminatedInShortBuffers)
{
    Handle handle;
    handle.m->reason = 24;
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // A length of 6 leaves room for five characters and a terminator, so the text is cut to
    // "Login" and buf[6] keeps its 'x'.
    EXPECT_EQ(24, pelvar_get_reason(handle.h(), buf, 6));
    EXPECT_STREQ("Login", buf);
    EXPECT_EQ('x', buf[6]);
}

TEST(PelvarCommon, VersionNeverWritesPastTheBuffer)
{
    struct Case
    {
        unsigned len;
        const char* expected;
    };
    // Length 1 gives an empty string and length 3 gives "0.". Length 8 exactly fits the seven
    // characters of the version and the terminator, and 100 changes nothing more.
    for (const Case c : {Case{1, ""}, Case{3, "0."}, Case{8, "0.7.3.9"}, Case{100, "0.7.3.9"}}) {
        char buf[128];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(0, pelvar_get_version(buf, c.len));
        EXPECT_STREQ(c.expected, buf) << c.len;
        // min(len, 9) is past both the allowed length and the 8 bytes the full version takes; for
        // len 100 it checks buf[9], which must still hold 'x'.
        EXPECT_EQ('x', buf[std::min(c.len, 9u)]) << "wrote past " << c.len;
    }
    // A null buffer still returns 0.
    EXPECT_EQ(0, pelvar_get_version(nullptr, 10));
}

// init returns 1 here because main already initialised the library. The first exit returns 0 and
// takes down the locks and the codec, and a second exit returns 1. The closing init returns 0 and
// brings both back, so later tests still run initialised.
TEST(PelvarCommon, InitAndExitAreCountedOnce)
{
    // The test main has initialised the library.
    EXPECT_EQ(1, pelvar_init());
    EXPECT_EQ(1, dl_locks_ready());
    EXPECT_EQ(1, hnq_codec_ready());
    EXPECT_EQ(0, pelvar_exit());
    EXPECT_EQ(0, dl_locks_ready());
    EXPECT_EQ(0, hnq_codec_ready());
    EXPECT_EQ(1, pelvar_exit());
    EXPECT_EQ(0, pelvar_init());
    EXPECT_EQ(1, dl_locks_ready());
    EXPECT_EQ(1, hnq_codec_ready());
}

TEST(PelvarCommon, BadHandlesAreRefusedWithoutTouchingThem)
{
    // A static zero block larger than a module record. Each call with it must fail, and the loop
    // at the end proves that no byte changed.
    alignas(16) static unsigned char notAHandle[4096] = {}; // larger than any module record
    char buf[16] = "keep";
    EXPECT_EQ(-1, pelvar_set_login(nullptr, "h", 1, "u", "p", 0));
    EXPECT_EQ(-1, pelvar_set_login(notAHandle, "h", 1, "u", "p", 0));
    EXPECT_EQ(-1, pelvar_set_cb(
                      notAHandle, [](void*, int32_t, int64_t) { return 0; }, buf));
    EXPECT_EQ(-1, pelvar_get_model(notAHandle, buf, sizeof buf));
    // The count call gives 0 for a refused handle, not -1 as the other calls do.
    EXPECT_EQ(0, pelvar_num_cam(notAHandle));
    EXPECT_EQ(0, pelvar_connected(nullptr));
    // The failed pelvar_get_model must not have written into buf.
    EXPECT_STREQ("keep", buf);
    for (unsigned char v : notAHandle)
        ASSERT_EQ(0, v);
}

TEST(PelvarCommon, SettersAndKeys)
{
    Handle handle;
    void* h = handle.h();
    EXPECT_EQ(-1, pelvar_set_login(h, nullptr, 80, "u", "p", 3));
    EXPECT_EQ(-1, pelvar_set_login(h, "host", 80, "u", nullptr, 3));
    const std::string longName(400, 'a');
    // A 400-character host is accepted but cut to 255 characters in ra->host.
    EXPECT_EQ(0, pelvar_set_login(h, longName.c_str(), 80, "user", "pw", 3));
    EXPECT_EQ(255u, std::strlen(handle.m->ra->host));

    EXPECT_EQ(1234u, pelvar_client_id(h));
    // With 0 as the id, the module still ends up with a nonzero client id.
    CTestModule* timed = dl_module_create<CTestModule>(&kTestKind, 0);
    EXPECT_NE(0u, pelvar_client_id(timed));
    dl_module_delete(timed);

    int value = 0;
    // Keys match case-sensitively: "timesync" sets the field and "TimeSync" is refused. A null
    // value pointer is refused too.
    EXPECT_EQ(0, pelvar_set_data(h, "timesync", &value));
    EXPECT_EQ(0u, handle.m->ra->timesync);
    EXPECT_EQ(-1, pelvar_set_data(h, "TimeSync", &value));
    EXPECT_EQ(-1, pelvar_set_data(h, "timesync", nullptr));

    // Not logged in: no version.
    EXPECT_EQ(-1, pelvar_get_data(h, "dvr version", &value));
    // "dvr version" is readable only while the module counts as logged in; the flag is cleared
    // again after the check.
    handle.m->ra->logged_in = 1;
    handle.m->ra->fw_version = 0x01030800;
    EXPECT_EQ(0, pelvar_get_data(h, "dvr version", &value));
    EXPECT_EQ(0x01030800, value);
    EXPECT_EQ(-1, pelvar_get_data(h, "DVR Version", &value));
    handle.m->ra->logged_in = 0;

    // Only the exact text "QOSH-VESTO" sets oem to 1. A trailing space, lower case, an empty text
    // or a prefix leave it at 0, while the call still returns 0.
    for (const char* text : {"QOSH-VESTO ", "qosh-vesto", "", "QOSH-VEST"}) {
        EXPECT_EQ(0, pelvar_set_oem(h, text));
        EXPECT_EQ(0u, handle.m->ra->oem) << text;
    }
    EXPECT_EQ(0, pelvar_set_oem(h, "QOSH-VESTO"));
    EXPECT_EQ(1u, handle.m->ra->oem);
}

TEST(PelvarCommon, ChannelGettersStayInsideTheTable)
{
    Handle handle;
    void* h = handle.h();
    hnq_ra_t* ra = handle.m->ra;
    // With num_cam 2, channel 2 lies outside the table even though its enabled flag is set.
    // Channel 1 is inside the table but not enabled.
    ra->num_cam = 2;
    ra->ch[0].enabled = 1;
    dl_copy_text(ra->ch[0].name, sizeof ra->ch[0].name, "Gate");
    dl_copy_text(ra->ch[1].ptz_driver, sizeof ra->ch[1].ptz_driver, "PELCO-D");
    ra->ch[2].enabled = 1; // beyond num_cam: not a channel
    char buf[256];
    EXPECT_EQ(1, pelvar_cam_valid(h, 0));
    EXPECT_EQ(0, pelvar_cam_valid(h, 1));
    EXPECT_EQ(0, pelvar_cam_valid(h, 2));
    EXPECT_EQ(0, pelvar_cam_valid(h, -1));
    // Names and drivers come back for any channel below num_cam, whether enabled or not, so
    // channel 1 gives its driver; channels 2 and -1 fail.
    EXPECT_EQ(0, pelvar_get_cam_name(h, 0, buf, sizeof buf));
    EXPECT_STREQ("Gate", buf);
    EXPECT_EQ(0, pelvar_get_ptz_driver(h, 1, buf, sizeof buf));
    EXPECT_STREQ("PELCO-D", buf);
    EXPECT_EQ(-1, pelvar_get_cam_name(h, 2, buf, sizeof buf));
    EXPECT_EQ(-1, pelvar_get_ptz_driver(h, -1, buf, sizeof buf));
    // A text as long as the field is cut and still terminated.
    std::memset(ra->model, 'M', 255);
    ra->model[255] = 0;
    char small[10];
    EXPECT_EQ(0, pelvar_get_model(h, small, sizeof small));
    EXPECT_STREQ("MMMMMMMMM", small);
    EXPECT_EQ(0, pelvar_get_model(h, buf, sizeof buf));
    EXPECT_EQ(255u, std::strlen(buf));
}

TEST(PelvarCommon, HomeFolderFallsBackToHome)
{
    struct Case
    {
        const char* drive;
        const char* path;
        const char* home;
        const char* expected;
    };
    // HOMEDRIVE and HOMEPATH are joined when both are set. HOMEPATH alone is used when there is no
    // drive, and HOME only when neither is set.
    const Case cases[] = {
        {"C:", "\\Users\\op", "/home/op", "C:\\Users\\op"},
        {nullptr, "\\Users\\op", "/home/op", "\\Users\\op"},
        {nullptr, nullptr, "/home/op", "/home/op"},
    };
    // HOME is saved and restored afterwards; the two drive and path variables are simply unset.
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    for (const Case& c : cases) {
        auto set = [](const char* name, const char* v) {
            if (v)
                setenv(name, v, 1);
            else
                unsetenv(name);
        };
        set("HOMEDRIVE", c.drive);
        set("HOMEPATH", c.path);
        set("HOME", c.home);
        // dl_home_folder takes no size, and 256 bytes covers these paths.
        char out[256];
        dl_home_folder(out);
        EXPECT_STREQ(c.expected, out);
    }
    unsetenv("HOMEDRIVE");
    unsetenv("HOMEPATH");
    setenv("HOME", savedHome.c_str(), 1);
}

} // namespace
