#include "platform/causes.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/result.h"

namespace {

// The number after key at the start of p ("[-102]" or "=[-102]"); false when
// there is none.
bool numberAfter(const char* p, long* out) {
    if (*p == '=') ++p;
    if (*p != '[') return false;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(p + 1, &end, 10);
    if (end == p + 1 || *end != ']' || errno != 0) return false;
    *out = n;
    return true;
}

// The value of the first "key[N]" / "key=[N]" of line whose key is not the
// tail of a longer word ("iret" is no "ret" unless asked for).
bool field(const char* line, const char* key, long* out) {
    const size_t len = std::strlen(key);
    for (const char* p = std::strstr(line, key); p; p = std::strstr(p + 1, key)) {
        const bool wordStart = p == line || !((p[-1] >= 'a' && p[-1] <= 'z') ||
                                              (p[-1] >= 'A' && p[-1] <= 'Z'));
        if (wordStart && numberAfter(p + len, out)) return true;
    }
    return false;
}

}  // namespace

const char* comResultCause(int code) {
    switch (code) {
        case kRcBadArguments: return "bad command line";
        case kRcBadBaseDir: return "no installation at the base directory";
        case kRcNoMemory: return "out of memory";
        case kRcNoDir: return "a directory cannot be created";
        case kRcRestoreFailed: return "the backup copy cannot be put back";
        case kRcExists: return "exists already";
        case kRcBadArgument: return "bad argument";
        case kRcCannotOpen: return "cannot be opened";
        case kRcBackupFailed: return "the backup copy cannot be made";
        case kRcReadFailed: return "cannot be read";
        case kRcWriteFailed: return "cannot be written";
        case kRcRemoveFailed: return "cannot be removed";
        case kRcTruncateFailed: return "cannot be truncated";
        case kRcNotFound: return "not found";
        case kRcNoColumn: return "the table lacks a column";
        case kRcLocked: return "held by another process";
        case kRcDamaged: return "damaged";
        case kRcLogDirOutside: return "a relative loggingdir that leads out of the installation";
        case kRcLogDirNotWritable: return "the logging directory is not writable";
        case kRcListLogDir: return "the logging directory cannot be listed";
        case kRcListSpool: return "cannot be listed";
        case kRcRemoveDb: return "a database cannot be removed";
        case kRcDbOpen: return "the database cannot be opened";
        case kRcDbCommit: return "the commit failed";
        case kRcDbStatement: return "the database cannot be read";
        case kRcDbBusy: return "the database stayed locked by another process";
        case kRcS3Open: return "the database cannot be opened";
        case kRcS3Busy: return "the database is locked by another process";
        case kRcS3MustExist: return "the database is missing or empty";
        case kRcNoContext: return "no database connection";
        default: return nullptr;
    }
}

const char* comErrnoCause(int errnum) {
    switch (errnum) {
        case 0: return nullptr;
        case EACCES: return "permission denied";
        case EPERM: return "operation not permitted";
        case EROFS: return "read-only file system";
        case ENOSPC: return "no space left on device";
        case EDQUOT: return "disk quota exceeded";
        case ENOENT: return "no such file or directory";
        case ENOTDIR: return "not a directory";
        case EISDIR: return "is a directory";
        case EEXIST: return "exists already";
        case ENOTEMPTY: return "directory not empty";
        // The platform layer leaves EAGAIN for a file another handle holds.
        case EAGAIN: return "locked by another process";
        case EIO: return "input/output error";
        case ENAMETOOLONG: return "file name too long";
        case ELOOP: return "too many symbolic links";
        case EMFILE: return "too many open files";
        case ENFILE: return "too many open files in the system";
        case ENOMEM: return "out of memory";
        case EFBIG: return "file too large";
        case EXDEV: return "on another file system";
        case EBUSY: return "device or resource busy";
        case EINVAL: return "invalid argument";
        default: break;
    }
    // The system's own text, in the same lower case as the words above.
    thread_local char text[128];
    const char* t = strerror_r(errnum, text, sizeof text);  // GNU: may return a static text
    if (t != text) {
        std::strncpy(text, t ? t : "", sizeof text - 1);
        text[sizeof text - 1] = '\0';
    }
    if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

const char* comDbCause(int code) {
    // SQLite's primary result codes (the low byte of an extended code); their
    // values are part of SQLite's interface.
    switch (code & 0xff) {
        case 3: return "access permission denied";          // SQLITE_PERM
        case 5: return "locked by another process";         // SQLITE_BUSY
        case 6: return "locked by another connection";      // SQLITE_LOCKED
        case 7: return "out of memory";                     // SQLITE_NOMEM
        case 8: return "read-only database";                // SQLITE_READONLY
        case 10: return "input/output error";               // SQLITE_IOERR
        case 11: return "the database file is damaged";     // SQLITE_CORRUPT
        case 13: return "the disk is full";                 // SQLITE_FULL
        case 14: return "the database file cannot be opened";  // SQLITE_CANTOPEN
        case 19: return "constraint violated";              // SQLITE_CONSTRAINT
        case 26: return "not an SQLite database";           // SQLITE_NOTADB
        default: return nullptr;
    }
}

void comLineCause(const char* line, std::string& out) {
    out.clear();
    if (!line || std::strstr(line, "why=[")) return;
    const int savedErrno = errno;
    long n = 0;
    const char* words = nullptr;
    long ret = 0;
    const bool hasRet = field(line, "ret", &ret) || field(line, "iret", &ret);
    // A file another process holds leaves EAGAIN, or EACCES from the lock
    // call, as a refused access does: with -114 the code says more.
    if (field(line, "errno", &n) && n != 0 &&
        !(hasRet && ret == kRcLocked && (n == EACCES || n == EAGAIN)))
        words = comErrnoCause(static_cast<int>(n));
    if (!words && field(line, "dberr", &n) && n != 0) words = comDbCause(static_cast<int>(n));
    if (!words && hasRet && ret != 0) words = comResultCause(static_cast<int>(ret));
    errno = savedErrno;
    if (!words) return;
    try {
        out = words;
    } catch (...) {
        out.clear();  // no memory for the words: the line goes without them
    }
}

bool comLineResult(const char* line, int* code) {
    if (!line) return false;
    const int savedErrno = errno;
    long n = 0;
    const bool found = field(line, "ret", &n) || field(line, "iret", &n);
    errno = savedErrno;
    if (found) *code = static_cast<int>(n);
    return found;
}
