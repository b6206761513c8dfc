// Internal result codes of the SQLite connection (CS3Lite).
//
// They are the connection's own vocabulary: the S3Lite... functions map them
// to the public codes of platform/result.h before anything outside sees them
// (kS3Done becomes kRcNotFound, kS3Busy kRcDbBusy, kS3Constraint kRcExists,
// kS3ForeignKey kRcDbForeignKey, a failed open kRcDbOpen, every other code
// kRcDbStatement). The one exception is S3LiteRollback, which hands on
// kS3Rollback unchanged.
#pragma once

inline constexpr int kS3Failed = -1;           // BEGIN, COMMIT or ROLLBACK failed (not busy)
inline constexpr int kS3Open = -1001;          // sqlite3_open failed
inline constexpr int kS3Close = -1003;         // closing a database file failed
inline constexpr int kS3Commit = -1004;        // commit failed
inline constexpr int kS3Rollback = -1005;      // rollback failed
inline constexpr int kS3Statement = -1006;     // statement failed (prepare, or an unknown error)
inline constexpr int kS3NoColumnName = -1007;  // column name not available
inline constexpr int kS3Step = -1008;          // step error, or column value not available
inline constexpr int kS3ForeignKey = -1009;    // foreign-key violation
inline constexpr int kS3Busy = -1010;          // database busy or locked
inline constexpr int kS3Constraint = -1012;    // uniqueness or constraint violation
inline constexpr int kS3NoFrom = -1016;        // a query without " from " / " FROM "
inline constexpr int kS3Begin = -1019;         // BEGIN failed (not busy)
inline constexpr int kS3NoDatabase = -1030;    // no open database file belongs to the statement
inline constexpr int kS3TwoDatabases = -1031;  // the statement names tables of two files
inline constexpr int kS3MustExist = -1033;     // the file is missing or empty and had to exist
inline constexpr int kS3BadArgument = -1099;   // missing argument
inline constexpr int kS3NoCurrent = -1101;     // no current database or statement
inline constexpr int kS3NoMemory = -1102;      // out of memory while building the lists
inline constexpr int kS3Done = -1110;          // no (further) row; an UPDATE changed no row
