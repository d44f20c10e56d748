/*
 * Checks the database record helpers. copyDBText must fit text into a fixed char field, cut at a
 * UTF-8 character boundary and ended by a terminator. Record types that own lists of child records
 * must copy deeply on both copy construction and assignment. registerDBItemMetaTypes must make the
 * record pointer types findable by name in Qt's meta-type system.
 */
#include "app/storage/DBRecords.h"

#include <QString>

#include <gtest/gtest.h>

#include <cstring>

TEST(DBRecords, TextIsCutAtACharacterBoundary)
{
    // Each case is fitted into an 8-byte field, which holds 7 bytes plus the terminator. Four 'é'
    // take 8 bytes, so only three fit (6 bytes). "abcde" plus the 3-byte euro sign is 8 bytes, and
    // the 4-byte emoji after "abcd" is also 8, so in both cases the last character is dropped
    // whole rather than split.
    const struct
    {
        const char* what;
        QString text;
        QString expected;
    } cases[] = {
        {"fits", "CH 01", "CH 01"},
        {"exactly the width", QString(7, 'a'), QString(7, 'a')},
        {"one too long", QString(8, 'a'), QString(7, 'a')},
        {"two-byte characters", QString(4, QChar(0xE9)), QString(3, QChar(0xE9))},
        {"three-byte character across the end", "abcde" + QString(QChar(0x20AC)), "abcde"},
        {"four-byte character across the end", "abcd" + QString::fromUcs4(U"\U0001F600"), "abcd"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char field[8];
        // Prefilling with 'z' means any byte the copy leaves unwritten, including a missing
        // terminator, shows up in the read-back or runs past the field.
        std::memset(field, 'z', sizeof field);
        copyDBText(field, c.text);
        EXPECT_EQ(QString::fromUtf8(field), c.expected);
        // Decoding and re-encoding returns the same bytes only if no half-written multibyte
        // sequence is left at the end.
        EXPECT_TRUE(QString::fromUtf8(field).toUtf8() == QByteArray(field)) << "valid UTF-8";
    }
    char field[4];
    // A null source must still leave an empty, terminated string.
    copyDBText(field, static_cast<const char*>(nullptr));
    EXPECT_STREQ(field, "");
}

TEST(DBRecords, OwningRecordsCopyDeeply)
{
    auto group = std::make_unique<GROUP_DB_ITEM>();
    auto* site = new SITE_DB_ITEM;
    copyDBText(site->name, "front");
    for (int i = 0; i < 3; ++i) {
        site->channels.append(new CHANNEL_DB_ITEM);
        site->channels.back()->seq = i + 1;
    }
    group->sites.append(site);

    GROUP_DB_ITEM copy(*group);
    group.reset(); // the copy must not share a record with the freed original
    ASSERT_EQ(copy.sites.size(), 1);
    EXPECT_STREQ(copy.sites[0]->name, "front");
    ASSERT_EQ(copy.sites[0]->channels.size(), 3);
    EXPECT_EQ(copy.sites[0]->channels[2]->seq, 3);

    EMAP_DB_ITEM map;
    map.icons.append(new CHANNELEMAP_DB_ITEM);
    EMAP_DB_ITEM other;
    other.icons.append(new CHANNELEMAP_DB_ITEM);
    other.icons.append(new CHANNELEMAP_DB_ITEM);
    // The target starts with two icons and must end with exactly the one from the source.
    other = map;
    ASSERT_EQ(other.icons.size(), 1);
    // Assignment must give the target its own icon record, not the source's pointer.
    EXPECT_NE(other.icons[0], map.icons[0]);
}

TEST(DBRecords, PointerTypesTravelUnderTheirNames)
{
    // Registration must come first, because the lookups below go by name only.
    registerDBItemMetaTypes();
    const char* names[] = {"SITE_DB_ITEM*",        "GROUP_DB_ITEM*",           "CHANNEL_DB_ITEM*",
                           "FAVORITE_DB_ITEM*",    "FAVORITE_SCREEN_DB_ITEM*", "EMAP_DB_ITEM*",
                           "CHANNELEMAP_DB_ITEM*", "QVector<LOG_DB_ITEM*>*"};
    for (const char* name : names)
        EXPECT_NE(QMetaType::type(name), QMetaType::UnknownType) << name;
}
