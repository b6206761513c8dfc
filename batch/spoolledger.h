// The record of the spool files that a period database has taken in.
//
// The merge commits a day's rows first and deletes their spool files after:
// a process that dies in between, or a deletion that fails, leaves files
// whose rows are stored already. So every spool file imported is recorded in
// the same database file, in the same transaction as its rows, in a table of
// its own (TT_ACCESSLOG keeps exactly its columns):
//
//   CREATE TABLE TT_ACCLOG_IMPORTED (
//       spool_unit  BLOB    NOT NULL,  -- the hour directory's name, its bytes
//       spool_file  BLOB    NOT NULL,  -- the file's name, its bytes
//       file_size   INTEGER NOT NULL,  -- bytes
//       file_hash   TEXT    NOT NULL,  -- 16 hex digits of comHash64 of the content
//       import_time TEXT    NOT NULL,  -- local YYYYMMDDhhmmss of the merge
//       PRIMARY KEY (spool_unit, spool_file, file_size, file_hash))
//
// A spool file found there, same name and same content, is not imported
// again but deleted. A new file that reuses a name (the writer's tick count
// wraps) has another content and is imported. Names are kept as their bytes
// (written as X'..' literals, read back through hex()), never through the
// Shift_JIS conversion, which drops bytes it does not know: a name must come
// back exactly to be looked for on disk.
//
// The record stays bounded: when a period database is opened for a merge,
// the entries whose spool file no longer exists are dropped, in the same
// transaction. Entries of the last merge into a database stay until the next
// one (or until the expiry removes the database).
//
// Every function runs on the open connection (cs3base/s3lite.h), inside the
// transaction the first change opened. Result codes are those of S3LiteExecute
// (and -10 out of memory).
#pragma once

#include <cstdint>
#include <string>

class CXSpoolLedger {
  public:
    static constexpr const char* kTable = "TT_ACCLOG_IMPORTED";

    // What identifies one spool file: where it lies, and its content.
    struct Entry {
        std::string unit;  // hour directory
        std::string file;  // file name
        int64_t size = 0;
        uint64_t hash = 0;  // comHash64 of the bytes
    };

    // Creates the table when the database has none.
    static int ensure();
    // Drops the entries whose spool file is gone from below root (the spool
    // root's full path). A file whose presence cannot be told keeps its entry.
    // *dropped (may be null): entries dropped.
    static int prune(const char* root, int* dropped = nullptr);
    // *found := whether the file with this name and content was imported.
    static int find(const Entry& entry, bool* found);
    // Records the file as imported (import_time: now).
    static int record(const Entry& entry);

    // Upper-case hex digits of the bytes, as SQLite's hex() gives them.
    static std::string hexOfBytes(const std::string& bytes);
    // The bytes of SQLite's hex() of a stored name; false when it is not one.
    static bool bytesOfHex(const std::string& hex, std::string& out);
    // A hash as the record keeps it: 16 lower-case hex digits.
    static std::string hashText(uint64_t hash);
};
