/*
 * Checks CH264SpsReader against recorded sample streams and hand-built bit patterns. For each
 * sample, firstSps pulls the first sequence parameter set out of the Annex-B file, and the parsed
 * size is compared with what the ffprobe program reports. Every prefix of that set is then parsed
 * again in an exactly sized heap copy, to show that short input fails and long enough input gives
 * the same width. Further tests feed malformed sets, raw bit reads and Exp-Golomb codes, checking
 * that reads past the end return 0 and set the failed flag.
 */
#include "dialogs/config/H264SpsReader.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The first sequence parameter set of an Annex-B stream, without its NAL header byte and with
// the emulation-prevention bytes taken out.
std::vector<unsigned char> firstSps(const QByteArray& stream)
{
    const auto* d = reinterpret_cast<const unsigned char*>(stream.constData());
    const int n = stream.size();
    // i + 4 < n requires at least one byte after the NAL header, so a start code in the last four
    // bytes yields nothing.
    for (int i = 0; i + 4 < n; ++i) {
        // Only the three-byte start code 00 00 01 is matched. A four-byte 00 00 00 01 is still
        // found one byte later, because its last three bytes match.
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1 || (d[i + 3] & 0x1F) != 7)
            continue;
        std::vector<unsigned char> out;
        // Counts the zero bytes in a row just taken into out; it decides both the start-code end
        // and the emulation-prevention byte.
        int zeros = 0;
        for (int k = i + 4; k < n; ++k) {
            // After two zeros, a 1 begins the next start code; the two zeros already pushed are
            // removed by the trailing-zero loop below.
            if (zeros >= 2 && d[k] == 1)
                break; // the next start code
            // In 00 00 03 the 03 is dropped and the zero run restarts, so 00 00 03 01 comes out as
            // 00 00 01 rather than ending the set.
            if (zeros >= 2 && d[k] == 3) {
                zeros = 0;
                continue;
            }
            zeros = d[k] == 0 ? zeros + 1 : 0;
            out.push_back(d[k]);
        }
        // Removes the zeros that belonged to the next start code, as well as any zero padding at
        // the end of the set.
        while (!out.empty() && out.back() == 0)
            out.pop_back();
        return out;
    }
    // With no parameter set the result is empty, which the size test rejects through
    // ASSERT_GT(sps.size(), 3u).
    return {};
}

struct Probe
{
    int width = 0;
    int height = 0;
};

Probe ffprobeSize(const QString& path)
{
    QByteArray out;
    // With csv=p=0 ffprobe prints one line such as "1920,1080" for the first video stream.
    const int rc = zux2test::runProgram(
        "ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                    "stream=width,height", "-of", "csv=p=0", path},
        &out);
    Probe p;
    const QList<QByteArray> parts = out.trimmed().split(',');
    // A failed run or any output other than two comma-separated parts leaves 0x0, which
    // ASSERT_GT(probe.width, 0) rejects.
    if (rc == 0 && parts.size() == 2) {
        p.width = parts[0].toInt();
        p.height = parts[1].toInt();
    }
    return p;
}

// Parses a copy in a buffer of exactly the given length, so the sanitizer sees any read past it.
bool parseExact(const std::vector<unsigned char>& bytes, std::size_t length,
                CH264SpsReader* reader)
{
    // At length 0 a one-byte block is allocated only so the pointer exists; parse is then given
    // nullptr and 0.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[length ? length : 1]);
    if (length)
        std::memcpy(copy.get(), bytes.data(), length);
    return reader->parse(length ? copy.get() : nullptr, length);
}

struct Sample
{
    const char* name;
    int profile;
    bool progressive;
};

class SpsSampleTest : public ::testing::TestWithParam<Sample>
{
protected:
    QString path() const
    {
        return QString(ZUX2_SPS_FIXTURE_DIR) + "/" + GetParam().name + ".h264";
    }
};

TEST_P(SpsSampleTest, SizeMatchesWhatFfprobeReads)
{
    ASSERT_TRUE(zux2test::haveProgram("ffprobe"));
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path().toStdString();
    const std::vector<unsigned char> sps = firstSps(f.readAll());
    ASSERT_GT(sps.size(), 3u);
    const Probe probe = ffprobeSize(path());
    ASSERT_GT(probe.width, 0);

    CH264SpsReader reader;
    ASSERT_TRUE(reader.parse(sps.data(), sps.size()));
    EXPECT_EQ(reader.profile(), GetParam().profile);
    EXPECT_EQ(reader.frameMbsOnly(), GetParam().progressive);
    if (GetParam().progressive) {
        // For progressive streams, map units are macroblock rows, so the coded size is the picture
        // size rounded up to 16. For example, 1080 gives (1080 + 15) / 16 * 16 = 1088, which is 68
        // map units.
        EXPECT_EQ((reader.widthInMbsMinus1() + 1) * 16, (probe.width + 15) / 16 * 16u);
        EXPECT_EQ((reader.heightInMapUnitsMinus1() + 1) * 16, (probe.height + 15) / 16 * 16u);
    }
    // The cropped picture size must equal ffprobe's exactly, interlaced samples included.
    EXPECT_EQ(reader.pictureWidth(), probe.width);
    EXPECT_EQ(reader.pictureHeight(), probe.height);
}

TEST_P(SpsSampleTest, EveryTruncationStaysInBoundsAndACutIntoTheSizeFails)
{
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::vector<unsigned char> sps = firstSps(f.readAll());
    CH264SpsReader whole;
    ASSERT_TRUE(whole.parse(sps.data(), sps.size()));
    // Rounds the bits the full parse consumed up to whole bytes, for example 83 bits give (83 + 7)
    // / 8 = 11 bytes.
    const std::size_t needed = static_cast<std::size_t>((whole.bitsUsed() + 7) / 8);
    ASSERT_LE(needed, sps.size());
    for (std::size_t n = 0; n < sps.size(); ++n) {
        CH264SpsReader reader;
        const bool ok = parseExact(sps, n, &reader);
        // Every cut shorter than needed must fail and leave failed() set. From needed bytes on,
        // the parse must succeed with the full set's width.
        if (n < needed) {
            EXPECT_FALSE(ok) << "cut at " << n;
            EXPECT_TRUE(reader.failed());
        } else {
            EXPECT_TRUE(ok) << "cut at " << n;
            EXPECT_EQ(reader.pictureWidth(), whole.pictureWidth());
        }
    }
}

// The name generator names each instance after its sample, so a failure reads as, for example,
// Profiles/SpsSampleTest.SizeMatchesWhatFfprobeReads/main_1280x720.
INSTANTIATE_TEST_SUITE_P(
    Profiles, SpsSampleTest,
    ::testing::Values(Sample{"baseline_352x288", 66, true}, Sample{"main_1280x720", 77, true},
                      Sample{"high_1920x1080", 100, true},
                      Sample{"interlaced_704x480", 100, false},
                      Sample{"high444_640x360", 244, true}),
    [](const ::testing::TestParamInfo<Sample>& info) { return std::string(info.param.name); });

TEST(SpsReaderTest, MalformedSetsFail)
{
    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"profile only", {66}},
        // baseline, level 30, then an identifier of 32 leading zeros and a one
        {"32 leading zeros", {66, 0, 30, 0, 0, 0, 0, 0x80, 0xff, 0xff, 0xff, 0xff}},
        // high profile with chroma format 4 (ue 4 = 00101)
        {"chroma format 4", {100, 0, 40, 0x94, 0xff, 0xff, 0xff, 0xff, 0xff}},
        // baseline, all ones up to a width code that runs off the end
        {"width cut", {66, 0, 30, 0xff, 0xe0}},
    };
    for (const Case& c : cases) {
        CH264SpsReader reader;
        EXPECT_FALSE(parseExact(c.bytes, c.bytes.size(), &reader)) << c.what;
        // A failed parse must leave widthInMbsMinus1 at 0, not at a value read partway through.
        EXPECT_EQ(reader.widthInMbsMinus1(), 0u) << c.what;
    }
}

TEST(SpsReaderTest, BitReaderReadsMostSignificantFirstAndNeverPastTheEnd)
{
    const unsigned char bytes[] = {0xA5, 0x0F};
    CH264SpsReader r;
    r.reset(bytes, sizeof bytes);
    EXPECT_EQ(r.readBits(0), 0u);
    // A negative count reads nothing, returns 0 and does not mark the reader failed, as the check
    // after the next two reads shows.
    EXPECT_EQ(r.readBits(-3), 0u);
    EXPECT_EQ(r.readBits(3), 0x5u);  // 101
    EXPECT_EQ(r.readBits(9), 0x50u); // 0 0101 0000
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.readBits(5), 0u); // only four bits are left
    EXPECT_TRUE(r.failed());
    // The next bit would be 1, since 0x0F ends in 1111, so this 0 shows that reads keep returning
    // 0 after a failure.
    EXPECT_EQ(r.readBits(1), 0u);
}

TEST(SpsReaderTest, ExpGolombCodes)
{
    // 1 | 010 | 011 | 00100 | 0001000 | 1111111 padding: the values 0, 1, 2, 3, 7.
    const unsigned char bytes[] = {0xA6, 0x41, 0x1F};
    CH264SpsReader r;
    r.reset(bytes, sizeof bytes);
    for (std::uint32_t want : {0u, 1u, 2u, 3u, 7u})
        EXPECT_EQ(r.readUe(), want);
    EXPECT_FALSE(r.failed());

    // The largest code that fits 32 bits: 31 zeros, a one, 31 ones.
    const unsigned char big[] = {0, 0, 0, 1, 0xff, 0xff, 0xff, 0xfe};
    r.reset(big, sizeof big);
    // 31 zeros give 2^31 - 1, and the 31 ones add 0x7FFFFFFF, for a total of 0xFFFFFFFE.
    EXPECT_EQ(r.readUe(), 0xFFFFFFFEu);
    EXPECT_FALSE(r.failed());
    // 32 leading zeros would need a value of at least 2^32 - 1, which does not fit, so the read
    // returns 0 and fails.
    const unsigned char tooBig[] = {0, 0, 0, 0, 0x80, 0, 0, 0, 0};
    r.reset(tooBig, sizeof tooBig);
    EXPECT_EQ(r.readUe(), 0u);
    EXPECT_TRUE(r.failed());
}

} // namespace
