/*
 * These tests check the MD5 routines from several sides: fixed known digests, agreement with the
 * openssl tool on random buffers sized around padding limits, piecewise feeding at many cut sizes,
 * and md5HexJoined against hashing the joined text. digestOf runs the whole Init, Update, Final
 * and hex sequence and checks that the hex writer stops at its terminator. The one-call helper
 * md5Hex is compared with that sequence, and MD5Final is also expected to zero the whole context.
 */
#include "device/MD5.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

std::string digestOf(const std::string& data)
{
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, reinterpret_cast<const unsigned char*>(data.data()),
              static_cast<uint32_t>(data.size()));
    unsigned char digest[16];
    MD5Final(digest, &context);
    char hex[34];
    // Pre-filling with 'Z' exposes any byte written past the 32 hex digits and their NUL.
    std::memset(hex, 'Z', sizeof hex);
    MD5DigestToHex(digest, hex);
    EXPECT_EQ(hex[32], '\0');
    EXPECT_EQ(hex[33], 'Z') << "writes past the text";
    return hex;
}

// The digest that "openssl md5" prints for the same bytes.
std::string opensslDigest(const std::string& data, const QTemporaryDir& dir, int n)
{
    // Each input goes to its own file, named by its index, for openssl to read.
    const QString path = dir.filePath(QString("input%1").arg(n));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data.data(), qint64(data.size()));
    file.close();
    QByteArray out;
    // With "-r", openssl prints the digest first, so the first 32 characters are the hex.
    EXPECT_EQ(zux2test::runProgram("openssl", {"md5", "-r", path}, &out), 0);
    return out.left(32).toStdString();
}

} // namespace

TEST(MD5Test, Rfc1321Suite)
{
    const struct
    {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(digestOf(c.input), c.digest) << '"' << c.input << '"';
        // The one-call helper must match the stepwise sequence.
        EXPECT_EQ(md5Hex(c.input), c.digest);
    }
}

// Padding lands in one or two final blocks around these lengths; random contents as well.
TEST(MD5Test, AgreesWithOpensslAtBlockBoundariesAndOnRandomBuffers)
{
    // Without openssl the comparison cannot run, so the test is skipped rather than failed.
    if (!zux2test::haveProgram("openssl"))
        GTEST_SKIP() << "openssl is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A fixed seed makes a failing buffer reproducible.
    std::mt19937 random(1321);
    std::vector<std::string> inputs;
    // 55 bytes plus the 0x80 byte and the 8-byte length fill one 64-byte block exactly, while 56
    // forces a second block. 1000 and 65537 span many blocks.
    for (size_t length : {1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 65537}) {
        std::string data(length, '\0');
        for (char& c : data)
            c = static_cast<char>(random());
        inputs.push_back(data);
    }
    inputs.push_back(std::string(56, 'a'));
    inputs.push_back(std::string(64, '\xff'));
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(digestOf(inputs[i]), opensslDigest(inputs[i], dir, int(i)))
            << "length " << inputs[i].size();
}

// Feeding a message in pieces must give the same digest as one call, whatever the cut points.
TEST(MD5Test, PiecewiseUpdatesMatchOneCall)
{
    std::string data(300, '\0');
    std::mt19937 random(7);
    for (char& c : data)
        c = static_cast<char>(random());
    const std::string whole = md5Hex(data);
    for (size_t cut : {1, 3, 55, 63, 64, 65, 129}) {
        MD5_CTX context;
        MD5Init(&context);
        for (size_t at = 0; at < data.size(); at += cut) {
            // The last piece can be short: with cut 64 over 300 bytes the pieces are 64, 64, 64,
            // 64 and 44.
            const size_t n = std::min(cut, data.size() - at);
            MD5Update(&context, reinterpret_cast<const unsigned char*>(data.data() + at),
                      uint32_t(n));
        }
        unsigned char digest[16];
        MD5Final(digest, &context);
        char hex[33];
        MD5DigestToHex(digest, hex);
        EXPECT_EQ(whole, hex) << "pieces of " << cut;
        // MD5Final must leave every byte of the context zero.
        const MD5_CTX zero{};
        EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0) << "context not wiped";
    }
}

// Digest values hash "a:b:c" texts; the pieces must give what the joined text gives, with a
// separator between pieces only, empty pieces included, across a block boundary too.
TEST(MD5Test, JoinedPiecesHashLikeTheJoinedText)
{
    // Joined, these make 60 + 1 + 70 = 131 bytes, which crosses two block boundaries.
    const std::string long1(60, 'x');
    const std::string long2(70, 'y');
    struct Case
    {
        std::initializer_list<std::string_view> pieces;
        std::string joined;
    };
    // An empty list and one empty piece both hash as "", while two empty pieces give ":".
    const Case cases[] = {
        {{}, ""},
        {{""}, ""},
        {{"", ""}, ":"},
        {{"abc"}, "abc"},
        {{"u", "realm", "p"}, "u:realm:p"},
        {{"a", "", "b"}, "a::b"},
        {{long1, long2}, long1 + ":" + long2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(md5HexJoined(c.pieces), digestOf(c.joined)) << '"' << c.joined << '"';
}
