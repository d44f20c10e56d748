/*
 * Thin C++ wrappers around the SQLite C interface that turn every failing result code into a
 * CppSQLite3Exception carrying the code's name and SQLite's message. CppSQLite3DB holds the
 * connection and hands out three kinds of object. CppSQLite3Statement objects are prepared
 * statements with bindings that can be run again. CppSQLite3Query cursors step one row at a time
 * and either own their statement or borrow it from a CppSQLite3Statement. CppSQLite3Table
 * snapshots fetch a whole result at once as text. Cursors and statements keep the connection's raw
 * handle, so they must be finalized before the database closes.
 */
#include "app/storage/CppSQLite3.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Fixed detail texts for the wrapper's own CPPSQLITE_ERROR exceptions.
const char* const kNotOpen = "Database not open";
const char* const kNullVm = "Null Virtual Machine pointer";
const char* const kBadFieldIndex = "Invalid field index requested";
const char* const kBadFieldName = "Invalid field name requested";
const char* const kNullResults = "Null Results pointer";

// Names indexed by primary result code, in SQLite's numbering from SQLITE_OK (0) up to
// SQLITE_RANGE; errorCodeName depends on this order.
const char* const kCodeNames[] = {
    "SQLITE_OK",       "SQLITE_ERROR",   "SQLITE_INTERNAL", "SQLITE_PERM",     "SQLITE_ABORT",
    "SQLITE_BUSY",     "SQLITE_LOCKED",  "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
    "SQLITE_IOERR",    "SQLITE_CORRUPT", "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN",
    "SQLITE_PROTOCOL", "SQLITE_EMPTY",   "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
    "SQLITE_MISMATCH", "SQLITE_MISUSE",  "SQLITE_NOLFS",    "SQLITE_AUTH",     "SQLITE_FORMAT",
    "SQLITE_RANGE"};

// A step that failed has already released its statement (reset or finalize); the release's
// own error, when there is one, says more than the step's.
[[noreturn]] void throwStepFailure(sqlite3* db, int stepCode, int releaseCode)
{
    // sqlite3_errmsg is read after the release, so it describes the connection's latest error. The
    // noreturn attribute lets value-returning callers end with this call.
    throw CppSQLite3Exception(releaseCode == SQLITE_OK ? stepCode : releaseCode,
                              sqlite3_errmsg(db));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// CppSQLite3Exception

CppSQLite3Exception::CppSQLite3Exception(int errorCode, const char* detail, bool freeDetail)
    : m_errorCode(errorCode)
{
    // The message reads NAME[code]: detail. For example, code 1 with "no such table: t" gives
    // "SQLITE_ERROR[1]: no such table: t", and errorDetail later cuts it after the first "]: ".
    m_message =
        sqlite3_mprintf("%s[%d]: %s", errorCodeName(errorCode), errorCode, detail ? detail : "");
    // With freeDetail set, the exception takes over a detail text that SQLite allocated (the error
    // text from sqlite3_exec or sqlite3_get_table) and frees it once the text has been copied into
    // the message.
    if (freeDetail && detail)
        sqlite3_free(const_cast<char*>(detail));
}

CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : m_errorCode(other.m_errorCode)
{
    // Each copy formats its own buffer, so destroying one copy never frees the message of another.
    if (other.m_message)
        m_message = sqlite3_mprintf("%s", other.m_message);
}

CppSQLite3Exception& CppSQLite3Exception::operator=(const CppSQLite3Exception& other)
{
    if (this != &other) {
        sqlite3_free(m_message);
        m_message = other.m_message ? sqlite3_mprintf("%s", other.m_message) : nullptr;
        m_errorCode = other.m_errorCode;
    }
    return *this;
}

CppSQLite3Exception::~CppSQLite3Exception()
{
    sqlite3_free(m_message);
}

const char* CppSQLite3Exception::errorDetail() const
{
    // A message that sqlite3_mprintf could not allocate is reported as empty text.
    if (!m_message)
        return "";
    // No code name contains "]: ", so the first match always ends the prefix and a detail that
    // itself contains "]: " is returned whole.
    const char* at = std::strstr(m_message, "]: ");
    return at ? at + 3 : m_message;
}

const char* CppSQLite3Exception::errorCodeName(int errorCode)
{
    // Codes from 0 to SQLITE_RANGE index the table directly; SQLITE_ROW, SQLITE_DONE and the
    // wrapper's own code are named separately, and all other values fall through to UNKNOWN_ERROR.
    if (errorCode >= 0 && errorCode <= SQLITE_RANGE)
        return kCodeNames[errorCode];
    switch (errorCode) {
    case SQLITE_ROW:
        return "SQLITE_ROW";
    case SQLITE_DONE:
        return "SQLITE_DONE";
    case CPPSQLITE_ERROR:
        return "CPPSQLITE_ERROR";
    default:
        return "UNKNOWN_ERROR";
    }
}

// ---------------------------------------------------------------------------------------------
// CppSQLite3Query

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* stmt, bool atEnd, bool ownsStatement)
    : m_db(db), m_stmt(stmt), m_atEnd(atEnd), m_columnCount(sqlite3_column_count(stmt)),
      m_ownsStatement(ownsStatement)
{
}

// Moving leaves the source without a statement, so only the new cursor finalizes it, and any later
// access through the source throws the null-statement error.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr)), m_atEnd(other.m_atEnd),
      m_columnCount(other.m_columnCount), m_ownsStatement(other.m_ownsStatement)
{
}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept
{
    if (this != &other) {
        try {
            // Releases this cursor's own statement before taking over the other's; a finalize
            // error is dropped because a noexcept move cannot report it.
            finalize();
        } catch (...) {
        }
        m_db = other.m_db;
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_atEnd = other.m_atEnd;
        m_columnCount = other.m_columnCount;
        m_ownsStatement = other.m_ownsStatement;
    }
    return *this;
}

CppSQLite3Query::~CppSQLite3Query()
{
    try {
        // A destructor must not throw, so a finalize error is lost here; call finalize() directly
        // to see it.
        finalize();
    } catch (...) {
    }
}

void CppSQLite3Query::checkStatement() const
{
    // The statement is null after a move, after finalize(), or after a failed step has dropped it.
    if (!m_stmt)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVm);
}

void CppSQLite3Query::checkColumn(int column) const
{
    checkStatement();
    // Bounds come from the column count read when the cursor was built; for example, a
    // three-column result accepts only 0, 1 and 2.
    if (column < 0 || column >= m_columnCount)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, kBadFieldIndex);
}

int CppSQLite3Query::columnCount() const
{
    checkStatement();
    return m_columnCount;
}

int CppSQLite3Query::columnIndex(const char* name) const
{
    checkStatement();
    if (name) {
        // Matches column names exactly and case-sensitively, and the first match wins when two
        // columns share a name; a null or unknown name throws kBadFieldName.
        for (int i = 0; i < m_columnCount; ++i) {
            const char* column = sqlite3_column_name(m_stmt, i);
            if (column && std::strcmp(name, column) == 0)
                return i;
        }
    }
    throw CppSQLite3Exception(CPPSQLITE_ERROR, kBadFieldName);
}

const char* CppSQLite3Query::columnName(int column) const
{
    checkColumn(column);
    return sqlite3_column_name(m_stmt, column);
}

const char* CppSQLite3Query::columnDeclaredType(int column) const
{
    checkColumn(column);
    return sqlite3_column_decltype(m_stmt, column);
}

int CppSQLite3Query::columnStorageClass(int column) const
{
    checkColumn(column);
    return sqlite3_column_type(m_stmt, column);
}

const char* CppSQLite3Query::columnText(int column) const
{
    checkColumn(column);
    // The pointer belongs to SQLite and stays valid only until the cursor steps, resets or
    // finalizes, so copy the text to keep it; a SQL NULL yields a null pointer.
    return reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
}

const char* CppSQLite3Query::columnText(const char* name) const
{
    return columnText(columnIndex(name));
}

int CppSQLite3Query::intValue(int column, int nullValue) const
{
    // A SQL NULL returns the caller's nullValue; any other storage class is converted by SQLite,
    // so text or real values are read as integers.
    if (columnStorageClass(column) == SQLITE_NULL)
        return nullValue;
    return sqlite3_column_int(m_stmt, column);
}

int CppSQLite3Query::intValue(const char* name, int nullValue) const
{
    return intValue(columnIndex(name), nullValue);
}

sqlite3_int64 CppSQLite3Query::int64Value(int column, sqlite3_int64 nullValue) const
{
    if (columnStorageClass(column) == SQLITE_NULL)
        return nullValue;
    return sqlite3_column_int64(m_stmt, column);
}

sqlite3_int64 CppSQLite3Query::int64Value(const char* name, sqlite3_int64 nullValue) const
{
    return int64Value(columnIndex(name), nullValue);
}

double CppSQLite3Query::doubleValue(int column, double nullValue) const
{
    if (columnStorageClass(column) == SQLITE_NULL)
        return nullValue;
    return sqlite3_column_double(m_stmt, column);
}

double CppSQLite3Query::doubleValue(const char* name, double nullValue) const
{
    return doubleValue(columnIndex(name), nullValue);
}

const char* CppSQLite3Query::textValue(int column, const char* nullValue) const
{
    // Unlike columnText, a SQL NULL yields the caller's nullValue instead of a null pointer.
    if (columnStorageClass(column) == SQLITE_NULL)
        return nullValue;
    return reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
}

const char* CppSQLite3Query::textValue(const char* name, const char* nullValue) const
{
    return textValue(columnIndex(name), nullValue);
}

const unsigned char* CppSQLite3Query::blobValue(int column, int* length) const
{
    checkColumn(column);
    // The blob is fetched before its size, so the length describes the same bytes that are
    // returned.
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(m_stmt, column));
    if (length)
        *length = sqlite3_column_bytes(m_stmt, column);
    return bytes;
}

const unsigned char* CppSQLite3Query::blobValue(const char* name, int* length) const
{
    return blobValue(columnIndex(name), length);
}

bool CppSQLite3Query::isNull(int column) const
{
    return columnStorageClass(column) == SQLITE_NULL;
}

bool CppSQLite3Query::isNull(const char* name) const
{
    return isNull(columnIndex(name));
}

void CppSQLite3Query::advance()
{
    checkStatement();
    const int rc = sqlite3_step(m_stmt);
    // Once the last row has been passed, atEnd turns true and no row is current.
    if (rc == SQLITE_DONE) {
        m_atEnd = true;
        return;
    }
    if (rc == SQLITE_ROW)
        return;
    // A cursor that borrows its statement resets it instead: the statement still owns it.
    sqlite3_stmt* stmt = std::exchange(m_stmt, nullptr);
    // The cursor drops its statement before the release, so a later call throws kNullVm instead of
    // using a statement that has already been released.
    throwStepFailure(m_db, rc, m_ownsStatement ? sqlite3_finalize(stmt) : sqlite3_reset(stmt));
}

void CppSQLite3Query::finalize()
{
    // Only an owned statement is finalized; a borrowed one is just forgotten and stays with its
    // CppSQLite3Statement. The pointer is cleared before the call, so a finalize that throws is
    // never repeated.
    if (m_stmt && m_ownsStatement) {
        const int rc = sqlite3_finalize(std::exchange(m_stmt, nullptr));
        if (rc != SQLITE_OK)
            throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
    }
    m_stmt = nullptr;
}

// ---------------------------------------------------------------------------------------------
// CppSQLite3Table

CppSQLite3Table::CppSQLite3Table(char** results, int rows, int columns)
    : m_results(results), m_rows(rows), m_columns(columns)
{
}

// Moving hands over the result array; the source keeps its counts but throws kNullResults on any
// access.
CppSQLite3Table::CppSQLite3Table(CppSQLite3Table&& other) noexcept
    : m_results(std::exchange(other.m_results, nullptr)), m_rows(other.m_rows),
      m_columns(other.m_columns), m_currentRow(other.m_currentRow)
{
}

CppSQLite3Table& CppSQLite3Table::operator=(CppSQLite3Table&& other) noexcept
{
    if (this != &other) {
        // Frees this table's own array before taking over the other's.
        finalize();
        m_results = std::exchange(other.m_results, nullptr);
        m_rows = other.m_rows;
        m_columns = other.m_columns;
        m_currentRow = other.m_currentRow;
    }
    return *this;
}

CppSQLite3Table::~CppSQLite3Table()
{
    finalize();
}

void CppSQLite3Table::checkResults() const
{
    // The results are null after a move or after finalize().
    if (!m_results)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullResults);
}

void CppSQLite3Table::checkColumn(int column) const
{
    checkResults();
    if (column < 0 || column >= m_columns)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, kBadFieldIndex);
}

int CppSQLite3Table::indexOf(const char* name) const
{
    checkResults();
    if (name) {
        for (int i = 0; i < m_columns; ++i) {
            // The first m_columns entries of the sqlite3_get_table array hold the column names, so
            // the search covers only those entries.
            if (m_results[i] && std::strcmp(name, m_results[i]) == 0)
                return i;
        }
    }
    throw CppSQLite3Exception(CPPSQLITE_ERROR, kBadFieldName);
}

int CppSQLite3Table::columnCount() const
{
    checkResults();
    return m_columns;
}

int CppSQLite3Table::rowCount() const
{
    checkResults();
    return m_rows;
}

const char* CppSQLite3Table::columnText(int column) const
{
    checkColumn(column);
    // The array is row-major after one header row, so row r, column c sits at (r + 1) * columns +
    // c. For example, with 3 columns, row 0, column 2 is entry 5. Every value is text, and a SQL
    // NULL is a null pointer.
    return m_results[(m_currentRow + 1) * m_columns + column];
}

const char* CppSQLite3Table::columnText(const char* name) const
{
    return columnText(indexOf(name));
}

int CppSQLite3Table::intValue(int column, int nullValue) const
{
    const char* text = columnText(column);
    // atoi gives 0 for text that is not a number, so only a SQL NULL yields nullValue.
    return text ? std::atoi(text) : nullValue;
}

int CppSQLite3Table::intValue(const char* name, int nullValue) const
{
    return intValue(indexOf(name), nullValue);
}

double CppSQLite3Table::doubleValue(int column, double nullValue) const
{
    const char* text = columnText(column);
    // As with intValue, non-numeric text reads as 0.0 and only a SQL NULL gives nullValue.
    return text ? std::atof(text) : nullValue;
}

double CppSQLite3Table::doubleValue(const char* name, double nullValue) const
{
    return doubleValue(indexOf(name), nullValue);
}

const char* CppSQLite3Table::textValue(int column, const char* nullValue) const
{
    const char* text = columnText(column);
    return text ? text : nullValue;
}

const char* CppSQLite3Table::textValue(const char* name, const char* nullValue) const
{
    return textValue(indexOf(name), nullValue);
}

bool CppSQLite3Table::isNull(int column) const
{
    return columnText(column) == nullptr;
}

bool CppSQLite3Table::isNull(const char* name) const
{
    return isNull(indexOf(name));
}

const char* CppSQLite3Table::columnName(int column) const
{
    checkColumn(column);
    // Column names come from the header row, at entries 0 to columns - 1.
    return m_results[column];
}

void CppSQLite3Table::selectRow(int row)
{
    checkResults();
    // An empty result with 0 rows rejects every row index.
    if (row < 0 || row >= m_rows)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid row index requested");
    m_currentRow = row;
}

void CppSQLite3Table::finalize()
{
    // sqlite3_free_table releases the strings and the array together; clearing the pointer makes a
    // second call, such as the one from the destructor, do nothing.
    if (m_results) {
        sqlite3_free_table(m_results);
        m_results = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// CppSQLite3Statement

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt)
{
}

// After a move, only the new object finalizes the statement.
CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : m_db(other.m_db), m_stmt(std::exchange(other.m_stmt, nullptr))
{
}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept
{
    if (this != &other) {
        try {
            // A finalize error is dropped here because a noexcept move cannot report it.
            finalize();
        } catch (...) {
        }
        m_db = other.m_db;
        m_stmt = std::exchange(other.m_stmt, nullptr);
    }
    return *this;
}

CppSQLite3Statement::~CppSQLite3Statement()
{
    try {
        finalize();
    } catch (...) {
    }
}

void CppSQLite3Statement::checkDatabase() const
{
    if (!m_db)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, kNotOpen);
}

void CppSQLite3Statement::checkStatement() const
{
    if (!m_stmt)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVm);
}

int CppSQLite3Statement::runStatement()
{
    checkDatabase();
    checkStatement();
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE) {
        // The change count is read before the reset, while it still belongs to this run. The reset
        // then readies the statement to run again, for example the same INSERT for the next row
        // after new bindValue calls.
        const int changes = sqlite3_changes(m_db);
        const int reset = sqlite3_reset(m_stmt);
        if (reset != SQLITE_OK)
            throw CppSQLite3Exception(reset, sqlite3_errmsg(m_db));
        return changes;
    }
    // Any result other than DONE throws after resetting the statement, SQLITE_ROW from a SELECT
    // included; statements that yield rows are read with runQuery.
    throwStepFailure(m_db, rc, sqlite3_reset(m_stmt));
}

CppSQLite3Query CppSQLite3Statement::runQuery()
{
    checkDatabase();
    checkStatement();
    const int rc = sqlite3_step(m_stmt);
    // The cursor borrows this statement (ownsStatement false) and only resets it when a step
    // fails, so this object must outlive the cursor.
    if (rc == SQLITE_DONE)
        return CppSQLite3Query(m_db, m_stmt, true, false);
    if (rc == SQLITE_ROW)
        return CppSQLite3Query(m_db, m_stmt, false, false);
    throwStepFailure(m_db, rc, sqlite3_reset(m_stmt));
}

void CppSQLite3Statement::bindValue(int position, const char* text)
{
    checkStatement();
    // A null text is bound as an empty string, not as SQL NULL; use bindNullValue for NULL.
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may be released at once.
    // Positions count from 1.
    const int rc = sqlite3_bind_text(m_stmt, position, text ? text : "", -1, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        throw CppSQLite3Exception(rc, "Error binding string param");
}

void CppSQLite3Statement::bindValue(int position, int value)
{
    checkStatement();
    const int rc = sqlite3_bind_int(m_stmt, position, value);
    if (rc != SQLITE_OK)
        throw CppSQLite3Exception(rc, "Error binding int param");
}

void CppSQLite3Statement::bindValue(int position, sqlite3_int64 value)
{
    checkStatement();
    const int rc = sqlite3_bind_int64(m_stmt, position, value);
    if (rc != SQLITE_OK)
        throw CppSQLite3Exception(rc, "Error binding int param");
}

void CppSQLite3Statement::bindValue(int position, double value)
{
    checkStatement();
    const int rc = sqlite3_bind_double(m_stmt, position, value);
    if (rc != SQLITE_OK)
        throw CppSQLite3Exception(rc, "Error binding double param");
}

void CppSQLite3Statement::bindValue(int position, const unsigned char* bytes, int length)
{
    checkStatement();
    // The bytes are copied as well; length gives their count, and zero bytes are allowed.
    const int rc = sqlite3_bind_blob(m_stmt, position, bytes, length, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        throw CppSQLite3Exception(rc, "Error binding blob param");
}

void CppSQLite3Statement::bindNullValue(int position)
{
    checkStatement();
    const int rc = sqlite3_bind_null(m_stmt, position);
    if (rc != SQLITE_OK)
        throw CppSQLite3Exception(rc, "Error binding NULL param");
}

int CppSQLite3Statement::parameterPosition(const char* name) const
{
    checkStatement();
    // SQLite answers 0 for an unknown name. The name must include its prefix character, for
    // example ":id" rather than "id".
    const int position = name ? sqlite3_bind_parameter_index(m_stmt, name) : 0;
    if (position == 0) {
        // The message is formatted into a CppSQLite3PrintedText, and the exception copies it
        // before that text is freed at the end of the scope.
        CppSQLite3PrintedText text;
        text.print("Parameter '%s' is not valid for this statement", name ? name : "");
        throw CppSQLite3Exception(CPPSQLITE_ERROR, text.text());
    }
    return position;
}

void CppSQLite3Statement::bindValue(const char* name, const char* text)
{
    bindValue(parameterPosition(name), text);
}

void CppSQLite3Statement::bindValue(const char* name, int value)
{
    bindValue(parameterPosition(name), value);
}

void CppSQLite3Statement::bindValue(const char* name, sqlite3_int64 value)
{
    bindValue(parameterPosition(name), value);
}

void CppSQLite3Statement::bindValue(const char* name, double value)
{
    bindValue(parameterPosition(name), value);
}

void CppSQLite3Statement::bindValue(const char* name, const unsigned char* bytes, int length)
{
    bindValue(parameterPosition(name), bytes, length);
}

void CppSQLite3Statement::bindNullValue(const char* name)
{
    bindNullValue(parameterPosition(name));
}

void CppSQLite3Statement::reset()
{
    checkStatement();
    // Readies the statement to run again while keeping its bindings; SQLite reports here the error
    // of the last failed step, if there was one.
    const int rc = sqlite3_reset(m_stmt);
    if (rc != SQLITE_OK)
        throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
}

void CppSQLite3Statement::finalize()
{
    if (m_stmt) {
        // The pointer is cleared before the call, so a failed finalize is never repeated.
        const int rc = sqlite3_finalize(std::exchange(m_stmt, nullptr));
        if (rc != SQLITE_OK)
            throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
    }
}

// ---------------------------------------------------------------------------------------------
// CppSQLite3DB

CppSQLite3DB::~CppSQLite3DB()
{
    try {
        // A failed close, for example while statements are still open, is lost here.
        close();
    } catch (...) {
    }
}

void CppSQLite3DB::checkDatabase() const
{
    if (!m_db)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, kNotOpen);
}

void CppSQLite3DB::open(const char* path)
{
    close(); // never leak a handle when opened again
    sqlite3* db = nullptr;
    // Opens the file for reading and writing and creates it when it is missing; a null path is
    // passed as an empty one.
    const int rc =
        sqlite3_open_v2(path ? path : "", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // With a handle, sqlite3_errmsg gives the detailed text; without one, only the generic
        // text for the code is available.
        std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        // "unable to open database file" says nothing of why: the system's reason does.
        if (const int err = db ? sqlite3_system_errno(db) : 0)
            text += std::string(" (") + std::strerror(err) + ")";
        CppSQLite3Exception error(rc, text.c_str());
        sqlite3_close(db); // SQLite hands back a handle even when opening failed
        throw error;
    }
    // SQLite quietly opens a file it may not write for reading alone; then every save would
    // fail later without a word.
    if (sqlite3_db_readonly(db, "main") == 1) {
        sqlite3_close(db);
        throw CppSQLite3Exception(SQLITE_READONLY,
                                  "the file cannot be written (attempt to write a readonly "
                                  "database)");
    }
    m_db = db;
    // Applies a busy wait that was set before opening, so setBusyWait may be called either before
    // or after open.
    setBusyWait(m_busyTimeoutMs);
}

void CppSQLite3DB::close()
{
    if (!m_db)
        return;
    // SQLite refuses to close while prepared statements are still unfinalized; the handle is then
    // kept, and the object stays open and usable.
    if (sqlite3_close(m_db) != SQLITE_OK)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Unable to close database");
    m_db = nullptr;
}

int CppSQLite3DB::runStatement(const char* sql)
{
    checkDatabase();
    char* error = nullptr;
    // sqlite3_exec runs each statement in the text in turn and stops at the first error. The
    // returned count comes from the most recent INSERT, UPDATE or DELETE.
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        // The error text from sqlite3_exec is allocated by SQLite, so the exception takes it over
        // and frees it.
        if (error)
            throw CppSQLite3Exception(rc, error, true);
        throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
    }
    return sqlite3_changes(m_db);
}

sqlite3_stmt* CppSQLite3DB::prepare(const char* sql)
{
    checkDatabase();
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in the text is compiled; anything after it is ignored.
    const int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
    if (!stmt) // only white space or a comment
        throw CppSQLite3Exception(CPPSQLITE_ERROR, kNullVm);
    return stmt;
}

CppSQLite3Query CppSQLite3DB::runQuery(const char* sql)
{
    sqlite3_stmt* stmt = prepare(sql);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE)
        return CppSQLite3Query(m_db, stmt, true);
    if (rc == SQLITE_ROW)
        return CppSQLite3Query(m_db, stmt, false);
    // If the first step fails, the statement is finalized here, because no cursor exists yet to
    // own it.
    throwStepFailure(m_db, rc, sqlite3_finalize(stmt));
}

int CppSQLite3DB::queryInteger(const char* sql)
{
    CppSQLite3Query query = runQuery(sql);
    // For example, "select count(*) from t" returns the count. A query without a row throws, and a
    // NULL first value gives intValue's default null value.
    if (query.atEnd() || query.columnCount() < 1)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid scalar query");
    return query.intValue(0);
}

bool CppSQLite3DB::hasTable(const char* table)
{
    CppSQLite3Statement statement =
        prepareStatement("select count(*) from sqlite_master where type='table' and name=?;");
    statement.bindValue(1, table);
    // The statement is declared before the query, so the query that borrows it is destroyed first.
    CppSQLite3Query query = statement.runQuery();
    if (query.atEnd())
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid scalar query");
    return query.intValue(0) > 0;
}

CppSQLite3Table CppSQLite3DB::queryWholeTable(const char* sql)
{
    checkDatabase();
    char** results = nullptr;
    int rows = 0;
    int columns = 0;
    char* error = nullptr;
    // The whole result is read into memory at once, with every value as text.
    const int rc = sqlite3_get_table(m_db, sql, &results, &rows, &columns, &error);
    if (rc != SQLITE_OK) {
        // Any array handed back is freed before the exception is thrown.
        sqlite3_free_table(results);
        if (error)
            throw CppSQLite3Exception(rc, error, true);
        throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
    }
    return CppSQLite3Table(results, rows, columns);
}

CppSQLite3Statement CppSQLite3DB::prepareStatement(const char* sql)
{
    sqlite3_stmt* stmt = prepare(sql);
    return CppSQLite3Statement(m_db, stmt);
}

sqlite3_int64 CppSQLite3DB::lastInsertedRowId() const
{
    checkDatabase();
    // The row id is that of the connection's most recent successful INSERT.
    return sqlite3_last_insert_rowid(m_db);
}

void CppSQLite3DB::setBusyWait(int milliseconds)
{
    m_busyTimeoutMs = milliseconds;
    // The value is stored even without a connection so that open() can apply it. SQLite then
    // retries a locked database for up to this many milliseconds before reporting busy.
    if (m_db)
        sqlite3_busy_timeout(m_db, milliseconds);
}

bool CppSQLite3DB::isOutsideTransaction() const
{
    checkDatabase();
    // Autocommit is on whenever no BEGIN is active, so false means a transaction is open.
    return sqlite3_get_autocommit(m_db) != 0;
}

// ---------------------------------------------------------------------------------------------
// CppSQLite3PrintedText

CppSQLite3PrintedText::~CppSQLite3PrintedText()
{
    clear();
}

const char* CppSQLite3PrintedText::print(const char* format, ...)
{
    // Each print frees the previous text, so a pointer from an earlier call becomes invalid. The
    // new text belongs to this object until the next print, clear or destruction, and it is null
    // when SQLite's formatter fails. SQLite's %q and %Q conversions are available for quoting.
    clear();
    va_list args;
    va_start(args, format);
    m_text = sqlite3_vmprintf(format, args);
    va_end(args);
    return m_text;
}

void CppSQLite3PrintedText::clear()
{
    sqlite3_free(m_text);
    m_text = nullptr;
}

// ---------------------------------------------------------------------------------------------
// CppSQLite3EscapedBlob

namespace {

// The escape byte is followed by 1, 2 or 3, which stand for a difference of 0, 1 or the quote.
constexpr unsigned char kEscape = 1;
constexpr int kQuote = '\'';

int bufferLengthFor(int n)
{
    // Leaves room for the offset byte, the encoded bytes and the terminating zero. For example,
    // 254 bytes get 257 + 3 = 260 bytes, and 0 bytes get 3. The 64-bit product keeps 257 * n from
    // overflowing int.
    return static_cast<int>((257LL * n) / 254 + 3);
}

} // namespace

int CppSQLite3EscapedBlob::encode(const unsigned char* in, int n, unsigned char* out)
{
    // Empty input is encoded as the offset byte 'x' alone, which decode reads back as zero bytes.
    if (n <= 0) {
        out[0] = 'x';
        out[1] = 0;
        return 1;
    }
    // counts[v] holds how often byte value v occurs in the input.
    int counts[256] = {};
    for (int i = 0; i < n; ++i)
        ++counts[in[i]];

    // The offset that makes the fewest bytes need an escape.
    int best = n;
    int offset = 0;
    for (int candidate = 1; candidate < 256; ++candidate) {
        if (candidate == kQuote)
            continue;
        // With offset c, the input bytes c, c + 1 and c + quote shift to 0, 1 and the quote, the
        // three values that need an escape. The sum is therefore the number of two-byte escapes
        // this offset would cost. Candidate 0 is never tried, and the quote is skipped.
        const int sum = counts[candidate] + counts[(candidate + 1) & 0xff] +
                        counts[(candidate + kQuote) & 0xff];
        // Strict < keeps the lowest candidate when sums tie, and an offset with no escapes ends
        // the search at once.
        if (sum < best) {
            best = sum;
            offset = candidate;
            if (sum == 0)
                break;
        }
    }

    int j = 0;
    out[j++] = static_cast<unsigned char>(offset);
    for (int i = 0; i < n; ++i) {
        // Each byte is shifted down by the offset modulo 256. For example, the input {0x00} finds
        // offset 1 with no escapes, so the output is 1, 0xff, 0 with a returned length of 2.
        const int d = (in[i] - offset) & 0xff;
        if (d == 0) {
            out[j++] = kEscape;
            out[j++] = 1;
        } else if (d == 1) {
            out[j++] = kEscape;
            out[j++] = 2;
        } else if (d == kQuote) {
            out[j++] = kEscape;
            out[j++] = 3;
        } else {
            out[j++] = static_cast<unsigned char>(d);
        }
    }
    // The returned length counts the offset byte but not the terminating zero.
    out[j] = 0;
    return j;
}

int CppSQLite3EscapedBlob::decode(const unsigned char* in, unsigned char* out)
{
    const int offset = in[0];
    // An offset byte of 0 would be the terminator itself, so such text is rejected.
    if (offset == 0)
        return -1; // no offset byte: not an escaped text
    int i = 1;
    int j = 0;
    // j starts one behind i and grows by at most one per byte read, so output never overtakes
    // input, which lets rawBytes decode in place over the same buffer.
    while (in[i] != 0) {
        int c = in[i++];
        if (c == kEscape) {
            switch (in[i++]) {
            case 1:
                c = 0;
                break;
            case 2:
                c = 1;
                break;
            case 3:
                c = kQuote;
                break;
            default:
                return -1; // also an escape byte right before the end
            }
        }
        // Adds the offset back modulo 256 to undo encode; for example, offset 1 and byte 0xff give
        // 0x00.
        out[j++] = static_cast<unsigned char>((c + offset) & 0xff);
    }
    return j;
}

CppSQLite3EscapedBlob::~CppSQLite3EscapedBlob()
{
    clear();
}

void CppSQLite3EscapedBlob::clear()
{
    std::free(m_buffer);
    m_buffer = nullptr;
    m_binaryLength = 0;
    m_bufferLength = 0;
    m_encodedLength = 0;
    m_encoded = false;
}

void CppSQLite3EscapedBlob::allocate(int length)
{
    // Any earlier content is discarded. The buffer is sized for the encoded form of length bytes,
    // which is more than the raw bytes need.
    clear();
    // A negative length is treated as 0.
    if (length < 0)
        length = 0;
    m_bufferLength = bufferLengthFor(length);
    m_buffer = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(m_bufferLength)));
    if (!m_buffer) {
        m_bufferLength = 0;
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot allocate memory");
    }
    m_binaryLength = length;
}

void CppSQLite3EscapedBlob::setBytes(const unsigned char* bytes, int length)
{
    allocate(length);
    // With length 0 no bytes are read, so bytes may be null then.
    if (m_binaryLength > 0)
        std::memcpy(m_buffer, bytes, static_cast<size_t>(m_binaryLength));
    m_encoded = false;
}

void CppSQLite3EscapedBlob::setEscapedText(const unsigned char* text)
{
    clear();
    // The text is taken as already encoded and is not checked until rawBytes decodes it; the raw
    // length stays 0 until then.
    const size_t length = std::strlen(reinterpret_cast<const char*>(text));
    m_buffer = static_cast<unsigned char*>(std::malloc(length + 1));
    if (!m_buffer)
        throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot allocate memory");
    std::memcpy(m_buffer, text, length + 1);
    m_bufferLength = static_cast<int>(length + 1);
    m_encodedLength = static_cast<int>(length);
    m_encoded = true;
}

const unsigned char* CppSQLite3EscapedBlob::escapedText()
{
    // With nothing set, the empty blob is encoded.
    if (!m_buffer)
        allocate(0);
    if (!m_encoded) {
        // Encode from the raw bytes into a buffer of the full encoded size: after decoding a
        // text made elsewhere, the present buffer may be too small for our own encoding.
        const int needed = bufferLengthFor(m_binaryLength);
        auto* out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(needed)));
        if (!out)
            throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot allocate memory");
        m_encodedLength = encode(m_buffer, m_binaryLength, out);
        std::free(m_buffer);
        m_buffer = out;
        m_bufferLength = needed;
        m_encoded = true;
    }
    return m_buffer;
}

const unsigned char* CppSQLite3EscapedBlob::rawBytes()
{
    if (m_buffer && m_encoded) {
        // Decodes in place, and the raw length comes from the decode; a text that decode rejects
        // throws.
        const int n = decode(m_buffer, m_buffer);
        if (n < 0)
            throw CppSQLite3Exception(CPPSQLITE_ERROR, "Cannot decode binary");
        m_binaryLength = n;
        m_encoded = false;
    }
    return m_buffer;
}

int CppSQLite3EscapedBlob::rawByteCount()
{
    // Decodes first when needed, so the count also holds after setEscapedText.
    rawBytes();
    return m_binaryLength;
}
