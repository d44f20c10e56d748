// The setup archive's unpacking and the signature check of fetched code.

#include "SetupTestKit.h"
#include "pelvar/src/setup/pelvar_setup.h"
#include "pelvar/src/setup/setup_sign.h"
#include "pelvar/src/setup/setup_unpack.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace zux2test;

namespace {

// Runs the unpacking with its report captured.
std::string unpackReport(const std::string& archive, const std::string& folder, int* result,
                         const dl_setup_unpack_bounds_t& bounds = dl_setup_unpack_default_bounds())
{
    // The unpacker writes its report to a FILE*, so an anonymous temporary stream catches it and
    // lets the test compare the exact text.
    FILE* out = tmpfile();
    *result = dl_setup_unpack_bounded(archive.c_str(), folder.c_str(), out, bounds);
    std::string text;
    // After the unpacker writes, the stream position sits at the end; without rewinding, fread
    // would return nothing and the report would read as empty.
    std::rewind(out);
    char buf[512];
    size_t n;
    // Reads in 512-byte chunks until fread returns 0, appending only the n bytes actually read, so
    // a 20-byte report appends just those 20.
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
        text.append(buf, n);
    std::fclose(out);
    return text;
}

mode_t modeOf(const std::string& path)
{
    struct stat st
    {
    };
    // lstat reports a symlink's own mode rather than its target's, which the hostile test needs
    // for S_ISLNK; a missing path yields 0, so every mode check on it fails.
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

TEST(SetupEntryPath, NamesStayInsideTheFolder)
{
    // Each expected path is the name normalised: backslashes become slashes, and "." parts and
    // doubled separators drop. A name is skipped, giving the empty string, if it climbs above the
    // folder, is absolute, carries a drive letter or ends up empty.
    struct Case
    {
        const char* name;
        const char* path; // "" = skipped
    } cases[] = {
        {"rs.win32.exe", "rs.win32.exe"},
        {"lang/en.qm", "lang/en.qm"},
        {"lang\\de.qm", "lang/de.qm"},
        {"./a//b/./c", "a/b/c"},
        {"a..b", "a..b"},
        {"..", ""},
        {"../x", ""},
        {"..\\x", ""},
        {"a/../../x", ""},
        {"a\\..\\b", ""},
        {"/abs", ""},
        {"\\abs", ""},
        {"C:\\win\\x", ""},
        {"c:x", ""},
        {"", ""},
        {".", ""},
        {"./", ""},
        // Narrowed to low bytes these would read "../x"; as written they are plain names.
        {"\xC4\xAE\xC4\xAE\xC4\xAFx", "\xC4\xAE\xC4\xAE\xC4\xAFx"},
    };
    // Streaming the name after the check shows which case failed.
    for (const Case& c : cases)
        EXPECT_EQ(dl_setup_entry_path(c.name), c.path) << c.name;
}

TEST(SetupUnpack, GoodEntriesAreWrittenUnderTheirNames)
{
    const std::string dir = makeTempDir("setup-unpack");
    const std::string archive = dir + "/good.7z";
    std::string big(300000, '\0');
    // The (i >> 9) term shifts the pattern every 512 bytes, so the body is not a short repeat; for
    // example, byte 1 is 131, and byte 512 is (67072 + 1) & 0xFF = 1.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
    // Covers an executable bit, an explicit folder entry, a backslash name that must land in a
    // subfolder, a large body, and a zero-length file that must still be created.
    ASSERT_TRUE(write7z(archive, {{"rs.win32.exe", "program", CArchiveEntry::File, 0755},
                                  {"lang", "", CArchiveEntry::Dir, 0755},
                                  {"lang/en.qm", "english", CArchiveEntry::File, 0644},
                                  {"data\\big.bin", big, CArchiveEntry::File, 0600},
                                  {"empty.txt", "", CArchiveEntry::File, 0644}}));
    const std::string out = dir + "/out";
    int result = -1;
    const std::string report = unpackReport(archive, out, &result);
    EXPECT_EQ(result, 0);
    // On success the whole report must equal this text, leading newline included.
    EXPECT_EQ(report, "\nEverything is Ok\n");
    EXPECT_EQ(readWholeFile(out + "/rs.win32.exe"), "program");
    EXPECT_EQ(readWholeFile(out + "/lang/en.qm"), "english");
    EXPECT_EQ(readWholeFile(out + "/data/big.bin"), big);
    EXPECT_TRUE(pathExists(out + "/empty.txt"));
    // Masking with 07777 keeps only the permission and special bits and drops the file-type bits
    // that lstat adds.
    EXPECT_EQ(modeOf(out + "/rs.win32.exe") & 07777, 0755u);
    EXPECT_EQ(modeOf(out + "/data/big.bin") & 07777, 0600u);

    // A second unpack over the first replaces the files.
    ASSERT_TRUE(write7z(archive, {{"lang/en.qm", "english 2", CArchiveEntry::File, 0644}}));
    EXPECT_EQ(unpackReport(archive, out, &result), "\nEverything is Ok\n");
    EXPECT_EQ(readWholeFile(out + "/lang/en.qm"), "english 2");
}

TEST(SetupUnpack, HostileEntriesWriteNothingOutsideAndNoLink)
{
    const std::string dir = makeTempDir("setup-hostile");
    const std::string outside = dir + "/outside";
    // The outside folder exists before unpacking, so listTree can prove it stays empty even though
    // a symlink entry points at it.
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    const std::string archive = dir + "/hostile.7z";
    const std::string narrowed = "\xC4\xAE\xC4\xAE\xC4\xAFnarrow"; // low bytes: "../narrow"
    // Each entry tries a different escape: parent climbs in slash and backslash form, an absolute
    // name, a link followed by a file through it, setuid and sticky bits, and the multibyte name.
    // good.txt checks that ordinary entries still land.
    ASSERT_TRUE(write7z(archive, {{"../x", "up", CArchiveEntry::File, 0644},
                                  {"/abs", "abs", CArchiveEntry::File, 0644},
                                  {"a/../../x2", "up2", CArchiveEntry::File, 0644},
                                  {"..\\x3", "up3", CArchiveEntry::File, 0644},
                                  {"lnk", "", CArchiveEntry::Symlink, 0777, outside},
                                  {"lnk/through", "through", CArchiveEntry::File, 0644},
                                  {"suid", "s", CArchiveEntry::File, 06755},
                                  {"sticky", "", CArchiveEntry::Dir, 01777},
                                  {narrowed, "n", CArchiveEntry::File, 0644},
                                  {"good.txt", "good", CArchiveEntry::File, 0644}}));
    const std::string out = dir + "/out";
    int result = -1;
    const std::string report = unpackReport(archive, out, &result);

    EXPECT_EQ(listTree(outside), std::vector<std::string>{});
    EXPECT_FALSE(pathExists(dir + "/x"));
    EXPECT_FALSE(pathExists(dir + "/x2"));
    EXPECT_FALSE(pathExists(dir + "/x3"));
    EXPECT_FALSE(pathExists("/abs"));
    EXPECT_FALSE(pathExists(dir + "/narrow"));
    // No link was made; "lnk/through" became a real folder and file inside.
    EXPECT_FALSE(S_ISLNK(modeOf(out + "/lnk")));
    EXPECT_EQ(readWholeFile(out + "/lnk/through"), "through");
    // The setuid bit of 06755 is dropped while 0755 survives; the sticky folder likewise loses
    // every special bit.
    EXPECT_EQ(modeOf(out + "/suid") & 07777, 0755u);
    EXPECT_EQ(modeOf(out + "/sticky") & 07000, 0u);
    EXPECT_EQ(readWholeFile(out + "/" + narrowed), "n");
    EXPECT_EQ(readWholeFile(out + "/good.txt"), "good");
    // The expected list is sorted before the comparison, matching the order in which listTree is
    // expected to return paths; none of the rejected names may appear under out.
    std::vector<std::string> kept = {"good.txt", "lnk", "lnk/through", narrowed, "sticky", "suid"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(listTree(out), kept);
    // Rejected entries are skipped without failing the run, so the result stays 0; the report is
    // printed only if this check fails.
    EXPECT_EQ(result, 0) << report;
}

TEST(SetupUnpack, ALinkAlreadyInTheFolderIsNotFollowed)
{
    const std::string dir = makeTempDir("setup-prelink");
    const std::string outside = dir + "/outside";
    const std::string out = dir + "/out";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    // Both links are in out before unpacking, one as a folder that an entry path passes through
    // and one as a file that an entry would replace; neither may be followed.
    ASSERT_EQ(symlink(outside.c_str(), (out + "/sub").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/target").c_str(), (out + "/file").c_str()), 0);
    const std::string archive = dir + "/a.7z";
    ASSERT_TRUE(write7z(archive, {{"sub/x", "x", CArchiveEntry::File, 0644},
                                  {"file", "y", CArchiveEntry::File, 0644}}));
    int result = 0;
    const std::string report = unpackReport(archive, out, &result);
    // Refusing to write through an existing link counts as a failed entry, so the whole run
    // returns -1.
    EXPECT_EQ(result, -1);
    EXPECT_NE(report.find("\nERROR: can not open output file\n"), std::string::npos) << report;
    EXPECT_EQ(listTree(outside), std::vector<std::string>{});
}

TEST(SetupUnpack, ReportsInTheToolsWords)
{
    const std::string dir = makeTempDir("setup-errors");
    int result = 0;
    // A missing archive and a file that is not an archive each produce a distinct message, and
    // that message is the entire report.
    EXPECT_EQ(unpackReport(dir + "/missing.7z", dir + "/out", &result),
              "\nERROR: can not open input file\n");
    EXPECT_EQ(result, -1);
    writeWholeFile(dir + "/junk.7z", std::string(4096, 'j'));
    EXPECT_EQ(unpackReport(dir + "/junk.7z", dir + "/out", &result),
              "\nERROR: decoder doesn't support this archive\n");
    EXPECT_EQ(result, -1);

    // A damaged file body: the entry fails, nothing else is claimed.
    const std::string archive = dir + "/crc.7z";
    std::string body(100000, 'a');
    ASSERT_TRUE(write7z(archive, {{"f.bin", body, CArchiveEntry::File, 0644}}));
    std::string bytes = readWholeFile(archive);
    ASSERT_GT(bytes.size(), 64u);
    // Because 0x55 is nonzero, the XOR always changes the byte, and the size check above
    // guarantees that offset 40 exists.
    bytes[40] = static_cast<char>(bytes[40] ^ 0x55);
    writeWholeFile(archive, bytes);
    const std::string report = unpackReport(archive, dir + "/out2", &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(report.find("Everything is Ok"), std::string::npos);
    // rfind starting at position 0 can only match at the start, so this checks that the report
    // begins with an error line.
    EXPECT_EQ(report.rfind("\nERROR", 0), 0u) << report;
}

// Archives whose header makes the reader allocate gigabytes: a stored header whose two folders
// claim 100 million streams each, and one with an LZMA-coded header that the reader decodes
// before it trusts the counts inside. Either ends as an error without taking the program along.
TEST(SetupUnpack, AHeaderClaimingHugeCountsEndsAsAnError)
{
    // The crafted archives are found in the source tree through this variable; if it is unset, the
    // test fails rather than skips.
    const char* source = std::getenv("ZUX2_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string corpus = std::string(source) + "/tests/pelvar/fuzz/setup_unpack_corpus/";
    const std::string dir = makeTempDir("setup-bomb");
    // Records the address-space limit first, so the comparison afterwards can show that unpacking
    // left this process's RLIMIT_AS unchanged.
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    for (const char* name : {"crash-stream-count-bomb.7z", "crash-coded-header-bomb.7z"}) {
        const std::string out = dir + "/" + name + ".out";
        int result = 0;
        const std::string report = unpackReport(corpus + name, out, &result);
        EXPECT_EQ(result, -1) << name;
        EXPECT_EQ(report.rfind("\nERROR: ", 0), 0u) << name << ": " << report;
        EXPECT_EQ(report.find("Everything is Ok"), std::string::npos) << name;
        // Nothing may be written under out, not even partly, before the error.
        EXPECT_EQ(listTree(out), std::vector<std::string>{}) << name;
    }
    // The bound was the child's alone.
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_cur);
}

// A reader that never ends (here: opening a FIFO nobody writes) is stopped by the wall-clock bound.
TEST(SetupUnpack, AStuckReaderIsStopped)
{
    const std::string dir = makeTempDir("setup-stuck");
    const std::string fifo = dir + "/never.7z";
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    dl_setup_unpack_bounds_t bounds = dl_setup_unpack_default_bounds();
    // A 200 ms wall-clock bound keeps the test short.
    bounds.wall = std::chrono::milliseconds(200);
    int result = 0;
    // A reader stopped by the time bound reports the same message as an archive the decoder cannot
    // read.
    EXPECT_EQ(unpackReport(fifo, dir + "/out", &result, bounds),
              "\nERROR: decoder doesn't support this archive\n");
    EXPECT_EQ(result, -1);
}

class SetupSign : public ::testing::Test
{
protected:
    // The keys are made once per suite: the own signer, whose trust file each test installs, and a
    // foreign signer whose signatures must be rejected.
    static void SetUpTestSuite()
    {
        s_dir = makeTempDir("setup-sign");
        mkdir((s_dir + "/own").c_str(), 0755);
        mkdir((s_dir + "/foreign").c_str(), 0755);
        s_signer = std::make_unique<CSigner>(s_dir + "/own");
        s_foreign = std::make_unique<CSigner>(s_dir + "/foreign");
    }
    static void TearDownTestSuite()
    {
        s_signer.reset();
        s_foreign.reset();
    }
    // Each test starts with the own signer trusted; TearDown clears the setting so no trust
    // carries over to later suites.
    void SetUp() override
    {
        ASSERT_TRUE(s_signer->ok() && s_foreign->ok());
        dl_setup_set_trust(s_signer->trustFile().c_str());
    }
    void TearDown() override { dl_setup_set_trust(nullptr); }

    // Opens the file and passes the descriptor; a missing file gives fd -1, which must also be
    // rejected. The reported size is discarded here.
    static int verify(const std::string& path)
    {
        const int fd = open(path.c_str(), O_RDONLY);
        long long size = -1;
        const int r = dl_setup_verify_fd(fd, &size);
        if (fd >= 0)
            close(fd);
        return r;
    }

    static std::string s_dir;
    static std::unique_ptr<CSigner> s_signer, s_foreign;
};
std::string SetupSign::s_dir;
std::unique_ptr<CSigner> SetupSign::s_signer, SetupSign::s_foreign;

TEST_F(SetupSign, OnlyAnIntactFileOfATrustedSignerPasses)
{
    const std::string plain = s_dir + "/plain.bin";
    // 5000 'p' bytes plus "end" make a 5003-byte payload, the size the verifier later reports.
    writeWholeFile(plain, std::string(5000, 'p') + "end");
    const std::string good = s_dir + "/good.bin";
    ASSERT_TRUE(s_signer->sign(plain, good));
    const std::string foreign = s_dir + "/foreign.bin";
    ASSERT_TRUE(s_foreign->sign(plain, foreign));
    std::string bytes = readWholeFile(good);
    const std::string tampered = s_dir + "/tampered.bin";
    // Offset 100 lies inside the 5003-byte payload, so the signature no longer matches the
    // content.
    bytes[100] = 'X';
    writeWholeFile(tampered, bytes);
    // The trailer names more signature than the file holds.
    bytes = readWholeFile(good);
    bytes[bytes.size() - 10] = static_cast<char>(0x7F);
    const std::string badLength = s_dir + "/badlength.bin";
    writeWholeFile(badLength, bytes);

    EXPECT_EQ(verify(good), 0);
    // An unsigned file, another signer's file, each damaged copy and a missing path must all give
    // -1.
    EXPECT_EQ(verify(plain), -1);
    EXPECT_EQ(verify(foreign), -1);
    EXPECT_EQ(verify(tampered), -1);
    EXPECT_EQ(verify(badLength), -1);
    EXPECT_EQ(verify(s_dir + "/none.bin"), -1);

    long long size = 0;
    const int fd = open(good.c_str(), O_RDONLY);
    EXPECT_EQ(dl_setup_verify_fd(fd, &size), 0);
    close(fd);
    // The size reported is the 5003-byte payload, not the whole signed file, which also carries
    // the signature.
    EXPECT_EQ(size, 5003);

    // Without a trust setting nothing is trusted.
    dl_setup_set_trust(nullptr);
    EXPECT_EQ(verify(good), -1);
    // A trust path that names a missing file behaves the same as having no trust setting.
    dl_setup_set_trust((s_dir + "/missing.pem").c_str());
    EXPECT_EQ(verify(good), -1);
}

TEST(SetupPlacement, DialogInItsParent)
{
    struct Case
    {
        // Requested position and size, then the parent's size pw x ph, then the dialog's own size
        // dw x dh.
        int x, y, w, h, pw, ph, dw, dh;
        dl_setup_place_t want;
    } cases[] = {
        // Own size, centred.
        {-1, -1, 0, 0, 800, 600, 400, 300, {200, 150, 400, 300}},
        // Given position and size that the dialog fills.
        {10, 20, 300, 200, 800, 600, 400, 300, {10, 20, 300, 200}},
        // A dialog smaller than the space given sits in its middle.
        {10, 20, 600, 500, 800, 600, 400, 300, {110, 120, 400, 300}},
        // Centred in the space of the given size, then shrunk to the dialog.
        {-5, -5, 600, 400, 800, 600, 400, 300, {200, 150, 400, 300}},
        // Only the width given; height the dialog's own.
        {0, -1, 500, 0, 800, 600, 400, 300, {50, 150, 400, 300}},
        // A parent smaller than the dialog: negative centring is kept.
        {-1, -1, 0, 0, 300, 200, 400, 300, {-50, -50, 400, 300}},
    };
    // In the third case, the given space of 600x500 leaves 200x200 around a 400x300 dialog;
    // halving that gives 10+100, 20+100 = 110, 120. In the fourth case, a 600x400 space centred in
    // 800x600 starts at 100,100 and shifts by 100,50, giving 200,150.
    for (const Case& c : cases) {
        const dl_setup_place_t p = dl_setup_placement(c.x, c.y, c.w, c.h, c.pw, c.ph, c.dw, c.dh);
        EXPECT_EQ(p.x, c.want.x) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        EXPECT_EQ(p.y, c.want.y);
        EXPECT_EQ(p.w, c.want.w);
        EXPECT_EQ(p.h, c.want.h);
    }
}

TEST(SetupLocalText, DeviceTextsCannotLeaveTheFolder)
{
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"ZR-1648", "ZR-1648"},
        {"../../etc", "etc"},
        {"a/b\\c", "abc"},
        {"...", "."},
        {"a\x01\x1f\x7f"
         "b",
         "ab"},
        {"v1.2", "v1.2"},
        {"./..", "."},
        {"", ""},
    };
    // Slashes, backslashes and control bytes are dropped and runs of dots collapse to one, so
    // "../../etc" keeps only "etc" and "./.." becomes ".".
    for (const Case& c : cases)
        EXPECT_EQ(dl_setup_local_text(c.in), c.out) << c.in;
}
