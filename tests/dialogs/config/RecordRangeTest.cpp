// How the recorders' range replies are read: Harlo grants and status values, Pinetron disk
// lines, and the split sizes.
#include "dialogs/config/RecordRange.h"
#include "monitoring/HarloStatusReply.h"
#include "sites/PinetronSearch.h"

#include <gtest/gtest.h>

using namespace recordrange;

namespace {

TEST(RecordRange, HarloGrantIsTheSecondFieldOfTheFirstGrantLine)
{
    const struct
    {
        Lines lines;
        const char* grant; // nullptr: none
    } cases[] = {
        {{"text/plain", "GRANT&sid=7c41e0&level=admin"}, "sid=7c41e0"},
        {{"GRANT&&sid=1"}, "sid=1"}, // a run of "&" counts as one
        {{"GRANT&sid=1&a", "GRANT&sid=2&b"}, "sid=1"},
        {{"GRANT sid=7c41e0"}, nullptr},
        {{"ERROR&login failed"}, nullptr},
        {{}, nullptr},
    };
    // The token is the text between the first and second runs of '&' on the first line that starts
    // with "GRANT&". A space instead of '&', another first word or no lines all give none.
    for (const auto& c : cases) {
        const std::optional<std::string> g = harloreply::grantToken(c.lines);
        if (c.grant) {
            ASSERT_TRUE(g.has_value());
            EXPECT_EQ(*g, c.grant);
        } else {
            EXPECT_FALSE(g.has_value());
        }
    }
}

TEST(RecordRange, HarloStatusValuesAreCopiedPartByPart)
{
    RangeTexts r;
    // Date parts are reordered to month/day/year and times joined with ':' exactly as written,
    // without padding. Spaces around '=' are accepted, and the "close" line without a key is
    // passed over.
    EXPECT_TRUE(readHarloStatus(
        {"close", "status.recstart24=2015.03.12.09.30.05", "status.recend24 = 2015.3.12.10.00.00"},
        &r));
    EXPECT_EQ(r.startDate, "03/12/2015");
    EXPECT_EQ(r.startTime, "09:30:05");
    EXPECT_EQ(r.endDate, "3/12/2015"); // as the recorder wrote it
    EXPECT_EQ(r.endTime, "10:00:00");

    // A date-time of five dotted parts, a key without '=' and an empty value each make the reply
    // fail.
    const Lines faults[] = {
        {"status.recstart24=2015.03.12.09.30"}, {"status.recend24"}, {"status.recend24="}};
    for (const Lines& f : faults) {
        RangeTexts bad;
        EXPECT_FALSE(readHarloStatus(f, &bad)) << f[0];
    }
    RangeTexts none;
    // A reply that has neither key still succeeds and leaves every text empty.
    EXPECT_TRUE(readHarloStatus({"status.relay=5"}, &none));
    EXPECT_TRUE(none.startDate.empty() && none.endDate.empty());
}

TEST(RecordRange, PinetronDiskLinesOfSevenPieces)
{
    const struct
    {
        const char* line;
        const char* date; // "" when the line is skipped
        const char* time;
    } cases[] = {
        {"Disk 1 begin_time = 2014/03/10 08:00:00", "03/10/2014", "08:00:00"},
        {"Disk 1 begin_time = 2014/03/10", "", ""},          // six pieces
        {"Disk 1 begin_time=2014/03/10 08:00:00", "", ""},   // five pieces
        {"Disk 1 begin_time = 2014-03-10 08:00:00", "", ""}, // one date part
        {"Disk 1 begin_time = 2014//03/10 08:00:00", "03/10/2014", "08:00:00"},
        {"begin_time", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        RangeTexts r;
        // The same end line follows each begin line, so the end texts must be read even when the
        // begin line is skipped.
        readPinetronDisk({c.line, "Disk 1 end_time = 2014/03/11 23:59:59", "smart: ok"}, &r);
        EXPECT_EQ(r.startDate, c.date);
        EXPECT_EQ(r.startTime, c.time);
        EXPECT_EQ(r.endDate, "03/11/2014");
        EXPECT_EQ(r.endTime, "23:59:59");
    }
    EXPECT_EQ(PinetronSearch::DiskLinePieces("a =b").size(), 3u);
}

TEST(RecordRange, SplitSizesInSinglePrecisionSteps)
{
    // 0.7 to 4.0 in tenths gives (4.0 - 0.7) / 0.1 + 1 = 34 texts.
    const std::vector<QString> texts = splitSizeTexts();
    ASSERT_EQ(texts.size(), 34u);
    EXPECT_EQ(texts.front(), "0.7Gbyte");
    EXPECT_EQ(texts[3], "1.0Gbyte");
    EXPECT_EQ(texts.back(), "4.0Gbyte");
    // The byte counts fall slightly below exact multiples of 2^30: 1.0 gives 1073741811 rather
    // than 1073741824, as single-precision steps produce. An index outside 0..33 gives 0.
    EXPECT_EQ(splitSizeBytes(0), 751619264LL);
    EXPECT_EQ(splitSizeBytes(3), 1073741811LL);
    EXPECT_EQ(splitSizeBytes(33), 4294967283LL);
    EXPECT_EQ(splitSizeBytes(34), 0);
    EXPECT_EQ(splitSizeBytes(-1), 0);
}

} // namespace
