/*
 * Tests the account password functions. A fresh hash must verify, carry its own salt and never be
 * mistaken for Base64. checkAccountPassword must accept the Base64 form and the empty value, and
 * reject damaged, malformed or out-of-range hashed values. The stored hash must also equal
 * OpenSSL's PBKDF2 output for the same password, salt and iteration count.
 */
#include "app/AccountPassword.h"
#include "app/Base64.h"

#include <QProcess>
#include <QStringList>

#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(AccountPassword, HashedValuesCheckAndNeverLookLikeBase64)
{
    // Covers the empty password, non-ASCII text, and text that holds the '$' separator itself.
    const QString passwords[] = {"517342", "", QString::fromUtf8("pässwörd 密码"), "a$b$c"};
    for (const QString& pw : passwords) {
        const QString stored = hashAccountPassword(pw);
        ASSERT_TRUE(isHashedAccountPassword(stored));
        EXPECT_TRUE(stored.contains('$')) << "outside the Base64 alphabet";
        // Not asserted for the empty password: the whole expression is false whenever pw is empty.
        EXPECT_FALSE(stored.contains(encodeBase64(pw)) && !pw.isEmpty());
        EXPECT_TRUE(checkAccountPassword(pw, stored));
        EXPECT_FALSE(checkAccountPassword(pw + "x", stored));
        EXPECT_NE(hashAccountPassword(pw), stored) << "each value has its own salt";
    }
}

TEST(AccountPassword, OlderBase64FormAndDamagedValues)
{
    struct Case
    {
        QString typed;
        QString stored;
        bool match;
    };
    const QString good = hashAccountPassword("secret");
    // A hashed value starts with '$', so parts[0] is empty and parts[1] to parts[4] are the
    // scheme, the iteration count, the salt and the hash.
    const QStringList parts = good.split('$');
    // Damage a bit of the hash itself: a changed letter at the end of the text may only touch
    // the unused bits of the last Base64 character and decode to the same bytes.
    QByteArray damagedHash = QByteArray::fromBase64(parts[4].toLatin1());
    // Flipping the low bit of the first decoded byte is sure to change the hash bytes, and
    // re-encoding keeps the text well-formed Base64.
    damagedHash[0] = static_cast<char>(damagedHash[0] ^ 0x01);
    const QString flipped = QStringList{parts[0], parts[1], parts[2], parts[3],
                                        QString::fromLatin1(damagedHash.toBase64())}
                                .join('$');
    // Each hashed case keeps the real salt and hash and changes a single thing: too few fields, a
    // non-numeric or out-of-range iteration count, an empty salt, or two extra Base64 characters
    // on the hash.
    const Case cases[] = {
        {"secret", encodeBase64("secret"), true},
        {"Secret", encodeBase64("secret"), false},
        {"", "", true}, // empty stored value: the empty password
        {"x", "", false},
        {"secret", "secret", false}, // plain text is not a stored form
        {"secret", flipped, false},
        {"secret", "$pbkdf2-sha256$", false},
        {"secret", "$pbkdf2-sha256$abc$" + parts[3] + "$" + parts[4], false},
        {"secret", "$pbkdf2-sha256$1$" + parts[3] + "$" + parts[4], false},         // too cheap
        {"secret", "$pbkdf2-sha256$999999999$" + parts[3] + "$" + parts[4], false}, // too dear
        {"secret", "$pbkdf2-sha256$210000$$" + parts[4], false},
        {"secret", "$pbkdf2-sha256$210000$" + parts[3] + "$" + parts[4] + "AA", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkAccountPassword(c.typed, c.stored), c.match)
            << c.typed.toStdString() << " vs " << c.stored.toStdString();
}

TEST(AccountPassword, AgreesWithOpenSslKdf)
{
    if (!zux2test::haveProgram("openssl"))
        GTEST_SKIP() << "openssl not installed";
    const QString stored = hashAccountPassword(QString::fromUtf8("pässwort"));
    const QStringList parts = stored.split('$'); // "", scheme, iterations, salt, hash
    ASSERT_EQ(parts.size(), 5);
    const QByteArray salt = QByteArray::fromBase64(parts[3].toLatin1());
    QByteArray out;
    // OpenSSL is given the same 32-byte length, SHA-256, the raw salt in hex and the stored
    // iteration count, so its key must match the stored hash byte for byte.
    const int rc =
        zux2test::runProgram("openssl",
                             {"kdf", "-keylen", "32", "-kdfopt", "digest:SHA256", "-kdfopt",
                              "pass:" + QString::fromUtf8("pässwort"), "-kdfopt",
                              "hexsalt:" + salt.toHex(), "-kdfopt", "iter:" + parts[2], "PBKDF2"},
                             &out);
    ASSERT_EQ(rc, 0) << out.toStdString();
    // The output is stripped of colons and lowercased so that it compares equal to toHex of the
    // decoded stored hash.
    const QByteArray hex = out.trimmed().replace(":", "").toLower();
    EXPECT_EQ(hex, QByteArray::fromBase64(parts[4].toLatin1()).toHex());
}
