// The Linux implementation of the operating-system layer (see env.h).
//
// Sharing kinds are open file description locks on two bytes far beyond the
// end of any file: kLockW and kLockR. The table below reproduces, in every
// cell, the rule that a second opener is refused unless each handle shares
// the access the other asks for:
//
//   kind            byte W   byte R
//   kExclusive      write    write
//   kSharedWrite    write    read
//   kRead           read     read
//   kReadShareAll   -        read
//
// Open file description locks belong to the descriptor, not to the process, so
// two descriptors of one process exclude each other as two processes do, and
// closing one descriptor never drops the locks of another. They sit far above
// the bytes near 1 GiB that SQLite locks with classic POSIX locks.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/env.h"
#include "platform/result.h"
#include "platform/text.h"

namespace {

constexpr off_t kLockW = static_cast<off_t>(0x7FFFFFFF00000000LL);
constexpr off_t kLockR = kLockW + 1;

// How often an open is repeated when the name was replaced or removed between
// the open and the lock (another process deleting or recreating the file).
constexpr int kRaceRetries = 64;

// ---------------------------------------------------------------------------
// Paths

// Never destroyed (diagnostics may still be written while statics are torn
// down), and made without the heap, so that the first use cannot fail.
template <typename T>
T& Immortal() {
    alignas(T) static unsigned char storage[sizeof(T)];
    static T* object = new (storage) T();
    return *object;
}

// The base directory as the system gave it (comOsSetBase).
std::string& OsBase() {
    return Immortal<std::string>();
}

// Length of the base at the start of path (see comOsBasePrefix), or 0.
size_t BasePrefix(const char* path, const std::string& base) {
    if (!path || base.empty()) return 0;
    const size_t n = base.size();
    for (size_t i = 0; i < n; ++i) {
        if (path[i] == base[i]) continue;
        if (base[i] == '/' && path[i] == '\\') continue;
        return 0;  // also at the end of path: its '\0' matches no byte of the base
    }
    char next = path[n];
    if (next == '\0' || next == '/' || next == '\\' || base[n - 1] == '/') return n;
    return 0;
}

// The system's path: the base as given, then the rest with '\' turned into
// '/'; the byte after a Shift_JIS lead byte is part of the character even
// when it is 0x5C.
std::string OsPath(const char* path) {
    if (!path) return std::string();
    const std::string& base = OsBase();
    const size_t n = BasePrefix(path, base);
    std::string rest = path + n;
    comStrReplaceByte(rest, '\\', '/');
    return base.substr(0, n) + rest;
}

// The directory part of an OS path ("." when there is none).
std::string OsDirName(const std::string& p) {
    size_t end = p.size();
    while (end > 1 && p[end - 1] == '/') --end;  // "a/b/" names "a/b"
    size_t slash = p.rfind('/', end - 1);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

// ---------------------------------------------------------------------------
// Error classes

// ENOENT: the file itself is missing when its directory exists, otherwise a
// directory on the way is missing. errno is kept.
ComErr MissingClass(const std::string& p) {
    int saved = errno;
    ComErr err = kComPathNotFound;
    if (!p.empty()) {
        struct stat st;
        if (::stat(OsDirName(p).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) err = kComFileNotFound;
    }
    errno = saved;
    return err;
}

ComErr ErrClass(int e, const std::string& p) {
    switch (e) {
        case 0:
            return kComOk;
        case ENOENT:
            return MissingClass(p);
        case ENOTDIR:
            return kComPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return kComAccessDenied;
        case EAGAIN:
        case EBUSY:
        case ETXTBSY:
            return kComSharing;
        case EEXIST:
            return kComExists;
        case ENOTEMPTY:
            return kComNotEmpty;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kComNoSpace;
        default:
            return kComOther;
    }
}

ComErr Fail(int e, const std::string& p) {
    errno = e;
    return ErrClass(e, p);
}

// A failure to make a file: ENOENT can only be its directory missing. Not
// classified by looking again, since another creator may have made the
// directory meanwhile, and a creator told that it is there would not make it.
ComErr FailCreate(int e, const std::string& p) {
    if (e != ENOENT) return Fail(e, p);
    errno = ENOENT;
    return kComPathNotFound;
}

// A refusal because another handle holds the file: errno is always EAGAIN.
ComErr Refused() {
    errno = EAGAIN;
    return kComSharing;
}

// ---------------------------------------------------------------------------
// Descriptors and locks

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.Release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = o.Release();
        }
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset() {
        if (fd_ >= 0) {
            int saved = errno;
            ::close(fd_);  // nothing to do about a failed close of a locked handle
            errno = saved;
        }
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// p relative to the directory dirfd (AT_FDCWD: an ordinary path).
int OpenFdAt(int dirfd, const std::string& p, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dirfd, p.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int OpenFd(const std::string& p, int flags, mode_t mode = 0) {
    return OpenFdAt(AT_FDCWD, p, flags, mode);
}

// Never the blocking form: a held lock is a refusal, not a wait.
// type is F_RDLCK or F_WRLCK (F_RDLCK is 0 on Linux, so "no lock" is a separate flag).
bool LockByte(int fd, off_t where, short type) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = where;
    fl.l_len = 1;
    fl.l_pid = 0;
    int rc;
    do {
        rc = ::fcntl(fd, F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

struct LockPlan {
    bool take_w;
    short w;
    short r;
};

LockPlan PlanFor(ComShareKind kind) {
    switch (kind) {
        case kComExclusive:
            return {true, F_WRLCK, F_WRLCK};
        case kComSharedWrite:
            return {true, F_WRLCK, F_RDLCK};
        case kComRead:
            return {true, F_RDLCK, F_RDLCK};
        case kComReadShareAll:
        default:
            return {false, F_RDLCK, F_RDLCK};
    }
}

// Takes R, then W. On refusal the caller closes the descriptor, which drops
// whatever was taken.
//
// The order keeps a refused opener from blocking an allowed one with a lock it
// holds for a moment before it gives up: every holder holds R, so a writer of
// R (an exclusive open, a removal) is refused at R while holding nothing; a
// reader of R that is refused at W holds only a read of R, which blocks no
// one the holders let in (only a writer of R, whom every holder refuses).
// Taking W first would let an exclusive opener hold W against a holder that
// shares all (R read only), refusing the readers that holder lets in.
bool TakeLocks(int fd, ComShareKind kind) {
    LockPlan plan = PlanFor(kind);
    if (!LockByte(fd, kLockR, plan.r)) return false;
    return !plan.take_w || LockByte(fd, kLockW, plan.w);
}

// Whether nobody else could lock W and R for writing; used by descriptors that
// may not write (F_OFD_GETLK tests without taking).
bool NobodyHolds(int fd) {
    for (off_t where : {kLockW, kLockR}) {
        struct flock fl;
        std::memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = where;
        fl.l_len = 1;
        if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
        if (fl.l_type != F_UNLCK) return false;
    }
    return true;
}

// Whether the locked descriptor still is the file the path names (not removed
// or replaced between the open and the lock).
enum class Names { kYes, kNo, kError };

// opened: the descriptor's fstat (its device and inode never change). A
// file removed meanwhile is no longer named by p, so no look at its link
// count is needed.
Names StillNames(const struct stat& opened, const std::string& p) {
    struct stat named;
    if (::stat(p.c_str(), &named) != 0) return errno == ENOENT ? Names::kNo : Names::kError;
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return Names::kNo;
    return Names::kYes;
}

// Holds a write lock on W and R of the file a path names, so that it may be
// removed or replaced: kComSharing while another handle holds it. A path that
// is missing gives its error class; a directory or other non-regular file is
// not locked (out stays closed) and gives kComOk. p is relative to the
// directory dirfd (AT_FDCWD: an ordinary path).
ComErr LockForRemovalAt(int dirfd, const std::string& p, Fd* out) {
    for (int round = 0; round < kRaceRetries; ++round) {
        struct stat st;
        if (::fstatat(dirfd, p.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(errno, p);
        if (!S_ISREG(st.st_mode)) return kComOk;  // links, directories, fifos: nothing to hold
        Fd fd(OpenFdAt(dirfd, p, O_RDWR | O_NONBLOCK | O_NOFOLLOW));
        bool can_lock = fd.ok();
        if (!fd.ok()) {
            // A file that may not be written (read-only permission) can still
            // be removed; test the locks through a read descriptor instead.
            if (errno != EACCES && errno != EPERM && errno != EROFS) {
                if (errno == ENOENT || errno == ELOOP) continue;  // replaced meanwhile
                return Fail(errno, p);
            }
            fd = Fd(OpenFdAt(dirfd, p, O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
            if (!fd.ok()) {
                if (errno == ENOENT || errno == ELOOP) continue;
                return Fail(errno, p);
            }
        }
        if (can_lock) {
            // R first, as TakeLocks does, so that a refused removal holds nothing.
            if (!LockByte(fd.get(), kLockR, F_WRLCK) || !LockByte(fd.get(), kLockW, F_WRLCK))
                return Refused();
        } else if (!NobodyHolds(fd.get())) {
            return Refused();
        }
        struct stat a, b;
        if (::fstat(fd.get(), &a) != 0) return Fail(errno, p);
        if (::fstatat(dirfd, p.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return Fail(errno, p);
        }
        if (a.st_dev != b.st_dev || a.st_ino != b.st_ino || a.st_nlink == 0) continue;
        *out = std::move(fd);
        return kComOk;
    }
    return Refused();
}

ComErr LockForRemoval(const std::string& p, Fd* out) {
    return LockForRemovalAt(AT_FDCWD, p, out);
}

// ---------------------------------------------------------------------------
// Files

// Writes all n bytes: kComOk, or the class of the failure (a write that
// makes no progress is a full disk).
ComErr WriteAll(int fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t put = ::write(fd, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return ErrClass(errno, std::string());
        }
        if (put == 0) return Fail(ENOSPC, std::string());
        p += put;
        n -= static_cast<size_t>(put);
    }
    return kComOk;
}

// The status fields a ComStat and a ComDirEntry share; the creation time is 0
// where the filesystem does not keep one.
template <typename Status>
void FromStatx(const struct statx& sx, Status* out) {
    out->is_dir = S_ISDIR(sx.stx_mode);
    out->is_other = !S_ISREG(sx.stx_mode) && !S_ISDIR(sx.stx_mode) && !S_ISLNK(sx.stx_mode);
    out->size = out->is_dir ? 0 : static_cast<int64_t>(sx.stx_size);
    out->access_time = static_cast<time_t>(sx.stx_atime.tv_sec);
    out->write_time = static_cast<time_t>(sx.stx_mtime.tv_sec);
    out->create_time = (sx.stx_mask & STATX_BTIME) ? static_cast<time_t>(sx.stx_btime.tv_sec) : 0;
    out->owner = (sx.stx_mask & STATX_UID) ? static_cast<int64_t>(sx.stx_uid) : -1;
}

class PosixFile : public ComFile {
  public:
    // fd was just opened: its offset is 0.
    explicit PosixFile(Fd fd) : fd_(std::move(fd)) {}

    int64_t Read(void* buf, size_t n) override {
        ssize_t got;
        do {
            got = ::read(fd_.get(), buf, n);
        } while (got < 0 && errno == EINTR);
        if (got != 0) atStart_ = false;  // a failed read may have moved it too
        return got < 0 ? -1 : static_cast<int64_t>(got);
    }

    ComErr Write(const void* buf, size_t n) override {
        atStart_ = false;
        return WriteAll(fd_.get(), buf, n);
    }

    int64_t Seek(int64_t offset, int whence) override {
        // Readers seek to the start of a file they have just opened: no call
        // needed for that.
        if (atStart_ && offset == 0 && whence == SEEK_SET) return 0;
        off_t pos = ::lseek(fd_.get(), static_cast<off_t>(offset), whence);
        atStart_ = pos == 0;
        return pos < 0 ? -1 : static_cast<int64_t>(pos);
    }

    ComErr TruncateHere() override {
        off_t pos = ::lseek(fd_.get(), 0, SEEK_CUR);
        if (pos < 0) return ErrClass(errno, std::string());
        int rc;
        do {
            rc = ::ftruncate(fd_.get(), pos);
        } while (rc != 0 && errno == EINTR);
        return rc == 0 ? kComOk : ErrClass(errno, std::string());
    }

    int64_t Size() override {
        struct stat st;
        if (::fstat(fd_.get(), &st) != 0) return -1;
        return static_cast<int64_t>(st.st_size);
    }

    ComErr Sync() override {
        int rc;
        do {
            rc = ::fdatasync(fd_.get());  // the size is part of the data it syncs
        } while (rc != 0 && errno == EINTR);
        return rc == 0 ? kComOk : Fail(errno, std::string());
    }

    ComErr SetMode(unsigned mode) override {
        return ::fchmod(fd_.get(), static_cast<mode_t>(mode)) == 0 ? kComOk
                                                                   : Fail(errno, std::string());
    }

    ComErr RemoveName(const char* path) override {
        std::string p = OsPath(path);
        if (p.empty()) return Fail(ENOENT, p);
        ComErr err = NamedBy(p);
        if (err != kComOk) return err;
        if (::unlink(p.c_str()) != 0) return Fail(errno, p);
        return kComOk;
    }

    ComErr RenameName(const char* from, const char* to) override {
        std::string f = OsPath(from), t = OsPath(to);
        if (f.empty() || t.empty()) return Fail(ENOENT, f);
        ComErr err = NamedBy(f);
        if (err != kComOk) return err;
        if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) != 0) {
            int e = errno;
            if (e != EINVAL && e != ENOSYS) return Fail(e, e == ENOENT ? t : f);
            // No such rename here: a link under the new name, never replacing.
            if (::link(f.c_str(), t.c_str()) != 0) return Fail(errno, t);
            ::unlink(f.c_str());  // the old name goes; should it stay, it is a second name
        }
        return kComOk;
    }

    ComErr FileId(ComFileId* out) override {
        struct stat st;
        if (::fstat(fd_.get(), &st) != 0) return Fail(errno, std::string());
        out->dev = static_cast<uint64_t>(st.st_dev);
        out->ino = static_cast<uint64_t>(st.st_ino);
        return kComOk;
    }

  private:
    // The offset is known to be 0.
    bool atStart_ = true;
    // kComOk when p names this very file, else kComFileNotFound (errno ENOENT).
    ComErr NamedBy(const std::string& p) {
        struct stat mine, named;
        if (::fstat(fd_.get(), &mine) != 0) return Fail(errno, p);
        if (::lstat(p.c_str(), &named) != 0) return Fail(errno, p);
        if (mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
            errno = ENOENT;
            return kComFileNotFound;  // the name went to another file meanwhile
        }
        return kComOk;
    }

    Fd fd_;
};

// Temporary names of this layer: ".acclog-<process id>-<counter>.tmp". A file
// under such a name is still being made (a copy before it replaces its
// target, a new file where the filesystem has no unnamed files); listings
// never show one, and remove those whose maker has died (see ListDir).
constexpr char kTempPrefix[] = ".acclog-";
constexpr char kTempSuffix[] = ".tmp";

// A temporary name in dir that this process has not given before (the name
// may still exist: a dead process of the same id may have left it).
std::string TempPathIn(const std::string& dir) {
    static std::atomic<unsigned> counter{0};
    char name[64];
    std::snprintf(name, sizeof name, "/%s%d-%u%s", kTempPrefix, static_cast<int>(::getpid()),
                  counter.fetch_add(1), kTempSuffix);
    return (dir == "/" ? std::string() : dir) + name;
}

// The process id in a temporary name of this layer; 0 when name is none.
int TempNameOwner(const char* name) {
    const size_t pre = sizeof kTempPrefix - 1;
    if (std::strncmp(name, kTempPrefix, pre) != 0) return 0;
    const char* p = name + pre;
    long pid = 0;
    if (*p < '0' || *p > '9') return 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        pid = pid * 10 + (*p - '0');
        if (pid > 0x7FFFFFFF) return 0;
    }
    if (*p++ != '-' || *p < '0' || *p > '9') return 0;
    while (*p >= '0' && *p <= '9') ++p;
    if (std::strcmp(p, kTempSuffix) != 0) return 0;
    return static_cast<int>(pid);
}

// Flushes a file's content and size to the disk.
ComErr SyncFd(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? kComOk : Fail(errno, std::string());
}

// Flushes the names in a directory of an OS path to the disk. A filesystem
// that cannot sync directories (EINVAL) keeps names as it can.
ComErr SyncDirOf(const std::string& p) {
    Fd dir(OpenFd(OsDirName(p), O_RDONLY | O_DIRECTORY));
    if (!dir.ok()) return Fail(errno, std::string());
    int rc;
    do {
        rc = ::fsync(dir.get());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EINVAL) return Fail(errno, std::string());
    return kComOk;
}

// Removes a temporary name that its maker left behind when it died: only a
// regular file that nobody holds and whose maker is gone. Best effort: a
// name that stays is still never listed.
void SweepTemp(const std::string& dir, const char* name, int owner) {
    int saved = errno;
    bool alive = owner == static_cast<int>(::getpid()) || ::kill(owner, 0) == 0 || errno == EPERM;
    if (!alive) {
        std::string full = (dir == "/" ? std::string() : dir) + "/" + name;
        Fd hold;
        if (LockForRemoval(full, &hold) == kComOk && hold.ok()) ::unlink(full.c_str());
    }
    errno = saved;
}

// A new, locked, not yet named file in the directory of p: unnamed (O_TMPFILE)
// where the filesystem allows, else under a temporary name in that directory
// (*tmp_name set). It is always opened for reading and writing.
ComErr CreateUnnamed(const std::string& p, ComShareKind kind, Fd* out, std::string* tmp_name) {
    tmp_name->clear();
    std::string dir = OsDirName(p);
    Fd fd(OpenFd(dir, O_TMPFILE | O_RDWR, 0666));
    if (!fd.ok()) {
        int e = errno;
        // Filesystems without unnamed files answer one of these; EPERM is
        // also what a directory removed meanwhile answers, which the named
        // create below tells apart (it finds the directory missing).
        if (e != EOPNOTSUPP && e != EISDIR && e != EINVAL && e != EPERM) {
            return FailCreate(e, p);
        }
        for (int i = 0; i < 100 && !fd.ok(); ++i) {
            *tmp_name = TempPathIn(dir);
            fd = Fd(OpenFd(*tmp_name, O_RDWR | O_CREAT | O_EXCL, 0666));
            if (!fd.ok() && errno != EEXIST) {
                int err = errno;
                tmp_name->clear();
                return FailCreate(err, p);
            }
        }
        if (!fd.ok()) {
            tmp_name->clear();
            return Fail(EEXIST, p);
        }
    }
    if (!TakeLocks(fd.get(), kind)) {  // nobody else can see it: should not happen
        if (!tmp_name->empty()) ::unlink(tmp_name->c_str());
        tmp_name->clear();
        return Refused();
    }
    *out = std::move(fd);
    return kComOk;
}

// Gives a file made by CreateUnnamed its name p without replacing anything:
// EEXIST when the name exists.
int LinkNew(int fd, const std::string& tmp_name, const std::string& p) {
    int rc;
    if (tmp_name.empty()) {
        char proc[64];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
        rc = ::linkat(AT_FDCWD, proc, AT_FDCWD, p.c_str(), AT_SYMLINK_FOLLOW);
        if (rc != 0 && errno == ENOENT) {
            // /proc is not mounted; try the direct form (needs a capability).
            rc = ::linkat(fd, "", AT_FDCWD, p.c_str(), AT_EMPTY_PATH);
        }
        return rc;
    }
    rc = ::link(tmp_name.c_str(), p.c_str());
    if (rc != 0 && (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS)) {
        // No hard links here: move the name instead, still never replacing.
        rc = ::renameat2(AT_FDCWD, tmp_name.c_str(), AT_FDCWD, p.c_str(), RENAME_NOREPLACE);
        return rc;
    }
    int saved = errno;
    ::unlink(tmp_name.c_str());  // the temporary name is no longer needed either way
    errno = saved;
    return rc;
}

void DropTemp(const std::string& tmp_name) {
    if (tmp_name.empty()) return;
    int saved = errno;
    ::unlink(tmp_name.c_str());
    errno = saved;
}

// A temporary name that goes with its holder unless it was cleared (the file
// got its real name).
struct TempFileName {
    std::string name;
    TempFileName() = default;
    TempFileName(const TempFileName&) = delete;
    TempFileName& operator=(const TempFileName&) = delete;
    ~TempFileName() { DropTemp(name); }
};

// Runs an operation of the env; out of memory is a failure with ENOMEM, never
// an exception out of this layer.
template <typename Op>
ComErr NoThrow(Op&& op) {
    try {
        return op();
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM, std::string());
    }
}

int Flags(ComShareKind kind) {
    return (kind == kComExclusive || kind == kComSharedWrite) ? O_RDWR : O_RDONLY;
}

// Opens an existing file with its locks. kComFileNotFound / kComPathNotFound
// when missing; *raced when the name went away or changed during the open.
ComErr OpenExistingLocked(const std::string& p, ComShareKind kind, Fd* out, bool* raced) {
    *raced = false;
    // A writer never goes through a link (ELOOP): its target may lie anywhere.
    const int writes = Flags(kind) == O_RDWR ? O_NOFOLLOW : 0;
    Fd fd(OpenFd(p, Flags(kind) | O_NONBLOCK | writes));
    if (!fd.ok()) return Fail(errno, p);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return Fail(errno, p);
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR, p);
    if (!S_ISREG(st.st_mode)) return Fail(EACCES, p);  // devices and fifos are not data files
    // O_NONBLOCK only kept the open from waiting on a fifo. It is the only
    // status flag this open sets (the access mode is not one), so clearing
    // them all needs no look at them first.
    (void)::fcntl(fd.get(), F_SETFL, 0);  // cannot fail on a regular file's descriptor
    if (!TakeLocks(fd.get(), kind)) return Refused();
    switch (StillNames(st, p)) {
        case Names::kYes:
            *out = std::move(fd);
            return kComOk;
        case Names::kNo:
            *raced = true;
            return Fail(ENOENT, p);
        case Names::kError:
        default:
            return Fail(errno, p);
    }
}

ComErr OpenLocked(const std::string& p, ComShareKind kind, ComDisposition disp, Fd* out) {
    if (p.empty()) return Fail(ENOENT, p);
    for (int round = 0; round < kRaceRetries; ++round) {
        if (disp != kComCreateNew) {
            bool raced = false;
            ComErr err = OpenExistingLocked(p, kind, out, &raced);
            if (err == kComOk) return kComOk;
            if (raced) continue;
            if (errno != ENOENT || disp == kComOpenExisting) return err;
            if (err == kComPathNotFound) return err;
        }
        Fd fd;
        std::string tmp;
        ComErr err = CreateUnnamed(p, kind, &fd, &tmp);
        if (err != kComOk) return err;
        if (LinkNew(fd.get(), tmp, p) == 0) {
            *out = std::move(fd);
            return kComOk;
        }
        int e = errno;
        DropTemp(tmp);
        if (e != EEXIST) return FailCreate(e, p);
        if (disp == kComCreateNew) return Fail(EEXIST, p);
        // Created by someone else meanwhile: open theirs.
    }
    return Refused();
}

// ---------------------------------------------------------------------------
// Sleep interruption: a sticky flag and an eventfd that wakes sleepers.

std::atomic<int> g_stop{0};
std::atomic<int> g_stop_fd{-1};
// Stop signals received since the last reset.
std::atomic<int> g_stop_signals{0};
// A wake-up (comSleepWake) not taken yet, and whether sleeps end at one.
std::atomic<int> g_wake{0};
std::atomic<int> g_wakeable{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free flags");

// Made before main, so that comSleepInterrupt (called from a signal handler)
// never has to make it. Until then sleepers fall back to short naps.
const bool g_stop_fd_made = [] {
    g_stop_fd.store(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return true;
}();

int StopFd() {
    return g_stop_fd.load();
}

uint64_t MonoMs() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Directories held open

// A name of a held directory as the system takes it ('\' turned into '/',
// as in paths): false, errno EINVAL, for anything but one entry's name.
bool DirEntryName(const char* name, std::string* out) {
    *out = name ? name : "";
    comStrReplaceByte(*out, '\\', '/');
    if (out->empty() || *out == "." || *out == ".." || out->find('/') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    return true;
}

class PosixDir : public ComDir {
  public:
    explicit PosixDir(Fd fd) : fd_(std::move(fd)) {}

    ComErr OpenDir(const char* name, std::unique_ptr<ComDir>* out) override {
        out->reset();
        return NoThrow([&] {
            std::string n;
            if (!DirEntryName(name, &n)) return kComOther;
            Fd fd(OpenFdAt(fd_.get(), n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
            if (!fd.ok()) {
                int e = errno;
                struct stat st;
                // The open tells a link as no directory: looked at to say which.
                if ((e == ENOTDIR || e == ELOOP) &&
                    ::fstatat(fd_.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                    e = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
                return Classify(e);
            }
            *out = std::make_unique<PosixDir>(std::move(fd));
            return kComOk;
        });
    }

    ComErr RemoveFile(const char* name) override {
        return NoThrow([&] {
            std::string n;
            if (!DirEntryName(name, &n)) return kComOther;
            // The locked removal of ComEnv::RemoveFile, relative to the handle.
            Fd hold;
            ComErr err = LockForRemovalAt(fd_.get(), n, &hold);
            if (err != kComOk) return err == kComPathNotFound ? Classify(errno) : err;
            if (::unlinkat(fd_.get(), n.c_str(), 0) != 0) return Classify(errno);
            return kComOk;
        });
    }

    ComErr RemoveDir(const char* name) override {
        return NoThrow([&] {
            std::string n;
            if (!DirEntryName(name, &n)) return kComOther;
            if (::unlinkat(fd_.get(), n.c_str(), AT_REMOVEDIR) != 0) {
                int e = errno;
                if (e == EEXIST) e = ENOTEMPTY;
                return Classify(e);
            }
            return kComOk;
        });
    }

    ComErr Sync() override {
        int rc;
        do {
            rc = ::fsync(fd_.get());
        } while (rc != 0 && errno == EINTR);
        return rc == 0 ? kComOk : Fail(errno, std::string());
    }

    ComErr FileId(const char* name, ComFileId* out) override {
        return NoThrow([&] {
            std::string n;
            if (name && !DirEntryName(name, &n)) return kComOther;
            struct stat st;
            if (!name ? ::fstat(fd_.get(), &st) != 0
                      : ::fstatat(fd_.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return Classify(errno);
            out->dev = static_cast<uint64_t>(st.st_dev);
            out->ino = static_cast<uint64_t>(st.st_ino);
            return kComOk;
        });
    }

    ComErr RenameNew(const char* name, ComDir& to, const char* toName, ComFile* held) override {
        return NoThrow([&] {
            std::string n, t;
            if (!DirEntryName(name, &n) || !DirEntryName(toName, &t)) return kComOther;
            auto* dest = dynamic_cast<PosixDir*>(to.Native());
            if (!dest) {
                errno = EXDEV;
                return kComOther;
            }
            Fd hold;
            if (held) {
                // The name must reach the very file the caller holds.
                ComFileId mine, named;
                ComErr err = held->FileId(&mine);
                if (err != kComOk) return err;
                err = FileId(name, &named);
                if (err != kComOk) return err;
                if (!(mine == named)) {
                    errno = ENOENT;
                    return kComFileNotFound;
                }
            } else {
                ComErr err = LockForRemovalAt(fd_.get(), n, &hold);  // a link holds nothing
                if (err != kComOk) return err == kComPathNotFound ? Classify(errno) : err;
            }
            if (::renameat2(fd_.get(), n.c_str(), dest->fd_.get(), t.c_str(), RENAME_NOREPLACE) !=
                0) {
                int e = errno;
                if (e != EINVAL && e != ENOSYS) return Classify(e);
                // No such rename here: a second name, then the first one goes.
                if (::linkat(fd_.get(), n.c_str(), dest->fd_.get(), t.c_str(), 0) != 0)
                    return Classify(errno);
                ::unlinkat(fd_.get(), n.c_str(), 0);  // should it stay, it is a second name
            }
            return kComOk;
        });
    }

  private:
    // Errors of a name in the held directory: the directory is there, so a
    // missing name is the entry itself, and ENOTDIR means the entry.
    static ComErr Classify(int e) {
        errno = e;
        if (e == ENOENT) return kComFileNotFound;
        if (e == ENOTDIR) return kComNotDir;
        return ErrClass(e, std::string());
    }

    Fd fd_;
};

class PosixEnv : public ComEnv {
  public:
    ComErr Open(const char* path, ComShareKind kind, ComDisposition disp,
                std::unique_ptr<ComFile>* out) override {
        try {
            out->reset();
            Fd fd;
            ComErr err = OpenLocked(OsPath(path), kind, disp, &fd);
            if (err != kComOk) return err;
            *out = std::make_unique<PosixFile>(std::move(fd));
            return kComOk;
        } catch (const std::bad_alloc&) {
            return Fail(ENOMEM, std::string());
        }
    }

    ComErr OpenAppend(const char* path, std::unique_ptr<ComFile>* out) override {
        try {
            out->reset();
            std::string p = OsPath(path);
            Fd fd(OpenFd(p, O_WRONLY | O_APPEND | O_CREAT, 0666));
            if (!fd.ok()) return Fail(errno, p);
            *out = std::make_unique<PosixFile>(std::move(fd));
            return kComOk;
        } catch (const std::bad_alloc&) {
            return Fail(ENOMEM, std::string());
        }
    }

    ComErr RemoveFile(const char* path) override {
        return NoThrow([&] {
            std::string p = OsPath(path);
            if (p.empty()) return Fail(ENOENT, p);
            Fd hold;
            ComErr err = LockForRemoval(p, &hold);
            if (err != kComOk) return err;
            if (::unlink(p.c_str()) != 0) return Fail(errno, p);
            return kComOk;
        });
    }

    ComErr Rename(const char* from, const char* to) override {
        return NoThrow([&] {
            std::string f = OsPath(from), t = OsPath(to);
            if (f.empty() || t.empty()) return Fail(ENOENT, f);
            Fd hold_from, hold_to;
            ComErr err = LockForRemoval(f, &hold_from);
            if (err != kComOk) return err;
            err = LockForRemoval(t, &hold_to);
            // A missing target is fine; rename tells a missing directory itself.
            if (err != kComOk && err != kComFileNotFound && err != kComPathNotFound) return err;
            if (::rename(f.c_str(), t.c_str()) != 0) {
                int e = errno;
                return Fail(e, e == ENOENT ? t : f);
            }
            return kComOk;
        });
    }

    ComErr RenameNew(const char* from, const char* to) override {
        return NoThrow([&] {
            std::string f = OsPath(from), t = OsPath(to);
            if (f.empty() || t.empty()) return Fail(ENOENT, f);
            Fd hold;
            ComErr err = LockForRemoval(f, &hold);  // a link holds nothing: it only moves
            if (err != kComOk) return err;
            if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) != 0) {
                int e = errno;
                if (e != EINVAL && e != ENOSYS) return Fail(e, e == ENOENT ? t : f);
                // No such rename here: a second name (of the link itself,
                // never its target), then the first one goes.
                if (::linkat(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), 0) != 0)
                    return Fail(errno, t);
                ::unlink(f.c_str());  // should it stay, it is a second name
            }
            return kComOk;
        });
    }

    ComErr CopyFile(const char* from, const char* to, bool fail_if_exists) override {
        return NoThrow([&] { return Copy(OsPath(from), OsPath(to), fail_if_exists); });
    }

    ComErr MakeDir(const char* path) override {
        return NoThrow([&] {
            std::string p = OsPath(path);
            if (p.empty()) return Fail(ENOENT, p);
            if (::mkdir(p.c_str(), 0777) != 0) {
                int e = errno;
                if (e == ENOENT) return Fail(e, std::string());  // the parent is missing
                return Fail(e, p);
            }
            return kComOk;
        });
    }

    ComErr RemoveDir(const char* path) override {
        return NoThrow([&] {
            std::string p = OsPath(path);
            if (p.empty()) return Fail(ENOENT, p);
            if (::rmdir(p.c_str()) != 0) {
                int e = errno;
                if (e == EEXIST) e = ENOTEMPTY;
                if (e == ENOTDIR) return NotDirClass(p);
                return Fail(e, p);
            }
            return kComOk;
        });
    }

    ComErr OpenDir(const char* path, std::unique_ptr<ComDir>* out) override {
        out->reset();
        return NoThrow([&] {
            std::string p = OsPath(path);
            if (p.empty()) return Fail(ENOENT, std::string());
            Fd fd(OpenFd(p, O_RDONLY | O_DIRECTORY));
            if (!fd.ok()) {
                int e = errno;
                if (e == ENOTDIR) return NotDirClass(p);
                if (e == ENOENT) return Fail(e, std::string());  // a missing directory
                return Fail(e, p);
            }
            *out = std::make_unique<PosixDir>(std::move(fd));
            return kComOk;
        });
    }

    ComErr ListDir(const char* path, std::vector<ComDirEntry>* out) override {
        out->clear();
        ComErr err = NoThrow([&] { return List(OsPath(path), out, true); });
        if (err != kComOk) out->clear();  // never a listing cut short
        return err;
    }

    ComErr ListNames(const char* path, std::vector<ComDirEntry>* out) override {
        out->clear();
        ComErr err = NoThrow([&] { return List(OsPath(path), out, false); });
        if (err != kComOk) out->clear();  // as above
        return err;
    }

    ComErr Stat(const char* path, ComStat* out) override {
        *out = ComStat();
        return NoThrow([&] {
            std::string p = OsPath(path);
            if (p.empty()) return Fail(ENOENT, std::string());
            struct statx sx;
            if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
                return Fail(errno, p);
            FromStatx(sx, out);
            return kComOk;
        });
    }

    ComErr LinkStat(const char* path, ComStat* out) override {
        *out = ComStat();
        return NoThrow([&] {
            std::string p = OsPath(path);
            if (p.empty()) return Fail(ENOENT, std::string());
            struct statx sx;
            if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                        &sx) != 0)
                return Fail(errno, p);
            FromStatx(sx, out);
            out->is_link = S_ISLNK(sx.stx_mode);
            return kComOk;
        });
    }

    bool Exists(const char* path) override {
        try {
            const std::string p = OsPath(path);
            struct stat st;
            // Not classified: the journal check of every opened data file
            // asks only this.
            return !p.empty() && ::stat(p.c_str(), &st) == 0;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    ComErr SyncDir(const char* path) override {
        std::string p = OsPath(path);
        if (p.empty()) return Fail(ENOENT, std::string());
        Fd dir(OpenFd(p, O_RDONLY | O_DIRECTORY));
        if (!dir.ok()) {
            int e = errno;
            if (e == ENOENT || e == ENOTDIR) return Fail(e, std::string());  // no such directory
            return Fail(e, p);
        }
        int rc;
        do {
            rc = ::fsync(dir.get());
        } while (rc != 0 && errno == EINTR);
        return rc == 0 ? kComOk : Fail(errno, p);
    }

    time_t Now() override {
        struct timespec ts;
        ::clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    }

    uint32_t TickCount() override { return static_cast<uint32_t>(MonoMs()); }

    bool SleepSeconds(int seconds) override {
        if (g_stop.load() != 0) return false;
        if (seconds <= 0) return true;
        uint64_t deadline = MonoMs() + static_cast<uint64_t>(seconds) * 1000u;
        for (;;) {
            if (g_stop.load() != 0) return false;
            if (g_wakeable.load() != 0 && g_wake.load() != 0) return true;
            uint64_t now = MonoMs();
            if (now >= deadline) return true;
            uint64_t left = deadline - now;
            int fd = StopFd();
            if (fd >= 0) {
                // One wait for the whole rest: the eventfd wakes it for a stop
                // or a wake-up, so an idle batch costs no CPU time between its
                // cycles.
                constexpr uint64_t kMaxWaitMs = 0x7fffffff;
                struct pollfd pfd = {fd, POLLIN, 0};
                const int n =
                    ::poll(&pfd, 1, static_cast<int>(left > kMaxWaitMs ? kMaxWaitMs : left));
                if (n > 0 && g_stop.load() == 0) {
                    // A wake-up: its flag keeps it, and a sleep that goes on
                    // must not find the descriptor ready again at once. A
                    // stop that comes meanwhile sets its flag first.
                    uint64_t value;
                    ssize_t rc = ::read(fd, &value, sizeof value);
                    (void)rc;  // EAGAIN when another sleeper took it
                }
            } else {
                uint64_t step = left > 100 ? 100 : left;
                struct timespec ts = {0, static_cast<long>(step) * 1000000L};
                ::nanosleep(&ts, nullptr);  // EINTR just rechecks the flag
            }
        }
    }

    int ProcessId() override { return static_cast<int>(::getpid()); }

  private:
    static ComErr NotDirClass(const std::string& p) {
        struct stat st;
        bool is_file = ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        errno = ENOTDIR;
        return is_file ? kComNotDir : kComPathNotFound;
    }

    struct DirCloser {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };

    // The entries of directory p. An entry removed while it is listed is left
    // out; any other failure to read an entry fails the listing, since callers
    // act on what a listing leaves out (a removal, a mirror copy).
    // withStat: every entry looked at for its size and times; else only
    // where the listing does not tell its kind.
    static ComErr List(const std::string& p, std::vector<ComDirEntry>* out, bool withStat) {
        if (p.empty()) return Fail(ENOENT, std::string());
        Fd dfd(OpenFd(p, O_RDONLY | O_DIRECTORY));
        if (!dfd.ok()) {
            int e = errno;
            if (e == ENOTDIR) return NotDirClass(p);
            // A missing directory is a missing component of the listing.
            if (e == ENOENT) return Fail(e, std::string());
            return Fail(e, p);
        }
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dfd.get()));
        if (!dir) return Fail(errno, p);
        const int fd = dfd.Release();  // now owned by dir
        for (;;) {
            errno = 0;
            struct dirent* de = ::readdir(dir.get());
            if (!de) return errno != 0 ? Fail(errno, p) : kComOk;
            const char* name = de->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            if (int owner = TempNameOwner(name)) {
                SweepTemp(p, name, owner);
                continue;  // a file still being made is no entry yet
            }
            if (!withStat && de->d_type != DT_UNKNOWN) {
                ComDirEntry entry;
                entry.name = name;
                entry.is_dir = de->d_type == DT_DIR;  // a link is a file, as below
                entry.is_link = de->d_type == DT_LNK;
                entry.is_other = !entry.is_dir && !entry.is_link && de->d_type != DT_REG;
                out->push_back(std::move(entry));
                continue;
            }
            struct statx sx;
            if (::statx(fd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
                if (errno == ENOENT) continue;  // removed meanwhile
                return Fail(errno, p);
            }
            ComDirEntry entry;
            entry.name = name;
            FromStatx(sx, &entry);
            entry.is_link = S_ISLNK(sx.stx_mode);
            out->push_back(std::move(entry));
        }
    }

    // CopyFile on OS paths. The copy is made unnamed (or under a temporary
    // name that listings never show), synced, and only then given the
    // target's name in one step, the directory synced after: the target is
    // the old file or the complete copy, also after a crash, and a copier
    // that dies leaves nothing anyone lists.
    static ComErr Copy(const std::string& f, const std::string& t, bool fail_if_exists) {
        Fd src;
        ComErr err = OpenLocked(f, kComRead, kComOpenExisting, &src);
        if (err != kComOk) return err;
        if (t.empty()) return Fail(ENOENT, t);
        Fd dst;
        TempFileName tmp;
        err = CreateUnnamed(t, kComExclusive, &dst, &tmp.name);
        if (err != kComOk) return err;
        err = CopyData(src.get(), dst.get());
        if (err == kComOk) err = CopyTime(src.get(), dst.get());
        if (err == kComOk) err = SyncFd(dst.get());
        if (err != kComOk) return err;
        if (fail_if_exists) {
            int rc = LinkNew(dst.get(), tmp.name, t);  // drops the temporary name itself
            tmp.name.clear();
            if (rc != 0) return Fail(errno, t);
            return SyncDirOf(t);
        }
        // Overwrite: the old target must not be held, and is replaced in one step.
        if (tmp.name.empty()) {
            err = NameTemp(dst.get(), t, &tmp.name);
            if (err != kComOk) return err;
        }
        Fd hold;
        err = LockForRemoval(t, &hold);
        if (err != kComOk && err != kComFileNotFound && err != kComPathNotFound) return err;
        if (::rename(tmp.name.c_str(), t.c_str()) != 0) return Fail(errno, t);
        tmp.name.clear();
        return SyncDirOf(t);
    }

    static ComErr CopyData(int src, int dst) {
        char buf[65536];
        for (;;) {
            ssize_t got = ::read(src, buf, sizeof buf);
            if (got < 0) {
                if (errno == EINTR) continue;
                return Fail(errno, std::string());
            }
            if (got == 0) return kComOk;
            ComErr err = WriteAll(dst, buf, static_cast<size_t>(got));
            if (err != kComOk) return err;
        }
    }

    // The copy keeps the source's last-write time. Its permission bits stay
    // those it was made with (0666 less the umask): a source readable by all
    // would otherwise pass that on to the user data written into the copy.
    static ComErr CopyTime(int src, int dst) {
        struct stat st;
        if (::fstat(src, &st) != 0) return Fail(errno, std::string());
        struct timespec ts[2];
        ts[0].tv_sec = 0;
        ts[0].tv_nsec = UTIME_NOW;
        ts[1] = st.st_mtim;
        ::futimens(dst, ts);  // best effort as above
        return kComOk;
    }

    // Gives an unnamed file a temporary name beside t, for a rename over t.
    static ComErr NameTemp(int fd, const std::string& t, std::string* tmp) {
        std::string dir = OsDirName(t);
        for (int i = 0; i < 100; ++i) {
            std::string cand = TempPathIn(dir);
            if (LinkNew(fd, std::string(), cand) == 0) {
                *tmp = cand;
                return kComOk;
            }
            if (errno != EEXIST) return Fail(errno, t);
        }
        return Fail(EEXIST, t);
    }
};

std::atomic<ComEnv*> g_env{nullptr};

}  // namespace

ComEnv* comEnvDefault() {
    (void)g_stop_fd_made;
    return &Immortal<PosixEnv>();
}

ComEnv* comEnv() {
    ComEnv* env = g_env.load();
    return env ? env : comEnvDefault();
}

ComEnv* comEnvInstall(ComEnv* env) {
    ComEnv* old = g_env.exchange(env);
    return old ? old : comEnvDefault();
}

namespace {

// Wakes every sleeper, which then looks at the flags.
void WakeSleepers() {
    int fd = StopFd();
    if (fd >= 0) {
        uint64_t one = 1;
        ssize_t rc = ::write(fd, &one, sizeof one);
        (void)rc;  // a full counter already wakes every sleeper
    }
}

}  // namespace

void comSleepInterrupt() {
    g_stop.store(1);
    WakeSleepers();
}

void comSleepWake() {
    g_wake.store(1);
    WakeSleepers();
}

bool comWakeTake() {
    return g_wake.exchange(0) != 0;
}

void comSleepWakeable(bool on) {
    g_wakeable.store(on ? 1 : 0);
}

void comSleepReset() {
    g_stop.store(0);
    g_stop_signals.store(0);
    g_wake.store(0);
    int fd = StopFd();
    if (fd >= 0) {
        uint64_t value;
        ssize_t rc = ::read(fd, &value, sizeof value);
        (void)rc;  // EAGAIN when nothing was signalled
    }
}

namespace {

void OnStopSignal(int sig) {
    const int saved = errno;
    if (g_stop_signals.fetch_add(1) > 0) ::_exit(128 + sig);
    comSleepInterrupt();
    errno = saved;
}

void OnWakeSignal(int) {
    const int saved = errno;
    comSleepWake();
    errno = saved;
}

}  // namespace

int comStopSignalsInstall() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = &OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // Both stop signals are held off while the handler runs, so that two of
    // them arriving together still count one after the other.
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGINT);
    // Calls the signal interrupts go on; the sleep notices the flag itself.
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &sa, nullptr) != 0) return -1;
    if (::sigaction(SIGINT, &sa, nullptr) != 0) return -1;
    // Neither may end the process silently: a reload only starts the next
    // cycle early, and a write to a closed pipe is a failed write.
    struct sigaction wake;
    std::memset(&wake, 0, sizeof wake);
    wake.sa_handler = &OnWakeSignal;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = SA_RESTART;
    if (::sigaction(SIGHUP, &wake, nullptr) != 0) return -1;
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) return -1;
    return 0;
}

bool comStopSignalled() {
    return g_stop.load(std::memory_order_relaxed) != 0;
}

int64_t comProcessUser() {
    return static_cast<int64_t>(::geteuid());
}

std::string comUserName(int64_t uid) {
    const int saved = errno;
    std::string name;
    if (uid >= 0) {
        try {
            struct passwd pw;
            struct passwd* found = nullptr;
            std::vector<char> buf(16384);
            if (::getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found) == 0 &&
                found && found->pw_name)
                name = found->pw_name;
        } catch (const std::bad_alloc&) {
            name.clear();  // shown by its number alone
        }
    }
    errno = saved;  // an unknown user is no failure
    return name;
}

bool comIsTerminal(int fd) {
    const int saved = errno;
    const bool tty = ::isatty(fd) == 1;
    errno = saved;  // a descriptor that is no terminal is no failure
    return tty;
}

int comOsSetBase(const char* base) {
    try {
        OsBase() = base ? base : "";
        return kRcOk;
    } catch (const std::bad_alloc&) {
        OsBase().clear();
        return kRcNoMemory;
    }
}

const char* comOsBase() {
    return OsBase().c_str();
}

size_t comOsBasePrefix(const char* path, const char** os_base) {
    const std::string& base = OsBase();
    size_t n = BasePrefix(path, base);
    if (os_base) *os_base = n > 0 ? base.c_str() : nullptr;
    return n;
}

int comOsPath(const char* path, std::string& out) {
    try {
        out = OsPath(path);
        return kRcOk;
    } catch (const std::bad_alloc&) {
        return kRcNoMemory;
    }
}
