// Result codes of the system, named once.
//
// Every operation returns an int: 0 for success, a negative code for failure
// (a few return a count and say so). Codes pass upward unchanged unless an
// operation says it tolerates one. The values are part of the system's
// interface: status records, exit statuses and other programs see them, so a
// value never changes; add new names, never renumber.
//
// Lower layers use the names below instead of bare numbers. A module whose
// own codes only it meets may keep them in its header, but a code that
// crosses a module boundary belongs here. A few values have more than one
// name because modules give them different meanings (-1 to -3, -62, -63,
// -111): use the name that says what happened at that place.
#pragma once

// ---------------------------------------------------------------------------
// Command line of the batch frame (also exit statuses)
inline constexpr int kRcBadArguments = 10;  // no argument
inline constexpr int kRcBadBaseDir = 11;    // base directory or qzweb.exe missing

// ---------------------------------------------------------------------------
// Exit statuses of the operator command acclog (no result codes: what a
// shell script tests)
inline constexpr int kAcclogExitOk = 0;            // done; the answer is yes
inline constexpr int kAcclogExitNo = 1;            // done; the answer is no (not stopped in time, problems found)
inline constexpr int kAcclogExitUsage = 2;         // bad command line, or a command not available
inline constexpr int kAcclogExitNotInstalled = 3;  // the base directory is no installation
inline constexpr int kAcclogExitFailed = 4;        // a file or database could not be read or written
inline constexpr int kAcclogExitRefused = 5;       // refused while a batch runs

// ---------------------------------------------------------------------------
// Shared by every layer
inline constexpr int kRcOk = 0;
inline constexpr int kRcFailed = -1;              // a plain failure of a helper
inline constexpr int kRcDateNotInteger = -2;      // date helpers: not an integer text
inline constexpr int kRcDateInvalid = -3;         // date helpers: not a valid date
inline constexpr int kRcBufNoMemory = -3;         // text buffer: out of memory
inline constexpr int kRcNullPath = -9;            // a null or empty path argument
inline constexpr int kRcNoMemory = -10;           // out of memory
inline constexpr int kRcNoDir = -11;              // a missing directory cannot be created
inline constexpr int kRcRestoreFailed = -12;      // rollback cannot put the backup copy back
inline constexpr int kRcBufTooLong = -30;         // text buffer: fixed width would overflow
inline constexpr int kRcExists = -50;             // file to create exists; constraint violation
inline constexpr int kRcNoSubList = -51;          // image: no current sub-list
inline constexpr int kRcNoReadBuffer = -52;       // reader/writer without a buffer
inline constexpr int kRcCannotWrite = -54;        // the image does not hold what is written
inline constexpr int kRcBadSlot = -55;            // store slot out of range or empty
inline constexpr int kRcBackupLocked = -56;       // backup copy locked or access denied
inline constexpr int kRcBackupOpen = -57;         // backup copy cannot be opened
inline constexpr int kRcNoDataFile = -58;         // record without data file
inline constexpr int kRcDamaged = -59;            // a record file whose content is no sound record
inline constexpr int kRcTooLong = -62;            // text too long for a fixed width or limit
inline constexpr int kRcCannotBuild = -62;        // an SQL statement that cannot be built
inline constexpr int kRcIdTooLong = -63;          // id of more than 9 digits
inline constexpr int kRcIntTooLong = -63;         // integer text of more than 9 digits
inline constexpr int kRcNoField = -70;            // no field or column of that name
inline constexpr int kRcAlreadyAttached = -73;    // record already attached to this store
inline constexpr int kRcBadArgument = -99;        // bad or missing argument
inline constexpr int kRcCannotOpen = -101;        // data file cannot be opened or created
inline constexpr int kRcBackupFailed = -102;      // backup copy (journal) of a data file cannot be made
inline constexpr int kRcReadFailed = -103;        // seek or read failed
inline constexpr int kRcWriteFailed = -104;       // write, tail copy or sync at commit failed
inline constexpr int kRcRemoveFailed = -108;      // a file cannot be removed
inline constexpr int kRcTruncateFailed = -109;    // truncation failed
inline constexpr int kRcNotFound = -110;          // not found (file, object, row, no UPDATE match)
inline constexpr int kRcNoColumn = -111;          // no such column or sub-list
inline constexpr int kRcNoSuchSubList = -111;     // image: no sub-list of that name
inline constexpr int kRcLocked = -114;            // held by another process after all attempts
inline constexpr int kRcNoCurrentObject = -120;   // image: objects but none current
inline constexpr int kRcNotAttached = -121;       // record not attached to a store
inline constexpr int kRcValueTooLong = -212;      // a list entry or character list too long

// ---------------------------------------------------------------------------
// Keyed lists (CXKeyList keeps its own small codes; a failed operation leaves
// the list as it was)
inline constexpr int kRcListNoArray = -1;      // the list has no array (its allocation failed)
inline constexpr int kRcListBadArgument = -2;  // null argument, negative length, bad insert index
inline constexpr int kRcListNoMemory = -3;     // out of memory
inline constexpr int kRcListBadIndex = -4;     // index out of range, or no item there

// ---------------------------------------------------------------------------
// Settings
inline constexpr int kRcNegativePeriod = -64;   // a password period is negative
inline constexpr int kRcNotLoaded = -113;       // another "nothing to load" of the product's
                                                // loaders; none here raises it, the
                                                // application context tolerates it like -110
inline constexpr int kRcLogDirNotWritable = -1047;     // write test in a new log directory failed
inline constexpr int kRcLogDirOutside = -1048;         // a relative log directory leads out of the base
inline constexpr int kRcPwdWarningNotShorter = -1052;  // warning period not below validity period
inline constexpr int kRcPwdMinLenRange = -1055;        // minimum password length outside 1..63
inline constexpr int kRcPwdBadCharList = -1056;        // refused characters hold >= 0x80 or '*'
inline constexpr int kRcPwdTooShort = -1057;           // password below the minimum length
inline constexpr int kRcPwdBadChar = -1058;            // password holds a refused character

// ---------------------------------------------------------------------------
// Batch and access-log store
inline constexpr int kRcListLogDir = -4011;    // listing the logging directory failed
inline constexpr int kRcListSpool = -4014;     // listing the spool root or a unit failed
inline constexpr int kRcRemoveDb = -4015;      // removing a database file failed
inline constexpr int kRcTooManyUsers = -4025;  // more than 2000 user ids

// ---------------------------------------------------------------------------
// Values
inline constexpr int kRcEmpty = -10006;        // a required value is empty
inline constexpr int kRcNotChoice = -10007;    // not among the allowed choices
inline constexpr int kRcBadDate = -13002;      // an invalid date (all digits); parts partly empty
inline constexpr int kRcBadDateForm = -13004;  // a date text in a wrong form
inline constexpr int kRcNotIntText = -13006;   // a value that must be an integer is not
inline constexpr int kRcIntFraction = -13009;  // a decimal point where an integer is required
inline constexpr int kRcStartAfterEnd = -13011;

// ---------------------------------------------------------------------------
// Database (public codes of the S3Lite functions)
inline constexpr int kRcDbOpen = -1000001;      // opening a connection (or copying the template) failed
inline constexpr int kRcDbCommit = -1000004;    // commit failed
inline constexpr int kRcDbStatement = -1000006; // statement failed
inline constexpr int kRcDbForeignKey = -1000009;
inline constexpr int kRcDbBusy = -1000010;      // busy or locked
// The band of database results: every code from kRcDbLowest to kRcDbHighest.
inline constexpr int kRcDbLowest = -1999999;
inline constexpr int kRcDbHighest = -1000000;
inline constexpr int kRcNoContext = -2000001;   // no connection / application context
// True for the codes that come from the database: the band above, -110
// (no row), -50 (constraint) and -1000010 (busy). A reader that meets one of
// them stops instead of going on with the next value.
inline constexpr bool comIsDbResult(int code) {
    return (code >= kRcDbLowest && code <= kRcDbHighest) || code == kRcNotFound ||
           code == kRcExists || code == kRcDbBusy;
}

// ---------------------------------------------------------------------------
// Database connection (internal codes of CS3Lite; the S3Lite functions map
// them to the public codes above, S3LiteRollback passes its own on)
inline constexpr int kRcS3Failed = -1;            // BEGIN/COMMIT/ROLLBACK failed (not busy)
inline constexpr int kRcS3Open = -1001;           // sqlite3_open failed
inline constexpr int kRcS3Close = -1003;          // closing a database file failed
inline constexpr int kRcS3Commit = -1004;         // commit failed
inline constexpr int kRcS3Rollback = -1005;       // rollback failed
inline constexpr int kRcS3Statement = -1006;      // statement failed
inline constexpr int kRcS3NoColumnName = -1007;   // column name not available
inline constexpr int kRcS3Step = -1008;           // step error; column value not available
inline constexpr int kRcS3ForeignKey = -1009;     // foreign-key violation
inline constexpr int kRcS3Busy = -1010;           // database busy or locked
inline constexpr int kRcS3Constraint = -1012;     // uniqueness or constraint violation
inline constexpr int kRcS3NoFrom = -1016;         // a query without " from " / " FROM "
inline constexpr int kRcS3Begin = -1019;          // BEGIN failed (not busy)
inline constexpr int kRcS3NoDatabase = -1030;     // no open database file for the statement
inline constexpr int kRcS3TwoDatabases = -1031;   // tables of two database files
inline constexpr int kRcS3MustExist = -1033;      // missing or empty file that had to exist
inline constexpr int kRcS3NoArgument = -1099;     // null statement or prefix map
inline constexpr int kRcS3NoCurrent = -1101;      // no current database or statement
inline constexpr int kRcS3NoMemory = -1102;       // out of memory building the lists
inline constexpr int kRcS3Done = -1110;           // no row; from Execute: UPDATE changed no row
