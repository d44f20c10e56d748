#include "app/StyleSheet.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(StyleSheet, SplitAtTheMarker)
{
    struct Case
    {
        QString text;
        QString piece0;
        QString piece1;
    };
    // piece returns an empty string for an index with no piece, so text without a marker leaves
    // piece 1 empty. Text after a second marker is reached by neither index 0 nor index 1.
    const Case cases[] = {
        {"", "", ""},
        {"A{}", "A{}", ""}, // no marker: the login dialog gets nothing
        {"A{}/***Splash***/B{}", "A{}", "B{}"},
        {"A{}/***Splash***/B{}/***Splash***/C{}", "A{}", "B{}"}, // after a second marker: unused
        {"/***Splash***/B{}", "", "B{}"},
        {"A{}/***splash***/B{}", "A{}/***splash***/B{}", ""}, // case-sensitive
    };
    for (const Case& c : cases) {
        const QStringList pieces = StyleSheet::split(c.text);
        EXPECT_EQ(StyleSheet::piece(pieces, 0), c.piece0) << c.text.toStdString();
        EXPECT_EQ(StyleSheet::piece(pieces, 1), c.piece1) << c.text.toStdString();
    }
}

TEST(StyleSheet, ReadsUtf8AndMissingFileIsEmpty)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/style.css";
    // The file does not exist yet, and reading it gives an empty string rather than an error.
    EXPECT_EQ(StyleSheet::readFile(path), "");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The non-ASCII letters make the comparison fail unless the file is decoded as UTF-8.
    f.write(QString::fromUtf8("/* größe */A{}/***Splash***/B{}").toUtf8());
    f.close();
    // filePiece reads, splits and picks the piece in one call.
    EXPECT_EQ(StyleSheet::filePiece(0, path), QString::fromUtf8("/* größe */A{}"));
    EXPECT_EQ(StyleSheet::filePiece(1, path), "B{}");
}

TEST(StyleSheet, ShippedStyleHasBothPieces)
{
    // This reads the real file from the source tree, so editing that file so its marker is lost or
    // repeated changes the piece count checked below.
    const QStringList pieces =
        StyleSheet::split(StyleSheet::readFile(zux2test::sourcePath("resources/css/style.css")));
    ASSERT_EQ(pieces.size(), 2);
    // Piece 0 carries the message-box rules and piece 1 carries the okButton rule.
    EXPECT_TRUE(pieces[0].contains("QMessageBox"));
    EXPECT_TRUE(pieces[1].contains("okButton"));
}
