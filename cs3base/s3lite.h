// The SQLite connection of the process.
//
// All database work goes through one connection object, CS3Lite, reached
// through the S3Lite... functions below. A connection can hold several
// database files at once: each file is registered under a table-name prefix,
// and a statement goes to the file whose prefix occurs in its text (the batch
// uses the single prefix "TT_" for TT_ACCESSLOG).
//
// What the wrapper adds to the bare library:
//   - Text boundary: statements arrive in Shift_JIS and reach SQLite as UTF-8;
//     column texts and SQLite's error texts come back as Shift_JIS.
//   - Implicit write transactions: a statement that does not begin with
//     exactly "select ", "SELECT " or "VACUUM " is a write; the first write on
//     a database file opens a (deferred) transaction there, which stays open
//     until Commit or Rollback. "Select ..." in mixed case therefore counts as
//     a write, and so does a bare "VACUUM" (which SQLite then refuses inside
//     the transaction). When a statement fails on a full disk or an I/O
//     error, SQLite rolls the whole transaction back by itself; further
//     writes are then refused (-1019) until the caller rolls back, and a
//     Commit fails, so that no later write commits without the earlier ones.
//   - Compaction: "VACUUM <word>" runs outside any transaction; a stop
//     signal interrupts it (S3LiteCutShortByStop). When <word> is
//     no schema of the file's handle (callers write "VACUUM TT_ACCESSLOG",
//     which SQLite since 3.15 would refuse as "unknown database"), the whole
//     database file that the statement routes to is compacted.
//   - Durable commits: SQLite (with its defaults, which the wrapper keeps:
//     rollback journal, full syncs) commits by removing the journal, but does
//     not sync that removal; a power cut soon after would bring the journal
//     back and undo the commit. Commit therefore syncs the file's directory
//     before it reports success, and fails (-1004) when it cannot, although
//     other connections may see the commit already.
//   - Every file waits up to 20 seconds for another process's lock, less
//     when a stop is signalled meanwhile (S3LiteSetBusyWait).
//   - Uniform result codes: the connection's own (internal) codes, mapped to
//     the public codes of the process-wide functions.
//   - A trace of opens, statements with their run times, transactions and
//     errors in the diagnostic log file, and a report of every executed
//     statement and commit to the access-log hook (comAccLogSql).
//
// Only the first statement of a text is executed (the rest is ignored), and
// values from outside must reach a statement only as quoted literals built by
// the SQL statement builder. No function, collation, hook or pragma is
// registered with SQLite.
//
// While a database file is open here, nothing else in the process may open and
// close a descriptor of it (that would drop SQLite's locks, see
// platform/env.h): the must-exist test uses a stat, never an open.
//
// Internal codes (of CS3Lite):
//   0 success                       -1   BEGIN/COMMIT/ROLLBACK failed (not busy)
//   -1001 sqlite3_open failed       -1003 closing a database file failed
//   -1004 commit failed             -1005 rollback failed
//   -1006 statement failed          -1007 column name not available
//   -1008 step error, or column value not available (range, BLOB, none)
//   -1009 foreign-key violation     -1010 database busy or locked
//   -1012 uniqueness or constraint violation
//   -1016 a query without " from " / " FROM "
//   -1019 BEGIN failed (not busy)
//   -1030 no open database file belongs to the statement
//   -1031 the statement names tables of two different database files
//   -1033 the file is missing or empty and had to exist
//   -1099 missing argument          -1101 no current database or statement
//   -1102 out of memory while building the lists
//   -1110 step finished without a row; from Execute: an UPDATE changed no row
//
// Public codes (of the S3Lite... functions):
//   0 success                       -10 out of memory in the text conversion
//   -50 uniqueness or constraint violation (-1012)
//   -110 no such data: database file missing (open), UPDATE changed no row,
//        no further row
//   -111 no such column in the result, or its name or value cannot be read
//   -1000001 opening the connection failed   -1000004 commit failed
//   -1000006 statement failed (every other internal code)
//   -1000009 foreign-key violation (-1009)    -1000010 busy or locked (-1010)
//   -2000001 there is no connection
//
// With the legacy sqlite3_prepare that the wrapper uses, SQLite reports an
// error found while stepping as the generic SQLITE_ERROR with the text "SQL
// logic error": a UNIQUE violation found by an INSERT therefore comes back as
// -1006 (public -1000006), not -1012. A lock that the statement could not
// get within the busy timeout is the exception: busy (-1010, public
// -1000010) wherever it happens (the statement, its BEGIN, a VACUUM), with
// SQLite's own code and text (5, "database is locked") as the last error. A
// busy COMMIT is a failed commit (-1004, public -1000004) with that error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cs3base/sqlbuild.h"
#include "dataobj/keylist.h"
#include "dataobj/xstring.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_vfs;

// What every database connection keeps: the last error and the trace path.
// Declares the operations in their slot order; implements only ErrorCode and
// ErrorMessage.
class CS3Connection {
  public:
    CS3Connection() = default;
    CS3Connection(const CS3Connection&) = delete;
    CS3Connection& operator=(const CS3Connection&) = delete;

    // 1
    virtual ~CS3Connection();
    // 2: registers the files of prefixMap (key = table-name prefix, data =
    // database file name as text) below directory and opens them.
    virtual int Open(const char* directory, CXKeyList* prefixMap, int busyTimeoutSeconds,
                     bool mustExist) = 0;
    // 3: releases the statement, rolls back, closes every file; the close
    // result (0, or -1003 once any close failed).
    virtual int Close() = 0;
    // 4: executes the first statement of the UTF-8 text; affectedRows (may be
    // null) receives the rows an UPDATE or DELETE changed, else 0. A query
    // keeps its statement with the first row (if any) current.
    virtual int Execute(const char* statement, int* affectedRows) = 0;
    // 5: result columns of the current statement, 0 without one.
    virtual int ColumnCount() = 0;
    // 6: the name of column index (UTF-8).
    virtual int ColumnName(std::string& name, int index) = 0;
    // 7: the UTF-8 text of column index in the current row; nullopt for SQL
    // NULL (also when there is no current row). A TEXT value loses its
    // trailing blanks, CRs and LFs; numbers come in SQLite's text form.
    virtual int ColumnValue(std::optional<std::string>& value, int index) = 0;
    // 8: the next row: 0 row, -1110 done, -1010 busy, -1008 error.
    virtual int Step() = 0;
    // 9: true unless the last step gave a row.
    virtual bool IsNoRow() = 0;
    // 10: releases the current statement; 0.
    virtual int Finalize() = 0;
    // 11: commits every file that is in a transaction, in the order of
    // opening, each made durable (its directory synced) before the next.
    virtual int Commit() = 0;
    // 12: rolls back every file that is in a transaction.
    virtual int Rollback() = 0;
    // 13: SQLite's code of the last error, 0 after a successful statement.
    virtual int ErrorCode();
    // 14: SQLite's text of the last error (Shift_JIS, at most 255 bytes); a
    // success does not clear it.
    virtual const char* ErrorMessage();
    // 15: registers and opens further files (see Open).
    virtual int OpenDatabases(CXKeyList* prefixMap, bool mustExist) = 0;

    // Trace lines go to this log file; empty: no trace.
    void setTracePath(const char* path);
    const char* tracePath() const { return tracePath_.c_str(); }
    int busyTimeoutSeconds() const { return busyTimeoutSeconds_; }

  protected:
    bool tracing() const { return !tracePath_.empty(); }
    // One trace line (the format ends with "\n") in the connection's own log file.
    void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int lastErrorCode_ = 0;
    std::string lastErrorText_;
    std::string tracePath_;
    int busyTimeoutSeconds_ = 0;
};

class CS3Database;
class CS3DatabaseList;

class CS3Lite : public CS3Connection {
  public:
    CS3Lite();
    ~CS3Lite() override;

    int Open(const char* directory, CXKeyList* prefixMap, int busyTimeoutSeconds,
             bool mustExist) override;
    int Close() override;
    int Execute(const char* statement, int* affectedRows) override;
    int ColumnCount() override;
    int ColumnName(std::string& name, int index) override;
    int ColumnValue(std::optional<std::string>& value, int index) override;
    int Step() override;
    bool IsNoRow() override;
    int Finalize() override;
    int Commit() override;
    int Rollback() override;
    int OpenDatabases(CXKeyList* prefixMap, bool mustExist) override;

    // Raw result of the last sqlite3_step, -1 when none since Open/Finalize.
    int lastStepResult() const { return lastStep_; }
    // SQLite's specific code of the last failure: as ErrorCode, but for a
    // failed step the code that the reset shows behind the generic one
    // (SQLITE_FULL for a full disk). Not cleared by a success.
    int lastFault() const { return lastFault_; }

    // Execute of a write statement (UTF-8, a ? for each of values, their
    // texts UTF-8), storing what its literal form would store. Its prepared
    // form is kept, reset, for the next call with the same text on the same
    // file, until Commit, Rollback or Close finalize it: the rows of one
    // transaction share one prepare. A few statements are kept at once, so
    // that statements used in turn (a row, then its bookkeeping) each keep
    // theirs. With firstValue, statement is a SELECT instead: 0 and the
    // first column of its first row as an integer, or kRcS3Done without a
    // row; it is kept only inside a transaction (outside one, another
    // connection could change the schema under it).
    int ExecuteKept(const char* statement, const std::vector<SqlValue>& values,
                    long long* firstValue = nullptr);

  private:
    int RouteStatement(const char* statement);
    int BeginIfNeeded();
    int ExecuteSimple(const char* statement);
    int RollbackCurrent();
    void RecordDbError();
    void RecordLostTransaction();
    void RecordDirSyncError(int errnum);
    void RecordOwnError(int code, const char* text);
    void LogDbError();
    int Classify(const char* statement);
    // Classify, but never 0: for a prepare or a step that failed.
    int FailureOf(const char* statement);
    // A prepare that failed: its error recorded and logged, then FailureOf.
    int PrepareFailure(const char* statement);
    int PrepareCurrent(const char* statement, bool query);
    void FinalizeKept();

    sqlite3_stmt* stmt_ = nullptr;
    // The kept statements of ExecuteKept with their texts and files, the
    // most recently used last.
    struct Kept {
        sqlite3_stmt* stmt = nullptr;
        std::string text;
        CS3Database* db = nullptr;
    };
    std::vector<Kept> kept_;
    int lastStep_ = -1;
    int lastFault_ = 0;
    CS3Database* current_ = nullptr;
    CXString directory_;
    std::unique_ptr<CXKeyList> prefixes_;
    std::unique_ptr<CS3DatabaseList> databases_;
};

// The trace-path seam: the application context registers a function that
// returns its current logfname setting (Shift_JIS path; null or empty: no
// trace). S3LiteOpen asks it once and keeps the text for the connection's
// lifetime. Nothing registered (the default, and null): no trace.
using S3LiteTracePathSource = const char* (*)();
void S3LiteSetTracePathSource(S3LiteTracePathSource source);

// The SQLite VFS through which database files are opened: the name of a VFS
// registered with sqlite3_vfs_register (a test registers one that fails
// chosen calls and records the busy handler's sleeps). Null or empty: SQLite's
// default VFS. The name is copied; files opened later use it. 0, or -10 when
// memory runs out (the setting is then unchanged).
int S3LiteSetVfs(const char* name);
// The name set with S3LiteSetVfs, "" for SQLite's default.
const char* S3LiteVfs();

// The lock wait of a database handle: SQLite's own pauses (growing steps of
// at most 100 ms, the last one shortened so that they add up to exactly
// timeoutMs), each slept through the handle's VFS, but a stop signal
// (comStopSignalled) ends the wait at once, so that a program asked to stop
// never sits out a lock of another process. The statement then fails busy.
// The handle must stay open no longer than wait lives.
struct S3BusyWait {
    int timeoutMs = 0;
    sqlite3_vfs* vfs = nullptr;
};
void S3LiteSetBusyWait(sqlite3* handle, S3BusyWait& wait, int timeoutMs);
// True when a stop was signalled and the last statement or commit of the
// process's connection failed because another process held the file (the
// stop cut the wait short, or came just after it) or because the stop
// interrupted a compaction ("VACUUM ...", which a stop signal interrupts: the
// file stays as it was). The work in hand is then given up as a stop gives it
// up, not reported as a failure.
bool S3LiteCutShortByStop();

// Opens the connection of the process with the one file directory/dbFile
// registered under "TT_", waiting up to 20 s for locks. With mustExist a
// missing or empty file gives -110 and is not created. When a connection
// already exists: 0 at once, nothing changes (it keeps its files). Public code.
int S3LiteOpen(const char* directory, const char* dbFile, bool mustExist);
// Closes and destroys the connection (rolling back what is not committed).
void S3LiteClose();
// 0, -1000004, or -2000001 without a connection.
int S3LiteCommit();
// The internal code of Rollback (0 or -1005); 0 without a connection.
int S3LiteRollback();
// Executes the first statement of the Shift_JIS text. affectedRows as in
// CS3Connection::Execute. A query leaves its first row current. Public code.
int S3LiteExecute(const char* statement, int* affectedRows = nullptr);
// S3LiteExecute of an INSERT, UPDATE or DELETE with parameters: statement
// (Shift_JIS) holds a ? for each of values, whose texts are Shift_JIS and are
// converted one by one as the whole literal statement would be. Its prepared
// form is kept for the next call with the same text until the transaction
// ends (commit, rollback, close). Public code, as S3LiteExecute.
int S3LiteExecuteBound(const char* statement, const std::vector<SqlValue>& values);
// A SELECT with parameters, as S3LiteExecuteBound binds them, whose first
// column of the first row is an integer: 0 and *first, or -110 when it gives
// no row (nothing is added to the message buffer then). Its prepared form is
// kept until the transaction ends; outside a transaction it is prepared for
// this call only. Other failures as S3LiteExecute.
int S3LiteQueryBound(const char* statement, const std::vector<SqlValue>& values, long long* first);
// Releases the current statement.
void S3LiteFinalize();
// The text of the column (name compared ignoring ASCII case; null: the first
// column) of the current row, in Shift_JIS, stored with value.set (its result
// is returned). SQL NULL and "no current row" read as "". -111 no such column.
int S3LiteGetColumn(const char* name, CXString& value);
// As S3LiteGetColumn, then the decimal value of the text (optional sign and
// leading digits; 0 when none) into *out; *out untouched on failure.
int S3LiteGetColumnInt(const char* name, int* out);
// 0 when a next row is current, -110 when there is none, -1000006 on a step error.
int S3LiteNextRow();
// The last error code; text receives at most size-1 bytes of the last error
// text (never half a character). -2000001 without a connection, text untouched.
int S3LiteGetLastError(std::string& text, size_t size);
// comMsgAppend of the formatted message (at most 8191 bytes) followed by
// " dberr=[code] dbmsg=[text]" of the connection's last error (-2000001 and ""
// without a connection).
int comMsgAppendDb(const char* format, ...) __attribute__((format(printf, 1, 2)));
// True for the codes that come from the database: -1999999..-1000000, -110,
// -50 and -1000010.
bool S3LiteIsDbResult(int code);
// SQLite's specific code of the connection's last failure (CS3Lite::lastFault);
// -2000001 without a connection.
int S3LiteLastFault();
// True when SQLite's code of a failure (S3LiteLastFault) says that the disk
// is full or memory ran out: a fault of the machine, not of the file.
bool S3LiteIsResourceError(int sqliteCode);
// The connection of the process (null when none), for layers that register
// further files with OpenDatabases.
CS3Lite* S3LiteConnection();
