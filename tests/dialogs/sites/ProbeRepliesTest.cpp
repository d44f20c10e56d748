// How the probe reads the recorders' pages and version words.
#include "dialogs/sites/ProbeReplies.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// The cases expect atoi-like reading. Leading blanks are skipped and one optional sign is taken.
// Digits are read up to the first non-digit, no digits gives 0, and anything past the int range
// clamps to INT_MAX or INT_MIN. " - 5" gives 0 because the blank after the sign ends the number.
TEST(ProbeReplies, CountsSkipBlanksTakeASignAndSaturate)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"8", 8},
        {"  16", 16},
        {"+4", 4},
        {"-3", -3},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {" - 5", 0},
        {"2147483647", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", INT_MIN},
        {"-2147483648", INT_MIN},
    };
    // The input is added to the failure message so a failing case names its text.
    for (const auto& [text, count] : cases)
        EXPECT_EQ(readProbeCount(text), count) << "'" << text << "'";
}

// The key counts only when it starts at index 2 of the line. "CameraCount" at column 0 and
// "MaxCameraCount" both miss, while any two leading characters, even a tab and a letter, match.
TEST(ProbeReplies, CameraCountCountsOnlyAtTheThirdCharacter)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"  CameraCount: 8", 8},
        {"CameraCount: 8", 0},
        {"MaxCameraCount: 8", 0},
        {"\tXCameraCount: 8", 8}, // any two characters before it
    };
    for (const auto& [line, count] : cases) {
        FINDSTREAM found;
        bool mac = false;
        // No other key is in these lines, so the result is expected to be true exactly when a
        // count was read.
        EXPECT_EQ(applyInfoReply({line}, &found, &mac), count != 0) << line;
        EXPECT_EQ(found.cameraCount, count) << line;
    }
}

TEST(ProbeReplies, InfoLinesGiveTheirValuesAndLaterLinesWin)
{
    FINDSTREAM found;
    bool mac = false;
    // "200" matches no key and is passed over. HostName comes twice, and the later "Hall" replaces
    // "Lobby".
    const std::vector<std::string> lines = {"200",
                                            "HostName: Lobby",
                                            "Model: NVR-8",
                                            "ApplicationVersion: 3.2.1",
                                            "  CameraCount: 8",
                                            "AlarmOutCount: 2",
                                            "HostName: Hall",
                                            "mac: 00:11:22:33:44:55"};
    EXPECT_TRUE(applyInfoReply(lines, &found, &mac));
    EXPECT_STREQ(found.name, "Hall");
    EXPECT_STREQ(found.model, "NVR-8");
    EXPECT_STREQ(found.version, "3.2.1");
    EXPECT_STREQ(found.mac, "00:11:22:33:44:55");
    EXPECT_EQ(found.cameraCount, 8);
    EXPECT_EQ(found.relayCount, 2);
    EXPECT_TRUE(mac);

    FINDSTREAM none;
    bool noMac = false;
    // Keys are matched with their letter case, so "hostname" counts for nothing: the result is
    // false and the mac flag stays unset.
    EXPECT_FALSE(applyInfoReply({"Server: x", "hostname: y"}, &none, &noMac));
    EXPECT_FALSE(noMac);
    // A line without ":" gives the text from its second character; a key at the end, nothing.
    FINDSTREAM odd;
    applyInfoReply({"XHostName", "Model:"}, &odd, &noMac);
    EXPECT_STREQ(odd.name, "HostName");
    EXPECT_STREQ(odd.model, "");
}

TEST(ProbeReplies, IdentityKeysAreCaseSensitiveLaterLinesWinAndValuesStayWhole)
{
    // The identity starts with the values found earlier, and only lines with a matching key
    // overwrite them.
    InfoIdentity identity{"discovered model", "discovered mac", "discovered version"};
    const std::string longModel(200, 'm');
    // Only lowercase "mac:" matches, so the "MAC:" line is ignored and the last lowercase line
    // wins. The 200-character model comes back whole, unlike the fixed-width fields of FINDSTREAM.
    readInfoIdentity({"HostName: Lobby", "ApplicationVersion: 3.2.1", "Model: " + longModel,
                      "MAC: 11:11:11:11:11:11", "mac: 00:11:22:33:44:55", "Language: English",
                      "mac: 66:77:88:99:aa:bb"},
                     &identity);
    EXPECT_EQ(identity.version, "3.2.1");
    EXPECT_EQ(identity.model, longModel);
    EXPECT_EQ(identity.mac, "66:77:88:99:aa:bb");

    InfoIdentity untouched{"m", "a", "v"};
    // "model:" and "Version:" differ from the exact keys "Model:" and "ApplicationVersion:", so
    // all three values keep their starting text.
    readInfoIdentity({"model: x", "Version: y", "200 OK"}, &untouched);
    EXPECT_EQ(untouched.model, "m");
    EXPECT_EQ(untouched.mac, "a");
    EXPECT_EQ(untouched.version, "v");

    // Without ":" the value starts at the second character; a key at the line's end gives "".
    InfoIdentity odd;
    readInfoIdentity({"XModelname", "mac:"}, &odd);
    EXPECT_EQ(odd.model, "Modelname");
    EXPECT_EQ(odd.mac, "");
}

TEST(ProbeReplies, TextsAreCutToTheirWidthsAtCharacterBoundaries)
{
    FINDSTREAM found;
    bool mac = false;
    // Expected widths: the 40-byte name keeps 31 bytes and the 100-byte model keeps 63. The
    // 40-byte mac of two-byte characters keeps 22 bytes, an even count, so no character is split.
    const std::string name(40, 'n');
    std::string umlauts;
    for (int i = 0; i < 20; ++i)
        umlauts += "\xc3\xa4"; // 40 bytes of two-byte characters
    applyInfoReply({"HostName: " + name, "Model: " + std::string(100, 'm'), "mac: " + umlauts},
                   &found, &mac);
    EXPECT_EQ(std::string(found.name), std::string(31, 'n'));
    EXPECT_EQ(std::string(found.model), std::string(63, 'm'));
    EXPECT_EQ(std::string(found.mac).size(), 22u) << "no half character at the end";
}

TEST(ProbeReplies, DiscoverKeysMatchInAnyCaseAndTheMakersWordMarksHarlo)
{
    // Discover replies are key=value lines with their own key names: systemname, modelname,
    // video.count and swver.
    const std::vector<std::string> lines = {"systemname=Front", "modelname=DVR16", "video.count=16",
                                            "mac=00:11:22:33:44:55", "swver=2.1.0"};
    struct Case
    {
        const char* extra;
        int group;
    };
    // The maker's word, in any letter case and under "maker" or "vendor", sets foundModelGroup to
    // 0. "Quorvi Ltd" shows the word need not be the whole value. Another maker leaves the -1 set
    // before the call.
    for (const Case& c : std::vector<Case>{{"maker=quorvi", 0},
                                           {"MAKER=QUORVI", 0},
                                           {"vendor=Quorvi Ltd", 0},
                                           {"maker=other", -1}}) {
        SCOPED_TRACE(c.extra);
        FINDSTREAM found;
        found.foundModelGroup = -1;
        bool mac = false;
        std::vector<std::string> reply = lines;
        reply.push_back(c.extra);
        applyDiscoverReply(reply, &found, &mac);
        EXPECT_EQ(found.foundModelGroup, c.group);
        EXPECT_STREQ(found.name, "Front");
        EXPECT_STREQ(found.model, "DVR16");
        EXPECT_EQ(found.cameraCount, 16);
        EXPECT_STREQ(found.mac, "00:11:22:33:44:55");
        EXPECT_STREQ(found.version, "2.1.0");
        // These lines carry no relay count, so it stays 0.
        EXPECT_EQ(found.relayCount, 0);
        EXPECT_TRUE(mac);
    }
    FINDSTREAM cased;
    bool mac = false;
    // The mixed-case key "SystemName" still matches.
    applyDiscoverReply({"SystemName=MiXed Case"}, &cased, &mac);
    EXPECT_STREQ(cased.name, "MiXed Case") << "the value keeps the device's letter case";
}

TEST(ProbeReplies, VersionAndMacTexts)
{
    // The expected texts show the three upper bytes in decimal with the low byte dropped:
    // 0x03040506 gives bytes 03, 04, 05 and so "3.4.5". For 0xff0a0001 the bytes are ff, 0a, 00,
    // giving "255.10.0".
    EXPECT_EQ(hikvisionVersionText(0x03040506), "3.4.5");
    EXPECT_EQ(hikvisionVersionText(0xff0a0001), "255.10.0");
    // Here all four bytes are written in lowercase hex without padding: 0x10000ff0 gives bytes 10,
    // 00, 0f, f0 and so "10.0.f.f0".
    EXPECT_EQ(zubraVersionText(0x02010a03), "2.1.a.3");
    EXPECT_EQ(zubraVersionText(0x10000ff0), "10.0.f.f0");
    const uint8_t mac[6] = {0x00, 0x40, 0x8C, 0xab, 0xCD, 0x0f};
    // Each byte becomes two lowercase hex digits, so leading zeros as in 00 and 0f are kept.
    EXPECT_EQ(macText(mac), "00:40:8c:ab:cd:0f");
}

} // namespace
