#include "app/SecretProtector.h"
#include "app/Base64.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

#include <gtest/gtest.h>

TEST(SecretProtector, RoundTripAndForm)
{
    zux2test::CTempHome home;
    const QString plain = QString::fromUtf8("pa:ss wörd 517342");
    const QString stored = SecretProtector::protect(plain);
    ASSERT_TRUE(SecretProtector::isProtected(stored));
    EXPECT_FALSE(stored.contains(plain));
    EXPECT_FALSE(stored.contains(encodeBase64(plain)));
    EXPECT_NE(SecretProtector::protect(plain), stored) << "each value has its own nonce";

    QString back;
    ASSERT_TRUE(SecretProtector::unprotect(stored, &back));
    EXPECT_EQ(back, plain);

    const QFileInfo key(SecretProtector::keyFile());
    EXPECT_TRUE(key.exists());
    EXPECT_EQ(key.permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

TEST(SecretProtector, RefusesOtherFormsAndTampering)
{
    zux2test::CTempHome home;
    QString back = "junk";
    EXPECT_FALSE(SecretProtector::unprotect(encodeBase64("secret"), &back));
    EXPECT_TRUE(back.isEmpty());
    EXPECT_FALSE(SecretProtector::isProtected(encodeBase64("ZXP1:secret")));

    QString stored = SecretProtector::protect("secret");
    // Flip a whole byte in the middle (the last Base64 characters may carry only padding bits).
    const int at = int(strlen(SecretProtector::kMarker)) + 8;
    stored[at] = stored[at] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(SecretProtector::unprotect(stored, &back));

    const QString good = SecretProtector::protect("secret");
    {
        zux2test::CTempHome otherAccount; // another key: cannot be read there
        EXPECT_FALSE(SecretProtector::unprotect(good, &back));
    }
    EXPECT_TRUE(SecretProtector::unprotect(good, &back));
    EXPECT_EQ(back, "secret");
}
