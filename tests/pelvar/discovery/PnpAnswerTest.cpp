// The discovery answer reader, one datagram at a time.
#include "pelvar/src/discovery/pelvar_pnp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string datagram(const std::string& text, uint16_t marker = 0x5AA5, uint16_t command = 0x0130,
                     uint32_t length = 0xFFFFFFFFu)
{
    std::string d(8, '\0');
    d[0] = static_cast<char>(marker >> 8);
    d[1] = static_cast<char>(marker);
    d[2] = static_cast<char>(command >> 8);
    d[3] = static_cast<char>(command);
    if (length == 0xFFFFFFFFu)
        length = static_cast<uint32_t>(text.size());
    for (int i = 0; i < 4; ++i)
        d[4 + i] = static_cast<char>(length >> (24 - 8 * i));
    return d + text;
}

// One expectation per datagram. The fields after found are checked only when found is true, and a
// null model means the 99-character cut of longName is expected.
struct Case
{
    const char* name;
    std::string datagram;
    bool found;
    const char* ip = nullptr;
    int port = 0, videoIn = 0;
    const char* model = nullptr;
    std::string nickname = {};
};

TEST(PnpAnswerTest, ReadsTheKeysWhereverTheyStand)
{
    const std::string longName(150, 'n');
    // Answers are found only with command 0x0130, at least a full header, and an ip key first
    // whose four parts are each at most 255. The marker and the header length are not checked. A
    // missing or empty model reads as "IPC". model stops at the first space, while nickname takes
    // the rest of its line. Texts are cut to 99 characters. Numbers are read leniently: " 99x"
    // gives 99, "-4" gives -4, and "99999999999999" gives 0x7FFFFFFF.
    const Case cases[] = {
        {"lines", datagram("ip:10.1.2.3\nport:8000\nnum_vin:16\nmodel:ZR-16\nnickname:Gate\n"),
         true, "10.1.2.3", 8000, 16, "ZR-16", "Gate"},
        {"any order, one line", datagram("ip:1.2.3.4 nickname:Front Door  model:X port:5"), true,
         "1.2.3.4", 5, 0, "X", "Front Door  model:X port:5"},
        {"no model", datagram("ip:1.2.3.4\r\nport:81\r\nnickname:Back Yard\r\n"), true, "1.2.3.4",
         81, 0, "IPC", "Back Yard"},
        {"model is one word", datagram("ip:1.2.3.4 model:ZR 16\n"), true, "1.2.3.4", 0, 0, "ZR",
         ""},
        {"empty model", datagram("ip:1.2.3.4 model:\nport:1"), true, "1.2.3.4", 1, 0, "IPC", ""},
        {"numbers read leniently", datagram("ip:010.0.0.9\nport: 99x\nnum_vin:-4"), true,
         "10.0.0.9", 99, -4, "IPC", ""},
        {"texts cut to 99", datagram("ip:9.9.9.9 model:" + longName + " nickname:" + longName),
         true, "9.9.9.9", 0, 0, nullptr, longName.substr(0, 99)},
        {"marker and length ignored", datagram("ip:8.8.8.8", 0x55AA, 0x0130, 2), true, "8.8.8.8", 0,
         0, "IPC", ""},
        {"huge numbers held", datagram("ip:1.1.1.1 port:99999999999999"), true, "1.1.1.1",
         0x7FFFFFFF, 0, "IPC", ""},
        {"another command", datagram("ip:1.2.3.4", 0x5AA5, 0x0131), false},
        {"address not first", datagram("port:80\nip:1.2.3.4"), false},
        {"address out of range", datagram("ip:1.2.3.256"), false},
        {"address cut short", datagram("ip:1.2.3"), false},
        {"no text", datagram(""), false},
        {"shorter than a header", std::string("\x5a\xa5\x01", 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pelvar_pnp_device_t d;
        // d is not initialised; its fields are read only for a found answer.
        const bool found = dl_pnp_read_answer(c.datagram.data(), c.datagram.size(), &d);
        ASSERT_EQ(found, c.found);
        if (!found)
            continue;
        EXPECT_STREQ(d.ip, c.ip);
        EXPECT_EQ(d.port, c.port);
        EXPECT_EQ(d.numVideoIn, c.videoIn);
        if (c.model)
            EXPECT_STREQ(d.model, c.model);
        else
            EXPECT_EQ(std::string(d.model), std::string(99, 'n'));
        EXPECT_EQ(std::string(d.nickname), c.nickname);
    }
}

// Only what arrived is read, however long the datagram claims to be.
TEST(PnpAnswerTest, ReadsNoFurtherThanTheDatagram)
{
    // The header claims 900 bytes, but the text is 23 bytes, and "def" follows it outside the size
    // handed over. Getting "abc" shows the reader stops at the given size rather than at the
    // header's claim.
    std::string d = datagram("ip:1.2.3.4 nickname:abc", 0x5AA5, 0x0130, 900);
    d += "def"; // past the part handed over
    pelvar_pnp_device_t out;
    ASSERT_TRUE(dl_pnp_read_answer(d.data(), d.size() - 3, &out));
    EXPECT_STREQ(out.nickname, "abc");
}

} // namespace
