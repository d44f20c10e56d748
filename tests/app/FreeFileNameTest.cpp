#include "app/FreeFileName.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(FreeFileName, TheNumberGoesBeforeTheLastDotOfTheFileName)
{
    struct Case
    {
        QString path;
        int n;
        QString name;
    };
    const Case cases[] = {
        {"/v/clip.mp4", 0, "/v/clip.mp4"},
        {"/v/clip.mp4", 2, "/v/clip(2).mp4"},
        {"/v/a", 3, "/v/a(3)"},
        {"/v.d/a", 1, "/v.d/a(1)"},
        {"/v/a.tar.gz", 1, "/v/a.tar(1).gz"},
        {"/v/2015_03_04_10_20_30_0005_0005_0000_0000.zux", 12,
         "/v/2015_03_04_10_20_30_0005_0005_0000_0000(12).zux"},
        {"/v/50%1.png", 2, "/v/50%1(2).png"}, // the name's own % signs stay as they are
        {"map.png", 1, "map(1).png"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FreeFileName::numbered(c.path, c.n), c.name) << c.path.toStdString() << c.n;
}

TEST(FreeFileName, TheFirstNameThatNothingHasIsTaken)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("clip.mp4");
    EXPECT_EQ(FreeFileName::first(name, 10), name);
    for (const QString& taken : {name, dir.filePath("clip(1).mp4")}) {
        QFile f(taken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A link that leads nowhere is there all the same: writing through it would make a file.
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("clip(2).mp4")));
    ASSERT_TRUE(QDir().mkpath(dir.filePath("clip(3).mp4")));
    EXPECT_EQ(FreeFileName::first(name, 10), dir.filePath("clip(4).mp4"));
    EXPECT_EQ(FreeFileName::first(name, 4), QString());
    // The caller may accept more than free names.
    EXPECT_EQ(FreeFileName::first(
                  name, 10, [&](const QString& c) { return c == dir.filePath("clip(1).mp4"); }),
              dir.filePath("clip(1).mp4"));
}
