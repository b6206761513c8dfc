#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/diag.h"
#include "platform/result.h"
#include "platform/text.h"

namespace {

// Position of the last separator in path ('/', '\\', and ':' when colon is
// set), stepping over two-byte characters; -1 when there is none. The base
// directory at the start of a path is the system's own text, not Shift_JIS:
// its separators are where the system put them.
long LastSeparator(const char* path, bool colon) {
    long last = -1;
    const char* base = nullptr;
    const size_t skip = comOsBasePrefix(path, &base);
    for (size_t i = 0; i < skip; ++i)
        if (base[i] == '/') last = static_cast<long>(i);
    for (const char* p = path + skip; *p;) {
        size_t len = comSjisCharLen(p);
        if (len == 1 && (*p == '/' || *p == '\\' || (colon && *p == ':'))) last = p - path;
        p += len;
    }
    return last;
}

// out = the first n bytes of text, cut to size - 1 bytes without splitting a
// character.
void CopyCut(const char* text, size_t n, size_t size, std::string& out) {
    size_t limit = size > 0 ? size - 1 : 0;
    if (n > limit) n = comSjisCutPos(text, n, limit);
    try {
        out.assign(text, n);
    } catch (const std::bad_alloc&) {
        out.clear();  // out of memory: no path rather than a wrong one
    }
}

// Runs op; out of memory is the failure result with errno ENOMEM, never an
// exception out of this module.
template <typename Op>
int OrNoMemory(int failure, Op&& op) {
    try {
        return op();
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return failure;
    }
}

// directory '\' name, or false (errno ENAMETOOLONG) when it would not fit a
// path buffer: working on a cut path could touch another file.
bool Join(const std::string& dir, const char* name, std::string& out) {
    out = dir;
    out += '\\';
    out += name;
    if (out.size() > kComPathMax) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

// The two error classes of a listing that mean "not a directory to list".
bool NoDirectory(ComErr err) {
    return err == kComPathNotFound || err == kComNotDir;
}

// The lock modes of the lock report: the sharing granted to others.
constexpr int kLockModeNone = 0;
constexpr int kLockModeRead = 1;
constexpr int kLockModeReadWrite = 3;

void LockReport(const char* path, int attempts, int pause_seconds, int lock_mode, int os_error) {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "RETRY[%d] SLEEPTIME[%d] LOCKMODE[%d] ERRNO[%d] WINERRNO[%d]\n"
                  "                    FILE[%s]\n",
                  attempts, pause_seconds, lock_mode, EACCES, os_error, path ? path : "");
    comLogLevelPrint(1, "%s", text);
}

struct OpenRule {
    ComShareKind kind;
    ComDisposition disp;
    int lock_mode;
    bool make_dirs;         // a missing directory is made; else missing fails with ENOENT
    bool pause_after_last;  // pause also after the last refused attempt
};

// Refusals (held by another handle, or access denied) are retried; any other
// error fails at once with errno as the system left it.
std::unique_ptr<ComFile> OpenRetrying(const char* path, int attempts, int pause_seconds,
                                      const OpenRule& rule) {
    ComEnv* env = comEnv();
    int last_error = 0;
    int limit = attempts;
    bool made_dirs = false;
    for (int i = 0; i < limit; ++i) {
        std::unique_ptr<ComFile> file;
        ComErr err = env->Open(path, rule.kind, rule.disp, &file);
        if (err == kComOk) return file;
        if (!rule.make_dirs && (err == kComFileNotFound || err == kComPathNotFound)) {
            errno = ENOENT;
            return nullptr;
        }
        if (rule.make_dirs && err == kComPathNotFound) {
            if (comMakeMissingParentDirs(path) != 0) return nullptr;
            // The directories were made: one more attempt, granted once. A
            // directory that is missing again right after is being removed
            // by someone else, which no number of attempts can win.
            if (made_dirs) {
                errno = ENOENT;
                return nullptr;
            }
            made_dirs = true;
            if (i == limit - 1) ++limit;
            continue;
        }
        if (err != kComSharing && err != kComAccessDenied) return nullptr;
        last_error = errno;
        if (i < limit - 1 || rule.pause_after_last) {
            // A signalled stop cuts the pause short; the attempts stay bounded.
            env->SleepSeconds(pause_seconds);
        }
    }
    LockReport(path, attempts, pause_seconds, rule.lock_mode, last_error);
    errno = EACCES;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Path texts

void comPathDirName(const char* path, std::string& out, size_t size) {
    if (!path) path = "";
    long sep = LastSeparator(path, true);
    if (sep < 0) {
        out.clear();
        return;
    }
    size_t n = static_cast<size_t>(sep) + (path[sep] == ':' ? 1 : 0);
    CopyCut(path, n, size, out);
}

void comPathBaseName(const char* path, std::string& out, size_t size) {
    if (!path) path = "";
    long sep = LastSeparator(path, true);
    const char* base = path + (sep + 1);
    CopyCut(base, std::strlen(base), size, out);
}

void comPathExt(const char* path, std::string& out) {
    out.clear();
    if (!path) return;
    const char* dot = std::strrchr(path, '.');
    if (!dot || dot == path) return;
    CopyCut(dot, std::strlen(dot), std::strlen(dot) + 1, out);
}

void comPathToBackslash(char* path) {
    if (!path) return;
    for (char* p = path; *p; ++p)
        if (*p == '/') *p = '\\';
}

void comPathToBackslash(std::string& path) {
    for (char& c : path)
        if (c == '/') c = '\\';
}

// ---------------------------------------------------------------------------
// Simple file calls

int comFileExists(const char* path) {
    ComStat st;
    return comEnv()->Stat(path, &st) == kComOk ? 1 : 0;
}

int64_t comFileStatSize(const char* path) {
    ComStat st;
    if (comEnv()->Stat(path, &st) != kComOk) return kRcFailed;
    return st.is_dir ? 0 : st.size;
}

double comFileSize(const char* path) {
    std::unique_ptr<ComFile> file;
    if (comEnv()->Open(path, kComReadShareAll, kComOpenExisting, &file) != kComOk) return kRcFailed;
    int64_t size = file->Size();
    if (size < 0) return kRcFailed;
    return static_cast<double>(static_cast<uint32_t>(size));
}

int comMakeDir(const char* path) {
    return comEnv()->MakeDir(path) == kComOk ? 0 : -1;
}

int comFileCreateNew(const char* path) {
    std::unique_ptr<ComFile> file;
    ComErr err = comEnv()->Open(path, kComExclusive, kComCreateNew, &file);
    if (err == kComOk) return 0;
    if (err == kComExists) errno = EEXIST;
    if (err == kComPathNotFound) errno = ENOENT;
    return kRcFailed;
}

int64_t comFileRead(ComFile* file, void* buffer, size_t count) {
    if (!file) {
        errno = EBADF;
        return kRcFailed;
    }
    return file->Read(buffer, count);
}

int comFileWrite(ComFile* file, const void* buffer, size_t count) {
    if (!file) {
        errno = EBADF;
        return kRcFailed;
    }
    return file->Write(buffer, count) == kComOk ? 0 : -1;
}

int comFileCopy(const char* source, const char* target, bool fail_if_exists) {
    switch (comEnv()->CopyFile(source, target, fail_if_exists)) {
        case kComOk:
            return 1;
        case kComFileNotFound:
        case kComPathNotFound:
            errno = ENOENT;
            return 0;
        case kComAccessDenied:
            // A read-only file system is refused too; its own number says so.
            if (errno != EROFS && errno != EPERM) errno = EACCES;
            return 0;
        case kComSharing:
            errno = EACCES;
            return 0;
        case kComExists:
            errno = EEXIST;
            return 0;
        default:
            errno = ENOSPC;
            return 0;
    }
}

int comFileMove(const char* source, const char* target) {
    if (!comFileCopy(source, target, false)) return kRcFailed;
    int saved = errno;
    comEnv()->RemoveFile(source);  // a source that stays is a copy too many, not a loss
    errno = saved;
    return 0;
}

// ---------------------------------------------------------------------------
// Directories

namespace {

// A name that exists where a directory was to be made counts as made only when
// it is one: 0, else -1 with errno ENOTDIR (a file, or a link to nothing).
int IsDirectory(const char* dir) {
    ComStat st;
    if (comEnv()->Stat(dir, &st) == kComOk && st.is_dir) return 0;
    errno = ENOTDIR;
    return kRcFailed;
}

// raced: the directories are wanted now because an open or copy found them
// missing, so one that exists by the time we make it was made by another
// process meanwhile and counts as made.
int MakeParents(const char* path, bool raced) {
    std::string dir;
    comPathDirName(path, dir, 4096);
    if (dir.empty() || dir.back() == ':') return kRcFailed;
    if (dir.size() > kComPathMax) {
        errno = ENAMETOOLONG;
        return kRcFailed;
    }
    ComEnv* env = comEnv();
    if (env->MakeDir(dir.c_str()) == kComOk) return 0;
    if (errno == EEXIST && raced) return IsDirectory(dir.c_str());
    if (errno != ENOENT) return kRcFailed;  // an existing directory too: see the header
    // Below a missing parent every directory is made in a race with whoever
    // else needs them.
    int ret = MakeParents(dir.c_str(), true);
    if (ret != 0) return ret;
    if (env->MakeDir(dir.c_str()) == kComOk) return 0;
    if (errno == EEXIST) return IsDirectory(dir.c_str());
    return kRcFailed;
}

}  // namespace

int comMakeParentDirs(const char* path) {
    return OrNoMemory(-1, [&] { return MakeParents(path, false); });
}

int comMakeMissingParentDirs(const char* path) {
    return OrNoMemory(-1, [&] { return MakeParents(path, true); });
}

int comFileCopyMkdir(const char* source, const char* target, bool fail_if_exists) {
    if (comFileCopy(source, target, fail_if_exists)) return 0;
    if (errno != ENOENT) return kRcFailed;
    ComStat st;
    if (comEnv()->Stat(source, &st) != kComOk) return errno == ENOENT ? 0 : -1;
    if (comMakeMissingParentDirs(target) != 0) return kRcFailed;
    return comFileCopy(source, target, fail_if_exists) ? 0 : -1;
}

int comEnumDir(const char* directory, std::string& output, const ComEnumCallback& callback) {
    output.clear();
    return OrNoMemory(-1, [&] {
        std::vector<ComDirEntry> entries;
        ComErr err = comEnv()->ListNames(directory, &entries);  // names and kinds are all it gives
        if (err != kComOk) {
            if (NoDirectory(err)) return 0;
            if (err == kComAccessDenied || err == kComSharing) errno = EACCES;
            return kRcFailed;
        }
        std::string dir = directory ? directory : "";
        std::string full;
        for (const ComDirEntry& e : entries) {
            int ret;
            if (e.is_dir) {
                if (!Join(dir, e.name.c_str(), full)) return kRcFailed;
                ret = callback(full.c_str(), output, 0);
            } else {
                ret = callback(e.name.c_str(), output, 1);
            }
            if (ret == 1) return 0;
        }
        return 0;
    });
}

int comRemoveTree(const char* path, const ComRemoveFilter& filter) {
    if (!path || !*path) return kRcNullPath;
    return OrNoMemory(-1, [&] {
        ComEnv* env = comEnv();
        std::vector<ComDirEntry> entries;
        ComErr err = env->ListDir(path, &entries);
        if (err != kComOk) {
            if (!NoDirectory(err)) return kRcFailed;
            // Not a directory: a file, or nothing.
            if (env->RemoveFile(path) == kComOk || errno == ENOENT) return 0;
            return kRcFailed;
        }
        std::string dir = path, full;
        for (const ComDirEntry& e : entries) {
            if (filter && !filter(e.name.c_str(), !e.is_dir, e)) continue;
            if (!Join(dir, e.name.c_str(), full)) return kRcFailed;
            if (e.is_dir) {
                if (comRemoveTree(full.c_str(), nullptr) != 0) return kRcFailed;
            } else if (env->RemoveFile(full.c_str()) != kComOk && errno != ENOENT) {
                return kRcFailed;  // an entry that vanished meanwhile is removed all the same
            }
        }
        if (env->RemoveDir(path) == kComOk) return 0;
        switch (errno) {
            case ENOENT:
                return 0;
            case EACCES:
            case EEXIST:
            case ENOTEMPTY:
                // What the filter kept holds the directory in place.
                return filter ? 0 : -1;
            default:
                return kRcFailed;
        }
    });
}

int comCopyTree(const char* source, const char* target, const ComCopyFilter& filter,
                bool keep_extra) {
    if (!source) source = "";
    if (!target) target = "";
    ComEnv* env = comEnv();
    std::vector<ComDirEntry> nodes;
    try {
        ComErr err = env->ListDir(source, &nodes);
        if (err != kComOk) {
            if (!NoDirectory(err)) return kRcFailed;
            // A file (or nothing): the target becomes a copy of it.
            comRemoveTree(target, nullptr);  // the copy below fails if the target stayed
            return comFileCopyMkdir(source, target, false);
        }
        std::string s, t;
        if (!keep_extra) {
            std::vector<ComDirEntry> extra;
            err = env->ListDir(target, &extra);
            if (err != kComOk && !NoDirectory(err)) return kRcFailed;
            for (const ComDirEntry& e : extra) {
                bool in_source = false;
                for (const ComDirEntry& n : nodes) {
                    if (n.name == e.name) {
                        in_source = true;
                        break;
                    }
                }
                if (in_source) continue;
                if (!Join(target, e.name.c_str(), t)) return kRcFailed;
                int ret = comRemoveTree(t.c_str(), nullptr);
                if (ret != 0) return ret;
            }
        }
        for (const ComDirEntry& n : nodes) {
            if (filter && !filter(source, target, n)) continue;
            if (!Join(source, n.name.c_str(), s) || !Join(target, n.name.c_str(), t)) return kRcFailed;
            int ret;
            if (n.is_dir) {
                int saved = errno;
                env->RemoveFile(t.c_str());  // only a file in the way goes; mostly there is none
                errno = saved;
                ret = comCopyTree(s.c_str(), t.c_str(), filter, keep_extra);
            } else {
                comRemoveTree(t.c_str(), nullptr);  // the copy below fails if t stayed
                ret = comFileCopyMkdir(s.c_str(), t.c_str(), false);
            }
            if (ret != 0) return ret;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return kRcFailed;
    }
}

// ---------------------------------------------------------------------------
// Openers

std::unique_ptr<ComFile> comOpenRead(const char* path, int attempts, int pause_seconds,
                                     bool shared_write) {
    OpenRule rule{shared_write ? kComReadShareAll : kComRead, kComOpenExisting,
                  shared_write ? kLockModeReadWrite : kLockModeRead, false, false};
    return OpenRetrying(path, attempts, pause_seconds, rule);
}

std::unique_ptr<ComFile> comOpenExclusive(const char* path, int attempts, int pause_seconds) {
    OpenRule rule{kComExclusive, kComOpenAlways, kLockModeNone, true, true};
    return OpenRetrying(path, attempts, pause_seconds, rule);
}

std::unique_ptr<ComFile> comOpenShared(const char* path, int attempts, int pause_seconds,
                                       ComAccess access) {
    OpenRule rule{access == kComAccessReadWrite ? kComSharedWrite : kComRead, kComOpenAlways,
                  kLockModeRead, true, false};
    return OpenRetrying(path, attempts, pause_seconds, rule);
}

std::unique_ptr<ComFile> comOpenWriteExisting(const char* path, int attempts, int pause_seconds,
                                              bool shared) {
    OpenRule rule{shared ? kComSharedWrite : kComExclusive, kComOpenExisting,
                  shared ? kLockModeRead : kLockModeNone, false, !shared};
    return OpenRetrying(path, attempts, pause_seconds, rule);
}

std::unique_ptr<ComFile> comOpenLockBackup(const char* path, const char* backup_path, int attempts,
                                           int pause_seconds, bool shared, ComAccess access) {
    ComEnv* env = comEnv();
    std::unique_ptr<ComFile> file = shared ? comOpenShared(path, attempts, pause_seconds, access)
                                           : comOpenExclusive(path, attempts, pause_seconds);
    if (!file) return nullptr;
    // A new file, never one that exists: the name may be another process's
    // live backup.
    std::unique_ptr<ComFile> backup;
    ComErr err = env->Open(backup_path, kComExclusive, kComCreateNew, &backup);
    if (err == kComPathNotFound) {
        if (comMakeMissingParentDirs(backup_path) != 0) return nullptr;
        err = env->Open(backup_path, kComExclusive, kComCreateNew, &backup);
    }
    if (err != kComOk) {
        if (err == kComExists) errno = EEXIST;
        return nullptr;
    }
    bool ok = true;
    try {
        std::vector<char> buf(10240);
        while (ok) {
            int64_t got = file->Read(buf.data(), buf.size());
            if (got == 0) break;
            ok = got > 0 && backup->Write(buf.data(), static_cast<size_t>(got)) == kComOk;
        }
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        ok = false;
    }
    backup.reset();
    if (ok && file->Seek(0, SEEK_SET) != 0) ok = false;
    if (!ok) {
        // Never keep an incomplete backup: it would be restored as the file.
        int saved = errno;
        env->RemoveFile(backup_path);
        errno = saved;
        return nullptr;
    }
    return file;
}
