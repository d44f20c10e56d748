/*
 * Pins down the Base64 helpers. It checks known encodings, that the decoder skips characters
 * outside the alphabet and stops at a zero byte, and that it never writes past the size the caller
 * passes. It also checks that the encoder agrees with the system base64 tool on random UTF-8 text.
 */
#include "app/Base64.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QRandomGenerator>

#include <cstring>
#include <iterator>

#include <gtest/gtest.h>

TEST(Base64, KnownValuesAndEdges)
{
    EXPECT_EQ(encodeBase64("0"), "MA==");
    EXPECT_EQ(encodeBase64(""), "");

    char buf[128];
    decodeBase64("MA==", buf, sizeof buf);
    EXPECT_STREQ(buf, "0");
    decodeBase64("M", buf, sizeof buf); // single character: only the closing zero
    EXPECT_STREQ(buf, "");
    decodeBase64("YQBi", buf, sizeof buf); // "a\0b" ends at the zero byte
    EXPECT_STREQ(buf, "a");
    decodeBase64("M A=\n=", buf, sizeof buf); // characters outside the alphabet are skipped
    EXPECT_STREQ(buf, "0");

    const QString text = QString::fromUtf8("Überwachung 監視 ✓");
    EXPECT_EQ(decodeBase64Text(encodeBase64(text)), text);
}

TEST(Base64, DecodeIsBoundedByTheCallersBuffer)
{
    // Two hundred 'x' encode to far more than fits in 16 bytes. Decoding with a limit of 16
    // therefore keeps 15 characters plus the closing zero, and the 8 guard bytes must still hold
    // '#'.
    const QByteArray enc = encodeBase64(QString(200, 'x')).toLatin1();
    char buf[16 + 8];
    std::memset(buf, '#', sizeof buf);
    decodeBase64(enc.constData(), buf, 16);
    EXPECT_EQ(std::string(buf), std::string(15, 'x'));
    for (size_t i = 16; i < sizeof buf; ++i)
        EXPECT_EQ(buf[i], '#') << "wrote past the buffer at " << i;

    char one = '#';
    // With room for one byte only the closing zero fits.
    decodeBase64(enc.constData(), &one, 1);
    EXPECT_EQ(one, '\0');
    decodeBase64(enc.constData(), &one, 0); // nothing at all
}

TEST(Base64, AgreesWithCoreutils)
{
    if (!zux2test::haveProgram("base64"))
        GTEST_SKIP() << "base64 not installed";
    // The fixed seed 42 makes every run test the same 20 strings. The pool mixes one-, two-,
    // three- and four-byte UTF-8 characters.
    QRandomGenerator rng(42);
    for (int round = 0; round < 20; ++round) {
        QString text;
        const int n = rng.bounded(0, 60);
        for (int i = 0; i < n; ++i) {
            const char32_t pool[] = {U'a', U'Z', U'0', U' ', U'é', U'ß', U'監', U'😀', U'+', U'/'};
            const char32_t c = pool[rng.bounded(int(std::size(pool)))];
            text += QString::fromUcs4(&c, 1);
        }
        QProcess p;
        // -w0 turns off line wrapping, so the tool's output is one unbroken line that can be
        // compared directly with encodeBase64.
        p.start("base64", {"-w0"});
        ASSERT_TRUE(p.waitForStarted());
        p.write(text.toUtf8());
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished());
        EXPECT_EQ(encodeBase64(text), QString::fromLatin1(p.readAllStandardOutput()))
            << text.toStdString();
    }
}
