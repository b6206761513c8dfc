// `acclog query`: access-log rows of every period database whose period
// overlaps the range, selected by the query conditions of the library
// (CXioLoggingBatch), written as a table, CSV or JSON Lines.
//
// The rows stream: each database is read in pages of kPageRows rows, each
// page read under one read lock, which is let go before the page is written,
// so that a slow reader of the output never holds up the batch's commits;
// memory stays that of one page whatever the number of rows. A page
// continues after the keys of the statement's order and the rowid of the
// last row read (keyset paging): it costs no more at the end of a database
// than at its start (with the index on access_time for the time order), and
// a merge or an expiry between two pages makes no row come twice or go
// missing. A sort by a column without an index sorts the database's rows
// anew for every page. Databases are opened
// read-only, one at a time, in the order of their periods (the single
// database "acclogging.db" first; newest first for a descending time order).
// A sort by another column orders the rows within each database.
//
// Dates and date-times: the conditions of the library take days; a time of
// day in --since or --until is applied to the rows as they come.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CXCmdLine;
class CXProgress;

struct CXAccLogQuery {
    enum Format { kTable, kCsv, kJsonl };

    std::string since, until;  // YYYYMMDDhhmmss; "" for no bound
    std::vector<std::string> users;     // sid_user ids
    std::vector<std::string> outlines;  // kinds of operation, 1..6
    std::vector<std::string> modules;   // sid_module ids
    std::vector<std::string> carriers;  // carrier_flg values
    std::string sortColumn;             // "" : time order
    bool descending = false;
    int64_t limit = -1;  // -1: all rows
    Format format = kTable;
    // Follow the databases: rows as the batch stores them (AccLogFollowQuery).
    bool follow = false;
};

// The query of the options of `acclog query` (--since, --until, --user,
// --outline, --module, --carrier, --sort, --limit, --format, --follow);
// false with a one-line reason in error for a value that is not one. KINDS
// are 1 to 6 or their names; another number would select no kind, that is
// every row, and is refused like an unknown name.
bool AccLogParseQuery(const CXCmdLine& cl, CXAccLogQuery& q, std::string& error);

// --follow is refused with --until, --sort and --limit: it prints rows in
// the order they are stored, and has no end.
//
// One value of a row: UTF-8 text (numbers in their decimal form), nullopt
// for NULL.
using CXQueryValue = std::optional<std::string>;

// The writers of the three forms. begin gets the column names; row one row's
// values in that order.
class CXRowWriter {
  public:
    virtual ~CXRowWriter() = default;
    virtual void begin(const std::vector<std::string>& columns) = 0;
    virtual void row(const std::vector<CXQueryValue>& values) = 0;
    virtual void end() = 0;
    // Writes out what the writer holds back (the table holds its first rows
    // to size its columns); later rows keep the widths found so far.
    virtual void flush() {}
};

// CSV (RFC 4180): a header line of the column names, then one record per row;
// lines end with CR LF; a field holding a comma, a quote, CR or LF, or
// beginning or ending with a blank, is quoted with its quotes doubled; NULL
// is the empty field.
std::unique_ptr<CXRowWriter> AccLogCsvWriter(FILE* out);
// JSON Lines: one object per row, the columns as members in their order;
// integer columns as numbers, texts as strings (valid UTF-8), NULL as null.
std::unique_ptr<CXRowWriter> AccLogJsonlWriter(FILE* out);
// A table for people: a chosen set of columns, aligned by the widths of the
// first rows (wider values are cut with "..."), control characters shown as
// blanks, East Asian wide characters counted as two columns.
std::unique_ptr<CXRowWriter> AccLogTableWriter(FILE* out);

// The SELECT of the conditions over TT_ACCESSLOG for the days of q (the
// library's query conditions), in Shift_JIS, ordered as q asks.
using CXQuerySql = std::function<int(const CXAccLogQuery& q, std::string& sql)>;

struct CXQueryResult {
    int64_t rows = 0;
    int64_t databases = 0;
    // Databases that could not be read: "<name>: <reason>" (UTF-8). The
    // query goes on with the others.
    std::vector<std::string> problems;
};

// Rows per page.
inline constexpr int kPageRows = 2000;

// Runs q over the installation whose base directory is set, writing through
// writer. 0, or the code when the logging directory cannot be listed or the
// statement cannot be built (nothing is written then).
int AccLogRunQuery(const CXAccLogQuery& q, const CXQuerySql& sql, CXRowWriter& writer,
                   CXProgress* progress, CXQueryResult& result);

// The rows of q as the batch stores them, until a stop is signalled (the
// platform's sleep ends early): each second (through comEnv()->SleepSeconds)
// every period database of the range is read again, read-only, for the rows
// stored since the last look, written in the order they were stored and
// flushed to out. Without q.since only rows stored from now on are written;
// with it, first the rows stored so far from since on. A database is
// followed by the rowid of the last row seen (the merge only appends), so
// that rows sharing an access_time (or all of access_time, proc_id and
// serial_no) are written once each, and rows stored late with an earlier
// access_time are not skipped. On every look that rowid is checked against
// the values of that row: a compaction that renumbered the rows is found and
// the row found again by its values. Should an expiry have removed that row
// itself, the rows up to its access_time count as seen.
// problem is told each database that cannot be read (once, until it reads
// again). 0, or as AccLogRunQuery.
int AccLogFollowQuery(const CXAccLogQuery& q, const CXQuerySql& sql, CXRowWriter& writer,
                      FILE* out, const std::function<void(const std::string&)>& problem,
                      CXQueryResult& result);

// The statement of the library's query conditions (CXioLoggingBatch).
CXQuerySql AccLogQuerySql();

// Display width of a UTF-8 text on a terminal.
size_t AccLogDisplayWidth(const std::string& utf8);
