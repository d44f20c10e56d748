/*
 * Checks the Pinetron reply parsers on plain text lines, with no recorder involved. StorageDevices
 * collects device names between markers, EncodeDeviceName percent-encodes a name for a query or
 * refuses it, and StatusByte turns the digits of a status line into one byte. CReplyReader tracks
 * hour and channel blocks and hands on each status byte read inside both, and RecordTime picks the
 * earliest begin or latest end from disk lines.
 */
#include "sites/PinetronSearch.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

using namespace PinetronSearch;

TEST(PinetronSearchTest, StorageDevicesAreTheTrimmedLinesBetweenTheMarkers)
{
    // The markers match whatever their case, names are trimmed, and lines outside the markers are
    // dropped.
    EXPECT_EQ(StorageDevices({"x", "[STORAGE]", "  HDD 1 ", "a&b #1", "[/Storage]", "late"}),
              (std::vector<std::string>{"HDD 1", "a&b #1"}));
    // A closing marker with no opening marker gives no devices.
    EXPECT_TRUE(StorageDevices({"HDD1", "[/storage]"}).empty());
}

TEST(PinetronSearchTest, DeviceNamesAreEncodedSoTheyCannotChangeTheQuery)
{
    std::string out = "keep";
    ASSERT_TRUE(EncodeDeviceName("a&b #1", &out));
    EXPECT_EQ(out, "a%26b%20%231");
    ASSERT_TRUE(EncodeDeviceName("HDD-1_x.~", &out));
    EXPECT_EQ(out, "HDD-1_x.~");
    out = "keep";
    // A name holding a line break is refused and the output keeps its old value.
    EXPECT_FALSE(EncodeDeviceName("a\r\nHost: x", &out));
    EXPECT_EQ(out, "keep");
}

TEST(PinetronSearchTest, StatusByteReadsOnlyDigitsThatArePresent)
{
    const struct
    {
        const char* line;
        bool ok;
        int byte;
    } cases[] = {
        {"status: 0000000000010000", true, 6},
        {"status: 0000000000010002", true, 14},
        {"status: 0000000000000000", true, 2},
        {"status: 0000000000000003", true, 10},
        {"status:xxxxxxxx00050000tail", true, 6},
        {"status: 00000000000100", false, 0},
        {"status: 00000000abcd0000", false, 0},
        {"status:", false, 0},
        {"status", false, 0},
    };
    for (const auto& c : cases) {
        unsigned char byte = 0;
        EXPECT_EQ(StatusByte(c.line, &byte), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(byte, c.byte) << c.line;
        }
    }
}

TEST(PinetronSearchTest, ReplyReaderHandsStatusLinesInsideBothBlocks)
{
    std::vector<std::tuple<int, int, int>> got;
    CReplyReader reader("hour", [&](int o, int c, unsigned char b) { got.emplace_back(o, c, b); });
    // Tags match whatever their case; status lines outside an open channel inside an open hour, or
    // after an unreadable or negative number, are not handed on.
    for (const char* line :
         {"status: 0000000000010000", "<HOUR 5>", "status: 0000000000010000", "<Channel 2>",
          "Status: 0000000000010001", "</channel>", "<channel x>", "status: 0000000000010000",
          "</hour>", "<hour -1>", "<channel 1>", "status: 0000000000010000", "<hour 99>",
          "<channel 500>", "status: 0000000000000000"})
        reader.Feed(line);
    // The out-of-map numbers are handed on as read; the map writer drops them.
    EXPECT_EQ(got, (std::vector<std::tuple<int, int, int>>{{5, 2, 14}, {99, 500, 2}}));
}

TEST(PinetronSearchTest, RecordTimeTakesTheEarliestOrLatestUsableLine)
{
    // Only lines starting "Disk" count; February 30 and hour 25 are unusable and skipped.
    const std::vector<std::string> lines = {
        "Disk 1 begin_time = 2014/03/10 08:00:00", "Disk 2 begin_time = 2013/12/31 23:59:58",
        "Disk 3 begin_time = 2014/01/01 00:00:00", "Disk 1 end_time = 2014/03/11 10:00:00",
        "Disk 2 end_time = 2014/03/12 09:00:00",   "begin_time = 2001/01/01 00:00:00",
        "Disk 4 begin_time = 2014/02/30 00:00:00", "Disk 5 begin_time = 2010/01/01 25:00:00"};
    int date = 0, time = 0;
    ASSERT_TRUE(RecordTime(lines, false, &date, &time));
    EXPECT_EQ(date, 20131231);
    EXPECT_EQ(time, 235958);
    ASSERT_TRUE(RecordTime(lines, true, &date, &time));
    EXPECT_EQ(date, 20140312);
    EXPECT_EQ(time, 90000);
    // Without any "Disk" line there is nothing to take, so it fails.
    EXPECT_FALSE(RecordTime({"begin_time = 2014/03/10 08:00:00", "nothing"}, false, &date, &time));
}
