/*
 * Wraps one SQLite handle opened only for reading. open checks that the file has bytes, converts
 * the path to the system's form and opens it through the shared VFS with the process's busy wait.
 * query compiles one statement, refuses it if it could write, records its column names and passes
 * each row as texts to the caller's callback. queryInt is built on query. open and query clear
 * errorCode_ and error_ first; fail fills them from SQLite and maps busy, locked and out-of-memory
 * codes to the program's own.
 */
#include "cs3base/s3readonly.h"

#include <sqlite3.h>

#include <cstdlib>
#include <new>

#include "cs3base/s3lite.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/result.h"

namespace {

// As the process's connection waits.
constexpr int kBusyTimeoutMs = 20 * 1000;

}  // namespace

CS3ReadOnly::~CS3ReadOnly() {
    close();
}

void CS3ReadOnly::close() {
    if (db_) (void)sqlite3_close_v2(db_);  // nothing of ours to lose: only reads
    db_ = nullptr;
}

// Reads SQLite's code and text while db_ still holds them, so callers must call it before close;
// with no handle they become 0 and "". The caller's code is returned only when SQLite's code is
// neither busy/locked nor out of memory.
int CS3ReadOnly::fail(int code) {
    errorCode_ = db_ ? sqlite3_errcode(db_) : 0;
    error_ = db_ ? sqlite3_errmsg(db_) : "";
    if (errorCode_ == SQLITE_BUSY || errorCode_ == SQLITE_LOCKED) return kRcDbBusy;
    if (errorCode_ == SQLITE_NOMEM) return kRcNoMemory;
    return code;
}

// Checked in this order: not-a-database, then corruption, then a generic text that carries
// SQLite's message when there is one.
std::string CS3ReadOnly::faultText() const {
    if (errorCode_ == SQLITE_NOTADB) return "not an SQLite database";
    if (errorCode_ == SQLITE_CORRUPT) return "damaged: " + error_;
    return error_.empty() ? std::string("cannot be read") : "cannot be read: " + error_;
}

int CS3ReadOnly::open(const char* directory, const char* file) {
    close();
    errorCode_ = 0;
    error_.clear();
    // A null directory or file counts as empty: "data" and "p.db" give "data/p.db", and null and
    // "p.db" give "/p.db".
    const std::string path =
        std::string(directory ? directory : "") + "/" + (file ? file : "");
    // A stat, not an open: nothing here may create the file, and an empty one
    // is no database yet.
    if (comFileStatSize(path.c_str()) <= 0) return kRcNotFound;
    std::string osPath;
    if (comOsPath(path.c_str(), osPath) != 0) return kRcNoMemory;
    const char* vfs = S3LiteVfs();
    const int rc = sqlite3_open_v2(osPath.c_str(), &db_, SQLITE_OPEN_READONLY,
                                   vfs && *vfs ? vfs : nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when the open fails; fail reads its message from that
        // handle before close releases it.
        const int code = fail(kRcDbOpen);
        close();
        return code;
    }
    // Another process's lock is waited on for up to kBusyTimeoutMs before a step reports busy.
    S3LiteSetBusyWait(db_, wait_, kBusyTimeoutMs);
    return 0;
}

int CS3ReadOnly::query(const char* sql, const Row& row) {
    errorCode_ = 0;
    error_.clear();
    if (!db_) return kRcNoContext;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql ? sql : "", -1, &stmt, nullptr) != SQLITE_OK)
        return fail(kRcDbStatement);
    // The statement may not write: the handle is read-only, and a statement
    // that would is refused before it starts.
    if (!sqlite3_stmt_readonly(stmt)) {
        (void)sqlite3_finalize(stmt);
        errorCode_ = SQLITE_READONLY;
        error_ = "not a read-only statement";
        return kRcDbStatement;
    }
    // The names are taken before the first step, so a query that returns no rows or fails while
    // stepping still leaves them.
    columns_.clear();
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        columns_.push_back(name ? name : "");
    }
    int result = 0;
    std::vector<std::optional<std::string>> values;
    for (;;) {
        const int step = sqlite3_step(stmt);
        if (step == SQLITE_DONE) break;
        if (step != SQLITE_ROW) {
            result = fail(kRcDbStatement);
            break;
        }
        // Without a callback the rows are still stepped through to the end, so an error in a later
        // step is still reported.
        if (!row) continue;
        const int n = sqlite3_column_count(stmt);
        // One vector is reused for every row and reset to nullopt, so a NULL column never keeps
        // the previous row's text.
        values.assign(static_cast<size_t>(n), std::nullopt);
        for (int i = 0; i < n; ++i) {
            if (sqlite3_column_type(stmt, i) == SQLITE_NULL) continue;
            const unsigned char* text = sqlite3_column_text(stmt, i);
            // For a column that is not NULL, sqlite3_column_text returns null only when the
            // conversion to text could not allocate.
            if (!text) {
                result = fail(kRcNoMemory);
                break;
            }
            // The length comes from sqlite3_column_bytes, so a text containing zero bytes is kept
            // whole.
            values[static_cast<size_t>(i)].emplace(reinterpret_cast<const char*>(text),
                                                   static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
        }
        if (result != 0) break;
        result = row(values);
        if (result != 0) break;
    }
    (void)sqlite3_finalize(stmt);  // its error, if any, was taken at the step
    return result;
}

int CS3ReadOnly::queryInt(const char* sql, int64_t* out) {
    int64_t value = 0;
    bool first = true;
    const int rc = query(sql, [&](const std::vector<std::optional<std::string>>& row) {
        // Only the first row counts; later rows are read and ignored. strtoll takes the leading
        // number: "42" gives 42, "12abc" gives 12, "abc" gives 0.
        if (first && !row.empty() && row[0]) value = std::strtoll(row[0]->c_str(), nullptr, 10);
        first = false;
        return 0;
    });
    // *out is left untouched when the query fails.
    if (rc == 0 && out) *out = value;
    return rc;
}
