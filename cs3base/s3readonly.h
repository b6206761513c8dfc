// One database file opened read-only, beside the process's connection.
//
// The operator tools look into period databases that a running batch may be
// writing: they must never create a file, take a write lock, or start a
// transaction. The process's connection (s3lite.h) opens every file for
// writing and treats anything but a plain "select " as a write, and it keeps
// one connection per process; this handle opens its file with
// SQLITE_OPEN_READONLY through the same VFS (S3LiteVfs), waits like the
// connection for another process's lock (20 seconds, cut short by a stop
// signal), and runs statements
// that only read, pragmas included (integrity_check, table_info).
//
// Paths are the system's (Shift_JIS, '/' and '\' mixed, below the base set
// with comPathSetBase); texts come back as SQLite has them (UTF-8). A file
// whose last writer was killed keeps a journal that only a writer can roll
// back: such a file cannot be read here (SQLITE_READONLY_ROLLBACK, -1000001),
// until the batch opens it again.
//
// Result codes: 0; -110 the file is missing or empty; -1000001 it cannot be
// opened; -1000006 a statement failed; -1000010 busy or locked; -10 out of
// memory. error() holds SQLite's text of the last failure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cs3base/s3lite.h"

struct sqlite3;

class CS3ReadOnly {
  public:
    // A result row: the column texts (numbers in SQLite's text form), nullopt
    // for SQL NULL. Return 0 to go on; any other value stops the query, which
    // then returns it.
    using Row = std::function<int(const std::vector<std::optional<std::string>>&)>;

    CS3ReadOnly() = default;
    ~CS3ReadOnly();
    CS3ReadOnly(const CS3ReadOnly&) = delete;
    CS3ReadOnly& operator=(const CS3ReadOnly&) = delete;

    // Opens directory/file (the system's path) read-only; an open handle is
    // closed first.
    int open(const char* directory, const char* file);
    void close();
    bool isOpen() const { return db_ != nullptr; }

    // Runs the first statement of the UTF-8 text and hands each row to row
    // (may be null).
    int query(const char* sql, const Row& row);
    // The first column of the first row as an integer into *out (0 when the
    // query gave no row or NULL).
    int queryInt(const char* sql, int64_t* out);

    // The result column names of the last query (set before its first row).
    const std::vector<std::string>& columns() const { return columns_; }

    // SQLite's code and text of the last failure (0 and "" after success).
    int errorCode() const { return errorCode_; }
    const std::string& error() const { return error_; }
    // The last failure in the words an operator reads first: "not an SQLite
    // database", "damaged: <SQLite's text>", or "cannot be read: <text>".
    std::string faultText() const;

  private:
    int fail(int code);

    sqlite3* db_ = nullptr;
    S3BusyWait wait_;
    int errorCode_ = 0;
    std::string error_;
    std::vector<std::string> columns_;
};
