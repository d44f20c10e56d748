#pragma once

// A thin object layer over the SQLite 3 C interface. Every failure is thrown as one exception
// type; handles are owned by the objects and released by their destructors, which never throw.
// The connection and everything made from it are used by one thread at a time.

#include "app/storage/StorageLimits.h"

#include <sqlite3.h>

#include <cstddef>

// Error code of the failures this layer finds itself.
constexpr int CPPSQLITE_ERROR = 1000;

class CppSQLite3Exception
{
public:
    // The message is "<code name>[<code>]: <detail>". When freeDetail is set the detail was
    // allocated by SQLite and is released here after it has been copied.
    CppSQLite3Exception(int errorCode, const char* detail, bool freeDetail = false);
    CppSQLite3Exception(const CppSQLite3Exception& other);
    CppSQLite3Exception& operator=(const CppSQLite3Exception& other);
    virtual ~CppSQLite3Exception();

    int errorCode() const { return m_errorCode; }
    const char* errorMessage() const { return m_message; }
    // The detail alone: SQLite's own text, or this layer's.
    const char* errorDetail() const;

    // "SQLITE_OK".."SQLITE_RANGE", "SQLITE_ROW", "SQLITE_DONE", "CPPSQLITE_ERROR" or
    // "UNKNOWN_ERROR".
    static const char* errorCodeName(int errorCode);

private:
    int m_errorCode = 0;
    char* m_message = nullptr; // sqlite3_mprintf / sqlite3_free
};

// A forward-only cursor over the rows of one prepared statement. Copying is not offered; moving
// hands the statement over and leaves the source without one.
class CppSQLite3Query
{
public:
    CppSQLite3Query() = default;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool atEnd, bool ownsStatement = true);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    virtual ~CppSQLite3Query();

    int columnCount() const;
    int columnIndex(const char* name) const;
    const char* columnName(int column) const;
    const char* columnDeclaredType(int column) const;
    int columnStorageClass(int column) const;

    const char* columnText(int column) const;
    const char* columnText(const char* name) const;
    int intValue(int column, int nullValue = 0) const;
    int intValue(const char* name, int nullValue = 0) const;
    sqlite3_int64 int64Value(int column, sqlite3_int64 nullValue = 0) const;
    sqlite3_int64 int64Value(const char* name, sqlite3_int64 nullValue = 0) const;
    double doubleValue(int column, double nullValue = 0.0) const;
    double doubleValue(const char* name, double nullValue = 0.0) const;
    const char* textValue(int column, const char* nullValue = "") const;
    const char* textValue(const char* name, const char* nullValue = "") const;
    const unsigned char* blobValue(int column, int* length) const;
    const unsigned char* blobValue(const char* name, int* length) const;
    bool isNull(int column) const;
    bool isNull(const char* name) const;

    bool atEnd() const { return m_atEnd; }
    void advance();
    void finalize();

private:
    void checkStatement() const;
    void checkColumn(int column) const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_atEnd = true;
    int m_columnCount = 0;
    bool m_ownsStatement = false;
};

// A whole result held in memory with a movable current row.
class CppSQLite3Table
{
public:
    CppSQLite3Table() = default;
    CppSQLite3Table(char** results, int rows, int columns);
    CppSQLite3Table(CppSQLite3Table&& other) noexcept;
    CppSQLite3Table& operator=(CppSQLite3Table&& other) noexcept;
    CppSQLite3Table(const CppSQLite3Table&) = delete;
    CppSQLite3Table& operator=(const CppSQLite3Table&) = delete;
    virtual ~CppSQLite3Table();

    int columnCount() const;
    int rowCount() const;
    const char* columnText(int column) const;
    const char* columnText(const char* name) const;
    int intValue(int column, int nullValue = 0) const;
    int intValue(const char* name, int nullValue = 0) const;
    double doubleValue(int column, double nullValue = 0.0) const;
    double doubleValue(const char* name, double nullValue = 0.0) const;
    const char* textValue(int column, const char* nullValue = "") const;
    const char* textValue(const char* name, const char* nullValue = "") const;
    bool isNull(int column) const;
    bool isNull(const char* name) const;
    const char* columnName(int column) const;
    void selectRow(int row);
    void finalize();

private:
    void checkResults() const;
    void checkColumn(int column) const;
    int indexOf(const char* name) const;

    char** m_results = nullptr; // sqlite3_get_table / sqlite3_free_table
    int m_rows = 0;
    int m_columns = 0;
    int m_currentRow = 0;
};

// A prepared statement with parameters bound by position (1-based) or by name (":name").
class CppSQLite3Statement
{
public:
    CppSQLite3Statement() = default;
    CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt);
    CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
    virtual ~CppSQLite3Statement();

    int runStatement();
    CppSQLite3Query runQuery();

    void bindValue(int position, const char* text);
    void bindValue(int position, int value);
    void bindValue(int position, sqlite3_int64 value);
    void bindValue(int position, double value);
    void bindValue(int position, const unsigned char* bytes, int length);
    void bindNullValue(int position);
    void bindValue(const char* name, const char* text);
    void bindValue(const char* name, int value);
    void bindValue(const char* name, sqlite3_int64 value);
    void bindValue(const char* name, double value);
    void bindValue(const char* name, const unsigned char* bytes, int length);
    void bindNullValue(const char* name);

    void reset();
    void finalize();

private:
    void checkDatabase() const;
    void checkStatement() const;
    int parameterPosition(const char* name) const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
};

// One connection to one database file.
class CppSQLite3DB
{
public:
    CppSQLite3DB() = default;
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
    virtual ~CppSQLite3DB();

    // Opens the file for reading and writing, creating it when missing. A file this process may
    // only read fails the open (SQLITE_READONLY) instead of being opened for reading alone.
    void open(const char* path);
    void close();
    bool isOpen() const { return m_db != nullptr; }

    int runStatement(const char* sql);
    CppSQLite3Query runQuery(const char* sql);
    int queryInteger(const char* sql);
    bool hasTable(const char* table);
    CppSQLite3Table queryWholeTable(const char* sql);
    CppSQLite3Statement prepareStatement(const char* sql);
    sqlite3_int64 lastInsertedRowId() const;
    void setBusyWait(int milliseconds);
    int busyWait() const { return m_busyTimeoutMs; }
    bool isOutsideTransaction() const;

private:
    void checkDatabase() const;
    sqlite3_stmt* prepare(const char* sql);

    sqlite3* m_db = nullptr;
    int m_busyTimeoutMs = static_cast<int>(StorageLimits::kBusyTimeout.count());
};

// One text built by SQLite's formatted printing ("%q" and "%Q" quote for SQL).
class CppSQLite3PrintedText
{
public:
    CppSQLite3PrintedText() = default;
    CppSQLite3PrintedText(const CppSQLite3PrintedText&) = delete;
    CppSQLite3PrintedText& operator=(const CppSQLite3PrintedText&) = delete;
    virtual ~CppSQLite3PrintedText();

    const char* print(const char* format, ...);
    void clear();
    const char* text() const { return m_text; }

private:
    char* m_text = nullptr;
};

// Binary data and its escaped text form, which holds neither a zero byte nor a single quote.
class CppSQLite3EscapedBlob
{
public:
    CppSQLite3EscapedBlob() = default;
    CppSQLite3EscapedBlob(const CppSQLite3EscapedBlob&) = delete;
    CppSQLite3EscapedBlob& operator=(const CppSQLite3EscapedBlob&) = delete;
    virtual ~CppSQLite3EscapedBlob();

    void setBytes(const unsigned char* bytes, int length);
    void setEscapedText(const unsigned char* text);
    const unsigned char* escapedText();
    const unsigned char* rawBytes();
    int rawByteCount();
    void clear();

    // The escaping itself: out must hold (257 * n) / 254 + 3 bytes; returns the encoded length,
    // without the terminating zero byte.
    static int encode(const unsigned char* in, int n, unsigned char* out);
    // Decodes in place or into out (which may be in); returns the byte count, -1 when the text
    // is not a valid escaped form.
    static int decode(const unsigned char* in, unsigned char* out);

private:
    void allocate(int length);

    unsigned char* m_buffer = nullptr; // malloc / free
    int m_binaryLength = 0;
    int m_bufferLength = 0;
    int m_encodedLength = 0;
    bool m_encoded = false;
};
