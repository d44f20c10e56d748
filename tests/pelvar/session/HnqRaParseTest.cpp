/*
 * Unit tests for the answer parsers of a device session. Each test builds a payload byte by byte
 * from big-endian words, length bytes and raw text, hands it to one parser, and checks the return
 * code and the session fields the parser fills or leaves alone. Table-driven cases cover counts
 * that must be clamped or refused, lengths that run past the payload, model texts that give a
 * generation and camera count, and version texts packed into one word.
 */
#include "pelvar/src/common/dl_reason.h"
#include "pelvar/src/session/hnq_ra.h"
#include "pelvar/src/session/hnq_ra_parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v as four bytes, most significant first, so 0x0601 goes out as 00 00 06 01; every word
// in these payloads is built this way.
void be32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(uint8_t(v >> s));
}

// Appends the characters with no terminating zero, so where a text ends comes only from the length
// bytes that precede it.
void text(Bytes& b, const std::string& t)
{
    b.insert(b.end(), t.begin(), t.end());
}

// Holds one session from hnq_ra_new(1, 1) to hnq_ra_delete, so each case starts from the fields of
// a new session.
struct Session
{
    Session() : s(hnq_ra_new(1, 1)) {}
    ~Session() { hnq_ra_delete(s); }
    hnq_ra_t* s;
};

TEST(HnqRaParse, ChannelAnswerCountsAndLengthsMustFit)
{
    struct Case
    {
        const char* name;
        Bytes payload;
        int rc;
        int numCam; // after the parse
    };
    std::vector<Case> cases;
    {
        Bytes b;
        // Count of 2 and two more words; then one name length per channel (4, 4), then one driver
        // length per channel (0, 0), then the names, which need 8 bytes here.
        be32(b, 2), be32(b, 0), be32(b, 0);
        b.push_back(4), b.push_back(4), b.push_back(0), b.push_back(0);
        text(b, "GateHal"); // one byte short of the second name
        cases.push_back({"NameLongerThanPayload", b, -1, 0});
    }
    {
        Bytes b;
        be32(b, 40), be32(b, 0), be32(b, 0);
        b.insert(b.end(), 80, 0); // 40 name and 40 driver lengths, all empty
        // Both tables are read at the count as sent, 40 entries each, and only then is num_cam cut
        // to the 32 slots.
        cases.push_back({"CountAbove32IsClamped", b, 0, 32});
    }
    {
        Bytes b;
        be32(b, 40), be32(b, 0), be32(b, 0);
        b.insert(b.end(), 64, 0); // tables as if the device had 32 channels
        // Tables for 32 channels fall short of the 80 bytes a count of 40 needs, so the answer is
        // refused rather than read as 32 channels.
        cases.push_back({"CountAbove32WithTablesFor32", b, -1, 0});
    }
    {
        Bytes b;
        // Read as an unsigned word, this count has no tables behind it and must be refused.
        be32(b, 0xFFFFFFFF), be32(b, 0), be32(b, 0);
        cases.push_back({"HugeCountWithoutTables", b, -1, 0});
    }
    {
        Bytes b;
        be32(b, 1), be32(b, 0), be32(b, 0);
        cases.push_back({"TablesMissing", b, -1, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        EXPECT_EQ(c.rc, hnq_parse_5aa5_channels(s.s, c.payload.data(), c.payload.size()));
        EXPECT_EQ(c.numCam, s.s->num_cam);
        // Only refused answers set the reason, and num_cam stays at 0 for them, as checked just
        // above.
        if (c.rc != 0) {
            EXPECT_EQ(dl_reason::SockRead, s.s->reason);
        }
    }
}

TEST(HnqRaParse, VersionAnswerTextsMustFit)
{
    Session s;
    Bytes b;
    be32(b, 0x01020304), be32(b, 0), be32(b, 0x0601);
    // Three length bytes follow the words: the first, 5, covers the model and the third, 200, the
    // name, far more than the 5 text bytes left.
    b.push_back(5), b.push_back(0), b.push_back(200);
    text(b, "ZR-16Lobby");
    EXPECT_EQ(-1, hnq_parse_5aa5_version(s.s, b.data(), b.size()));
    // 220 equals 12 word bytes plus 3 length bytes plus 5 + 0 + 200 text bytes; the model stays
    // empty after the refusal.
    EXPECT_EQ(220, s.s->reason_num);
    EXPECT_STREQ("", s.s->model);
    // b[14] is the third length byte; set to 5, the texts end exactly at the payload end, giving
    // model ZR-16 and name Lobby.
    b[14] = 5;
    EXPECT_EQ(0, hnq_parse_5aa5_version(s.s, b.data(), b.size()));
    EXPECT_STREQ("ZR-16", s.s->model);
    EXPECT_STREQ("Lobby", s.s->dvr_name);
}

TEST(HnqRaParse, AudioLinkCountIsClamped)
{
    struct Case
    {
        int32_t count;
        int words;
        int rc;
        int32_t first;
    };
    // A negative count stores nothing and succeeds; 40 is cut to the 32 slots, so 32 words
    // suffice; a count of 3 with one word fails and leaves slot 0 at 0.
    for (const Case c :
         {Case{-5, 0, 0, 0}, Case{2, 2, 0, 9}, Case{40, 32, 0, 9}, Case{3, 1, -1, 0}}) {
        SCOPED_TRACE(c.count);
        Session s;
        Bytes b;
        // The count goes out as its two's-complement word, so -5 is sent as 0xFFFFFFFB.
        be32(b, static_cast<uint32_t>(c.count));
        for (int i = 0; i < c.words; ++i)
            be32(b, 9);
        EXPECT_EQ(c.rc, hnq_parse_5aa5_audio_link(s.s, b.data(), b.size()));
        EXPECT_EQ(c.first, s.s->audio_link[0]);
        EXPECT_EQ(31, s.s->audio_link[31] == 9 ? 31 : s.s->audio_link[31]);
    }
}

// The count 200 exceeds the table yet the parse succeeds and stops at ch[31]; num_cam set to 4
// does not limit it.
TEST(HnqRaParse, NameFieldsStayInsideTheTable)
{
    Session s;
    s.s->num_cam = 4;
    Bytes b = {200, 8};
    for (int i = 0; i < 200; ++i)
        text(b, "NAME-XYZ"); // a full field: no terminator inside it
    EXPECT_EQ(0, hnq_parse_name_fields(s.s, b.data(), b.size(), false));
    // Each 8-byte field lacks a zero, so the stored name keeps its first 7 characters and ends in
    // a terminator.
    EXPECT_STREQ("NAME-XY", s.s->ch[31].name);
    // Two fields of 6 bytes: the first reads NONE, which gives has_ptz 0 and an empty driver; the
    // second gives has_ptz 1 and its text.
    Bytes ptz = {2, 6};
    text(ptz, std::string("NONE\0\0PTZ-1\0", 12));
    EXPECT_EQ(0, hnq_parse_name_fields(s.s, ptz.data(), ptz.size(), true));
    EXPECT_EQ(0, s.s->ch[0].has_ptz);
    EXPECT_STREQ("", s.s->ch[0].ptz_driver);
    EXPECT_EQ(1, s.s->ch[1].has_ptz);
    EXPECT_STREQ("PTZ-1", s.s->ch[1].ptz_driver);
    // Four fields of 32 bytes would need 128 bytes after the header, but only one is there.
    Bytes shortFields = {4, 32, 'A'};
    EXPECT_EQ(-1, hnq_parse_name_fields(s.s, shortFields.data(), shortFields.size(), false));
}

// The text before the trailing number gives gen and the number gives num_cam; 33, a sign, no
// digits, lower case or too many digits are refused with InvalidModel, leaving both at 0.
TEST(HnqRaParse, ModelTexts)
{
    struct Case
    {
        const char* model;
        int rc;
        uint32_t gen;
        int numCam;
    };
    const Case cases[] = {
        {"HN-Q8", 0, 1, 8},   {"HN-RB16", 0, 2, 16}, {"VKM1-RB4", 0, 2, 4},
        {"ZOVR32", 0, 3, 32}, {"ZOVR33", -1, 0, 0},  {"HN-Q-1", -1, 0, 0},
        {"HN-QX", -1, 0, 0},  {"hn-q8", -1, 0, 0},   {"HN-Q99999999999999", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Session s;
        EXPECT_EQ(c.rc, hnq_parse_model(s.s, reinterpret_cast<const uint8_t*>(c.model),
                                        std::strlen(c.model)));
        EXPECT_EQ(c.gen, s.s->gen);
        EXPECT_EQ(c.numCam, s.s->num_cam);
        if (c.rc) {
            EXPECT_EQ(dl_reason::InvalidModel, s.s->reason);
        }
    }
}

// Each dotted part keeps only its low byte, most significant first: 300 becomes 0x2C. Two parts
// fill the top bytes (1.1 gives 0x01010000), three put the last in the lowest (1.3.7 gives
// 0x01030007), and trailing text after the numbers is ignored.
TEST(HnqRaParse, VersionTexts)
{
    struct Case
    {
        uint32_t gen;
        const char* text;
        uint32_t version;
        int marked;
    };
    const Case cases[] = {
        {1, "HNQ#1.3.8.0", 0x01030800, 1},
        {1, "X#1.3.7", 0x01030007, 1},
        {1, "1.3.8.0", 0, 0},
        {1, "#junk", 0, 1},
        {2, "1.1", 0x01010000, 1},
        {3, "2.0.3.1 build 7", 0x02000301, 1},
        {2, "300.1.1.1", 0x2C010101, 1},
        {2, "", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting at -1 shows the parser writes marked on every path: for generation 1 it tells
        // whether a '#' preceded the numbers, and the other cases all report 1.
        int marked = -1;
        EXPECT_EQ(c.version, hnq_parse_version_text(c.gen, reinterpret_cast<const uint8_t*>(c.text),
                                                    std::strlen(c.text), &marked));
        EXPECT_EQ(c.marked, marked);
    }
}

} // namespace
