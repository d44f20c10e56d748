/*
 * Tests the CppSQLite3 wrapper over the SQLite C API: the connection, the row-by-row cursor, the
 * whole-result table, prepared statements, printf-style SQL text and the escaped text form of
 * binary data. Every failure is a CppSQLite3Exception holding a code and a message of the form
 * NAME[code]: detail. Code 1000 comes from the wrapper's own checks, and other codes come from
 * SQLite. The fixture gives each test a new database file in a temporary folder, with one fully
 * filled row and one row that is NULL apart from its id.
 */
#include "app/storage/CppSQLite3.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

class CppSQLite3Fixture : public ::testing::Test
{
protected:
    // ASSERT_TRUE ends set-up at once if the temporary folder could not be made.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = (m_dir.path() + "/w.db").toStdString();
        m_db.open(m_path.c_str());
        m_db.runStatement("create table t(id integer primary key, name text, n integer, r real, "
                          "b blob);");
        m_db.runStatement("insert into t values(1, 'one', 10, 1.5, x'00ff');");
        // This all-NULL row is what the default-value and isNull checks read.
        m_db.runStatement("insert into t values(2, NULL, NULL, NULL, NULL);");
    }

    QTemporaryDir m_dir;
    std::string m_path;
    // Members are destroyed in reverse order of declaration, so the connection is destroyed before
    // the temporary folder holding its file is removed.
    CppSQLite3DB m_db;
};

// run receives the fixture's open database and the temporary folder path. The thrown code and the
// whole message must both match exactly.
struct ErrorCase
{
    const char* what;
    std::function<void(CppSQLite3DB& db, const std::string& dir)> run;
    int code;
    const char* message;
};

TEST_F(CppSQLite3Fixture, FailuresCarryExactCodeAndText)
{
    const std::string dir = m_dir.path().toStdString();
    const std::vector<ErrorCase> cases = {
        {"statement on a closed connection",
         [](CppSQLite3DB&, const std::string&) {
             CppSQLite3DB closed;
             // A connection that was never opened fails in the wrapper with code 1000, before
             // SQLite is reached.
             closed.runStatement("select 1;");
         },
         1000, "CPPSQLITE_ERROR[1000]: Database not open"},
        {"query on a closed connection",
         [](CppSQLite3DB&, const std::string&) {
             CppSQLite3DB closed;
             closed.queryInteger("select 1;");
         },
         1000, "CPPSQLITE_ERROR[1000]: Database not open"},
        {"syntax error through exec",
         [](CppSQLite3DB& db, const std::string&) { db.runStatement("selec 1;"); }, 1,
         "SQLITE_ERROR[1]: near \"selec\": syntax error"},
        {"syntax error through prepare",
         [](CppSQLite3DB& db, const std::string&) { db.runQuery("select from;"); }, 1,
         "SQLITE_ERROR[1]: near \"from\": syntax error"},
        {"missing table in a whole-table query",
         [](CppSQLite3DB& db, const std::string&) { db.queryWholeTable("select * from nope;"); }, 1,
         "SQLITE_ERROR[1]: no such table: nope"},
        {"scalar query without a row",
         [](CppSQLite3DB& db, const std::string&) {
             // No row at all is an error, while a row holding NULL reads as 0 in the scalars test.
             db.queryInteger("select n from t where id=99;");
         },
         1000, "CPPSQLITE_ERROR[1000]: Invalid scalar query"},
        {"column name in the wrong case",
         [](CppSQLite3DB& db, const std::string&) {
             // Column names are matched case-sensitively, so "Name" does not find "name".
             db.runQuery("select name from t;").textValue("Name");
         },
         1000, "CPPSQLITE_ERROR[1000]: Invalid field name requested"},
        {"column index past the end",
         [](CppSQLite3DB& db, const std::string&) {
             db.runQuery("select name from t;").intValue(1);
         },
         1000, "CPPSQLITE_ERROR[1000]: Invalid field index requested"},
        {"negative column index",
         [](CppSQLite3DB& db, const std::string&) {
             // A negative index is rejected with the same message as an index past the end.
             db.runQuery("select name from t;").columnName(-1);
         },
         1000, "CPPSQLITE_ERROR[1000]: Invalid field index requested"},
        {"cursor without a statement",
         [](CppSQLite3DB&, const std::string&) { CppSQLite3Query().columnCount(); }, 1000,
         "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer"},
        {"table without a result",
         [](CppSQLite3DB&, const std::string&) { CppSQLite3Table().rowCount(); }, 1000,
         "CPPSQLITE_ERROR[1000]: Null Results pointer"},
        {"table row out of range",
         [](CppSQLite3DB& db, const std::string&) {
             db.queryWholeTable("select * from t;").selectRow(2);
         },
         1000, "CPPSQLITE_ERROR[1000]: Invalid row index requested"},
        {"table column name unknown",
         [](CppSQLite3DB& db, const std::string&) {
             db.queryWholeTable("select * from t;").columnText("nope");
         },
         1000, "CPPSQLITE_ERROR[1000]: Invalid field name requested"},
        {"table column name in the wrong case",
         [](CppSQLite3DB& db, const std::string&) {
             db.queryWholeTable("select * from t;").intValue("N");
         },
         1000, "CPPSQLITE_ERROR[1000]: Invalid field name requested"},
        {"unknown parameter name",
         [](CppSQLite3DB& db, const std::string&) {
             db.prepareStatement("select * from t where id=:id;").bindValue(":nope", 1);
         },
         1000, "CPPSQLITE_ERROR[1000]: Parameter ':nope' is not valid for this statement"},
        {"parameter position out of range",
         [](CppSQLite3DB& db, const std::string&) {
             // The statement has a single ? placeholder, so position 2 is out of range; SQLite's
             // SQLITE_RANGE code comes through with the wrapper's text.
             db.prepareStatement("select * from t where id=?;").bindValue(2, "x");
         },
         25, "SQLITE_RANGE[25]: Error binding string param"},
        {"constraint failure of a prepared statement",
         [](CppSQLite3DB& db, const std::string&) {
             CppSQLite3Statement st = db.prepareStatement("insert into t(id) values(?);");
             st.bindValue(1, 1);
             // Id 1 already exists from set-up, so running the statement breaks the unique key.
             st.runStatement();
         },
         19, "SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: t.id"},
        {"failure at a later row of a cursor",
         [](CppSQLite3DB& db, const std::string&) {
             // abs of the smallest 64-bit integer overflows. Rows come in id order and the NULL
             // row is filtered out, so row 1 reads fine and the error surfaces only when the
             // cursor advances to row 3.
             db.runStatement("insert into t(id, n) values(3, -9223372036854775808);");
             CppSQLite3Query q = db.runQuery("select abs(n) from t where n is not null order by "
                                             "id;");
             while (!q.atEnd())
                 q.advance();
         },
         1, "SQLITE_ERROR[1]: integer overflow"},
        {"file that cannot be opened",
         [](CppSQLite3DB&, const std::string& d) {
             CppSQLite3DB other;
             // The parent folders do not exist, so SQLite cannot create the file, and the system
             // error text is appended to the message.
             other.open((d + "/missing/folder/x.db").c_str());
         },
         14, "SQLITE_CANTOPEN[14]: unable to open database file (No such file or directory)"},
        {"close with a statement still open",
         [](CppSQLite3DB&, const std::string& d) {
             CppSQLite3DB other;
             other.open((d + "/other.db").c_str());
             CppSQLite3Statement pending = other.prepareStatement("select 1;");
             // The statement prepared just above is still alive, so close fails with the wrapper's
             // code.
             other.close();
         },
         1000, "CPPSQLITE_ERROR[1000]: Unable to close database"},
        {"escaped text with a bad escape",
         [](CppSQLite3DB&, const std::string&) {
             // The first byte 5 is the offset byte. The escape byte 1 is followed by 4, which the
             // decoder rejects.
             const unsigned char text[] = {5, 'a', 1, 4, 'b', 0};
             CppSQLite3EscapedBlob blob;
             blob.setEscapedText(text);
             blob.rawBytes();
         },
         1000, "CPPSQLITE_ERROR[1000]: Cannot decode binary"},
        {"escaped text ending in an escape",
         [](CppSQLite3DB&, const std::string&) {
             // The text ends right after an escape byte 1, leaving the escape with no second byte.
             const unsigned char text[] = {5, 'a', 1, 0};
             CppSQLite3EscapedBlob blob;
             blob.setEscapedText(text);
             blob.rawByteCount();
         },
         1000, "CPPSQLITE_ERROR[1000]: Cannot decode binary"},
    };
    // SCOPED_TRACE labels any failure with the case name. ADD_FAILURE is reached only when run
    // returns without throwing.
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.run(m_db, dir);
            ADD_FAILURE() << "no exception";
        } catch (const CppSQLite3Exception& e) {
            EXPECT_EQ(e.errorCode(), c.code);
            EXPECT_STREQ(e.errorMessage(), c.message);
        }
    }
}

TEST(CppSQLite3Exception, CodeNames)
{
    // Only the listed SQLite codes and 1000 have names. Gaps such as 26 and 102, negative values
    // and larger values such as 2067 give UNKNOWN_ERROR.
    const struct
    {
        int code;
        const char* name;
    } cases[] = {{0, "SQLITE_OK"},       {5, "SQLITE_BUSY"},        {19, "SQLITE_CONSTRAINT"},
                 {25, "SQLITE_RANGE"},   {26, "UNKNOWN_ERROR"},     {99, "UNKNOWN_ERROR"},
                 {100, "SQLITE_ROW"},    {101, "SQLITE_DONE"},      {102, "UNKNOWN_ERROR"},
                 {999, "UNKNOWN_ERROR"}, {1000, "CPPSQLITE_ERROR"}, {1001, "UNKNOWN_ERROR"},
                 {-1, "UNKNOWN_ERROR"},  {2067, "UNKNOWN_ERROR"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(CppSQLite3Exception::errorCodeName(c.code), c.name) << c.code;
        const CppSQLite3Exception e(c.code, "detail");
        // The message is built as the code name, the code in brackets, ": " and then the detail.
        EXPECT_EQ(std::string(e.errorMessage()),
                  std::string(c.name) + "[" + std::to_string(c.code) + "]: detail");
    }
}

TEST(CppSQLite3Exception, CopiesOwnTheirMessageAndSqliteDetailIsFreed)
{
    char* detail = sqlite3_mprintf("from %s", "sqlite"); // freed by the exception
    // The true flag gives the sqlite3_mprintf text to the exception. Because the copies still read
    // the text after original is destroyed, copying and assigning must give each exception its own
    // message.
    auto original = std::make_unique<CppSQLite3Exception>(1, detail, true);
    CppSQLite3Exception copy(*original);
    CppSQLite3Exception assigned(0, nullptr);
    // A null detail leaves nothing after ": ".
    EXPECT_STREQ(assigned.errorMessage(), "SQLITE_OK[0]: ");
    assigned = *original;
    original.reset();
    EXPECT_STREQ(copy.errorMessage(), "SQLITE_ERROR[1]: from sqlite");
    EXPECT_STREQ(assigned.errorMessage(), "SQLITE_ERROR[1]: from sqlite");
    EXPECT_STREQ(assigned.errorDetail(), "from sqlite");
    // A detail that itself contains "]: " still comes back whole.
    EXPECT_STREQ(CppSQLite3Exception(1, "a]: b").errorDetail(), "a]: b");
    EXPECT_EQ(assigned.errorCode(), 1);
}

TEST_F(CppSQLite3Fixture, CursorReadsValuesAndNulls)
{
    CppSQLite3Query q = m_db.runQuery("select id, name, n, r, b from t order by id;");
    ASSERT_FALSE(q.atEnd());
    EXPECT_EQ(q.columnCount(), 5);
    EXPECT_EQ(q.columnIndex("r"), 3);
    EXPECT_STREQ(q.columnName(1), "name");
    // The declared type is compared without regard to case.
    EXPECT_STRCASEEQ(q.columnDeclaredType(2), "integer");
    EXPECT_EQ(q.int64Value("id"), 1);
    EXPECT_STREQ(q.textValue("name"), "one");
    EXPECT_EQ(q.intValue("n"), 10);
    EXPECT_DOUBLE_EQ(q.doubleValue("r"), 1.5);
    int length = 0;
    // The length out-parameter receives the blob's byte count, here 2.
    const unsigned char* bytes = q.blobValue("b", &length);
    ASSERT_EQ(length, 2);
    EXPECT_EQ(bytes[0], 0x00);
    EXPECT_EQ(bytes[1], 0xff);
    EXPECT_FALSE(q.isNull("name"));

    q.advance();
    ASSERT_FALSE(q.atEnd());
    EXPECT_EQ(q.columnStorageClass(1), SQLITE_NULL);
    EXPECT_TRUE(q.isNull("n"));
    // NULL text reads as "" unless a default is passed, and the numeric getters return their
    // default for NULL.
    EXPECT_STREQ(q.textValue("name"), "");
    EXPECT_STREQ(q.textValue("name", "none"), "none");
    EXPECT_EQ(q.intValue("n", -7), -7);
    EXPECT_EQ(q.int64Value("n", -8), -8);
    EXPECT_DOUBLE_EQ(q.doubleValue("r", 2.5), 2.5);

    q.advance(); // past the last row: the end, not an error
    EXPECT_TRUE(q.atEnd());
}

TEST_F(CppSQLite3Fixture, ScalarsTablesAndTransactions)
{
    EXPECT_EQ(m_db.queryInteger("select n from t where id=2;"), 0); // NULL reads 0
    EXPECT_EQ(m_db.queryInteger("select count(*) from t;"), 2);
    EXPECT_TRUE(m_db.hasTable("t"));
    // A name that looks like injected SQL simply is not found, and table t is still there
    // afterwards.
    EXPECT_FALSE(m_db.hasTable("T'; drop table t; --"));
    EXPECT_TRUE(m_db.hasTable("t"));

    CppSQLite3Table table = m_db.queryWholeTable("select id, name, n, r from t order by id;");
    EXPECT_EQ(table.rowCount(), 2);
    EXPECT_EQ(table.columnCount(), 4);
    EXPECT_STREQ(table.columnName(1), "name");
    // A new table result starts at row 0, which is why the first read gets 10.
    EXPECT_EQ(table.intValue("n"), 10);
    // Index 3 is column r in this select.
    EXPECT_DOUBLE_EQ(table.doubleValue(3), 1.5);
    table.selectRow(1);
    EXPECT_TRUE(table.isNull("name"));
    EXPECT_STREQ(table.textValue("name", "dflt"), "dflt");
    EXPECT_EQ(table.intValue(2, 42), 42);
    CppSQLite3Table moved(std::move(table));
    EXPECT_EQ(moved.rowCount(), 2);
    // The moved-from table throws on use, as an empty CppSQLite3Table does in the error cases.
    EXPECT_THROW(table.rowCount(), CppSQLite3Exception);

    EXPECT_TRUE(m_db.isOutsideTransaction());
    m_db.runStatement("begin transaction;");
    EXPECT_FALSE(m_db.isOutsideTransaction());
    // runStatement returns the number of rows changed: both rows.
    EXPECT_EQ(m_db.runStatement("update t set n=5;"), 2);
    m_db.runStatement("rollback transaction;");
    // The rollback restores the value that the update inside the transaction had changed.
    EXPECT_EQ(m_db.queryInteger("select n from t where id=1;"), 10);

    // On a connection that was never opened, close is allowed and busyWait reports its default of
    // 60000.
    CppSQLite3DB never;
    EXPECT_NO_THROW(never.close());
    EXPECT_EQ(never.busyWait(), 60000);
}

TEST_F(CppSQLite3Fixture, StatementsBindByNameAndRunAgain)
{
    CppSQLite3Statement insert =
        m_db.prepareStatement("insert into t(id, name, n, r, b) values(:id, :name, :n, :r, :b);");
    const unsigned char blob[] = {0, 39, 1, 255};
    for (int id = 10; id < 13; ++id) {
        // Shifting by 33 puts the id past 32 bits, for example 10 becomes 85899345920, so a
        // truncated 64-bit bind or row id would not match.
        insert.bindValue(":id", static_cast<sqlite3_int64>(id) << 33);
        insert.bindValue(":name", "it's");
        insert.bindValue(":n", id);
        insert.bindValue(":r", 0.25 * id);
        // The blob holds byte 0 and byte 39, the single-quote character, bound as raw bytes.
        insert.bindValue(":b", blob, static_cast<int>(sizeof blob));
        EXPECT_EQ(insert.runStatement(), 1);
        EXPECT_EQ(m_db.lastInsertedRowId(), static_cast<sqlite3_int64>(id) << 33);
    }
    // Id 99 is below 10 shifted by 33, so this row stays out of the later select and is read alone
    // at the end.
    insert.bindValue(":id", static_cast<sqlite3_int64>(99));
    insert.bindNullValue(":name");
    EXPECT_EQ(insert.runStatement(), 1);

    CppSQLite3Statement select =
        m_db.prepareStatement("select name, n, b from t where id>=? order by id;");
    // The second pass checks that reset lets the same statement bind and run again, each time
    // giving the three shifted-id rows.
    for (int pass = 0; pass < 2; ++pass) {
        select.bindValue(1, static_cast<sqlite3_int64>(10) << 33);
        CppSQLite3Query q = select.runQuery(); // borrows the statement
        int rows = 0;
        for (; !q.atEnd(); q.advance()) {
            EXPECT_STREQ(q.textValue("name"), "it's");
            int length = 0;
            const unsigned char* bytes = q.blobValue(2, &length);
            ASSERT_EQ(length, 4);
            EXPECT_EQ(std::memcmp(bytes, blob, 4), 0);
            ++rows;
        }
        EXPECT_EQ(rows, 3);
        select.reset();
    }
    EXPECT_TRUE(m_db.runQuery("select name from t where id=99;").isNull(0));
}

TEST(CppSQLite3PrintedText, QuotesForSql)
{
    CppSQLite3PrintedText text;
    // %Q wraps the text in single quotes and doubles the quote inside it.
    EXPECT_STREQ(text.print("select %Q, %d;", "it's", 7), "select 'it''s', 7;");
    text.clear();
    // After clear, the held text is null.
    EXPECT_EQ(text.text(), nullptr);
}

TEST(CppSQLite3EscapedBlob, FixedCases)
{
    CppSQLite3EscapedBlob empty;
    empty.setBytes(nullptr, 0);
    // Even zero bytes encode to a non-empty text.
    EXPECT_STREQ(reinterpret_cast<const char*>(empty.escapedText()), "x");

    // 0, 1 and 39 with every offset candidate taken: the first candidate with no escape wins.
    const unsigned char three[] = {0, 1, 39};
    CppSQLite3EscapedBlob blob;
    blob.setBytes(three, 3);
    const unsigned char* text = blob.escapedText();
    const size_t length = std::strlen(reinterpret_cast<const char*>(text));
    EXPECT_EQ(text[0], 2); // 1 would hit the byte 1 itself (d = 0)
    // The length is the offset byte plus the three bytes, so none of them needed an escape.
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(std::memchr(text, '\'', length), nullptr);
    EXPECT_EQ(blob.rawByteCount(), 3);
    EXPECT_EQ(std::memcmp(blob.rawBytes(), three, 3), 0);

    // Every value once: some bytes must be escaped, by the pairs 1 1, 1 2 and 1 3.
    unsigned char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    // For 256 bytes the bound (257 * 256) / 254 + 3 is 262, which leaves room for the 260 bytes
    // expected.
    unsigned char out[(257 * 256) / 254 + 3];
    const int encoded = CppSQLite3EscapedBlob::encode(all, 256, out);
    EXPECT_EQ(out[0], 1);
    // One offset byte, 256 data bytes and three escape bytes, matching the three escape pairs
    // named above.
    EXPECT_EQ(encoded, 1 + 256 + 3);
    unsigned char back[sizeof out];
    // decode returns the raw byte count and writes the bytes into back.
    ASSERT_EQ(CppSQLite3EscapedBlob::decode(out, back), 256);
    EXPECT_EQ(std::memcmp(back, all, 256), 0);
}

TEST(CppSQLite3EscapedBlob, RandomBuffersRoundTripThroughATextColumn)
{
    QTemporaryDir dir;
    CppSQLite3DB db;
    db.open((dir.path() + "/blob.db").toUtf8().constData());
    db.runStatement("create table b(id integer primary key, data text);");

    // A fixed seed makes the random buffers the same on every run.
    std::mt19937 random(20240611);
    // The lengths include values just below and above 255 and 256, and one above 65536.
    const int lengths[] = {1, 2, 3, 17, 254, 255, 256, 1000, 4096, 65537};
    for (int n : lengths) {
        for (int skew = 0; skew < 3; ++skew) {
            // Uniform bytes, then bytes from a narrow band, then only the awkward values.
            std::vector<unsigned char> raw(static_cast<size_t>(n));
            for (auto& byte : raw) {
                const unsigned v = random();
                byte = skew == 0   ? static_cast<unsigned char>(v)
                       : skew == 1 ? static_cast<unsigned char>(v % 8)
                                   : static_cast<unsigned char>((v % 3) == 0   ? 0
                                                                : (v % 3) == 1 ? 39
                                                                               : 1);
            }
            CppSQLite3EscapedBlob blob;
            blob.setBytes(raw.data(), n);
            const unsigned char* text = blob.escapedText();
            const size_t length = std::strlen(reinterpret_cast<const char*>(text));
            // The text plus its terminating zero must fit the size bound used for buffers above.
            ASSERT_LE(length + 1, static_cast<size_t>((257 * n) / 254 + 3));
            // The text holds no single quote, so it can go inside '%s' in SQL without quoting.
            ASSERT_EQ(std::memchr(text, '\'', length), nullptr);

            // Stored as text through SQL quoting and read back from another object.
            CppSQLite3PrintedText sql;
            db.runStatement(sql.print("insert into b(data) values('%s');",
                                      reinterpret_cast<const char*>(text)));
            // The newest row is the one just inserted.
            CppSQLite3Query q = db.runQuery("select data from b order by id desc limit 1;");
            CppSQLite3EscapedBlob back;
            back.setEscapedText(reinterpret_cast<const unsigned char*>(q.textValue(0)));
            ASSERT_EQ(back.rawByteCount(), n) << "length " << n << " skew " << skew;
            ASSERT_EQ(std::memcmp(back.rawBytes(), raw.data(), raw.size()), 0);
            // And encoded again from the decoded bytes.
            EXPECT_STREQ(reinterpret_cast<const char*>(back.escapedText()),
                         reinterpret_cast<const char*>(text));
        }
    }
}

} // namespace
